/*
 * Shows each device as a table section whose row 0 expands or collapses its channel rows.
 * m_tableStyle_ decides what a tapped channel does: 0 ticks it for Confirm to store as a favorite,
 * 1 reads its configuration and opens the configuration screen, 3 hands it to the parent
 * controller and pops. The read runs on m_readWorker_ and collects its outcome in a
 * ChannelReadResult, which readFinished copies into the members on the main thread before
 * navigating. From the tap until then the table takes no touches, so reads do not overlap.
 */
#include "DeviceChannelViewController.h"

#include "AlarmController.h"
#include "CDeviceLoginService.h"
#include "CScopePool.h"
#include "ChannelConfigViewController.h"
#include "ChannelCustomCell.h"
#include <dbstore/DBInterface.h>
#include "DeviceCustomCell.h"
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
#include <orvo/ui/Nib.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(DeviceChannelViewController, ui::ViewController, [](base::ClassInfo& c) {
    c.outlet("m_tableView", &DeviceChannelViewController::m_tableView);
    c.outlet("m_activeView", &DeviceChannelViewController::m_activeView);
    // The action strings must match those given to buttons; viewDidLoad passes "confirm:" to its
    // bar button.
    c.action("confirm:", &DeviceChannelViewController::confirm);
    c.action("showAllAlarms:", &DeviceChannelViewController::showAllAlarms);
    c.action("setActiveView_InterfaceEnable:",
             &DeviceChannelViewController::setActiveView_InterfaceEnable);
    c.action("getRemoteConfigParamProc", &DeviceChannelViewController::getRemoteConfigParamProc);
    c.action("navigationToNextView", &DeviceChannelViewController::navigationToNextView);
})

