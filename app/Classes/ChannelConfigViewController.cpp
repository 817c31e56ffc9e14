/*
 * Shows a channel's name and stream settings, lets the user edit them in a model object, and saves
 * them in two steps: the name to the local store, then the settings to the device. The model is
 * filled from the compression record when the view loads, and the pushed value list changes that
 * same model. A save copies the settings back into one block of the record and sends the whole
 * record from a worker thread. The answer returns to the main thread, which unlocks the screen and
 * either goes back to the channel picker or shows an error.
 */
#include "ChannelConfigViewController.h"

#include <cstring>

#include "CScopePool.h"
#include "ChannelConfigSecondViewController.h"
#include <dbstore/DBInterface.h>
#include "DeviceChannelViewController.h"
#include "OrvoAppState.h"
#include "OrvoFunction.h"
#include "Utils/ChannelAvailability.h"
#include "Utils/FormSupport.h"
#include "ZanUIDec.h"
#include <orvo/base/Log.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/base/Thread.h>
#include <orvo/ui/Application.h>

namespace orvo::app {

// The strings are the names under which members are looked up at run time. "save:" and
// "textFieldEditingDidEndOnExit:" are also passed as target actions below, so both places must
// change together.
ORVO_DEFINE_CLASS(ChannelConfigViewController, ui::ViewController, [](base::ClassInfo& c) {
    c.outlet("m_tableView", &ChannelConfigViewController::m_tableView);
    c.outlet("m_activeView", &ChannelConfigViewController::m_activeView);
    c.action("save:", &ChannelConfigViewController::save);
    c.action("setActiveView_InterfaceEnable:",
             &ChannelConfigViewController::setActiveView_InterfaceEnable);
    c.action("navigationToNextView", &ChannelConfigViewController::navigationToNextView);
    c.action("textFieldEditingDidEndOnExit:",
             &ChannelConfigViewController::textFieldEditingDidEndOnExit);
})

namespace {

// Counted in UTF-8 bytes when saving, not in characters: five characters of three bytes each take
// 15 and fit, a sixth makes 18 and is refused.
constexpr std::size_t kChannelNameLimit = 16;

// The app's own lists: parameter type, encoding parameter, stream type and
// picture quality.
struct CustomEntry {
    uint32_t type;
    int32_t value;
    const char* key;
};
// The type numbers are those ChannelConfigInfo::abilityTypeOfRow gives for rows 1, 2, 3 and 5; an
// entry under another number would not be found by those rows.
const CustomEntry kCustomEntries[] = {
    {7, 0, "Recommendation"}, {7, 1, "Customize"},   {8, 0, "Main stream"}, {8, 1, "Sub stream"},
    {9, 0, "Video"},          {9, 1, "Video&Audio"}, {10, 0, "Highest"},    {10, 1, "Higher"},
    {10, 2, "Medium"},        {10, 3, "Low"},        {10, 4, "Lower"},      {10, 5, "Lowest"},
};

// Indexed by table row, so the order must follow the rows of ChannelConfigInfo and the length must
// match kRowCount.
const char* const kLabelKeys[] = {"Chan name",    "Param type",   "Encoding para.",
                                  "Stream type",  "Resolution",   "Image quality",
                                  "Bitrate type", "Max. bitrate", "Frame rate"};

Ref<ui::Label> keyLabel(const Ref<ZanUIDec>& geometry) {
    auto key =
        base::make<ui::Label>(geometry ? geometry->m_ChannelConfigKeyLabelRect() : ui::Rect{});
    key->setTextAlignment(ui::TextAlignment::Left);
    // Tag 1000 is how the cell method finds this label again in a reused cell.
    key->setTag(1000);
    key->setFont(ui::Font::boldSystemFont(16));
    if (geometry) key->setBackgroundColor(geometry->m_DevChanConfigKeyLabelColor());
    return key;
}

}  // namespace

void ChannelConfigViewController::viewDidLoad() {
    setTitle(base::localized("Channel Config"));
    if (m_tableView) m_tableView->setBackgroundColor(form::greyColor(203));
    if (ui::isTabletIdiom() && m_activeView) m_activeView->setFrame({380, 300, 37, 37});
    navigationItem()->rightBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Save"), ui::BarButtonItem::Style::Plain, self(), "save:");
    m_fieldLabels_.clear();
    for (const char* key : kLabelKeys) m_fieldLabels_.push_back(base::localized(key));

    // A fresh model is built on each load, so edits that were not saved do not outlast a reload of
    // the view.
    m_channelConfigInfo_ = base::make<ChannelConfigInfo>();
    if (m_channelInfo_) m_channelConfigInfo_->setChChannelName(m_channelInfo_->chChannelName());
    // Type 1 makes the getters return the stored values, and encoding parameter 1 matches the
    // block read next, so the screen opens on what the device sent for the sub stream.
    m_channelConfigInfo_->setNParamType(1);
    m_channelConfigInfo_->setNEncodingParam(1);
    const NET_DVR_COMPRESSION_PARA& sub = m_compressionCfg_.struNetPara;
    m_channelConfigInfo_->setNStreamType(sub.byStreamType);
    m_channelConfigInfo_->setNResolution(sub.byResolution);
    m_channelConfigInfo_->setNVideoQos(sub.byPicQuality);
    m_channelConfigInfo_->setNBitrateType(sub.byBitrateType);
    m_channelConfigInfo_->setNVideoBitrate(static_cast<int>(sub.dwVideoBitrate));
    m_channelConfigInfo_->setNFrameRate(static_cast<int>(sub.dwVideoFrameRate));

    // A second load (after the view was unloaded) finds the entries there
    // already and adds none twice.
    if (compressionCfgAbility_)
        for (const auto& e : kCustomEntries)
            compressionCfgAbility_->PushCustomParam(e.type, e.value,
                                                    base::localized(e.key).utf8().c_str(), true);
    ui::ViewController::viewDidLoad();
}

void ChannelConfigViewController::viewWillAppear(bool animated) {
    if (m_tableView) m_tableView->reloadData();
    ui::ViewController::viewWillAppear(animated);
}

int ChannelConfigViewController::abilityTypeByRow(int row) const {
    return m_channelConfigInfo_ ? static_cast<int>(m_channelConfigInfo_->abilityTypeOfRow(row)) : 0;
}

Ref<ui::TableViewCell> ChannelConfigViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath path) {
    const int row = path.row;
    const bool nameRow = row == 0;
    // The name row holds a text field and the other rows a label, so they use separate
    // identifiers; sharing one could hand a row a cell without the view it needs.
    const char* id =
        nameRow ? "ChannelConfigCellChannelNameIdentifier" : "ChannelConfigCellCommonIdentifier";
    auto cell = table.dequeueReusableCellWithIdentifier(id);
    const ui::Rect valueFrame =
        m_zanUIDec_ ? m_zanUIDec_->m_ChannelConfigValLabelRect() : ui::Rect{};
    if (!cell) {
        cell = base::make<ui::TableViewCell>(ui::CellStyle::Default, id);
        cell->setSelectionStyle(ui::CellSelectionStyle::Gray);
        cell->contentView()->addSubview(keyLabel(m_zanUIDec_));
        if (nameRow) {
            auto field = base::make<ui::TextField>(valueFrame);
            field->setTextAlignment(ui::TextAlignment::Left);
            field->setClearButtonMode(ui::ClearButtonMode::Always);
            field->setFont(ui::Font::systemFont(16));
            field->setTag(kNameFieldTag);
            field->setReturnKeyType(ui::ReturnKeyType::Done);
            field->setPlaceholder(base::localized("input chan name"));
            field->setTextColor(form::greyColor(115));
            field->setDelegate(self());
            field->addTarget(
                self(), "textFieldEditingDidEndOnExit:", ui::ControlEvent::EditingDidEndOnExit);
            cell->contentView()->addSubview(field);
        } else {
            auto value = base::make<ui::Label>(valueFrame);
            value->setTextAlignment(ui::TextAlignment::Left);
            value->setTag(kValueLabelTag);
            value->setFont(ui::Font::systemFont(16));
            if (m_zanUIDec_) value->setBackgroundColor(m_zanUIDec_->m_DevChanConfigKeyLabelColor());
            value->setTextColor(form::greyColor(115));
            cell->contentView()->addSubview(value);
        }
    }
    // Set on each call, not just on creation, because a reused cell still carries the title of its
    // former row.
    if (auto key = std::dynamic_pointer_cast<ui::Label>(cell->viewWithTag(1000)))
        if (static_cast<std::size_t>(row) < m_fieldLabels_.size())
            key->setText(m_fieldLabels_[static_cast<std::size_t>(row)]);
    const auto& model = *m_channelConfigInfo_;
    if (nameRow) {
        if (auto field =
                std::dynamic_pointer_cast<ui::TextField>(cell->viewWithTag(kNameFieldTag))) {
            String name = model.chChannelName();
            // A nil name in the model falls back to the channel's present name, while an empty one
            // is shown as empty.
            if (name.isNil() && m_channelInfo_) name = m_channelInfo_->chChannelName();
            field->setText(name.isNil() ? String("") : name);
        }
        cell->setAccessoryType(ui::CellAccessory::None);
        return cell;
    }
    if (auto value = std::dynamic_pointer_cast<ui::Label>(cell->viewWithTag(kValueLabelTag))) {
        // The ability list turns the number into text. With parameter type 0, row 8 looks up the
        // recommended value 7 in list 4, whatever frame rate is stored.
        const char* text =
            compressionCfgAbility_
                ? compressionCfgAbility_->GetParamDescribeByValue(
                      static_cast<uint32_t>(abilityTypeByRow(row)), model.valueForRow(row))
                : "(error)";
        value->setText(String::fromUTF8(text));
    }
    // Must agree with tableViewWillSelectRowAtIndexPath, or a row would show an arrow and refuse
    // the tap, or the reverse.
    const bool opens = row == 1 || model.nParamType() != 0;
    cell->setAccessoryType(opens ? ui::CellAccessory::DisclosureIndicator
                                 : ui::CellAccessory::None);
    return cell;
}

