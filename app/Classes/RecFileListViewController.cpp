/*
 * Searches one channel of a device for recordings in a time span, lists them and opens the player
 * for the row chosen. Loading the view shows the waiting view and starts a worker, which logs the
 * device in when needed and collects the records in a list of its own. That list and then the
 * switch to a usable table are posted to the main run loop, where the table reads them. Device,
 * channel, record type and time span must be set before the view loads, because the worker reads
 * them at once. Leaving the screen joins the worker.
 */
#include "RecFileListViewController.h"

#include <algorithm>
#include <cstring>

#include "AlarmController.h"
#include "CDeviceLoginService.h"
#include "CScopePool.h"
#include "OrvoFunction.h"
#include "RecFileListCustomCell.h"
#include "RecFilePlayViewController.h"
#include "Utils/ChannelAvailability.h"
#include "Utils/FormSupport.h"
#include <orvo/base/Log.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/ui/Application.h>
#include <orvo/ui/Nib.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(RecFileListViewController, ui::ViewController, [](base::ClassInfo& c) {
    using C = RecFileListViewController;
    c.outlet("m_tableView", &C::m_tableView);
    c.outlet("m_waitingView", &C::m_waitingView);
    c.action("showAllAlarms:", &C::showAllAlarms);
})

RecFileListViewController::~RecFileListViewController() = default;

void RecFileListViewController::viewDidLoad() {
    setTitle(base::localized("Remote recorder list title"));
    m_tableView->setBackgroundColor(form::greyColor(230));
    m_tableView->setDataSource(self());
    m_tableView->setDelegate(self());
    setActiveView(false);
    // Waits for an earlier search, should the view load a second time, so that two searches do not
    // run side by side for this screen.
    m_findFileWorker_.join();
    if (!m_findFileWorker_.start(selfAs<RecFileListViewController>(),
                                 [](const Ref<RecFileListViewController>& screen) {
                                     screen->findChanRecordFileInfo();
                                 })) {
        base::systemLogf("Orvo-Pocket->RecFileListViewController create search thread failed");
        return;
    }
    ui::ViewController::viewDidLoad();
    initShowAllAlarmsBarBtn();
}

// The bar is set up at each appearance and not just on load, so it is also restored on the way
// back from the player.
void RecFileListViewController::viewWillAppear(bool animated) {
    if (auto nav = navigationController()) {
        nav->navigationBar()->setBarStyle(ui::NavigationBar::Style::Black);
        nav->setNavigationBarHidden(false, animated);
    }
    navigationItem()->setHidesBackButton(false);
    ui::ViewController::viewWillAppear(animated);
}

// The join blocks the main thread until the worker is done. A popped screen, or one with no
// navigation controller, raises the stop flag first, so the search loop leaves at its next check.
// When another screen merely covers this one, the flag stays clear and the search runs to its end.
void RecFileListViewController::viewWillDisappear(bool animated) {
    // Popped (no longer on the stack): the search need not run to its end.
    auto nav = navigationController();
    bool onStack = false;
    if (nav)
        for (const auto& c : nav->viewControllers()) onStack = onStack || c.get() == this;
    if (!onStack) m_bStopSearch_ = true;
    m_findFileWorker_.join();
    // Hidden here directly, because the worker's own request to do so is only posted and runs
    // after this method at the earliest.
    m_waitingView->setHidden(true);
    ui::ViewController::viewWillDisappear(animated);
}

bool RecFileListViewController::shouldAutorotateToInterfaceOrientation(ui::Orientation o) {
    return o == ui::Orientation::Portrait;
}

// False is the waiting state. The separators then take the table's background grey, 230, so no
// empty row lines show, and touches are off until the list has arrived.
void RecFileListViewController::setActiveView(bool active) {
    if (!active) {
        view()->bringSubviewToFront(m_waitingView.get());
        m_waitingView->setHidden(false);
        m_tableView->setSeparatorColor(form::greyColor(230));
        m_tableView->setUserInteractionEnabled(false);
    } else {
        m_waitingView->setHidden(true);
        m_tableView->setSeparatorColor(form::greyColor(154));
        m_tableView->setUserInteractionEnabled(true);
    }
}

