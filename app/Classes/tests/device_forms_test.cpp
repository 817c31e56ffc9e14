// The new-device form, the register-mode picker, the device list and the
// device detail screen: the form's rows and keystroke filter, its checks
// with their alerts, the IP address rule, a device added in each register
// mode and shown in the list and the detail screen, the store's refusals,
// the remembered DDNS server, the list's limit of 100 and its deletes.
#include <sqlite3.h>

#include "DeviceAddViewController.h"
#include "DeviceDetailViewController.h"
#include "DeviceInfoConfigViewController.h"
#include "DeviceListViewController.h"
#include "RealPlayView.h"
#include "device_support.h"

using namespace devicetest;

namespace {

// Fixture for the walk from the device list to the form. openForm() keeps the list it came from in
// list_, so a test can tell that Cancel or a save returned to that very controller and not to a
// new one. DeviceListTest further down reuses the same helpers.
class NewDeviceTest : public DeviceScreenTest {
protected:
    Ref<app::DeviceListViewController> openList() {
        return openEntry<app::DeviceListViewController>(2);
    }
    // Goes through the list's right bar button as a user would, so it reaches the form only while
    // the list holds fewer than 100 devices; at 100 the button raises an alert instead. Each call
    // replaces list_.
    Ref<app::DeviceAddViewController> openForm() {
        list_ = openList();
        driver().tapRightBarButton();
        auto form =
            std::dynamic_pointer_cast<app::DeviceAddViewController>(driver().topController());
        EXPECT_NE(form, nullptr);
        return form;
    }
    // Set by openForm() only; tests that call openList() themselves hold their own reference and
    // leave this null.
    Ref<app::DeviceListViewController> list_;
};

// The order matters as well as the text: index 1 is the register-mode row that the picker test
// selects as {0, 1}, and the detail screen's seven values are compared in the same order. IP and
// Domain modes share these labels.
const std::vector<std::string> kPlainLabels = {"Device name", "Register mode", "Address",  "Port",
                                               "User name",   "Password",      "Chann No."};
// Only the first and third rows differ from the plain labels. The fields behind them keep the tags
// kName and kAddress, so the tests fill the alias and the DNS server through those.
const std::vector<std::string> kDDNSLabels = {
    "Device Alias name", "Register mode", "DNS", "Port", "User name", "Password", "Chann No."};

TEST_F(NewDeviceTest, FreshFormRowsAndBarButtons) {
    start();
    auto form = openForm();
    EXPECT_EQ(form->title().utf8(), "New Device");
    EXPECT_EQ(form->tableStyle(), ui::TableViewStyle::Grouped);
    EXPECT_EQ(form->navigationItem()->leftBarButtonItem->title().utf8(), "Cancel");
    EXPECT_EQ(form->navigationItem()->rightBarButtonItem->title().utf8(), "Save");
    EXPECT_EQ(keyLabels(form->tableView()), kPlainLabels);
    EXPECT_EQ(shown(kName), "");
    EXPECT_EQ(shown(kMode), "IP");
    EXPECT_EQ(shown(kAddress), "");
    EXPECT_EQ(shown(kPort), "8000");
    EXPECT_EQ(shown(kUser), "admin");
    // displayedText() is what the screen shows, so a password comes out as one bullet per
    // character: five for the preset here, three for the "pwd" typed in the register-mode test.
    EXPECT_EQ(field(kPassword)->displayedText().utf8(), "\u25CF\u25CF\u25CF\u25CF\u25CF");
    EXPECT_EQ(shown(kChannels), "16");
    EXPECT_EQ(field(kName)->placeholder().utf8(), "input device name");
    EXPECT_EQ(field(kChannels)->placeholder().utf8(), "input chan no.");
    EXPECT_EQ(field(kPort)->keyboardType(), ui::KeyboardType::NumberPad);
    // Only the register-mode row takes a selection.
    EXPECT_FALSE(form->tableView()->userSelectRow({0, 0}));
    driver().tapLeftBarButton();
    EXPECT_EQ(driver().topController(), list_);
    // Cancel leaves the in-memory device array as it was, although the form held preset values.
    EXPECT_EQ(delegate_->m_deviceArray()->count(), 0u);
}

TEST_F(NewDeviceTest, DoneKeyMovesTheFocusDown) {
    start();
    openForm();
    // Done does not simply follow the row order: the channel field, last in the form, leads back
    // to the name, and the name field ends the chain with no field in focus.
    struct Case {
        int from;
        int to;  // 0: no field takes the focus
    } cases[] = {{kAddress, kPort}, {kUser, kPassword}, {kChannels, kName}, {kName, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        auto from = field(c.from);
        driver().pressReturn(from);
        EXPECT_FALSE(from->isFirstResponder());
        // Looks at all six typed fields and not just the target, so a second field left in focus
        // would show too. For the case with 0 no tag matches, and all six must be out of focus.
        // The mode row is left out because it is set through the picker.
        for (int tag : {kName, kAddress, kPort, kUser, kPassword, kChannels}) {
            EXPECT_EQ(field(tag)->isFirstResponder(), tag == c.to) << tag;
        }
    }
    // Text typed and left by Done counts at the save.
    setField(kName, "Gate");
    setField(kAddress, "10.0.0.9");
    driver().pressReturn(field(kAddress));
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "");
    // Has to stop the test on failure, since device(0) below needs an entry to read.
    ASSERT_EQ(delegate_->m_deviceArray()->count(), 1u);
    EXPECT_EQ(device(0)->chDeviceAddr().utf8(), "10.0.0.9");
}

TEST_F(NewDeviceTest, KeystrokeFilter) {
    start();
    openForm();
    struct Case {
        int tag;
        std::string before, typed, after;
    } cases[] = {
        {kName, "", "'", ""},
        {kAddress, "", "'", ""},
        {kUser, "", "%", ""},
        {kPassword, "", "\xEF\xBC\x85", ""},
        {kName, "a", ":", "a"},
        {kName, "a", "|", "a"},
        {kAddress, "a", ":", "a:"},
        {kUser, "a", ":", "a:"},
        {kName, std::string(31, 'n'), "\xE6\x9D\xB1", std::string(31, 'n') + "\xE6\x9D\xB1"},
        {kName, std::string(32, 'n'), "x", std::string(32, 'n')},
        {kAddress, std::string(128, 'a'), "x", std::string(128, 'a')},
        {kUser, std::string(32, 'u'), "x", std::string(32, 'u')},
        {kPassword, std::string(15, 'p'), "x", std::string(15, 'p') + "x"},
        {kPassword, std::string(16, 'p'), "x", std::string(16, 'p')},
        {kPort, "", "0", ""},
        {kPort, "6553", "6", "6553"},
        {kPort, "6553", "5", "65535"},
        {kPort, "80", "a", "80"},
        // The second character of a number is held to a digit as well; an
        // address takes letters anywhere.
        {kPort, "8", "a", "8"},
        {kChannels, "6", "x", "6"},
        {kAddress, "c", "a", "ca"},
        {kChannels, "6", "5", "6"},
        {kChannels, "6", "4", "64"},
        {kChannels, "", "0", ""},
    };
    // The typing limit for a name counts characters: 31 letters plus one three-byte character are
    // 32 characters and pass, though they take 34 bytes. Number fields are judged by the value
    // they would get: "6553" plus "6" is 65536 and is refused, plus "5" is 65535 and stays;
    // channels stop at 64 in the same way. A leading 0 is refused in both.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tag) + " '" + c.before + "' + '" + c.typed + "'");
        auto f = field(c.tag);
        // The starting text is set directly and only the last character is typed, so a refusal
        // shows as the text staying equal to before.
        f->setText(String::fromUTF8(c.before));
        driver().type(f, String::fromUTF8(c.typed));
        EXPECT_EQ(f->text().utf8(), c.after);
    }
    // Typing over a selection is not filtered; the save catches the result.
    auto port = field(kPort);
    port->setText("8000");
    // The range {0, 4} covers all of "8000". The field ends up with "0", which the filter refuses
    // when it is typed into an empty field; the save test shows the alert such a port gets.
    driver().replaceSelection(port, {0, 4}, "0");
    EXPECT_EQ(port->text().utf8(), "0");
}

