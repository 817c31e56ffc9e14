// Devices and channels: results, error codes, check order, duplicate rules,
// limits and the rows in the file.
#include <string>
#include <vector>

#include "store_support.h"

namespace {

using namespace storetest;

// Adds two helpers to the store fixture: one fills the store up to its device limit, the other
// reads everything back. Tests write through the store's own calls or raw SQL, then compare the
// rows in the file with what the calls return, so a mismatch between record and table shows on
// either side.
class StoreDevices : public StoreTest {
protected:
    // n devices named D1.. at 10.2.0.1.. (written past the store's checks
    // only where the limit needs it).
    void FillDevices(int n) {
        for (int i = 1; i <= n; ++i) {
            AddTestDevice("D" + std::to_string(i), "10.2.0." + std::to_string(i));
        }
    }
    // GetDeviceListEx gets a bare pointer and no capacity, so the buffer must have room for the
    // full 100 records however few are stored. The check is an EXPECT because gtest's ASSERT
    // macros can't be used in a function that returns a value.
    std::vector<STRU_DEVICE_INFOEX> List(int* count) {
        std::vector<STRU_DEVICE_INFOEX> list(100);
        EXPECT_EQ(GetDeviceListEx(list.data(), count), 1);
        return list;
    }
};

// The rows with two faults pin the order of the checks: arguments (5), closed store (6), name
// (17), address (7), then the limit (13). Failures of the database itself come after these: the
// count (12), begin or an insert (20) and the commit (21).
TEST_F(StoreDevices, AddDevice) {
    // The record is captured by value because the parameter is gone by the time the case runs. The
    // closure is mutable since AddDevice takes a non-const pointer and writes the new id into the
    // record.
    auto add = [](STRU_DEVICE_INFOEX d) { return [d]() mutable { return AddDevice(&d); }; };
    auto gate = [&] { AddTestDevice("Gate", "10.0.0.1", 8000); };
    // Registration type 2 leaves the address empty; name, port and DDNS server identify the device
    // instead. The lambda returns nothing, which ASSERT_EQ requires.
    auto ddnsGate = [&] {
        STRU_DEVICE_INFOEX d = MakeDevice("Alias", "", 80, 2, "ddns.example.net");
        ASSERT_EQ(AddDevice(&d), 1);
    };
    // Type 1 here against type 0 in the record added after it: equal address and port collide
    // across these two types, so the second add must fail with 7.
    STRU_DEVICE_INFOEX domain = MakeDevice("Domain", "cam.example.net", 8000, 1);
    // One more than the 64 channels a device can have. Name and address are ordinary, so the
    // channel count is what gets it refused.
    STRU_DEVICE_INFOEX tooMany = MakeDevice("Gate", "10.0.0.1", 8000, 0, "", 65);
    // Columns are the label, the preparation, the call, the expected return value and the expected
    // last error. Cases repeat the same devices in their preparation, so they rely on starting
    // from an empty store. In the channel 28 case, begin, the device insert and channels 0 to 28
    // make 1 + 1 + 29 = 31 statements, which puts the failure in the middle of the transaction.
    RunCases({
        {"65 channels, before the closed store", [&] { CloseStore(); }, add(tooMany), 0, 5},
        {"0 channels", nullptr, add(MakeDevice("A", "10.0.0.9", 8000, 0, "", 0)), 0, 5},
        {"port 0", nullptr, add(MakeDevice("A", "10.0.0.9", 0)), 0, 5},
        {"port 65536", nullptr, add(MakeDevice("A", "10.0.0.9", 65536)), 0, 5},
        {"null record", nullptr, [] { return AddDevice(nullptr); }, 0, 5},
        {"store closed", [&] { CloseStore(); }, add(MakeDevice("A", "10.0.0.9")), 0, 6},
        {"name exists, every other field differs", gate,
         add(MakeDevice("Gate", "10.9.9.9", 9000, 1)), 0, 17},
        {"name and address exist: the name rule first", gate,
         add(MakeDevice("Gate", "10.0.0.1", 8000)), 0, 17},
        {"address and port exist", gate, add(MakeDevice("Other", "10.0.0.1", 8000)), 0, 7},
        {"address and port of a domain-mode device",
         [&] {
             // Works on a copy because AddDevice writes the id into the record it is given, and
             // the captured one should stay as built.
             STRU_DEVICE_INFOEX d = domain;
             ASSERT_EQ(AddDevice(&d), 1);
         },
         add(MakeDevice("Other", "cam.example.net", 8000)), 0, 7},
        {"DDNS: name, port and server exist", ddnsGate,
         add(MakeDevice("Alias", "", 80, 2, "ddns.example.net")), 0, 17},
        {"100 devices", [&] { FillDevices(100); }, add(MakeDevice("A", "10.0.0.9")), 0, 13},
        {"100 devices and a name that exists: the rules first", [&] { FillDevices(100); },
         add(MakeDevice("D1", "10.0.0.9")), 0, 17},
        {"count fails", [&] { Sql("alter table DeviceInfoEx rename to Gone;"); },
         add(MakeDevice("A", "10.0.0.9")), 0, 12},
        {"begin fails", [&] { HoldTransaction(); }, add(MakeDevice("A", "10.0.0.9")), 0, 20},
        {"device insert fails", [&] { RaiseOn("before insert", "DeviceInfoEx"); },
         add(MakeDevice("A", "10.0.0.9")), 0, 20},
        {"the 31st statement (channel 28) fails",
         [&] { RaiseOn("before insert", "ChannelInfo", "new.nChannelNo = 28"); },
         add(MakeDevice("A", "10.0.0.9")), 0, 20},
        {"commit fails", [&] { FailCommits(); }, add(MakeDevice("A", "10.0.0.9")), 0, 21},
        {"same address, another port", gate, add(MakeDevice("Other", "10.0.0.1", 8001)), 1, 0},
        {"DDNS: another name, same server and port", ddnsGate,
         add(MakeDevice("Alias2", "", 80, 2, "ddns.example.net")), 1, 0},
        {"64 channels, port 65535", nullptr, add(MakeDevice("A", "10.0.0.9", 65535, 0, "", 64)), 1,
         0},
    });
}

TEST_F(StoreDevices, FailedAddsLeaveNoRows) {
    // Three points of failure: before the device row exists, partway through the channels, and
    // after the last channel row, when one device row and 64 channel rows have to be undone.
    for (const char* trigger :
         {"before insert on DeviceInfoEx", "before insert on ChannelInfo when new.nChannelNo = 28",
          "after insert on ChannelInfo when new.nChannelNo = 63"}) {
        SCOPED_TRACE(trigger);
        // The previous round ends with a successful add of the same device; without a new store
        // that row would trip the name rule and spoil the zero counts below.
        Fresh();
        // In SQLite raise(abort) undoes just the failing statement and leaves the transaction
        // open. The rows written earlier therefore go away only if AddDevice itself rolls back.
        Sql(std::string("create trigger test_fail ") + trigger +
            " begin select raise(abort, 'injected'); end;");
        STRU_DEVICE_INFOEX d = MakeDevice("A", "10.0.0.9");
        EXPECT_EQ(AddDevice(&d), 0);
        EXPECT_EQ(GetLastError(), 20);
        // In the second and third rounds the device row had already been inserted when the failure
        // came. Its id must not reach the caller, since the row is rolled back.
        EXPECT_EQ(d.nDeviceID, -1);
        EXPECT_EQ(Count("select count(*) from DeviceInfoEx"), 0);
        EXPECT_EQ(Count("select count(*) from ChannelInfo"), 0);
        // SQLite reports 1 here when no transaction is open. A 0 would mean the failed add left
        // one behind, and the next begin would fail.
        EXPECT_EQ(sqlite3_get_autocommit(Handle()), 1);
        Sql("drop trigger test_fail;");
        EXPECT_EQ(AddDevice(&d), 1);  // nothing left behind that blocks it
    }
}

TEST_F(StoreDevices, AddedDevicesHaveSixtyFourChannelRowsAndSealedPasswords) {
    // Four channels in use, yet index 5 is renamed below: an add writes all 64 channel rows
    // whatever nChannelNum says, so the name must still arrive in the file.
    STRU_DEVICE_INFOEX d = MakeDevice("Gate", "10.0.0.1", 8000, 0, "", 4);
    snprintf(d.chLoginName, sizeof d.chLoginName, "operator");
    d.nAlarmRcvFlag = 1;
    d.nMsgPushRcvFlag = 1;
    d.struChannelInfo[2].nStreamType = 1;
    snprintf(d.struChannelInfo[5].chChannelName, 24, "Stairs");
    ASSERT_EQ(AddDevice(&d), 1);
    EXPECT_EQ(d.nDeviceID, 1);
    // The password is left out of the column list because it is stored sealed; it has its own
    // check further down. Empty texts show up as nothing between two bars.
    EXPECT_EQ(Sql("select nDeviceID, chDeviceName, chDeviceSerialNo, nRegType, chDeviceAddr, "
                  "nDevicePort, chLoginName, nChannelNum, nDomainID, chDDNSAddr, nAlarmRcvFlag, "
                  "nMsgPushRcvFlag, nReserve1, nReserve2, chReserve1, chReserve2 "
                  "from DeviceInfoEx;"),
              "1|Gate||0|10.0.0.1|8000|operator|4|0||1|1|1|0||\n");
    EXPECT_EQ(Sql("select count(*), min(nChannelNo), max(nChannelNo) from ChannelInfo;"),
              "64|0|63\n");
    // Channel numbers start at 0 but default names at 1, so number 2 is "Channel 3" and number 63
    // is "Channel 64". The default stream type is 2; number 2 shows 1 because it was set above.
    EXPECT_EQ(
        Sql("select chChannelName, nStreamType from ChannelInfo where nChannelNo in (2, 5, 63) "
            "order by nChannelNo;"),
        "Channel 3|1\nStairs|2\nChannel 64|2\n");
    // The plain password must not appear anywhere in the stored column, while the list read below
    // has to return it opened.
    EXPECT_EQ(Sql("select chPassWord from DeviceInfoEx;").find(kDevicePassword), std::string::npos);

    int count = 0;
    std::vector<STRU_DEVICE_INFOEX> list = List(&count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0].chPassWord, kDevicePassword);
    EXPECT_STREQ(list[0].chLoginName, "operator");
    EXPECT_EQ(list[0].nAlarmRcvFlag, 1);
    EXPECT_STREQ(list[0].struChannelInfo[5].chChannelName, "Stairs");
    EXPECT_EQ(list[0].struChannelInfo[2].nStreamType, 1);
}

