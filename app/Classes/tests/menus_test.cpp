// The main menus on both idioms, started by the application delegate with
// auto-login on: nine entries in their order, the same screen objects on
// every visit, the delegate's own objects handed over, the reloads of
// favourites and bookmarks only where they belong, the registrations with
// the delegate, and a new all-alarms screen per press.
#include "AboutViewController.h"
#include "AlarmController.h"
#include "AlarmMgt.h"
#include "AlarmMgtController.h"
#include "DeviceChannelViewController.h"
#include "DeviceListViewController.h"
#include "FavoriteListController.h"
#include "LocalConfigController.h"
#include "MainMenuController.h"
#include "MainMenuControlleriPad.h"
#include "MenuCustomCell.h"
#include "ModifyPassWordController.h"
#include "PlaybackViewController.h"
#include "RealPlayViewController.h"
#include "RemoteRecSearView.h"
#include "ZanUIDec.h"
#include <orvo/ui/Events.h>
#include <testsupport/AppShell.h>

#include <algorithm>
#include <functional>

using namespace shelltest;

namespace {

// The index is the entry number used throughout: the phone's row, and the position in the tablet's
// lists of labels, buttons and screens. Row 3 is Favorites on both, so a reordering must be made
// in each parallel list.
const char* const kTitles[] = {"Live Preview", "Playback",        "Devices",
                               "Favorites",    "Channel Config",  "Alarm Management",
                               "Local Config", "Account Setting", "About"};

// One launch with an auto-login account, one device and one favourite.
class MenuTest : public ::testing::Test {
protected:
    // Fills the storage first, closes it, and only then launches, so the delegate has to find the
    // account, the device and the favourite in what was stored. The menu is then the top
    // controller without any login step in the test.
    void start(ui::Idiom idiom) {
        // emplace destroys the App of an earlier start before it builds the next, which the last
        // test relies on when it goes from phone to tablet without a reset.
        app_.emplace(idiom);
        app_->open();
        app_->addAccount("admin", "secret1", 1, true);
        device_ = app_->addDevice("Gate", 0);
        ASSERT_EQ(AddToGroup(device_, 0, 0), 1);
        app_->close();
        delegate_ = app_->launch();
        ASSERT_NE(delegate_, nullptr);
    }
    orvo::testing::Driver& driver() { return app_->driver; }
    // The class of the screen an entry opened, after which the menu is back.
    template <class T>
    Ref<T> openAndReturn(const std::function<void()>& choose) {
        // The menu is remembered as an object, so the check after the back tap proves a return to
        // this same menu and not to a new one of the same class. The cast gives null when the
        // entry opened a screen of another class.
        auto menu = driver().topController();
        choose();
        auto shown = std::dynamic_pointer_cast<T>(driver().topController());
        EXPECT_NE(shown, nullptr);
        driver().tapBack();
        EXPECT_EQ(driver().topController(), menu);
        return shown;
    }

    // Optional because the idiom is known only when a test calls start, and because a test can end
    // one app before it launches the next.
    std::optional<App> app_;
    Ref<app::OrvoAppDelegate> delegate_;
    // The ID that addDevice returned, kept so that a test can store further favourites for the
    // same device.
    int device_ = 0;
};

}  // namespace

