/*
 * Builds a table with three kinds of section and writes the user's choice into live windows.
 * Section 0 holds bookmarks, section 1 favourites, and section 2 + k the channels of device k; row
 * 0 is the header and row r stands for item r - 1. A tap on a header flips that section's flag and
 * reloads the table. A tap on an item goes to one of the choose methods, which set device, channel
 * and stream type and then pop the picker. The flags live in a fixed array, so the number of
 * devices shown is capped to fit it.
 */
#include "RealPlaySelectChannelViewController.h"

#include "AlarmController.h"
#include "ChannelCustomCell.h"
#include "DeviceCustomCell.h"
#include "OrvoAppState.h"
#include "RealPlayView.h"
#include "RealPlayViewController.h"
#include "Utils/ChannelAvailability.h"
#include "ZanUIDec.h"
#include <orvo/base/Settings.h>
#include <orvo/ui/Application.h>
#include <orvo/ui/Nib.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(RealPlaySelectChannelViewController, ui::TableViewController,
                  [](base::ClassInfo& c) {
                      c.factory<RealPlaySelectChannelViewController>();
                      c.action("showAllAlarms:",
                               &RealPlaySelectChannelViewController::showAllAlarms);
                  })

namespace {

Ref<ui::Color> grey(float level) {
    return ui::Color::white(level / 255.0f, 1);
}

bool isTablet() {
    return ui::isTabletIdiom();
}

// The cell of a cell nib (the tablet one on a tablet), or null.
template <class T>
Ref<T> cellFromNib(const char* name, const Id& owner) {
    // A tablet loads the name with "-iPad" added. An empty nib or a first object of another type
    // gives null, and the callers then make a plain cell.
    const String file = isTablet() ? String(name).appending("-iPad") : String(name);
    auto objects = ui::nib::load(file, owner);
    return objects.empty() ? nullptr : std::dynamic_pointer_cast<T>(objects[0]);
}

}  // namespace

// The range is checked first, so a section outside 0 to 101 counts as collapsed instead of
// indexing past the array.
bool RealPlaySelectChannelViewController::expanded(int section) const {
    return section >= 0 && section < kSections &&
           m_bNodeExpandFlag[static_cast<std::size_t>(section)];
}

// Bookmarks and favourites take two of the 102 sections, so with 150 devices this returns 100. A
// missing array counts as 0.
int RealPlaySelectChannelViewController::deviceCount() const {
    const int n = m_deviceArray_ ? static_cast<int>(m_deviceArray_->count()) : 0;
    return n < kSections - 2 ? n : kSections - 2;
}

Ref<model::DeviceInfo> RealPlaySelectChannelViewController::deviceAt(int k) const {
    if (k < 0 || k >= deviceCount()) return nullptr;
    return m_deviceArray_->objectAt(static_cast<std::size_t>(k));
}

// The device's channel count and the length of its list are separate values, so both bound n: with
// a count of 8 and a list of 4, index 5 gives null.
Ref<model::ChannelInfo> RealPlaySelectChannelViewController::channelOf(
    const Ref<model::DeviceInfo>& d, int n) {
    if (!d || n < 0 || n >= d->nChannelNum()) return nullptr;
    auto list = d->channelInfoArray();
    if (!list || static_cast<std::size_t>(n) >= list->count()) return nullptr;
    return list->objectAt(static_cast<std::size_t>(n));
}

void RealPlaySelectChannelViewController::viewDidLoad() {
    m_bNodeExpandFlag.fill(false);
    tableView()->setBackgroundColor(grey(242));
    auto nav = navigationController();
    if (nav) {
        if (isTablet()) {
            nav->setNavigationBarHidden(false, true);
        } else {
            // Read before the bar is shown, since viewWillDisappear needs the earlier state to put
            // it back on a phone.
            m_bNavigationHidden = nav->isNavigationBarHidden();
            if (m_bNavigationHidden) nav->setNavigationBarHidden(false, true);
        }
    }
    ui::TableViewController::viewDidLoad();
    AlarmController::installShowAllAlarmsBarButton(*this);
}