// Follows the same order of checks as an add, but a failing update reports 11 where a failing
// insert reports 20. Begin and commit keep 20 and 21.
TEST_F(StoreDevices, ModifyDevice) {
    // The id is set on the closure's own copy just before the call, since ModifyDevice finds its
    // row by nDeviceID.
    auto modify = [](STRU_DEVICE_INFOEX d, int id) {
        return [d, id]() mutable {
            d.nDeviceID = id;
            return ModifyDevice(&d);
        };
    };
    // Added in this order to an empty store, Gate gets id 1 and Yard id 2. The cases modify id 1,
    // so Yard is the other device that the name and address rules must find.
    auto two = [&] {
        AddTestDevice("Gate", "10.0.0.1");
        AddTestDevice("Yard", "10.0.0.2");
    };
    // The last case submits id 1 with its own name and address unchanged. It passes because the
    // duplicate rules leave out the row being modified; otherwise no device could be saved without
    // renaming it.
    RunCases({
        {"65 channels, before the closed store", [&] { CloseStore(); },
         modify(MakeDevice("Gate", "10.0.0.1", 8000, 0, "", 65), 1), 0, 5},
        {"port 70000", two, modify(MakeDevice("Gate", "10.0.0.1", 70000), 1), 0, 5},
        {"store closed", [&] { CloseStore(); }, modify(MakeDevice("Gate", "10.0.0.1"), 1), 0, 6},
        {"another device's name", two, modify(MakeDevice("Yard", "10.0.0.1"), 1), 0, 17},
        {"another device's address and port", two, modify(MakeDevice("Gate", "10.0.0.2"), 1), 0, 7},
        {"begin fails",
         [&] {
             two();
             HoldTransaction();
         },
         modify(MakeDevice("Gate", "10.0.0.1"), 1), 0, 20},
        {"device update fails",
         [&] {
             two();
             RaiseOn("before update", "DeviceInfoEx");
         },
         modify(MakeDevice("Gate", "10.0.0.1"), 1), 0, 11},
        {"channel update fails",
         [&] {
             two();
             RaiseOn("before update", "ChannelInfo", "new.nChannelNo = 3");
         },
         modify(MakeDevice("Renamed", "10.0.0.1"), 1), 0, 11},
        {"commit fails",
         [&] {
             two();
             FailCommits();
         },
         modify(MakeDevice("Gate", "10.0.0.1"), 1), 0, 21},
        {"keeping its own name and address", two, modify(MakeDevice("Gate", "10.0.0.1"), 1), 1, 0},
    });
    // The failed channel update took the device update back with it.
    EXPECT_EQ(Count("select count(*) from DeviceInfoEx where chDeviceName = 'Renamed'"), 0);
}