TEST_F(MenuTest, PhoneMenuRowsAndTheirScreens) {
    start(ui::Idiom::Phone);
    auto menu = std::dynamic_pointer_cast<app::MainMenuController>(driver().topController());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title().utf8(), "Orvo-Pocket");
    EXPECT_TRUE(menu->navigationItem()->hidesBackButton);
    EXPECT_FALSE(driver().navigation()->isNavigationBarHidden());
    EXPECT_EQ(driver().navigation()->navigationBar()->barStyle(), ui::NavigationBar::Style::Black);
    auto table = menu->tableView();
    EXPECT_EQ(table->separatorStyle(), ui::SeparatorStyle::None);
    // An assertion that stops the test, since the loop below asks for rows 0 to 8.
    ASSERT_EQ(table->numberOfRowsInSection(0), 9);
    const char* const images[] = {
        "main_liveview.png",    "main_playback.png",       "main_device.png",
        "main_favorite.png",    "main_channel.png",        "main_alarm.png",
        "main_localconfig.png", "main_modifypassword.png", "main_about.png"};
    for (int row = 0; row < 9; ++row) {
        SCOPED_TRACE(kTitles[row]);
        auto cell = std::dynamic_pointer_cast<app::MenuCustomCell>(driver().cell(table, {0, row}));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->titleLabel->text().utf8(), kTitles[row]);
        ASSERT_NE(cell->imageView()->image(), nullptr);
        EXPECT_EQ(cell->imageView()->image()->name().utf8(), images[row]);
        EXPECT_EQ(table->rectForRowAtIndexPath({0, row}).height(), 61);
    }

    // Gives back an action instead of selecting at once, so that openAndReturn can note the menu
    // before the row is pressed. The row is copied because the action outlives the call that made
    // it.
    auto choose = [&](int row) {
        return [&, row] { driver().selectRow(menu->tableView(), {0, row}); };
    };
    // The second round compares with the same members of the menu again, so a screen that was
    // rebuilt without being kept by the menu would fail.
    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE(visit);
        auto live = openAndReturn<app::RealPlayViewController>(choose(0));
        EXPECT_EQ(live, menu->m_realPlayViewController);
        EXPECT_EQ(live->nibName().utf8(), "RealPlay");
        EXPECT_EQ(delegate_->realPlayViewController(), live);
        // Choosing this row makes the delegate load new favourite and bookmark arrays. These
        // comparisons are by object, so they hold only when the screen is given the arrays that
        // are current after the reload; one that kept the arrays of the first visit would fail on
        // the second.
        EXPECT_EQ(live->m_deviceArray(), delegate_->m_deviceArray());
        EXPECT_EQ(live->m_groupArray(), delegate_->m_groupArray());
        EXPECT_EQ(live->m_bookMarkArray(), delegate_->m_bookMarkArray());
        EXPECT_EQ(live->m_zanUIDec(), delegate_->m_zanUIDec());

        auto search = openAndReturn<app::PlaybackViewController>(choose(1));
        EXPECT_EQ(search, menu->m_playbackViewController);
        EXPECT_EQ(search->nibName().utf8(), "Playback");
        // The phone menu registers its search screen with the delegate; the tablet menu test
        // expects null at this place.
        EXPECT_EQ(delegate_->playBackViewController(), search);
        EXPECT_EQ(search->m_deviceArray(), delegate_->m_deviceArray());
        EXPECT_EQ(search->m_zanUIDec(), delegate_->m_zanUIDec());

        auto devices = openAndReturn<app::DeviceListViewController>(choose(2));
        EXPECT_EQ(devices, menu->m_deviceListViewController);
        EXPECT_EQ(devices->tableStyle(), ui::TableViewStyle::Plain);
        EXPECT_EQ(devices->m_deviceArray(), delegate_->m_deviceArray());
        EXPECT_EQ(devices->m_zanUIDec(), delegate_->m_zanUIDec());

        auto favorites = openAndReturn<app::FavoriteListController>(choose(3));
        EXPECT_EQ(favorites, menu->m_favoriteListController);
        EXPECT_EQ(favorites->nibName().utf8(), "Favorite");
        // This entry reloads as well, so the arrays must again be the delegate's current ones, not
        // those handed over on an earlier visit.
        EXPECT_EQ(favorites->m_groupArray(), delegate_->m_groupArray());
        EXPECT_EQ(favorites->m_bookMarkArray(), delegate_->m_bookMarkArray());
        EXPECT_EQ(favorites->m_deviceArray(), delegate_->m_deviceArray());

        auto picker = openAndReturn<app::DeviceChannelViewController>(choose(4));
        EXPECT_EQ(picker, menu->m_deviceChannelViewController);
        EXPECT_EQ(picker->nibName().utf8(), "DeviceChannel");
        EXPECT_EQ(picker->m_tableStyle(), 1);
        EXPECT_EQ(picker->m_deviceArray(), delegate_->m_deviceArray());
        picker->setM_tableStyle(0);  // the next choice sets style 1 again

        auto alarms = openAndReturn<app::AlarmMgtController>(choose(5));
        EXPECT_EQ(alarms, menu->m_alarmMgtController);
        EXPECT_EQ(alarms->deviceArray(), delegate_->m_deviceArray());
        // The manager's listener while it is shown, none once it has gone.
        EXPECT_EQ(app::AlarmMgt::sharedInstance()->alarmMgtDelegate(), nullptr);
        // openAndReturn has already left the screen, so the row is chosen once more to see the
        // listener while the screen is up. The back tap then restores the menu for the next entry.
        choose(5)();
        EXPECT_EQ(app::AlarmMgt::sharedInstance()->alarmMgtDelegate(), alarms);
        driver().tapBack();

        auto settings = openAndReturn<app::LocalConfigController>(choose(6));
        EXPECT_EQ(settings, menu->m_localConfigController);
        EXPECT_EQ(settings->nibName().utf8(), "LocalConfig");
        EXPECT_EQ(settings->m_localCfgInfo(), delegate_->m_localCfgInfo());
        EXPECT_EQ(settings->m_userInfo(), delegate_->m_userInfo());

        auto account = openAndReturn<app::ModifyPassWordController>(choose(7));
        EXPECT_EQ(account, menu->m_accoutConfigController);
        EXPECT_EQ(account->nibName().utf8(), "ModifyPassWord");
        EXPECT_EQ(account->m_userInfo(), delegate_->m_userInfo());

        auto about = openAndReturn<app::AboutViewController>(choose(8));
        EXPECT_EQ(about, menu->m_aboutViewController);
        EXPECT_EQ(about->nibName().utf8(), "AboutView");
    }
}

