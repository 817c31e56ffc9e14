/*
 * Checks the registration form, stores the account and then its settings, and opens the main menu.
 * The checks in regButtonClick run before anything is written, and the shared account and settings
 * objects change only after both rows are stored. The settings row needs the id that the new
 * account received, which fixes the order of the two writes. The rest moves the form between two
 * sets of frames as the on-screen keyboard comes and goes, and leads the Return key from field to
 * field.
 */
#include "RegViewController.h"

#include <dbstore/DBInterface.h>
#include "MainMenuController.h"
#include "Utils/FormSupport.h"
#include <orvo/base/Log.h>
#include <orvo/base/Notification.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/Application.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(RegViewController, ui::ViewController, [](base::ClassInfo& c) {
    c.action("regButtonClick:", &RegViewController::regButtonClick);
    c.action("textFieldEditingDidBegin:", &RegViewController::textFieldEditingDidBegin);
    c.action("textFieldEditingDidEndOnExit:", &RegViewController::textFieldEditingDidEndOnExit);
    // This name is also the one given to the notification center in viewDidLoad; the two must stay
    // equal.
    c.action("keyboardWillHide:", &RegViewController::keyboardWillHide);
    c.outlet("m_regTitleLabel", &RegViewController::m_regTitleLabel);
    c.outlet("m_buttomImage", &RegViewController::m_buttomImage);
    c.outlet("m_nameLabel", &RegViewController::m_nameLabel);
    c.outlet("m_passwordLabel", &RegViewController::m_passwordLabel);
    c.outlet("m_confirmPWLabel", &RegViewController::m_confirmPWLabel);
    c.outlet("m_nameField", &RegViewController::m_nameField);
    c.outlet("m_passwordField", &RegViewController::m_passwordField);
    c.outlet("m_confirmPWField", &RegViewController::m_confirmPWField);
    c.outlet("m_regButton", &RegViewController::m_regButton);
})

namespace {

using ui::Rect;

// Frames of the title, the background, the three captions, the three fields
// and the button, with the keyboard down (normal) and up (raised).
const std::vector<Rect> kPhoneNormal = {
    {103, 60, 213, 60},  {0, 165, 320, 295},  {33, 195, 100, 25},
    {33, 245, 100, 25},  {33, 300, 100, 25},  {140, 195, 150, 25},
    {140, 245, 150, 25}, {140, 300, 150, 25}, {3, 351, 314, 54}};
// Entries must keep the order of the control list in layOut, as frames are matched by position.
// Here the background, captions, fields and button sit 165 points higher than in the normal set (a
// caption goes from 195 to 30), while the title moves to -60, just above the top edge.
const std::vector<Rect> kPhoneRaised = {
    {103, -60, 213, 60}, {0, 0, 320, 295},    {33, 30, 100, 25},
    {33, 80, 100, 25},   {33, 135, 100, 25},  {140, 30, 150, 25},
    {140, 80, 150, 25},  {140, 135, 150, 25}, {3, 186, 314, 54}};
const std::vector<Rect> kTabletNormal = {
    {266, 223, 378, 60}, {0, 160, 768, 740},  {139, 429, 147, 29},
    {139, 515, 147, 29}, {139, 610, 147, 29}, {309, 429, 285, 29},
    {309, 515, 285, 29}, {309, 610, 285, 29}, {106, 719, 557, 84}};
// The shift is not uniform here: the first row rises by 165 points (429 to 264), the second by 160
// (515 to 355), so the raised set cannot be computed from the normal one with a single offset.
const std::vector<Rect> kTabletRaised = {
    {266, 60, 378, 60},  {0, 0, 768, 740},    {139, 264, 147, 29},
    {139, 355, 147, 29}, {139, 445, 147, 29}, {309, 264, 285, 29},
    {309, 355, 285, 29}, {309, 445, 285, 29}, {106, 556, 557, 84}};

}  // namespace

RegViewController::~RegViewController() {
    // Ends the registration made in viewDidLoad, so that no keyboard notification is sent to a
    // destroyed controller.
    base::NotificationCenter::defaultCenter().removeObserver(this);
}

void RegViewController::viewDidLoad() {
    m_regTitleLabel->setText(base::localized("Please input information to create user"));
    m_nameLabel->setText(base::localized("User name"));
    m_passwordLabel->setText(base::localized("Password"));
    m_confirmPWLabel->setText(base::localized("Confirm"));
    for (const auto& field : {m_nameField, m_passwordField, m_confirmPWField}) {
        field->setDelegate(self());
        field->setTextColor(ui::Color::blackColor());
    }
    m_regButton->setTitle(base::localized("Register"), ui::ControlState::Normal);
    for (const auto& caption : {m_nameLabel, m_passwordLabel, m_confirmPWLabel})
        caption->setTextColor(form::captionColor());
    m_regButton->setTitleColor(ui::Color::whiteColor(), ui::ControlState::Normal);
    base::NotificationCenter::defaultCenter().addObserver(
        self(), "keyboardWillHide:", ui::keyboard::WillHideNotification);
    ui::ViewController::viewDidLoad();
}

void RegViewController::viewWillAppear(bool animated) {
    // Done on each appearance and not once at load, because the bar belongs to the navigation
    // controller and other screens can show it again.
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
    ui::ViewController::viewWillAppear(animated);
}