TEST_F(StoreDevices, ModifyDeviceRewritesOnlyTheChannelsInUse) {
    STRU_DEVICE_INFOEX d = MakeDevice("Gate", "10.0.0.1", 8000, 0, "", 8);
    ASSERT_EQ(AddDevice(&d), 1);
    // Changes all 64 channels in memory, so that a row written beyond the channels in use would
    // show up in the file as "New".
    for (int i = 0; i < 64; ++i) {
        snprintf(d.struChannelInfo[i].chChannelName, 24, "New %d", i);
        d.struChannelInfo[i].nStreamType = 1;
    }
    // Lowered from 8 to 4 after the add: the new count decides which rows are written, here
    // numbers 0 to 3.
    d.nChannelNum = 4;
    d.nRegType = 1;
    snprintf(d.chDeviceAddr, sizeof d.chDeviceAddr, "gate.example.net");
    snprintf(d.chPassWord, sizeof d.chPassWord, "%s", kOtherAccountPassword);
    // The record already carries its id, which AddDevice wrote into it.
    ASSERT_EQ(ModifyDevice(&d), 1);
    // Rows 3 and 4 sit on either side of the new count: 3 becomes "New 3" with stream type 1,
    // while 4 keeps "Channel 5" and 2.
    EXPECT_EQ(Sql("select nChannelNo, chChannelName, nStreamType from ChannelInfo "
                  "where nChannelNo in (0, 3, 4, 63) order by nChannelNo;"),
              "0|New 0|1\n3|New 3|1\n4|Channel 5|2\n63|Channel 64|2\n");
    // Lowering the channel count deletes no rows; the unused ones stay as they were.
    EXPECT_EQ(Count("select count(*) from ChannelInfo"), 64);
    int count = 0;
    std::vector<STRU_DEVICE_INFOEX> list = List(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0].nChannelNum, 4);
    EXPECT_STREQ(list[0].chDeviceAddr, "gate.example.net");
    EXPECT_STREQ(list[0].chPassWord, kOtherAccountPassword);
    // A changed password has to be sealed again on update, not just on the first add.
    EXPECT_EQ(Sql("select chPassWord from DeviceInfoEx;").find(kOtherAccountPassword),
              std::string::npos);
}