// The save checks are stricter than the keystroke filter in one place: a name of 31 letters plus a
// three-byte character can be typed, but its 34 bytes are over the limit of 32 here. Zero and
// empty count as the same thing for port and channels, while negative or too large numbers get the
// "invalid" alert. A host name is refused because a fresh form is in IP mode.
TEST_F(NewDeviceTest, ChecksOnSaveAndTheirAlerts) {
    start();
    auto form = openForm();
    struct Case {
        int tag;
        std::string value, alert;
    } cases[] = {
        {kName, "", "Device name cannot be null"},
        {kName, "   ", "Device name cannot be null"},
        {kName, std::string(31, 'n') + "\xE6\x9D\xB1",
         "Length of device name cannot exceed 32 characters"},
        {kAddress, "", "Device address cannot be null"},
        {kAddress, std::string(129, 'a'), "Length of device address cannot exceed 128 characters"},
        {kAddress, "1.2.3", "Device address is invalid"},
        {kAddress, "cam.example.net", "Device address is invalid"},
        {kPort, "0", "Device port cannot be null"},
        {kPort, "", "Device port cannot be null"},
        {kPort, "99999", "Device port is invalid"},
        {kPort, "-5", "Device port is invalid"},
        {kUser, "", "Device user name cannot be null"},
        {kUser, std::string(33, 'u'), "Length of device user name cannot exceed 32 characters"},
        {kPassword, std::string(17, 'p'), "Length of device password cannot exceed 16 characters"},
        {kChannels, "0", "Device channel No. cannot be null"},
        {kChannels, "65", "Device channel No. is invalid"},
        {kChannels, "-5", "Device channel No. is invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tag) + " '" + c.value + "'");
        // Each case starts again from six acceptable values, since the form stays open and still
        // holds the bad value of the case before.
        setField(kName, "Gate");
        setField(kAddress, "10.0.0.8");
        setField(kPort, "8000");
        setField(kUser, "admin");
        setField(kPassword, "pw");
        setField(kChannels, "4");
        // Comes after the good values so that it overwrites exactly one of them; the alert can
        // then only come from that field.
        setField(c.tag, c.value);
        driver().tapRightBarButton();
        EXPECT_EQ(takeAlert(), c.alert);
        EXPECT_EQ(driver().topController(), form);
    }
    // Each case is a refusal, so one look after the loop covers them all: neither the database nor
    // the array in memory took a device.
    EXPECT_EQ(store().count("DeviceInfoEx"), 0);
    EXPECT_EQ(delegate_->m_deviceArray()->count(), 0u);
}

TEST(DeviceAddressRule, DottedQuads) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"192.168.1.64", true},
        {"0.0.0.0", true},
        {"0.1.2.3", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"256.1.1.1", false},
        {"01.002.3.4", true},
        {"1.2.3.4 ", false},
        {"192.168.100.1000", false},
        {"1.2.3.255", true},
        {"1.2.3.256", false},
        {"1..2.3", false},
        {"", false},
        {"1.2.3.4a", false},
        {"255.255.255.255", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvo::app::DeviceAddViewController::isValidIP(c.text), c.valid) << c.text;
}