void RealPlaySelectChannelViewController::showAllAlarms(const Id&) {
    AlarmController::showAllAlarms(*this);
}

void RealPlaySelectChannelViewController::viewWillDisappear(bool animated) {
    ui::TableViewController::viewWillDisappear(animated);
    auto nav = navigationController();
    if (!nav) return;
    if (isTablet()) {
        // A tablet keeps no remembered state: the bar is hidden in landscape and left as it is in
        // portrait.
        const auto o = ui::Application::shared().statusBarOrientation();
        if (o == ui::Orientation::LandscapeLeft || o == ui::Orientation::LandscapeRight)
            nav->setNavigationBarHidden(true, true);
    } else if (m_bNavigationHidden) {
        nav->setNavigationBarHidden(true, true);
    }
}

int RealPlaySelectChannelViewController::numberOfSectionsInTableView(ui::TableView&) {
    return deviceCount() + 2;
}

int RealPlaySelectChannelViewController::tableViewNumberOfRowsInSection(ui::TableView&,
                                                                        int section) {
    // A collapsed section is just its header, while an expanded device with 4 channels reports 5
    // rows. The count comes from the device, so a row may lack a channel record; itemCell gives it
    // an empty name and chooseChannel ignores it.
    if (!expanded(section)) return 1;
    if (section == 0)
        return 1 + (m_bookMarkArray_ ? static_cast<int>(m_bookMarkArray_->count()) : 0);
    if (section == 1) return 1 + (m_groupArray_ ? static_cast<int>(m_groupArray_->count()) : 0);
    auto d = deviceAt(section - 2);
    return 1 + (d ? d->nChannelNum() : 0);
}

Ref<ui::TableViewCell> RealPlaySelectChannelViewController::tableViewCellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath path) {
    auto cell = path.row == 0 ? headerCell(table, path.section) : itemCell(table, path);
    cell->setIndentationLevel(2);
    return cell;
}

Ref<ui::TableViewCell> RealPlaySelectChannelViewController::headerCell(ui::TableView& table,
                                                                       int section) {
    auto cell = std::dynamic_pointer_cast<DeviceCustomCell>(
        table.dequeueReusableCellWithIdentifier(String("CustomDeviceCellIdentifier")));
    // Reuse comes first, then the nib, then a bare cell, so the code below has a cell to fill in
    // either case.
    if (!cell) cell = cellFromNib<DeviceCustomCell>("CustomDeviceCell", self());
    if (!cell) cell = base::make<DeviceCustomCell>();
    String title;
    if (section == 0)
        title = base::localized(String("Favorite Bookmarks"));
    else if (section == 1)
        title = base::localized(String("Favorite Channels"));
    else if (auto d = deviceAt(section - 2))
        title = d->chDeviceName();
    // Where the deviceNameLabel outlet is not set, the title goes to the standard text label.
    auto label = cell->deviceNameLabel ? cell->deviceNameLabel : cell->textLabel();
    label->setText(title);
    label->setFont(ui::Font{"System", 16, false});
    const bool tablet = isTablet();
    const char* image = expanded(section)
                            ? (tablet ? "devicecell.expand-iPad.png" : "devicecell.expand.png")
                            : (tablet ? "devicecell.extract-iPad.png" : "devicecell.extract.png");
    auto background = base::make<ui::View>();
    background->setBackgroundColor(ui::Color::patternImage(ui::Image::named(String(image))));
    cell->setBackgroundView(background);
    return cell;
}

