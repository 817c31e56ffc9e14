// Local app accounts and local settings: results, error codes, check
// order and what lands in the file.
#include <string>
#include <vector>

#include "store_support.h"

namespace {

using namespace storetest;

// Drives the account and settings functions through their public calls and checks what they
// return, which error code they leave and what the tables hold afterwards. The tables given to
// RunCases list a name, an optional setup step, the call, its result and the expected last error;
// rows that break two rules at once pin down which check comes first. The longer tests then follow
// one store through several calls and read the rows with plain SQL, past the functions under test.
class StoreAccounts : public StoreTest {
protected:
    int Register(const std::string& name, const std::string& password = kAccountPassword) {
        STRU_USER_INFO u = MakeUser(name, password);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void. After a failure the returned id is the one MakeUser put in the record.
        EXPECT_EQ(RegUser(&u), 1) << GetLastError();
        return u.nUserID;
    }
    // Names run from user0 to user(n-1). Four of them fill an empty table to its limit.
    void FillAccounts(int n) {
        for (int i = 0; i < n; ++i) Register("user" + std::to_string(i));
    }
};

TEST_F(StoreAccounts, RegUser) {
    STRU_USER_INFO user;
    auto reg = [&](const std::string& name, const std::string& password) {
        // The texts are captured by value because the call runs after reg has returned and its
        // parameters are gone. The record is shared by reference and refilled for each call.
        return [&user, name, password] {
            user = MakeUser(name, password);
            return RegUser(&user);
        };
    };
    // The first row has a bad name and a closed store and expects 5, so arguments are checked
    // first. With four accounts, "user0" breaks both the limit and the name rule and gives 15, not
    // 7. The 32 and 33 byte rows mark both sides of the length limit, and the last row shows that
    // names differ by letter case.
    RunCases({
        {"name of 33 bytes, before the closed store", [&] { CloseStore(); }, reg(Bytes(33), "pw"),
         0, 5},
        {"password of 33 bytes", nullptr, reg("owner", Bytes(33)), 0, 5},
        {"store closed", [&] { CloseStore(); }, reg("owner", "pw"), 0, 6},
        {"four accounts, before the name check", [&] { FillAccounts(4); }, reg("user0", "pw"), 0,
         15},
        {"name exists", [&] { Register("owner"); }, reg("owner", "pw"), 0, 7},
        {"begin fails", [&] { HoldTransaction(); }, reg("owner", "pw"), 0, 20},
        {"insert fails", [&] { RaiseOn("before insert", "UserInfo"); }, reg("owner", "pw"), 0, 8},
        {"commit fails", [&] { FailCommits(); }, reg("owner", "pw"), 0, 21},
        {"name and password of 32 bytes", nullptr, reg(Bytes(32), Bytes(32)), 1, 0},
        {"same name in other letter case", [&] { Register("owner"); }, reg("Owner", "pw"), 1, 0},
    });
}

TEST_F(StoreAccounts, RegisteredAccountsAreStoredHashedWithNewIds) {
    STRU_USER_INFO u = MakeUser("owner", kAccountPassword);
    u.nSaveUserInfo = 1;
    u.nAutoLogin = 1;
    // Registration keeps the type it is given, unlike ModifyUserInfo, which writes 0.
    u.nUserType = 1;
    ASSERT_EQ(RegUser(&u), 1);
    EXPECT_EQ(u.nUserID, 1);
    EXPECT_EQ(Register("second", kOtherAccountPassword), 2);
    EXPECT_EQ(GetUserNum(), 2);
    // The last column is 1 when the stored password begins with the yescrypt prefix "$y$";
    // nReserve1 before it is the marker that makes the login check treat it as a hash.
    EXPECT_EQ(Sql("select nUserID, chUserName, nUserType, nSaveUserInfo, nAutoLogin, nReserve1, "
                  "chPassWord like '$y$%' from UserInfo order by nUserID;"),
              "1|owner|1|1|1|1|1\n2|second|1|0|0|1|1\n");
    // The prefix alone would not rule out a plain password further on in the column, so both
    // passwords are searched for in the raw text.
    const std::string shown = Sql("select chPassWord from UserInfo;");
    EXPECT_EQ(shown.find(kAccountPassword), std::string::npos);
    EXPECT_EQ(shown.find(kOtherAccountPassword), std::string::npos);
    // A failed registration adds nothing.
    FillAccounts(2);
    // Two accounts from above and two from FillAccounts make four, so this one meets the limit.
    STRU_USER_INFO fifth = MakeUser("fifth", "pw");
    EXPECT_EQ(RegUser(&fifth), 0);
    EXPECT_EQ(GetLastError(), 15);
    EXPECT_EQ(GetUserNum(), 4);
    // The id is written back only after a commit, so the refused record keeps its 0.
    EXPECT_EQ(fifth.nUserID, 0);
}

TEST_F(StoreAccounts, GetUserList) {
    std::vector<STRU_USER_INFO> list(4);
    int count = -1;
    auto get = [&] {
        // Both outputs are reset before each call. A count of -1 afterwards would show that the
        // function had not written it.
        list.assign(4, STRU_USER_INFO());
        count = -1;
        return GetUserList(list.data(), &count);
    };
    // An empty table and a missing table both give 12: having no account is reported as a query
    // failure.
    RunCases({
        {"store closed", [&] { CloseStore(); }, get, 0, 6},
        {"null array", nullptr, [&] { return GetUserList(nullptr, &count); }, 0, 5},
        {"no account", nullptr, get, 0, 12},
        {"query fails", [&] { Sql("drop table UserInfo;"); }, get, 0, 12},
    });
    // Left by the last row above: the count was set to 0 before the query failed.
    EXPECT_EQ(count, 0);

    // The last case dropped the table, so the rest needs a new store.
    Fresh();
    STRU_USER_INFO u = MakeUser("owner", kAccountPassword);
    u.nAutoLogin = 1;
    u.nSaveUserInfo = 1;
    ASSERT_EQ(RegUser(&u), 1);
    ASSERT_EQ(get(), 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0].nUserID, u.nUserID);
    EXPECT_STREQ(list[0].chUserName, "owner");
    EXPECT_STREQ(list[0].chPassWord, "");  // never handed out
    EXPECT_EQ(list[0].nAutoLogin, 1);
    EXPECT_EQ(list[0].nSaveUserInfo, 1);
    EXPECT_EQ(list[0].nUserType, 1);

