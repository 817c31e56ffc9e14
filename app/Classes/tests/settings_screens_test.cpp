// The password change, local settings, about and help screens: their error
// tables against the store (read through a second connection), the form's
// resize for the keyboard, the slider's rounding, the stored DDNS server
// kept, the texts of the about screen and the help page loading.
#include "AboutViewController.h"
#include "AlarmController.h"
#include "HelpViewController.h"
#include "LocalConfigController.h"
#include "LocalConfigInfo.h"
#include "ModifyPassWordController.h"
#include "UserInfo.h"
#include <fakesdk/FakeSdk.h>
#include <orvo/base/SettingsTesting.h>
#include "screen_support.h"

namespace app = orvo::app;
namespace model = orvo::model;
using namespace screentest;

namespace {

// Each test compares up to three places: the text fields of the pushed screen, the account object
// in memory and the UserInfo row. open() must run first in each test, since it launches the driver
// and creates the account, the object and the screen.
class PasswordTest : public ScreenTest {
protected:
    void open(ui::Idiom idiom = ui::Idiom::Phone) {
        launch(idiom);
        // The store hands out the id, so the account is registered before the object that carries
        // it. Auto-login starts as 1 in both, which lets a test see the stored flag drop while the
        // one in memory stays.
        id = addAccount("admin", "secret1", 1);
        user = base::make<model::UserInfo>();
        user->setNUserID(id);
        user->setChUserName("admin");
        user->setChPassWord("secret1");
        user->setNAutoLoginFlag(1);
        screen = base::make<app::ModifyPassWordController>(
            String(idiom == ui::Idiom::Tablet ? "ModifyPassWord-iPad" : "ModifyPassWord"));
        // The account is set before the push, because showPushed() already shows the screen and
        // runs its pending work.
        screen->setM_userInfo(user);
        showPushed(screen);
    }
    // Sets the texts directly instead of typing them, so the keystroke filter does not step in.
    // The 33-byte case depends on this, as the filter refuses a character added to a field that
    // already holds 32.
    void fill(const char* oldText, const char* newText, const char* confirm) {
        screen->m_oldPwdTextField->setText(String::fromUTF8(oldText));
        screen->m_newPwdTextField->setText(String::fromUTF8(newText));
        screen->m_confirmPwdTextField->setText(String::fromUTF8(confirm));
    }
    int id = 0;
    Ref<model::UserInfo> user;
    Ref<app::ModifyPassWordController> screen;
};

}  // namespace

TEST_F(PasswordTest, RefusalsLeaveTheStoreAsItWas) {
    struct Case {
        const char* what;
        const char* oldText;
        const char* newText;
        const char* confirm;
        const char* alert;
    };
    // The rows also fix the order of the checks. "new12" against "other12" is both short and
    // unmatched, and the length message wins. Short means five characters here ("secr1", "new12",
    // "newp1"). The comparison is case sensitive, so "Newpass1" does not match "newpass1".
    const Case cases[] = {
        {"short old", "secr1", "newpass1", "newpass1",
         "Password length must be greater than 6 characters"},
        {"short new, mismatching too", "secret1", "new12", "other12",
         "Password length must be greater than 6 characters"},
        {"short confirmation", "secret1", "newpass1", "newp1",
         "Password length must be greater than 6 characters"},
        {"letter case differs", "secret1", "Newpass1", "newpass1",
         "Password unmatched, please try again"},
        {"wrong old", "secret9", "newpass1", "newpass1", "Old password is not correct"},
        // The store takes at most 32 bytes.
        {"33-byte new", "secret1", "ppppppppppppppppppppppppppppppppp",
         "ppppppppppppppppppppppppppppppppp", "Modify password failed"},
    };
    // One account and one screen serve all the cases. That works because a refusal must change
    // nothing, so each case finds the same "secret1" as the one before.
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fill(c.oldText, c.newText, c.confirm);
        driver().tapRightBarButton();
        // Taking the alert also dismisses it. takeWarning() expects exactly one alert, so one left
        // open here would fail the next case.
        EXPECT_EQ(takeAlert(), c.alert);
        EXPECT_EQ(driver().topController(), screen);
        EXPECT_EQ(CheckUserInfo("admin", "secret1"), 1);
        EXPECT_EQ(store().one("select nAutoLogin from UserInfo"), "1");
        // The refused text stays in the field for the user to correct.
        EXPECT_EQ(screen->m_newPwdTextField->text().utf8(), c.newText);
    }
    EXPECT_EQ(user->chPassWord().utf8(), "secret1");
}

