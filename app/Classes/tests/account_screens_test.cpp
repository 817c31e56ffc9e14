// The registration and login screens: their checks and alerts (the store
// read through a second connection stays unchanged on every refusal), the
// keystroke filter of their fields, the frames per idiom with the keyboard
// up and down, and what a success stores and hands to the delegate's objects.
#include <string>

#include "LocalConfigInfo.h"
#include "LoginViewController.h"
#include "MainMenuController.h"
#include "MainMenuControlleriPad.h"
#include "RegViewController.h"
#include "UserInfo.h"
#include "screen_support.h"
#include <orvo/ui/Events.h>

namespace app = orvo::app;
namespace model = orvo::model;
using namespace screentest;

namespace {

// One byte over the 32-byte name limit, while k32Ascii below sits exactly on it. Together they
// test both sides of the boundary: 33 bytes raise an alert, 32 bytes are registered.
const std::string k33Ascii(33, 'n');
const std::string k32Ascii(32, 'n');
// Eleven three-byte characters: 33 bytes.
std::string threeByteName(int n) {
    // The limit counts bytes, not characters. With n = 11 the name would pass a 32-character limit
    // easily, but its 33 bytes are refused. An n of zero or less gives an empty string.
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xE4\xB8\xAD";
    return s;
}

// Registration fixture. A test calls open() before anything else, because the members are filled
// there and not during set-up; this lets a test pick the idiom or open the screen several times.
// user and cfg are the very objects the screen receives, so a test can read from them what a
// registration wrote.
class RegistrationTest : public ScreenTest {
protected:
    void open(ui::Idiom idiom = ui::Idiom::Phone) {
        // Launching comes first, so that the screen is built and shown for the idiom under test.
        // The nib name below has to match that idiom.
        launch(idiom);
        user = base::make<model::UserInfo>();
        cfg = base::make<model::LocalConfigInfo>();
        reg = base::make<app::RegViewController>(
            String(idiom == ui::Idiom::Tablet ? "RegView-iPad" : "RegView"));
        // Both objects are handed over before the screen is shown and stay referenced by the
        // fixture, which is how the tests see the id, name and settings a success puts in them.
        reg->setM_userInfo(user);
        reg->setM_localCfgInfo(cfg);
        nav = showAsRoot(reg);
    }
    // Sets the texts directly instead of typing them. Entries that the keystroke filter would
    // stop, such as a 33-byte name, thus still reach the checks behind the button. The strings are
    // UTF-8 bytes, hence fromUTF8.
    void fill(const std::string& name, const std::string& password, const std::string& confirm) {
        reg->m_nameField->setText(String::fromUTF8(name));
        reg->m_passwordField->setText(String::fromUTF8(password));
        reg->m_confirmPWField->setText(String::fromUTF8(confirm));
    }
    Ref<model::UserInfo> user;
    Ref<model::LocalConfigInfo> cfg;
    Ref<app::RegViewController> reg;
    Ref<ui::NavigationController> nav;
};

// One refused entry: a label for the failure trace, the three field texts and the exact alert text
// expected.
struct RegCase {
    const char* what;
    std::string name, password, confirm;
    const char* alert;
};

}  // namespace

