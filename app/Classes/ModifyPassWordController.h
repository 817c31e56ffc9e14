// The password change of the logged-in local account: the store checks the
// old password and keeps the new one; the account record is then written
// once more with auto-login off, and the screen goes back to the menu.
#pragma once

#include "AppTypes.h"
#include "UserInfo.h"
#include <orvo/ui/Controls.h>
#include <orvo/ui/ViewController.h>

namespace orvo::app {

class ModifyPassWordController : public ui::ViewController, public ui::TextFieldDelegate {
    ORVO_OBJECT(ModifyPassWordController, ui::ViewController)
public:
    // The interface file "ModifyPassWord" (phone) or "ModifyPassWord-iPad" (tablet).
    explicit ModifyPassWordController(const String& nibName) : ui::ViewController(nibName) {}
    ~ModifyPassWordController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    bool textFieldShouldChangeCharacters(ui::TextField& field, base::Range range,
                                         const String& text) override;
    void textFieldDidBeginEditing(ui::TextField& field) override;
    void textFieldDidEndEditing(ui::TextField& field) override;
    void textFieldEditingDidBegin(const Id&) {}
    void textFieldEditingDidEndOnExit(const Id& sender);
    bool canPerformAction(const std::string& action, const Id& sender) override;

    void registerForKeyboardNotifications();
    void keyboardWasShown(const Id& notification);
    void keyboardWasHidden(const Id& notification);
    void confirm(const Id& sender);

    // The application delegate's account object.
    Ref<model::UserInfo> m_userInfo() const { return m_userInfo_; }
    void setM_userInfo(Ref<model::UserInfo> user) { m_userInfo_ = std::move(user); }
    bool isKeyboardShown() const { return m_bKeyboardShown; }

    Ref<ui::ScrollView> m_scrollView;
    Ref<ui::Label> m_oldPwdLabel, m_newPwdLabel, m_confirmPwdLabel;
    Ref<ui::TextField> m_oldPwdTextField, m_newPwdTextField, m_confirmPwdTextField;

private:
    Ref<model::UserInfo> m_userInfo_;
    bool m_bKeyboardShown = false;
    base::WeakRef<ui::TextField> m_activeField;
};

}  // namespace orvo::app
