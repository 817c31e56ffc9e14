/*
 * Lets the user change the local account's password. The menu keeps one instance, so the one-time
 * setup in viewDidLoad is separate from the clearing of the fields in viewWillAppear. While the
 * form is open, the text field callbacks track the active field and the keyboard notifications
 * shrink and restore the scroll view around it. confirm() checks the input, changes the password
 * in the store first and in the shared account object second, then leaves the screen.
 */
#include "ModifyPassWordController.h"

#include <dbstore/DBInterface.h>
#include "Utils/FormSupport.h"
#include <orvo/base/Log.h>
#include <orvo/base/Notification.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/Application.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(ModifyPassWordController, ui::ViewController, [](base::ClassInfo& c) {
    using C = ModifyPassWordController;
    c.action("textFieldEditingDidBegin:", &C::textFieldEditingDidBegin);
    c.action("textFieldEditingDidEndOnExit:", &C::textFieldEditingDidEndOnExit);
    c.action("keyboardWasShown:", &C::keyboardWasShown);
    c.action("keyboardWasHidden:", &C::keyboardWasHidden);
    c.action("confirm:", &C::confirm);
    c.outlet("m_scrollView", &C::m_scrollView);
    c.outlet("m_oldPwdLabel", &C::m_oldPwdLabel);
    c.outlet("m_newPwdLabel", &C::m_newPwdLabel);
    c.outlet("m_confirmPwdLabel", &C::m_confirmPwdLabel);
    c.outlet("m_oldPwdTextField", &C::m_oldPwdTextField);
    c.outlet("m_newPwdTextField", &C::m_newPwdTextField);
    c.outlet("m_confirmPwdTextField", &C::m_confirmPwdTextField);
})

ModifyPassWordController::~ModifyPassWordController() {
    // Ends the two keyboard registrations made in viewDidLoad, so that no notification is sent to
    // a destroyed form.
    base::NotificationCenter::defaultCenter().removeObserver(this);
}

void ModifyPassWordController::viewDidLoad() {
    setTitle(base::localized("Account Setting"));
    view()->setBackgroundColor(form::greyColor(203));
    navigationItem()->rightBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Confirm"), ui::BarButtonItem::Style::Bordered, self(), "confirm:");
    // On the phone the 280-point content fits the 415-point frame and needs no scrolling until the
    // keyboard takes its share. The tablet keeps the layout of its interface file.
    if (!ui::isTabletIdiom()) {
        m_scrollView->setFrame({0, 0, 320, 415});
        m_scrollView->setContentSize({320, 280});
    }
    m_oldPwdLabel->setText(base::localized("Old password"));
    m_newPwdLabel->setText(base::localized("New password"));
    m_confirmPwdLabel->setText(base::localized("Confirm password"));
    m_oldPwdTextField->setPlaceholder(base::localized("input old password"));
    m_newPwdTextField->setPlaceholder(base::localized("input new password"));
    m_confirmPwdTextField->setPlaceholder(base::localized("input confirm password"));
    for (const auto& field : {m_oldPwdTextField, m_newPwdTextField, m_confirmPwdTextField})
        field->setDelegate(self());
    registerForKeyboardNotifications();
    ui::ViewController::viewDidLoad();
}

void ModifyPassWordController::viewWillAppear(bool animated) {
    // The form is reused, so without this the passwords typed on an earlier visit would still be
    // in the fields.
    for (const auto& field : {m_oldPwdTextField, m_newPwdTextField, m_confirmPwdTextField})
        field->setText("");
    ui::ViewController::viewWillAppear(animated);
}

bool ModifyPassWordController::textFieldShouldChangeCharacters(ui::TextField& field,
                                                               base::Range range,
                                                               const String& text) {
    return form::allowTextKeystroke(field, range, text, form::FieldKind::Text,
                                    form::kAccountTextLimit);
}

void ModifyPassWordController::textFieldDidBeginEditing(ui::TextField& field) {
    // Held weakly: the reference does not keep the field alive, and keyboardWasShown locks it
    // before use.
    m_activeField = field.selfAs<ui::TextField>();
}