// Picks one of four frame sets by device kind and keyboard state and animates all nine controls to
// it. Calling it again with the same state gives the same frames.
void RegViewController::layOut(bool raised) {
    const bool tablet = ui::isTabletIdiom();
    const auto& frames =
        tablet ? (raised ? kTabletRaised : kTabletNormal) : (raised ? kPhoneRaised : kPhoneNormal);
    form::animateFrames(
        "reg.animation",
        {m_regTitleLabel, m_buttomImage, m_nameLabel, m_passwordLabel, m_confirmPWLabel,
         m_nameField, m_passwordField, m_confirmPWField, m_regButton},
        frames);
}

// The form makes room for the on-screen keyboard; a hardware keyboard
// covers nothing, and the form stays put.
void RegViewController::textFieldEditingDidBegin(const Id&) {
    if (ui::keyboard::isOnScreen()) layOut(true);
}

void RegViewController::textFieldEditingDidEndOnExit(const Id& sender) {
    if (sender == m_nameField) {
        m_passwordField->becomeFirstResponder();
    } else if (sender == m_passwordField) {
        m_confirmPWField->becomeFirstResponder();
    } else if (sender == m_confirmPWField) {
        // On the phone this is the one place that lowers the form, since keyboardWillHide acts on
        // the tablet alone.
        layOut(false);
        m_confirmPWField->resignFirstResponder();
        // Return in the last field does what the button does.
        if (!ui::keyboard::isOnScreen()) regButtonClick(nullptr);
    }
}

// Covers a tablet keyboard that goes away without Return in the last field.
void RegViewController::keyboardWillHide(const Id&) {
    if (ui::isTabletIdiom()) layOut(false);
}

bool RegViewController::textFieldShouldChangeCharacters(ui::TextField& field, base::Range range,
                                                        const String& text) {
    // The field is told apart by address: the name field gets the rules for names, both password
    // fields those for plain text. The length limit is the same for all three.
    const bool name = &field == m_nameField.get();
    return form::allowTextKeystroke(field, range, text,
                                    name ? form::FieldKind::Name : form::FieldKind::Text,
                                    form::kAccountTextLimit);
}

namespace {

// A settings row of an account that was deleted behind the store's back
// stays under its id, which the next account registered gets again: the
// new account takes the row over with its own fresh settings.
bool replaceLeftSettings(const char* name, STRU_LOCALCFG_INFO* fresh) {
    STRU_LOCALCFG_INFO left;
    // Only a row that carries the new account's own id is replaced. A missing row or one with
    // another id is left alone, and the caller reports the failure.
    if (!GetLocalCfg(name, &left) || left.nUserID != fresh->nUserID) return false;
    base::systemLogf(
        "Orvo->RegViewController::regButtonClick replaces the settings row left "
        "under account id %d",
        fresh->nUserID);
    return ModifyLocalCfg(name, fresh) == 1;
}

}  // namespace

// The answer does not depend on the action asked about, so it holds for the whole edit menu.
bool RegViewController::canPerformAction(const std::string&, const Id&) {
    return form::hideEditMenu();
}

// The first check that fails shows its warning and ends the method with nothing stored. Lengths
// are counted in UTF-8 bytes, so a character outside ASCII uses up more than one of them.
void RegViewController::regButtonClick(const Id&) {
    // Only the name is trimmed: " bob " registers as "bob", and a name of blanks counts as empty.
    // Spaces in a password are part of it.
    const String name = m_nameField->text().trimmingWhitespace();
    const String password = m_passwordField->text();
    const String confirm = m_confirmPWField->text();
    if (name.isEmpty()) return form::showWarning("User name cannot be null");
    if (name.utf8Length() > form::kAccountTextLimit)
        return form::showWarning("Length of user name cannot exceed 32 characters");
    if (password.utf8Length() < 6 || confirm.utf8Length() < 6)
        return form::showWarning("Password length must be greater than 6 characters");
    if (password.utf8Length() > form::kAccountTextLimit ||
        confirm.utf8Length() > form::kAccountTextLimit)
        return form::showWarning("Length of password cannot exceed 32 characters");
    if (!password.isEqual(confirm))
        return form::showWarning("Password unmatched, please try again");

    STRU_USER_INFO user;
    // The lengths were checked above, so name and password both fit the limit passed here.
    form::copyUTF8(user.chUserName, name, form::kAccountTextLimit);
    form::copyUTF8(user.chPassWord, password, form::kAccountTextLimit);
    user.nSaveUserInfo = 0;
    user.nUserType = 1;
    user.nAutoLogin = 0;
    if (!RegUser(&user)) return form::showWarning("User registeration failed");

    STRU_LOCALCFG_INFO cfg;
    // Valid only after RegUser succeeded, which fills in the id through the pointer it gets.
    cfg.nUserID = user.nUserID;
    cfg.nSpeed = 5;
    form::copyUTF8(cfg.chReserve1, model::defaultDDNSHost(), 128);
    // The replacement is tried only if adding fails, so a normal registration never touches an
    // existing row.
    if (!AddLocalCfg(user.chUserName, &cfg) && !replaceLeftSettings(user.chUserName, &cfg))
        return form::showWarning("Add config information failed");

    // Filled in place rather than replaced, because the application delegate holds the same
    // objects. Either one may be unset and is then skipped.
    if (m_userInfo_) {
        m_userInfo_->setNUserID(user.nUserID);
        m_userInfo_->setChUserName(name);
        m_userInfo_->setChPassWord(password);
        m_userInfo_->setNAutoLoginFlag(0);
    }
    if (m_localCfgInfo_) {
        m_localCfgInfo_->setNUserID(user.nUserID);
        // The same value as cfg.nSpeed above, so the settings in memory agree with the stored row;
        // change both together.
        m_localCfgInfo_->setPtzStepVal(5);
    }
    if (auto nav = navigationController()) nav->pushViewController(createMainMenu(), true);
}

}  // namespace orvo::app
