/*
 * Wraps one SQLite connection for the store functions. sqlite_connect opens the file and, in a
 * single transaction, creates the tables, upgrades older ones and checks their columns; the helper
 * counts as connected only after that commit. Statements pass through Prepare, which binds their
 * values. Exec then runs a change to its end, while sqlite_search copies the whole result into
 * memory and holds it until the next search or release. SQLite errors are kept by KeepError as
 * text and code, so they must be read before a later failure replaces them.
 */
#include "SQLiteHelper.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "StoreInternal.h"

namespace dbstore {
namespace {

// The schema. Table, column and constraint names and declared types are
// what every version of the app reads; the upgrade lists below bring older
// files up to date and fail harmlessly on current ones.
constexpr const char* kCreateVersion =
    "create table if not exists VersionInfo(chVersion nvarchar(32))";

// The nSaveFlag column made here is dropped again by the upgrade list in sqlite_createUserTable,
// which adds nSaveUserInfo, the column the store uses. As an integer primary key, nUserID is the
// row id, so SQLite assigns it when an insert leaves it out.
constexpr const char* kCreateUser =
    "create table if not exists UserInfo("
    "nUserID integer not null primary key, "
    "chUserName nvarchar(32) not null, "
    "chPassWord nvarchar(32) not null, "
    "nSaveFlag integer default 0, "
    "nUserType integer default 0, "
    "constraint pk_username_unique_key unique(chUserName))";

// SQLite does not enforce the declared lengths, so a sealed password longer than 16 characters
// still fits into chPassWord. nReserve1 holds the marker that tells a sealed password from a plain
// one. chReserve1 and chReserve2 have no default, so an insert must name them.
constexpr const char* kCreateDeviceEx =
    "create table if not exists DeviceInfoEx("
    "nDeviceID integer not null primary key, "
    "chDeviceName nvarchar(32) not null, "
    "chDeviceSerialNo nvarchar(128) not null, "
    "nRegType integer default 0, "
    "chDeviceAddr nvarchar(128) not null, "
    "nDevicePort integer default 0, "
    "chLoginName nvarchar(32) not null, "
    "chPassWord nvarchar(16) not null, "
    "nChannelNum integer default 0, "
    "nDomainID integer default 0, "
    "chDDNSAddr nvarchar(128) not null, "
    "nAlarmRcvFlag integer default 0, "
    "nMsgPushRcvFlag integer default 0, "
    "nReserve1 integer default 0, "
    "nReserve2 integer default 0, "
    "chReserve1 nvarchar(128) not null, "
    "chReserve2 nvarchar(128) not null)";

constexpr const char* kCreateDomain =
    "create table if not exists DomainInfo("
    "nDomainID integer not null primary key, "
    "chDomainName nvarchar(128) not null, "
    "nReserve1 integer default 0, "
    "nReserve2 integer default 0, "
    "chReserve1 nvarchar(128), "
    "chReserve2 nvarchar(128))";

// The two part key allows one row per channel of a device. SQLite follows the cascade only on a
// connection with foreign keys switched on, which sqlite_connect does not request; the delete
// trigger below removes the channel rows without it.
constexpr const char* kCreateChannel =
    "create table if not exists ChannelInfo("
    "nDeviceID integer not null, "
    "nChannelNo integer not null, "
    "chChannelName nvarchar(16) not null, "
    "nStreamType integer default 0, "
    "constraint pk_primary_key primary key(nDeviceID, nChannelNo), "
    "constraint fk_device_id foreign key(nDeviceID) references DeviceInfoEx(nDeviceID) "
    "on delete cascade)";

constexpr const char* kCreateGroup =
    "create table if not exists GroupInfo("
    "nGroupID integer not null primary key, "
    "chGroupName nvarchar(32), "
    "nReserve1 integer default 0, "
    "nReserve2 integer default 0, "
    "chReserve1 nvarchar(128), "
    "chReserve2 nvarchar(128))";

// nGroupID is not part of the key, so a channel can be a favourite once, whatever its group.
constexpr const char* kCreateGroupItem =
    "create table if not exists GroupItemInfo("
    "nDeviceID integer not null, "
    "nChannelNo integer not null, "
    "nGroupID integer default 0, "
    "nReserve1 integer default 0, "
    "nReserve2 integer default 0, "
    "chReserve1 nvarchar(128), "
    "chReserve2 nvarchar(128), "
    "constraint pk_groupitem_key primary key(nDeviceID, nChannelNo), "
    "constraint fk_groupitem_id foreign key(nDeviceID) references DeviceInfoEx(nDeviceID) "
    "on update cascade)";

// The name carries no unique constraint here; AddBookMark keeps names apart by asking before it
// inserts.
constexpr const char* kCreateBookMark =
    "create table if not exists BookMarkInfo("
    "nBookMarkID integer not null primary key, "
    "chBookMarkName nvarchar(64) not null, "
    "nReserve1 integer default 0, "
    "nReserve2 integer default 0, "
    "chReserve1 nvarchar(128), "
    "chReserve2 nvarchar(128))";

// This table has no key on purpose of its use: several windows of a bookmark may show the same
// channel, and empty windows repeat device 0, channel 0. The order of the windows comes from
// SQLite's implicit rowid.
constexpr const char* kCreateBookMarkItem =
    "create table if not exists BookMarkItemInfo("
    "nBookMarkID integer not null, "
    "nDeviceID integer not null, "
    "nChannelNo integer not null, "
    "nReserve1 integer default 0, "
    "nReserve2 integer default 0, "
    "chReserve1 nvarchar(128), "
    "chReserve2 nvarchar(128))";

// nUserID is the primary key, so a user has at most one row, while nCfgID is an ordinary number
// that may repeat.
constexpr const char* kCreateLocalCfg =
    "create table if not exists LocalCfgInfo("
    "nCfgID integer default 0, "
    "chPicPath nvarchar(512) not null, "
    "chRecPath nvarchar(512) not null, "
    "nSpeed integer default 0, "
    "chIAPName nvarchar(64), "
    "nUserID integer not null primary key)";

// Before a device row goes: its channels and favourites go with it and the
// bookmark windows that showed it become empty (device 0, channel 0).
constexpr const char* kCreateDeleteTrigger =
    "create trigger if not exists fkd_delete_device before delete on DeviceInfoEx "
    "for each row begin "
    "delete from ChannelInfo where nDeviceID = old.nDeviceID; "
    "delete from GroupItemInfo where nDeviceID = old.nDeviceID; "
    "update BookMarkItemInfo set nDeviceID = 0, nChannelNo = 0 where nDeviceID = old.nDeviceID; "
    "end";

// Opens the file with mode 0600 when it does not exist yet (SQLite would
// create it readable by all); an existing file is left as it is.
[[nodiscard]] bool CreatePrivateFile(const char* path) {
    // The mode counts only when this call creates the file. SQLite later opens the empty file as a
    // new database and leaves its mode alone. O_CLOEXEC keeps the descriptor out of programs the
    // process starts.
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // Closed before SQLite opens the file: closing a descriptor gives up the POSIX locks that the
    // process holds on that file.
    close(fd);
    return true;
}

// The columns each table must have for the store's statements: the ones it
// reads and writes (the row id first where the table has one).
struct TableColumns {
    const char* table;
    std::initializer_list<const char*> columns;
};
// A column that a statement starts to use must be added here as well, or a file without it passes
// the check and fails later. Some of these, such as nSaveUserInfo and the chReserve1 of
// LocalCfgInfo, exist only after the upgrade lists have run, so the check has to follow them.
const TableColumns kUsedColumns[] = {
    {"UserInfo",
     {"nUserID", "chUserName", "chPassWord", "nSaveUserInfo", "nUserType", "nAutoLogin",
      "nReserve1"}},
    {"DeviceInfoEx",
     {"nDeviceID", "chDeviceName", "chDeviceSerialNo", "nRegType", "chDeviceAddr", "nDevicePort",
      "chLoginName", "chPassWord", "nChannelNum", "nDomainID", "chDDNSAddr", "nAlarmRcvFlag",
      "nMsgPushRcvFlag", "nReserve1", "nReserve2", "chReserve1", "chReserve2"}},
    {"ChannelInfo", {"nDeviceID", "nChannelNo", "chChannelName", "nStreamType"}},
    {"GroupItemInfo", {"nDeviceID", "nChannelNo", "nGroupID"}},
    {"BookMarkInfo", {"nBookMarkID", "chBookMarkName"}},
    {"BookMarkItemInfo", {"nBookMarkID", "nDeviceID", "nChannelNo", "nReserve1"}},
    {"LocalCfgInfo",
     {"nCfgID", "chPicPath", "chRecPath", "nSpeed", "chIAPName", "nUserID", "chReserve1"}},
};

// A file made by other software can hold tables of these names with other
// columns: every statement on them would fail. True when each table has the
// columns above and no other column that must be given a value the store
// never writes (not null, no default, not the row id); else why not.
[[nodiscard]] bool SchemaUsable(CSQLiteHelper& db, std::string* why) {
    for (const TableColumns& t : kUsedColumns) {
        QueryScope scope(db);
        // Rows: cid, name, type, notnull, dflt_value, pk.
        const std::string query = std::string("pragma table_info(") + t.table + ")";
        if (!db.sqlite_search(query.c_str())) {
            *why = std::string(t.table) + ": " + db.sqlite_getErrorMsg();
            return false;
        }
        std::vector<std::string> names;
        // Row 0 of a result holds the column names, so the data runs from 1 up to and including
        // the row count.
        for (int r = 1; r <= db.sqlite_getTableRow(); ++r) {
            const char* name = db.sqlite_getTableData(r, 1);
            names.emplace_back(name != nullptr ? name : "");
            const bool used =
                std::find(t.columns.begin(), t.columns.end(), names.back()) != t.columns.end();
            // Cell 3 is the not null flag, cell 4 the default and cell 5 the key position. An
            // unlisted column declared "integer not null" is refused because the store's inserts
            // would leave it empty; with "default 0" added it is accepted, and so is one that
            // allows null.
            if (!used && CellInt(db, r, 3) != 0 && db.sqlite_getTableData(r, 4) == nullptr &&
                CellInt(db, r, 5) == 0) {
                *why = std::string(t.table) + ": column " + names.back() + " needs a value";
                return false;
            }
        }
        // The opposite direction: each column the store needs must be among those found. The names
        // are compared with upper and lower case kept apart.
        for (const char* column : t.columns) {
            if (std::find(names.begin(), names.end(), column) == names.end()) {
                *why = std::string(t.table) + ": no such column: " + column;
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// The object owns this buffer until the destructor frees it. It starts as an empty text so that it
// can be read before anything has failed.
CSQLiteHelper::CSQLiteHelper() : m_errorText(new char[kErrorTextSize]) {
    m_errorText[0] = '\0';
}

CSQLiteHelper::~CSQLiteHelper() {
    delete[] m_errorText;
}

void CSQLiteHelper::sqlite_setErrorMsg(const char* text) {
    if (text == nullptr) {
        text = "";
    }
    // The text is cut to the buffer size less one byte, which leaves room for the closing zero.
    const size_t n = strnlen(text, kErrorTextSize - 1);
    memcpy(m_errorText, text, n);
    m_errorText[n] = '\0';
}

// Must run straight after the failing call, before the statement is finalized or the connection
// closed, because SQLite describes only its most recent call. The mask reduces an extended code to
// its primary one: 517, a special case of busy, becomes 5, SQLITE_BUSY. Nothing in this function
// clears m_lockFailed once a lock error has set it.
void CSQLiteHelper::KeepError() {
    sqlite_setErrorMsg(m_db != nullptr ? sqlite3_errmsg(m_db) : "");
    m_lastFailure = m_db != nullptr ? (sqlite3_errcode(m_db) & 0xFF) : 0;
    if (m_lastFailure == SQLITE_BUSY || m_lastFailure == SQLITE_LOCKED) {
        m_lockFailed = true;
    }
}

// Opens the file and brings its schema up to date; a second call on a connected helper does
// nothing and returns true. The order matters: the tables come before the trigger that names them,
// the upgrades before the column check, and the check before the commit.
bool CSQLiteHelper::sqlite_connect(const char* path) {
    if (m_connected) {
        return true;
    }
    // The private file must be created before SQLite gets the path. sqlite3_open_v2 can leave a
    // handle behind even when it fails, which is why the failure path closes it.
    if (path == nullptr || !CreatePrivateFile(path) ||
        sqlite3_open_v2(path, &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
        sqlite_closeHandle();
        sqlite_setErrorMsg("open database fail");
        return false;
    }
    // Another process on the same file holds its lock only for the length
    // of one write; wait for it rather than fail at once.
    (void)sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // Freed pages and overwritten cells are zeroed, so that no password
    // from before the conversion stays in the file (some builds of SQLite
    // do so by default, not all).
    (void)sqlite_exec("pragma secure_delete = on");
    // One transaction covers the tables, the upgrades and the check, so another process sees
    // either the old schema or the finished one.
    if (!sqlite_begin()) {
        StoreLog("Database->ConnectDB() begin transaction fail");
        return false;
    }
    struct Step {
        bool (CSQLiteHelper::*create)();
        const char* line;
    };
    // Each step pairs a create method with the line to log when it fails. Failed upgrades inside a
    // step don't fail it; only the create statements do.
    static constexpr Step kSteps[] = {
        {&CSQLiteHelper::sqlite_createVersionTable,
         "Database->ConnectDB() create VersionInfo table fail"},
        {&CSQLiteHelper::sqlite_createUserTable,
         "Database->ConnectDB() create UserInfo table fail"},
        {&CSQLiteHelper::sqlite_createDeviceTableEx,
         "Database->ConnectDB() create DeviceInfoEx table fail"},
        {&CSQLiteHelper::sqlite_createDomainTable,
         "Database->ConnectDB() create DomainInfo table fail"},
        {&CSQLiteHelper::sqlite_createChannelTable,
         "Database->ConnectDB() create ChannelInfo table fail"},
        {&CSQLiteHelper::sqlite_createGroupTable,
         "Database->ConnectDB() create GroupInfo table fail"},
        {&CSQLiteHelper::sqlite_createBookMarkTable,
         "Database->ConnectDB() create BookMarkInfo table fail"},
        {&CSQLiteHelper::sqlite_createLocalConfigTable,
         "Database->ConnectDB() create LocalCfgInfo table fail"},
    };
    for (const Step& step : kSteps) {
        if (!(this->*step.create)()) {
            StoreLog("%s", step.line);
            // The failure tells why the file cannot be used; the rollback
            // (which fails when SQLite ended the transaction) must not
            // replace it.
            const std::string why = m_errorText;
            const int code = m_lastFailure;
            (void)sqlite_rollback();
            sqlite_setErrorMsg(why.c_str());
            m_lastFailure = code;
            sqlite_closeHandle();
            return false;
        }
    }
    // Needs DeviceInfoEx to exist, so it follows the tables. A failure is only logged, because
    // DeleteDevice also deletes the dependent rows by statements of its own.
    if (sqlite_createTrigger()) {
        StoreLog("Database->sqlite_createTrigger() create fkd_delete_device trigger success");
    } else {
        StoreLog("Database->sqlite_createTrigger() create fkd_delete_device trigger fail");
    }
    (void)sqlite_dropTrigger();
    std::string why;
    // Checked before the commit so that a refusal can roll back: tables and columns added above do
    // not stay in a file that belongs to other software.
    if (!SchemaUsable(*this, &why)) {
        StoreLog("Database->ConnectDB() tables of another schema: %s", why.c_str());
        (void)sqlite_rollback();
        sqlite_closeHandle();
        // Set after the rollback, which would replace the text if it failed. m_schemaRefused lets
        // a refused schema be told from a file that could not be opened.
        sqlite_setErrorMsg(why.c_str());
        m_schemaRefused = true;
        return false;
    }
    if (!sqlite_commit()) {
        StoreLog("Database->ConnectDB() commit transaction fail");
        return false;
    }
    m_connected = true;
    return true;
}

// Closes a connected helper. False means either that it was not connected or that SQLite refused
// the plain close; in both cases it is not connected afterwards.
bool CSQLiteHelper::sqlite_disconnect() {
    if (!m_connected) {
        return false;
    }
    (void)sqlite_release_search();
    m_connected = false;
    // SQLite refuses this close while a statement is still unfinished. The error has to be kept
    // before sqlite3_close_v2 gives the handle away.
    if (sqlite3_close(m_db) != SQLITE_OK) {
        KeepError();
        StoreLog("Database->sqlite_disconnect() close database fail");
        // Frees the connection as soon as nothing uses it any more.
        (void)sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    m_db = nullptr;
    return true;
}

// Unlike sqlite_disconnect, this also works on a handle whose setup never finished, so the failure
// paths of sqlite_connect use it. Setting m_db to null makes later calls answer "database not
// open" and not use a closed handle.
void CSQLiteHelper::sqlite_closeHandle() {
    (void)sqlite_release_search();
    m_connected = false;
    if (m_db != nullptr) {
        (void)sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool CSQLiteHelper::Prepare(const char* statement, const SqlParam* params, size_t count,
                            sqlite3_stmt** out) {
    *out = nullptr;
    // On each failure path out stays null and no statement is left over; on success the caller
    // must finalize the statement.
    if (m_db == nullptr) {
        sqlite_setErrorMsg("database not open");
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of the text is compiled, and anything after it would be silently
    // ignored. That is why the upgrade lists and the trigger drops hand over one statement at a
    // time.
    if (sqlite3_prepare_v2(m_db, statement, -1, &stmt, nullptr) != SQLITE_OK) {
        KeepError();
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const SqlParam& p = params[i];
        // SQLite numbers the marks from 1, so params[0] belongs to the first one. SQLITE_STATIC
        // means that the text is not copied: it must stay valid until the statement is finalized,
        // which holds because Exec and sqlite_search finalize before they return.
        const int index = static_cast<int>(i) + 1;
        int rc;
        if (p.IsText()) {
            const std::string_view t = p.Text();
            // A null pointer would bind NULL; an empty text stays a text.
            rc = sqlite3_bind_text(stmt, index, t.data() != nullptr ? t.data() : "",
                                   static_cast<int>(t.size()), SQLITE_STATIC);
        } else {
            rc = sqlite3_bind_int64(stmt, index, p.Int());
        }
        if (rc != SQLITE_OK) {
            KeepError();
            sqlite3_finalize(stmt);
            return false;
        }
    }
    *out = stmt;
    return true;
}

bool CSQLiteHelper::sqlite_exec(const char* statement, SqlParams params) {
    return Exec(statement, params.begin(), params.size());
}

// For a value list that is put together at run time, as in ModifyDevice; the other form takes a
// list written in the call.
bool CSQLiteHelper::sqlite_exec(const char* statement, const std::vector<SqlParam>& params) {
    return Exec(statement, params.data(), params.size());
}

bool CSQLiteHelper::Exec(const char* statement, const SqlParam* params, size_t count) {
    sqlite3_stmt* stmt = nullptr;
    int rc = SQLITE_ERROR;
    if (Prepare(statement, params, count, &stmt)) {
        do {
            rc = sqlite3_step(stmt);
        } while (rc == SQLITE_ROW);
        if (rc != SQLITE_DONE) {
            KeepError();
        }
        sqlite3_finalize(stmt);
    } else if (m_db != nullptr) {
        // Nothing was stepped, so the code for the log comes from the connection. Without an open
        // database rc keeps its initial SQLITE_ERROR.
        rc = sqlite3_errcode(m_db);
    }
    if (rc == SQLITE_DONE) {
        return true;
    }
    // The statement by its text and the result code; bound values never
    // reach the log.
    StoreLog("sqlite3_exec is failed !errMsg:%s", m_errorText);
    StoreLog("sqlite3_exec is failed !errNumber:%d", rc);
    StoreLog("sqlite3_exec is failed !statement:%s", statement);
    return false;
}

// Reads the whole result into m_cells row by row, with the column names as row 0, and finalizes
// the statement before it returns. The earlier result is dropped even when this search fails.
bool CSQLiteHelper::sqlite_search(const char* statement, SqlParams params) {
    (void)sqlite_release_search();
    sqlite3_stmt* stmt = nullptr;
    if (!Prepare(statement, params.begin(), params.size(), &stmt)) {
        return false;
    }
    const int columns = sqlite3_column_count(stmt);
    std::vector<std::string> cells;
    // Null cells are marked separately, because in cells a null and an empty text look the same.
    std::vector<bool> null;
    for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(stmt, c);
        cells.emplace_back(name != nullptr ? name : "");
        null.push_back(false);
    }
    int rows = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            // The text is fetched before its length is asked for, since fetching may convert the
            // value and change the number of bytes.
            const unsigned char* text = sqlite3_column_text(stmt, c);
            if (text == nullptr) {
                cells.emplace_back();
                null.push_back(true);
            } else {
                cells.emplace_back(reinterpret_cast<const char*>(text),
                                   static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
                null.push_back(false);
            }
        }
        ++rows;
    }
    // An error in the middle discards the rows read so far. No result is held then, and
    // sqlite_getTableRow gives -1.
    if (rc != SQLITE_DONE) {
        KeepError();
        sqlite3_finalize(stmt);
        return false;
    }
    sqlite3_finalize(stmt);
    // The members are set only once all rows have been read, so a partial result can't be seen.
    m_cells = std::move(cells);
    m_null = std::move(null);
    m_rows = rows;
    m_columns = columns;
    m_resultHeld = true;
    return true;
}

// The number of data rows, without the row of names. -1 means that no result is held, as opposed
// to 0 for a query that matched nothing.
int CSQLiteHelper::sqlite_getTableRow() const {
    return m_resultHeld ? m_rows : -1;
}

// Row 0 gives the column names and rows 1 to m_rows the data, hence the test for row > m_rows.
// Null stands for a null cell as well as for a position outside the result. The pointer is valid
// only until the next search or release.
const char* CSQLiteHelper::sqlite_getTableData(int row, int column) const {
    if (!m_resultHeld || row < 0 || row > m_rows || column < 0 || column >= m_columns) {
        return nullptr;
    }
    // With 3 columns, row 2, column 1 is cell 2 * 3 + 1 = 7: cells 0 to 2 are the names and 3 to 5
    // the first row.
    const size_t index =
        static_cast<size_t>(row) * static_cast<size_t>(m_columns) + static_cast<size_t>(column);
    return m_null[index] ? nullptr : m_cells[index].c_str();
}

bool CSQLiteHelper::sqlite_release_search() {
    m_cells.clear();
    m_null.clear();
    m_rows = 0;
    m_columns = 0;
    m_resultHeld = false;
    return true;
}

// "immediate" takes the write lock at the start. Waiting for another process therefore happens
// here, and not at the first write after the checks have already read their rows.
bool CSQLiteHelper::sqlite_begin() {
    return sqlite_exec("begin immediate transaction");
}

bool CSQLiteHelper::sqlite_commit() {
    if (sqlite_exec("commit transaction")) {
        return true;
    }
    // A busy or failed commit can leave the transaction open; every later
    // begin would then fail and the changes would be lost at close.
    if (sqlite_inTransaction()) {
        (void)sqlite_rollback();
    }
    return false;
}

bool CSQLiteHelper::sqlite_rollback() {
    return sqlite_exec("rollback transaction");
}

// Gives 0 without a connection, which AddDevice and AddBookMark treat as a failure. Any later
// insert on this connection changes the value.
int64_t CSQLiteHelper::sqlite_lastInsertRowId() const {
    return m_db != nullptr ? sqlite3_last_insert_rowid(m_db) : 0;
}

// SQLite leaves autocommit mode for as long as a transaction is open. sqlite_commit asks this
// because some errors end the transaction by themselves, and a rollback would then only fail.
bool CSQLiteHelper::sqlite_inTransaction() const {
    return m_db != nullptr && sqlite3_get_autocommit(m_db) == 0;
}

void CSQLiteHelper::Upgrade(const char* table, const char* step,
                            std::initializer_list<const char*> list) {
    // A column already added (or gone) fails its statement: the usual case.
    const ExpectedFailures expected;
    // A failed statement does not stop the ones behind it, so a file that has only some of the
    // columns gets the rest. No result is returned: whether the columns the store needs are there
    // is decided later by SchemaUsable.
    for (const char* statement : list) {
        if (!sqlite_exec(statement)) {
            StoreLog("Database->%s() alter %s table fail", step, table);
        }
    }
}

bool CSQLiteHelper::sqlite_createVersionTable() {
    return sqlite_exec(kCreateVersion);
}

bool CSQLiteHelper::sqlite_createUserTable() {
    if (!sqlite_exec(kCreateUser)) {
        return false;
    }
    // On a new file the drop and the six adds change the table just created. On a file that has
    // been through all of this, the create does nothing and all seven fail as expected. A leftover
    // nSaveFlag does no harm to the column check, since it allows null.
    Upgrade("UserInfo", "sqlite_createUserTable",
            {
                "alter table UserInfo drop column nSaveFlag",
                "alter table UserInfo add column nSaveUserInfo integer default 0",
                "alter table UserInfo add column nAutoLogin integer default 0",
                "alter table UserInfo add column nReserve1 integer default 0",
                "alter table UserInfo add column nReserve2 integer default 0",
                "alter table UserInfo add column chReserve1 nvarchar(128)",
                "alter table UserInfo add column chReserve2 nvarchar(128)",
            });
    return true;
}

bool CSQLiteHelper::sqlite_createDeviceTableEx() {
    return sqlite_exec(kCreateDeviceEx);
}

bool CSQLiteHelper::sqlite_createDomainTable() {
    return sqlite_exec(kCreateDomain);
}

bool CSQLiteHelper::sqlite_createChannelTable() {
    if (!sqlite_exec(kCreateChannel)) {
        return false;
    }
    // These four are not among the columns the store needs, so SchemaUsable accepts the table even
    // if they can't be added.
    Upgrade("ChannelInfo", "sqlite_createChannelTable",
            {
                "alter table ChannelInfo add column nReserve1 integer default 0",
                "alter table ChannelInfo add column nReserve2 integer default 0",
                "alter table ChannelInfo add column chReserve1 nvarchar(128)",
                "alter table ChannelInfo add column chReserve2 nvarchar(128)",
            });
    return true;
}

bool CSQLiteHelper::sqlite_createGroupTable() {
    // Both tables count as one step, so sqlite_connect logs the GroupInfo line even when
    // GroupItemInfo is the one that failed; the statement logged by Exec tells which.
    return sqlite_exec(kCreateGroup) && sqlite_exec(kCreateGroupItem);
}

bool CSQLiteHelper::sqlite_createBookMarkTable() {
    return sqlite_exec(kCreateBookMark) && sqlite_exec(kCreateBookMarkItem);
}

bool CSQLiteHelper::sqlite_createLocalConfigTable() {
    if (!sqlite_exec(kCreateLocalCfg)) {
        return false;
    }
    // chReserve1 is required by kUsedColumns and comes only from this list, so if it can't be
    // added the whole connect is refused.
    Upgrade("LocalCfgInfo", "sqlite_createLocalConfigTable",
            {
                "alter table LocalCfgInfo add column nIAPID integer default 0",
                "alter table LocalCfgInfo add column nReserve1 integer default 0",
                "alter table LocalCfgInfo add column nReserve2 integer default 0",
                "alter table LocalCfgInfo add column chReserve1 nvarchar(128)",
                "alter table LocalCfgInfo add column chReserve2 nvarchar(128)",
            });
    return true;
}

bool CSQLiteHelper::sqlite_createTrigger() {
    // A file that already has a trigger of this name keeps its old body, so a changed trigger text
    // has no effect there unless the old one is dropped first.
    return sqlite_exec(kCreateDeleteTrigger);
}

bool CSQLiteHelper::sqlite_dropTrigger() {
    // Triggers of the earlier version; normally gone, so both fail.
    const ExpectedFailures expected;
    // The second drop is tried even when the first fails, since a file may hold just one of the
    // two. sqlite_connect ignores the result.
    bool ok = true;
    if (!sqlite_exec("drop trigger fkd_insert_channel")) {
        StoreLog("Database->sqlite_dropTrigger() drop fkd_insert_channel trigger fail");
        ok = false;
    }
    if (!sqlite_exec("drop trigger fkd_update_channel")) {
        StoreLog("Database->sqlite_dropTrigger() drop fkd_update_channel trigger fail");
        ok = false;
    }
    return ok;
}

}  // namespace dbstore