std::optional<ui::IndexPath> ChannelConfigViewController::tableViewWillSelectRowAtIndexPath(
    ui::TableView&, ui::IndexPath path) {
    // The parameter type row stays open in both modes, since it is the way back from the
    // recommended set. Row 0 is refused because its text field takes the input.
    if (path.row == 1) return path;
    if (path.row >= 2 && path.row < kRowCount && m_channelConfigInfo_->nParamType() != 0)
        return path;
    return std::nullopt;
}

void ChannelConfigViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                   ui::IndexPath path) {
    table.deselectRowAtIndexPath(path, false);
    // The typed text lives only in the field until it is copied, so it is taken before the list
    // covers this screen. Otherwise the table reload on return would put the old name back.
    if (m_textFieldBeingEdited_) {
        takeEditedName();
        m_textFieldBeingEdited_->resignFirstResponder();
    }
    navigationItem()->backBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Back"), ui::BarButtonItem::Style::Plain, nullptr, "");
    auto list = base::make<ChannelConfigSecondViewController>(ui::TableViewStyle::Grouped);
    // The row number doubles as the list's view type, and the model is shared by reference, so the
    // chosen value arrives here without being handed back.
    list->setM_viewType(path.row);
    list->setM_channelConfigInfo(m_channelConfigInfo_);
    list->setM_zanUIDec(m_zanUIDec_);
    list->setCompressionCfgAbility(compressionCfgAbility_);
    if (auto nav = navigationController()) nav->pushViewController(list, true);
}