TEST_F(RegistrationTest, RefusedEntriesShowTheirAlertAndStoreNothing) {
    // Several rows pin the order of the checks, not just their results. A 5-byte password with a
    // 33-byte confirmation gets the short alert, so the minimum is tested on both fields before
    // the maximum. "123456" against "12345" also gets the short alert, so the comparison comes
    // after the length checks. "123456 " against "123456" counts as unmatched, so passwords are
    // compared with their blanks.
    const RegCase cases[] = {
        {"only spaces", "   ", "123456", "123456", "User name cannot be null"},
        {"tabs and spaces", "\t \t", "123456", "123456", "User name cannot be null"},
        {"33-byte name", k33Ascii, "123456", "123456",
         "Length of user name cannot exceed 32 characters"},
        {"eleven 3-byte characters", threeByteName(11), "123456", "123456",
         "Length of user name cannot exceed 32 characters"},
        {"5-byte password", "admin", "12345", "12345",
         "Password length must be greater than 6 characters"},
        {"5-byte confirmation", "admin", "123456", "12345",
         "Password length must be greater than 6 characters"},
        {"short check before length check", "admin", "12345", std::string(33, 'p'),
         "Password length must be greater than 6 characters"},
        {"33-byte password", "admin", std::string(33, 'p'), std::string(33, 'p'),
         "Length of password cannot exceed 32 characters"},
        {"mismatch", "admin", "123456", "123457", "Password unmatched, please try again"},
        {"trailing space differs", "admin", "123456 ", "123456",
         "Password unmatched, please try again"},
    };
    open();
    // The cases run on one screen, so each refusal must also leave the form usable for the next
    // entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fill(c.name, c.password, c.confirm);
        driver().tap(reg->m_regButton);
        EXPECT_EQ(takeAlert(), c.alert);
        // Both tables are checked because a successful registration writes a row to each; a
        // refusal must not leave half an account behind.
        EXPECT_EQ(store().count("UserInfo"), 0);
        EXPECT_EQ(store().count("LocalCfgInfo"), 0);
        EXPECT_EQ(driver().topController(), reg);
        // The fields keep what was typed.
        EXPECT_EQ(reg->m_nameField->text().utf8(), c.name);
    }
    // An id still at 0 after the whole table shows that no refused entry reached the shared user
    // object.
    EXPECT_EQ(user->nUserID(), 0);
}

TEST_F(RegistrationTest, StoreRefusalReadsRegistrationFailed) {
    open();
    // The name is taken before the tap, and the entry itself passes the field checks, so the
    // failure can only come from storing the account.
    addAccount("taken", "secret1", 0);
    fill("taken", "123456", "123456");
    driver().tap(reg->m_regButton);
    EXPECT_EQ(takeAlert(), "User registeration failed");
    // One row in each table is what addAccount left. A second settings row would mean that the
    // refused registration had stored part of its data.
    EXPECT_EQ(store().count("UserInfo"), 1);
    EXPECT_EQ(store().count("LocalCfgInfo"), 1);
}

