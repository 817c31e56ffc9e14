// The database file: schema of a fresh file, a second connect, open
// failures, the key file, the Documents folder and the connection object.
#include <openssl/rand.h>

#include <fstream>
#include <string>
#include <vector>

#include <dbstore/StoreLog.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>

#include "store_support.h"

namespace {

using namespace storetest;

// Each test here starts on a store that the base fixture has just opened on a new file in its own
// folder, and that the teardown closes again. Sql and Count go around the store: they run the
// sqlite3 tool on the same file, so they see what was committed to disk. The StoreOpen tests use
// no fixture and open and close their files themselves, while StorePath guards the environment and
// settings that decide where the store lives.
class StoreSchema : public StoreTest {};

TEST_F(StoreSchema, FreshFileHasTheTenTablesAndTheTrigger) {
    // The list is exact, so an added table has to be added here too. An AUTOINCREMENT column would
    // also show, since SQLite then keeps its own sqlite_sequence table.
    EXPECT_EQ(Sql("select name from sqlite_master where type = 'table' order by name;"),
              "BookMarkInfo\nBookMarkItemInfo\nChannelInfo\nDeviceInfoEx\nDomainInfo\nGroupInfo\n"
              "GroupItemInfo\nLocalCfgInfo\nUserInfo\nVersionInfo\n");
    // One line of output means one trigger: a leftover channel trigger would add a second line.
    EXPECT_EQ(Sql("select name || ' on ' || tbl_name from sqlite_master where type = 'trigger';"),
              "fkd_delete_device on DeviceInfoEx\n");
    EXPECT_EQ(Sql("pragma integrity_check;"), "ok\n");
    // SQLite keeps the text of its create statements, so even a change of spelling or spacing in
    // the store's statements needs the same change in the expected file.
    EXPECT_EQ(Sql(".schema"), ReadFile(STORE_TEST_DATA_DIR "/expected_schema.sql"));
}

TEST_F(StoreSchema, UpgradedTablesHaveTheirAddedColumnsAndNoSaveFlag) {
    struct Case {
        const char* table;
        const char* columns;  // name|type|notnull|default|pk
    };
    // The last field is the column's place in the primary key, counted from 1, and 0 outside it:
    // nDeviceID ends in 1 and nChannelNo in 2, so ChannelInfo has a key of two columns. A column
    // without a default prints nothing between the bars, as in "1||2".
    const Case cases[] = {
        {"UserInfo",
         "nUserID|INTEGER|1||1\nchUserName|nvarchar(32)|1||0\nchPassWord|nvarchar(32)|1||0\n"
         "nUserType|INTEGER|0|0|0\nnSaveUserInfo|INTEGER|0|0|0\nnAutoLogin|INTEGER|0|0|0\n"
         "nReserve1|INTEGER|0|0|0\nnReserve2|INTEGER|0|0|0\nchReserve1|nvarchar(128)|0||0\n"
         "chReserve2|nvarchar(128)|0||0\n"},
        {"ChannelInfo",
         "nDeviceID|INTEGER|1||1\nnChannelNo|INTEGER|1||2\nchChannelName|nvarchar(16)|1||0\n"
         "nStreamType|INTEGER|0|0|0\nnReserve1|INTEGER|0|0|0\nnReserve2|INTEGER|0|0|0\n"
         "chReserve1|nvarchar(128)|0||0\nchReserve2|nvarchar(128)|0||0\n"},
        {"LocalCfgInfo",
         "nCfgID|INTEGER|0|0|0\nchPicPath|nvarchar(512)|1||0\nchRecPath|nvarchar(512)|1||0\n"
         "nSpeed|INTEGER|0|0|0\nchIAPName|nvarchar(64)|0||0\nnUserID|INTEGER|1||1\n"
         "nIAPID|INTEGER|0|0|0\nnReserve1|INTEGER|0|0|0\nnReserve2|INTEGER|0|0|0\n"
         "chReserve1|nvarchar(128)|0||0\nchReserve2|nvarchar(128)|0||0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // notnull is also an SQLite keyword, hence the quotes around the column name.
        EXPECT_EQ(Sql(std::string("select name, type, \"notnull\", dflt_value, pk "
                                  "from pragma_table_info('") +
                      c.table + "');"),
                  c.columns);
    }
    // Count adds the semicolon itself, so the query ends without one.
    EXPECT_EQ(Count("select count(*) from pragma_table_info('UserInfo') where name = 'nSaveFlag'"),
              0);
}

TEST_F(StoreSchema, FreshConnectKeepsTheTextOfTheIgnoredFailures) {
    // The last ignored failure of a fresh connect is the drop of the
    // legacy device table that is not there.
    EXPECT_STREQ(GetLastErrorMsg(), "no such table: DeviceInfo");
    // This is the text of the whole process so far, read back from the file that standard error
    // was redirected to.
    const std::string log = LogCapture::Text();
    EXPECT_NE(log.find("create fkd_delete_device trigger success"), std::string::npos);
    EXPECT_NE(log.find("no such trigger: fkd_insert_channel"), std::string::npos);
    EXPECT_NE(log.find("no such trigger: fkd_update_channel"), std::string::npos);
}

// What the program's log sink gets: the schema probes of a fresh connect and
// of a later one (the failed alters and trigger drops, the legacy table
// that is not there) as expected failures, never as failures; a statement
// that does fail is one.
std::vector<std::pair<int, std::string>>& SinkLines() {
    // The sink lambda captures nothing and reaches its lines through this static list. The list
    // outlives a test, so its user has to clear it first.
    static std::vector<std::pair<int, std::string>> lines;
    return lines;
}

// The counts below show the levels: 0 is an expected failure, 1 a success and 2 a real failure.
TEST_F(StoreSchema, SchemaProbesReachTheLogSinkAsExpectedFailures) {
    SinkLines().clear();
    // The log file is shared by all tests of the process, so the later search starts at this
    // offset and skips what earlier connects wrote.
    const size_t logAtStart = LogCapture::Text().size();
    // The line is copied into a std::string, so the list does not depend on the pointer after the
    // sink returns.
    SetStoreLogSink([](int level, const char* line) { SinkLines().emplace_back(level, line); });
    // Removes the sink however the test body ends, also when an ASSERT returns early. It runs
    // before the fixture's teardown, so that last close no longer reaches the list.
    struct Reset {
        ~Reset() { SetStoreLogSink(nullptr); }
    } reset;
    (void)CloseDB();
    // The fixture has already connected to its own file, so the probes of a first connect need a
    // new one.
    const std::string fresh = m_folder.File("fresh.zan");
    ASSERT_EQ(ConnectDB(fresh.c_str()), 1);
    (void)CloseDB();
    ASSERT_EQ(ConnectDB(fresh.c_str()), 1);  // every alter fails now
    // An empty text is found in any line, so count(2, "") counts all lines of level 2.
    auto count = [](int level, const char* text) {
        int n = 0;
        for (const auto& [l, line] : SinkLines())
            n += l == level && line.find(text) != std::string::npos;
        return n;
    };
    // Has to stand before the provoked failure below, which adds lines of level 2.
    EXPECT_EQ(count(2, ""), 0) << "no probe is a failure";
    // Two connects ran, and the trigger to drop is missing in both, so at least one line comes
    // from each.
    EXPECT_GE(count(0, "no such trigger: fkd_insert_channel"), 2);
    EXPECT_GE(count(0, "alter ChannelInfo table fail"), 4) << "the later connect's upgrades";
    EXPECT_GE(count(0, "no such table: DeviceInfo"), 1);
    // The trigger is reported as created on the later connect as well, not just on the fresh file.
    EXPECT_GE(count(1, "create fkd_delete_device trigger success"), 2);
    EXPECT_EQ(LogCapture::Text().find("Orvo->Database->sqlite_dropTrigger", logAtStart),
              std::string::npos)
        << "with a sink the lines leave the standard error alone";
    // A store function that fails: its line is a failure.
    HoldTransaction();
    // SQLite does not nest transactions: with one already begun on the store's own connection, the
    // begin inside RegUser fails.
    STRU_USER_INFO user = MakeUser("owner", kAccountPassword);
    EXPECT_EQ(RegUser(&user), 0);
    ReleaseTransaction();
    // No line of level 2 had arrived before, so this one comes from the refused RegUser.
    EXPECT_GE(count(2, "fail"), 1);
}

TEST_F(StoreSchema, SecondConnectLeavesSchemaAndDataByteIdentical) {
    // Rows in several tables, so that a second connect that rebuilt or refilled one of them would
    // show in the dump.
    STRU_USER_INFO user = MakeUser("owner", kAccountPassword);
    ASSERT_EQ(RegUser(&user), 1);
    STRU_LOCALCFG_INFO cfg;
    // The configuration row belongs to the account just registered; RegUser has left its id in the
    // record.
    cfg.nUserID = user.nUserID;
    strcpy(cfg.chPicPath, "/pictures");
    ASSERT_EQ(AddLocalCfg("owner", &cfg), 1);
    const int dev = AddTestDevice("Gate", "10.0.0.1");
    ASSERT_EQ(AddToGroup(dev, 1, 0), 1);
    STRU_BOOKMARK_INFO b;
    strcpy(b.chBookMarkName, "Corner");
    b.struItem[0] = {};
    b.struItem[0].nDeviceID = dev;
    ASSERT_EQ(AddBookMark(&b), 1);
    // Closed before the file is read, so that the dump and the bytes are those of a store at rest.
    ASSERT_EQ(CloseDB(), 1);

    const std::string dump = Sql(".dump");
    // Stricter than the dump: SQLite counts changes in the file header, so a connect that rewrote
    // the same rows would still alter the bytes.
    const std::string bytes = ReadFile(m_db);
    const std::string key = ReadFile(m_db + ".key");
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1);
    ASSERT_EQ(CloseDB(), 1);
    EXPECT_EQ(Sql(".dump"), dump);
    EXPECT_EQ(ReadFile(m_db), bytes);
    // An existing key file has to be read, not made anew.
    EXPECT_EQ(ReadFile(m_db + ".key"), key);
    // After every device is gone, the migration finds nothing to do.
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1);
    ASSERT_EQ(DeleteDevice(dev), 1);
    ASSERT_EQ(CloseDB(), 1);
    // The reference is taken after the deletion, so what is compared is the effect of the next
    // connect alone.
    const std::string empty = Sql(".dump");
    ASSERT_EQ(ConnectDB(m_db.c_str()), 1);
    EXPECT_EQ(Sql(".dump"), empty);
}

