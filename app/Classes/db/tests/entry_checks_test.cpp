// The checks every store function makes before its own work: the store is
// open and the arguments are usable, in the order each function gives,
// over every function of the interface.
#include <functional>
#include <optional>
#include <vector>

#include "store_support.h"

namespace {

using namespace storetest;

// The last error before each call; a function that sets none leaves it.
constexpr int kUntouched = 99;

// Pairs what a call returned with the last error it left. An error equal to kUntouched means the
// function set no error, which a plain 0 could not show.
struct Outcome {
    int result;
    int error;
};

// Runs one table of calls against a closed store and, for refused arguments, against an open one.
// Rows holds the calls with their expected outcomes; for each row the tests refill the records,
// make the call through Run and compare. The calls work on the fixture's members, so the refill
// has to come right before Run.
class StoreEntryChecks : public StoreTest {
protected:
    // A row states the outcome with the store closed, and fills open only when the arguments are
    // refused. Comparing the two shows the order of checks: refused in both means the arguments
    // are tested first, while notOpen and then refused means the store is tested first.
    struct Row {
        const char* what;
        std::function<int()> call;
        Outcome closed;                              // with the store closed
        std::optional<Outcome> open = std::nullopt;  // store open: rows of refused arguments
    };

    // Plants the marker before the call, so an error left by the previous row cannot pass for one
    // set by this call.
    static Outcome Run(const Row& row) {
        dbstore::g_iLastError.store(kUntouched);
        const int result = row.call();
        // Read straight after the call, because the last error is one shared value that the next
        // store function may overwrite.
        return {result, GetLastError()};
    }

    // Records the calls write into; fresh for every row.
    std::vector<STRU_USER_INFO> m_users;
    std::vector<STRU_DEVICE_INFOEX> m_devices;
    std::vector<STRU_DEVICE_INFO> m_legacy;
    std::vector<STRU_CHANNEL_INFO> m_channels;
    std::vector<STRU_GROUP_INFO> m_groups;
    std::vector<STRU_BOOKMARK_INFO> m_bookmarks;
    STRU_LOCALCFG_INFO m_cfg;
    STRU_USER_INFO m_user;
    STRU_DEVICE_INFOEX m_device;
    // Starts at -1, a value no list can count to, so a count that was written differs from one
    // that was not.
    int m_count = -1;

    // Brings back usable arguments, since some calls spoil them. After "AddDevice, port 0"
    // m_device has port 0; without the refill the plain "ModifyDevice" row would be refused with
    // error 5 instead of reaching the store's check with error 6.
    void ResetRecords() {
        // The calls receive only data() and no length, so each vector must be at least as long as
        // the most its function may write.
        m_users.assign(4, STRU_USER_INFO());
        m_devices.assign(100, STRU_DEVICE_INFOEX());
        m_legacy.assign(100, STRU_DEVICE_INFO());
        m_channels.assign(64, STRU_CHANNEL_INFO());
        m_groups.assign(32, STRU_GROUP_INFO());
        m_bookmarks.assign(32, STRU_BOOKMARK_INFO());
        m_cfg = STRU_LOCALCFG_INFO();
        m_user = MakeUser("owner", "pw");
        // The id has to be usable: a negative one is refused with error 5 before the store is
        // looked at, which would hide the closed-store error 6.
        m_user.nUserID = 1;
        m_device = MakeDevice("Gate", "10.0.0.1");
        m_device.nDeviceID = 1;
        m_count = -1;
    }

