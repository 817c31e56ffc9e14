// Files of the earlier version: upgrades, the one-time migration of the
// legacy device table, and the conversion of passwords kept in clear.
#include <string>
#include <vector>

#include "store_support.h"

namespace {

using namespace storetest;

// The earlier version's tables: the device table DeviceInfo, the account
// table with nSaveFlag and without the later columns, channel and
// settings tables without their reserves, and the two foreign-key
// triggers of that version.
std::string LegacySchema() {
    // Both triggers raise rollback when the parent device row is missing, so any channel row needs
    // its DeviceInfo row first. LegacyData() has to follow that order, and it drops the insert
    // trigger for a moment to plant the rows that break it.
    return R"(
create table UserInfo(nUserID integer not null primary key, chUserName nvarchar(32) not null,
  chPassWord nvarchar(32) not null, nSaveFlag integer default 0, nUserType integer default 0,
  constraint pk_username_unique_key unique(chUserName));
create table DeviceInfo(nDeviceID integer not null primary key, chDeviceName nvarchar(32) not null,
  nRegType integer default 0, chDeviceAddr nvarchar(128) not null, nDevicePort integer default 0,
  chLoginName nvarchar(32) not null, chPassWord nvarchar(16) not null,
  nChannelNum integer default 0, nDomainID integer default 0, nReserve1 integer default 0,
  chReserve1 nvarchar(128));
create table ChannelInfo(nDeviceID integer not null, nChannelNo integer not null,
  chChannelName nvarchar(16) not null, nStreamType integer default 0,
  constraint pk_primary_key primary key(nDeviceID, nChannelNo));
create table GroupItemInfo(nDeviceID integer not null, nChannelNo integer not null,
  nGroupID integer default 0, nReserve1 integer default 0, nReserve2 integer default 0,
  chReserve1 nvarchar(128), chReserve2 nvarchar(128),
  constraint pk_groupitem_key primary key(nDeviceID, nChannelNo));
create table BookMarkInfo(nBookMarkID integer not null primary key,
  chBookMarkName nvarchar(64) not null, nReserve1 integer default 0, nReserve2 integer default 0,
  chReserve1 nvarchar(128), chReserve2 nvarchar(128));
create table BookMarkItemInfo(nBookMarkID integer not null, nDeviceID integer not null,
  nChannelNo integer not null, nReserve1 integer default 0, nReserve2 integer default 0,
  chReserve1 nvarchar(128), chReserve2 nvarchar(128));
create table LocalCfgInfo(nCfgID integer default 0, chPicPath nvarchar(512) not null,
  chRecPath nvarchar(512) not null, nSpeed integer default 0, chIAPName nvarchar(64),
  nUserID integer not null primary key);
create trigger fkd_insert_channel before insert on ChannelInfo for each row begin
  select raise(rollback, 'insert on table ChannelInfo violates foreign key fk_device_id')
  where (select nDeviceID from DeviceInfo where nDeviceID = new.nDeviceID) is null;
end;
create trigger fkd_update_channel before update on ChannelInfo for each row begin
  select raise(rollback, 'update on table ChannelInfo violates foreign key fk_device_id')
  where (select nDeviceID from DeviceInfo where nDeviceID = new.nDeviceID) is null;
end;
)";
}

