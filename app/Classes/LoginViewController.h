// The login to the local account: the name and password are checked against
// the store, the auto-login choice is saved in the account, and the main
// menu opens.
#pragma once

#include "UserInfo.h"
#include <orvo/ui/Controls.h>
#include <orvo/ui/ViewController.h>

namespace orvo::app {

using base::Id;
using base::Ref;
using base::String;

class LoginViewController : public ui::ViewController, public ui::TextFieldDelegate {
    ORVO_OBJECT(LoginViewController, ui::ViewController)
public:
    // The interface file "LoginView" (phone) or "LoginView-iPad" (tablet).
    explicit LoginViewController(const String& nibName) : ui::ViewController(nibName) {}
    ~LoginViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void loginButtonClick(const Id& sender);
    void textFieldEditingDidBegin(const Id& sender);
    void textFieldEditingDidEndOnExit(const Id& sender);
    void keyboardWillHide(const Id& notification);
    bool textFieldShouldChangeCharacters(ui::TextField& field, base::Range range,
                                         const String& text) override;
    bool canPerformAction(const std::string& action, const Id& sender) override;

    // The application delegate's account object, filled in place on success.
    Ref<model::UserInfo> m_userInfo() const { return m_userInfo_; }
    void setM_userInfo(Ref<model::UserInfo> user) { m_userInfo_ = std::move(user); }

    Ref<ui::ImageView> m_buttomImage;
    Ref<ui::Label> m_nameLabel, m_passwordLabel, m_autoLabel;
    Ref<ui::TextField> m_nameField, m_passwordField;
    Ref<ui::Switch> m_autoLoginSwitch;
    Ref<ui::Button> m_loginButton;

private:
    void layOut(bool raised);
    Ref<model::UserInfo> m_userInfo_;
};

}  // namespace orvo::app