    // Builds the table once for many calls. The lambdas capture this and read the members only
    // when called, so each refill takes effect. It also matters for expressions such as
    // &m_channels[0]: the vector is still empty while the table is being built. GetUserID has its
    // own outcomes, because it fails with -1 and not 0, and on an open store a null name gives
    // error 12.
    std::vector<Row> Rows() {
        // The result of a function that looked at the store first, or whose arguments were usable:
        // 0 with error 6.
        const Outcome notOpen{0, 6};
        // Arguments refused: 0 with error 5. As the closed outcome it proves that the arguments
        // are tested before the store, since otherwise the error would be 6.
        const Outcome refused{0, 5};
        // A failure without a code: the result is 0 and the marker 99 is still in place. Callers
        // of these functions cannot tell a closed store from an ordinary "no" by the last error.
        const Outcome nothingSet{0, kUntouched};
        return {
            // Accounts and local settings: the functions given an account
            // record or texts check them before the store.
            {"RegUser", [&] { return RegUser(&m_user); }, notOpen},
            {"RegUser, name of 33 bytes",
             [&] {
                 // Set inside the call and not while the table is built, because ResetRecords runs
                 // in between and would put the usable account back.
                 m_user = MakeUser(Bytes(33), "pw");
                 return RegUser(&m_user);
             },
             refused, refused},
            {"RegUser, null record", [] { return RegUser(nullptr); }, refused, refused},
            {"GetUserList", [&] { return GetUserList(m_users.data(), &m_count); }, notOpen},
            {"GetUserList, null array", [&] { return GetUserList(nullptr, &m_count); }, notOpen,
             refused},
            {"GetUserList, null count", [&] { return GetUserList(m_users.data(), nullptr); },
             notOpen, refused},
            {"CheckUserInfo", [] { return CheckUserInfo("owner", "pw"); }, notOpen},
            {"CheckUserInfo, null name", [] { return CheckUserInfo(nullptr, "pw"); }, refused,
             refused},
            {"CheckUserInfo, password of 33 bytes",
             [] { return CheckUserInfo("owner", Bytes(33).c_str()); }, refused, refused},
            {"ModifyUserInfo", [&] { return ModifyUserInfo(m_user); }, notOpen},
            {"ModifyUserInfo, negative id",
             [&] {
                 m_user.nUserID = -1;
                 return ModifyUserInfo(m_user);
             },
             refused, refused},
            {"ModifyPassword", [] { return ModifyPassword("owner", "pw", "new"); }, notOpen},
            {"ModifyPassword, null new password",
             [] { return ModifyPassword("owner", "pw", nullptr); }, refused, refused},
            {"AddLocalCfg", [&] { return AddLocalCfg("owner", &m_cfg); }, notOpen},
            {"AddLocalCfg, null record", [] { return AddLocalCfg("owner", nullptr); }, notOpen,
             refused},
            {"GetLocalCfg", [&] { return GetLocalCfg("owner", &m_cfg); }, notOpen},
            {"GetLocalCfg, null record", [] { return GetLocalCfg("owner", nullptr); }, notOpen,
             refused},
            {"ModifyLocalCfg", [&] { return ModifyLocalCfg("owner", &m_cfg); }, notOpen},
            {"ModifyLocalCfg, null record", [] { return ModifyLocalCfg("owner", nullptr); },
             notOpen, refused},
            {"GetUserNum", [] { return GetUserNum(); }, notOpen},
            {"GetUserID", [] { return GetUserID("owner"); }, {-1, 6}},
            {"GetUserID, null name", [] { return GetUserID(nullptr); }, {-1, 6}, Outcome{-1, 12}},
            {"IsUserExist", [] { return int{IsUserExist("owner")}; }, nothingSet},
            {"IsUserExist, null name", [] { return int{IsUserExist(nullptr)}; }, nothingSet,
             nothingSet},

            // Devices: the record's checks come first, the id checks after
            // the store's.
            {"AddDevice", [&] { return AddDevice(&m_device); }, notOpen},
            {"AddDevice, port 0",
             [&] {
                 // Port 0 and the 65536 used for ModifyDevice lie just outside the valid range 1
                 // to 65535, one at each end.
                 m_device.nDevicePort = 0;
                 return AddDevice(&m_device);
             },
             refused, refused},
            {"AddDevice, null record", [] { return AddDevice(nullptr); }, refused, refused},
            {"ModifyDevice", [&] { return ModifyDevice(&m_device); }, notOpen},
            {"ModifyDevice, port 65536",
             [&] {
                 // One more than 65535, the largest 16-bit port. A check that first narrowed the
                 // value to 16 bits would see 0 here.
                 m_device.nDevicePort = 65536;
                 return ModifyDevice(&m_device);
             },
             refused, refused},
            {"ModifyDevice, null record", [] { return ModifyDevice(nullptr); }, refused, refused},
            {"DeleteDevice", [] { return DeleteDevice(1); }, notOpen},
            {"DeleteDevice, id 0", [] { return DeleteDevice(0); }, notOpen, refused},
            {"GetDeviceListEx", [&] { return GetDeviceListEx(m_devices.data(), &m_count); },
             notOpen},
            {"GetDeviceListEx, null array", [&] { return GetDeviceListEx(nullptr, &m_count); },
             notOpen, refused},
            {"GetDeviceListEx, null count",
             [&] { return GetDeviceListEx(m_devices.data(), nullptr); }, notOpen, refused},
            {"ModifyChannel", [&] { return ModifyChannel(1, &m_channels[0]); }, notOpen},
            {"ModifyChannel, device 0", [&] { return ModifyChannel(0, &m_channels[0]); }, notOpen,
             refused},
            {"ModifyChannel, null channel", [] { return ModifyChannel(1, nullptr); }, notOpen,
             refused},
            {"GetAllDeviceInfoEx", [&] { return GetAllDeviceInfoEx(m_devices.data()); },
             nothingSet},
            {"GetAllDeviceInfoEx, null array", [] { return GetAllDeviceInfoEx(nullptr); },
             nothingSet, nothingSet},
            {"GetAllDeviceChannelInfo",
             [&] { return GetAllDeviceChannelInfo(1, m_channels.data()); }, nothingSet},
            {"GetAllDeviceChannelInfo, null array",
             [] { return GetAllDeviceChannelInfo(1, nullptr); }, nothingSet, nothingSet},
            {"IsDeviceNameExist", [&] { return int{IsDeviceNameExist(&m_device)}; }, nothingSet},
            {"IsDeviceNameExist, null record", [] { return int{IsDeviceNameExist(nullptr)}; },
             nothingSet, nothingSet},
            {"IsDeviceExist", [] { return int{IsDeviceExist("Gate", "10.0.0.1", 8000, 0, "")}; },
             nothingSet},
            {"IsDeviceExistInOtherRecords",
             [] { return int{IsDeviceExistInOtherRecords(1, "Gate", "10.0.0.1", 8000, 0, "")}; },
             nothingSet},

            // Favourites and bookmarks: the store's check first.
            {"AddToGroup", [] { return AddToGroup(1, 0, 0); }, notOpen},
            {"AddToGroup, negative channel", [] { return AddToGroup(1, -1, 0); }, notOpen, refused},
            {"RemoveFromGroup", [] { return RemoveFromGroup(1, 0); }, notOpen},
            {"RemoveFromGroup, negative device", [] { return RemoveFromGroup(-1, 0); }, notOpen,
             refused},
            {"RemoveFromGroupByModify", [] { return RemoveFromGroupByModify(1, 0); }, notOpen},
            {"RemoveFromGroupByModify, negative channel",
             [] { return RemoveFromGroupByModify(1, -1); }, notOpen, refused},
            {"GetGroupList", [&] { return GetGroupList(m_groups.data(), &m_count); }, notOpen},
            {"GetGroupList, null count", [&] { return GetGroupList(m_groups.data(), nullptr); },
             notOpen, refused},
            {"AddBookMark", [&] { return AddBookMark(&m_bookmarks[0]); }, notOpen},
            {"AddBookMark, null record", [] { return AddBookMark(nullptr); }, notOpen, refused},
            {"ModifyBookMark", [] { return ModifyBookMark(1, 0); }, notOpen},
            {"ModifyBookMark, negative device", [] { return ModifyBookMark(-1, 0); }, notOpen,
             refused},
            {"DelBookMark", [] { return DelBookMark(1); }, notOpen},
            {"DelBookMark, negative id", [] { return DelBookMark(-1); }, notOpen, refused},
            {"GetBookMarkList", [&] { return GetBookMarkList(m_bookmarks.data(), &m_count); },
             notOpen},
            {"GetBookMarkList, null array", [&] { return GetBookMarkList(nullptr, &m_count); },
             notOpen, refused},
            {"IsBookMarkNameExist", [] { return int{IsBookMarkNameExist("Front")}; }, nothingSet},
            {"IsBookMarkNameExist, null name", [] { return int{IsBookMarkNameExist(nullptr)}; },
             nothingSet, nothingSet},

            // The earlier device table and the file.
            {"CopyDataFromDeviceInfoToDeviceInfoEx",
             [] { return CopyDataFromDeviceInfoToDeviceInfoEx(); }, notOpen},
            {"IsDeviceInfoExTableEmpty", [] { return int{IsDeviceInfoExTableEmpty()}; },
             nothingSet},
            {"GetAllDeviceInfo", [&] { return GetAllDeviceInfo(m_legacy.data()); }, nothingSet},
            {"GetAllDeviceInfo, null array", [] { return GetAllDeviceInfo(nullptr); }, nothingSet,
             nothingSet},
            {"GetDeviceList", [&] { return GetDeviceList(m_legacy.data(), &m_count); }, notOpen},
            {"GetDeviceList, null array", [&] { return GetDeviceList(nullptr, &m_count); }, notOpen,
             refused},
            {"SetDeviceInfoEx", [&] { return SetDeviceInfoEx(m_legacy.data(), 0); }, notOpen},
            {"SetDeviceInfoEx, negative count",
             [&] { return SetDeviceInfoEx(m_legacy.data(), -1); }, notOpen, refused},
            {"SetDeviceInfoEx, null array", [] { return SetDeviceInfoEx(nullptr, 0); }, notOpen,
             refused},
            {"InsertDeviceInfoEx", [&] { return InsertDeviceInfoEx(m_device); }, notOpen},
            {"DeleteDeviceInfoTable", [] { return DeleteDeviceInfoTable(); }, notOpen},
            {"CloseDB", [] { return CloseDB(); }, notOpen},
            {"GetDataBaseFilePath, null buffer", [] { return GetDataBaseFilePath(nullptr); },
             refused, refused},
        };
    }
};

// A store closed by CloseDB and one a connect failed to open refuse alike;
// rows of refused arguments say which check comes first.
TEST_F(StoreEntryChecks, EveryFunctionOnAClosedStore) {
    // One table serves both states, since its calls hold no data of their own and read the fixture
    // anew each time.
    const std::vector<Row> rows = Rows();
    for (const char* state : {"closed by CloseDB", "after a failed connect"}) {
        SCOPED_TRACE(state);
        // The first letter picks the way to close: 'c' for "closed by CloseDB", anything else for
        // the failed connect.
        if (state[0] == 'c') {
            CloseStore();
        } else {
            // The store is open again at this point, thanks to Reopen at the end of the first
            // round. The rows that follow therefore also show that a failed connect leaves no
            // earlier store in use.
            ASSERT_EQ(ConnectDB(m_folder.File("missing/database.zan").c_str()), 0);
        }
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            // Has to precede Run: the row before may have changed a record or written into the
            // buffers.
            ResetRecords();
            const Outcome got = Run(row);
            EXPECT_EQ(got.result, row.closed.result);
            EXPECT_EQ(got.error, row.closed.error);
            // Still closed: nothing opened a store on the way.
            EXPECT_EQ(dbstore::g_sqliteHelper, nullptr);
        }
        // Gives the second state an open store to lose; without it the failed connect would start
        // from a store that was closed already.
        Reopen();
    }
}

// Makes the refused calls one after another on the same open store. No row is followed by a
// reopen, so they all depend on the store staying open and unchanged.
TEST_F(StoreEntryChecks, RefusedArgumentsOnAnOpenStore) {
    // With a device stored, a call that slipped past its check would have rows to alter, and the
    // dump would show it.
    AddTestDevice("Gate", "10.0.0.1");
    // The dump holds the schema and all rows as text, so one comparison at the end covers every
    // table.
    const std::string before = Sql(".dump");
    for (const Row& row : Rows()) {
        // Rows without an open outcome have usable arguments. They would really write, and the
        // CloseDB row would close the store under the rows after it.
        if (!row.open) continue;
        SCOPED_TRACE(row.what);
        ResetRecords();
        const Outcome got = Run(row);
        // For functions that set no error, such as IsUserExist with a null name, the expected pair
        // is 0 and the marker 99.
        EXPECT_EQ(got.result, row.open->result);
        EXPECT_EQ(got.error, row.open->error);
    }
    // A refused call changes nothing in the file.
    EXPECT_EQ(Sql(".dump"), before);
}

}  // namespace
