// The store's globals, log, errors, text rules and record constructors.
#include <sqlite3.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "StoreInternal.h"

namespace dbstore {

// Everything the store functions lean on: the shared connection and last error, the one log
// outlet, the conversions between record fields and table cells, and the defaults a new record
// starts with. The connection holds a query's result until it is released, so cells are read
// before the surrounding QueryScope ends. GetLastErrorMsg asks the open connection for its text
// and falls back to the saved connect failure once the connection is gone.
CSQLiteHelper* g_sqliteHelper = nullptr;
std::atomic<int> g_iLastError{0};

std::atomic<StoreLogSink> g_logSink{nullptr};

namespace {
// A counter, not a flag, so nested ExpectedFailures scopes on one thread end correctly: the inner
// one takes it from 2 to 1, and failures still count as expected.
thread_local int t_expected = 0;
}  // namespace

ExpectedFailures::ExpectedFailures() {
    ++t_expected;
}
ExpectedFailures::~ExpectedFailures() {
    --t_expected;
}

void StoreLog(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char line[1040];
    // The longest text is 1023 bytes; with the 6 bytes of the prefix and the terminator that makes
    // 1030, so this second step cuts nothing.
    snprintf(line, sizeof line, "Orvo->%s", text);
    if (StoreLogSink sink = g_logSink.load()) {
        // The level follows from the wording of the message, so rewording a log line can change
        // it: "insert user info fail" goes out as 2, "exceed max user num" as 1.
        const bool failure =
            strstr(text, "fail") != nullptr || strstr(text, "exception") != nullptr ||
            strstr(text, "locked") != nullptr || strstr(text, "unreadable") != nullptr;
        sink(t_expected > 0 ? 0 : failure ? 2 : 1, line);
        return;
    }
    // One write per line, so lines of other writers never split one.
    fprintf(stderr, "%s\n", line);
}

namespace {
char g_connectFailure[CSQLiteHelper::kErrorTextSize] = "";
}  // namespace

void SetConnectFailure(std::string_view text) {
    const size_t n = std::min(text.size(), sizeof g_connectFailure - 1);
    memcpy(g_connectFailure, text.data(), n);
    g_connectFailure[n] = '\0';
}

const char* ConnectFailure() {
    return g_connectFailure;
}

bool LockedOut(const CSQLiteHelper& db) {
    const int last = db.sqlite_lastFailureCode();
    // Both must hold: a lock failure noted earlier in the call does not count once a later
    // statement has failed for another reason.
    return db.sqlite_lockFailed() && (last == SQLITE_BUSY || last == SQLITE_LOCKED);
}

int32_t CellToInt(const char* cell) {
    if (cell == nullptr) {
        return 0;
    }
    const char* p = cell;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        // Clamping inside the loop keeps the next multiplication far within 64 bits however long
        // the digits run. The bound is one above INT32_MAX so that "-2147483648" survives the
        // negation below; "99999999999" ends as 2147483647 and "12ab" as 12.
        if (value > int64_t{INT32_MAX} + 1) {
            value = int64_t{INT32_MAX} + 1;
        }
        ++p;
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX) {
        value = INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

// The field needs limit + 1 bytes, as the terminator may land at field[limit].
void CellToText(const char* cell, char* field, int limit) {
    if (cell != nullptr) {
        (void)safe_strncpy(field, cell, limit);
    }
}

int32_t CellInt(const CSQLiteHelper& db, int row, int column) {
    return CellToInt(db.sqlite_getTableData(row, column));
}

bool QueryCount(CSQLiteHelper& db, const char* statement, SqlParams params, int* count) {
    QueryScope scope(db);
    // A failed query leaves *count as it was. Data rows count from 1 and columns from 0, so the
    // number sits in cell (1, 0).
    if (!db.sqlite_search(statement, params) || db.sqlite_getTableRow() < 1) {
        return false;
    }
    *count = CellInt(db, 1, 0);
    return true;
}

Code CheckLimit(CSQLiteHelper& db, const char* countStatement, int limit, Code limitCode,
                const char* function, const char* what) {
    int count = 0;
    if (!QueryCount(db, countStatement, {}, &count)) {
        StoreLog("database->%s() query %s num fail", function, what);
        return DB_ERR_QUERY;
    }
    // Reaching the limit already refuses, since one more row would pass it: with a limit of 4, a
    // count of 3 passes and 4 does not.
    if (count >= limit) {
        StoreLog("database->%s() exceed max %s num", function, what);
        return limitCode;
    }
    return kOk;
}

std::vector<SqlParam> DeviceRowParams(const STRU_DEVICE_INFOEX& d, std::string_view sealed) {
    // Thirteen values for the thirteen columns of DEVICE_ROW_COLUMNS; a change to one needs the
    // same change in the other. The sealed text takes the seventh place instead of the record's
    // own password.
    return {FieldText(d.chDeviceName),
            FieldText(d.chDeviceSerialNo),
            d.nRegType,
            FieldText(d.chDeviceAddr),
            d.nDevicePort,
            FieldText(d.chLoginName),
            sealed,
            d.nChannelNum,
            d.nDomainID,
            FieldText(d.chDDNSAddr),
            d.nAlarmRcvFlag,
            d.nMsgPushRcvFlag,
            kDevicePasswordSealed};
}

}  // namespace dbstore

using namespace dbstore;

int GetLastError() noexcept {
    return g_iLastError.load();
}

const char* GetLastErrorMsg() noexcept {
    if (g_sqliteHelper == nullptr) {
        // Closed by a failed connect: why it failed.
        if (ConnectFailure()[0] != '\0') {
            return ConnectFailure();
        }
        // Without a saved reason the null result is explained by the error code; with one, the
        // last error stays untouched.
        g_iLastError.store(DB_ERR_NOT_OPEN);
        return nullptr;
    }
    return g_sqliteHelper->sqlite_getErrorMsg();
}

char* safe_strncpy(char* dst, const char* src, int n) noexcept {
    if (dst == nullptr || src == nullptr || n < 0) {
        return nullptr;
    }
    // The destination must hold n + 1 bytes, and all of them are written: "abc" with n = 8 copies
    // 3 bytes, zeroes 5 and puts the terminator at index 8.
    const size_t count = static_cast<size_t>(n);
    const size_t len = strnlen(src, count);
    memcpy(dst, src, len);
    memset(dst + len, 0, count - len);
    dst[count] = '\0';
    return dst;
}

STRU_USER_INFO::STRU_USER_INFO() noexcept {
    memset(static_cast<void*>(this), 0, sizeof *this);
}

STRU_CHANNEL_INFO::STRU_CHANNEL_INFO() noexcept : nChannelNo(0), chChannelName{}, nStreamType(2) {}

namespace {

template <typename T>
void DefaultChannels(T* record) {
    for (int i = 0; i < 64; ++i) {
        STRU_CHANNEL_INFO& c = record->struChannelInfo[i];
        // Numbers count from 0 but names from 1: entry 0 is "Channel 1" and entry 63 "Channel 64".
        c.nChannelNo = i;
        snprintf(c.chChannelName, sizeof c.chChannelName, "Channel %d", i + 1);
        c.nStreamType = 2;
    }
}

}  // namespace

STRU_DEVICE_INFOEX::STRU_DEVICE_INFOEX() noexcept {
    // This also clears what the channel constructors have just set, so the port and channel
    // defaults have to come after it.
    memset(static_cast<void*>(this), 0, sizeof *this);
    nDevicePort = 8000;
    DefaultChannels(this);
}

STRU_DEVICE_INFO::STRU_DEVICE_INFO() noexcept {
    memset(static_cast<void*>(this), 0, sizeof *this);
    nDevicePort = 8000;
    DefaultChannels(this);
}

STRU_GROUP_INFO::STRU_GROUP_INFO() noexcept {
    memset(static_cast<void*>(this), 0, sizeof *this);
    nStreamType = 2;
}

STRU_BOOKMARK_ITEM::STRU_BOOKMARK_ITEM() noexcept : nDeviceID(0), nChannelNo(0), nStreamType(0) {}

STRU_BOOKMARK_INFO::STRU_BOOKMARK_INFO() noexcept {
    memset(static_cast<void*>(this), 0, sizeof *this);
}

STRU_LOCALCFG_INFO::STRU_LOCALCFG_INFO() noexcept {
    memset(static_cast<void*>(this), 0, sizeof *this);
}

void SetStoreLogSink(StoreLogSink sink) noexcept {
    dbstore::g_logSink.store(sink);
}