TEST_F(MenuTest, FavouritesAndBookmarksReloadOnlyForLiveViewAndFavourites) {
    start(ui::Idiom::Phone);
    auto menu = std::dynamic_pointer_cast<app::MainMenuController>(driver().topController());
    ASSERT_NE(menu, nullptr);
    for (int row = 0; row < 9; ++row) {
        SCOPED_TRACE(kTitles[row]);
        // Holding the old arrays keeps them alive, so a newly loaded array cannot take the same
        // address and pass for the old one.
        auto favourites = delegate_->m_groupArray();
        auto bookmarks = delegate_->m_bookMarkArray();
        driver().selectRow(menu->tableView(), {0, row});
        const bool reloads = row == 0 || row == 3;
        // Compares in both directions: rows 0 and 3 must bring a different array, and every other
        // row must leave the very same object in place.
        EXPECT_EQ(delegate_->m_groupArray() != favourites, reloads);
        EXPECT_EQ(delegate_->m_bookMarkArray() != bookmarks, reloads);
        driver().tapBack();
    }

    // A favourite stored since the last visit shows on the favourites screen.
    ASSERT_EQ(AddToGroup(device_, 1, 0), 1);
    // The launch stored one favourite and the line above added a second directly in the storage,
    // past the delegate. The screen can therefore show two only if choosing the entry reads the
    // storage again.
    driver().selectRow(menu->tableView(), {0, 3});
    auto favorites =
        std::dynamic_pointer_cast<app::FavoriteListController>(driver().topController());
    ASSERT_NE(favorites, nullptr);
    EXPECT_EQ(favorites->m_groupArray()->count(), 2u);
    EXPECT_EQ(favorites->m_tableView->numberOfRowsInSection(0), 2);
}

TEST_F(MenuTest, EveryAlarmPressMakesANewAlarmList) {
    for (auto idiom : {ui::Idiom::Phone, ui::Idiom::Tablet}) {
        SCOPED_TRACE(idiom == ui::Idiom::Phone ? "phone" : "tablet");
        start(idiom);
        auto menu = driver().topController();
        auto button = menu->navigationItem()->rightBarButtonItem;
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->style(), ui::BarButtonItem::Style::Bordered);
        ASSERT_NE(button->image(), nullptr);
        EXPECT_EQ(button->image()->name().utf8(), "liveview_alarminfo_btn.png");
        // Keeps both alarm screens alive until they are compared; if the first were freed, the
        // second could be built at its address and look like the same object.
        std::vector<Ref<ui::ViewController>> lists;
        for (int press = 0; press < 2; ++press) {
            driver().tapRightBarButton();
            auto list = std::dynamic_pointer_cast<app::AlarmController>(driver().topController());
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(driver().navigation()->backButtonTitle().utf8(), "Back");
            lists.push_back(list);
            driver().tapBack();
        }
        // Unlike the menu entries, which reopen one kept screen, the bar button must build a new
        // one for each press.
        EXPECT_NE(lists[0], lists[1]);
        // The phone menu drops the alarm list's back title when it shows again;
        // on the tablet later screens keep it.
        if (auto phone = std::dynamic_pointer_cast<app::MainMenuController>(menu))
            driver().selectRow(phone->tableView(), {0, 8});
        else
            driver().tap(
                std::dynamic_pointer_cast<app::MainMenuControlleriPad>(menu)->m_aboutViewButton);
        // The title is read while the About screen is on top, so it is the title the menu passes
        // on to a screen opened after the alarm list.
        EXPECT_EQ(driver().navigation()->backButtonTitle().utf8(),
                  idiom == ui::Idiom::Phone ? "Orvo-Pocket" : "Back");
        app_.reset();
    }
}