// Keeps the field after editing ends as well, so a later save or row tap reads its text again.
void ChannelConfigViewController::textFieldDidBeginEditing(ui::TextField& field) {
    m_textFieldBeingEdited_ = std::static_pointer_cast<ui::TextField>(field.self());
}

void ChannelConfigViewController::textFieldEditingDidEndOnExit(const Id& sender) {
    if (auto field = std::dynamic_pointer_cast<ui::TextField>(sender)) {
        m_channelConfigInfo_->setChChannelName(field->text());
        field->resignFirstResponder();
    }
}

bool ChannelConfigViewController::textFieldShouldChangeCharacters(ui::TextField& field,
                                                                  base::Range range,
                                                                  const String& text) {
    return form::allowTextKeystroke(
        field, range, text,
        field.tag() == kNameFieldTag ? form::FieldKind::Name : form::FieldKind::Text,
        kChannelNameLimit);
}

bool ChannelConfigViewController::canPerformAction(const std::string&, const Id&) {
    return form::hideEditMenu();
}

void ChannelConfigViewController::takeEditedName() {
    // When no field has been edited, the model keeps the name it was loaded with.
    if (m_textFieldBeingEdited_)
        m_channelConfigInfo_->setChChannelName(m_textFieldBeingEdited_->text());
}