// Ids below 1 are bad arguments (5), but a valid id that matches no device counts as success,
// because deleting nothing is no error.
TEST_F(StoreDevices, DeleteDevice) {
    auto del = [](int id) { return [id] { return DeleteDevice(id); }; };
    auto gate = [&] { AddTestDevice("Gate", "10.0.0.1"); };
    RunCases({
        {"store closed", [&] { CloseStore(); }, del(1), 0, 6},
        {"id 0", gate, del(0), 0, 5},
        {"negative id", gate, del(-3), 0, 5},
        {"begin fails",
         [&] {
             gate();
             HoldTransaction();
         },
         del(1), 0, 20},
        {"device delete fails",
         [&] {
             gate();
             RaiseOn("before delete", "DeviceInfoEx");
         },
         del(1), 0, 10},
        {"a later delete fails",
         [&] {
             gate();
             // SQLite triggers fire per row, so this one raises nothing unless the group table
             // holds a row of the device. That is why the device is also put into a group below.
             RaiseOn("before delete", "GroupItemInfo");
             ASSERT_EQ(AddToGroup(1, 0, 0), 1);
         },
         del(1), 0, 10},
        {"commit fails",
         [&] {
             gate();
             FailCommits();
         },
         del(1), 0, 21},
        {"id without a device", gate, del(9), 1, 0},
        {"stored device", gate, del(1), 1, 0},
    });
    // The failed deletes above left everything in place: checked here on
    // the last failing kind, a failed commit.
    Fresh();
    const int id = AddTestDevice("Gate", "10.0.0.1");
    FailCommits();
    EXPECT_EQ(DeleteDevice(id), 0);
    AllowCommits();
    // The deletes share one transaction with the commit that failed, so the 64 channel rows and
    // the device must all be back.
    EXPECT_EQ(Count("select count(*) from ChannelInfo"), 64);
    EXPECT_EQ(Count("select count(*) from DeviceInfoEx"), 1);
}

