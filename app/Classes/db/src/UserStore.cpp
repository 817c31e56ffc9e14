// Local app accounts and their local settings.
#include <cstring>
#include <string>

#include "Secrets.h"
#include "StoreInternal.h"

using namespace dbstore;

namespace {

// Keeps the app accounts in UserInfo and their local settings in LocalCfgInfo. Public functions
// run their work inside a barrier that checks for an open store, catches exceptions and, except in
// IsUserExist, records the error code, so the helpers here just return a Code, an id or a bool.
// Passwords are written as hashes next to a marker, and both the login check and the password
// change go through CheckUser. The settings functions first turn the name into an account id;
// reading then uses that id, while writing uses the one in the caller's record.
constexpr size_t kUserTextLimit = 32;

[[nodiscard]] bool OverLimit(const char* text) {
    // Null counts as too long, so one test covers both refusals. At most 33 bytes are read, which
    // is enough to tell 32 from more.
    return text == nullptr || BoundedLength(text, kUserTextLimit) > kUserTextLimit;
}

// The account's id, or -1 when the query fails or finds no account.
[[nodiscard]] int UserIdOf(CSQLiteHelper& db, const char* name) {
    // GetUserID and the settings functions pass their name on unchecked, so null has to be caught
    // here; it ends like an unknown name.
    if (name == nullptr) {
        return -1;
    }
    QueryScope scope(db);
    if (!db.sqlite_search("select nUserID from UserInfo where chUserName = ?", {name}) ||
        db.sqlite_getTableRow() < 1) {
        return -1;
    }
    return CellInt(db, 1, 0);
}

// Takes a view because RegUser's name may fill its field without a terminator. A failed query also
// gives false.
[[nodiscard]] bool UserExists(CSQLiteHelper& db, std::string_view name) {
    QueryScope scope(db);
    return db.sqlite_search("select nUserID from UserInfo where chUserName = ?", {name}) &&
           db.sqlite_getTableRow() > 0;
}

// 0 when the account has exactly this name and password, else 12 (query)
// or 4 (no such account, wrong password).
Code CheckUser(CSQLiteHelper& db, const char* name, const char* password) {
    // The cell belongs to the held result, which the inner scope releases. The copy lets the
    // password check run after that.
    std::string stored;
    int marker = 0;
    {
        QueryScope scope(db);
        if (!db.sqlite_search("select chPassWord, nReserve1 from UserInfo where chUserName = ?",
                              {name})) {
            StoreLog("database->CheckUserInfo() query user info fail");
            return DB_ERR_QUERY;
        }
        const char* cell = db.sqlite_getTableData(1, 0);
        // No row and a NULL password cell end the same way as a wrong password, in code and log
        // line alike, so the caller cannot tell an unknown name from a bad password.
        if (db.sqlite_getTableRow() < 1 || cell == nullptr) {
            StoreLog("database->CheckUserInfo() check user info fail");
            return DB_ERR_USER_CHECK;
        }
        stored = cell;
        marker = CellInt(db, 1, 1);
    }
    // The marker decides how the column is read: 1 means a hash to verify against, any other value
    // means the text itself is compared.
    const bool match = marker == kUserPasswordHashed ? VerifyPassword(password, stored.c_str())
                                                     : SameText(password, stored);
    // Wiped before the result is looked at, so that both outcomes pass through it.
    WipeText(&stored);
    if (!match) {
        StoreLog("database->CheckUserInfo() check user info fail");
        return DB_ERR_USER_CHECK;
    }
    return kOk;
}

// The barrier of the local-settings functions: the entry checks (the
// store open, then a record), then the account of that name (else 12);
// body(db, id) gets the account's id.
template <typename F>
int ExportLocalCfg(Code onException, const char* name, const STRU_LOCALCFG_INFO* cfg,
                   const char* function, F&& body) noexcept {
    return Export(onException, OpenFirst(cfg != nullptr), [&](CSQLiteHelper& db) -> Code {
        // The name is looked at only after the store and record checks. A null name therefore
        // fails here with DB_ERR_QUERY, not DB_ERR_PARAM.
        const int id = UserIdOf(db, name);
        if (id < 0) {
            StoreLog("database->%s() get user id fail", function);
            return DB_ERR_QUERY;
        }
        return body(db, id);
    });
}

}  // namespace