TEST_F(PasswordTest, ChangeStoresTheNewPasswordAndTurnsStoredAutoLoginOff) {
    open();
    EXPECT_EQ(screen->title().utf8(), "Account Setting");
    EXPECT_EQ(screen->navigationItem()->rightBarButtonItem->title().utf8(), "Confirm");
    EXPECT_EQ(screen->m_oldPwdTextField->placeholder().utf8(), "input old password");
    EXPECT_EQ(screen->m_confirmPwdLabel->text().utf8(), "Confirm password");
    fill("secret1", "abcdef", "abcdef");  // six characters are enough
    driver().tapRightBarButton();
    EXPECT_TRUE(driver().alerts().empty());
    EXPECT_NE(driver().topController(), screen);
    EXPECT_EQ(CheckUserInfo("admin", "abcdef"), 1);
    EXPECT_EQ(CheckUserInfo("admin", "secret1"), 0);
    // addAccount() stored 1, so this 0 was written by the password change.
    EXPECT_EQ(store().one("select nAutoLogin from UserInfo"), "0");
    EXPECT_EQ(user->chPassWord().utf8(), "abcdef");
    // The account in memory keeps its flag for the rest of the run.
    EXPECT_EQ(user->nAutoLoginFlag(), 1);

    // The next visit starts with empty fields.
    driver().navigation()->pushViewController(screen, false);
    // This is the same controller object as before, so the empty fields show that the screen
    // clears them itself on a new visit.
    driver().runPending();
    EXPECT_TRUE(screen->m_oldPwdTextField->text().isEmpty());
    EXPECT_TRUE(screen->m_confirmPwdTextField->text().isEmpty());
}

TEST_F(PasswordTest, FormShrinksForTheKeyboardAndBack) {
    open();
    // The 280 of content fits into the 415 of the frame. With a keyboard 200 high the frame would
    // be 215, less than the content, and the form would have to scroll.
    EXPECT_EQ(screen->m_scrollView->frame(), (ui::Rect{0, 0, 320, 415}));
    EXPECT_EQ(screen->m_scrollView->contentSize(), (ui::Size{320, 280}));
    driver().tap(screen->m_confirmPwdTextField);
    const float keyboard = ui::keyboard::bounds().height();
    // With a height of 0 the expected frame would equal the full one, and the next checks would
    // pass without any resize.
    ASSERT_GT(keyboard, 0);
    EXPECT_TRUE(screen->isKeyboardShown());
    EXPECT_EQ(screen->m_scrollView->frame(), (ui::Rect{0, 0, 320, 415 - keyboard}));
    // Moving to another field keeps the keyboard and the size.
    driver().tap(screen->m_oldPwdTextField);
    EXPECT_EQ(screen->m_scrollView->frame().height(), 415 - keyboard);
    // Return walks through the form: old to new, new to confirmation, and on the last field it
    // puts the keyboard away.
    driver().pressReturn(screen->m_oldPwdTextField);
    EXPECT_TRUE(screen->m_newPwdTextField->isFirstResponder());
    driver().pressReturn(screen->m_newPwdTextField);
    driver().pressReturn(screen->m_confirmPwdTextField);
    EXPECT_FALSE(screen->isKeyboardShown());
    EXPECT_EQ(screen->m_scrollView->frame(), (ui::Rect{0, 0, 320, 415}));
    EXPECT_TRUE(driver().alerts().empty());  // return does not confirm
}

