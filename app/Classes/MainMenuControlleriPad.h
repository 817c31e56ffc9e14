// The tablet main menu: a page of nine buttons with a label under each, from
// the interface file "MainMenuViewController-iPad". Its entries do what the
// phone menu's rows do, except that the record search form is not
// registered with the application delegate.
#pragma once

#include "AppTypes.h"
#include <orvo/ui/Controls.h>
#include <orvo/ui/ViewController.h>

namespace orvo::app {

// Declarations are enough here, because the header only holds Refs to these screens; the source
// file includes the full classes.
class RealPlayViewController;
class PlaybackViewController;
class DeviceListViewController;
class FavoriteListController;
class AlarmMgtController;
class DeviceChannelViewController;
class LocalConfigController;
class ModifyPassWordController;
class AboutViewController;

// Each button has three handlers that do nothing but pass on a fixed entry number, so the real
// work sits in highlight() and click(). To move or add an entry, change the handlers' numbers,
// labels() and the screen list in click() together.
class MainMenuControlleriPad : public ui::ViewController {
    ORVO_OBJECT(MainMenuControlleriPad, ui::ViewController)
public:
    explicit MainMenuControlleriPad(const String& nibName) : ui::ViewController(nibName) {}

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // Allows upright portrait only; the other orientations, including any upside-down one, are
    // refused.
    bool shouldAutorotateToInterfaceOrientation(ui::Orientation o) override {
        return o == ui::Orientation::Portrait;
    }

    // Touch up inside, touch down and drag out of each entry's button.
    void realPlayViewButtonClick(const Id&) { click(0); }
    // Touch down whitens the label. It turns black again either through drag out, which opens
    // nothing, or through the click, which also opens the screen.
    void realPlayViewButtonTouchDown(const Id&) { highlight(0, true); }
    void realPlayViewButtonTouchDragOut(const Id&) { highlight(0, false); }
    void playBackViewButtonClick(const Id&) { click(1); }
    void playBackViewButtonTouchDown(const Id&) { highlight(1, true); }
    void playBackViewButtonTouchDragOut(const Id&) { highlight(1, false); }
    void deviceListViewButtonClick(const Id&) { click(2); }
    void deviceListViewButtonTouchDown(const Id&) { highlight(2, true); }
    void deviceListViewButtonTouchDragOut(const Id&) { highlight(2, false); }
    void favoriteListViewButtonClick(const Id&) { click(3); }
    void favoriteListViewButtonTouchDown(const Id&) { highlight(3, true); }
    void favoriteListViewButtonTouchDragOut(const Id&) { highlight(3, false); }
    // Entry 4 opens m_deviceChannelViewController, despite the different name.
    void channelConfigViewButtonClick(const Id&) { click(4); }
    void channelConfigViewButtonTouchDown(const Id&) { highlight(4, true); }
    void channelConfigViewButtonTouchDragOut(const Id&) { highlight(4, false); }
    void alarmViewButtonClick(const Id&) { click(5); }
    void alarmViewButtonTouchDown(const Id&) { highlight(5, true); }
    void alarmViewButtonDragOut(const Id&) { highlight(5, false); }
    void localConfigViewButtonClick(const Id&) { click(6); }
    void localConfigViewButtonTouchDown(const Id&) { highlight(6, true); }
    void localConfigViewButtonTouchDragOut(const Id&) { highlight(6, false); }
    // Entry 7 opens the password form, a ModifyPassWordController held in
    // m_accoutConfigController.
    void accoutConfigViewButtonClick(const Id&) { click(7); }
    void accoutConfigViewButtonTouchDown(const Id&) { highlight(7, true); }
    void accoutConfigViewButtonTouchDragOut(const Id&) { highlight(7, false); }
    void aboutViewButtonClick(const Id&) { click(8); }
    void aboutViewButtonTouchDown(const Id&) { highlight(8, true); }
    void aboutViewButtonTouchDragOut(const Id&) { highlight(8, false); }

    // Called at the end of viewDidLoad, after the base class has done its own loading.
    void initShowAllAlarmsBarBtn();
    void showAllAlarms(const Id& sender);

    // Null until viewDidLoad creates them, then kept so that each visit to an entry shows the same
    // screen object again.
    Ref<RealPlayViewController> m_realPlayViewController;
    Ref<PlaybackViewController> m_playBackViewController;
    Ref<DeviceListViewController> m_deviceListViewController;
    Ref<FavoriteListController> m_favoriteListController;
    Ref<DeviceChannelViewController> m_deviceChannelViewController;
    Ref<AlarmMgtController> m_alarmMgtController;
    Ref<LocalConfigController> m_localConfigController;
    Ref<ModifyPassWordController> m_accoutConfigController;
    Ref<AboutViewController> m_aboutViewController;

    // Connected by name through the outlets registered in the source file, as are the labels
    // below.
    Ref<ui::Button> m_realPlayViewButton, m_playBackViewButton, m_deviceListViewButton,
        m_favoriteListViewButton, m_deviceChannelViewButton, m_alarmViewButton,
        m_localConfigViewButton, m_accoutConfigViewButton, m_aboutViewButton;
    // The declaration order has no effect; the entry numbering comes from labels().
    Ref<ui::Label> m_realPlayMenuLabel, m_playBackMenuLabel, m_deviceListMenuLabel,
        m_favoriteListMenuLabel, m_deviceChannelMenuLabel, m_alarmMenuLabel, m_localConfigMenuLabel,
        m_accoutConfigMenuLabel, m_aboutMenuLabel;

private:
    // The nine labels in entry order.
    std::vector<Ref<ui::Label>> labels() const;
    // Colours one label: white while down is true, black otherwise. The entry must be 0 to 8.
    void highlight(int entry, bool down);
    // Restores the label's colour, then opens the entry's screen through menu::open.
    void click(int entry);
};

}  // namespace orvo::app