    // More rows than the limit (written past the store): four, in id order.
    Sql("insert into UserInfo(nUserID, chUserName, chPassWord) values(9, 'x9', ''), "
        "(5, 'x5', ''), (7, 'x7', ''), (6, 'x6', '');");
    // The table now holds ids 1, 5, 6, 7 and 9. The first four in id order fill the list, so index
    // 3 is x7 and x9 is left out; the call still succeeds and only the log tells of the overflow.
    ASSERT_EQ(get(), 1);
    EXPECT_EQ(count, 4);
    EXPECT_STREQ(list[3].chUserName, "x7");
    EXPECT_NE(LogCapture::Text().find("database->GetUserList() exceed max user num"),
              std::string::npos);
}

TEST_F(StoreAccounts, CheckUserInfo) {
    auto check = [](const std::string& name, const std::string& password) {
        // The inner lambda owns copies of both strings, which keeps the c_str() pointers valid
        // during the call.
        return [name, password] { return CheckUserInfo(name.c_str(), password.c_str()); };
    };
    auto owner = [&] { Register("owner"); };
    // An overlong name wins over the closed store, 5 before 6. Wrong password, empty password,
    // unknown name and another letter case all share code 4, so the result does not reveal which
    // part was wrong; a missing table gives 12.
    RunCases({
        {"name of 33 bytes, before the closed store", [&] { CloseStore(); },
         check(Bytes(33), kAccountPassword), 0, 5},
        {"password of 33 bytes", owner, check("owner", Bytes(33)), 0, 5},
        {"null name", nullptr, [] { return CheckUserInfo(nullptr, "pw"); }, 0, 5},
        {"store closed", [&] { CloseStore(); }, check("owner", kAccountPassword), 0, 6},
        {"query fails", [&] { Sql("drop table UserInfo;"); }, check("owner", kAccountPassword), 0,
         12},
        {"wrong password", owner, check("owner", kOtherAccountPassword), 0, 4},
        {"empty password", owner, check("owner", ""), 0, 4},
        {"unknown name", owner, check("nobody", kAccountPassword), 0, 4},
        {"name in other letter case", owner, check("OWNER", kAccountPassword), 0, 4},
        {"right name and password", owner, check("owner", kAccountPassword), 1, 0},
        {"32-byte name and password", [&] { Register(Bytes(32), Bytes(32, 'p')); },
         check(Bytes(32), Bytes(32, 'p')), 1, 0},
    });
}