int GetUserNum() noexcept {
    // A closed store reads as 0 accounts and a failed query as -1; both set the last error.
    return ExportValue(0, -1, [](CSQLiteHelper& db, int* count) -> Code {
        if (!QueryCount(db, "select count(*) from UserInfo", {}, count)) {
            StoreLog("database->GetUserNum() query user num fail");
            return DB_ERR_QUERY;
        }
        return kOk;
    });
}

int RegUser(STRU_USER_INFO* user) noexcept {
    const bool usable = user != nullptr && FieldText(user->chUserName).size() <= kUserTextLimit &&
                        FieldText(user->chPassWord).size() <= kUserTextLimit;
    return Export(DB_ERR_INSERT, ArgumentsFirst(usable), [&](CSQLiteHelper& db) -> Code {
        // Begun before the count, so that count, name check and insert share one transaction. The
        // early returns below leave it open, and the destructor of tx rolls it back.
        Transaction tx(db);
        if (!tx.Begin()) {
            StoreLog("database->RegUser() begin transaction fail");
            return DB_ERR_BEGIN_TRANS;
        }
        // The limit comes before the name: with the table full, registering an existing name gives
        // DB_ERR_MAX_USER, not DB_ERR_EXIST.
        if (GetUserNum() >= DB_MAX_USER_NUM) {
            StoreLog("database->RegUser() exceed max user num");
            return DB_ERR_MAX_USER;
        }
        const std::string_view name = FieldText(user->chUserName);
        if (UserExists(db, name)) {
            StoreLog("database->RegUser() user exist");
            return DB_ERR_EXIST;
        }
        std::string hash;
        // The insert runs only once a hash exists, so a failed hash stores no row. Both failures
        // share DB_ERR_INSERT.
        if (!HashPassword(FieldText(user->chPassWord), &hash) ||
            !db.sqlite_exec("insert into UserInfo(chUserName, chPassWord, nSaveUserInfo, "
                            "nUserType, nAutoLogin, nReserve1) values(?, ?, ?, ?, ?, ?)",
                            {name, std::string_view(hash), user->nSaveUserInfo, user->nUserType,
                             user->nAutoLogin, kUserPasswordHashed})) {
            StoreLog("database->RegUser() insert user info fail");
            return DB_ERR_INSERT;
        }
        // The row id belongs to the connection's latest insert, so it must be read before anything
        // else is inserted.
        const int64_t id = db.sqlite_lastInsertRowId();
        if (id <= 0) {
            StoreLog("database->RegUser() get user id fail");
            return DB_ERR_QUERY;
        }
        if (!tx.Commit()) {
            StoreLog("database->RegUser() commit transaction fail");
            return DB_ERR_COMMIT_TRANS;
        }
        // Set only after the commit: a registration that fails leaves the caller's record as it
        // was.
        user->nUserID = static_cast<int32_t>(id);
        return kOk;
    });
}

