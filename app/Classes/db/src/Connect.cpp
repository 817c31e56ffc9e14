// The database file, opening and closing the store, the conversion of older
// plaintext passwords and the migration of the earlier device table.
#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <orvo/base/Settings.h>

#include "Secrets.h"
#include "StoreInternal.h"

using namespace dbstore;

namespace {

constexpr const char kFileName[] = "database.zan";

// Hashes account passwords and seals device passwords that older files
// keep in clear, marking each converted row. Readers accept both forms, so
// a failure only postpones the conversion to the next connect.
void ConvertPlaintextPasswords(CSQLiteHelper& db) {
    // Each row owns a copy of its password text, so the conversion can run after the query's scope
    // has ended.
    struct Row {
        int id;
        std::string password;
    };
    // The marker is bound into "nReserve1 is not ?". Unlike "<>", "is not" also selects rows whose
    // nReserve1 is null, so a row that was never marked is converted too.
    auto collect = [&db](const char* statement, int marker, std::vector<Row>* rows) {
        QueryScope scope(db);
        if (!db.sqlite_search(statement, {marker})) {
            return false;
        }
        // Data rows count from 1, so the loop includes the row count itself: three rows are read
        // as r = 1, 2 and 3.
        for (int r = 1; r <= db.sqlite_getTableRow(); ++r) {
            const char* cell = db.sqlite_getTableData(r, 1);
            // A null cell becomes an empty password, since a std::string cannot be built from a
            // null pointer. It is then hashed or sealed like any other text.
            rows->push_back({CellInt(db, r, 0), cell != nullptr ? cell : ""});
        }
        return true;
    };
    std::vector<Row> users;
    std::vector<Row> devices;
    // Clears the collected passwords on every way out of the function. It must stay declared after
    // both vectors, because destructors run in reverse order and the texts have to exist while
    // they are wiped. It points at the vectors rather than at rows, so filling them later does not
    // upset it.
    struct Wipe {
        std::vector<Row>* a;
        std::vector<Row>* b;
        ~Wipe() {
            for (auto* rows : {a, b}) {
                for (Row& row : *rows) WipeText(&row.password);
            }
        }
    } wipe{&users, &devices};

    // Both lists are read before anything is written. If either query fails, neither kind of
    // password is converted in this connect.
    if (!collect("select nUserID, chPassWord from UserInfo where nReserve1 is not ? "
                 "order by nUserID",
                 kUserPasswordHashed, &users) ||
        !collect("select nDeviceID, chPassWord from DeviceInfoEx where nReserve1 is not ? "
                 "order by nDeviceID",
                 kDevicePasswordSealed, &devices)) {
        StoreLog("database->ConnectDB() read plaintext passwords fail");
        return;
    }
    // Once all rows carry their markers, a connect ends here without beginning a transaction.
    if (users.empty() && devices.empty()) {
        return;
    }
    // One transaction covers accounts and devices. A return before Commit rolls everything back,
    // so a single row that fails leaves all rows in their old form for the next connect.
    Transaction tx(db);
    if (!tx.Begin()) {
        StoreLog("database->ConnectDB() convert passwords begin transaction fail");
        return;
    }
    for (Row& row : users) {
        std::string hash;
        // Hash and marker change in the same statement. A stored hash without its marker would be
        // taken for clear text at the next connect and hashed again, and the account's password
        // would no longer match.
        if (!HashPassword(row.password, &hash) ||
            !db.sqlite_exec("update UserInfo set chPassWord = ?, nReserve1 = ? where nUserID = ?",
                            {std::string_view(hash), kUserPasswordHashed, row.id})) {
            StoreLog("database->ConnectDB() hash user password fail, user id:%d", row.id);
            return;
        }
    }
    for (Row& row : devices) {
        std::string sealed;
        // As with the accounts, the sealed text and its marker must be written together, or the
        // next connect would seal the sealed text once more.
        if (!SealDevicePassword(row.password, &sealed) ||
            !db.sqlite_exec(
                "update DeviceInfoEx set chPassWord = ?, nReserve1 = ? where nDeviceID = ?",
                {std::string_view(sealed), kDevicePasswordSealed, row.id})) {
            StoreLog("database->ConnectDB() seal device password fail, device id:%d", row.id);
            return;
        }
    }
    if (!tx.Commit()) {
        StoreLog("database->ConnectDB() convert passwords commit transaction fail");
        return;
    }
    StoreLog("database->ConnectDB() converted %zu account and %zu device passwords", users.size(),
             devices.size());
}

// Missing means that the catalogue was read and has no such table; unreadable means that the
// select on the table failed. A table that was read may still have given no devices.
enum class Legacy { kMissing, kUnreadable, kRead };

// Reads at most 100 devices of the earlier device table, in id order.
[[nodiscard]] Legacy ReadLegacyDevices(CSQLiteHelper& db, STRU_DEVICE_INFO* list, int* count) {
    *count = 0;
    // Only a count that succeeds and is zero proves the table missing. If the count itself fails,
    // the select below decides between unreadable and read.
    int tables = 0;
    if (QueryCount(db, "select count(*) from sqlite_master where type = 'table' and name = ?",
                   {"DeviceInfo"}, &tables) &&
        tables == 0) {
        return Legacy::kMissing;
    }
    QueryScope scope(db);
    // The select names all eleven columns, though only the first nine go into the record. A table
    // that lacks one of them makes the statement fail and counts as unreadable.
    if (!db.sqlite_search("select nDeviceID, chDeviceName, nRegType, chDeviceAddr, nDevicePort, "
                          "chLoginName, chPassWord, nChannelNum, nDomainID, nReserve1, chReserve1 "
                          "from DeviceInfo order by nDeviceID")) {
        return Legacy::kUnreadable;
    }
    *count = FillRecords(db, DB_MAX_DEVICE_NUM,
                         "database->GetAllDeviceInfo() exceed max device num", [&](int r, int k) {
                             // Here r is the row in the result and k the place in the caller's
                             // list, which needs room for 100 records. The record's channel
                             // entries are not filled.
                             STRU_DEVICE_INFO& d = list[k];
                             d.nDeviceID = CellInt(db, r, 0);
                             CellText(db, r, 1, d.chDeviceName, 32);
                             d.nRegType = CellInt(db, r, 2);
                             CellText(db, r, 3, d.chDeviceAddr, 128);
                             d.nDevicePort = CellInt(db, r, 4);
                             CellText(db, r, 5, d.chLoginName, 32);
                             CellText(db, r, 6, d.chPassWord, 16);
                             d.nChannelNum = CellInt(db, r, 7);
                             d.nDomainID = CellInt(db, r, 8);
                             return true;
                         });
    return Legacy::kRead;
}

// Stores one device under the id it already has instead of letting the database choose one,
// because channel, favourite and bookmark rows refer to devices by that id. The password is sealed
// before the insert, so no clear text reaches the new table.
Code InsertLegacyDevice(CSQLiteHelper& db, const STRU_DEVICE_INFOEX& d) {
    std::string sealed;
    if (!SealDevicePassword(FieldText(d.chPassWord), &sealed)) {
        StoreLog("database->InsertDeviceInfoEx() seal password fail");
        return DB_ERR_INSERT;
    }
    std::vector<SqlParam> params = DeviceRowParams(d, sealed);
    // The id comes last because nDeviceID follows the shared columns in the statement; parameters
    // and columns must keep the same order.
    params.emplace_back(d.nDeviceID);
    if (!db.sqlite_exec("insert into DeviceInfoEx(" DEVICE_ROW_COLUMNS
                        ", nDeviceID, nReserve2, chReserve1, chReserve2) "
                        "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, '', '')",
                        params)) {
        StoreLog("database->InsertDeviceInfoEx() insert device info fail");
        return DB_ERR_INSERT;
    }
    // Confirms that the row really went in under the requested id.
    const int64_t id = db.sqlite_lastInsertRowId();
    if (id != d.nDeviceID) {
        StoreLog("database->InsertDeviceInfoEx() get device id fail");
        return DB_ERR_QUERY;
    }
    StoreLog("database->InsertDeviceInfoEx() device id:%d", d.nDeviceID);
    return kOk;
}

// Stops at the first device that fails and returns its code. It begins no transaction itself;
// Migrate calls it inside its own, so there the devices inserted before the failure are rolled
// back as well.
Code SetLegacyDevices(CSQLiteHelper& db, const STRU_DEVICE_INFO* list, int count) {
    for (int i = 0; i < count; ++i) {
        const STRU_DEVICE_INFO& legacy = list[i];
        // The constructor supplies the defaults for what the earlier record lacks, such as an
        // empty serial number and DDNS address. Channel names are not carried over here; the
        // channel rows are completed separately.
        auto d = std::make_unique<STRU_DEVICE_INFOEX>();
        d->nDeviceID = legacy.nDeviceID;
        (void)safe_strncpy(d->chDeviceName, legacy.chDeviceName, 32);
        d->nRegType = legacy.nRegType;
        (void)safe_strncpy(d->chDeviceAddr, legacy.chDeviceAddr, 128);
        d->nDevicePort = legacy.nDevicePort;
        (void)safe_strncpy(d->chLoginName, legacy.chLoginName, 32);
        (void)safe_strncpy(d->chPassWord, legacy.chPassWord, 16);
        d->nChannelNum = legacy.nChannelNum;
        const Code code = InsertLegacyDevice(db, *d);
        if (code != kOk) {
            return code;
        }
    }
    return kOk;
}

// After the legacy devices are in: every device gets its 64 channel rows
// (missing ones with the default name and the sub stream), and rows of ids
// that no device has any more are removed (bookmark windows are emptied),
// so that an id handed out again starts clean.
Code CompleteMigratedRows(CSQLiteHelper& db, const STRU_DEVICE_INFO* list, int count) {
    // All 64 rows are ensured whatever the device's nChannelNum says, so a device with 4 channels
    // gets 64 rows too.
    for (int i = 0; i < count; ++i) {
        for (int no = 0; no < DB_MAX_CHANNEL_NUM; ++no) {
            char name[24];
            snprintf(name, sizeof name, "Channel %d", no + 1);
            // For device 7 and no = 0 this adds "Channel 1", as numbers start at 0 and names at 1.
            // If that row exists, the select yields nothing, so the statement succeeds and the
            // existing name and stream type stay.
            if (!db.sqlite_exec("insert into ChannelInfo(nDeviceID, nChannelNo, chChannelName, "
                                "nStreamType) select ?, ?, ?, 2 where not exists (select 1 from "
                                "ChannelInfo where nDeviceID = ? and nChannelNo = ?)",
                                {list[i].nDeviceID, no, name, list[i].nDeviceID, no})) {
                StoreLog("database->CopyDataFromDeviceInfoToDeviceInfoEx() add channel fail");
                return DB_ERR_INSERT;
            }
        }
    }
    // This must follow the device inserts: while DeviceInfoEx is empty, every channel and
    // favourite row would count as orphaned. Bookmark windows are updated instead of deleted
    // because a bookmark has four fixed windows and device 0 marks an empty one.
    if (!db.sqlite_exec("delete from ChannelInfo where nDeviceID not in "
                        "(select nDeviceID from DeviceInfoEx)") ||
        !db.sqlite_exec("delete from GroupItemInfo where nDeviceID not in "
                        "(select nDeviceID from DeviceInfoEx)") ||
        !db.sqlite_exec("update BookMarkItemInfo set nDeviceID = 0, nChannelNo = 0 "
                        "where nDeviceID <> 0 and nDeviceID not in "
                        "(select nDeviceID from DeviceInfoEx)")) {
        StoreLog("database->CopyDataFromDeviceInfoToDeviceInfoEx() remove orphan rows fail");
        return DB_ERR_DELETE;
    }
    return kOk;
}

[[nodiscard]] bool DropLegacyTable(CSQLiteHelper& db) {
    if (!db.sqlite_exec("drop table DeviceInfo")) {
        StoreLog("database->DeleteDeviceInfoTable() drop DeviceInfo table fail.ErrMsg:%s",
                 db.sqlite_getErrorMsg());
        return false;
    }
    return true;
}

// Runs once while DeviceInfoEx is empty. All of it is one transaction: a
// failure leaves the legacy table and everything else as it was, and the
// next connect tries again. A legacy table that cannot be read is kept.
Code Migrate(CSQLiteHelper& db) {
    // A failed count is treated like a filled table: nothing is migrated and the connect still
    // succeeds.
    int devices = 0;
    if (!QueryCount(db, "select count(*) from DeviceInfoEx", {}, &devices) || devices >= 1) {
        return kOk;
    }
    // The list lives on the heap, since 100 records of 2308 bytes come to 230800 bytes.
    auto list = std::make_unique<STRU_DEVICE_INFO[]>(DB_MAX_DEVICE_NUM);
    int count = 0;
    // Declared outside the block so that the result outlives the ExpectedFailures scope, which
    // must end before the real migration starts.
    Legacy legacy;
    {
        // The old table is normally not there: its probe fails.
        const ExpectedFailures expected;
        legacy = ReadLegacyDevices(db, list.get(), &count);
        if (legacy == Legacy::kMissing)
            (void)DropLegacyTable(db);  // fails; the error text tells so
    }
    switch (legacy) {
        case Legacy::kMissing:
            return kOk;
        case Legacy::kUnreadable:
            StoreLog(
                "database->CopyDataFromDeviceInfoToDeviceInfoEx() DeviceInfo unreadable, "
                "kept.ErrMsg:%s",
                db.sqlite_getErrorMsg());
            return kOk;
        case Legacy::kRead:
            break;
    }
    Transaction tx(db);
    if (!tx.Begin()) {
        StoreLog("database->CopyDataFromDeviceInfoToDeviceInfoEx() begin transaction fail");
        return DB_ERR_BEGIN_TRANS;
    }
    // Another process on the file may have migrated since the count above.
    if (!QueryCount(db, "select count(*) from DeviceInfoEx", {}, &devices) || devices >= 1) {
        // Nothing has been written in this transaction yet, so leaving without Commit loses
        // nothing.
        return kOk;
    }
    // The order matters: devices first, then the rows that depend on them, then the drop of the
    // old table, all before the commit.
    Code code = SetLegacyDevices(db, list.get(), count);
    if (code == kOk) {
        code = CompleteMigratedRows(db, list.get(), count);
    }
    if (code != kOk) {
        return code;  // rolled back
    }
    (void)DropLegacyTable(db);
    // A failed drop does not prevent the commit. Once a device has been copied, the count at the
    // top keeps a later connect from copying the old table again.
    if (!tx.Commit()) {
        StoreLog("database->CopyDataFromDeviceInfoToDeviceInfoEx() commit transaction fail");
        return DB_ERR_COMMIT_TRANS;
    }
    StoreLog("database->CopyDataFromDeviceInfoToDeviceInfoEx() migrated %d devices", count);
    return kOk;
}

// Why the schema step of a connect failed, from SQLite's last failure.
std::string SchemaFailure(const CSQLiteHelper& db) {
    const std::string sqlite = db.sqlite_getErrorMsg();
    if (sqlite == "open database fail") {
        return sqlite;
    }
    if (db.sqlite_schemaRefused()) {
        return "the database file holds tables of another schema (" + sqlite + ")";
    }
    switch (db.sqlite_lastFailureCode()) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return "the database file is damaged or not a database: " + sqlite;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "the database file stayed locked by another process: " + sqlite;
        default:
            return "the schema cannot be created: " + sqlite;
    }
}