void ModifyPassWordController::textFieldDidEndEditing(ui::TextField&) {
    m_activeField.reset();
}

void ModifyPassWordController::textFieldEditingDidEndOnExit(const Id& sender) {
    // The return key walks from old to new to confirm; from the last field it closes the keyboard,
    // whichever field holds it.
    if (sender == m_oldPwdTextField) {
        m_newPwdTextField->becomeFirstResponder();
    } else if (sender == m_newPwdTextField) {
        m_confirmPwdTextField->becomeFirstResponder();
    } else {
        for (const auto& field : {m_oldPwdTextField, m_newPwdTextField, m_confirmPwdTextField})
            field->resignFirstResponder();
    }
}

bool ModifyPassWordController::canPerformAction(const std::string&, const Id&) {
    return form::hideEditMenu();
}

void ModifyPassWordController::registerForKeyboardNotifications() {
    auto& center = base::NotificationCenter::defaultCenter();
    center.addObserver(self(), "keyboardWasShown:", ui::keyboard::DidShowNotification);
    center.addObserver(self(), "keyboardWasHidden:", ui::keyboard::DidHideNotification);
}

namespace {
float keyboardHeight(const Id& notification) {
    auto* n = dynamic_cast<base::Notification*>(notification.get());
    // Gives 0 when the sender is no notification or carries no bounds, which leaves the frame as
    // it was.
    const ui::Rect* bounds = n ? n->info<ui::Rect>(ui::keyboard::BoundsKey) : nullptr;
    return bounds ? bounds->height() : 0;
}
}  // namespace

void ModifyPassWordController::keyboardWasShown(const Id& notification) {
    // A further show notification while the keyboard is up must not shrink the frame twice.
    if (m_bKeyboardShown) return;
    ui::Rect frame = m_scrollView->frame();
    // With a keyboard of 216 points, for example, 415 becomes 199, less than the 280 of content,
    // so the form can scroll.
    frame.size.height -= keyboardHeight(notification);
    m_scrollView->setFrame(frame);
    if (auto active = m_activeField.lock())
        m_scrollView->scrollRectToVisible(active->frame(), true);
    m_bKeyboardShown = true;
}

void ModifyPassWordController::keyboardWasHidden(const Id& notification) {
    // Adds the height back, in the example from 199 to 415.
    ui::Rect frame = m_scrollView->frame();
    frame.size.height += keyboardHeight(notification);
    m_scrollView->setFrame(frame);
    m_bKeyboardShown = false;
}

void ModifyPassWordController::confirm(const Id&) {
    const String oldText = m_oldPwdTextField->text();
    const String newText = m_newPwdTextField->text();
    const String confirmText = m_confirmPwdTextField->text();
    // The checks run from cheap to costly, and the first that fails ends the call with the form
    // still open. Five characters in any of the three fields are refused, six pass.
    if (oldText.length() < 6 || newText.length() < 6 || confirmText.length() < 6)
        return form::showWarning("Password length must be greater than 6 characters");
    if (!newText.isEqual(confirmText))
        return form::showWarning("Password unmatched, please try again");
    if (!m_userInfo_) return;
    // The store itself compares the old password; nothing in memory has changed if it refuses.
    if (!ModifyPassword(m_userInfo_->chUserName().utf8().c_str(), oldText.utf8().c_str(),
                        newText.utf8().c_str())) {
        // Read straight after the failed call, before another store call can replace the error
        // code. Only this code blames the old password.
        if (GetLastError() == DB_ERR_USER_CHECK)
            return form::showWarning("Old password is not correct");
        return form::showWarning("Modify password failed");
    }
    // Updated only once the store has accepted the change, so the account object never holds a
    // refused password.
    m_userInfo_->setChPassWord(newText);
    // The account record is written from the updated object. A failure here is only logged, and
    // the form still closes, because the password change itself has already succeeded.
    if (!ModifyUserInfo(form::accountRecord(*m_userInfo_, false)))
        base::systemLog(String::format(
            "Orvo-Pocket->ModifyPassWordController::confirm ModifyUserInfo fail:%d, MSG:%s",
            GetLastError(), GetLastErrorMsg()));
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace orvo::app