TEST_F(MenuTest, TabletMenuButtonsAndLabels) {
    start(ui::Idiom::Tablet);
    auto menu = std::dynamic_pointer_cast<app::MainMenuControlleriPad>(driver().topController());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->nibName().utf8(), "MainMenuViewController-iPad");
    EXPECT_EQ(menu->title().utf8(), "Orvo-Pocket");
    EXPECT_TRUE(menu->navigationItem()->hidesBackButton);
    // This list, the two after it and the nib names are all indexed like kTitles; entry 4, for
    // example, is the label, the button and the screen of Channel Config.
    const std::vector<Ref<ui::Label>> labels = {
        menu->m_realPlayMenuLabel,     menu->m_playBackMenuLabel,      menu->m_deviceListMenuLabel,
        menu->m_favoriteListMenuLabel, menu->m_deviceChannelMenuLabel, menu->m_alarmMenuLabel,
        menu->m_localConfigMenuLabel,  menu->m_accoutConfigMenuLabel,  menu->m_aboutMenuLabel};
    const std::vector<Ref<ui::Button>> buttons = {
        menu->m_realPlayViewButton,      menu->m_playBackViewButton,
        menu->m_deviceListViewButton,    menu->m_favoriteListViewButton,
        menu->m_deviceChannelViewButton, menu->m_alarmViewButton,
        menu->m_localConfigViewButton,   menu->m_accoutConfigViewButton,
        menu->m_aboutViewButton};
    // Read before any button is pressed: the tablet menu must already hold all nine screens, and
    // the taps below must show exactly these objects.
    const std::vector<Ref<ui::ViewController>> screens = {
        menu->m_realPlayViewController,      menu->m_playBackViewController,
        menu->m_deviceListViewController,    menu->m_favoriteListController,
        menu->m_deviceChannelViewController, menu->m_alarmMgtController,
        menu->m_localConfigController,       menu->m_accoutConfigController,
        menu->m_aboutViewController};
    const char* const nibs[] = {"RealPlay-iPad",    "Playback-iPad",       "",
                                "Favorite-iPad",    "DeviceChannel",       "",
                                "LocalConfig-iPad", "ModifyPassWord-iPad", "AboutView-iPad"};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(kTitles[i]);
        ASSERT_NE(labels[i], nullptr);
        ASSERT_NE(buttons[i], nullptr);
        EXPECT_EQ(labels[i]->text().utf8(), kTitles[i]);
        EXPECT_EQ(labels[i]->textColor(), ui::Color::blackColor());
        ASSERT_NE(screens[i], nullptr);
        if (*nibs[i]) {
            EXPECT_EQ(screens[i]->nibName().utf8(), nibs[i]);
        }

        // A finger that drags off the button opens nothing and leaves the label black.
        driver().touchDown(buttons[i]);
        // The label follows the finger: white on touch down, black again as soon as the finger
        // leaves the button. The lift that follows is outside the button and must not count as a
        // tap, so the menu is still on top.
        EXPECT_EQ(labels[i]->textColor(), ui::Color::whiteColor());
        driver().dragOut(buttons[i]);
        EXPECT_EQ(labels[i]->textColor(), ui::Color::blackColor());
        driver().liftFinger(buttons[i], false);
        EXPECT_EQ(driver().topController(), menu);

        // Two visits show that the button reopens the same screen, and that the label does not
        // stay white after a completed tap.
        for (int visit = 0; visit < 2; ++visit) {
            driver().tap(buttons[i]);
            EXPECT_EQ(labels[i]->textColor(), ui::Color::blackColor());
            EXPECT_EQ(driver().topController(), screens[i]);
            driver().tapBack();
        }
    }
    // The tablet menu registers the live view, never the record search form.
    EXPECT_EQ(delegate_->realPlayViewController(), menu->m_realPlayViewController);
    // By now the loop has opened the search screen twice, so null means that opening it does not
    // register it, not that it was never shown.
    EXPECT_EQ(delegate_->playBackViewController(), nullptr);
    EXPECT_EQ(
        std::dynamic_pointer_cast<app::DeviceChannelViewController>(screens[4])->m_tableStyle(), 1);
}