int GetUserList(STRU_USER_INFO* list, int* count) noexcept {
    const bool usable = list != nullptr && count != nullptr;
    return Export(DB_ERR_QUERY, OpenFirst(usable), [&](CSQLiteHelper& db) -> Code {
        *count = 0;
        // The caller's array must have room for DB_MAX_USER_NUM records. An empty table is a
        // failure with DB_ERR_QUERY, and *count is then 0.
        QueryScope scope(db);
        // The password column holds a hash: it is never handed out.
        if (!db.sqlite_search("select nUserID, chUserName, nSaveUserInfo, nUserType, nAutoLogin "
                              "from UserInfo order by nUserID") ||
            db.sqlite_getTableRow() < 1) {
            StoreLog("database->GetUserList() query user info fail");
            return DB_ERR_QUERY;
        }
        *count = FillRecords(db, DB_MAX_USER_NUM, "database->GetUserList() exceed max user num",
                             [&](int r, int k) {
                                 // r is the result row, from 1, and k the array index, from 0. As
                                 // no row is skipped here, row 1 fills list[0].
                                 STRU_USER_INFO& u = list[k];
                                 u.nUserID = CellInt(db, r, 0);
                                 CellText(db, r, 1, u.chUserName, 32);
                                 // The caller's array may hold earlier contents, so the field is
                                 // cleared and not just left out.
                                 memset(u.chPassWord, 0, sizeof u.chPassWord);
                                 u.nSaveUserInfo = CellInt(db, r, 2);
                                 u.nUserType = CellInt(db, r, 3);
                                 u.nAutoLogin = CellInt(db, r, 4);
                                 return true;
                             });
        return kOk;
    });
}

int CheckUserInfo(const char* name, const char* password) noexcept {
    // The null check matters beyond the length rule: CheckUser turns both pointers into string
    // views, which null does not allow.
    return Export(DB_ERR_QUERY, ArgumentsFirst(!OverLimit(name) && !OverLimit(password)),
                  [&](CSQLiteHelper& db) { return CheckUser(db, name, password); });
}

int ModifyUserInfo(STRU_USER_INFO user) noexcept {
    // The password is held to its limit although the update does not store it, so an overlong one
    // still refuses the whole call.
    const bool usable = FieldText(user.chUserName).size() <= kUserTextLimit &&
                        FieldText(user.chPassWord).size() <= kUserTextLimit && user.nUserID >= 0;
    return Export(DB_ERR_UPDATE, ArgumentsFirst(usable), [&](CSQLiteHelper& db) -> Code {
        // The password changes only through ModifyPassword.
        if (!db.sqlite_exec(
                "update UserInfo set chUserName = ?, nSaveUserInfo = ?, "
                "nUserType = 0, nAutoLogin = ? where nUserID = ?",
                {FieldText(user.chUserName), user.nSaveUserInfo, user.nAutoLogin, user.nUserID})) {
            StoreLog("database->ModifyUserInfo() update user info fail");
            return DB_ERR_UPDATE;
        }
        // Success means that the statement ran. An id without an account changes no row and still
        // gives 1.
        return kOk;
    });
}

int ModifyPassword(const char* name, const char* oldPassword, const char* newPassword) noexcept {
    const bool usable = !OverLimit(name) && !OverLimit(oldPassword) && !OverLimit(newPassword);
    return Export(DB_ERR_UPDATE, ArgumentsFirst(usable), [&](CSQLiteHelper& db) -> Code {
        // The check's own code is dropped, so a failed query also reports DB_ERR_USER_CHECK. Only
        // the barrier's lock rule can still turn that into DB_ERR_BUSY.
        if (CheckUser(db, name, oldPassword) != kOk) {
            StoreLog("database->ModifyPassword() check user info fail");
            return DB_ERR_USER_CHECK;
        }
        std::string hash;
        // Hash and marker change in one statement. If an account with another marker got only the
        // hash, CheckUser would compare the password with the hash text, and the new password
        // would fail.
        if (!HashPassword(newPassword, &hash) ||
            !db.sqlite_exec(
                "update UserInfo set chPassWord = ?, nReserve1 = ? where chUserName = ?",
                {std::string_view(hash), kUserPasswordHashed, name})) {
            StoreLog("database->ModifyPassword() update password fail");
            return DB_ERR_UPDATE;
        }
        return kOk;
    });
}

