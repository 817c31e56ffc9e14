/*
 * Checks a typed name and password against the local account store and opens the main menu when
 * they match. The form starts from the account object handed in, if there is one, and a successful
 * login writes the typed values and the switch back to that object and then to the store. The rest
 * keeps the form visible: layOut moves the controls between a normal and a raised set of frames as
 * editing starts and ends, with separate sets for phone and tablet.
 */
#include "LoginViewController.h"

#include <dbstore/DBInterface.h>
#include "MainMenuController.h"
#include "Utils/FormSupport.h"
#include <orvo/base/Log.h>
#include <orvo/base/Notification.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/Application.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(LoginViewController, ui::ViewController, [](base::ClassInfo& c) {
    c.action("loginButtonClick:", &LoginViewController::loginButtonClick);
    c.action("textFieldEditingDidBegin:", &LoginViewController::textFieldEditingDidBegin);
    c.action("textFieldEditingDidEndOnExit:", &LoginViewController::textFieldEditingDidEndOnExit);
    // viewDidLoad registers for the keyboard notification under this same string, so the two must
    // stay equal.
    c.action("keyboardWillHide:", &LoginViewController::keyboardWillHide);
    c.outlet("m_buttomImage", &LoginViewController::m_buttomImage);
    c.outlet("m_nameLabel", &LoginViewController::m_nameLabel);
    c.outlet("m_passwordLabel", &LoginViewController::m_passwordLabel);
    c.outlet("m_autoLabel", &LoginViewController::m_autoLabel);
    c.outlet("m_nameField", &LoginViewController::m_nameField);
    c.outlet("m_passwordField", &LoginViewController::m_passwordField);
    c.outlet("m_autoLoginSwitch", &LoginViewController::m_autoLoginSwitch);
    c.outlet("m_loginButton", &LoginViewController::m_loginButton);
})

namespace {

using ui::Rect;

// Frames of the background, the three captions, the two fields, the switch
// and the button, with the keyboard down (normal) and up (raised).
const std::vector<Rect> kLoginPhoneNormal = {
    {0, 165, 320, 295},  {33, 195, 100, 25},  {33, 245, 100, 25},  {33, 300, 100, 25},
    {150, 195, 150, 25}, {150, 245, 150, 25}, {150, 300, 150, 25}, {3, 351, 314, 54}};
// Each raised table is its normal table moved straight up, here by 165 (195 becomes 30, 351
// becomes 186) and on the tablet by 132 (423 becomes 291). A frame changed in one table needs the
// same change in its partner, or the control will also shift or resize when the keyboard appears.
const std::vector<Rect> kLoginPhoneRaised = {
    {0, 0, 320, 295},   {33, 30, 100, 25},  {33, 80, 100, 25},   {33, 135, 100, 25},
    {150, 30, 150, 25}, {150, 80, 150, 25}, {150, 135, 150, 25}, {3, 186, 314, 54}};
const std::vector<Rect> kLoginTabletNormal = {
    {0, 132, 768, 740},  {162, 423, 144, 29}, {162, 514, 144, 29}, {162, 601, 144, 29},
    {336, 423, 256, 29}, {336, 514, 256, 29}, {336, 601, 94, 27},  {106, 719, 557, 84}};
const std::vector<Rect> kLoginTabletRaised = {
    {0, 0, 768, 740},    {162, 291, 144, 29}, {162, 382, 144, 29}, {162, 469, 144, 29},
    {336, 291, 256, 29}, {336, 382, 256, 29}, {336, 469, 94, 27},  {106, 587, 557, 84}};

}  // namespace

LoginViewController::~LoginViewController() {
    // Undoes the registration made in viewDidLoad, so the notification center keeps no entry for a
    // destroyed controller.
    base::NotificationCenter::defaultCenter().removeObserver(this);
}

void LoginViewController::viewDidLoad() {
    m_nameLabel->setText(base::localized("User name"));
    m_passwordLabel->setText(base::localized("Password"));
    m_autoLabel->setText(base::localized("Auto Login"));
    // Only the name is filled in from the account; the password has to be typed.
    if (m_userInfo_) m_nameField->setText(m_userInfo_->chUserName());
    // Being the delegate of both fields is what brings their keystrokes to
    // textFieldShouldChangeCharacters.
    for (const auto& field : {m_nameField, m_passwordField}) {
        field->setDelegate(self());
        field->setTextColor(ui::Color::blackColor());
    }
    // The switch is only ever turned on here; with the flag at 0 or no account it stays as the
    // interface file left it.
    if (m_userInfo_ && m_userInfo_->nAutoLoginFlag() != 0) m_autoLoginSwitch->setOn(true, true);
    m_loginButton->setTitle(base::localized("Login"), ui::ControlState::Normal);
    for (const auto& caption : {m_nameLabel, m_passwordLabel, m_autoLabel})
        caption->setTextColor(form::captionColor());
    m_loginButton->setTitleColor(ui::Color::whiteColor(), ui::ControlState::Normal);
    base::NotificationCenter::defaultCenter().addObserver(
        self(), "keyboardWillHide:", ui::keyboard::WillHideNotification);
    ui::ViewController::viewDidLoad();
}

