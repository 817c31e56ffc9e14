// Internals shared by the store's functions: the two globals, the log, the
// export barrier, transactions and the rules for texts and cells.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <dbstore/DBInterface.h>
#include <dbstore/StoreLog.h>
#include "SQLiteHelper.h"

namespace dbstore {

// The one connection of the process; null while the store is closed.
extern CSQLiteHelper* g_sqliteHelper;
// The store's last error (0 at process start; no success resets it).
extern std::atomic<int> g_iLastError;

// Why the last ConnectDB failed, for GetLastErrorMsg while the store stays
// closed; an empty text clears it (a connect that succeeds, CloseDB).
void SetConnectFailure(std::string_view text);
const char* ConnectFailure();

// Result of an internal step: 0 for success, else a DB_ERR_ code, or
// kFailKeepError. Internal functions return it; only the export barrier
// (Export) stores it as the last error.
class [[nodiscard]] Code {
public:
    constexpr Code(int code) noexcept : m_code(code) {}  // NOLINT: implicit on purpose

    constexpr int value() const noexcept { return m_code; }
    friend constexpr bool operator==(Code a, Code b) noexcept { return a.m_code == b.m_code; }

private:
    int m_code;
};
inline constexpr Code kOk = 0;
// A failure that leaves the last error as it is.
inline constexpr Code kFailKeepError = -1;

// One log line: "Orvo->" and the formatted text, to standard error (or the
// program's sink). Never pass a password, a key or a bound value.
void StoreLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

extern std::atomic<StoreLogSink> g_logSink;

// While one lives on a thread, the failures that thread logs are expected
// ones (schema probes), logged below the level of a failure.
class ExpectedFailures {
public:
    ExpectedFailures();
    ~ExpectedFailures();
    ExpectedFailures(const ExpectedFailures&) = delete;
    ExpectedFailures& operator=(const ExpectedFailures&) = delete;
};

// True when the last failure of the connection, in the current store
// function, was a lock another connection held past the busy time-out.
bool LockedOut(const CSQLiteHelper& db);

// Runs body() and returns its result; an exception gives failed instead
// and one log line. Every store function runs inside it, through one of
// the barriers below.
template <typename R, typename F>
R Catching(R failed, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        StoreLog("database->exception in store function");
        return failed;
    }
}

// The export barrier: runs the body (which returns a Code), sets the last
// error on failure and returns 1 or 0. An exception fails the call with
// onException.
// A store function whose last failed statement waited out the busy time-out
// (another process kept the file locked) fails with DB_ERR_BUSY, whatever
// step it was at.
template <typename F>
int Export(Code onException, F&& body) noexcept {
    if (g_sqliteHelper != nullptr) {
        g_sqliteHelper->sqlite_clearLockFailure();
    }
    Code code = Catching(onException, [&]() -> Code { return body(); });
    if (code == kOk) {
        return 1;
    }
    if (g_sqliteHelper != nullptr && LockedOut(*g_sqliteHelper)) {
        StoreLog("database->the database stayed locked by another connection");
        code = DB_ERR_BUSY;
    }
    if (code != kFailKeepError) {
        g_iLastError.store(code.value());
    }
    return 0;
}

// The two checks a function of the open store makes before its own work:
// the store is open (else DB_ERR_NOT_OPEN) and its arguments are usable
// (else DB_ERR_PARAM), in the function's own order where both fail. The
// argument check is evaluated by the caller before either, so it only
// compares pointers with null and numbers with their ranges, or reads
// through pointers it has compared first.
struct EntryChecks {
    bool argumentsOk;
    bool argumentsFirst;
};
inline constexpr EntryChecks OpenOnly() {
    return {true, false};
}
inline constexpr EntryChecks OpenFirst(bool argumentsOk) {
    return {argumentsOk, false};
}
inline constexpr EntryChecks ArgumentsFirst(bool argumentsOk) {
    return {argumentsOk, true};
}

// Export for a function of the open store: makes the entry checks, then
// runs body(db) with the open connection.
template <typename F>
int Export(Code onException, EntryChecks checks, F&& body) noexcept {
    return Export(onException, [&]() -> Code {
        if (checks.argumentsFirst && !checks.argumentsOk) {
            return DB_ERR_PARAM;
        }
        if (g_sqliteHelper == nullptr) {
            return DB_ERR_NOT_OPEN;
        }
        if (!checks.argumentsOk) {
            return DB_ERR_PARAM;
        }
        return body(*g_sqliteHelper);
    });
}

// The barrier of a function with a result of its own and no error code:
// body(db) gives the result; a closed store, refused arguments and an
// exception give failed. The last error stays as it is.
template <typename R, typename F>
R Guard(R failed, bool argumentsOk, F&& body) noexcept {
    return Catching(failed, [&]() -> R {
        if (g_sqliteHelper == nullptr || !argumentsOk) {
            return failed;
        }
        return body(*g_sqliteHelper);
    });
}
template <typename R, typename F>
R Guard(R failed, F&& body) noexcept {
    return Guard(failed, true, std::forward<F>(body));
}