// The account row deleted from outside the app (its settings row stays):
// registering again creates the account, which gets the old id, and takes
// the row over with fresh settings; no alert, the main menu opens.
TEST_F(RegistrationTest, AgainAfterTheAccountRowWasLostTheLeftSettingsAreReplaced) {
    open();
    // The id is kept because the test depends on the new account getting the same one.
    const int old = addAccount("former", "secret1", 0, "old.example.net");
    {
        // A separate connection, closed again before the app registers, changes the store without
        // the app taking part.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
        // Speed 9 and the picture path differ from the fresh values, 5 and an empty path, so any
        // value surviving from the old row would show below. Only the UserInfo row is deleted,
        // which leaves the settings row without an account.
        EXPECT_EQ(sqlite3_exec(db,
                               "update LocalCfgInfo set nSpeed = 9, chPicPath = '/old/photos'; "
                               "delete from UserInfo",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // These are assertions that stop the test: without an empty account table and a left settings
    // row, the rest would prove nothing about replacing it.
    ASSERT_EQ(store().count("UserInfo"), 0);
    ASSERT_EQ(store().count("LocalCfgInfo"), 1);
    fill("owner", "123456", "123456");
    driver().tap(reg->m_regButton);
    EXPECT_EQ(takeAlert(), "");
    EXPECT_NE(std::dynamic_pointer_cast<app::MainMenuController>(driver().topController()),
              nullptr);
    // Reusing the id is what makes the new account meet the old settings row, since that row is
    // found by nUserID.
    const std::string id = store().one("select nUserID from UserInfo where chUserName = 'owner'");
    EXPECT_EQ(id, std::to_string(old)) << "the new account has the lost one's id";
    EXPECT_EQ(store().count("LocalCfgInfo"), 1);
    // One string covers the whole row: with id 1 it reads 1|5||| followed by the host, the two
    // paths being empty. In SQLite a NULL operand makes the whole concatenation NULL, so the paths
    // must be empty strings and not NULL. The host also replaces old.example.net.
    EXPECT_EQ(store().one("select nUserID || '|' || nSpeed || '|' || chPicPath || '|' || "
                          "chRecPath || '|' || chReserve1 from LocalCfgInfo"),
              id + "|5|||" + kDDNSHost);
    EXPECT_EQ(std::to_string(user->nUserID()), id);
    EXPECT_EQ(cfg->ptzStepVal(), 5);
}

TEST_F(RegistrationTest, TrimmedNameUntrimmedPasswordAndTheMenu) {
    for (auto idiom : {ui::Idiom::Phone, ui::Idiom::Tablet}) {
        SCOPED_TRACE(idiom == ui::Idiom::Phone ? "phone" : "tablet");
        open(idiom);
        // 6 bytes with its blanks: accepted as typed.
        fill("  admin\t", " 1234 ", " 1234 ");
        driver().tap(reg->m_regButton);
        EXPECT_TRUE(driver().alerts().empty());
        // Reading the whole column, not a single value, also proves that there is exactly one
        // account. The stored name has lost the blanks and the tab around it.
        EXPECT_EQ(store().column("select chUserName from UserInfo"),
                  std::vector<std::string>{"admin"});
        EXPECT_EQ(store().one("select nAutoLogin from UserInfo"), "0");
        // The pair shows that the password is stored with its blanks: " 1234 " matches and "1234"
        // does not. Trimmed, it would have only 4 bytes and fall under the minimum.
        EXPECT_EQ(CheckUserInfo("admin", " 1234 "), 1);
        EXPECT_EQ(CheckUserInfo("admin", "1234"), 0);
        // The id is read from the store and then used to find the settings row and to compare both
        // shared objects, which ties all four together.
        const std::string id = store().one("select nUserID from UserInfo");
        EXPECT_EQ(store().one("select nSpeed from LocalCfgInfo where nUserID = " + id), "5");
        EXPECT_EQ(store().one("select chPicPath || '|' || chRecPath from LocalCfgInfo"), "|");
        EXPECT_EQ(store().one("select chReserve1 from LocalCfgInfo"), kDDNSHost);

        // From here on the objects passed to the screen are checked; they must agree with the rows
        // just read.
        EXPECT_EQ(std::to_string(user->nUserID()), id);
        EXPECT_EQ(user->chUserName().utf8(), "admin");
        EXPECT_EQ(user->chPassWord().utf8(), " 1234 ");
        EXPECT_EQ(user->nAutoLoginFlag(), 0);
        EXPECT_EQ(std::to_string(cfg->nUserID()), id);
        EXPECT_EQ(cfg->ptzStepVal(), 5);
        EXPECT_EQ(cfg->dnsAdress().utf8(), kDDNSHost);

        auto top = driver().topController();
        // The tablet has a menu class of its own, so the type is tested and not only the nib name.
        // The phone branch must assert, since it dereferences the cast result.
        if (idiom == ui::Idiom::Tablet) {
            ASSERT_NE(std::dynamic_pointer_cast<app::MainMenuControlleriPad>(top), nullptr);
            EXPECT_EQ(top->nibName().utf8(), "MainMenuViewController-iPad");
        } else {
            auto menu = std::dynamic_pointer_cast<app::MainMenuController>(top);
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(menu->tableStyle(), ui::TableViewStyle::Plain);
        }
        // Called by hand so that the next idiom starts from a new launch. GoogleTest calls
        // TearDown once more after the body, so it has to tolerate a second call with nothing
        // open.
        TearDown();
    }
}

TEST_F(RegistrationTest, LongestNameIsRegistered) {
    open();
    fill(k32Ascii, "123456", "123456");
    driver().tap(reg->m_regButton);
    EXPECT_TRUE(driver().alerts().empty());
    EXPECT_EQ(store().one("select chUserName from UserInfo"), k32Ascii);
}

TEST_F(RegistrationTest, ScreenTexts) {
    open();
    EXPECT_EQ(reg->m_regTitleLabel->text().utf8(), "Please input information to create user");
    EXPECT_EQ(reg->m_nameLabel->text().utf8(), "User name");
    EXPECT_EQ(reg->m_passwordLabel->text().utf8(), "Password");
    EXPECT_EQ(reg->m_confirmPWLabel->text().utf8(), "Confirm");
    EXPECT_EQ(reg->m_regButton->titleForState(ui::ControlState::Normal).utf8(), "Register");
    EXPECT_TRUE(nav->isNavigationBarHidden());
    // The colour channel is 30 of 255 as a float, hence the comparison that allows for rounding.
    EXPECT_FLOAT_EQ(reg->m_nameLabel->textColor()->red, 30.0f / 255.0f);
    // The edit menu never stays over the form.
    ui::EditMenu::shared().setMenuVisible(true);
    // The question is answered with yes, yet asking it also closes the shared edit menu. The menu
    // must therefore be made visible before this call and checked after it.
    EXPECT_TRUE(reg->canPerformAction("copy:", nullptr));
    EXPECT_FALSE(ui::EditMenu::shared().isMenuVisible());
}

namespace {

// Login fixture with one stored account, admin with secret1. As with registration, open() has to
// run first, and user is the object the screen works on.
class LoginTest : public ScreenTest {
protected:
    void open(ui::Idiom idiom = ui::Idiom::Phone, int storedAutoLogin = 0) {
        launch(idiom);
        id = addAccount("admin", "secret1", storedAutoLogin);
        user = base::make<model::UserInfo>();
        // Id, name and flag are copied from the stored account but the password is not. An empty
        // chPassWord afterwards therefore means that no login has succeeded.
        user->setNUserID(id);
        user->setChUserName("admin");
        user->setNAutoLoginFlag(storedAutoLogin);
        login = base::make<app::LoginViewController>(
            String(idiom == ui::Idiom::Tablet ? "LoginView-iPad" : "LoginView"));
        login->setM_userInfo(user);
        showAsRoot(login);
    }
    // Reads the row and not the user object, so the two can be checked against each other. It
    // names no account because the fixture stores just one.
    std::string storedAutoLogin() const { return store().one("select nAutoLogin from UserInfo"); }
    int id = 0;
    Ref<model::UserInfo> user;
    Ref<app::LoginViewController> login;
};

struct LoginCase {
    const char* what;
    std::string name, password;
    const char* alert;
};

}  // namespace

TEST_F(LoginTest, RefusedLoginsChangeNothing) {
    // Wrong, empty and unknown entries share one alert, so the text does not tell which field was
    // wrong. The over-long entries get their own alerts, each naming the field.
    const LoginCase cases[] = {
        {"wrong password", "admin", "secret2", "User name or Password not correct"},
        {"empty password", "admin", "", "User name or Password not correct"},
        {"empty name", "", "secret1", "User name or Password not correct"},
        {"other name", "root", "secret1", "User name or Password not correct"},
        {"33-byte name", k33Ascii, "secret1", "Length of user name cannot exceed 32 characters"},
        {"33-byte password", "admin", std::string(33, 'p'),
         "Length of password cannot exceed 32 characters"},
    };
    open();
    // The stored flag is 0 and the switch is now on. A refused login that saved the switch too
    // early would turn the stored "0" into "1" in the loop.
    driver().toggle(login->m_autoLoginSwitch);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        login->m_nameField->setText(String::fromUTF8(c.name));
        login->m_passwordField->setText(String::fromUTF8(c.password));
        driver().tap(login->m_loginButton);
        EXPECT_EQ(takeAlert(), c.alert);
        EXPECT_EQ(storedAutoLogin(), "0");
        EXPECT_EQ(driver().topController(), login);
    }
    EXPECT_EQ(user->nAutoLoginFlag(), 0);
    EXPECT_TRUE(user->chPassWord().isEmpty());
}

TEST_F(LoginTest, OpeningShowsTheStoredNameAndTheSwitch) {
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        open(ui::Idiom::Phone, flag);
        EXPECT_EQ(login->m_nameField->text().utf8(), "admin");
        EXPECT_TRUE(login->m_passwordField->text().isEmpty());
        EXPECT_EQ(login->m_autoLoginSwitch->isOn(), flag != 0);
        EXPECT_EQ(login->m_autoLabel->text().utf8(), "Auto Login");
        EXPECT_EQ(login->m_loginButton->titleForState(ui::ControlState::Normal).utf8(), "Login");
        TearDown();
    }
}

TEST_F(LoginTest, TrimmedNameLogsInAndStoresTheSwitch) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        // The account starts with the opposite flag, so the login has to change the stored value:
        // 0 becomes 1 in the first pass and 1 becomes 0 in the second.
        open(ui::Idiom::Phone, on ? 0 : 1);
        login->m_nameField->setText(" admin\t");
        login->m_passwordField->setText("secret1");
        if (login->m_autoLoginSwitch->isOn() != on) driver().toggle(login->m_autoLoginSwitch);
        driver().tap(login->m_loginButton);
        EXPECT_TRUE(driver().alerts().empty());
        // The switch has to arrive in the store here and in the user object below; either one
        // alone would leave them out of step.
        EXPECT_EQ(storedAutoLogin(), on ? "1" : "0");
        EXPECT_EQ(store().one("select chUserName from UserInfo"), "admin");
        EXPECT_EQ(CheckUserInfo("admin", "secret1"), 1);
        EXPECT_EQ(user->chUserName().utf8(), "admin");
        EXPECT_EQ(user->chPassWord().utf8(), "secret1");
        EXPECT_EQ(user->nAutoLoginFlag(), on ? 1 : 0);
        EXPECT_NE(std::dynamic_pointer_cast<app::MainMenuController>(driver().topController()),
                  nullptr);
        TearDown();
    }
}