TEST_F(StoreDevices, DeletedDeviceTakesItsRowsAndEmptiesItsWindows) {
    // On an empty store gate gets id 1 and yard id 2; the SQL below uses these numbers directly.
    // The second device shows that the delete touches nothing but its own target.
    const int gate = AddTestDevice("Gate", "10.0.0.1");
    const int yard = AddTestDevice("Yard", "10.0.0.2");
    ASSERT_EQ(AddToGroup(gate, 0, 0), 1);
    ASSERT_EQ(AddToGroup(yard, 1, 0), 1);
    STRU_BOOKMARK_INFO b;
    snprintf(b.chBookMarkName, sizeof b.chBookMarkName, "Both");
    b.struItem[0].nDeviceID = gate;
    b.struItem[0].nChannelNo = 3;
    // Stored in the nReserve1 column of the window's row, which is why the first window still
    // reads 0|0|1 once its device is gone.
    b.struItem[0].nStreamType = 1;
    b.struItem[1].nDeviceID = yard;
    b.struItem[1].nChannelNo = 1;
    ASSERT_EQ(AddBookMark(&b), 1);

    ASSERT_EQ(DeleteDevice(gate), 1);
    EXPECT_EQ(Count("select count(*) from ChannelInfo where nDeviceID = 1"), 0);
    EXPECT_EQ(Count("select count(*) from ChannelInfo where nDeviceID = 2"), 64);
    // The second argument of AddToGroup is the channel number, so the row left for yard reads 2|1.
    EXPECT_EQ(Sql("select nDeviceID, nChannelNo from GroupItemInfo;"), "2|1\n");
    // The bookmark keeps four windows; the one on the device is empty
    // (its stream type stays).
    EXPECT_EQ(Sql("select nDeviceID, nChannelNo, nReserve1 from BookMarkItemInfo order by rowid;"),
              "0|0|1\n2|1|0\n0|0|0\n0|0|0\n");
    EXPECT_EQ(Count("select count(*) from BookMarkInfo"), 1);

    // The freed largest id is handed out again, with no row of the old one.
    ASSERT_EQ(DeleteDevice(yard), 1);
    const int again = AddTestDevice("New", "10.0.0.3");
    EXPECT_EQ(again, 1);
    // Rows left over under id 1 would now belong to the new device. The 64 channel rows below are
    // its own; leftovers would raise the number.
    EXPECT_EQ(Count("select count(*) from GroupItemInfo"), 0);
    EXPECT_EQ(Count("select count(*) from BookMarkItemInfo where nDeviceID = 1"), 0);
    EXPECT_EQ(Count("select count(*) from ChannelInfo where nDeviceID = 1"), 64);
}