// Devices 3, 7 and 9 with 64, 8 and 4 channel rows; rows of a device 5
// that the earlier version deleted without its channels, a favourite and a
// bookmark window of it; one account in clear and its settings.
std::string LegacyData() {
    // The passwords are spliced into the SQL text without escaping, so these constants must not
    // contain a single quote. The values are positional: the two closing 1s are nSaveFlag, a
    // column the upgrade removes, and nUserType, which must survive.
    std::string sql = "insert into UserInfo values(1, 'owner', '" +
                      std::string(kLegacyAccountPassword) + "', 1, 1);\n";
    // Eleven positional values in the column order of the legacy DeviceInfo. The device rows must
    // come before the channel rows below, or fkd_insert_channel would roll the inserts back.
    sql += "insert into DeviceInfo values(3, 'Gate', 0, '192.168.1.3', 8000, 'admin', '" +
           std::string(kLegacyDevicePasswords[0]) + "', 64, 0, 0, '');\n";
    sql += "insert into DeviceInfo values(7, 'Yard', 1, 'yard.example.net', 8001, 'op', '" +
           std::string(kLegacyDevicePasswords[1]) + "', 8, 0, 0, '');\n";
    // The empty address is a legal value for the not null column and has to come through the
    // migration as empty.
    sql += "insert into DeviceInfo values(9, 'Lobby', 2, '', 80, 'admin', '" +
           std::string(kLegacyDevicePasswords[2]) + "', 4, 0, 0, '');\n";
    // The recursive queries count channel numbers from 0 while the names count from 1, so device 3
    // ends with channel 63 named 'Gate 64'. The insert trigger is dropped for the two rows of
    // device 5 and then created again, so that the file still has both legacy triggers when the
    // store opens it. The bookmark rows cover a live device, the deleted device 5, an empty window
    // and a second live device.
    sql += R"(
with recursive n(i) as (select 0 union all select i + 1 from n where i < 63)
  insert into ChannelInfo select 3, i, 'Gate ' || (i + 1), 1 from n;
with recursive n(i) as (select 0 union all select i + 1 from n where i < 7)
  insert into ChannelInfo select 7, i, 'Yard ' || (i + 1), 1 from n;
with recursive n(i) as (select 0 union all select i + 1 from n where i < 3)
  insert into ChannelInfo select 9, i, 'Lobby ' || (i + 1), 2 from n;
drop trigger fkd_insert_channel;
insert into ChannelInfo values(5, 0, 'Gone 1', 1), (5, 1, 'Gone 2', 1);
create trigger fkd_insert_channel before insert on ChannelInfo for each row begin
  select raise(rollback, 'insert on table ChannelInfo violates foreign key fk_device_id')
  where (select nDeviceID from DeviceInfo where nDeviceID = new.nDeviceID) is null;
end;
insert into GroupItemInfo(nDeviceID, nChannelNo) values(3, 0), (5, 1), (9, 2);
insert into BookMarkInfo(nBookMarkID, chBookMarkName) values(1, 'Front');
insert into BookMarkItemInfo(nBookMarkID, nDeviceID, nChannelNo, nReserve1)
  values(1, 3, 0, 1), (1, 5, 1, 1), (1, 0, 0, 0), (1, 9, 3, 2);
insert into LocalCfgInfo values(0, '/pictures', '/records', 5, '', 1);
)";
    return sql;
}

// googletest builds a new fixture object for each test, so a test prepares its own file, either
// through MakeLegacy() and Tool() or by a first ConnectDB(). The checks then use two routes: the
// store's own calls, and SQL sent to the file through the tool, which shows the cells as they are
// stored.
class StoreMigration : public ::testing::Test {
protected:
    void SetUp() override {
        // All tests of the binary can share one process, so a key file setting from the
        // environment, or one left behind when SealedPasswordsNeedTheirKey stops early, would
        // otherwise decide the key used here.
        unsetenv("ORVO_STORE_KEY_FILE");
        m_db = m_folder.File("database.zan");
    }
    void TearDown() override {
        // Several tests end, or stop at a failed assertion, with the store still open. TearDown()
        // runs before the fixture's members are destroyed, so the store is closed while m_folder
        // still exists.
        if (dbstore::g_sqliteHelper != nullptr) (void)CloseDB();
    }
    // The extra SQL runs after the data. A trigger passed here therefore does not fire on the seed
    // rows, which the one in the failed-migration test would otherwise reject.
    void MakeLegacy(const std::string& extra = "") {
        Tool(m_db, LegacySchema() + LegacyData() + extra);
    }
    // The added line end matters for dot commands such as .dump, which are ended by the line and
    // not by a semicolon.
    std::string Sql(const std::string& s) { return Tool(m_db, s + "\n"); }
    long Count(const std::string& q) { return ToolNumber(m_db, q); }

    // What the migration must keep of the legacy rows.
    std::string LegacyRows() {
        // The ChannelInfo columns are named because the upgrade adds reserve columns to that
        // table; with a star, the text from before and after a connect would differ although no
        // legacy value changed. The rows of the deleted device 5 are part of the result, so a
        // failed migration must also leave those in place.
        return Sql(
            "select * from DeviceInfo order by nDeviceID;"
            "select nDeviceID, nChannelNo, chChannelName, nStreamType from ChannelInfo "
            "order by nDeviceID, nChannelNo;"
            "select nDeviceID, nChannelNo from GroupItemInfo order by nDeviceID, nChannelNo;"
            "select nBookMarkID, nDeviceID, nChannelNo, nReserve1 from BookMarkItemInfo order by "
            "rowid;");
    }