void LoginViewController::viewWillAppear(bool animated) {
    // Done at every appearance, so the bar is hidden again after a return from a screen that
    // showed it.
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
    ui::ViewController::viewWillAppear(animated);
}

void LoginViewController::layOut(bool raised) {
    const bool tablet = ui::isTabletIdiom();
    const auto& frames = tablet ? (raised ? kLoginTabletRaised : kLoginTabletNormal)
                                : (raised ? kLoginPhoneRaised : kLoginPhoneNormal);
    // Controls and frames are paired by position, so this list must keep the order of the tables:
    // background, three captions, two fields, switch, button.
    form::animateFrames("login.animation",
                        {m_buttomImage, m_nameLabel, m_passwordLabel, m_autoLabel, m_nameField,
                         m_passwordField, m_autoLoginSwitch, m_loginButton},
                        frames);
}

// The form makes room for the on-screen keyboard; a hardware keyboard
// covers nothing, and the form stays put.
void LoginViewController::textFieldEditingDidBegin(const Id&) {
    if (ui::keyboard::isOnScreen()) layOut(true);
}

void LoginViewController::textFieldEditingDidEndOnExit(const Id& sender) {
    if (sender == m_nameField) {
        // Return in the name field hands the focus on and leaves the form where it is, since
        // editing continues.
        m_passwordField->becomeFirstResponder();
    } else if (sender == m_passwordField) {
        // On a phone this is the call that lowers the form, because keyboardWillHide acts on
        // tablets alone.
        layOut(false);
        m_passwordField->resignFirstResponder();
        // Return in the last field does what the button does.
        if (!ui::keyboard::isOnScreen()) loginButtonClick(nullptr);
    }
}

// On a tablet the form comes down however the keyboard was dismissed. After Return in the password
// field this may repeat the move, which sets the same frames again.
void LoginViewController::keyboardWillHide(const Id&) {
    if (ui::isTabletIdiom()) layOut(false);
}

bool LoginViewController::textFieldShouldChangeCharacters(ui::TextField& field, base::Range range,
                                                          const String& text) {
    // The name field gets its own kind of check, the password the plain text one; both share one
    // length limit.
    const bool name = &field == m_nameField.get();
    return form::allowTextKeystroke(field, range, text,
                                    name ? form::FieldKind::Name : form::FieldKind::Text,
                                    form::kAccountTextLimit);
}

bool LoginViewController::canPerformAction(const std::string&, const Id&) {
    return form::hideEditMenu();
}

// The sender is not used, which lets textFieldEditingDidEndOnExit call this with null.
void LoginViewController::loginButtonClick(const Id&) {
    // Spaces around the name are dropped, but the password is taken exactly as typed, so a space
    // at its end counts.
    const String name = m_nameField->text().trimmingWhitespace();
    const String password = m_passwordField->text();
    // The limit is tested on the UTF-8 length, which can exceed the number of characters typed:
    // eleven characters of three bytes each make 33. A length equal to the limit passes.
    if (name.utf8Length() > form::kAccountTextLimit)
        return form::showWarning("Length of user name cannot exceed 32 characters");
    if (password.utf8Length() > form::kAccountTextLimit)
        return form::showWarning("Length of password cannot exceed 32 characters");
    // Every refusal returns before the account object is touched, so a failed login changes
    // neither it nor the stored record.
    if (!CheckUserInfo(name.utf8().c_str(), password.utf8().c_str()))
        return form::showWarning("User name or Password not correct");

    const bool autoLogin = m_autoLoginSwitch->isOn();
    if (m_userInfo_) {
        m_userInfo_->setChUserName(name);
        m_userInfo_->setChPassWord(password);
        m_userInfo_->setNAutoLoginFlag(autoLogin ? 1 : 0);
        // The object is updated first because the record is built from it. A failed write is
        // logged and the login still goes ahead.
        if (!ModifyUserInfo(form::accountRecord(*m_userInfo_, autoLogin)))
            base::systemLog(String::format(
                "Orvo-Pocket->LoginViewController::loginButtonClick ModifyUserInfo fail:%d, MSG:%s",
                GetLastError(), GetLastErrorMsg()));
    }
    if (auto nav = navigationController()) nav->pushViewController(createMainMenu(), true);
}

}  // namespace orvo::app