// A device added in each register mode, through the picker, to the list row
// and the detail screen's rows.
TEST_F(NewDeviceTest, EachRegisterModeToTheListAndTheDetail) {
    start();
    struct Case {
        int modeRow;
        const char* name;
        const char* address;
        const char* port;
        std::vector<std::string> labels;
        std::vector<std::string> detail;
    } cases[] = {
        {0,
         "Gate",
         "192.168.1.64",
         "8000",
         kPlainLabels,
         {"Gate", "IP", "192.168.1.64", "8000", "admin", "\u25CF\u25CF\u25CF", "4"}},
        {1,
         "Yard",
         "yard.example.net",
         "8001",
         kPlainLabels,
         {"Yard", "Domain", "yard.example.net", "8001", "admin", "\u25CF\u25CF\u25CF", "4"}},
        {2,
         "hall-alias",
         "ddns.typed.example.net",
         "80",
         kDDNSLabels,
         {"hall-alias", "DDNS", "ddns.typed.example.net", "80", "admin", "\u25CF\u25CF\u25CF",
          "4"}},
    };
    // The app is started once and the devices pile up: pass i expects i + 1 rows, and the new
    // device is at index i both in the list and in the array.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        auto form = openForm();
        // Row 0 is the mode a fresh form already has, so the first pass checks the preset and the
        // picker is used for the other two.
        if (c.modeRow != 0) chooseMode(form, c.modeRow);
        EXPECT_EQ(keyLabels(form->tableView()), c.labels);
        // The fields are filled after the mode is chosen because a change of mode resets the
        // address and the port; the other way round, the typed values would be lost.
        setField(kName, c.name);
        setField(kAddress, c.address);
        setField(kPort, c.port);
        setField(kPassword, "pwd");
        setField(kChannels, "4");
        driver().tapRightBarButton();
        ASSERT_EQ(takeAlert(), "");
        ASSERT_EQ(driver().topController(), list_);
        ASSERT_EQ(list_->tableView()->numberOfRowsInSection(0), static_cast<int>(i + 1));
        auto row = driver().cell(list_->tableView(), {0, static_cast<int>(i)});
        EXPECT_EQ(row->textLabel()->text().utf8(), c.name);
        EXPECT_EQ(row->imageView()->image()->name().utf8(), "device.device.png");
        EXPECT_EQ(row->accessoryType(), ui::CellAccessory::DetailDisclosureButton);

        auto d = device(i);
        EXPECT_EQ(d->nRegType(), c.modeRow);
        // The form has one address row but the device has two address fields. In DDNS mode the
        // text goes to chDNSAddr, otherwise to chDeviceAddr, and the field not used stays empty.
        EXPECT_EQ(d->chDeviceAddr().utf8(), c.modeRow == 2 ? "" : c.address);
        EXPECT_EQ(d->chDNSAddr().utf8(), c.modeRow == 2 ? c.address : "");
        // Saving a device only records it; no login is done at this point.
        EXPECT_FALSE(d->bLogined());
        const auto channels = d->channelInfoArray()->snapshot();
        // Channels count from 0 inside and from 1 in their names: index 3 is "Channel 4" here, and
        // nChannelNo 1 is "Channel 2" in the stored row below.
        ASSERT_EQ(channels.size(), 4u);
        EXPECT_EQ(channels[3]->chChannelName().utf8(), "Channel 4");
        EXPECT_EQ(channels[3]->nStreamType(), 2);
        const std::string id = std::to_string(d->nDeviceID());
        // Joins three columns with bars so that one query checks them together: the DDNS pass
        // expects an empty text, a bar, the server, a bar and 80. In SQL a NULL in any column
        // would turn the whole result into NULL, so this also shows that the unused address is
        // stored as empty text.
        EXPECT_EQ(store().one("select chDeviceAddr || '|' || chDDNSAddr || '|' || nDevicePort from "
                              "DeviceInfoEx where nDeviceID = " +
                              id),
                  std::string(c.modeRow == 2 ? "" : c.address) + "|" +
                      (c.modeRow == 2 ? c.address : "") + "|" + c.port);
        EXPECT_EQ(store().one("select chChannelName from ChannelInfo where nDeviceID = " + id +
                              " and nChannelNo = 1"),
                  "Channel 2");

        // The detail button is used, not the row itself; it is the accessory checked above.
        driver().tapAccessory(list_->tableView(), {0, static_cast<int>(i)});
        auto detail =
            std::dynamic_pointer_cast<app::DeviceDetailViewController>(driver().topController());
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(detail->title().utf8(), "Device Detail");
        // Compares references: the detail screen works on the object in the array and not on a
        // copy.
        EXPECT_EQ(detail->m_deviceInfo(), d);
        EXPECT_EQ(keyLabels(detail->tableView()), c.labels);
        for (int r = 0; r < 7; ++r) {
            // In each cell the tag 1001 is the value and 1000 the label. The detail screen uses
            // text fields like the form does, so they must be disabled to keep the values from
            // being edited here.
            auto value = std::dynamic_pointer_cast<ui::TextField>(
                driver().cell(detail->tableView(), {0, r})->viewWithTag(1001));
            ASSERT_NE(value, nullptr);
            EXPECT_FALSE(value->isEnabled());
            EXPECT_EQ(value->displayedText().utf8(), c.detail[static_cast<std::size_t>(r)]) << r;
        }
        EXPECT_FALSE(detail->tableView()->userSelectRow({0, 0}));
        // Two steps back, from the detail to the list and from the list to where openForm() can
        // start again in the next pass.
        driver().tapBack();
        driver().tapBack();
    }
}