namespace {

enum class Screen { Reg, Login };
// One edit put to the filter: the field holds text, range gives the position and length to be
// replaced, and replacement is what goes in. On a full field {32, 0} with "a" is typing at the
// end, {31, 1} with an empty replacement deletes the last character.
struct KeyCase {
    Screen screen;
    const char* field;
    std::string text;
    base::Range range;
    std::string replacement;
    bool allowed;
};

}  // namespace

TEST_F(ScreenTest, AccountFieldsKeystrokeFilter) {
    // One byte below the limit, for the case where a 3-byte character takes the field past it.
    const std::string name31(31, 'a');
    // A refused character is stopped only when inserted alone: "a/b'c" passes, and so does "'"
    // replacing a selected character. On a full field an insertion is refused but a newline, a
    // deletion and a replacement pass. The filter looks at the length before the edit, so 31 bytes
    // plus a 3-byte character gives 34 and is allowed; the button's length check covers that. Name
    // fields refuse more characters than password fields, where "/", "*" and the double quote are
    // accepted.
    const KeyCase cases[] = {
        {Screen::Reg, "m_nameField", "", {0, 0}, "'", false},
        {Screen::Reg, "m_nameField", "", {0, 0}, "%", false},
        {Screen::Reg, "m_nameField", "", {0, 0}, "\xEF\xBC\x85", false},
        {Screen::Reg, "m_nameField", "ab", {2, 0}, ":", false},
        {Screen::Reg, "m_nameField", "ab", {2, 0}, "/", false},
        {Screen::Reg, "m_nameField", "ab", {2, 0}, "?", false},
        {Screen::Reg, "m_nameField", "ab", {2, 0}, "*", false},
        {Screen::Reg, "m_nameField", "ab", {2, 0}, "<", false},
        {Screen::Reg, "m_nameField", "ab", {2, 0}, ">", false},
        {Screen::Reg, "m_nameField", "ab", {2, 0}, "|", false},
        {Screen::Reg, "m_nameField", "ab", {2, 0}, "\\", false},
        {Screen::Reg, "m_nameField", "ab", {2, 0}, "\"", false},
        {Screen::Reg, "m_nameField", "ab", {2, 0}, "c", true},
        // A paste that merely contains a refused character passes.
        {Screen::Reg, "m_nameField", "", {0, 0}, "a/b'c", true},
        {Screen::Reg, "m_nameField", k32Ascii, {32, 0}, "a", false},
        {Screen::Reg, "m_nameField", k32Ascii, {32, 0}, "\n", true},
        {Screen::Reg, "m_nameField", k32Ascii, {31, 1}, "", true},
        {Screen::Reg, "m_nameField", k32Ascii, {0, 1}, "b", true},
        {Screen::Reg, "m_nameField", "ab", {0, 1}, "'", true},
        // Below the limit a several-byte character may still go in.
        {Screen::Reg, "m_nameField", name31, {31, 0}, "\xE4\xB8\xAD", true},
        {Screen::Reg, "m_passwordField", "ab", {2, 0}, "/", true},
        {Screen::Reg, "m_passwordField", "ab", {2, 0}, "*", true},
        {Screen::Reg, "m_passwordField", "ab", {2, 0}, "'", false},
        {Screen::Reg, "m_passwordField", k32Ascii, {32, 0}, "a", false},
        {Screen::Reg, "m_confirmPWField", "ab", {2, 0}, "%", false},
        {Screen::Reg, "m_confirmPWField", "ab", {2, 0}, "\"", true},
        {Screen::Reg, "m_confirmPWField", k32Ascii, {32, 0}, "a", false},
        {Screen::Login, "m_nameField", "ab", {2, 0}, "*", false},
        {Screen::Login, "m_nameField", "ab", {2, 0}, "%", false},
        {Screen::Login, "m_nameField", k32Ascii, {32, 0}, "a", false},
        {Screen::Login, "m_passwordField", "ab", {2, 0}, "*", true},
        {Screen::Login, "m_passwordField", "ab", {2, 0}, "%", false},
        {Screen::Login, "m_passwordField", k32Ascii, {32, 0}, "a", false},
        {Screen::Login, "m_passwordField", k32Ascii, {32, 0}, "\n", true},
    };
    launch(ui::Idiom::Phone);
    auto reg = base::make<app::RegViewController>(String("RegView"));
    auto login = base::make<app::LoginViewController>(String("LoginView"));
    // The login screen takes its name and switch from this object, so it is set before the view is
    // asked for.
    login->setM_userInfo(base::make<model::UserInfo>());
    // Neither screen is shown here. Their views are requested before the loop looks up the fields
    // by name.
    reg->view();
    login->view();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen == Screen::Reg ? "registration " : "login ") + c.field +
                     " '" + c.text + "' + '" + c.replacement + "'");
        // Both branches are converted to the base reference because the two controller types have
        // no common type of their own for the conditional.
        Ref<ui::ViewController> screen =
            c.screen == Screen::Reg ? Ref<ui::ViewController>(reg) : Ref<ui::ViewController>(login);
        auto field = driver().outlet<ui::TextField>(screen, c.field);
        field->setText(String::fromUTF8(c.text));
        // The cast goes sideways from the controller to its delegate interface. The assertion
        // below then proves that the field reports to this screen, so calling the filter directly
        // takes the same route as a keystroke.
        auto* filter = dynamic_cast<ui::TextFieldDelegate*>(screen.get());
        ASSERT_EQ(field->delegate().get(), filter);
        // The call only asks for permission. Each case sets its own text first, so the order of
        // the rows does not matter.
        EXPECT_EQ(filter->textFieldShouldChangeCharacters(*field, c.range,
                                                          String::fromUTF8(c.replacement)),
                  c.allowed);
    }
}