TEST_F(StoreAccounts, ModifyUserInfo) {
    auto modify = [](int id, const std::string& name, const std::string& password) {
        return [id, name, password] {
            STRU_USER_INFO u = MakeUser(name, password);
            u.nUserID = id;
            return ModifyUserInfo(u);
        };
    };
    auto owner = [&] { Register("owner"); };
    // The overlong password is refused even though this call stores none. Taking another account's
    // name has no check of its own in the function: the update statement fails, hence 11. An id
    // that matches no account counts as success.
    RunCases({
        {"name of 33 bytes, before the closed store", [&] { CloseStore(); },
         modify(1, Bytes(33), "pw"), 0, 5},
        {"password of 33 bytes", owner, modify(1, "owner", Bytes(33)), 0, 5},
        {"negative id", owner, modify(-1, "owner", "pw"), 0, 5},
        {"store closed", [&] { CloseStore(); }, modify(1, "owner", "pw"), 0, 6},
        {"update fails",
         [&] {
             owner();
             RaiseOn("before update", "UserInfo");
         },
         modify(1, "renamed", "pw"), 0, 11},
        {"taking another account's name",
         [&] {
             owner();
             Register("other");
         },
         modify(1, "other", "pw"), 0, 11},
        {"id without account", owner, modify(7, "ghost", "pw"), 1, 0},
    });

    Fresh();
    STRU_USER_INFO u = MakeUser("owner", kAccountPassword);
    ASSERT_EQ(RegUser(&u), 1);
    // Kept to compare after the update, as the changed record below carries a different password.
    const std::string hash = Sql("select chPassWord from UserInfo;");
    STRU_USER_INFO changed = MakeUser("renamed", kOtherAccountPassword);
    changed.nUserID = u.nUserID;
    changed.nUserType = 1;
    changed.nAutoLogin = 1;
    changed.nSaveUserInfo = 1;
    ASSERT_EQ(ModifyUserInfo(changed), 1);
    // The type is written 0; the password changes only by ModifyPassword.
    EXPECT_EQ(Sql("select chUserName, nUserType, nAutoLogin, nSaveUserInfo from UserInfo;"),
              "renamed|0|1|1\n");
    EXPECT_EQ(Sql("select chPassWord from UserInfo;"), hash);
    // The old password still opens the renamed account, which shows that the one in the record was
    // ignored.
    EXPECT_EQ(CheckUserInfo("renamed", kAccountPassword), 1);
}

TEST_F(StoreAccounts, ModifyPassword) {
    auto change = [](const std::string& name, const std::string& old, const std::string& next) {
        return
            [name, old, next] { return ModifyPassword(name.c_str(), old.c_str(), next.c_str()); };
    };
    auto owner = [&] { Register("owner"); };
    // Each of the three texts is tried at 33 bytes, and null is refused with the same 5. Renaming
    // the table makes the inner check fail on its query, while the trigger lets the check pass and
    // stops only the update, which gives 11.
    RunCases({
        {"name of 33 bytes, before the closed store", [&] { CloseStore(); },
         change(Bytes(33), kAccountPassword, "new"), 0, 5},
        {"old password of 33 bytes", owner, change("owner", Bytes(33), "new"), 0, 5},
        {"new password of 33 bytes", owner, change("owner", kAccountPassword, Bytes(33)), 0, 5},
        {"null new password", owner,
         [] { return ModifyPassword("owner", kAccountPassword, nullptr); }, 0, 5},
        {"store closed", [&] { CloseStore(); }, change("owner", kAccountPassword, "new"), 0, 6},
        {"wrong old password", owner, change("owner", kOtherAccountPassword, "new"), 0, 4},
        // The check's own 12 becomes 4.
        {"check query fails", [&] { Sql("alter table UserInfo rename to Gone;"); },
         change("owner", kAccountPassword, "new"), 0, 4},
        {"update fails",
         [&] {
             owner();
             RaiseOn("before update", "UserInfo");
         },
         change("owner", kAccountPassword, "new"), 0, 11},
        {"32-byte passwords", [&] { Register("owner", Bytes(32, 'o')); },
         change("owner", Bytes(32, 'o'), Bytes(32, 'n')), 1, 0},
    });

    Fresh();
    Register("owner");
    // A refused change must leave the old password working, and an accepted one must replace it.
    // The checks below try both passwords after the second change.
    ASSERT_EQ(ModifyPassword("owner", kOtherAccountPassword, "x"), 0);
    EXPECT_EQ(CheckUserInfo("owner", kAccountPassword), 1);  // unchanged
    ASSERT_EQ(ModifyPassword("owner", kAccountPassword, kOtherAccountPassword), 1);
    EXPECT_EQ(CheckUserInfo("owner", kOtherAccountPassword), 1);
    EXPECT_EQ(CheckUserInfo("owner", kAccountPassword), 0);
    // The marker must still be 1 beside the new hash, or the next login would compare plain texts.
    EXPECT_EQ(Sql("select nReserve1, chPassWord like '$y$%' from UserInfo;"), "1|1\n");
}