TEST_F(PasswordTest, KeystrokeFilter) {
    struct Case {
        std::string text;
        base::Range range;
        std::string replacement;
        bool allowed;
    };
    const std::string full(32, 'x');
    // A range is a position and a length: {32, 0} inserts at the end, {31, 1} with an empty text
    // deletes the last character. A full field still lets deletion and the newline of the return
    // key through. The quote is refused when inserted alone, but accepted when it replaces a
    // selected character or comes inside a longer text such as "a'b".
    const Case cases[] = {
        {full, {32, 0}, "a", false}, {full, {31, 1}, "", true},
        {full, {32, 0}, "\n", true}, {"ab", {2, 0}, "'", false},
        {"ab", {2, 0}, "%", false},  {"ab", {2, 0}, "\xEF\xBC\x85", false},
        {"ab", {0, 1}, "'", true},   {"ab", {2, 0}, "/*:", true},
        {"ab", {2, 0}, "a'b", true},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "' + '" + c.replacement + "'");
        for (const auto& field : {screen->m_oldPwdTextField, screen->m_newPwdTextField,
                                  screen->m_confirmPwdTextField}) {
            // The text is set first and the screen's filter is then asked directly. Its answer is
            // checked without changing the field, so the cases do not affect each other.
            field->setText(String::fromUTF8(c.text));
            EXPECT_EQ(screen->textFieldShouldChangeCharacters(*field, c.range,
                                                              String::fromUTF8(c.replacement)),
                      c.allowed);
        }
    }
}

namespace {

// The settings object and the stored row differ on purpose: the object has PTZ step 3 and two
// paths, while addAccount() stores speed 5 and sets no path. A test can therefore tell which of
// the two a value came from, and whether anything was written.
class LocalConfigTest : public ScreenTest {
protected:
    void open(bool withSettingsRow = true) {
        launch(ui::Idiom::Phone);
        if (withSettingsRow) {
            // This server name differs from the default kDDNSHost, so a save that put the default
            // back would show.
            id = addAccount("admin", "secret1", 0, "ddns.kept.example");
        } else {
            // Registers the account alone, without AddLocalCfg(), so LocalCfgInfo has no row for
            // the screen to update.
            STRU_USER_INFO u;
            snprintf(u.chUserName, sizeof u.chUserName, "admin");
            snprintf(u.chPassWord, sizeof u.chPassWord, "secret1");
            ASSERT_EQ(RegUser(&u), 1);
            id = u.nUserID;
        }
        user = base::make<model::UserInfo>();
        user->setNUserID(id);
        user->setChUserName("admin");
        cfg = base::make<model::LocalConfigInfo>();
        cfg->setNUserID(id);
        cfg->setCapturePath("/photos");
        cfg->setRecordPath("/records");
        cfg->setPtzStepVal(3);
        screen = base::make<app::LocalConfigController>(String("LocalConfig"));
        screen->setM_userInfo(user);
        screen->setM_localCfgInfo(cfg);
        showPushed(screen);
    }
    // Reads without a where clause, which suits the single account of these tests. With an empty
    // table the result is "<no row>", not an empty string.
    std::string stored(const char* column) const {
        return store().one(std::string("select ") + column + " from LocalCfgInfo");
    }
    int id = 0;
    Ref<model::UserInfo> user;
    Ref<model::LocalConfigInfo> cfg;
    Ref<app::LocalConfigController> screen;
};

}  // namespace

TEST_F(LocalConfigTest, ShowsTheSettingsObjectOnEveryVisit) {
    open();
    EXPECT_EQ(screen->title().utf8(), "Local Config");
    EXPECT_EQ(screen->m_ptzStepLabel->text().utf8(), "PTZ step");
    EXPECT_EQ(screen->m_capturePathTextField->text().utf8(), "/photos");
    EXPECT_EQ(screen->m_recordPathTextField->text().utf8(), "/records");
    EXPECT_FLOAT_EQ(screen->m_ptzStepSlider->value(), 3);
    EXPECT_EQ(screen->m_ptzStepValLabel->text().utf8(), "3");
    EXPECT_FALSE(screen->m_autoLoginSwitch->isOn());

    // Leaving by the back button stores nothing and drops the edits.
    screen->m_capturePathTextField->setText("/elsewhere");
    // The object holds 3 and the row 5, so 6 would stand out in either place if leaving the screen
    // saved it.
    driver().slide(screen->m_ptzStepSlider, 6);
    driver().tapBack();
    EXPECT_EQ(stored("chPicPath"), "");
    EXPECT_EQ(stored("nSpeed"), "5");
    driver().navigation()->pushViewController(screen, false);
    driver().runPending();
    EXPECT_EQ(screen->m_capturePathTextField->text().utf8(), "/photos");
    EXPECT_EQ(screen->m_ptzStepValLabel->text().utf8(), "3");
}