// Returns a reference into the stored record, so assignments through it change the record that is
// sent. With type 1, encoding 0 gives the main stream's block; with type 0 the getter reports
// encoding 1 and the sub stream's block is used. The split must match the one in resetConfigParam.
NET_DVR_COMPRESSION_PARA& ChannelConfigViewController::editedBlock() {
    const auto& model = *m_channelConfigInfo_;
    return model.nParamType() != 0 && model.nEncodingParam() != 1
               ? m_compressionCfg_.struNormHighRecordPara
               : m_compressionCfg_.struNetPara;
}

void ChannelConfigViewController::save(const Id&) {
    // One write at a time: the flag is cleared in writeFinished, and a call before that changes
    // nothing.
    if (writing_) return;
    takeEditedName();
    auto& model = *m_channelConfigInfo_;
    const String name = model.chChannelName();
    if (!m_channelInfo_ || !m_deviceInfo_) return;
    // An unchanged name skips both the checks and the local store, so saving only stream settings
    // does not touch the database.
    if (!(name == m_channelInfo_->chChannelName())) {
        if (name.utf8Length() > kChannelNameLimit)
            return form::showWarning("Length of channel name cannot exceed 16 characters");
        // Checks the trimmed text but stores the name as typed, so spaces around it are kept and
        // only a name made of nothing else is refused.
        if (name.isNil() || name.trimmingWhitespace().isEmpty())
            return form::showWarning("Channel name cannot be null");
        STRU_CHANNEL_INFO record;
        record.nChannelNo = m_channelInfo_->nChannelNo();
        record.nStreamType = m_channelInfo_->nStreamType();
        form::copyUTF8(record.chChannelName, name, kChannelNameLimit);
        // A store failure ends the save here, before anything is sent to the device.
        if (!ModifyChannel(m_deviceInfo_->nDeviceID(), &record)) {
            base::systemLogf("Orvo->ChannelConfigViewController::save ModifyChannel fail, error:%d",
                             GetLastError());
            return form::showWarning("Modify channel name failed");
        }
        // Updated only once the store has accepted the name. The device write that follows does
        // not undo it if it fails.
        m_channelInfo_->setChChannelName(name);
    }
    if (m_textFieldBeingEdited_) m_textFieldBeingEdited_->resignFirstResponder();

    // The six settings go into the chosen block; the rest of the record
    // goes back as the device sent it.
    NET_DVR_COMPRESSION_PARA& block = editedBlock();
    // The settings are read through the getters, so with parameter type 0 the recommended values
    // are what gets written.
    block.byStreamType = static_cast<BYTE>(model.nStreamType());
    block.byResolution = static_cast<BYTE>(model.nResolution());
    block.byPicQuality = static_cast<BYTE>(model.nVideoQos());
    block.byBitrateType = static_cast<BYTE>(model.nBitrateType());
    block.dwVideoBitrate = static_cast<DWORD>(model.nVideoBitrate());
    block.dwVideoFrameRate = static_cast<DWORD>(model.nFrameRate());
    // The record, login and channel are copied on the main thread, so the worker reads none of
    // this object's members while the user goes on using the app.
    const NET_DVR_COMPRESSIONCFG_V30 record = m_compressionCfg_;
    const LONG userID = m_deviceInfo_->lUserID();
    const LONG channel = channels::sdkChannel(*m_deviceInfo_, m_channelInfo_->nChannelNo());

    // Set before the worker starts, because writeFinished undoes exactly this state, also when the
    // start fails.
    writing_ = true;
    if (auto save = navigationItem()->rightBarButtonItem) save->setEnabled(false);
    setActiveView_InterfaceEnable(base::Number::withBool(false));
    // The write does not keep the screen alive; its answer acts only if the
    // screen still lives.
    const base::WeakRef<ChannelConfigViewController> weak = selfAs<ChannelConfigViewController>();
    // The last write has handed its answer back and is at its end.
    m_writeWorker_.join();
    const bool started = m_writeWorker_.start([weak, record, userID, channel] {
        CScopePool pool;
        // The captured record is const inside the lambda, and the SDK takes a pointer to writable
        // memory, so it gets a local copy.
        NET_DVR_COMPRESSIONCFG_V30 sent = record;
        const bool ok = NET_DVR_SetDVRConfig(userID, NET_DVR_SET_COMPRESSION_V30, channel, &sent,
                                             sizeof sent) != 0;
        // Read straight after the call and on the same thread, before another SDK call can replace
        // the code; it then travels with the result to the main thread.
        const unsigned error = ok ? 0 : NET_DVR_GetLastError();
        Worker::post(weak, [ok, error](const Ref<ChannelConfigViewController>& me) {
            me->writeFinished(ok, error);
        });
    });
    if (!started) writeFinished(false, NET_DVR_GetLastError());
}