    void ExpectMigrated() {
        // The pattern matches the old and the new device table alike, so the expected text also
        // states that DeviceInfo is gone. Any trigger a test adds itself would show up in this
        // list and must be dropped before this check.
        EXPECT_EQ(Sql("select name from sqlite_master where name like 'DeviceInfo%' or "
                      "type = 'trigger' order by name;"),
                  "DeviceInfoEx\nfkd_delete_device\n");
        // Legacy ids, their fields, and the columns the earlier table lacks
        // at their defaults; nReserve1 marks the sealed password.
        EXPECT_EQ(Sql("select nDeviceID, chDeviceName, chDeviceSerialNo, nRegType, chDeviceAddr, "
                      "nDevicePort, chLoginName, nChannelNum, nDomainID, chDDNSAddr, "
                      "nAlarmRcvFlag, nMsgPushRcvFlag, nReserve1, nReserve2, chReserve1, "
                      "chReserve2 from DeviceInfoEx order by nDeviceID;"),
                  "3|Gate||0|192.168.1.3|8000|admin|64|0||0|0|1|0||\n"
                  "7|Yard||1|yard.example.net|8001|op|8|0||0|0|1|0||\n"
                  "9|Lobby||2||80|admin|4|0||0|0|1|0||\n");
        // 64 channel rows each; nothing left of device 5.
        EXPECT_EQ(Sql("select nDeviceID, count(*), min(nChannelNo), max(nChannelNo) from "
                      "ChannelInfo group by nDeviceID order by nDeviceID;"),
                  "3|64|0|63\n7|64|0|63\n9|64|0|63\n");
        // The favourite 5|1 pointed at the deleted device and is removed with it, while the other
        // two keep their channel numbers.
        EXPECT_EQ(Sql("select nDeviceID, nChannelNo from GroupItemInfo order by nDeviceID;"),
                  "3|0\n9|2\n");
        // A bookmark window of a deleted device is emptied, not deleted: 5|1|1 becomes 0|0|1, with
        // nReserve1 kept. Removing the row would move the windows after it one place forward.
        EXPECT_EQ(Sql("select nDeviceID, nChannelNo, nReserve1 from BookMarkItemInfo "
                      "order by rowid;"),
                  "3|0|1\n0|0|1\n0|0|0\n9|3|2\n");
        EXPECT_EQ(Sql("pragma integrity_check;"), "ok\n");

        // GetDeviceListEx() is told no array size, so the caller must provide room for the full
        // 100 devices that the store can return.
        std::vector<STRU_DEVICE_INFOEX> list(100);
        int count = 0;
        ASSERT_EQ(GetDeviceListEx(list.data(), &count), 1);
        ASSERT_EQ(count, 3);
        // The list comes in id order 3, 7, 9, which is the order of kLegacyDevicePasswords.
        // Getting the clear text back shows that the stored passwords were sealed from the right
        // values and can be opened.
        for (int i = 0; i < 3; ++i) {
            EXPECT_STREQ(list[i].chPassWord, kLegacyDevicePasswords[i]);
        }
        // The index in struChannelInfo is the channel number, so the last of the 64 names, counted
        // from 1, sits at index 63.
        EXPECT_STREQ(list[0].struChannelInfo[63].chChannelName, "Gate 64");
        EXPECT_EQ(list[0].struChannelInfo[63].nStreamType, 1);
        EXPECT_STREQ(list[1].struChannelInfo[7].chChannelName, "Yard 8");
        // Rows the migration adds: the default channel name, the sub stream.
        EXPECT_STREQ(list[1].struChannelInfo[8].chChannelName, "Channel 9");
        // Device 7 brought channels 0 to 7 with stream type 1, so index 8 is the first added row
        // and shows the default 2 in place of a copied value.
        EXPECT_EQ(list[1].struChannelInfo[8].nStreamType, 2);
        EXPECT_STREQ(list[2].struChannelInfo[63].chChannelName, "Channel 64");
    }

    TempFolder m_folder;
    std::string m_db;
};