TEST_F(LocalConfigTest, SliderRoundsHalfUp) {
    struct Case {
        float value;
        const char* step;
    };
    // The halves tell the rounding rule apart: 6.5 gives 7 and 4.5 gives 5, where rounding half to
    // even would give 6 and 4.
    const Case cases[] = {{6.5f, "7"}, {6.49f, "6"}, {4.5f, "5"}, {4.49f, "4"}, {1.0f, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        open();
        driver().slide(screen->m_ptzStepSlider, c.value);
        EXPECT_EQ(screen->m_ptzStepValLabel->text().utf8(), c.step);
        driver().tapRightBarButton();
        EXPECT_EQ(stored("nSpeed"), c.step);
        EXPECT_EQ(std::to_string(cfg->ptzStepVal()), c.step);
        // Confirming leaves the screen, so each value gets a fresh launch. The store and driver of
        // this round are closed by hand before the next open() replaces them.
        TearDown();
    }
}

TEST_F(LocalConfigTest, ConfirmStoresPathsAndKeepsTheDDNSServer) {
    open();
    screen->m_capturePathTextField->setText("");
    // The quotes and the percent sign must come back unchanged. They would not survive being
    // pasted into SQL text or used as a format string.
    screen->m_recordPathTextField->setText("/rec/'quoted' 100%");
    driver().toggle(screen->m_autoLoginSwitch);
    driver().tapRightBarButton();
    EXPECT_TRUE(driver().alerts().empty());
    EXPECT_NE(driver().topController(), screen);
    EXPECT_EQ(stored("chPicPath"), "");
    EXPECT_EQ(stored("chRecPath"), "/rec/'quoted' 100%");
    // addAccount() put the server in this column and the screen was never given it, so the save
    // has to leave the stored value alone.
    EXPECT_EQ(stored("chReserve1"), "ddns.kept.example");
    // The slider was not moved, so the object's 3 replaces the row's 5.
    EXPECT_EQ(stored("nSpeed"), "3");
    EXPECT_EQ(store().one("select nAutoLogin from UserInfo"), "1");
    EXPECT_EQ(user->nAutoLoginFlag(), 1);
    EXPECT_TRUE(cfg->capturePath().isEmpty());
    EXPECT_EQ(cfg->recordPath().utf8(), "/rec/'quoted' 100%");
}

TEST_F(LocalConfigTest, LongPathsAreCutWholeCharactersAtTheStoreLimit) {
    open();
    // 127 ASCII bytes and a three-byte character: the character does not fit.
    screen->m_capturePathTextField->setText(
        String::fromUTF8(std::string(127, 'p') + "\xE4\xB8\xAD"));
    driver().tapRightBarButton();
    // The field held 130 bytes. Of these 127 come back, with no stray leading byte of the
    // three-byte character at the end.
    EXPECT_EQ(stored("chPicPath"), std::string(127, 'p'));
}

TEST_F(LocalConfigTest, MissingSettingsRowIsReportedAndTheAccountStillWritten) {
    open(false);
    driver().slide(screen->m_ptzStepSlider, 6);
    driver().toggle(screen->m_autoLoginSwitch);
    driver().tapRightBarButton();
    EXPECT_NE(driver().topController(), screen);  // the alert stays over the menu
    EXPECT_EQ(takeAlert(), "Modify local config information failed");
    // Confirm updates an existing row and does not insert a missing one.
    EXPECT_EQ(store().count("LocalCfgInfo"), 0);
    // The slider stood at 6, but the object keeps 3 because the settings were not stored. The
    // account is written separately, so its auto-login flag changes in the store and in memory all
    // the same.
    EXPECT_EQ(cfg->ptzStepVal(), 3);
    EXPECT_EQ(cfg->capturePath().utf8(), "/photos");
    EXPECT_EQ(store().one("select nAutoLogin from UserInfo"), "1");
    EXPECT_EQ(user->nAutoLoginFlag(), 1);
}

TEST_F(LocalConfigTest, PathFieldsTakeAnyCharacterUpTo128) {
    struct Case {
        const char* field;
        std::size_t length;
        base::Range range;
        std::string replacement;
        bool allowed;
    };
    // Unlike the password fields, these accept a lone quote or percent sign. At 128 characters a
    // replacement of equal length, a deletion and a newline still pass, while one more character
    // is refused.
    const Case cases[] = {
        {"m_capturePathTextField", 127, {127, 0}, "'", true},
        {"m_capturePathTextField", 127, {127, 0}, "%", true},
        {"m_capturePathTextField", 128, {128, 0}, "a", false},
        {"m_capturePathTextField", 128, {127, 1}, "", true},
        {"m_capturePathTextField", 128, {0, 1}, "b", true},
        {"m_recordPathTextField", 128, {128, 0}, "a", false},
        {"m_recordPathTextField", 128, {128, 0}, "\n", true},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.length) + " + '" +
                     c.replacement + "'");
        auto field = driver().outlet<ui::TextField>(screen, c.field);
        field->setText(String::fromUTF8(std::string(c.length, 'q')));
        EXPECT_EQ(screen->textFieldShouldChangeCharacters(*field, c.range,
                                                          String::fromUTF8(c.replacement)),
                  c.allowed);
    }
    // Typing through the field stops at 128.
    auto field = screen->m_recordPathTextField;
    field->setText(String::fromUTF8(std::string(126, 'q')));
    driver().tap(field);
    driver().type(field, "abc");
    // From 126 characters, "a" and "b" fit and "c" is refused.
    EXPECT_EQ(field->text().length(), 128u);
    driver().deleteBackward(field);
    EXPECT_EQ(field->text().length(), 127u);
}