namespace {

// The text stored for a ticked row; unticking erases the entry instead of storing another text.
const char kMarked[] = "TRUE";

Ref<ui::Color> rgb(int r, int g, int b) {
    return ui::Color::rgba(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
}

// The cell of a nib (the tablet one on a tablet), or null.
template <class T>
Ref<T> cellFromNib(const char* name, const Id& owner) {
    // On a tablet "CustomChannelCell" becomes "CustomChannelCell-iPad".
    const String file = ui::isTabletIdiom() ? String(name).appending("-iPad") : String(name);
    auto objects = ui::nib::load(file, owner);
    // Only the first object of the nib is considered; if it is of another type the cast gives null
    // and the caller falls back to a plain cell.
    return objects.empty() ? nullptr : std::dynamic_pointer_cast<T>(objects[0]);
}

}  // namespace

// What the read hands to the main thread.
struct ChannelReadResult {
    // Stays false until the last step has succeeded, so any early return counts as a failure.
    bool ok = false;
    String alert;  // nil: none
    // Tells readFinished whether to replace the picker's compression record.
    bool haveCompression = false;
    NET_DVR_COMPRESSIONCFG_V30 compression{};
    std::shared_ptr<CCompressionCfgAbility> ability;
};

// The channel-configuration read: the login when the device is not logged
// in, the channel's compression record and its ability record.
static std::shared_ptr<ChannelReadResult> readChannelConfig(
    const Ref<model::DeviceInfo>& device, const Ref<model::ChannelInfo>& channel) {
    CScopePool pool;
    auto result = std::make_shared<ChannelReadResult>();
    // The steps sit in a lambda so that each can give up with a return while the function still
    // hands back the result.
    [&] {
        if (!device || !channel) return;
        OrvoFunction::prepareConnection();
        // A device already logged in keeps its session and goes straight to the reads.
        if (!device->bLogined()) {
            CDeviceLoginService::Request request;
            request.connectTime = CDeviceLoginService::kScreenConnectTime;
            const auto login = CDeviceLoginService::shared().login(device, request);
            if (!login.ok()) {
                // -1 is the SDK's id for no session, so no stale id is left after a failed login.
                device->setLUserID(-1);
                // A host name that did not resolve has shown its own alert.
                if (login.error != 0 || login.resolved)
                    result->alert = OrvoFunction::sdkErrorText(
                        base::localized("Device login failed"), login.error);
                return;
            }
        }
        const auto list = device->channelInfoArray();
        const int index = channel->nChannelNo();
        // The channel number serves as a position in the list, so the bounds are tested before
        // objectAt: a list of 16 accepts 0 to 15. A forbidden channel ends with the same alert.
        if (!list || index < 0 || static_cast<std::size_t>(index) >= list->count() ||
            list->objectAt(static_cast<std::size_t>(index))->bForbid()) {
            result->alert = base::localized("Get remote config parameters failed");
            return;
        }
        const LONG userID = device->lUserID();
        // The SDK counts channels in its own way, so the index is converted. It is a named
        // variable because the ability call below takes its address as input.
        LONG sdkChannel = channels::sdkChannel(*device, index);
        DWORD returned = 0;
        // Set before the read, so that even a failed one replaces the record of the channel read
        // last.
        result->haveCompression = true;
        if (!NET_DVR_GetDVRConfig(userID, NET_DVR_GET_COMPRESSION_V30, sdkChannel,
                                  &result->compression, sizeof result->compression, &returned)) {
            result->alert = OrvoFunction::sdkErrorText(
                base::localized("Get remote config parameters failed"), NET_DVR_GetLastError());
            return;
        }
        try {
            // The object embeds the 160232-byte record, so it lives on the heap. Without memory
            // the read ends with ok false and no alert.
            result->ability = std::make_shared<CCompressionCfgAbility>();
        } catch (const std::bad_alloc&) {
            return;
        }
        // Writes straight into the object's record. This must precede any of its getters, which
        // would otherwise cache lists built from the zeroed record.
        if (!NET_DVR_GetDeviceAbility(userID, NET_DVR_ABILITY_COMPRESSIONCFG, &sdkChannel,
                                      sizeof sdkChannel, &result->ability->m_struAbility,
                                      sizeof result->ability->m_struAbility)) {
            result->alert = OrvoFunction::getErrorMsg(static_cast<int>(NET_DVR_GetLastError()));
            return;
        }
        result->ok = true;
    }();
    return result;
}

bool DeviceChannelViewController::isExpanded(int section) const {
    // The flags are an array of kMaxDevices, so a section outside it counts as collapsed.
    return section >= 0 && section < kMaxDevices &&
           m_bDeviceExpandFlag_[static_cast<std::size_t>(section)];
}

void DeviceChannelViewController::viewDidLoad() {
    setTitle(base::localized("Select Channel"));
    if (m_tableStyle_ == 0) {
        navigationItem()->rightBarButtonItem = base::make<ui::BarButtonItem>(
            base::localized("Confirm"), ui::BarButtonItem::Style::Bordered, self(), "confirm:");
    } else if (m_tableStyle_ == 1) {
        if (ui::isTabletIdiom() && m_activeView) m_activeView->setFrame({380, 430, 37, 37});
        initShowAllAlarmsBarBtn();
    } else if (m_tableStyle_ == 3) {
        initShowAllAlarmsBarBtn();
    }
    // Every load starts with all devices collapsed and, below, with no channel ticked.
    m_bDeviceExpandFlag_.fill(false);
    if (m_tableView) m_tableView->setBackgroundColor(form::greyColor(242));
    m_selectedChannelDict_.clear();
    if (m_activeView) m_activeView->stopAnimating();
    ui::ViewController::viewDidLoad();
}

void DeviceChannelViewController::initShowAllAlarmsBarBtn() {
    AlarmController::installShowAllAlarmsBarButton(*this);
}

void DeviceChannelViewController::showAllAlarms(const Id&) {
    AlarmController::showAllAlarms(*this);
}

void DeviceChannelViewController::viewWillAppear(bool animated) {
    if (m_activeView) m_activeView->stopAnimating();
    // Redraws the rows, since names and availability may have changed while another screen was on
    // top.
    if (m_tableView) m_tableView->reloadData();
    ui::ViewController::viewWillAppear(animated);
}

void DeviceChannelViewController::setActiveView_InterfaceEnable(const Id& flag) {
    // The flag arrives boxed because this is also a registered action. Null or anything but a
    // Number counts as false, which locks the table and starts the spinner.
    auto number = std::dynamic_pointer_cast<base::Number>(flag);
    const bool enable = number && number->boolValue();
    if (m_activeView) enable ? m_activeView->stopAnimating() : m_activeView->startAnimating();
    if (m_tableView) {
        m_tableView->setUserInteractionEnabled(enable);
        m_tableView->reloadData();
    }
}

int DeviceChannelViewController::numberOfSectionsInTableView(ui::TableView&) {
    if (!m_deviceArray_) return 0;
    // Capped at the size of the expand flags, so each section shown has a flag.
    return std::min(static_cast<int>(m_deviceArray_->count()), kMaxDevices);
}

int DeviceChannelViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
    // The device's own row is there even when the section is collapsed, hence 1 and not 0.
    if (!isExpanded(section) || !m_deviceArray_ ||
        static_cast<std::size_t>(section) >= m_deviceArray_->count())
        return 1;
    // Rows follow the channel list, never a count it does not hold.
    auto list = m_deviceArray_->objectAt(static_cast<std::size_t>(section))->channelInfoArray();
    // An expanded device with 16 channels has 17 rows, its own row first.
    return 1 + (list ? static_cast<int>(list->count()) : 0);
}

