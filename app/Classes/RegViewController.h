// The registration of the one local account on the first start: name,
// password and its confirmation are checked, the account and its local
// settings are stored, and the main menu opens.
#pragma once

#include "LocalConfigInfo.h"
#include "UserInfo.h"
#include <orvo/ui/Controls.h>
#include <orvo/ui/ViewController.h>

namespace orvo::app {

using base::Id;
using base::Ref;
using base::String;

class RegViewController : public ui::ViewController, public ui::TextFieldDelegate {
    ORVO_OBJECT(RegViewController, ui::ViewController)
public:
    // The interface file "RegView" (phone) or "RegView-iPad" (tablet).
    explicit RegViewController(const String& nibName) : ui::ViewController(nibName) {}
    ~RegViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void regButtonClick(const Id& sender);
    void textFieldEditingDidBegin(const Id& sender);
    void textFieldEditingDidEndOnExit(const Id& sender);
    void keyboardWillHide(const Id& notification);
    bool textFieldShouldChangeCharacters(ui::TextField& field, base::Range range,
                                         const String& text) override;
    bool canPerformAction(const std::string& action, const Id& sender) override;

    // The application delegate's own account and settings objects, filled
    // in place by a successful registration.
    Ref<model::UserInfo> m_userInfo() const { return m_userInfo_; }
    void setM_userInfo(Ref<model::UserInfo> user) { m_userInfo_ = std::move(user); }
    Ref<model::LocalConfigInfo> m_localCfgInfo() const { return m_localCfgInfo_; }
    void setM_localCfgInfo(Ref<model::LocalConfigInfo> cfg) { m_localCfgInfo_ = std::move(cfg); }

    Ref<ui::Label> m_regTitleLabel;
    Ref<ui::ImageView> m_buttomImage;
    Ref<ui::Label> m_nameLabel, m_passwordLabel, m_confirmPWLabel;
    Ref<ui::TextField> m_nameField, m_passwordField, m_confirmPWField;
    Ref<ui::Button> m_regButton;

private:
    void layOut(bool raised);
    Ref<model::UserInfo> m_userInfo_;
    Ref<model::LocalConfigInfo> m_localCfgInfo_;
};

}  // namespace orvo::app
