// The local settings of the logged-in account: snapshot and record store
// paths, the PTZ step, and whether the account logs in at start-up.
#pragma once

#include "AppTypes.h"
#include "LocalConfigInfo.h"
#include "UserInfo.h"
#include <orvo/ui/Controls.h>
#include <orvo/ui/ViewController.h>

namespace orvo::app {

class LocalConfigController : public ui::ViewController, public ui::TextFieldDelegate {
    ORVO_OBJECT(LocalConfigController, ui::ViewController)
public:
    // The interface file "LocalConfig" (phone) or "LocalConfig-iPad" (tablet).
    explicit LocalConfigController(const String& nibName) : ui::ViewController(nibName) {}

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    bool textFieldShouldChangeCharacters(ui::TextField& field, base::Range range,
                                         const String& text) override;
    void textFieldEditingDidEndOnExit(const Id& sender);
    void backgroupClick(const Id& sender);
    void ptzSliderChange(const Id& sender);
    void confirm(const Id& sender);

    // The PTZ step a slider value stands for: rounded half up.
    static int roundedStep(float sliderValue);

    // The application delegate's settings and account objects.
    Ref<model::LocalConfigInfo> m_localCfgInfo() const { return m_localCfgInfo_; }
    void setM_localCfgInfo(Ref<model::LocalConfigInfo> cfg) { m_localCfgInfo_ = std::move(cfg); }
    Ref<model::UserInfo> m_userInfo() const { return m_userInfo_; }
    void setM_userInfo(Ref<model::UserInfo> user) { m_userInfo_ = std::move(user); }

    Ref<ui::Label> m_capturePathLabel, m_recordPathLabel, m_ptzStepLabel;
    Ref<ui::TextField> m_capturePathTextField, m_recordPathTextField;
    Ref<ui::Slider> m_ptzStepSlider;
    Ref<ui::Label> m_ptzStepValLabel;
    Ref<ui::Label> m_autoLoginLabel;
    Ref<ui::Switch> m_autoLoginSwitch;

private:
    Ref<model::LocalConfigInfo> m_localCfgInfo_;
    Ref<model::UserInfo> m_userInfo_;
};

}  // namespace orvo::app