Ref<ui::TableViewCell> DeviceChannelViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath path) {
    return path.row == 0 ? deviceCell(table, path.section) : channelCell(table, path);
}

Ref<ui::TableViewCell> DeviceChannelViewController::deviceCell(ui::TableView& table, int section) {
    auto cell = std::dynamic_pointer_cast<DeviceCustomCell>(
        table.dequeueReusableCellWithIdentifier("CustomDeviceCellIdentifier"));
    if (!cell) cell = cellFromNib<DeviceCustomCell>("CustomDeviceCell", self());
    // An empty plain cell still gives the table a row when the nib yields none.
    if (!cell) return base::make<ui::TableViewCell>();
    const bool tablet = ui::isTabletIdiom();
    auto expanded = base::make<ui::View>();
    expanded->setBackgroundColor(ui::Color::patternImage(
        ui::Image::named(tablet ? "devicecell.expand-iPad.png" : "devicecell.expand.png")));
    auto collapsed = base::make<ui::View>();
    collapsed->setBackgroundColor(ui::Color::patternImage(
        ui::Image::named(tablet ? "devicecell.extract-iPad.png" : "devicecell.extract.png")));
    // Set on each request, because a reused cell may still have the background of the other state.
    cell->setBackgroundView(isExpanded(section) ? expanded : collapsed);
    if (cell->deviceNameLabel) {
        cell->deviceNameLabel->setText(
            m_deviceArray_->objectAt(static_cast<std::size_t>(section))->chDeviceName());
        cell->deviceNameLabel->setFont(ui::Font::systemFont(16));
    }
    return cell;
}