TEST_F(StoreDevices, GetDeviceListEx) {
    std::vector<STRU_DEVICE_INFOEX> list(100);
    // Starts at -1 so that a 0 afterwards proves the call wrote it.
    int count = -1;
    EXPECT_EQ(GetDeviceListEx(list.data(), &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(GetDeviceListEx(nullptr, &count), 0);
    EXPECT_EQ(GetLastError(), 5);

    AddTestDevice("Gate", "10.0.0.1");
    AddTestDevice("Yard", "10.0.0.2");
    // Texts over their limits read back cut; channel rows land at their
    // own index whatever their order in the table.
    Sql("update DeviceInfoEx set chDeviceName = '" + Bytes(33, 'n') + "', chDeviceAddr = '" +
        Bytes(130, 'a') +
        "' where nDeviceID = 2;"
        "delete from ChannelInfo where nDeviceID = 2;"
        "insert into ChannelInfo(nDeviceID, nChannelNo, chChannelName, nStreamType) "
        "values(2, 40, 'Forty', 1), (2, 3, '" +
        Bytes(20, 'c') + "', 1), (2, 64, 'Outside', 1), (2, -1, 'Negative', 1);");
    // Resets the records so that what is read below comes from this call or from the constructor,
    // not from an earlier read. Of the four channel rows inserted, 40 and 3 fit the array; 64 and
    // -1 lie outside 0 to 63 and must be dropped, not written past its ends.
    list.assign(100, STRU_DEVICE_INFOEX());
    ASSERT_EQ(GetDeviceListEx(list.data(), &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].nDeviceID, 1);
    // Lengths after cutting: name 33 to 32, address 130 to 128, channel name 20 to 16 bytes.
    EXPECT_EQ(std::string(list[1].chDeviceName), Bytes(32, 'n'));
    EXPECT_EQ(std::string(list[1].chDeviceAddr), Bytes(128, 'a'));
    EXPECT_STREQ(list[1].struChannelInfo[40].chChannelName, "Forty");
    EXPECT_EQ(list[1].struChannelInfo[40].nStreamType, 1);
    EXPECT_EQ(std::string(list[1].struChannelInfo[3].chChannelName), Bytes(16, 'c'));
    EXPECT_STREQ(list[1].struChannelInfo[4].chChannelName, "Channel 5");  // as constructed
    // The result counts the rows placed in the array: 2 of the 4 in the table, without the two
    // whose numbers are out of range.
    EXPECT_EQ(GetAllDeviceChannelInfo(2, list[1].struChannelInfo), 2);

    // A failed read is a failure, not a list without channels or devices.
    Sql("drop table ChannelInfo;");
    list.assign(100, STRU_DEVICE_INFOEX());
    // The device table can still be read at this point, but a list without its channels would look
    // complete to the caller, so the whole call fails and the count goes back to 0.
    EXPECT_EQ(GetDeviceListEx(list.data(), &count), 0);
    EXPECT_EQ(GetLastError(), 12);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(GetAllDeviceChannelInfo(1, list[0].struChannelInfo), 0);
    Sql("drop table DeviceInfoEx;");
    // Set back to -1, otherwise the 0 from the failure above would hide a count that was not
    // written.
    count = -1;
    EXPECT_EQ(GetDeviceListEx(list.data(), &count), 0);
    EXPECT_EQ(GetLastError(), 12);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(GetAllDeviceInfoEx(list.data()), 0);
    ASSERT_EQ(CloseDB(), 1);
    EXPECT_EQ(GetDeviceListEx(list.data(), &count), 0);
    EXPECT_EQ(GetLastError(), 6);
}

// A table changed under the open store (by another program on the file):
// the list whose query fails is a failure, not an empty list.
TEST_F(StoreDevices, ListWhoseQueryFailsIsAFailure) {
    // One change made to the tables under the open store: change is the SQL that makes it, why the
    // SQLite message the list call must then pass on.
    struct Case {
        const char* what;
        const char* change;
        const char* why;
    };
    // Renaming a column breaks just the query that reads it. In the second case the device query
    // still works, so the failure comes while the channels are being read.
    const Case cases[] = {
        {"the device query", "alter table DeviceInfoEx rename column chDDNSAddr to chOther;",
         "no such column: chDDNSAddr"},
        {"a channel query", "alter table ChannelInfo rename column nStreamType to nOther;",
         "no such column: nStreamType"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        AddTestDevice("Gate", "10.0.0.1");
        AddTestDevice("Yard", "10.0.0.2");
        Sql(c.change);
        std::vector<STRU_DEVICE_INFOEX> list(100);
        int count = -1;
        // A value the call would not set itself, so the 12 checked below must come from this call.
        dbstore::g_iLastError.store(99);
        EXPECT_EQ(GetDeviceListEx(list.data(), &count), 0);
        EXPECT_EQ(GetLastError(), 12);
        EXPECT_STREQ(GetLastErrorMsg(), c.why);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(StoreDevices, ListStopsAtTheLimits) {
    // 101 devices and 65 channel rows written past the store.
    FillDevices(100);
    // Raw SQL, because AddDevice refuses the 101st device with 13. Id 500 is above the ids 1 to
    // 100 already there, so this row is the one expected to be left out.
    Sql("insert into DeviceInfoEx(nDeviceID, chDeviceName, chDeviceSerialNo, chDeviceAddr, "
        "chLoginName, chPassWord, chDDNSAddr, chReserve1, chReserve2) "
        "values(500, 'Extra', '', '10.3.0.1', '', '', '', '', '');");
    std::vector<STRU_DEVICE_INFOEX> list(100);
    int count = 0;
    // Too many rows are no error: the call succeeds with the first 100 and reports the rest in the
    // log. Stopping there matters because the caller's buffer has no room for a 101st record.
    ASSERT_EQ(GetDeviceListEx(list.data(), &count), 1);
    EXPECT_EQ(count, 100);
    EXPECT_EQ(list[99].nDeviceID, 100);
    EXPECT_NE(LogCapture::Text().find("database->GetAllDeviceInfo() exceed max device num"),
              std::string::npos);
}

TEST_F(StoreDevices, ModifyChannel) {
    // The channel number in the record selects the row to change; name and stream type are the new
    // values.
    auto channel = [](int no, const char* name, int stream) {
        STRU_CHANNEL_INFO c;
        c.nChannelNo = no;
        snprintf(c.chChannelName, sizeof c.chChannelName, "%s", name);
        c.nStreamType = stream;
        return c;
    };
    auto change = [](int id, STRU_CHANNEL_INFO c) {
        return [id, c]() mutable { return ModifyChannel(id, &c); };
    };
    auto gate = [&] { AddTestDevice("Gate", "10.0.0.1"); };
    // An update that matches no row, such as channel 70 or device 5, still returns 1; only a bad
    // argument, a closed store or a failing statement gives 0.
    RunCases({
        {"store closed", [&] { CloseStore(); }, change(1, channel(0, "A", 1)), 0, 6},
        {"device id 0", gate, change(0, channel(0, "A", 1)), 0, 5},
        {"null channel", gate, [] { return ModifyChannel(1, nullptr); }, 0, 5},
        {"update fails",
         [&] {
             gate();
             RaiseOn("before update", "ChannelInfo");
         },
         change(1, channel(0, "A", 1)), 0, 11},
        {"channel without a row", gate, change(1, channel(70, "A", 1)), 1, 0},
        {"device without rows", gate, change(5, channel(0, "A", 1)), 1, 0},
        {"stored channel", gate, change(1, channel(10, "Door", 1)), 1, 0},
    });
    // Reads the store as the last case left it, so the stored channel case has to stay at the end
    // of the table.
    EXPECT_EQ(Sql("select chChannelName, nStreamType from ChannelInfo where nChannelNo = 10;"),
              "Door|1\n");
    EXPECT_EQ(Count("select count(*) from ChannelInfo where chChannelName = 'A'"), 0);
}

TEST_F(StoreDevices, DuplicateRuleFunctions) {
    AddTestDevice("Gate", "10.0.0.1", 8000);
    STRU_DEVICE_INFOEX ddns = MakeDevice("Alias", "", 80, 2, "ddns.example.net");
    ASSERT_EQ(AddDevice(&ddns), 1);
    // The address matches no stored device, so the name alone decides the result.
    STRU_DEVICE_INFOEX probe = MakeDevice("Gate", "x");
    EXPECT_TRUE(IsDeviceNameExist(&probe));
    probe.nDeviceID = 1;  // its own row does not count
    EXPECT_FALSE(IsDeviceNameExist(&probe));
    EXPECT_FALSE(IsDeviceNameExist(nullptr));
    // Types 0 and 1 compare address and port and ignore the name, so "Any" still matches Gate.
    EXPECT_TRUE(IsDeviceExist("Any", "10.0.0.1", 8000, 0, ""));
    EXPECT_TRUE(IsDeviceExist("Any", "10.0.0.1", 8000, 1, ""));
    EXPECT_FALSE(IsDeviceExist("Any", "10.0.0.1", 8001, 0, ""));
    // Type 2 compares name, port and DDNS server together. The three calls that follow change one
    // of them at a time, and one difference is enough for no match.
    EXPECT_TRUE(IsDeviceExist("Alias", "", 80, 2, "ddns.example.net"));
    EXPECT_FALSE(IsDeviceExist("Alias", "", 81, 2, "ddns.example.net"));
    EXPECT_FALSE(IsDeviceExist("Alias", "", 80, 2, "other.example.net"));
    EXPECT_FALSE(IsDeviceExist("Other", "", 80, 2, "ddns.example.net"));
    // The first argument is the id to leave out. Id 1 is Gate itself, so nothing else matches; id
    // 3 belongs to no device, so Gate's row counts as a duplicate.
    EXPECT_FALSE(IsDeviceExistInOtherRecords(1, "Gate", "10.0.0.1", 8000, 0, ""));
    EXPECT_TRUE(IsDeviceExistInOtherRecords(3, "Gate", "10.0.0.1", 8000, 0, ""));
    EXPECT_FALSE(IsDeviceExistInOtherRecords(2, "Alias", "", 80, 2, "ddns.example.net"));
    EXPECT_FALSE(IsDeviceExist(nullptr, nullptr, 8000, 0, nullptr));
    // A failed rule query counts as no duplicate.
    Sql("alter table DeviceInfoEx rename to Gone;");
    EXPECT_FALSE(IsDeviceNameExist(&probe));
    // The same arguments matched before the table was renamed. Because a failed rule query reads
    // as no duplicate, AddDevice on a renamed table gets past the rules and reports 12 from its
    // count.
    EXPECT_FALSE(IsDeviceExist("Any", "10.0.0.1", 8000, 0, ""));
}

}  // namespace