// Closes and frees the connection object; the result of the disconnect.
[[nodiscard]] bool CloseStore() {
    CSQLiteHelper* db = g_sqliteHelper;
    g_sqliteHelper = nullptr;
    const bool ok = db->sqlite_disconnect();
    delete db;
    ForgetDeviceKey();
    return ok;
}

}  // namespace

int GetDataBaseFilePath(char* path) noexcept {
    return Export(DB_ERR_PARAM, [&]() -> Code {
        if (path == nullptr) {
            return DB_ERR_PARAM;
        }
        const std::string folder = orvo::base::paths::documents();
        const std::string full = folder + "/" + kFileName;
        // The terminator needs one byte of the 1024: a path of 1023 bytes still fits, one of 1024
        // does not.
        if (full.size() >= DB_PATH_BUFFER_SIZE) {
            path[0] = '\0';
            StoreLog("database->GetDataBaseFilePath() path too long");
            return DB_ERR_PARAM;
        }
        (void)safe_strncpy(path, full.c_str(), static_cast<int>(full.size()));
        return kOk;
    });
}

int ConnectDB(const char* path) noexcept {
    return Export(DB_ERR_CONNECT, [&]() -> Code {
        // Closing comes before the failure text is set, because CloseDB clears that text. The
        // result of the close is ignored.
        if (g_sqliteHelper != nullptr) {
            (void)CloseDB();
        }
        // A path of none fails before any file is touched.
        SetConnectFailure("open database fail");
        // The global is set before connecting so that the guard below can find and free the helper
        // on an early return.
        g_sqliteHelper = new CSQLiteHelper();
        CSQLiteHelper& db = *g_sqliteHelper;
        // Leaves the store closed unless dismissed.
        struct Failed {
            bool armed = true;
            ~Failed() {
                if (armed && g_sqliteHelper != nullptr) {
                    g_sqliteHelper->sqlite_closeHandle();
                    delete g_sqliteHelper;
                    g_sqliteHelper = nullptr;
                    ForgetDeviceKey();
                }
            }
        } failed;
        if (!db.sqlite_connect(path)) {
            // The reason has to be taken now, since the guard deletes the helper when this
            // function returns.
            SetConnectFailure(SchemaFailure(db));
            StoreLog("database->ConnectDB() connect database fail: %s", ConnectFailure());
            return DB_ERR_CONNECT;
        }
        std::string why;
        // The key must be loaded before the two steps further down, as both seal device passwords.
        if (!LoadDeviceKey(KeyFilePath(path), &why)) {
            SetConnectFailure("the key file cannot be used: " + why);
            StoreLog("database->ConnectDB() %s", ConnectFailure());
            return DB_ERR_CONNECT;
        }
        // From here on the store stays open, even if the migration fails and the call returns 0.
        failed.armed = false;
        SetConnectFailure("");
        // The conversion handles rows already in the current tables; devices that the migration
        // adds are sealed as they are inserted.
        ConvertPlaintextPasswords(db);
        if (Migrate(db) != kOk) {
            StoreLog("database->ConnectDB() copy DeviceInfo to DeviceInfoEx fail");
            return DB_ERR_UPDATE;
        }
        return kOk;
    });
}