Ref<ui::TableViewCell> RealPlaySelectChannelViewController::itemCell(ui::TableView& table,
                                                                     ui::IndexPath path) {
    const String id("CustomChannelCellIdentifier");
    auto cell = table.dequeueReusableCellWithIdentifier(id);
    if (!cell) cell = cellFromNib<ChannelCustomCell>("CustomChannelCell", self());
    if (!cell) cell = base::make<ui::TableViewCell>(ui::CellStyle::Default, id);
    auto background = base::make<ui::View>();
    background->setBackgroundColor(grey(242));
    cell->setBackgroundView(background);
    auto selected = base::make<ui::View>();
    selected->setBackgroundColor(ui::Color::rgba(85 / 255.0f, 15 / 255.0f, 15 / 255.0f, 1));
    cell->setSelectedBackgroundView(selected);
    cell->textLabel()->setFont(ui::Font{"System", 16, false});
    // A reused cell brings its old look along. Colour and accessory are reset because the earlier
    // row may have been greyed or carried a stream switch, which a bookmark row must not show.
    cell->textLabel()->setTextColor(ui::Color::blackColor());
    cell->setAccessoryView(nullptr);
    // Row 0 goes to headerCell, so the row is at least 1 here and the unsigned index does not
    // wrap.
    const std::size_t index = static_cast<std::size_t>(path.row - 1);
    // A fresh switch showing Sub each time the cell is made.
    auto streamSwitch = [this] {
        auto s = base::make<ui::SegmentedControl>(
            std::vector<String>{base::localized(String("Main")), base::localized(String("Sub"))});
        if (auto screen = m_viewController_.lock())
            if (auto g = screen->m_zanUIDec()) s->setFrame(g->m_SegmentedControlRc());
        // The tag is how tableViewDidSelectRowAtIndexPath finds the switch again through the
        // accessory view.
        s->setTag(kStreamSwitchTag);
        s->setSelectedSegmentIndex(1);
        return s;
    };
    if (path.section == 0) {
        cell->imageView()->setImage(ui::Image::named(String("bookmark.png")));
        if (m_bookMarkArray_ && index < m_bookMarkArray_->count())
            cell->textLabel()->setText(m_bookMarkArray_->objectAt(index)->chBookmarkName());
    } else if (path.section == 1) {
        cell->imageView()->setImage(ui::Image::named(String("channel.png")));
        if (m_groupArray_ && index < m_groupArray_->count()) {
            auto g = m_groupArray_->objectAt(index);
            cell->textLabel()->setText(
                String::format("%@ - %@", g->chDeviceName(), g->chChannelName()));
        }
        cell->setAccessoryView(streamSwitch());
    } else {
        auto d = deviceAt(path.section - 2);
        const int n = path.row - 1;
        auto c = channelOf(d, n);
        cell->textLabel()->setText(c ? c->chChannelName() : String(""));
        // A null device counts as available, so d is not null wherever available is false and the
        // next statement may read it. An unavailable channel gets the channeldis.png icon in
        // either case, but grey text just when bHaveIPChannel() is true as well.
        const bool available = !d || channels::shownOffered(*d, n);
        // Grey only where the device's record said so.
        const bool greyText = !available && d->bHaveIPChannel();
        cell->imageView()->setImage(
            ui::Image::named(String(available ? "channel.png" : "channeldis.png")));
        if (greyText) cell->textLabel()->setTextColor(grey(140));
        cell->setAccessoryView(streamSwitch());
    }
    return cell;
}

void RealPlaySelectChannelViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                           ui::IndexPath path) {
    auto cell = table.cellForRowAtIndexPath(path);
    // Starts at Sub, which stays in force for rows without a switch and when the table returns no
    // cell.
    int segment = 1;
    if (cell) {
        if (auto accessory = cell->accessoryView()) {
            auto s = std::dynamic_pointer_cast<ui::SegmentedControl>(
                accessory->viewWithTag(kStreamSwitchTag));
            if (s) segment = s->selectedSegmentIndex();
        }
    }
    // Segments count from 0 and stream types from 1: Main is segment 0 and becomes 1, Sub is
    // segment 1 and becomes 2.
    const int streamType = segment == 0 ? 1 : 2;
    if (path.row == 0) {
        if (path.section >= 0 && path.section < kSections) {
            auto& flag = m_bNodeExpandFlag[static_cast<std::size_t>(path.section)];
            flag = !flag;
        }
        // The reload makes the table ask for row counts and header images again, both of which
        // depend on the flag just flipped.
        table.reloadData();
        return;
    }
    if (path.section == 0)
        chooseBookmark(path.row - 1);
    else if (path.section == 1)
        chooseFavourite(path.row - 1, streamType);
    else
        chooseChannel(path.section - 2, path.row - 1, streamType);
}

