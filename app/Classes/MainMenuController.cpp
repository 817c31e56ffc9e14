/*
 * Runs the phone's main menu as a table in which the row number is the key: it picks the title,
 * the image and the screen to open. viewDidLoad fills the titles and creates the screens, the
 * table callbacks read them, and a tap passes all the screens with the row to menu::open. The
 * tablet class goes through the same menu helpers, and createMainMenu chooses between the two. The
 * alarm bar button is left to AlarmController's static functions.
 */
#include "MainMenuController.h"

#include "AboutViewController.h"
#include "AlarmController.h"
#include "AlarmMgtController.h"
#include "DeviceChannelViewController.h"
#include "DeviceListViewController.h"
#include "FavoriteListController.h"
#include "LocalConfigController.h"
#include "MainMenuControlleriPad.h"
#include "MenuCustomCell.h"
#include "ModifyPassWordController.h"
#include "PlaybackViewController.h"
#include "RealPlayViewController.h"
#include "Utils/FormSupport.h"
#include "Utils/MenuEntries.h"
#include <orvo/base/Settings.h>
#include <orvo/ui/Application.h>
#include <orvo/ui/Nib.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(MainMenuController, ui::TableViewController, [](base::ClassInfo& c) {
    c.action("showAllAlarms:", &MainMenuController::showAllAlarms);
})

namespace {

// Indexed by row, so the order must match menu::entryTitle and the entry numbers menu::open takes:
// row 5, for example, shows main_alarm.png. A name too many does not compile, but one too few
// would leave a null pointer at the end.
const char* const kRowImages[menu::kEntryCount] = {
    "main_liveview.png",    "main_playback.png",       "main_device.png",
    "main_favorite.png",    "main_channel.png",        "main_alarm.png",
    "main_localconfig.png", "main_modifypassword.png", "main_about.png"};

}  // namespace

Ref<ui::ViewController> createMainMenu() {
    if (ui::isTabletIdiom())
        return base::make<MainMenuControlleriPad>(String("MainMenuViewController-iPad"));
    return base::make<MainMenuController>(ui::TableViewStyle::Plain);
}

void MainMenuController::viewDidLoad() {
    setTitle(base::localized("Orvo-Pocket"));
    // Should the view load a second time, the nine titles would otherwise be appended again and
    // the table would report 18 rows.
    m_menuItemList.clear();
    for (int i = 0; i < menu::kEntryCount; ++i)
        m_menuItemList.push_back(base::localized(menu::entryTitle(i)));
    auto table = tableView();
    table->setSeparatorStyle(ui::SeparatorStyle::None);
    table->setBackgroundColor(form::greyColor(116));

    const auto screens = menu::createScreens(false);
    m_realPlayViewController = screens.realPlay;
    m_playbackViewController = screens.playback;
    m_deviceListViewController = screens.deviceList;
    m_favoriteListController = screens.favorites;
    m_alarmMgtController = screens.alarmMgt;
    m_deviceChannelViewController = screens.deviceChannel;
    m_localConfigController = screens.localConfig;
    m_accoutConfigController = screens.accountConfig;
    m_aboutViewController = screens.about;

    ui::TableViewController::viewDidLoad();
    initShowAllAlarmsBarBtn();
}

void MainMenuController::viewWillAppear(bool animated) {
    navigationItem()->backBarButtonItem = nullptr;
    // The previous screen may have hidden or restyled the bar, so both are set on each appearance;
    // without a navigation controller there is nothing to set.
    if (auto nav = navigationController()) {
        nav->navigationBar()->setBarStyle(ui::NavigationBar::Style::Black);
        nav->setNavigationBarHidden(false, false);
    }
    navigationItem()->setHidesBackButton(true);
    ui::TableViewController::viewWillAppear(animated);
}

int MainMenuController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return static_cast<int>(m_menuItemList.size());
}

Ref<ui::TableViewCell> MainMenuController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                          ui::IndexPath path) {
    auto cell = std::dynamic_pointer_cast<MenuCustomCell>(
        table.dequeueReusableCellWithIdentifier("CustomMenuCellIdentifier"));
    // A null result means no cell was free for reuse, so a new one is read from the nib. Its first
    // object must be a MenuCustomCell, because the cast result is used unchecked below.
    if (!cell)
        cell = std::dynamic_pointer_cast<MenuCustomCell>(
            ui::nib::load("CustomMenuCell", self()).at(0));
    cell->titleLabel->setTextColor(ui::Color::blackColor());
    cell->titleLabel->setHighlightedTextColor(ui::Color::whiteColor());
    // A reused cell still carries its former row's image, so a row outside the table of names gets
    // null instead of keeping it.
    const bool known = path.row >= 0 && path.row < menu::kEntryCount;
    cell->imageView()->setImage(known ? ui::Image::named(kRowImages[path.row]) : nullptr);
    if (path.row >= 0 && static_cast<std::size_t>(path.row) < m_menuItemList.size())
        cell->titleLabel->setText(m_menuItemList[static_cast<std::size_t>(path.row)]);
    return cell;
}

void MainMenuController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath path) {
    // The screens are matched by position: device channel stands before alarm management here, the
    // reverse of the assignments in viewDidLoad.
    menu::open(*this,
               {m_realPlayViewController, m_playbackViewController, m_deviceListViewController,
                m_favoriteListController, m_deviceChannelViewController, m_alarmMgtController,
                m_localConfigController, m_accoutConfigController, m_aboutViewController},
               path.row, true);
}

void MainMenuController::initShowAllAlarmsBarBtn() {
    AlarmController::installShowAllAlarmsBarButton(*this);
}

void MainMenuController::showAllAlarms(const Id&) {
    AlarmController::showAllAlarms(*this);
}

}  // namespace orvo::app
