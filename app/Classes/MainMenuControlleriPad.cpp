/*
 * Runs the tablet's main menu, where each button and its label stand for an entry number from 0 to
 * 8. The class table ties the interface file's action and outlet names to members; the button
 * handlers in the header then reduce each touch to highlight or click with that number.
 * viewDidLoad must run before a click, since it creates the screens that click passes to
 * menu::open. The order of labels() carries the numbering and has to agree with menu::entryTitle
 * and menu::open.
 */
#include "MainMenuControlleriPad.h"

#include "AboutViewController.h"
#include "AlarmController.h"
#include "AlarmMgtController.h"
#include "DeviceChannelViewController.h"
#include "DeviceListViewController.h"
#include "FavoriteListController.h"
#include "LocalConfigController.h"
#include "ModifyPassWordController.h"
#include "PlaybackViewController.h"
#include "RealPlayViewController.h"
#include "Utils/MenuEntries.h"
#include <orvo/base/Settings.h>

namespace orvo::app {

ORVO_DEFINE_CLASS(MainMenuControlleriPad, ui::ViewController, [](base::ClassInfo& c) {
    using M = MainMenuControlleriPad;
    // The strings are the names under which the handlers are looked up, so renaming a method is
    // harmless while changing its string breaks the link to the interface file. An entry has
    // three: click, touch down and drag out.
    c.action("realPlayViewButtonClick:", &M::realPlayViewButtonClick);
    c.action("realPlayViewButtonTouchDown:", &M::realPlayViewButtonTouchDown);
    c.action("realPlayViewButtonTouchDragOut:", &M::realPlayViewButtonTouchDragOut);
    c.action("playBackViewButtonClick:", &M::playBackViewButtonClick);
    c.action("playBackViewButtonTouchDown:", &M::playBackViewButtonTouchDown);
    c.action("playBackViewButtonTouchDragOut:", &M::playBackViewButtonTouchDragOut);
    c.action("deviceListViewButtonClick:", &M::deviceListViewButtonClick);
    c.action("deviceListViewButtonTouchDown:", &M::deviceListViewButtonTouchDown);
    c.action("deviceListViewButtonTouchDragOut:", &M::deviceListViewButtonTouchDragOut);
    c.action("favoriteListViewButtonClick:", &M::favoriteListViewButtonClick);
    c.action("favoriteListViewButtonTouchDown:", &M::favoriteListViewButtonTouchDown);
    c.action("favoriteListViewButtonTouchDragOut:", &M::favoriteListViewButtonTouchDragOut);
    // The channelConfig actions belong to entry 4, whose outlets and screen are named
    // deviceChannel instead.
    c.action("channelConfigViewButtonClick:", &M::channelConfigViewButtonClick);
    c.action("channelConfigViewButtonTouchDown:", &M::channelConfigViewButtonTouchDown);
    c.action("channelConfigViewButtonTouchDragOut:", &M::channelConfigViewButtonTouchDragOut);
    c.action("alarmViewButtonClick:", &M::alarmViewButtonClick);
    c.action("alarmViewButtonTouchDown:", &M::alarmViewButtonTouchDown);
    // This name has no "Touch" in it, unlike the other drag-out actions; string and method have to
    // stay as the interface file spells them.
    c.action("alarmViewButtonDragOut:", &M::alarmViewButtonDragOut);
    c.action("localConfigViewButtonClick:", &M::localConfigViewButtonClick);
    c.action("localConfigViewButtonTouchDown:", &M::localConfigViewButtonTouchDown);
    c.action("localConfigViewButtonTouchDragOut:", &M::localConfigViewButtonTouchDragOut);
    c.action("accoutConfigViewButtonClick:", &M::accoutConfigViewButtonClick);
    c.action("accoutConfigViewButtonTouchDown:", &M::accoutConfigViewButtonTouchDown);
    c.action("accoutConfigViewButtonTouchDragOut:", &M::accoutConfigViewButtonTouchDragOut);
    c.action("aboutViewButtonClick:", &M::aboutViewButtonClick);
    c.action("aboutViewButtonTouchDown:", &M::aboutViewButtonTouchDown);
    c.action("aboutViewButtonTouchDragOut:", &M::aboutViewButtonTouchDragOut);
    c.action("showAllAlarms:", &M::showAllAlarms);
    // Outlets are filled by name when the interface file loads. The label outlets matter most to
    // the code here, as labels() gathers them for the titles and the highlighting.
    c.outlet("m_realPlayViewButton", &M::m_realPlayViewButton);
    c.outlet("m_playBackViewButton", &M::m_playBackViewButton);
    c.outlet("m_deviceListViewButton", &M::m_deviceListViewButton);
    c.outlet("m_favoriteListViewButton", &M::m_favoriteListViewButton);
    c.outlet("m_deviceChannelViewButton", &M::m_deviceChannelViewButton);
    c.outlet("m_alarmViewButton", &M::m_alarmViewButton);
    c.outlet("m_localConfigViewButton", &M::m_localConfigViewButton);
    c.outlet("m_accoutConfigViewButton", &M::m_accoutConfigViewButton);
    c.outlet("m_aboutViewButton", &M::m_aboutViewButton);
    c.outlet("m_realPlayMenuLabel", &M::m_realPlayMenuLabel);
    c.outlet("m_playBackMenuLabel", &M::m_playBackMenuLabel);
    c.outlet("m_deviceListMenuLabel", &M::m_deviceListMenuLabel);
    c.outlet("m_favoriteListMenuLabel", &M::m_favoriteListMenuLabel);
    c.outlet("m_deviceChannelMenuLabel", &M::m_deviceChannelMenuLabel);
    c.outlet("m_alarmMenuLabel", &M::m_alarmMenuLabel);
    c.outlet("m_localConfigMenuLabel", &M::m_localConfigMenuLabel);
    c.outlet("m_accoutConfigMenuLabel", &M::m_accoutConfigMenuLabel);
    c.outlet("m_aboutMenuLabel", &M::m_aboutMenuLabel);
})

std::vector<Ref<ui::Label>> MainMenuControlleriPad::labels() const {
    // The position is the entry number, so labels()[5] is the alarm label. The vector is built
    // anew on each call and holds null for an outlet that is not connected, which is why the
    // callers test each element.
    return {m_realPlayMenuLabel,     m_playBackMenuLabel,      m_deviceListMenuLabel,
            m_favoriteListMenuLabel, m_deviceChannelMenuLabel, m_alarmMenuLabel,
            m_localConfigMenuLabel,  m_accoutConfigMenuLabel,  m_aboutMenuLabel};
}

void MainMenuControlleriPad::viewDidLoad() {
    setTitle(base::localized("Orvo-Pocket"));
    // Taken once for the whole loop, because each call to labels() builds a new vector. The
    // outlets must already be connected at this point.
    const auto all = labels();
    for (int i = 0; i < menu::kEntryCount; ++i)
        if (all[static_cast<std::size_t>(i)])
            all[static_cast<std::size_t>(i)]->setText(base::localized(menu::entryTitle(i)));
    // The phone menu passes false here. The result is read by field name, so the order of these
    // assignments does not matter, unlike the list in click().
    const auto screens = menu::createScreens(true);
    m_realPlayViewController = screens.realPlay;
    m_playBackViewController = screens.playback;
    m_deviceListViewController = screens.deviceList;
    m_favoriteListController = screens.favorites;
    m_deviceChannelViewController = screens.deviceChannel;
    m_alarmMgtController = screens.alarmMgt;
    m_localConfigController = screens.localConfig;
    m_accoutConfigController = screens.accountConfig;
    m_aboutViewController = screens.about;
    ui::ViewController::viewDidLoad();
    initShowAllAlarmsBarBtn();
}

void MainMenuControlleriPad::viewWillAppear(bool animated) {
    if (auto nav = navigationController()) {
        nav->navigationBar()->setBarStyle(ui::NavigationBar::Style::Black);
        nav->setNavigationBarHidden(false, false);
    }
    navigationItem()->setHidesBackButton(true);
    // A touch that ends with neither a click nor a drag out leaves its label white; this puts all
    // of them back to black whenever the menu returns.
    for (const auto& label : labels())
        if (label) label->setTextColor(ui::Color::blackColor());
    ui::ViewController::viewWillAppear(animated);
}

void MainMenuControlleriPad::highlight(int entry, bool down) {
    // The index is not checked, so entry must lie in 0 to 8, as the handlers' constants do.
    // highlight(3, true), for instance, turns the favorites label white, and a missing label is
    // skipped.
    if (auto label = labels()[static_cast<std::size_t>(entry)])
        label->setTextColor(down ? ui::Color::whiteColor() : ui::Color::blackColor());
}

void MainMenuControlleriPad::click(int entry) {
    // Undoes the touch-down colour before the new screen covers the menu.
    highlight(entry, false);
    // The screens go by position in entry order, and entry plays the part of the phone menu's row.
    // The final false is where the two menus differ: the phone passes true.
    menu::open(*this,
               {m_realPlayViewController, m_playBackViewController, m_deviceListViewController,
                m_favoriteListController, m_deviceChannelViewController, m_alarmMgtController,
                m_localConfigController, m_accoutConfigController, m_aboutViewController},
               entry, false);
}

void MainMenuControlleriPad::initShowAllAlarmsBarBtn() {
    AlarmController::installShowAllAlarmsBarButton(*this);
}

void MainMenuControlleriPad::showAllAlarms(const Id&) {
    AlarmController::showAllAlarms(*this);
}

}  // namespace orvo::app