TEST_F(StoreMigration, LegacyFileIsUpgradedMigratedAndItsPasswordsConverted) {
    MakeLegacy();
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1) << GetLastError();
    ExpectMigrated();

    // Accounts: nSaveFlag gone, the later columns added with their
    // defaults, the password hashed and marked.
    EXPECT_EQ(Sql("select group_concat(name, ',') from pragma_table_info('UserInfo');"),
              "nUserID,chUserName,chPassWord,nUserType,nSaveUserInfo,nAutoLogin,nReserve1,"
              "nReserve2,chReserve1,chReserve2\n");
    EXPECT_EQ(Sql("select nUserID, chUserName, nUserType, nSaveUserInfo, nAutoLogin, nReserve1, "
                  "substr(chPassWord, 1, 3) from UserInfo;"),
              "1|owner|1|0|0|1|$y$\n");
    // The prefix above shows just the kind of hash. This login shows that it was made from the
    // legacy password, so the user can still sign in after the upgrade.
    EXPECT_EQ(CheckUserInfo("owner", kLegacyAccountPassword), 1);
    EXPECT_EQ(CheckUserInfo("owner", "wrong"), 0);
    EXPECT_EQ(GetLastError(), 4);
    STRU_LOCALCFG_INFO cfg;
    ASSERT_EQ(GetLocalCfg("owner", &cfg), 1);
    EXPECT_STREQ(cfg.chPicPath, "/pictures");
    EXPECT_EQ(cfg.nSpeed, 5);
    // The legacy settings table had none of these three columns, so zeros here are the defaults of
    // added columns.
    EXPECT_EQ(Sql("select nIAPID, nReserve1, nReserve2 from LocalCfgInfo;"), "0|0|0\n");
    EXPECT_EQ(Sql("select nReserve1, nReserve2 from ChannelInfo where nDeviceID = 3 and "
                  "nChannelNo = 0;"),
              "0|0\n");

    // No password in clear, neither through the tool nor anywhere in the
    // file (the dropped table and the overwritten cells are zeroed).
    ASSERT_EQ(CloseDB(), 1);
    // The dump serves twice: it is searched for passwords here and is the reference for the second
    // connect below.
    const std::string dump = Sql(".dump");
    // A dump lists live rows, whereas the raw bytes also include free pages and the unused space
    // inside pages, where SQLite can leave old content behind.
    const std::string bytes = ReadFile(m_db);
    for (const std::string& secret : AllPasswords()) {
        EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    }
    // The migration ran once: a second connect changes nothing.
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1);
    ASSERT_EQ(CloseDB(), 1);
    // Hashes and seals use a fresh salt or nonce, so converting a row again would change its text
    // even for the same password. Equal dumps therefore also show that no password was rewritten.
    EXPECT_EQ(Sql(".dump"), dump);

    // The next id is the largest plus one and starts with clean rows.
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1);
    // With device 9 gone the largest id is 7, so the next device gets 8. The id follows from the
    // rows present, not from a counter that remembers 9.
    ASSERT_EQ(DeleteDevice(9), 1);
    STRU_DEVICE_INFOEX d = MakeDevice("New", "10.0.0.8");
    ASSERT_EQ(AddDevice(&d), 1);
    EXPECT_EQ(d.nDeviceID, 8);
    EXPECT_EQ(Count("select count(*) from ChannelInfo where nDeviceID = 8"), 64);
}