TEST_F(StoreSchema, FileAndKeyFileAreCreatedPrivate) {
    EXPECT_EQ(ModeOf(m_db), 0600u);
    EXPECT_EQ(ModeOf(m_db + ".key"), 0600u);
    EXPECT_EQ(ReadFile(m_db + ".key").size(), 32u);
    // A key file named by the setting is used instead of the one beside
    // the database.
    ASSERT_EQ(CloseDB(), 1);
    const std::string elsewhere = m_folder.File("keys.bin");
    // Set before the connect, which looks for its key file then. The fixture's SetUp unsets the
    // variable, so other tests of the fixture do not inherit it.
    setenv("ORVO_STORE_KEY_FILE", elsewhere.c_str(), 1);
    const std::string other = m_folder.File("other.zan");
    // An EXPECT, not an ASSERT: the test has to go on to the unsetenv even if this connect fails.
    EXPECT_EQ(ConnectDB(other.c_str()), 1);
    unsetenv("ORVO_STORE_KEY_FILE");
    EXPECT_EQ(ModeOf(elsewhere), 0600u);
    EXPECT_EQ(ModeOf(other), 0600u);
    // ModeOf gives 0xFFFF when stat fails. A real mode is masked to 07777 and cannot reach that
    // value.
    EXPECT_EQ(ModeOf(other + ".key"), 0xFFFFu);  // not created
}