void RecFileListViewController::initShowAllAlarmsBarBtn() {
    AlarmController::installShowAllAlarmsBarButton(*this);
}

void RecFileListViewController::showAllAlarms(const Id&) {
    AlarmController::showAllAlarms(*this);
}

// Runs on the worker thread, so whatever touches the views is posted to the main run loop.
void RecFileListViewController::findChanRecordFileInfo() {
    CScopePool pool;
    m_bThreadRunning_ = true;
    OrvoFunction::prepareConnection();
    // The steps sit in a lambda called on the spot: each early return leaves just the lambda, so
    // the connection is still closed and the waiting view still removed after a failure.
    [&] {
        const auto device = m_deviceInfo_;
        const auto channel = m_channelInfo_;
        if (!device || !channel) return;
        if (!device->bLogined()) {
            CDeviceLoginService::Request request;
            request.connectTime = CDeviceLoginService::kScreenConnectTime;
            const auto login = CDeviceLoginService::shared().login(device, request);
            if (!login.ok()) {
                // Drops any old session number, so that later code does not take the device for
                // logged in.
                device->setLUserID(-1);
                // A domain name that did not resolve has shown "DNS failed".
                if (login.error != 0 || login.resolved)
                    OrvoFunction::ShowAlertViewOnMainThread(OrvoFunction::sdkErrorText(
                        base::localized("Device login failed"), login.error));
                return;
            }
        }
        // The channel number serves as an index into the device's channel list. It is checked for
        // the negative case before the cast to an unsigned type and for the upper end before the
        // entry is read; a forbidden channel ends the search as well.
        const auto list = device->channelInfoArray();
        const int index = channel->nChannelNo();
        if (!list || index < 0 || static_cast<std::size_t>(index) >= list->count() ||
            list->objectAt(static_cast<std::size_t>(index))->bForbid()) {
            OrvoFunction::ShowAlertViewOnMainThread(
                base::localized("Get remote config parameters failed"));
            return;
        }
        NET_DVR_FINDFILE_COND cond{};
        // The SDK numbers channels in its own way, so the list index is converted first.
        cond.lChannel = channels::sdkChannel(*device, index);
        cond.dwFileType = static_cast<DWORD>(m_lRecTypeValue_);
        cond.dwLockState = NET_DVR_FIND_ALL;
        cond.dwUseCardNumber = 0;
        cond.struStartTime = m_startTime_;
        cond.struStopTime = m_stopTime_;
        if (!findRecFile(cond)) base::systemLogf("findRecFile is failed!");
    }();
    OrvoFunction::closeConnection();
    // A weak reference, since the screen may be gone when the block runs. Posted after the result
    // of findRecFile, it makes the table usable only once the rows are in place.
    const base::WeakRef<RecFileListViewController> weak = selfAs<RecFileListViewController>();
    base::RunLoop::main().post([weak] {
        if (auto screen = weak.lock()) screen->setActiveView(true);
    });
    m_bThreadRunning_ = false;
}