TEST_F(StoreMigration, OnlyTheFirstHundredOfMoreLegacyDevicesMoveOver) {
    std::string sql = LegacySchema() + "drop trigger fkd_insert_channel;\n";
    // The counter runs from 1 to 101, one device more than the limit of 100. Each device gets a
    // single channel row, number 0, so the other 63 must be added by the migration.
    sql += R"(
with recursive n(i) as (select 1 union all select i + 1 from n where i < 101)
  insert into DeviceInfo select i, 'Device ' || i, 0, '10.1.0.' || i, 8000, 'admin', 'pw', 1, 0, 0, '' from n;
with recursive n(i) as (select 1 union all select i + 1 from n where i < 101)
  insert into ChannelInfo select i, 0, 'Only', 1 from n;
)";
    Tool(m_db, sql);
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1) << GetLastError();
    // The devices with the lowest ids move over, and id 101 is the one left out.
    EXPECT_EQ(Sql("select count(*), min(nDeviceID), max(nDeviceID) from DeviceInfoEx;"),
              "100|1|100\n");
    // The old table is dropped even though device 101 was not copied, so after this connect its
    // row is no longer in the database.
    EXPECT_EQ(Count("select count(*) from sqlite_master where name = 'DeviceInfo'"), 0);
    // Device 101 has no row in DeviceInfoEx, so its channel row counts as left over and is removed
    // like those of a deleted device.
    EXPECT_EQ(Count("select count(*) from ChannelInfo where nDeviceID = 101"), 0);
    // 100 devices with 64 rows each make 6400, with no row left for device 101.
    EXPECT_EQ(Count("select count(*) from ChannelInfo"), 6400);
    // The connect reports success here, so the captured log is where this test finds notice of the
    // device that was dropped.
    EXPECT_NE(LogCapture::Text().find("database->GetAllDeviceInfo() exceed max device num"),
              std::string::npos);
    std::vector<STRU_DEVICE_INFOEX> list(100);
    int count = 0;
    ASSERT_EQ(GetDeviceListEx(list.data(), &count), 1);
    EXPECT_EQ(count, 100);
    // Index 99 is the last device that moved, which shows that the password and channel steps
    // reach the end of the list.
    EXPECT_STREQ(list[99].chPassWord, "pw");
    EXPECT_STREQ(list[99].struChannelInfo[0].chChannelName, "Only");
}

TEST_F(StoreMigration, FailedMigrationKeepsTheLegacyDataAndRunsAgain) {
    // The third device's missing channel rows cannot be added.
    MakeLegacy(R"(
create trigger test_abort_migration before insert on ChannelInfo
  when new.nDeviceID = 9 begin select raise(abort, 'migration stopped by test'); end;
)");
    // The snapshot is taken before the first connect. The trigger's raise(abort) undoes just the
    // statement that failed, so the changes made earlier in the migration must be rolled back by
    // the store for the later comparison to hold.
    const std::string before = LegacyRows();
    EXPECT_EQ(ConnectDB(m_db.c_str()), 0);
    EXPECT_EQ(GetLastError(), 11);
    // The store stays open and tells why.
    ASSERT_NE(GetLastErrorMsg(), nullptr);
    EXPECT_STREQ(GetLastErrorMsg(), "migration stopped by test");
    // The query itself needs DeviceInfoEx to exist. The failed run thus leaves the new table in
    // the file, but with no device in it, not even the ones that could have been copied.
    EXPECT_EQ(Count("select count(*) from DeviceInfoEx"), 0);
    EXPECT_EQ(LegacyRows(), before);
    // A return of 1 here means there was still an open store to close, although the connect had
    // returned 0.
    ASSERT_EQ(CloseDB(), 1);

    // The trigger must go before the retry, both to let the rows of device 9 in and because
    // ExpectMigrated() compares the full list of triggers.
    Sql("drop trigger test_abort_migration;");
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1) << GetLastError();
    // The same full check as for an undisturbed run: the retry must not find doubled or half-moved
    // rows from the first attempt.
    ExpectMigrated();
}

TEST_F(StoreMigration, UnreadableLegacyTableIsKept) {
    Tool(m_db, R"(
create table DeviceInfo(nDeviceID integer not null primary key, chDeviceName nvarchar(32));
insert into DeviceInfo values(4, 'Odd');
create table ChannelInfo(nDeviceID integer not null, nChannelNo integer not null,
  chChannelName nvarchar(16) not null, nStreamType integer default 0);
insert into ChannelInfo values(4, 0, 'Odd 1', 1);
)");
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1) << GetLastError();
    // The connect succeeds although the old table cannot be read, and the message of the failed
    // query stays available to the caller.
    EXPECT_STREQ(GetLastErrorMsg(), "no such column: nRegType");
    EXPECT_EQ(Sql("select * from DeviceInfo;"), "4|Odd\n");
    // Device 4 is missing from DeviceInfoEx, so its channel row looks like one of a deleted
    // device. The cleanup must not run when the legacy table could not be read, or this row would
    // be lost.
    EXPECT_EQ(Count("select count(*) from ChannelInfo where nDeviceID = 4"), 1);
    EXPECT_EQ(Count("select count(*) from DeviceInfoEx"), 0);
    STRU_DEVICE_INFOEX d = MakeDevice("Gate", "10.0.0.1");
    // The unread old table does not block the store: new devices can still be added beside it.
    EXPECT_EQ(AddDevice(&d), 1);
}