// A connect failed: the error text tells why, and the store is closed:
// every call says 6 and, once closed for good, the text is gone.
void ExpectFailedConnect(const std::string& why) {
    // The order matters: code 2 and the text have to be checked before GetUserNum, which sets the
    // code to 6, and before CloseDB, which drops the text.
    EXPECT_EQ(GetLastError(), 2);
    ASSERT_NE(GetLastErrorMsg(), nullptr);
    EXPECT_EQ(GetLastErrorMsg(), why);
    // Reading the code does not clear it.
    EXPECT_EQ(GetLastError(), 2);
    EXPECT_EQ(GetUserNum(), 0);
    EXPECT_EQ(GetLastError(), 6);
    // The close reports 0 because no store is open, yet it still discards the text kept from the
    // failed connect.
    EXPECT_EQ(CloseDB(), 0);
    EXPECT_EQ(GetLastErrorMsg(), nullptr);
    EXPECT_EQ(GetLastError(), 6);
}

TEST(StoreOpen, FailuresGiveErrorTwoAndLeaveTheStoreClosed) {
    TempFolder folder;
    const std::string junk = folder.File("junk.zan");
    {
        std::string bytes(8192, '\0');
        // A database starts with a fixed 16-byte signature, which random bytes will practically
        // never match.
        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        std::ofstream(junk, std::ios::binary) << bytes;
    }
    const std::string junkBytes = ReadFile(junk);
    const std::string loose = folder.File("loose.zan");
    const std::string shortKey = folder.File("short.zan");
    // One byte short of the 32 a key needs. The mode is set to 0600 next, so the size is the one
    // thing wrong with this file.
    std::ofstream(shortKey + ".key", std::ios::binary) << std::string(31, 'k');
    chmod((shortKey + ".key").c_str(), 0600);
    const std::string dirKey = folder.File("dirkey.zan");
    // Mode 0700 keeps group and others out, so the refusal is about the file type and not about
    // the permissions.
    mkdir((dirKey + ".key").c_str(), 0700);

    // A store file whose first page (its table of tables) is overwritten
    // behind its 100-byte header.
    const std::string damaged = folder.File("damaged.zan");
    // A real store is made first, so that the damage falls on a valid file.
    ASSERT_EQ(ConnectDB(damaged.c_str()), 1);
    ASSERT_EQ(CloseDB(), 1);
    {
        // Opening for both reading and writing keeps the content; a plain output stream would
        // truncate the file.
        std::fstream f(damaged, std::ios::binary | std::ios::in | std::ios::out);
        // Bytes 100 to 499 are overwritten. The header before them stays valid, so SQLite accepts
        // the file as a database and reports it as malformed, unlike the random file.
        f.seekp(100);
        const std::string garbage(400, '\x5a');
        f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }

    struct Case {
        const char* what;
        std::string path;
        // Runs just before the case's connects; null when there is nothing to prepare.
        std::function<void()> prepare;
        std::string why;
    };
    const std::string notLocal = "the key file cannot be used: ";
    const std::vector<Case> cases = {
        {"a directory", folder.Path(), nullptr, "open database fail"},
        {"a path under a missing folder", folder.File("missing/database.zan"), nullptr,
         "open database fail"},
        {"a file of random bytes", junk, nullptr,
         "the database file is damaged or not a database: file is not a database"},
        {"a store file with a damaged first page", damaged, nullptr,
         "the database file is damaged or not a database: database disk image is malformed"},
        {"a key file open to others", loose,
         [&] {
             // The size is right at 32 bytes, which leaves the mode as the reason for the refusal.
             std::ofstream(loose + ".key", std::ios::binary) << std::string(32, 'k');
             // Set explicitly, because the mode a new file gets depends on the umask of the
             // process.
             chmod((loose + ".key").c_str(), 0644);
         },
         notLocal + "the key file is open to group or others"},
        {"a key file of 31 bytes", shortKey, nullptr,
         notLocal + "the key file does not hold 32 bytes"},
        {"a key file that is a directory", dirKey, nullptr,
         notLocal + "the key file is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.prepare) c.prepare();
        // Also from an open store: the failed connect leaves it closed.
        ASSERT_EQ(ConnectDB(folder.File("good.zan").c_str()), 1);
        EXPECT_EQ(ConnectDB(c.path.c_str()), 0);
        ExpectFailedConnect(c.why);
    }
    EXPECT_EQ(ConnectDB(nullptr), 0);
    ExpectFailedConnect("open database fail");
    // A connect that succeeds forgets why the last one failed.
    EXPECT_EQ(ConnectDB(junk.c_str()), 0);
    // The text checked next comes from this connect's own ignored probe, so the message about the
    // random file is gone.
    ASSERT_EQ(ConnectDB(folder.File("good.zan").c_str()), 1);
    EXPECT_STREQ(GetLastErrorMsg(), "no such table: DeviceInfo");
    ASSERT_EQ(CloseDB(), 1);
    // Two connects were tried on this file, and neither may have written to it.
    EXPECT_EQ(ReadFile(junk), junkBytes);
    // The failed connect did not create the folder either.
    EXPECT_EQ(ModeOf(folder.File("missing")), 0xFFFFu);
}

// Files of other software that use the store's table names with other
// columns: refused at the connect, left as they were.
TEST(StoreOpen, FileOfAnotherSchemaIsRefused) {
    TempFolder folder;
    struct Case {
        const char* what;
        const char* sql;
        const char* why;
    };
    // The message names the first column found missing. In the first case nDeviceID exists, so
    // chDeviceName is reported; the view offers nBookMarkID, so chBookMarkName is.
    const Case cases[] = {
        {"a device table of other columns",
         "create table DeviceInfoEx(nDeviceID integer primary key, name text, host text, "
         "port integer);",
         "DeviceInfoEx: no such column: chDeviceName"},
        {"a channel table without the stream type",
         "create table ChannelInfo(nDeviceID integer not null, nChannelNo integer not null, "
         "chChannelName nvarchar(16) not null);",
         "ChannelInfo: no such column: nStreamType"},
        {"an account table with a column that needs a value",
         "create table UserInfo(nUserID integer not null primary key, chUserName nvarchar(32) "
         "not null, chPassWord nvarchar(32) not null, nUserType integer default 0, "
         "chEmail text not null);",
         "UserInfo: column chEmail needs a value"},
        {"a view in place of a table", "create view BookMarkInfo as select 1 as nBookMarkID;",
         "BookMarkInfo: no such column: chBookMarkName"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first 12 characters name the file, for example "a device tab.db". A new case has to
        // differ within them, or it would share a file with another case.
        const std::string path = folder.File(std::string(c.what).substr(0, 12) + ".db");
        Tool(path, std::string(c.sql) + "\n");
        // Taken before the connect, to prove that a refused file keeps its schema and rows.
        const std::string before = Tool(path, ".dump\n");
        EXPECT_EQ(ConnectDB(path.c_str()), 0);
        ExpectFailedConnect(std::string("the database file holds tables of another schema (") +
                            c.why + ")");
        EXPECT_EQ(Tool(path, ".dump\n"), before);
    }
    // Extra columns with defaults, or that may stay empty, are no reason
    // to refuse a file.
    const std::string extra = folder.File("extra.db");
    // The store creates its own tables first; the tool then adds the extra columns behind its
    // back.
    ASSERT_EQ(ConnectDB(extra.c_str()), 1);
    ASSERT_EQ(CloseDB(), 1);
    Tool(extra,
         "alter table DeviceInfoEx add column chNote text;\n"
         "alter table DeviceInfoEx add column nLevel integer not null default 3;\n");
    ASSERT_EQ(ConnectDB(extra.c_str()), 1) << GetLastErrorMsg();
    STRU_DEVICE_INFOEX d = MakeDevice("Gate", "10.0.0.1");
    // An insert has to work too, not just the connect: SQLite fills chNote with null and nLevel
    // with 3.
    EXPECT_EQ(AddDevice(&d), 1);
    ASSERT_EQ(CloseDB(), 1);
}

TEST(StoreOpen, ConnectOnAnOpenStoreClosesItFirst) {
    TempFolder folder;
    const std::string a = folder.File("a.zan");
    const std::string b = folder.File("b.zan");
    ASSERT_EQ(ConnectDB(a.c_str()), 1);
    STRU_DEVICE_INFOEX d = MakeDevice("Gate", "10.0.0.1");
    ASSERT_EQ(AddDevice(&d), 1);
    // No close before this connect, which has to let go of the first file by itself.
    ASSERT_EQ(ConnectDB(b.c_str()), 1);
    // GetDeviceListEx is given no size, so the array has to be large enough for the devices in the
    // file.
    std::vector<STRU_DEVICE_INFOEX> list(100);
    // Starts at -1, so that the 0 below proves the call wrote it.
    int count = -1;
    ASSERT_EQ(GetDeviceListEx(list.data(), &count), 1);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(ConnectDB(a.c_str()), 1);
    ASSERT_EQ(GetDeviceListEx(list.data(), &count), 1);
    EXPECT_EQ(count, 1);
    // The password comes back in clear after another store was open in between, so reopening the
    // first file found the matching key again.
    EXPECT_STREQ(list[0].chPassWord, kDevicePassword);
    ASSERT_EQ(CloseDB(), 1);
    // Closing a closed store: 6, and a later success keeps the code.
    EXPECT_EQ(CloseDB(), 0);
    EXPECT_EQ(GetLastError(), 6);
    ASSERT_EQ(ConnectDB(a.c_str()), 1);
    // A successful call does not reset the code; it holds the last failure until another one
    // replaces it.
    EXPECT_EQ(GetLastError(), 6);
    ASSERT_EQ(CloseDB(), 1);
}

// Saves the variables the tests change and puts them back, so that a case cannot influence later
// tests of the process.
class StorePath : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"ORVO_DOCUMENTS", "XDG_DATA_HOME", "HOME", "ORVO_SETTINGS"}) {
            const char* v = getenv(name);
            // The optional keeps an unset variable apart from an empty one, which setenv alone
            // could not restore.
            m_saved.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        orvo::base::SettingsTesting::clearOverrides();
        // Comes after the variables are restored, so that the shared settings are loaded again
        // under the original environment.
        orvo::base::Settings::shared().reload();
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The store's folder is the app's Documents folder: the "documents" setting
// (a harness's override, then $ORVO_DOCUMENTS, then the settings file),
// else the data folder.
TEST_F(StorePath, DocumentsFolderFromTheSettings) {
    TempFolder folder;
    const std::string home = folder.File("home");
    mkdir(home.c_str(), 0700);
    struct Case {
        const char* what;
        const char* documents;  // null: unset
        const char* dataHome;
        const char* inFile;      // the settings file's "documents"; null: none
        const char* overridden;  // null: no override
        std::string expect;
    };
    // None of these folders exist yet, and this one lacks its parents as well, so the call has to
    // create the whole chain.
    const std::string docs = folder.File("docs/a/b");
    const std::string data = folder.File("data");
    const std::string filed = folder.File("filed/docs");
    const std::string driven = folder.File("driven");
    // From strongest to weakest: override, ORVO_DOCUMENTS, settings file, XDG_DATA_HOME, HOME. The
    // last two get "orvo/Documents" appended, while a folder named by the setting is used as it
    // is.
    const std::vector<Case> cases = {
        {"ORVO_DOCUMENTS wins", docs.c_str(), data.c_str(), nullptr, nullptr,
         docs + "/database.zan"},
        {"XDG_DATA_HOME", nullptr, data.c_str(), nullptr, nullptr,
         data + "/orvo/Documents/database.zan"},
        {"empty settings count as unset", "", "", nullptr, nullptr,
         home + "/.local/share/orvo/Documents/database.zan"},
        {"the home folder", nullptr, nullptr, nullptr, nullptr,
         home + "/.local/share/orvo/Documents/database.zan"},
        {"a leading tilde", "~/mine", nullptr, nullptr, nullptr, home + "/mine/database.zan"},
        {"the settings file", nullptr, data.c_str(), filed.c_str(), nullptr,
         filed + "/database.zan"},
        {"ORVO_DOCUMENTS over the settings file", docs.c_str(), nullptr, filed.c_str(), nullptr,
         docs + "/database.zan"},
        {"a tilde in the settings file", nullptr, nullptr, "~/filed", nullptr,
         home + "/filed/database.zan"},
        {"a harness's override over both", docs.c_str(), nullptr, filed.c_str(), driven.c_str(),
         driven + "/database.zan"},
    };
    const std::string settings = folder.File("settings.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("HOME", home.c_str(), 1);
        // Both branches are needed: a value left from the previous case would otherwise decide
        // this one.
        c.documents ? setenv("ORVO_DOCUMENTS", c.documents, 1) : unsetenv("ORVO_DOCUMENTS");
        c.dataHome ? setenv("XDG_DATA_HOME", c.dataHome, 1) : unsetenv("XDG_DATA_HOME");
        {
            // Rewritten for each case, with an empty object when there is no entry, so that an
            // earlier "documents" does not survive.
            FILE* f = fopen(settings.c_str(), "w");
            ASSERT_NE(f, nullptr);
            if (c.inFile)
                fprintf(f, "{\"documents\": \"%s\"}", c.inFile);
            else
                fprintf(f, "{}");
            // Closing flushes the text, which has to be on disk before the reload below.
            fclose(f);
        }
        setenv("ORVO_SETTINGS", settings.c_str(), 1);
        auto& s = orvo::base::Settings::shared();
        ASSERT_TRUE(s.reload());
        // Clears what an earlier case may have set, since an override beats the other sources.
        orvo::base::SettingsTesting::clearOverrides();
        if (c.overridden) orvo::base::SettingsTesting::setOverride("documents", c.overridden);
        char path[1024];
        // Filled with a visible character, so that a missing terminator would spoil the
        // comparison.
        memset(path, 'x', sizeof path);
        ASSERT_EQ(GetDataBaseFilePath(path), 1);
        EXPECT_EQ(std::string(path), c.expect);
        // The folder exists and is private; the file is made by ConnectDB.
        const std::string dir = c.expect.substr(0, c.expect.rfind('/'));
        EXPECT_EQ(ModeOf(dir), 0700u);
        EXPECT_EQ(ModeOf(c.expect), 0xFFFFu);
    }
}

TEST_F(StorePath, PathThatDoesNotFitIsRefused) {
    TempFolder folder;
    // 1011 bytes of folder + "/database.zan" (13) = 1024: one too many.
    std::string deep = folder.Path();
    while (deep.size() < 1011 - 10) deep += "/d";
    // The loop adds two bytes at a time and stops at 1001 or 1002, so 10 or 9 letters remain.
    // Short components keep each name far below the usual limit of 255 bytes.
    deep += std::string(1011 - deep.size(), 'e');
    ASSERT_EQ(deep.size(), 1011u);
    setenv("ORVO_DOCUMENTS", deep.c_str(), 1);
    char path[1024];
    memset(path, 'x', sizeof path);
    EXPECT_EQ(GetDataBaseFilePath(path), 0);
    EXPECT_EQ(GetLastError(), 5);
    // A refusal empties the caller's buffer instead of leaving the filler or a cut path in it.
    EXPECT_STREQ(path, "");
    // One byte shorter fits exactly, terminator included.
    deep.pop_back();
    // No settings reload follows: the variable is looked up at the call. 1010 + 13 = 1023 bytes,
    // plus the terminator, fill the 1024.
    setenv("ORVO_DOCUMENTS", deep.c_str(), 1);
    ASSERT_EQ(GetDataBaseFilePath(path), 1);
    EXPECT_EQ(strlen(path), 1023u);
    EXPECT_EQ(GetDataBaseFilePath(nullptr), 0);
}

TEST_F(StoreSchema, HeldResultsAndTheErrorText) {
    // The store's own helper object, so its errors appear in GetLastErrorMsg. The reference holds
    // while the store stays open.
    dbstore::CSQLiteHelper& db = *dbstore::g_sqliteHelper;
    // -1 means that no result is held, which differs from a result without rows.
    EXPECT_EQ(db.sqlite_getTableRow(), -1);
    EXPECT_EQ(db.sqlite_getTableData(0, 0), nullptr);
    ASSERT_TRUE(
        db.sqlite_search("select 7 as a, null as b, 'x' as c union all select -1, 2, ''", {}));
    // Row 0 holds the column names and is not counted: two data rows, found at 1 and 2.
    EXPECT_EQ(db.sqlite_getTableRow(), 2);
    EXPECT_STREQ(db.sqlite_getTableData(0, 0), "a");
    EXPECT_STREQ(db.sqlite_getTableData(0, 2), "c");
    EXPECT_STREQ(db.sqlite_getTableData(1, 0), "7");
    // An SQL null gives a null pointer, while an empty text gives "", as the last column of row 2
    // shows.
    EXPECT_EQ(db.sqlite_getTableData(1, 1), nullptr);
    EXPECT_STREQ(db.sqlite_getTableData(2, 0), "-1");
    EXPECT_STREQ(db.sqlite_getTableData(2, 2), "");
    // One step outside on each side: rows run from 0 to 2 and columns from 0 to 2.
    for (auto [row, column] : {std::pair{3, 0}, {-1, 0}, {1, 3}, {1, -1}}) {
        EXPECT_EQ(db.sqlite_getTableData(row, column), nullptr) << row << "," << column;
    }
    EXPECT_TRUE(db.sqlite_release_search());
    EXPECT_EQ(db.sqlite_getTableRow(), -1);
    EXPECT_EQ(db.sqlite_getTableData(1, 0), nullptr);
    // Releasing again with nothing held still succeeds.
    EXPECT_TRUE(db.sqlite_release_search());

    EXPECT_FALSE(db.sqlite_search("select * from NoSuchTable", {}));
    EXPECT_STREQ(GetLastErrorMsg(), "no such table: NoSuchTable");
    EXPECT_TRUE(db.sqlite_search("select 1", {}));
    EXPECT_STREQ(GetLastErrorMsg(), "no such table: NoSuchTable");  // not cleared
    db.sqlite_setErrorMsg(std::string(5000, 'e').c_str());
    // Longer texts are cut to 2047 characters.
    EXPECT_EQ(strlen(GetLastErrorMsg()), 2047u);
    db.sqlite_setErrorMsg(nullptr);
    // A null message leaves an empty text, whereas after a failed connect and a close
    // GetLastErrorMsg returns a null pointer.
    EXPECT_STREQ(GetLastErrorMsg(), "");
}

}  // namespace