TEST_F(MenuTest, MenusStayUpright) {
    for (auto idiom : {ui::Idiom::Phone, ui::Idiom::Tablet}) {
        start(idiom);
        auto menu = driver().topController();
        EXPECT_TRUE(menu->shouldAutorotateToInterfaceOrientation(ui::Orientation::Portrait));
        // Together with Portrait above these are the four orientations tried; on either idiom the
        // menu accepts only the first.
        for (auto o : {ui::Orientation::PortraitUpsideDown, ui::Orientation::LandscapeLeft,
                       ui::Orientation::LandscapeRight})
            EXPECT_FALSE(menu->shouldAutorotateToInterfaceOrientation(o));
        app_.reset();
    }
}

namespace {

// The controls of the window that a user can use but not reach: a finger
// at the middle of what shows of each lands on another view (a label or
// picture over it, a panel, a stopped spinner).
std::vector<std::string> unreachableControls(ui::Window& window) {
    std::vector<std::string> out;
    // The walk works in window coordinates throughout, and starts with the whole window as the
    // visible area.
    const ui::Rect screen(0, 0, window.frame().width(), window.frame().height());
    // Goes through the view tree, where visible is the part of the window that the parents leave
    // for this view. It is a std::function because it has to call itself.
    std::function<void(ui::View&, ui::Rect)> walk = [&](ui::View& v, ui::Rect visible) {
        // Leaving here skips the subviews too, since nothing inside a hidden or practically
        // transparent view can be seen.
        if (v.isHidden() || v.alpha() < 0.01f) return;
        const ui::Point o = v.convertToWindow({0, 0});
        const ui::Rect own(o.x, o.y, v.frame().width(), v.frame().height());
        // Cuts the view's rectangle with the visible area. A control 100 wide at x 300 in a window
        // 320 wide gives 300 to 320, so 20 are shown and the finger lands at x 310, not at the
        // control's own middle of 350.
        const float x0 = std::max(own.x(), visible.x()), y0 = std::max(own.y(), visible.y());
        const float x1 = std::min(own.maxX(), visible.maxX()),
                    y1 = std::min(own.maxY(), visible.maxY());
        // A view fully outside gives a negative difference, for example 320 - 330 = -10. It is
        // raised to 0, and the size test below then passes over the control.
        const ui::Rect shown(x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0));
        auto* c = dynamic_cast<ui::Control*>(&v);
        // Disabled controls, those that take no touches and slivers under 2 in either direction
        // are not reported, but their subviews are still walked.
        if (c && c->isEnabled() && c->takesTouches() && shown.width() >= 2 && shown.height() >= 2) {
            const ui::Point middle{shown.x() + shown.width() / 2, shown.y() + shown.height() / 2};
            auto hit = ui::events::hitTest(window, middle);
            // Only the control itself counts as a hit. Any other view at that point is reported,
            // even one inside the control, because the touch would go to that view.
            if (hit.get() != c) {
                auto* b = dynamic_cast<ui::Button*>(c);
                out.push_back(v.className() + (b ? " \"" + b->currentTitle().utf8() + "\"" : "") +
                              " under " + (hit ? hit->className() : std::string("nothing")));
            }
        }
        // A view that clips limits its subviews to what is shown of it. One that does not clip
        // passes on the area it was given, because its subviews may be drawn outside its own
        // frame.
        for (const auto& s : v.subviews()) walk(*s, v.clipsToBounds() ? shown : visible);
    };
    walk(window, screen);
    return out;
}

}  // namespace