TEST_F(NewDeviceTest, PickerMarksTheModeAndTheFormResetsItsPort) {
    start();
    auto form = openForm();
    // Typed before the mode changes, so that the checks below show both values being replaced and
    // not just presets being kept.
    setField(kPort, "9000");
    setField(kAddress, "10.1.1.1");
    chooseMode(form, 2);
    EXPECT_EQ(keyLabels(form->tableView()), kDDNSLabels);
    EXPECT_EQ(shown(kMode), "DDNS");
    // The remembered DDNS server of the account's settings, and its port.
    EXPECT_EQ(shown(kAddress), "ddns.stored.example.net");
    EXPECT_EQ(shown(kPort), "80");

    driver().selectRow(form->tableView(), {0, 1});
    auto picker =
        std::dynamic_pointer_cast<app::DeviceInfoConfigViewController>(driver().topController());
    ASSERT_NE(picker, nullptr);
    // Row numbers and mode numbers are the same, 0 to 2, so the picker can take the form's current
    // mode as the index of the row to mark.
    EXPECT_EQ(picker->m_selectedItemIndex(), std::optional<int>(2));
    std::vector<std::string> rows;
    for (int r = 0; r < 3; ++r) {
        auto cell = driver().cell(picker->tableView(), {0, r});
        rows.push_back(
            std::dynamic_pointer_cast<ui::Label>(cell->viewWithTag(1000))->text().utf8());
        EXPECT_EQ(cell->accessoryType(),
                  r == 2 ? ui::CellAccessory::Checkmark : ui::CellAccessory::None);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"IP", "Domain", "DDNS"}));
    // Back writes nothing.
    driver().tapBack();
    EXPECT_EQ(shown(kMode), "DDNS");
    // Leaving DDNS must not carry its server and port along: Domain starts with an empty address
    // and port 8000 again.
    chooseMode(form, 1);
    EXPECT_EQ(keyLabels(form->tableView()), kPlainLabels);
    EXPECT_EQ(shown(kMode), "Domain");
    EXPECT_EQ(shown(kPort), "8000");
    EXPECT_EQ(shown(kAddress), "");
    // A typed user name survives the visit.
    setField(kUser, "operator");
    chooseMode(form, 0);
    EXPECT_EQ(shown(kUser), "operator");

    // A current mode outside 0 to 2 marks no row.
    auto odd = orvo::base::make<app::DeviceInfoConfigViewController>(ui::TableViewStyle::Grouped);
    // Set before the view is asked for, because the view is loaded on that first request and the
    // marked row depends on the mode known by then.
    odd->setM_iCurRegMode(7);
    odd->view();
    EXPECT_EQ(odd->m_selectedItemIndex(), std::nullopt);
}