Ref<ui::TableViewCell> DeviceChannelViewController::channelCell(ui::TableView& table,
                                                                ui::IndexPath path) {
    Ref<ui::TableViewCell> cell =
        table.dequeueReusableCellWithIdentifier("CustomChannelCellIdentifier");
    if (!cell) cell = cellFromNib<ChannelCustomCell>("CustomChannelCell", self());
    if (!cell) cell = base::make<ui::TableViewCell>();
    auto background = base::make<ui::View>();
    background->setBackgroundColor(form::greyColor(242));
    cell->setBackgroundView(background);
    auto selected = base::make<ui::View>();
    selected->setBackgroundColor(rgb(85, 15, 15));
    cell->setSelectedBackgroundView(selected);

    auto device = m_deviceArray_->objectAt(static_cast<std::size_t>(path.section));
    // Row 0 is the device, so row r shows the channel at position r - 1.
    auto channel = device->channelInfoArray()->objectAt(static_cast<std::size_t>(path.row - 1));
    const int n = channel->nChannelNo();
    const bool usable = channels::shownOffered(*device, n);
    // Grey only where the device's record said so.
    const bool greyText = !usable && device->bHaveIPChannel();
    cell->imageView()->setImage(ui::Image::named(usable ? "channel.png" : "channeldis.png"));
    cell->textLabel()->setTextColor(greyText ? form::greyColor(140) : ui::Color::blackColor());
    cell->textLabel()->setText(channel->chChannelName());
    cell->textLabel()->setFont(ui::Font::systemFont(16));
    if (m_tableStyle_ == 0) {
        // The key packs section and row into one number: section 2, row 5 gives 205, which confirm
        // splits again with / 100 and % 100.
        const auto it = m_selectedChannelDict_.find(path.section * 100 + path.row);
        // The mark is also cleared explicitly, since a reused cell may come from a ticked row.
        cell->setAccessoryType(it != m_selectedChannelDict_.end() && it->second.isEqual(kMarked)
                                   ? ui::CellAccessory::Checkmark
                                   : ui::CellAccessory::None);
    } else if (m_tableStyle_ == 1) {
        cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
    }
    return cell;
}

void DeviceChannelViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                   ui::IndexPath path) {
    if (path.row == 0) {
        if (path.section >= 0 && path.section < kMaxDevices) {
            // A reference, so the flip changes the stored flag; the reload then asks for the row
            // counts again.
            auto& flag = m_bDeviceExpandFlag_[static_cast<std::size_t>(path.section)];
            flag = !flag;
        }
        table.reloadData();
        return;
    }
    auto device = m_deviceArray_->objectAt(static_cast<std::size_t>(path.section));
    auto channel = device->channelInfoArray()->objectAt(static_cast<std::size_t>(path.row - 1));
    const int key = path.section * 100 + path.row;
    if (m_tableStyle_ == 0) {
        auto cell = table.cellForRowAtIndexPath(path);
        // Cell mark and dictionary entry change together: the entry is what a later redraw and
        // confirm go by.
        if (cell && cell->accessoryType() != ui::CellAccessory::None) {
            m_selectedChannelDict_.erase(key);
            cell->setAccessoryType(ui::CellAccessory::None);
        } else {
            m_selectedChannelDict_[key] = String(kMarked);
            if (cell) cell->setAccessoryType(ui::CellAccessory::Checkmark);
        }
    } else if (m_tableStyle_ == 3) {
        // The client learns the channel before the pop, so it has it when it reappears. A parent
        // that is no ChannelPickerClient is passed over, and the picker closes all the same.
        if (auto form = std::dynamic_pointer_cast<ChannelPickerClient>(m_parentController_))
            form->channelPicked(device, channel);
        if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
    } else if (m_tableStyle_ == 1) {
        // Blocks further taps until readFinished enables the table again, on success and failure
        // alike.
        table.setUserInteractionEnabled(false);
        if (m_activeView) m_activeView->startAnimating();
        // Both members must be set before startRead, which copies them for the worker.
        m_deviceInfo_ = device;
        m_channelInfo_ = channel;
        startRead();
    }
}

