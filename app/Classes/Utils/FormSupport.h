// Pieces shared by the forms: the keystroke rule of the text fields, copying texts into the store's
// fixed-size fields, the account record written back after a login or a settings change, the
// interface file of the idiom, the captions' grey, the edit menu, slide animations of a form and
// their alert.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <dbstore/DBInterface.h>
#include "UserInfo.h"
#include <orvo/ui/Controls.h>
#include <orvo/ui/TableView.h>

namespace orvo::app::form {

using base::Ref;
using base::String;

// The byte limit of account names and passwords, in UTF-8.
inline constexpr std::size_t kAccountTextLimit = 32;

// What a text field holds: a name, which refuses the path characters too,
// or any other text.
enum class FieldKind { Name, Text };

// Whether the typed text is one no field takes: exactly "'", "%" or the
// full-width percent sign, and in a name field exactly one of : \ / ? * "
// < > | as well.
bool isRefusedText(const String& text, FieldKind kind);

// The keystroke rule of the app's text fields. The return key and changes
// that replace a selection pass; a plain insertion (a change that replaces
// nothing) is refused when its text is refused (isRefusedText) or when the
// field holds limitBytes bytes of UTF-8 or more.
bool allowTextKeystroke(const ui::TextField& field, base::Range range, const String& text,
                        FieldKind kind, std::size_t limitBytes);

// Copies at most maxBytes of the text's UTF-8 into the field, cut before a
// character that would not fit whole and always zero-terminated.
void copyUTF8(char* field, std::size_t width, const String& text, std::size_t maxBytes);
template <std::size_t N>
void copyUTF8(char (&field)[N], const String& text, std::size_t maxBytes) {
    copyUTF8(field, N, text, maxBytes);
}

// The account record the forms write with ModifyUserInfo: the account's id,
// name and password, save flag 0, user type 1 and the given auto-login flag.
STRU_USER_INFO accountRecord(const model::UserInfo& account, bool autoLogin);

// The interface file of the idiom: the name, or the name and "-iPad" on a
// tablet.
String idiomNib(const char* name);

// Opaque grey with red, green and blue 30/255: the captions of the forms.
Ref<ui::Color> captionColor();
// Opaque grey with red, green and blue v/255.
Ref<ui::Color> greyColor(int v);

// A row of the value lists (register modes, parameter values): a label
// with tag 1000 in the frame, left aligned, 16-point system font, on the
// background colour; grey selection.
Ref<ui::TableViewCell> listCell(const String& reuseIdentifier, ui::Rect labelFrame,
                                Ref<ui::Color> labelBackground);

// Hides the shared edit menu; the forms answer yes to every edit action so
// the copy and paste menu never stays on screen over them.
bool hideEditMenu();

// Sets the views' frames (frames[i] for views[i]) inside the named animation.
void animateFrames(const std::string& name, const std::vector<Ref<ui::View>>& views,
                   const std::vector<ui::Rect>& frames);

// The "Warning" alert with the localized message (OrvoFunction::ShowAlertView).
void showWarning(const String& messageKey);

}  // namespace orvo::app::form