// Returns false when the search cannot start or breaks off with an error, and true when it ends
// normally, finds nothing or is stopped. The condition comes by value because the SDK call takes a
// pointer to a modifiable one.
bool RecFileListViewController::findRecFile(NET_DVR_FINDFILE_COND cond) {
    const LONG handle = NET_DVR_FindFile_V30(m_deviceInfo_->lUserID(), &cond);
    if (handle == -1) {
        const DWORD error = NET_DVR_GetLastError();
        base::systemLogf("Find file is failed!Err:%d", error);
        OrvoFunction::ShowAlertViewOnMainThread(
            OrvoFunction::sdkErrorText(base::localized("Search Record File error"), error));
        return false;
    }
    NET_DVR_FINDDATA_V30 data{};
    auto found = std::make_shared<RecFileList>();
    // The flag is read once per round, so a stop takes effect after at most one SDK call and one
    // pause of 0.05 seconds.
    while (!m_bStopSearch_) {
        const LONG result = NET_DVR_FindNextFile_V30(handle, &data);
        if (result == FIND_RESULT_NOFILE) {
            base::systemLogf("NO find file");
            break;
        }
        if (result == FIND_RESULT_NOMORE) {
            base::systemLogf("No more file!");
            break;
        }
        // The device has no answer yet: pause and ask again with the same handle.
        if (result == FIND_RESULT_FINDING) {
            base::systemLogf("Looking for...");
            base::Thread::sleepFor(0.05);
            continue;
        }
        if (result == FIND_RESULT_FOUND) {
            auto info = std::make_shared<RecFileInfo>();
            // Copies the whole array, as a name that fills it has no terminating zero for a string
            // copy to stop at. The file size and card number are not taken over and keep their
            // defaults.
            std::memcpy(info->sFileName, data.sFileName, sizeof info->sFileName);
            info->struStartTime = data.struStartTime;
            info->struStopTime = data.struStopTime;
            info->byLocked = data.byLocked;
            info->byFileType = data.byFileType;
            info->sDeviceName = m_sDevName_;
            info->sChannelName = m_sChanName_;
            found->push_back(std::move(info));
            // The pause follows each record too, so 200 records take at least 10 seconds.
            base::Thread::sleepFor(0.05);
            continue;
        }
        // An exception (1004), -1 or an unknown code: the records so far go.
        const DWORD error = NET_DVR_GetLastError();
        OrvoFunction::ShowAlertViewOnMainThread(
            OrvoFunction::sdkErrorText(base::localized("Search Record File error"), error));
        // This return bypasses the close at the end, so the handle is released here, after the
        // error code has been read.
        NET_DVR_FindClose_V30(handle);
        return false;
    }
    // Also reached after a stop, with the records found up to then. Nothing is added to the list
    // from here on, so both threads may read it.
    storeResult(found);
    NET_DVR_FindClose_V30(handle);
    // A stopped search says nothing about whether records exist, so the notice is left out then.
    if (found->empty() && !m_bStopSearch_) {
        const String text = base::localized("Record file empty");
        base::RunLoop::main().post([text] { OrvoFunction::ShowAttentionView(text); });
    }
    return true;
}

// The list is replaced and the table reloaded in one main-thread block, so the row count and the
// cells are taken from the same list.
void RecFileListViewController::storeResult(std::shared_ptr<RecFileList> found) {
    const base::WeakRef<RecFileListViewController> weak = selfAs<RecFileListViewController>();
    base::RunLoop::main().post([weak, found] {
        auto screen = weak.lock();
        if (!screen) return;
        screen->m_recFileArray_ = found;
        screen->m_tableView->reloadData();
    });
}

// Whole seconds, with the fraction cut off; negative when the stop time lies before the start
// time.
int32_t RecFileListViewController::getFileSecondLen(const __fTIME& start, const __fTIME& stop) {
    const double d =
        OrvoFunction::genDateByTime(stop).secondsSince(OrvoFunction::genDateByTime(start));
    return static_cast<int32_t>(d);
}

// Splits the seconds by division and remainder: 3725 gives 1 hour, 125 seconds left, so 2 minutes
// and 5 seconds. An hour count of 24 or more, in either direction, is replaced by 0.
String RecFileListViewController::getFileLen(const __fTIME& start, const __fTIME& stop) {
    const int32_t d = getFileSecondLen(start, stop);
    int hours = d / 3600;
    int minutes = (d % 3600) / 60;
    int seconds = (d % 3600) % 60;
    if (hours >= 24 || hours <= -24) hours = 0;
    if (minutes < -59 || minutes > 59) minutes = 0;
    if (seconds < -59 || seconds > 59) seconds = 0;
    return String::format("%@:%@:%@", OrvoFunction::figureLongHandle(hours),
                          OrvoFunction::figureLongHandle(minutes),
                          OrvoFunction::figureLongHandle(seconds));
}

