// The account's journey across launches of the app on one Documents folder:
// registration on the first start, the login with auto-login switched on at
// the next, the menu straight away at the one after; local settings turning
// auto-login off bring the login back, on again the menu; a password change
// asks for the login with the new password.
#include <filesystem>

#include "LocalConfigController.h"
#include "LoginViewController.h"
#include "MainMenuController.h"
#include "MainMenuControlleriPad.h"
#include "ModifyPassWordController.h"
#include "RegViewController.h"
#include <testsupport/AppShell.h>

using namespace shelltest;

namespace {

class Journey {
public:
    explicit Journey(ui::Idiom idiom) : idiom_(idiom) {
        std::string t = (std::filesystem::temp_directory_path() / "orvo-journey-XXXXXX").string();
        if (mkdtemp(t.data())) folder_ = t;
        app::registerAppClasses();
    }
    ~Journey() {
        end();
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    // A new app process on the same Documents folder; its first screen.
    Ref<ui::ViewController> launch() {
        end();
        fake::reset();
        orvo::testing::LaunchOptions o;
        o.documents = folder_;
        o.idiom = idiom_;
        driver_.emplace(o);
        driver_->launchWithMainInterface("MainWindow");
        return driver_->topController();
    }
    // The app terminates: the store closes and the SDK is cleaned up.
    void end() {
        if (!driver_) return;
        driver_->terminate();
        driver_.reset();
        fake::reset();
    }
    orvo::testing::Driver& driver() { return *driver_; }
    bool isMenu(const Ref<ui::ViewController>& c) const {
        return idiom_ == ui::Idiom::Tablet
                   ? std::dynamic_pointer_cast<app::MainMenuControlleriPad>(c) != nullptr
                   : std::dynamic_pointer_cast<app::MainMenuController>(c) != nullptr;
    }

private:
    ui::Idiom idiom_;
    std::string folder_;
    std::optional<orvo::testing::Driver> driver_;
};

// Chooses a menu entry: a row of the phone menu, a button of the tablet menu.
void openEntry(Journey& j, const Ref<ui::ViewController>& menu, int entry) {
    if (auto phone = std::dynamic_pointer_cast<app::MainMenuController>(menu)) {
        j.driver().selectRow(phone->tableView(), {0, entry});
        return;
    }
    auto tablet = std::dynamic_pointer_cast<app::MainMenuControlleriPad>(menu);
    ASSERT_NE(tablet, nullptr);
    j.driver().tap(entry == 6 ? tablet->m_localConfigViewButton : tablet->m_accoutConfigViewButton);
}

}  // namespace

TEST(AccountJourney, RegisterLoginWithAutoLoginThenStraightToTheMenu) {
    for (auto idiom : {ui::Idiom::Phone, ui::Idiom::Tablet}) {
        SCOPED_TRACE(idiom == ui::Idiom::Phone ? "phone" : "tablet");
        Journey j(idiom);

        auto reg = std::dynamic_pointer_cast<app::RegViewController>(j.launch());
        ASSERT_NE(reg, nullptr);
        auto& d = j.driver();
        d.tap(reg->m_nameField);
        d.type(reg->m_nameField, " admin ");
        d.pressReturn(reg->m_nameField);
        d.type(reg->m_passwordField, "Secret_1");
        d.pressReturn(reg->m_passwordField);
        d.type(reg->m_confirmPWField, "Secret_1");
        d.pressReturn(reg->m_confirmPWField);
        d.tap(reg->m_regButton);
        EXPECT_TRUE(d.alerts().empty()) << (d.alerts().empty() ? "" : alertTexts(d).front());
        EXPECT_TRUE(j.isMenu(d.topController()));
        auto delegate = app::OrvoAppDelegate::shared();
        ASSERT_NE(delegate, nullptr);
        EXPECT_EQ(delegate->m_userInfo()->chUserName().utf8(), "admin");
        EXPECT_GT(delegate->m_userInfo()->nUserID(), 0);

        auto login = std::dynamic_pointer_cast<app::LoginViewController>(j.launch());
        ASSERT_NE(login, nullptr);
        auto& d2 = j.driver();
        EXPECT_TRUE(d2.alerts().empty()) << (d2.alerts().empty() ? "" : alertTexts(d2).front());
        EXPECT_EQ(login->m_nameField->text().utf8(), "admin");
        EXPECT_FALSE(login->m_autoLoginSwitch->isOn());
        d2.tap(login->m_passwordField);
        d2.type(login->m_passwordField, "Secret_1");
        d2.toggle(login->m_autoLoginSwitch);
        d2.tap(login->m_loginButton);
        EXPECT_TRUE(d2.alerts().empty()) << (d2.alerts().empty() ? "" : alertTexts(d2).front());
        EXPECT_TRUE(j.isMenu(d2.topController()));

        auto menu = j.launch();
        EXPECT_TRUE(j.isMenu(menu));
        EXPECT_TRUE(j.driver().alerts().empty());

        // Local settings turn auto-login off: the next start asks again.
        openEntry(j, menu, 6);
        auto settings =
            std::dynamic_pointer_cast<app::LocalConfigController>(j.driver().topController());
        ASSERT_NE(settings, nullptr);
        EXPECT_TRUE(settings->m_autoLoginSwitch->isOn());
        j.driver().toggle(settings->m_autoLoginSwitch);
        j.driver().tapRightBarButton();
        EXPECT_TRUE(j.isMenu(j.driver().topController()));
        login = std::dynamic_pointer_cast<app::LoginViewController>(j.launch());
        ASSERT_NE(login, nullptr);

        // Logged in with the switch off, local settings turn auto-login on again.
        login->m_passwordField->setText("Secret_1");
        j.driver().tap(login->m_loginButton);
        menu = j.driver().topController();
        ASSERT_TRUE(j.isMenu(menu));
        openEntry(j, menu, 6);
        settings =
            std::dynamic_pointer_cast<app::LocalConfigController>(j.driver().topController());
        ASSERT_NE(settings, nullptr);
        EXPECT_FALSE(settings->m_autoLoginSwitch->isOn());
        j.driver().toggle(settings->m_autoLoginSwitch);
        j.driver().tapRightBarButton();
        menu = j.launch();
        ASSERT_TRUE(j.isMenu(menu));

        // A password change turns the stored auto-login off: the next start asks
        // for the new password.
        openEntry(j, menu, 7);
        auto account =
            std::dynamic_pointer_cast<app::ModifyPassWordController>(j.driver().topController());
        ASSERT_NE(account, nullptr);
        account->m_oldPwdTextField->setText("Secret_1");
        account->m_newPwdTextField->setText("Secret_2");
        account->m_confirmPwdTextField->setText("Secret_2");
        j.driver().tapRightBarButton();
        EXPECT_TRUE(j.isMenu(j.driver().topController()));
        login = std::dynamic_pointer_cast<app::LoginViewController>(j.launch());
        ASSERT_NE(login, nullptr);
        login->m_passwordField->setText("Secret_1");
        j.driver().tap(login->m_loginButton);
        EXPECT_EQ(alertTexts(j.driver()),
                  std::vector<std::string>{"Warning: User name or Password not correct [Confirm]"});
        j.driver().dismissAlert(0);
        login->m_passwordField->setText("Secret_2");
        j.driver().tap(login->m_loginButton);
        EXPECT_TRUE(j.isMenu(j.driver().topController()));
    }
}