TEST_F(RegistrationTest, TypingGoesThroughTheFilter) {
    open();
    driver().tap(reg->m_nameField);
    // Typing is filtered character by character: "'", "/" and "%" drop out and "admin" remains.
    // Offered as one paste, the string would have passed whole.
    driver().type(reg->m_nameField, "ad'm/in%");
    EXPECT_EQ(reg->m_nameField->text().utf8(), "admin");
    driver().pressReturn(reg->m_nameField);
    // The password field lets "/" through and drops only the quote, so "ab/c'd" becomes "ab/cd".
    driver().type(reg->m_passwordField, "ab/c'd");
    EXPECT_EQ(reg->m_passwordField->text().utf8(), "ab/cd");
}

namespace {

// Frames of three parts of the form, compared in both its normal and its raised position.
struct FormFrames {
    ui::Rect nameField, button, background;
};

}  // namespace

TEST_F(RegistrationTest, FramesFollowTheKeyboard) {
    struct Case {
        ui::Idiom idiom;
        FormFrames normal, raised;
        ui::Rect raisedTitle;
        bool keyboardKeyLowers;
    };
    // Raised frames are written out because no single offset gives them all. On the phone field,
    // button and background move up by 165 (195 to 30, 351 to 186, 165 to 0). On the tablet they
    // move by 165, 163 and 160. The phone's raised title, at -60 with height 60, ends exactly at
    // the top edge and so is out of sight.
    const Case cases[] = {
        {ui::Idiom::Phone,
         {{140, 195, 150, 25}, {3, 351, 314, 54}, {0, 165, 320, 295}},
         {{140, 30, 150, 25}, {3, 186, 314, 54}, {0, 0, 320, 295}},
         {103, -60, 213, 60},
         false},
        {ui::Idiom::Tablet,
         {{309, 429, 285, 29}, {106, 719, 557, 84}, {0, 160, 768, 740}},
         {{309, 264, 285, 29}, {106, 556, 557, 84}, {0, 0, 768, 740}},
         {266, 60, 378, 60},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idiom == ui::Idiom::Phone ? "phone" : "tablet");
        open(c.idiom);
        // Reads the frames directly after each action without waiting, so the new layout must be
        // in place as soon as the animation is started.
        auto expect = [&](const FormFrames& f) {
            EXPECT_EQ(reg->m_nameField->frame(), f.nameField);
            EXPECT_EQ(reg->m_regButton->frame(), f.button);
            EXPECT_EQ(reg->m_buttomImage->frame(), f.background);
        };
        expect(c.normal);
        // Emptied first so that the last entry read below belongs to this tap and not to opening
        // the screen.
        ui::animations::clearLog();
        driver().tap(reg->m_passwordField);
        expect(c.raised);
        EXPECT_EQ(reg->m_regTitleLabel->frame(), c.raisedTitle);
        // Stops the test on an empty log, which has no last entry to read.
        ASSERT_FALSE(ui::animations::log().empty());
        EXPECT_EQ(ui::animations::log().back().name, "reg.animation");

        // Return moves on to the confirmation, still raised; its return lowers the form.
        driver().pressReturn(reg->m_passwordField);
        EXPECT_TRUE(reg->m_confirmPWField->isFirstResponder());
        expect(c.raised);
        driver().pressReturn(reg->m_confirmPWField);
        EXPECT_FALSE(reg->m_confirmPWField->isFirstResponder());
        expect(c.normal);

        // The keyboard's own key lowers the form on the tablet only.
        driver().tap(reg->m_nameField);
        // Moving from the name to the password keeps a field editing, so the form is still raised
        // when the keyboard's key is used.
        driver().pressReturn(reg->m_nameField);
        EXPECT_TRUE(reg->m_passwordField->isFirstResponder());
        driver().hideKeyboard();
        expect(c.keyboardKeyLowers ? c.normal : c.raised);
        TearDown();
    }
}