TEST_F(NewDeviceTest, StoreRefusalsPickTheirAlerts) {
    // One "Gate" and 98 fillers make 99 devices, one below the limit, so the list still opens the
    // form.
    start([](App& a) {
        a.addDevice("Gate", 0);  // 127.0.0.1:8000
        for (int i = 0; i < 98; ++i) a.addDevice(("filler" + std::to_string(i)).c_str(), 0);
    });
    ASSERT_EQ(delegate_->m_deviceArray()->count(), 99u);
    auto form = openForm();
    struct Case {
        const char* name;
        const char* address;
        const char* alert;
    } cases[] = {
        {"Gate", "10.0.0.2", "Device name already exist"},
        {"Other", "127.0.0.1", "Device exist"},
    };
    // The form stays open between the cases and keeps its preset port 8000. That is why "Other"
    // collides with "Gate": the name is new, but address and port are the same.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alert);
        setField(kName, c.name);
        setField(kAddress, c.address);
        driver().tapRightBarButton();
        EXPECT_EQ(takeAlert(), c.alert);
        EXPECT_EQ(driver().topController(), form);
    }
    // The store fills up behind the list's back: the 100th is refused there.
    STRU_DEVICE_INFOEX extra;
    std::snprintf(extra.chDeviceName, sizeof extra.chDeviceName, "late");
    std::snprintf(extra.chDeviceAddr, sizeof extra.chDeviceAddr, "10.9.9.9");
    extra.nChannelNum = 1;
    // Writes straight to the database, which now holds 100 devices while the delegate's array
    // still holds 99. The save that follows passes everything that looks at the array, and the
    // refusal comes from the store.
    ASSERT_EQ(AddDevice(&extra), 1);
    setField(kName, "Fresh");
    setField(kAddress, "10.0.0.3");
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "A maximum of 100 devices can be added");
    EXPECT_EQ(driver().topController(), form);
    EXPECT_EQ(delegate_->m_deviceArray()->count(), 99u);
    // A refusal keeps the typed values, so the user can correct or retry without filling in the
    // form again.
    EXPECT_EQ(shown(kName), "Fresh");
}