STRU_LOCALCFG_INFO MakeCfg(int userId, const std::string& pictures = "/pictures") {
    // The constructor zeroes the record, so nCfgID is 0 and chIAPName empty unless a test sets
    // them.
    STRU_LOCALCFG_INFO c;
    c.nUserID = userId;
    snprintf(c.chPicPath, sizeof c.chPicPath, "%s", pictures.c_str());
    snprintf(c.chRecPath, sizeof c.chRecPath, "/records");
    c.nSpeed = 5;
    snprintf(c.chReserve1, sizeof c.chReserve1, "ddns.example.net");
    return c;
}

TEST_F(StoreAccounts, LocalSettingsFunctions) {
    STRU_LOCALCFG_INFO cfg;
    auto owner = [&] { Register("owner"); };
    auto ownerWithCfg = [&] {
        Register("owner");
        // Id 1 is that of the first account in a new store, so the settings belong to "owner".
        STRU_LOCALCFG_INFO c = MakeCfg(1);
        // A failed ASSERT leaves only this lambda, not the test around it.
        ASSERT_EQ(AddLocalCfg("owner", &c), 1);
    };
    auto add = [&](const char* name, int id) {
        // cfg is shared by reference because the function takes a pointer to it. The name is
        // copied as a pointer, which is enough for the string literals passed here.
        return [&cfg, name, id] {
            cfg = MakeCfg(id);
            return AddLocalCfg(name, &cfg);
        };
    };
    auto get = [&](const char* name) {
        return [&cfg, name] {
            cfg = STRU_LOCALCFG_INFO();
            return GetLocalCfg(name, &cfg);
        };
    };
    auto modify = [&](const char* name, int id) {
        return [&cfg, name, id] {
            cfg = MakeCfg(id, "/changed");
            return ModifyLocalCfg(name, &cfg);
        };
    };
    // Here the store check comes before the account lookup, and an unknown account gives 12 for
    // all three functions. A second add for the same id fails in the insert with 8. Reading
    // settings that do not exist is an error, but modifying them is not: id 7 has no row and the
    // call still gives 1.
    RunCases({
        {"add: store closed", [&] { CloseStore(); }, add("owner", 1), 0, 6},
        {"add: null record", owner, [] { return AddLocalCfg("owner", nullptr); }, 0, 5},
        {"add: no such account", owner, add("nobody", 1), 0, 12},
        {"add: a second time", ownerWithCfg, add("owner", 1), 0, 8},
        {"add: insert fails",
         [&] {
             owner();
             RaiseOn("before insert", "LocalCfgInfo");
         },
         add("owner", 1), 0, 8},
        {"add", owner, add("owner", 1), 1, 0},
        {"get: store closed", [&] { CloseStore(); }, get("owner"), 0, 6},
        {"get: no such account", ownerWithCfg, get("nobody"), 0, 12},
        {"get: account without settings", owner, get("owner"), 0, 12},
        {"get: query fails",
         [&] {
             ownerWithCfg();
             Sql("drop table LocalCfgInfo;");
         },
         get("owner"), 0, 12},
        {"get", ownerWithCfg, get("owner"), 1, 0},
        {"modify: store closed", [&] { CloseStore(); }, modify("owner", 1), 0, 6},
        {"modify: no such account", ownerWithCfg, modify("nobody", 1), 0, 12},
        {"modify: update fails",
         [&] {
             ownerWithCfg();
             RaiseOn("before update", "LocalCfgInfo");
         },
         modify("owner", 1), 0, 11},
        {"modify: id without settings", ownerWithCfg, modify("owner", 7), 1, 0},
        {"modify", ownerWithCfg, modify("owner", 1), 1, 0},
    });
}