// Every screen the menus reach (and the screens they open in turn) lets a
// finger reach each control it shows at the control's middle.
TEST_F(MenuTest, EveryControlOfTheMenusScreensTakesAFingerAtItsMiddle) {
    for (auto idiom : {ui::Idiom::Phone, ui::Idiom::Tablet}) {
        const bool tablet = idiom == ui::Idiom::Tablet;
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        start(idiom);
        auto& d = driver();
        auto menu = d.topController();
        // Pending work and layout are finished first, so that the frames measured are the ones a
        // finger would meet. Each unreachable control is added as a failure without stopping, so
        // one run lists them all for every screen.
        const auto expectReachable = [&](const char* screen) {
            d.runPending();
            d.window().layoutAndDisplay();
            for (const auto& c : unreachableControls(d.window()))
                ADD_FAILURE() << screen << ": " << c;
        };
        expectReachable("menu");
        // Takes the same entry number on both idioms: a table row on the phone, a button on the
        // tablet. The buttons must stay in the order of kTitles, or failures would be reported
        // under the wrong screen.
        const auto open = [&](int entry) {
            if (auto phone = std::dynamic_pointer_cast<app::MainMenuController>(menu)) {
                d.selectRow(phone->tableView(), {0, entry});
                return;
            }
            auto pad = std::dynamic_pointer_cast<app::MainMenuControlleriPad>(menu);
            const Ref<ui::Button> buttons[] = {
                pad->m_realPlayViewButton,      pad->m_playBackViewButton,
                pad->m_deviceListViewButton,    pad->m_favoriteListViewButton,
                pad->m_deviceChannelViewButton, pad->m_alarmViewButton,
                pad->m_localConfigViewButton,   pad->m_accoutConfigViewButton,
                pad->m_aboutViewButton};
            d.tap(buttons[entry]);
        };
        for (int entry = 0; entry < 9; ++entry) {
            SCOPED_TRACE(kTitles[entry]);
            open(entry);
            // If the entry opened nothing, the check below would only examine the menu again and
            // pass, so the test stops here.
            ASSERT_NE(d.topController(), menu);
            expectReachable(kTitles[entry]);
            auto top = d.topController();
            if (auto alarms = std::dynamic_pointer_cast<app::AlarmMgtController>(top)) {
                // The settings appear within the alarm screen itself and push nothing, so the way
                // back is the other button and not a back tap.
                d.tap(alarms->settingBtn);
                expectReachable("receive setting");
                d.tap(alarms->alarmBtn);
            } else if (auto list = std::dynamic_pointer_cast<app::DeviceListViewController>(top)) {
                // The forms leave by their back or their Cancel button.
                const auto leave = [&] {
                    // A nil title means that the form shows no back button, so the left bar button
                    // has to close it.
                    if (d.navigation()->backButtonTitle().isNil())
                        d.tapLeftBarButton();
                    else
                        d.tapBack();
                };
                d.tapAccessory(list->tableView(), {0, 0});
                expectReachable("device detail");
                d.tapRightBarButton();
                expectReachable("device edit");
                // The edit form was opened from the detail screen, so the first call returns to
                // the details and the second to the device list. Only there does the right bar
                // button open the form for a new device.
                leave();
                leave();
                d.tapRightBarButton();
                expectReachable("new device");
                leave();
            } else if (auto search = std::dynamic_pointer_cast<app::PlaybackViewController>(top)) {
                // Each of these buttons pushes a picker over the search form; the back tap returns
                // to the form, where the next button can be pressed.
                for (auto button : {search->m_remRecSearView->m_devChaSearchBtn,
                                    search->m_remRecSearView->m_recTypSearchBtn,
                                    search->m_remRecSearView->m_startTimeSearchBtn}) {
                    d.tap(button);
                    expectReachable("search form's picker");
                    d.tapBack();
                }
            }
            // Confirms that the steps above closed every screen they opened. With one left over,
            // the back tap would not reach the menu and the next entry would be chosen on the
            // wrong screen.
            ASSERT_EQ(d.topController(), top);
            d.tapBack();
            ASSERT_EQ(d.topController(), menu);
        }
    }
}