TEST_F(NewDeviceTest, DDNSServerIsRememberedAlsoAfterAFailedSave) {
    start([](App& a) { a.addDevice("taken", 0); });
    auto form = openForm();
    chooseMode(form, 2);
    // Empties the row that choosing DDNS had filled with the remembered server. In this mode an
    // empty address gets its own alert, unlike the "cannot be null" of the IP form.
    setField(kAddress, "");
    setField(kName, "alias");
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "Device DNS address is invalid");

    setField(kName, "taken");
    setField(kAddress, "ddns.second.example.net");
    driver().tapRightBarButton();
    EXPECT_EQ(takeAlert(), "Device name already exist");
    // The server is kept although the device was refused for its name. It must be both in the
    // settings in memory and in the database, where the column chReserve1 holds it.
    EXPECT_EQ(delegate_->m_localCfgInfo()->dnsAdress().utf8(), "ddns.second.example.net");
    EXPECT_EQ(store().one("select chReserve1 from LocalCfgInfo"), "ddns.second.example.net");

    // Only the name is changed; the server typed for the refused attempt is still in the form and
    // goes with this save.
    setField(kName, "hall");
    driver().tapRightBarButton();
    ASSERT_EQ(takeAlert(), "");
    // The next DDNS entry starts from that server.
    driver().tapRightBarButton();
    // The save returned to the list, so its Add button is tapped directly; openForm() would open a
    // list anew.
    auto next = std::dynamic_pointer_cast<app::DeviceAddViewController>(driver().topController());
    ASSERT_NE(next, nullptr);
    chooseMode(next, 2);
    EXPECT_EQ(shown(kAddress), "ddns.second.example.net");
}

class DeviceListTest : public NewDeviceTest {};

TEST_F(DeviceListTest, TabletRowsTakeTheTabletGeometry) {
    start([](App& a) { a.addDevice("Gate", 0); }, ui::Idiom::Tablet);
    // Built by hand instead of through the menu, so the test must pass on the delegate's array and
    // m_zanUIDec itself before the list is shown.
    auto list = orvo::base::make<app::DeviceListViewController>(ui::TableViewStyle::Plain);
    list->setM_deviceArray(delegate_->m_deviceArray());
    list->setM_zanUIDec(delegate_->m_zanUIDec());
    driver().navigation()->pushViewController(list, false);
    // Lets the work queued by the push finish, so that the list has its rows before one is tapped.
    driver().runPending();
    driver().tapAccessory(list->tableView(), {0, 0});
    auto detail =
        std::dynamic_pointer_cast<app::DeviceDetailViewController>(driver().topController());
    ASSERT_NE(detail, nullptr);
    auto cell = driver().cell(detail->tableView(), {0, 0});
    // The label spans x 36 to 196 and the value starts at 200, so the two columns do not overlap
    // on the wide screen.
    EXPECT_EQ(cell->viewWithTag(1000)->frame(), (ui::Rect{36, 10, 160, 21}));
    EXPECT_EQ(cell->viewWithTag(1001)->frame(), (ui::Rect{200, 10, 450, 21}));
    // The detail screen's right bar button opens the same form class, this time filled with the
    // device: the name reads "Gate" without being typed.
    driver().tapRightBarButton();
    auto form = std::dynamic_pointer_cast<app::DeviceAddViewController>(driver().topController());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(field(kName)->frame(), (ui::Rect{200, 10, 450, 21}));
    EXPECT_EQ(shown(kName), "Gate");
}

TEST_F(DeviceListTest, StoredChannelCountAboveTheLimitIsClampedAtLoad) {
    int id = 0;
    start([&](App& a) { id = a.addDevice("Wide", 0, 64); });
    // The app's connection is closed before the file is changed from a second one, and opened
    // again afterwards so that the load reads the changed row.
    ASSERT_EQ(CloseDB(), 1);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "update DeviceInfoEx set nChannelNum = 99", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    ASSERT_EQ(ConnectDB(dbPath().c_str()), 1);
    ASSERT_TRUE(delegate_->loadDeviceInfo());
    ASSERT_EQ(delegate_->m_deviceArray()->count(), 1u);
    // The stored 99 is cut to the limit of 64 on loading, which matches the 64 channels the device
    // was created with. The ID stays the same, so it is still the same device.
    EXPECT_EQ(device(0)->nChannelNum(), 64);
    EXPECT_EQ(device(0)->channelInfoArray()->count(), 64u);
    EXPECT_EQ(device(0)->nDeviceID(), id);
}

