/*
 * Holds the rules the forms share for text on its way from a text field to the store, along with
 * small helpers for their look. A keystroke is checked by allowTextKeystroke, which counts the
 * bytes already in the field; the hard limit comes later, when copyUTF8 cuts the text to fit its
 * record field. accountRecord uses that copy to build a whole account record.
 */
#include "FormSupport.h"

#include <cstring>
#include <initializer_list>

#include "OrvoFunction.h"
#include <orvo/base/Settings.h>
#include <orvo/ui/Application.h>

namespace orvo::app::form {

namespace {
bool isOneOf(const String& text, std::initializer_list<const char*> singles) {
    for (const char* s : singles)
        if (text.isEqual(String(s))) return true;
    return false;
}
}  // namespace

bool isRefusedText(const String& text, FieldKind kind) {
    if (isOneOf(text, {"'", "%", "\xEF\xBC\x85"})) return true;
    return kind == FieldKind::Name &&
           isOneOf(text, {":", "\\", "/", "?", "*", "\"", "<", ">", "|"});
}

bool allowTextKeystroke(const ui::TextField& field, base::Range range, const String& text,
                        FieldKind kind, std::size_t limitBytes) {
    if (text.isEqual("\n")) return true;
    if (range.length != 0) return true;
    if (isRefusedText(text, kind)) return false;
    // The length is taken before the insertion, so with a limit of 32 a field of 31 bytes still
    // takes one more insertion and may end up over the limit.
    return field.text().utf8Length() < limitBytes;
}

void copyUTF8(char* field, std::size_t width, const String& text, std::size_t maxBytes) {
    if (width == 0) return;
    std::memset(field, 0, width);
    const std::string bytes = text.utf8();
    // Stopping at width - 1 keeps the last zero of the memset as the terminator. With a limit of
    // 16 and a three-byte character in bytes 15 to 17, n starts at 16, byte 16 is a continuation
    // byte, and n falls to 15, which drops that character whole.
    std::size_t n = std::min({bytes.size(), maxBytes, width - 1});
    // Back off continuation bytes so no character is split.
    if (n < bytes.size())
        while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
    std::memcpy(field, bytes.data(), n);
}

STRU_USER_INFO accountRecord(const model::UserInfo& account, bool autoLogin) {
    STRU_USER_INFO record;
    record.nUserID = account.nUserID();
    copyUTF8(record.chUserName, account.chUserName(), kAccountTextLimit);
    copyUTF8(record.chPassWord, account.chPassWord(), kAccountTextLimit);
    // The save flag and the user type are fixed here, whatever the account object holds.
    record.nSaveUserInfo = 0;
    record.nUserType = 1;
    record.nAutoLogin = autoLogin ? 1 : 0;
    return record;
}

Ref<ui::Color> greyColor(int v) {
    const float g = static_cast<float>(v) / 255.0f;
    return ui::Color::rgba(g, g, g, 1.0f);
}

String idiomNib(const char* name) {
    return ui::isTabletIdiom() ? String(name).appending("-iPad") : String(name);
}

Ref<ui::Color> captionColor() {
    return greyColor(30);
}

Ref<ui::TableViewCell> listCell(const String& reuseIdentifier, ui::Rect labelFrame,
                                Ref<ui::Color> labelBackground) {
    auto cell = base::make<ui::TableViewCell>(ui::CellStyle::Default, reuseIdentifier);
    cell->setSelectionStyle(ui::CellSelectionStyle::Gray);
    auto label = base::make<ui::Label>(labelFrame);
    label->setTextAlignment(ui::TextAlignment::Left);
    label->setTag(1000);
    label->setFont(ui::Font::systemFont(16));
    if (labelBackground) label->setBackgroundColor(std::move(labelBackground));
    cell->contentView()->addSubview(label);
    return cell;
}

bool hideEditMenu() {
    ui::EditMenu::shared().setMenuVisible(false);
    return true;
}

void animateFrames(const std::string& name, const std::vector<Ref<ui::View>>& views,
                   const std::vector<ui::Rect>& frames) {
    ui::animations::begin(name);
    ui::animations::setDuration(0.3);
    // The shorter vector ends the loop, and a null view is skipped without shifting the frames of
    // the views after it.
    for (std::size_t i = 0; i < views.size() && i < frames.size(); ++i)
        if (views[i]) views[i]->setFrame(frames[i]);
    ui::animations::commit();
}

void showWarning(const String& messageKey) {
    OrvoFunction::ShowAlertView(base::localized(messageKey));
}

}  // namespace orvo::app::form