int AddLocalCfg(const char* name, STRU_LOCALCFG_INFO* cfg) noexcept {
    // The account found by name is only a condition; its id is ignored and the row goes under
    // cfg->nUserID.
    return ExportLocalCfg(
        DB_ERR_INSERT, name, cfg, "AddLocalCfg", [&](CSQLiteHelper& db, int) -> Code {
            if (!db.sqlite_exec(
                    "insert into LocalCfgInfo(nCfgID, chPicPath, chRecPath, nSpeed, "
                    "chIAPName, nUserID, chReserve1) values(0, ?, ?, ?, ?, ?, ?)",
                    {FieldText(cfg->chPicPath), FieldText(cfg->chRecPath), cfg->nSpeed,
                     FieldText(cfg->chIAPName), cfg->nUserID, FieldText(cfg->chReserve1)})) {
                StoreLog("database->AddLocalCfg() insert local config fail");
                return DB_ERR_INSERT;
            }
            return kOk;
        });
}

int GetLocalCfg(const char* name, STRU_LOCALCFG_INFO* cfg) noexcept {
    return ExportLocalCfg(
        DB_ERR_QUERY, name, cfg, "GetLocalCfg", [&](CSQLiteHelper& db, int id) -> Code {
            QueryScope scope(db);
            if (!db.sqlite_search(
                    "select nCfgID, chPicPath, chRecPath, nSpeed, chIAPName, nUserID, "
                    "chReserve1 from LocalCfgInfo where nUserID = ?",
                    {id}) ||
                db.sqlite_getTableRow() < 1) {
                StoreLog("database->GetLocalCfg() query local config fail");
                return DB_ERR_QUERY;
            }
            // The limits passed below are 8 bytes less than the fields. A longer stored text is
            // cut to the limit, and a NULL cell leaves the caller's text in place.
            cfg->nCfgID = CellInt(db, 1, 0);
            CellText(db, 1, 1, cfg->chPicPath, 128);
            CellText(db, 1, 2, cfg->chRecPath, 128);
            cfg->nSpeed = CellInt(db, 1, 3);
            CellText(db, 1, 4, cfg->chIAPName, 64);
            // The query selected on this id, so the cell need not be read.
            cfg->nUserID = id;
            CellText(db, 1, 6, cfg->chReserve1, 128);
            return kOk;
        });
}

int ModifyLocalCfg(const char* name, STRU_LOCALCFG_INFO* cfg) noexcept {
    // As in AddLocalCfg, the name must exist but the record's nUserID picks the row. If no row has
    // that id, nothing changes and the call still succeeds.
    return ExportLocalCfg(
        DB_ERR_UPDATE, name, cfg, "ModifyLocalCfg", [&](CSQLiteHelper& db, int) -> Code {
            if (!db.sqlite_exec(
                    "update LocalCfgInfo set nCfgID = 0, chPicPath = ?, chRecPath = ?, "
                    "nSpeed = ?, chIAPName = ?, chReserve1 = ? where nUserID = ?",
                    {FieldText(cfg->chPicPath), FieldText(cfg->chRecPath), cfg->nSpeed,
                     FieldText(cfg->chIAPName), FieldText(cfg->chReserve1), cfg->nUserID})) {
                StoreLog("database->ModifyLocalCfg() update local config fail");
                return DB_ERR_UPDATE;
            }
            return kOk;
        });
}

int GetUserID(const char* name) noexcept {
    // Closed store and failure both give -1; the last error tells them apart, DB_ERR_NOT_OPEN
    // against DB_ERR_QUERY.
    return ExportValue(-1, -1, [&](CSQLiteHelper& db, int* id) -> Code {
        *id = UserIdOf(db, name);
        return *id < 0 ? DB_ERR_QUERY : kOk;
    });
}

bool IsUserExist(const char* name) noexcept {
    // Null, a closed store, a failed query and an unknown name all give false, and the last error
    // is left alone.
    return Guard(false, name != nullptr, [&](CSQLiteHelper& db) { return UserExists(db, name); });
}