TEST_F(LoginTest, FramesFollowTheKeyboard) {
    struct Case {
        ui::Idiom idiom;
        ui::Rect normalName, raisedName, normalSwitch, raisedSwitch, normalButton, raisedButton;
        bool keyboardKeyLowers;
    };
    // Unlike the registration form, the parts checked here move together: by 165 on the phone (195
    // to 30, 300 to 135, 351 to 186) and by 132 on the tablet (423 to 291, 601 to 469, 719 to
    // 587).
    const Case cases[] = {
        {ui::Idiom::Phone,
         {150, 195, 150, 25},
         {150, 30, 150, 25},
         {150, 300, 150, 25},
         {150, 135, 150, 25},
         {3, 351, 314, 54},
         {3, 186, 314, 54},
         false},
        {ui::Idiom::Tablet,
         {336, 423, 256, 29},
         {336, 291, 256, 29},
         {336, 601, 94, 27},
         {336, 469, 94, 27},
         {106, 719, 557, 84},
         {106, 587, 557, 84},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idiom == ui::Idiom::Phone ? "phone" : "tablet");
        open(c.idiom);
        auto expect = [&](bool raised) {
            EXPECT_EQ(login->m_nameField->frame(), raised ? c.raisedName : c.normalName);
            EXPECT_EQ(login->m_autoLoginSwitch->frame(), raised ? c.raisedSwitch : c.normalSwitch);
            EXPECT_EQ(login->m_loginButton->frame(), raised ? c.raisedButton : c.normalButton);
        };
        expect(false);
        ui::animations::clearLog();
        driver().tap(login->m_nameField);
        expect(true);
        ASSERT_FALSE(ui::animations::log().empty());
        EXPECT_EQ(ui::animations::log().back().name, "login.animation");
        // Return in the name field passes the focus on and keeps the form raised; in the password
        // field it ends editing and lowers it.
        driver().pressReturn(login->m_nameField);
        EXPECT_TRUE(login->m_passwordField->isFirstResponder());
        expect(true);
        driver().pressReturn(login->m_passwordField);
        EXPECT_FALSE(login->m_passwordField->isFirstResponder());
        expect(false);

        driver().tap(login->m_passwordField);
        driver().hideKeyboard();
        // True means raised, hence the negation: the phone form stays up after the keyboard's key,
        // the tablet form comes down.
        expect(!c.keyboardKeyLowers);
        TearDown();
    }
}

