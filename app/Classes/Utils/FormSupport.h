// Pieces shared by the account and settings forms: the keystroke rules of
// the account fields, copying texts into the store's fixed-size fields, the
// account record written back after a login or a settings change, the
// captions' grey, the edit menu, slide animations of a form and their alert.
#pragma once

#include <cstddef>
#include <initializer_list>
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

enum class FieldKind { Name, Password };

// The keystroke filter of the account fields. The return key always passes;
// a plain insertion (a change that replaces nothing) is refused when the
// field holds kAccountTextLimit bytes or more, when it is exactly "'", "%"
// or the full-width percent sign, and, in a name field, exactly one of
// : / ? * < > | \ and the double quote. Deletions and replacements of a
// selection pass.
bool allowAccountKeystroke(const ui::TextField& field, base::Range range, const String& text,
                           FieldKind kind);

// Whether the text is exactly one of the singles.
bool isOneOf(const String& text, std::initializer_list<const char*> singles);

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