TEST_F(ScreenTest, AboutTextsAndAlarmButton) {
    for (bool table : {true, false}) {
        SCOPED_TRACE(table ? "with the strings table" : "without localized entries");
        launch(ui::Idiom::Phone);
        if (!table) {
            base::SettingsTesting::setOverride("language", "none");
            // The strings are reloaded after the override and before the screen is made, so that
            // its labels and title are looked up without the table.
            base::reloadLocalizedStrings();
        }
        auto about = base::make<app::AboutViewController>(String("AboutView"));
        showPushed(about);
        EXPECT_EQ(about->title().utf8(), "About");
        EXPECT_EQ(about->m_softNameLabel->text().utf8(), table ? "Software" : "SoftName");
        EXPECT_EQ(about->m_versionLabel->text().utf8(), "Version");
        EXPECT_EQ(about->m_softNameVal->text().utf8(), "Orvo-Pocket");
        EXPECT_EQ(about->m_versionVal->text().utf8(), "V2.00.01 build20120903");
        EXPECT_FLOAT_EQ(about->view()->backgroundColor()->green, 203.0f / 255.0f);

        // Holding both controllers keeps the first one alive. Otherwise the second could be
        // allocated at the same address, and the comparison after the loop would prove nothing.
        std::vector<Ref<ui::ViewController>> lists;
        for (int press = 0; press < 2; ++press) {
            driver().tapRightBarButton();
            auto list = std::dynamic_pointer_cast<app::AlarmController>(driver().topController());
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(driver().navigation()->backButtonTitle().utf8(),
                      table ? "Back" : "alarm controller back button title");
            lists.push_back(list);
            driver().tapBack();
            EXPECT_EQ(driver().topController(), about);
        }
        EXPECT_NE(lists[0], lists[1]);
        TearDown();
    }
}

TEST_F(ScreenTest, HelpPageLoads) {
    for (auto idiom : {ui::Idiom::Phone, ui::Idiom::Tablet}) {
        SCOPED_TRACE(idiom == ui::Idiom::Phone ? "phone" : "tablet");
        launch(idiom);
        auto help = base::make<app::HelpViewController>(
            String(idiom == ui::Idiom::Tablet ? "HelpView-iPad" : "HelpView"));
        showPushed(help);
        EXPECT_EQ(help->title().utf8(), "Help");
        // The page loads while the main loop runs, so the checks on the web view and the activity
        // indicator wait until loading has ended. If it does not end within the limit of 5, the
        // test stops here.
        ASSERT_TRUE(driver().runUntil([&] { return !help->m_webView->isLoading(); }, 5));
        EXPECT_FALSE(help->m_webView->isHidden());
        EXPECT_FALSE(help->m_activityView->isAnimating());
        EXPECT_NE(help->m_webView->loadedContent().find("Orvo-Pocket help"), std::string::npos);
        EXPECT_NE(help->m_webView->url().utf8().find("/help.htm"), std::string::npos);
        TearDown();
    }
}