// With a hardware keyboard (the window's) neither form makes room for a
// keyboard, Tab and Shift-Tab move between the fields, and Return in the
// last field does what the form's button does.
TEST_F(RegistrationTest, WithAHardwareKeyboardTheFormStaysPutAndReturnRegisters) {
    open();
    ui::keyboard::setOnScreen(false);
    // The keyboard setting is global and would reach later tests. The destructor puts it back on
    // every way out of the test, including the early return of a failed ASSERT.
    struct Restore {
        ~Restore() { ui::keyboard::setOnScreen(true); }
    } restore;
    // Taken before any field has the focus, as the position the form must keep while fields are
    // edited.
    const ui::Rect field = reg->m_nameField->frame(), button = reg->m_regButton->frame();
    driver().tap(reg->m_nameField);
    EXPECT_EQ(reg->m_nameField->frame(), field);
    EXPECT_EQ(reg->m_regButton->frame(), button);
    EXPECT_FALSE(ui::keyboard::isShown());
    driver().type(reg->m_nameField, "owner");
    // The flag gives the direction: true is Tab, false is Shift-Tab.
    ASSERT_TRUE(ui::events::moveFocus(driver().window(), true));
    EXPECT_TRUE(reg->m_passwordField->isFirstResponder());
    ui::events::moveFocus(driver().window(), true);
    EXPECT_TRUE(reg->m_confirmPWField->isFirstResponder());
    ui::events::moveFocus(driver().window(), false);
    EXPECT_TRUE(reg->m_passwordField->isFirstResponder()) << "Shift-Tab goes back";
    driver().type(reg->m_passwordField, "Secret_77");
    // Shift-Tab left the focus in the password field, so another Tab is needed before the
    // confirmation can be typed.
    ui::events::moveFocus(driver().window(), true);
    driver().type(reg->m_confirmPWField, "Secret_77");
    EXPECT_EQ(reg->m_nameField->frame(), field);
    driver().pressReturn(reg->m_confirmPWField);
    // The streamed takeAlert() runs only when the expectation fails, so it names an unexpected
    // alert without touching anything in a passing run.
    EXPECT_TRUE(driver().alerts().empty()) << takeAlert();
    EXPECT_EQ(store().one("select chUserName from UserInfo"), "owner");
}