// Item i of the bookmark goes to window i, and items after the fourth are ignored. Devices are
// matched by ID against the current list, so an item whose device is gone leaves its window empty.
void RealPlaySelectChannelViewController::chooseBookmark(int index) {
    auto screen = m_viewController_.lock();
    if (!screen || !m_bookMarkArray_ || index < 0 ||
        static_cast<std::size_t>(index) >= m_bookMarkArray_->count())
        return;
    auto items =
        m_bookMarkArray_->objectAt(static_cast<std::size_t>(index))->deviceChannelInfoArray();
    // Clearing comes first so that no window keeps an earlier choice: a bookmark with 2 items can
    // fill windows 0 and 1, while 2 and 3 stay cleared.
    for (int i = 0; i < 4; ++i)
        if (auto w = screen->realplayView(i)) w->clearDeviceChannelInfo();
    const std::size_t itemCount = items ? items->count() : 0;
    for (int k = 0; k < deviceCount(); ++k) {
        auto d = deviceAt(k);
        for (int i = 0; i < 4 && static_cast<std::size_t>(i) < itemCount; ++i) {
            auto item = items->objectAt(static_cast<std::size_t>(i));
            if (!item || item->nDeviceID() == 0 || item->nDeviceID() != d->nDeviceID()) continue;
            // An index past the device's channels is skipped.
            auto c = channelOf(d, item->nChannelNo());
            auto w = screen->realplayView(i);
            if (!c || !w) continue;
            w->setM_deviceInfo(d);
            w->setM_channelInfo(c);
            // A stored type of 2 is kept; any other value becomes 1.
            w->setM_iStreamType(item->nStreamType() == 2 ? 2 : 1);
        }
    }
    closeAndPop();
}

// A favourite holds a device ID and a channel index, which are looked up in the current device
// list. The loop does not stop at a match, so if two devices shared the ID, the later one that has
// the channel would win.
void RealPlaySelectChannelViewController::chooseFavourite(int index, int streamType) {
    auto w = m_realPlayView_.lock();
    if (!w || !m_groupArray_ || index < 0 ||
        static_cast<std::size_t>(index) >= m_groupArray_->count())
        return;
    auto g = m_groupArray_->objectAt(static_cast<std::size_t>(index));
    for (int k = 0; k < deviceCount(); ++k) {
        auto d = deviceAt(k);
        if (d->nDeviceID() != g->nDeviceID()) continue;
        // An index past the device's channels is skipped.
        if (auto c = channelOf(d, g->nChannelNo())) {
            w->setM_deviceInfo(d);
            w->setM_channelInfo(c);
        }
    }
    w->setM_iStreamType(streamType);
    closeAndPop();
}

void RealPlaySelectChannelViewController::chooseChannel(int device, int channel, int streamType) {
    auto w = m_realPlayView_.lock();
    auto d = deviceAt(device);
    auto c = channelOf(d, channel);
    if (!w || !c) return;
    w->setM_iStreamType(streamType);
    // For the channel already in the window, the stream type above is still stored, but the picker
    // pops without closeAndPop, so voice talk and sound are left as they are.
    if (w->m_deviceInfo() == d && w->m_channelInfo() == c) {
        if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
        return;
    }
    w->setM_deviceInfo(d);
    w->setM_channelInfo(c);
    closeAndPop();
}

// Shuts voice talk and sound of the target window before the pop brings back the live view. The
// window is held weakly and may be gone, in which case the picker still pops. The application's
// navigation controller is preferred, with the picker's own as the fallback.
void RealPlaySelectChannelViewController::closeAndPop() {
    if (auto w = m_realPlayView_.lock()) {
        w->stopVoiceIntercom();
        w->setVolumeIsOpen(false);
        w->closeVolume();
    }
    auto state = OrvoAppState::shared();
    auto nav = state ? state->ovroNavViewController() : navigationController();
    if (!nav) nav = navigationController();
    if (nav) nav->popViewControllerAnimated(true);
}

}  // namespace orvo::app
