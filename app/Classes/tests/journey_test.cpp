// The account's journey across launches of the app on one Documents folder:
// registration on the first start, the login with auto-login switched on at
// the next, the menu straight away at the one after; local settings turning
// auto-login off bring the login back.
#include <filesystem>

#include "LocalConfigController.h"
#include "LoginViewController.h"
#include "MainMenuController.h"
#include "MainMenuControlleriPad.h"
#include "RegViewController.h"
#include "shell_support.h"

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
        ::setenv("ORVO_DOCUMENTS", folder_.c_str(), 1);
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
        ::unsetenv("ORVO_DOCUMENTS");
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
        if (auto phone = std::dynamic_pointer_cast<app::MainMenuController>(menu))
            j.driver().selectRow(phone->tableView(), {0, 6});
        else
            j.driver().tap(std::dynamic_pointer_cast<app::MainMenuControlleriPad>(menu)
                               ->m_localConfigViewButton);
        auto settings =
            std::dynamic_pointer_cast<app::LocalConfigController>(j.driver().topController());
        ASSERT_NE(settings, nullptr);
        EXPECT_TRUE(settings->m_autoLoginSwitch->isOn());
        j.driver().toggle(settings->m_autoLoginSwitch);
        j.driver().tapRightBarButton();
        EXPECT_TRUE(j.isMenu(j.driver().topController()));
        EXPECT_NE(std::dynamic_pointer_cast<app::LoginViewController>(j.launch()), nullptr);
    }
}