// Also drops the reason kept from an earlier failed connect, even when the store is already closed
// and the call fails with error 6.
int CloseDB() noexcept {
    return Export(kFailKeepError, []() -> Code {
        SetConnectFailure("");
        if (g_sqliteHelper == nullptr) {
            return DB_ERR_NOT_OPEN;
        }
        return CloseStore() ? kOk : kFailKeepError;
    });
}

// Gives every migration failure as error 11, so a failed commit (21) is told apart only in the
// log. With devices already in DeviceInfoEx it changes nothing and succeeds.
int CopyDataFromDeviceInfoToDeviceInfoEx() noexcept {
    return Export(DB_ERR_UPDATE, OpenOnly(), [](CSQLiteHelper& db) -> Code {
        return Migrate(db) == kOk ? kOk : DB_ERR_UPDATE;
    });
}

// False is also the answer when the count cannot be read, so it does not prove that there are
// devices.
bool IsDeviceInfoExTableEmpty() noexcept {
    return Guard(false, [](CSQLiteHelper& db) {
        int count = 0;
        return QueryCount(db, "select count(*) from DeviceInfoEx", {}, &count) && count == 0;
    });
}

// Returns 0 alike for a missing, an unreadable and an empty table. The list needs room for 100
// records.
int GetAllDeviceInfo(STRU_DEVICE_INFO* list) noexcept {
    return Guard(0, list != nullptr, [&](CSQLiteHelper& db) {
        int count = 0;
        (void)ReadLegacyDevices(db, list, &count);
        return count;
    });
}