TEST_F(LoginTest, WithAHardwareKeyboardTheFormStaysPutAndReturnLogsIn) {
    open();
    ui::keyboard::setOnScreen(false);
    struct Restore {
        ~Restore() { ui::keyboard::setOnScreen(true); }
    } restore;
    const ui::Rect field = login->m_nameField->frame();
    // Tab with no field editing begins with the first field.
    ASSERT_TRUE(ui::events::moveFocus(driver().window(), true));
    EXPECT_TRUE(login->m_nameField->isFirstResponder());
    EXPECT_EQ(login->m_nameField->frame(), field);
    // The name field already holds "admin" from the stored account, so only the password has to be
    // typed. Return here moves on and does not log in yet.
    driver().pressReturn(login->m_nameField);
    ASSERT_TRUE(login->m_passwordField->isFirstResponder());
    driver().type(login->m_passwordField, "secret1");
    driver().pressReturn(login->m_passwordField);
    EXPECT_TRUE(driver().alerts().empty()) << takeAlert();
    EXPECT_NE(std::dynamic_pointer_cast<app::MainMenuController>(driver().topController()),
              nullptr);
    // Checked again after the login, so that the form is known not to have moved at any of the
    // later steps' end.
    EXPECT_EQ(login->m_nameField->frame(), field);
}