// A display name built from the start time: the date run together, an underscore, then the time
// with colons. The device's own file name stays in the record.
String RecFileListViewController::recordName(const __fTIME& t) {
    return String::format("%d%@%@_%@:%@:%@.mp4", static_cast<int>(t.dwYear),
                          OrvoFunction::figureLongHandle(static_cast<int>(t.dwMonth)),
                          OrvoFunction::figureLongHandle(static_cast<int>(t.dwDay)),
                          OrvoFunction::figureLongHandle(static_cast<int>(t.dwHour)),
                          OrvoFunction::figureLongHandle(static_cast<int>(t.dwMinute)),
                          OrvoFunction::figureLongHandle(static_cast<int>(t.dwSecond)));
}

// The list is null until the first result has been stored, which counts as an empty table.
int RecFileListViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return m_recFileArray_ ? static_cast<int>(m_recFileArray_->size()) : 0;
}

Ref<ui::TableViewCell> RecFileListViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath path) {
    auto cell = std::dynamic_pointer_cast<RecFileListCustomCell>(
        table.dequeueReusableCellWithIdentifier("CustomRecListCellIdentifier"));
    if (!cell) {
        // With no row to reuse, one comes from the interface file, whose first object is expected
        // to be the cell. Failing that, a bare cell is made; its outlets are null, hence the check
        // before each one below.
        auto objects = ui::nib::load(form::idiomNib("CustomRecListCell"), self());
        if (!objects.empty()) cell = std::dynamic_pointer_cast<RecFileListCustomCell>(objects[0]);
        if (!cell) cell = base::make<RecFileListCustomCell>();
        cell->setSelectionStyle(ui::CellSelectionStyle::Blue);
    }
    // The row lies within the list because the table got its count from this same list.
    const auto& info = *(*m_recFileArray_)[static_cast<std::size_t>(path.row)];
    if (cell->bgImageView) cell->bgImageView->setImage(ui::Image::named("playback_video_bg.png"));
    if (cell->recFileNameLabel) cell->recFileNameLabel->setText(recordName(info.struStartTime));
    if (cell->recFileLenLabel)
        cell->recFileLenLabel->setText(
            String::format("FileLen:%@", getFileLen(info.struStartTime, info.struStopTime)));
    if (cell->channelNameLabel) cell->channelNameLabel->setText(info.sChannelName);
    if (cell->deviceNameLabel) cell->deviceNameLabel->setText(info.sDeviceName);
    return cell;
}

// The player is opened from here, and no path is returned in either case, so the row does not stay
// selected.
std::optional<ui::IndexPath> RecFileListViewController::tableViewWillSelectRowAtIndexPath(
    ui::TableView&, ui::IndexPath path) {
    if (!m_recFileArray_ || path.row < 0 ||
        static_cast<std::size_t>(path.row) >= m_recFileArray_->size())
        return std::nullopt;
    const auto info = (*m_recFileArray_)[static_cast<std::size_t>(path.row)];
    auto play = base::make<RecFilePlayViewController>(form::idiomNib("RecordPlay"));
    play->setM_recFileInfo(info);
    play->setM_sFileTimeLen(getFileLen(info->struStartTime, info->struStopTime));
    play->setM_deviceInfo(m_deviceInfo_);
    play->setM_channelInfo(m_channelInfo_);
    play->setM_zanUIDec(m_zanUIDec_);
    // Unlike the text above, this number keeps the full length even from 24 hours on.
    play->setM_lFileSecondsLen(getFileSecondLen(info->struStartTime, info->struStopTime));
    // Set on this screen's own item before the push, because the player's back button takes its
    // title from the screen beneath it.
    navigationItem()->backBarButtonItem = base::make<ui::BarButtonItem>(
        base::localized("Back"), ui::BarButtonItem::Style::Bordered, nullptr, "");
    if (auto nav = navigationController()) nav->pushViewController(play, true);
    return std::nullopt;
}

}  // namespace orvo::app
