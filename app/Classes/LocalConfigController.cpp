/*
 * Fills a settings form from two shared model objects and writes the edits back when the user
 * confirms. Each appearance copies the objects into the controls, and from then on changes live in
 * the controls alone until confirm reads them out. confirm updates the stored configuration record
 * first, then the settings object, and then the account's login flag in a separate write. Both
 * objects are handed in from outside and may be null; without the account object nothing is saved.
 */
#include "LocalConfigController.h"

#include <dbstore/DBInterface.h>
#include "Utils/FormSupport.h"
#include <orvo/base/Log.h>
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(LocalConfigController, ui::ViewController, [](base::ClassInfo& c) {
    using C = LocalConfigController;
    c.action("textFieldEditingDidEndOnExit:", &C::textFieldEditingDidEndOnExit);
    c.action("backgroupClick:", &C::backgroupClick);
    c.action("ptzSliderChange:", &C::ptzSliderChange);
    // The bar button made in viewDidLoad names this action by the same string, so the two must
    // change together.
    c.action("confirm:", &C::confirm);
    c.outlet("m_capturePathLabel", &C::m_capturePathLabel);
    c.outlet("m_recordPathLabel", &C::m_recordPathLabel);
    c.outlet("m_ptzStepLabel", &C::m_ptzStepLabel);
    c.outlet("m_capturePathTextField", &C::m_capturePathTextField);
    c.outlet("m_recordPathTextField", &C::m_recordPathTextField);
    c.outlet("m_ptzStepSlider", &C::m_ptzStepSlider);
    c.outlet("m_ptzStepValLabel", &C::m_ptzStepValLabel);
    c.outlet("m_autoLoginLabel", &C::m_autoLoginLabel);
    c.outlet("m_autoLoginSwitch", &C::m_autoLoginSwitch);
})

namespace {
// Path fields stop taking insertions at this many UTF-16 units; the store
// keeps at most this many bytes.
constexpr std::size_t kPathLimit = 128;
}  // namespace

// The cast drops the fraction, so adding 0.5 first rounds non-negative values: 4.4 becomes 4.9 and
// gives 4, while 4.5 becomes 5.0 and gives 5.
int LocalConfigController::roundedStep(float sliderValue) {
    return static_cast<int>(sliderValue + 0.5f);
}

void LocalConfigController::viewDidLoad() {
    setTitle(base::localized("Local Config"));
    view()->setBackgroundColor(form::greyColor(203));
    navigationItem()->rightBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Confirm"), ui::BarButtonItem::Style::Bordered, self(), "confirm:");
    m_capturePathLabel->setText(base::localized("Snapshot store path"));
    m_recordPathLabel->setText(base::localized("Record store path"));
    m_ptzStepLabel->setText(base::localized("PTZ step"));
    m_autoLoginLabel->setText(base::localized("Auto Login"));
    m_capturePathTextField->setDelegate(self());
    m_recordPathTextField->setDelegate(self());
    ui::ViewController::viewDidLoad();
}

// Refilling here rather than in viewDidLoad replaces edits that were left unconfirmed. A null
// object leaves its controls as they are.
void LocalConfigController::viewWillAppear(bool animated) {
    if (m_localCfgInfo_) {
        m_capturePathTextField->setText(m_localCfgInfo_->capturePath());
        m_recordPathTextField->setText(m_localCfgInfo_->recordPath());
        const int step = m_localCfgInfo_->ptzStepVal();
        m_ptzStepSlider->setValue(static_cast<float>(step));
        m_ptzStepValLabel->setText(String::format("%d", step));
    }
    if (m_userInfo_) m_autoLoginSwitch->setOn(m_userInfo_->nAutoLoginFlag() != 0);
    ui::ViewController::viewWillAppear(animated);
}

bool LocalConfigController::textFieldShouldChangeCharacters(ui::TextField& field, base::Range range,
                                                            const String& text) {
    if (text.isEqual("\n")) return true;
    // The fields are told apart by address; a field other than the two paths is not limited.
    if (&field != m_capturePathTextField.get() && &field != m_recordPathTextField.get())
        return true;
    // A change that removes or replaces text passes even at the limit, so a full field can still
    // be shortened.
    if (range.length != 0) return true;
    // The length is the one before the insertion: at 127 units the insertion is accepted, at 128
    // it is refused.
    return field.text().length() < kPathLimit;
}

void LocalConfigController::textFieldEditingDidEndOnExit(const Id& sender) {
    // The cast gives null for a null sender or one that is not a text field, and the call then
    // does nothing.
    if (auto* field = dynamic_cast<ui::TextField*>(sender.get())) field->resignFirstResponder();
}

void LocalConfigController::backgroupClick(const Id&) {
    m_capturePathTextField->resignFirstResponder();
    m_recordPathTextField->resignFirstResponder();
}

void LocalConfigController::ptzSliderChange(const Id&) {
    // Uses the same rounding as confirm, so the number shown is the number saved.
    m_ptzStepValLabel->setText(String::format("%d", roundedStep(m_ptzStepSlider->value())));
}

void LocalConfigController::confirm(const Id&) {
    const String capturePath = m_capturePathTextField->text();
    const String recordPath = m_recordPathTextField->text();
    const int step = roundedStep(m_ptzStepSlider->value());
    if (m_userInfo_) {
        const std::string name = m_userInfo_->chUserName().utf8();
        // The record read first keeps the fields this screen does not edit
        // (the remembered DDNS server among them); without it nothing is
        // written, so a failed read never blanks them.
        STRU_LOCALCFG_INFO cfg;
        bool stored = GetLocalCfg(name.c_str(), &cfg) != 0;
        if (stored) {
            cfg.nUserID = m_userInfo_->nUserID();
            form::copyUTF8(cfg.chPicPath, capturePath, kPathLimit);
            form::copyUTF8(cfg.chRecPath, recordPath, kPathLimit);
            cfg.nSpeed = step;
            stored = ModifyLocalCfg(name.c_str(), &cfg) != 0;
        }
        // The shared settings change only after the store accepted the record, so a failed write
        // leaves them at their previous values.
        if (stored && m_localCfgInfo_) {
            m_localCfgInfo_->setCapturePath(capturePath);
            m_localCfgInfo_->setRecordPath(recordPath);
            m_localCfgInfo_->setPtzStepVal(step);
        } else if (!stored) {
            form::showWarning("Modify local config information failed");
        }
        // The login flag is tried even when the configuration write failed. Its own failure is
        // logged without a warning, and the account object then keeps its old flag.
        const bool autoLogin = m_autoLoginSwitch->isOn();
        if (ModifyUserInfo(form::accountRecord(*m_userInfo_, autoLogin)))
            m_userInfo_->setNAutoLoginFlag(autoLogin ? 1 : 0);
        else
            base::systemLog(
                String::format("Orvo-Pocket->LocalConfigController::confirm ModifyUserInfo fail:%d",
                               GetLastError()));
    }
    // The screen closes whether or not the writes succeeded.
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace orvo::app