// The barrier of a function whose result is a number and that sets error
// codes: closed while the store is closed, with DB_ERR_NOT_OPEN; else
// body(db, &result) returns a Code, and a failure gives failed with that
// code. An exception gives failed and leaves the last error.
template <typename R, typename F>
R ExportValue(R closed, R failed, F&& body) noexcept {
    return Catching(failed, [&]() -> R {
        if (g_sqliteHelper == nullptr) {
            g_iLastError.store(DB_ERR_NOT_OPEN);
            return closed;
        }
        R result = failed;
        if (const Code code = body(*g_sqliteHelper, &result); code != kOk) {
            g_iLastError.store(code.value());
            return failed;
        }
        return result;
    });
}

// A transaction of one store function: rolled back when it goes out of
// scope still open (a failed step, an exception).
class Transaction {
public:
    explicit Transaction(CSQLiteHelper& db) : m_db(db) {}
    ~Transaction() {
        if (m_open) {
            (void)m_db.sqlite_rollback();
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    [[nodiscard]] bool Begin() {
        m_open = m_db.sqlite_begin();
        return m_open;
    }
    // False when the commit failed; no transaction is left open either way.
    [[nodiscard]] bool Commit() {
        m_open = false;
        return m_db.sqlite_commit();
    }
    void Rollback() {
        if (m_open) {
            m_open = false;
            (void)m_db.sqlite_rollback();
        }
    }

private:
    CSQLiteHelper& m_db;
    bool m_open = false;
};

// Releases the held result at the end of a query's scope.
class QueryScope {
public:
    explicit QueryScope(CSQLiteHelper& db) : m_db(db) {}
    ~QueryScope() { (void)m_db.sqlite_release_search(); }
    QueryScope(const QueryScope&) = delete;
    QueryScope& operator=(const QueryScope&) = delete;

private:
    CSQLiteHelper& m_db;
};

// The bytes of a record's text field up to its terminator, never past the
// field (a field without terminator counts in full).
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}
// Byte length of a caller's text, at most limit + 1 bytes read (enough to
// tell "over the limit").
inline size_t BoundedLength(const char* text, size_t limit) {
    return strnlen(text, limit + 1);
}

// Decimal value of a cell text: optional sign and leading digits; anything
// else, and a NULL cell, is 0. Values beyond 32 bits saturate.
int32_t CellToInt(const char* cell);
// Copies a cell into a text field, cut at limit bytes; a NULL cell leaves
// the field as it is.
void CellToText(const char* cell, char* field, int limit);

// Both read cell (row, column) of the held result.
int32_t CellInt(const CSQLiteHelper& db, int row, int column);
template <size_t N>
void CellText(const CSQLiteHelper& db, int row, int column, char (&field)[N], int limit) {
    static_assert(N >= 9, "text fields are their limit plus 8 bytes");
    CellToText(db.sqlite_getTableData(row, column), field, limit);
}

// Reads "select count(*) ..." into count; false when the query fails.
[[nodiscard]] bool QueryCount(CSQLiteHelper& db, const char* statement, SqlParams params,
                              int* count);

// Calls fill(row, index) for the data rows of the held result in order,
// index counting the records filled so far; stops when max records are
// filled and rows remain, logging overflowLine. fill returns false for a
// row it skips.
template <typename F>
int FillRecords(const CSQLiteHelper& db, int max, const char* overflowLine, F&& fill) {
    int filled = 0;
    for (int r = 1; r <= db.sqlite_getTableRow(); ++r) {
        if (filled == max) {
            StoreLog("%s", overflowLine);
            break;
        }
        if (fill(r, filled)) {
            ++filled;
        }
    }
    return filled;
}

// Counts rows against a limit: 12 when the count cannot be read, limitCode
// when limit rows are stored already. what names the rows in the log.
[[nodiscard]] Code CheckLimit(CSQLiteHelper& db, const char* countStatement, int limit,
                              Code limitCode, const char* function, const char* what);

// The columns every write of a device row binds, in this order, followed
// by nReserve1 (the password marker).
#define DEVICE_ROW_COLUMNS                                                               \
    "chDeviceName, chDeviceSerialNo, nRegType, chDeviceAddr, nDevicePort, chLoginName, " \
    "chPassWord, nChannelNum, nDomainID, chDDNSAddr, nAlarmRcvFlag, nMsgPushRcvFlag, nReserve1"
// Their values: the record's fields with the sealed password, then the
// marker. The result points into the record and the sealed text.
std::vector<SqlParam> DeviceRowParams(const STRU_DEVICE_INFOEX& d, std::string_view sealed);

// Fills a 16-byte password field from a device row's password cell: a
// sealed password (marker kDevicePasswordSealed) is opened first, an
// unconverted one is taken as it is; one that does not open reads empty.
void ReadDevicePassword(const char* cell, int marker, int deviceId, char* field);

// Marker values of the nReserve1 columns of UserInfo and DeviceInfoEx: the
// password column holds a yescrypt hash, or a sealed device password.
inline constexpr int kUserPasswordHashed = 1;
inline constexpr int kDevicePasswordSealed = 1;

}  // namespace dbstore