// Succeeds with a count of 0 when the old table is missing or unreadable.
int GetDeviceList(STRU_DEVICE_INFO* list, int* count) noexcept {
    const bool usable = list != nullptr && count != nullptr;
    return Export(DB_ERR_QUERY, OpenFirst(usable), [&](CSQLiteHelper&) -> Code {
        *count = GetAllDeviceInfo(list);
        return kOk;
    });
}

int SetDeviceInfoEx(STRU_DEVICE_INFO* list, int count) noexcept {
    const bool usable = list != nullptr && count >= 0;
    return Export(DB_ERR_INSERT, OpenFirst(usable), [&](CSQLiteHelper& db) -> Code {
        const Code code = SetLegacyDevices(db, list, count);
        // A failed insert leaves the last error as it was; other codes, such as error 12 for an
        // unexpected row id, are passed on.
        return code == DB_ERR_INSERT ? kFailKeepError : code;
    });
}

// The caller must set nDeviceID, because the row is stored under exactly that id.
int InsertDeviceInfoEx(STRU_DEVICE_INFOEX record) noexcept {
    return Export(DB_ERR_INSERT, OpenOnly(), [&](CSQLiteHelper& db) -> Code {
        const Code code = InsertLegacyDevice(db, record);
        // A failed insert is only logged; a missing row is error 12.
        return code == DB_ERR_INSERT ? kFailKeepError : code;
    });
}

int DeleteDeviceInfoTable() noexcept {
    return Export(kFailKeepError, OpenOnly(), [](CSQLiteHelper& db) -> Code {
        return DropLegacyTable(db) ? kOk : kFailKeepError;
    });
}