TEST_F(DeviceListTest, AddOpensTheFormBelowOneHundredDevices) {
    // The two values sit on either side of the limit: with 99 devices Add opens the form, with 100
    // it raises the alert and the list stays on top.
    for (int count : {99, 100}) {
        SCOPED_TRACE(count);
        start([count](App& a) {
            for (int i = 0; i < count; ++i) a.addDevice(("d" + std::to_string(i)).c_str(), 0);
        });
        auto list = openList();
        EXPECT_EQ(list->title().utf8(), "Devices");
        EXPECT_EQ(list->navigationItem()->rightBarButtonItem->title().utf8(), "Add");
        EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), count);
        driver().tapRightBarButton();
        if (count < 100) {
            EXPECT_EQ(takeAlert(), "");
            EXPECT_NE(
                std::dynamic_pointer_cast<app::DeviceAddViewController>(driver().topController()),
                nullptr);
        } else {
            EXPECT_EQ(takeAlert(), "A maximum of 100 devices can be added");
            EXPECT_EQ(driver().topController(), list);
        }
        // Ends this run's app before the next pass calls start() again with a different number of
        // devices.
        app_.reset();
    }
}

TEST_F(DeviceListTest, DeletingDevices) {
    int gate = 0, yard = 0;
    start([&](App& a) {
        gate = a.addDevice("Gate", 0);
        yard = a.addDevice("Yard", 0);
        ASSERT_EQ(AddToGroup(gate, 0, 0), 1);
        ASSERT_EQ(AddToGroup(yard, 1, 0), 1);
    });
    auto list = openList();
    ASSERT_EQ(delegate_->m_groupArray()->count(), 2u);
    // The reference is held here because the delete takes the device out of the array, and its
    // state is looked at afterwards.
    auto loggedIn = device(0);
    // Stands in for a login: the flag and the user ID 7 are set by hand, and the logout must then
    // be called with that 7.
    loggedIn->setBLogined(true);
    loggedIn->setLUserID(7);
    auto idle = device(1);
    // Clears the recorded SDK calls last, so that what is found below comes from the delete alone.
    fake::reset();

    driver().swipeDelete(list->tableView(), {0, 0});
    EXPECT_EQ(takeAlert(), "");
    EXPECT_EQ(fake::callTexts("NET_DVR_Logout_V30"),
              std::vector<std::string>{"NET_DVR_Logout_V30(7)"});
    EXPECT_TRUE(loggedIn->bDeleted());
    EXPECT_EQ(delegate_->m_deviceArray()->count(), 1u);
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
    ASSERT_FALSE(list->tableView()->rowChanges().empty());
    EXPECT_EQ(list->tableView()->rowChanges().back().animation, ui::RowAnimation::Fade);
    // The delete also removes the group entry of the deleted device from memory, while the one of
    // "Yard" stays.
    ASSERT_EQ(delegate_->m_groupArray()->count(), 1u);
    EXPECT_EQ(delegate_->m_groupArray()->objectAt(0)->nDeviceID(), yard);
    EXPECT_EQ(store().count("DeviceInfoEx"), 1);

    // Logged out through the login service: no stale user ID.
    EXPECT_FALSE(loggedIn->bLogined());
    EXPECT_EQ(loggedIn->lUserID(), -1);
    // A live window that still shows the deleted device lets it go.
    auto window = orvo::base::make<app::RealPlayView>();
    window->setM_deviceInfo(loggedIn);
    // The window meets a device marked as deleted: it drops its reference and does not log the
    // device in again.
    window->StartRealPlay();
    EXPECT_EQ(window->m_deviceInfo(), nullptr);
    EXPECT_FALSE(loggedIn->bLogined());

    // A device that is not logged in: no SDK call, no flag.
    fake::reset();
    // Row 0 once more, because "Yard" moved up when "Gate" went. The deleted flag is set only for
    // a device that was logged in, so here it stays false.
    driver().swipeDelete(list->tableView(), {0, 0});
    EXPECT_TRUE(fake::callTexts("NET_DVR_Logout_V30").empty());
    EXPECT_FALSE(idle->bDeleted());
    EXPECT_EQ(delegate_->m_deviceArray()->count(), 0u);
    EXPECT_EQ(delegate_->m_groupArray()->count(), 0u);
}

