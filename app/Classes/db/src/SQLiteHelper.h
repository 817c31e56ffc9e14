// The store's one SQLite connection: the only code that calls SQLite.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace dbstore {

// One bound value of a statement: an integer or a text. A text that points
// nowhere binds as the empty text, never as NULL.
class SqlParam {
public:
    SqlParam(int value) noexcept : m_isText(false), m_int(value) {}
    SqlParam(int64_t value) noexcept : m_isText(false), m_int(value) {}
    SqlParam(std::string_view text) noexcept : m_isText(true), m_text(text) {}
    // A zero-terminated text; null binds as the empty text.
    SqlParam(const char* text) noexcept
        : m_isText(true), m_text(text != nullptr ? std::string_view(text) : std::string_view()) {}

    bool IsText() const { return m_isText; }
    int64_t Int() const { return m_int; }
    std::string_view Text() const { return m_text; }

private:
    bool m_isText;
    int64_t m_int = 0;
    std::string_view m_text;
};

// The bound values of one statement, in the order of its placeholders.
using SqlParams = std::initializer_list<SqlParam>;

// How long a statement waits for a lock that another connection (another
// process on the same file) holds, in milliseconds of SQLite's sleeps.
inline constexpr int kBusyTimeoutMs = 5000;

class CSQLiteHelper {
public:
    static constexpr int kErrorTextSize = 2048;

    CSQLiteHelper();
    ~CSQLiteHelper();
    CSQLiteHelper(const CSQLiteHelper&) = delete;
    CSQLiteHelper& operator=(const CSQLiteHelper&) = delete;

    // Opens the file (created 0600 when missing) and creates or upgrades the
    // schema in one transaction; true at once when connected already.
    [[nodiscard]] bool sqlite_connect(const char* path);
    // Closes the handle when connected; false when not connected or when
    // the close fails.
    [[nodiscard]] bool sqlite_disconnect();
    // Closes whatever handle is open, connected or not (a failed connect).
    void sqlite_closeHandle();

    // Runs one statement that returns no rows.
    [[nodiscard]] bool sqlite_exec(const char* statement, SqlParams params = {});
    [[nodiscard]] bool sqlite_exec(const char* statement, const std::vector<SqlParam>& params);
    // Runs one query and holds its whole result as texts, row 0 holding the
    // column names. A result still held is released first.
    [[nodiscard]] bool sqlite_search(const char* statement, SqlParams params = {});
    // Data rows of the held result; -1 when none is held.
    int sqlite_getTableRow() const;
    // Cell of the held result, data rows from 1, columns from 0; null when
    // nothing is held, for a NULL cell and outside the result.
    const char* sqlite_getTableData(int row, int column) const;
    [[nodiscard]] bool sqlite_release_search();

    void sqlite_setErrorMsg(const char* text);
    const char* sqlite_getErrorMsg() const { return m_errorText; }

    // Schema steps of sqlite_connect.
    [[nodiscard]] bool sqlite_createVersionTable();
    [[nodiscard]] bool sqlite_createUserTable();
    [[nodiscard]] bool sqlite_createDeviceTableEx();
    [[nodiscard]] bool sqlite_createDomainTable();
    [[nodiscard]] bool sqlite_createChannelTable();
    [[nodiscard]] bool sqlite_createGroupTable();
    [[nodiscard]] bool sqlite_createBookMarkTable();
    [[nodiscard]] bool sqlite_createLocalConfigTable();
    [[nodiscard]] bool sqlite_createTrigger();
    [[nodiscard]] bool sqlite_dropTrigger();

    // Write transactions: begun immediate, so that the lock to write is
    // taken (or waited for) at the begin; a transaction that read first
    // and asked for it later could fail at once while another process
    // holds it.
    [[nodiscard]] bool sqlite_begin();
    // A commit that fails leaves no transaction open: what SQLite kept open
    // is rolled back.
    [[nodiscard]] bool sqlite_commit();
    [[nodiscard]] bool sqlite_rollback();
    // Row id of the last row inserted on this connection.
    int64_t sqlite_lastInsertRowId() const;
    // True while a transaction is open.
    bool sqlite_inTransaction() const;

    bool sqlite_isConnected() const { return m_connected; }
    // True when a statement since the last ClearLockFailure failed because
    // another connection held the file past the busy time-out.
    bool sqlite_lockFailed() const { return m_lockFailed; }
    void sqlite_clearLockFailure() { m_lockFailed = false; }
    // True when the connect refused the file because its tables lack what
    // the store's statements need; the error text tells what.
    bool sqlite_schemaRefused() const { return m_schemaRefused; }
    // SQLite's primary result code of the last failure (0 when none).
    int sqlite_lastFailureCode() const { return m_lastFailure; }

private:
    bool Prepare(const char* statement, const SqlParam* params, size_t count, sqlite3_stmt** out);
    bool Exec(const char* statement, const SqlParam* params, size_t count);
    void KeepError();
    // Runs each statement of an upgrade list; a failure is logged and skipped.
    void Upgrade(const char* table, const char* step, std::initializer_list<const char*> list);

    sqlite3* m_db = nullptr;
    char* m_errorText = nullptr;
    bool m_connected = false;
    bool m_resultHeld = false;
    bool m_lockFailed = false;
    bool m_schemaRefused = false;
    int m_lastFailure = 0;
    // The held result in row-major order, row 0 the column names; a NULL
    // cell is marked in m_null.
    std::vector<std::string> m_cells;
    std::vector<bool> m_null;
    int32_t m_rows = 0;
    int32_t m_columns = 0;
};

}  // namespace dbstore
