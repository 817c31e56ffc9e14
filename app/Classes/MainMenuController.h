// The phone main menu: a table of the nine entries. It creates the entries'
// screens once and reuses them; before each push it hands the chosen screen
// the application delegate's shared objects.
#pragma once

#include <vector>

#include "AppTypes.h"
#include <orvo/ui/TableView.h>

namespace orvo::app {

class RealPlayViewController;
class PlaybackViewController;
class DeviceListViewController;
class FavoriteListController;
class AlarmMgtController;
class DeviceChannelViewController;
class LocalConfigController;
class ModifyPassWordController;
class AboutViewController;

// The main menu of the device's idiom: a MainMenuControlleriPad from
// "MainMenuViewController-iPad" on a tablet, else a MainMenuController in
// the plain table style.
Ref<ui::ViewController> createMainMenu();

class MainMenuController : public ui::TableViewController {
    ORVO_OBJECT(MainMenuController, ui::TableViewController)
public:
    explicit MainMenuController(ui::TableViewStyle style) : ui::TableViewController(style) {}

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(ui::Orientation o) override {
        return o == ui::Orientation::Portrait;
    }

    int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
    Ref<ui::TableViewCell> tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                          ui::IndexPath path) override;
    float tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 61; }
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath path) override;

    void initShowAllAlarmsBarBtn();
    void showAllAlarms(const Id& sender);

    std::vector<String> m_menuItemList;
    Ref<RealPlayViewController> m_realPlayViewController;
    Ref<PlaybackViewController> m_playbackViewController;
    Ref<DeviceListViewController> m_deviceListViewController;
    Ref<FavoriteListController> m_favoriteListController;
    Ref<AlarmMgtController> m_alarmMgtController;
    Ref<DeviceChannelViewController> m_deviceChannelViewController;
    Ref<LocalConfigController> m_localConfigController;
    Ref<ModifyPassWordController> m_accoutConfigController;
    Ref<AboutViewController> m_aboutViewController;
};

}  // namespace orvo::app