TEST_F(StoreMigration, PlaintextRowsOfTheCurrentTablesAreConverted) {
    // A file of the current tables whose passwords are still in clear.
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1);
    // This first connect just creates the current tables. The store is closed again before the
    // tool writes to the file.
    ASSERT_EQ(CloseDB(), 1);
    // The inserts leave out nReserve1, so the rows do not carry the mark of a converted password.
    // The favourite is there to make GetGroupList() return this device's password further down.
    Sql("insert into UserInfo(nUserID, chUserName, chPassWord, nUserType) values(2, 'clear', '" +
        std::string(kAccountPassword) + "', 1);" +
        "insert into DeviceInfoEx(nDeviceID, chDeviceName, chDeviceSerialNo, chDeviceAddr, "
        "nDevicePort, chLoginName, chPassWord, nChannelNum, chDDNSAddr, chReserve1, chReserve2) "
        "values(5, 'Clear', '', '10.0.0.5', 8000, 'admin', '" +
        kDevicePassword + "', 1, '', '', '');" +
        "insert into ChannelInfo(nDeviceID, nChannelNo, chChannelName) values(5, 0, 'One');" +
        "insert into GroupItemInfo(nDeviceID, nChannelNo) values(5, 0);");

    ASSERT_EQ(ConnectDB(m_db.c_str()), 1);
    // The like expression gives 1 when the password starts with the yescrypt prefix, so 1|1 means
    // marked and hashed.
    EXPECT_EQ(Sql("select nReserve1, chPassWord like '$y$%' from UserInfo;"), "1|1\n");
    EXPECT_EQ(Count("select nReserve1 from DeviceInfoEx where nDeviceID = 5"), 1);
    const std::string shown =
        Sql("select chPassWord from UserInfo; select chPassWord from DeviceInfoEx;");
    EXPECT_EQ(shown.find(kAccountPassword), std::string::npos);
    EXPECT_EQ(shown.find(kDevicePassword), std::string::npos);
    EXPECT_EQ(CheckUserInfo("clear", kAccountPassword), 1);
    std::vector<STRU_DEVICE_INFOEX> list(100);
    int count = 0;
    ASSERT_EQ(GetDeviceListEx(list.data(), &count), 1);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0].chPassWord, kDevicePassword);
    std::vector<STRU_GROUP_INFO> groups(32);
    ASSERT_EQ(GetGroupList(groups.data(), &count), 1);
    ASSERT_EQ(count, 1);
    // The group list carries the device password by a second route, which has to open the seal
    // just as the device list does.
    EXPECT_STREQ(groups[0].chPassWord, kDevicePassword);
    // Converted rows are not converted twice.
    ASSERT_EQ(CloseDB(), 1);
    const std::string dump = Sql(".dump");
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1);
    EXPECT_EQ(Sql(".dump"), dump);
}

TEST_F(StoreMigration, SealedPasswordsNeedTheirKey) {
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1);
    STRU_DEVICE_INFOEX d = MakeDevice("Gate", "10.0.0.1");
    ASSERT_EQ(AddDevice(&d), 1);
    ASSERT_EQ(CloseDB(), 1);
    std::vector<STRU_DEVICE_INFOEX> list(100);
    int count = 0;
    // Under another key the device is there, its password reads empty.
    setenv("ORVO_STORE_KEY_FILE", m_folder.File("other.key").c_str(), 1);
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1);
    // The variable is cleared before the list is read, yet the password below still reads empty.
    // The open store keeps the key it took at connect time.
    unsetenv("ORVO_STORE_KEY_FILE");
    // A password that cannot be opened does not fail the call; the device is still returned with
    // its other fields.
    ASSERT_EQ(GetDeviceListEx(list.data(), &count), 1);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0].chDeviceName, "Gate");
    EXPECT_STREQ(list[0].chPassWord, "");
    // Its own key opens it again.
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1);
    // The connect above follows without a CloseDB(), so connecting again also replaces the key of
    // the open store. A new list is used so that the password cannot be a leftover of the earlier
    // read, and finding it shows that the stored cell was not overwritten under the other key.
    std::vector<STRU_DEVICE_INFOEX> again(100);
    ASSERT_EQ(GetDeviceListEx(again.data(), &count), 1);
    EXPECT_STREQ(again[0].chPassWord, kDevicePassword);
}

}  // namespace