TEST_F(StoreAccounts, LocalSettingsRoundTrip) {
    // Two accounts, so that the id found by name (1) and the id in the record (2) differ and the
    // test can tell which one is used.
    const int id = Register("owner");
    const int other = Register("other");
    // The row belongs to the record's id, not to the id found by name.
    STRU_LOCALCFG_INFO c = MakeCfg(other);
    ASSERT_EQ(AddLocalCfg("owner", &c), 1);
    EXPECT_EQ(Sql("select nCfgID, chPicPath, chRecPath, nSpeed, chIAPName, nUserID, chReserve1 "
                  "from LocalCfgInfo;"),
              "0|/pictures|/records|5||2|ddns.example.net\n");
    STRU_LOCALCFG_INFO read;
    // Reading goes by the account's own id. The row added under the name "owner" carries id 2, so
    // "owner" finds nothing and "other" finds it.
    EXPECT_EQ(GetLocalCfg("owner", &read), 0);
    EXPECT_EQ(GetLastError(), 12);
    ASSERT_EQ(GetLocalCfg("other", &read), 1);
    EXPECT_EQ(read.nUserID, other);
    EXPECT_STREQ(read.chPicPath, "/pictures");
    EXPECT_STREQ(read.chRecPath, "/records");
    EXPECT_EQ(read.nSpeed, 5);
    EXPECT_STREQ(read.chReserve1, "ddns.example.net");

    // Every field is rewritten; an id without a row changes nothing.
    STRU_LOCALCFG_INFO change = MakeCfg(other, "/new");
    change.nSpeed = 9;
    // Set to show that it is not stored: the row read below still has 0 in nCfgID.
    change.nCfgID = 4;
    change.chReserve1[0] = '\0';
    // Called under "owner" again, yet it changes the row of "other", since the update also goes by
    // the record's id.
    ASSERT_EQ(ModifyLocalCfg("owner", &change), 1);
    EXPECT_EQ(Sql("select nCfgID, chPicPath, nSpeed, chReserve1 from LocalCfgInfo;"),
              "0|/new|9|\n");
    // With id 1 this is 11, which has no settings. The call reports success, so the count below is
    // what proves that no row was written.
    STRU_LOCALCFG_INFO ghost = MakeCfg(id + 10, "/ghost");
    ASSERT_EQ(ModifyLocalCfg("owner", &ghost), 1);
    EXPECT_EQ(Count("select count(*) from LocalCfgInfo where chPicPath = '/ghost'"), 0);

    // Stored texts over their limits read back cut to them.
    Sql("update LocalCfgInfo set chPicPath = '" + Bytes(200, 'p') + "', chIAPName = '" +
        Bytes(70, 'i') + "';");
    STRU_LOCALCFG_INFO cut;
    ASSERT_EQ(GetLocalCfg("other", &cut), 1);
    // 200 stored bytes come back as 128 and 70 as 64, the limits GetLocalCfg passes for these two
    // fields.
    EXPECT_EQ(std::string(cut.chPicPath), Bytes(128, 'p'));
    EXPECT_EQ(std::string(cut.chIAPName), Bytes(64, 'i'));
}

TEST_F(StoreAccounts, CountsIdsAndNames) {
    // No accounts is a valid count of 0, whereas an id lookup that finds nothing is a failure with
    // code 12.
    EXPECT_EQ(GetUserNum(), 0);
    EXPECT_EQ(GetUserID("owner"), -1);
    EXPECT_EQ(GetLastError(), 12);
    EXPECT_FALSE(IsUserExist("owner"));
    const int id = Register("owner");
    EXPECT_EQ(GetUserNum(), 1);
    EXPECT_EQ(GetUserID("owner"), id);
    EXPECT_TRUE(IsUserExist("owner"));
    EXPECT_FALSE(IsUserExist("Owner"));
    // A failure followed by successes: the code stays.
    EXPECT_EQ(CheckUserInfo("owner", "wrong"), 0);
    EXPECT_EQ(GetUserNum(), 1);
    EXPECT_EQ(CheckUserInfo("owner", kAccountPassword), 1);
    // The wrong password left this 4, and the two successful calls after it did not reset it.
    EXPECT_EQ(GetLastError(), 4);

    Sql("drop table UserInfo;");
    // A count that cannot be read is -1, while after CloseDB below it is 0. The last error
    // separates the two, 12 against 6.
    EXPECT_EQ(GetUserNum(), -1);
    EXPECT_EQ(GetLastError(), 12);
    // IsUserExist has no error result, so a missing table looks the same as a missing account.
    EXPECT_FALSE(IsUserExist("owner"));
    ASSERT_EQ(CloseDB(), 1);
    EXPECT_EQ(GetUserNum(), 0);
    EXPECT_EQ(GetLastError(), 6);
}

}  // namespace