// The window's mouse: a horizontal drag across a row, either way, shows
// the row's delete control, whose tap deletes the device; the drag itself
// is no tap, also where it ends on the detail button. A press that hardly
// moves is a tap.
TEST_F(DeviceListTest, ADragAcrossARowShowsTheDeleteControlAndIsNeverATap) {
    start([](App& a) {
        a.addDevice("Gate", 0);
        a.addDevice("Yard", 0);
        a.addDevice("Shed", 0);
    });
    auto list = openList();
    auto table = list->tableView();
    // Turns a row and an x into a window point 22 points below the top of the cell. It is worked
    // out at each use, so the points stay right after rows have moved up.
    const auto at = [&](int row, float x) {
        return driver().cell(table, {0, row})->convertToWindow({x, 22});
    };
    // Reads the names from the database, while listed() reads the array in memory; comparing both
    // shows a delete that reached only one of them.
    const auto stored = [&] {
        return store().column("select chDeviceName from DeviceInfoEx order by nDeviceID");
    };
    const auto listed = [&] {
        std::vector<std::string> names;
        for (const auto& d : delegate_->m_deviceArray()->snapshot())
            names.push_back(d->chDeviceName().utf8());
        return names;
    };

    driver().drag(at(0, 40), at(0, 306));  // ends on the detail button
    EXPECT_EQ(driver().topController(), list) << "the drag was taken as a tap";
    // The drag only reveals the control. The rows are still all stored at this point, and the tap
    // on the control does the delete.
    ASSERT_EQ(table->rowShowingDelete(), (ui::IndexPath{0, 0}));
    ASSERT_NE(table->deleteControl(), nullptr);
    EXPECT_TRUE(driver().cell(table, {0, 0})->showingDeleteConfirmation());
    EXPECT_EQ(table->deleteControl()->currentTitle().utf8(), "Delete");
    EXPECT_EQ(stored(), (std::vector<std::string>{"Gate", "Yard", "Shed"})) << "deleted by a drag";
    driver().tap(table->deleteControl());
    EXPECT_EQ(takeAlert(), "");
    EXPECT_EQ(stored(), (std::vector<std::string>{"Yard", "Shed"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"Yard", "Shed"}));
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(table->rowShowingDelete(), std::nullopt);

    // Right to left; a touch elsewhere in the list takes the control away
    // and opens nothing.
    driver().drag(at(1, 280), at(1, 30));
    // Row 1 is "Shed" by now, since "Gate" is gone.
    ASSERT_EQ(table->rowShowingDelete(), (ui::IndexPath{0, 1}));
    // Start and end are the same point, so this is a plain press. With a control showing, that
    // press is used up by hiding it, and the detail button under it does not act.
    driver().drag(at(0, 302), at(0, 302));  // a tap on the other row's detail button
    EXPECT_EQ(table->rowShowingDelete(), std::nullopt);
    EXPECT_EQ(driver().topController(), list);
    EXPECT_EQ(stored().size(), 2u);

    // A vertical drag on a row shows no control; a press that moves 3
    // points on the detail button taps it.
    driver().drag(at(0, 150), {at(0, 150).x, at(0, 150).y + 60});
    EXPECT_EQ(table->rowShowingDelete(), std::nullopt);
    EXPECT_EQ(driver().topController(), list);
    // Moves 2 points each way, about 2.8 in a straight line, and still counts as a tap.
    driver().drag(at(1, 302), {at(1, 302).x + 2, at(1, 302).y + 2});
    auto detail =
        std::dynamic_pointer_cast<app::DeviceDetailViewController>(driver().topController());
    ASSERT_NE(detail, nullptr) << "a press that hardly moved is no tap";
    EXPECT_EQ(detail->m_deviceInfo()->chDeviceName().utf8(), "Shed");
}

TEST_F(DeviceListTest, StoreRefusingTheDeleteKeepsTheRow) {
    start([](App& a) { a.addDevice("Gate", 0); });
    auto list = openList();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
    // The trigger belongs to the database file, so it also binds the app's own open connection:
    // each delete of a device row aborts with an error.
    ASSERT_EQ(sqlite3_exec(db,
                           "create trigger keep_devices before delete on DeviceInfoEx "
                           "begin select raise(abort, 'kept'); end",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    driver().swipeDelete(list->tableView(), {0, 0});
    EXPECT_EQ(takeAlert(), "Delete device failed");
    // The array and the list row go only once the store has agreed; otherwise the list would hide
    // a device that comes back at the next load.
    EXPECT_EQ(delegate_->m_deviceArray()->count(), 1u);
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_EQ(store().count("DeviceInfoEx"), 1);
}

}  // namespace