// The lock is lifted first, whatever the result, so the early return below cannot leave the screen
// with a dead table or Save button.
void ChannelConfigViewController::writeFinished(bool ok, unsigned error) {
    writing_ = false;
    if (auto save = navigationItem()->rightBarButtonItem) save->setEnabled(true);
    setActiveView_InterfaceEnable(base::Number::withBool(true));
    auto nav = navigationController();
    // If another screen is on top by now, a pop would remove that one instead, so the result is
    // dropped without an alert.
    if (!nav || nav->topViewController().get() != this) return;
    if (ok) return navigationToNextView();
    OrvoFunction::ShowAlertView(
        OrvoFunction::sdkErrorText(base::localized("Set remote config parameters failed"), error));
}

void ChannelConfigViewController::setActiveView_InterfaceEnable(const Id& flag) {
    auto number = std::dynamic_pointer_cast<base::Number>(flag);
    // A null or an object that is not a number counts as NO, which locks the table and starts the
    // spinner.
    const bool enable = number && number->boolValue();
    if (m_activeView) enable ? m_activeView->stopAnimating() : m_activeView->startAnimating();
    if (m_tableView) m_tableView->setUserInteractionEnabled(enable);
}

void ChannelConfigViewController::navigationToNextView() {
    auto state = OrvoAppState::shared();
    auto nav = state && state->ovroNavViewController() ? state->ovroNavViewController()
                                                       : navigationController();
    if (!nav) return;
    nav->popViewControllerAnimated(true);
    // After the pop the picker should be on top; its table is reloaded so that a changed channel
    // name shows.
    if (auto picker =
            std::dynamic_pointer_cast<DeviceChannelViewController>(nav->topViewController()))
        if (picker->m_tableView) picker->m_tableView->reloadData();
}

// Called by the value list after row 1 or 2 has changed, with the new choice already in the model.
void ChannelConfigViewController::resetConfigParam() {
    auto& model = *m_channelConfigInfo_;
    // The getters already answer the recommended set for type 0; storing it too keeps the fields
    // and the getters in agreement.
    if (model.nParamType() == 0) {
        model.setNStreamType(ChannelConfigInfo::kRecommendedStreamType);
        model.setNResolution(ChannelConfigInfo::kRecommendedResolution);
        model.setNVideoQos(ChannelConfigInfo::kRecommendedVideoQos);
        model.setNBitrateType(ChannelConfigInfo::kRecommendedBitrateType);
        model.setNVideoBitrate(ChannelConfigInfo::kRecommendedVideoBitrate);
        model.setNFrameRate(ChannelConfigInfo::kRecommendedFrameRate);
        return;
    }
    // Values come from the record, not from earlier edits. A frame rate changed under encoding 1
    // but not saved is gone after switching to 0 and back, because each switch reads its block
    // afresh.
    const NET_DVR_COMPRESSION_PARA& block = model.nEncodingParam() == 1
                                                ? m_compressionCfg_.struNetPara
                                                : m_compressionCfg_.struNormHighRecordPara;
    model.setNStreamType(block.byStreamType);
    model.setNResolution(block.byResolution);
    model.setNVideoQos(block.byPicQuality);
    model.setNBitrateType(block.byBitrateType);
    model.setNVideoBitrate(static_cast<int>(block.dwVideoBitrate));
    model.setNFrameRate(static_cast<int>(block.dwVideoFrameRate));
}

}  // namespace orvo::app