void DeviceChannelViewController::confirm(const Id&) {
    auto state = OrvoAppState::shared();
    for (const auto& [key, marker] : m_selectedChannelDict_) {
        const auto section = static_cast<std::size_t>(key / 100);
        const int row = key % 100;
        // Positions are checked against the present lists, since a key records only where the row
        // was. Row 0 is a device and is skipped.
        if (!m_deviceArray_ || section >= m_deviceArray_->count() || row < 1) continue;
        auto device = m_deviceArray_->objectAt(section);
        auto list = device->channelInfoArray();
        if (!list || static_cast<std::size_t>(row - 1) >= list->count()) continue;
        auto channel = list->objectAt(static_cast<std::size_t>(row - 1));
        if (AddToGroup(device->nDeviceID(), channel->nChannelNo(), 0)) continue;
        const int error = GetLastError();
        // A channel that is already a favorite counts as done and does not stop the others.
        if (error == DB_ERR_EXIST) continue;
        form::showWarning(error == DB_ERR_MAX_GROUP ? "A maximum of 32 favorites can be added"
                                                    : "Add favorites failed");
        // Any other error ends the loop after a single alert; favorites added before it stay
        // stored.
        break;
    }
    if (!state) return;
    // Loaded again even after an error, so that the favorites stored before it are handed over
    // below.
    state->loadFavoriteInfo();
    auto nav = state->ovroNavViewController();
    if (!nav) return;
    nav->popViewControllerAnimated(true);
    // The pop comes first, so the top controller is now the screen that receives the new
    // favorites.
    if (auto favorites = std::dynamic_pointer_cast<ChannelPickerClient>(nav->topViewController()))
        favorites->favoritesReloaded(state->m_groupArray());
}

// The read on the worker's thread, its result handed to the picker if the
// picker still lives.
static void readAndHandBack(const base::WeakRef<DeviceChannelViewController>& picker,
                            const Ref<model::DeviceInfo>& device,
                            const Ref<model::ChannelInfo>& channel) {
    auto result = readChannelConfig(device, channel);
    Worker::post(
        picker, [result](const Ref<DeviceChannelViewController>& me) { me->readFinished(result); });
}

void DeviceChannelViewController::getRemoteConfigParamProc() {
    // Reads on the calling thread with the members as they are, whereas startRead gives the same
    // work to the worker.
    readAndHandBack(selfAs<DeviceChannelViewController>(), m_deviceInfo_, m_channelInfo_);
}

void DeviceChannelViewController::startRead() {
    // The table takes no touches until the read hands back: one at a time.
    const base::WeakRef<DeviceChannelViewController> weak = selfAs<DeviceChannelViewController>();
    // The last read has handed its answer back and is at its end.
    m_readWorker_.join();
    // The thread holds its own references to device and channel and only a weak one to the picker,
    // so it does not keep the screen alive. If it cannot start, an empty result goes through
    // readFinished, which unlocks the table and shows no alert.
    if (!m_readWorker_.start([weak, device = m_deviceInfo_, channel = m_channelInfo_] {
            readAndHandBack(weak, device, channel);
        }))
        readFinished(std::make_shared<ChannelReadResult>());
}

void DeviceChannelViewController::readFinished(const std::shared_ptr<ChannelReadResult>& result) {
    // Stored first, because navigationToNextView passes these members on. A part the read never
    // reached leaves its member unchanged.
    if (result->haveCompression) m_aCompression_ = result->compression;
    if (result->ability) spCompressionCfgAbility_ = result->ability;
    // Unlocks before the test below, so a picker that is covered by another screen is usable on
    // return.
    setActiveView_InterfaceEnable(base::Number::withBool(true));
    // The answer counts only while the picker is the screen on top.
    auto nav = navigationController();
    if (!nav || nav->topViewController().get() != this) return;
    if (!result->alert.isNil()) OrvoFunction::ShowAlertView(result->alert);
    if (result->ok) navigationToNextView();
}

void DeviceChannelViewController::navigationToNextView() {
    auto nav = navigationController();
    // Tested here as well, because this method is also a registered action and can be reached
    // without readFinished.
    if (!nav || nav->topViewController().get() != this) return;
    navigationItem()->backBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Back"), ui::BarButtonItem::Style::Plain, nullptr, "");
    auto config = base::make<ChannelConfigViewController>(String("ChannelConfig"));
    // All values are set before the push, so the configuration screen has them when it appears.
    config->setM_deviceInfo(m_deviceInfo_);
    config->setM_channelInfo(m_channelInfo_);
    config->setM_compressionCfg(m_aCompression_);
    config->setM_zanUIDec(m_zanUIDec_);
    config->setCompressionCfgAbility(spCompressionCfgAbility_);
    nav->pushViewController(config, true);
}

}  // namespace orvo::app
