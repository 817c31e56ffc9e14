// Favourites and bookmarks: results, error codes, limits and the rows in
// the file.
#include <string>
#include <vector>

#include "store_support.h"

namespace {

using namespace storetest;

// Tests favourites and bookmarks through the store's functions and then checks the rows with
// direct SQL. The helpers fill a file up to a chosen count or read a whole list back. Both lists
// end at 32 entries, and a bookmark has four windows, which are rows of a second table.
class StoreGroups : public StoreTest {
protected:
    // Stores the pairs (1, 0) to (1, n - 1). The channels differ so that none is refused as a
    // duplicate, and no device row is needed. A failed ASSERT returns only from this helper; the
    // calling test goes on.
    void FillFavourites(int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(AddToGroup(1, i, 0), 1);
    }
    // Builds a record without storing it. Windows that are not given keep their default, which
    // reaches the file as 0|0|0.
    static STRU_BOOKMARK_INFO Bookmark(const std::string& name,
                                       std::vector<STRU_BOOKMARK_ITEM> windows = {}) {
        STRU_BOOKMARK_INFO b;
        // snprintf cuts a long name to the field and still ends it with a null.
        snprintf(b.chBookMarkName, sizeof b.chBookMarkName, "%s", name.c_str());
        // Two bounds: the loop stops at the end of the vector and at the record's four slots, so
        // surplus windows are dropped.
        for (size_t i = 0; i < windows.size() && i < 4; ++i) b.struItem[i] = windows[i];
        return b;
    }
    // The stream type ends up in the column nReserve1, which is why the queries below read that
    // column.
    static STRU_BOOKMARK_ITEM Window(int device, int channel, int stream) {
        STRU_BOOKMARK_ITEM w;
        w.nDeviceID = device;
        w.nChannelNo = channel;
        w.nStreamType = stream;
        return w;
    }
    // Names run from B0 and ids from 1 on a fresh file, so B0 has id 1 and the 32nd bookmark, B31,
    // has id 32.
    void FillBookmarks(int n) {
        for (int i = 0; i < n; ++i) {
            STRU_BOOKMARK_INFO b = Bookmark("B" + std::to_string(i));
            ASSERT_EQ(AddBookMark(&b), 1);
        }
    }
    // The buffer has exactly 32 entries, the most the call may write. Entries from count on keep
    // their defaults. EXPECT is used because a fatal ASSERT cannot stand in a function that
    // returns a value.
    std::vector<STRU_GROUP_INFO> Groups(int* count) {
        std::vector<STRU_GROUP_INFO> list(32);
        EXPECT_EQ(GetGroupList(list.data(), count), 1);
        return list;
    }
    // Same contract as Groups: 32 entries of room, and only the first count of them are filled.
    std::vector<STRU_BOOKMARK_INFO> Bookmarks(int* count) {
        std::vector<STRU_BOOKMARK_INFO> list(32);
        EXPECT_EQ(GetBookMarkList(list.data(), count), 1);
        return list;
    }
};

TEST_F(StoreGroups, AddToGroup) {
    // Captures by value, because the returned lambda outlives the parameters d and c.
    auto add = [](int d, int c) { return [d, c] { return AddToGroup(d, c, 0); }; };
    // Each case gives a preparation, a call, the result and the last error, and counts on starting
    // from an empty file: "32 stored" could not add (1, 0) if an earlier case had left it. The
    // pairs of conditions fix the order of checks. With 32 stored, (2, 0) gives 14 for the full
    // list, but (1, 0) gives 7 because the duplicate is looked up first.
    RunCases({
        {"store closed, before the arguments", [&] { CloseStore(); }, add(-1, 0), 0, 6},
        {"negative device", nullptr, add(-1, 0), 0, 5},
        {"negative channel", nullptr, add(1, -1), 0, 5},
        {"lookup fails", [&] { Sql("alter table GroupItemInfo rename to Gone;"); }, add(1, 0), 0,
         12},
        {"exists", [&] { ASSERT_EQ(AddToGroup(1, 0, 0), 1); }, add(1, 0), 0, 7},
        {"32 stored", [&] { FillFavourites(32); }, add(2, 0), 0, 14},
        {"32 stored and it exists: the lookup first", [&] { FillFavourites(32); }, add(1, 0), 0, 7},
        {"insert fails", [&] { RaiseOn("before insert", "GroupItemInfo"); }, add(1, 0), 0, 8},
        // The store does not test that the device or channel exists.
        {"device that does not exist", nullptr, add(42, 99), 1, 0},
        {"31 stored", [&] { FillFavourites(31); }, add(2, 0), 1, 0},
    });
    // Reads what the last case left behind, its added pair (2, 0), so "31 stored" has to stay at
    // the end of the table.
    EXPECT_EQ(Sql("select nDeviceID, nChannelNo, nGroupID from GroupItemInfo order by rowid desc "
                  "limit 1;"),
              "2|0|0\n");
}

TEST_F(StoreGroups, RemovingFavourites) {
    // Favourites for channels 0 to 11 of one device and one for the next device id, which must
    // survive every removal. On a fresh file the first device gets id 1, the number written out in
    // the calls below.
    auto fill = [&] {
        const int d = AddTestDevice("Gate", "10.0.0.1", 8000, 16);
        for (int c = 0; c < 12; ++c) ASSERT_EQ(AddToGroup(d, c, 0), 1);
        ASSERT_EQ(AddToGroup(d + 1, 0, 0), 1);
    };
    // Removing a favourite that is not there counts as success: the delete matches no row and
    // still returns 1.
    RunCases({
        {"remove: store closed", [&] { CloseStore(); }, [] { return RemoveFromGroup(1, 0); }, 0, 6},
        {"remove: negative channel", fill, [] { return RemoveFromGroup(1, -1); }, 0, 5},
        {"remove: delete fails",
         [&] {
             // Rows first, then the trigger. SQLite fires triggers per row, so on an empty table
             // the delete would touch nothing and succeed.
             fill();
             RaiseOn("before delete", "GroupItemInfo");
         },
         [] { return RemoveFromGroup(1, 0); }, 0, 8},
        {"remove: no such favourite", fill, [] { return RemoveFromGroup(1, 40); }, 1, 0},
        {"by modify: store closed", [&] { CloseStore(); },
         [] { return RemoveFromGroupByModify(1, 0); }, 0, 6},
        {"by modify: negative device", fill, [] { return RemoveFromGroupByModify(-1, 0); }, 0, 5},
        {"by modify: delete fails",
         [&] {
             fill();
             RaiseOn("before delete", "GroupItemInfo");
         },
         [] { return RemoveFromGroupByModify(1, 0); }, 0, 8},
    });

    // The last case left a trigger that makes deletes fail, so the checks below need a new file.
    Fresh();
    fill();
    ASSERT_EQ(RemoveFromGroup(1, 5), 1);
    EXPECT_EQ(Count("select count(*) from GroupItemInfo where nDeviceID = 1 and nChannelNo = 5"),
              0);
    // Removes the given channel and every higher one of that device: 8 to 11 go. Channel 5 was
    // removed singly before, which leaves 0 to 4, 6 and 7.
    ASSERT_EQ(RemoveFromGroupByModify(1, 8), 1);
    EXPECT_EQ(Sql("select group_concat(nChannelNo) from (select nChannelNo from GroupItemInfo "
                  "where nDeviceID = 1 order by nChannelNo);"),
              "0,1,2,3,4,6,7\n");
    // From channel 0 on means all of device 1; the favourite of device 2 stays.
    ASSERT_EQ(RemoveFromGroupByModify(1, 0), 1);
    EXPECT_EQ(Sql("select nDeviceID, nChannelNo from GroupItemInfo;"), "2|0\n");
}

TEST_F(StoreGroups, GetGroupList) {
    std::vector<STRU_GROUP_INFO> list(32);
    int count = -1;
    // An empty list is a success, and the count is written: it goes from -1 to 0.
    EXPECT_EQ(GetGroupList(list.data(), &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(GetGroupList(nullptr, &count), 0);
    EXPECT_EQ(GetLastError(), 5);

    // The device declares 4 channels, yet channel 6 can be named and made a favourite below,
    // because a device keeps channel rows past its count.
    STRU_DEVICE_INFOEX d = MakeDevice("Gate", "10.0.0.1", 8001, 0, "", 4);
    snprintf(d.struChannelInfo[6].chChannelName, 24, "Six");
    d.struChannelInfo[6].nStreamType = 1;
    ASSERT_EQ(AddDevice(&d), 1);
    STRU_DEVICE_INFOEX ddns = MakeDevice("Alias", "", 80, 2, "ddns.example.net");
    ASSERT_EQ(AddDevice(&ddns), 1);
    // In the order added; a channel beyond the count is still listed, a
    // favourite without its device row is not.
    ASSERT_EQ(AddToGroup(ddns.nDeviceID, 1, 0), 1);
    ASSERT_EQ(AddToGroup(d.nDeviceID, 6, 0), 1);
    ASSERT_EQ(AddToGroup(77, 0, 0), 1);
    ASSERT_EQ(AddToGroup(d.nDeviceID, 0, 0), 1);
    // Four favourites were added, but device 77 has no row, so three come back: the DDNS device,
    // then channels 6 and 0 of Gate.
    list = Groups(&count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(list[0].nDeviceID, ddns.nDeviceID);
    EXPECT_EQ(list[0].nRegType, 2);
    EXPECT_STREQ(list[0].chDDNSAddr, "ddns.example.net");
    EXPECT_EQ(list[0].nDevicePort, 80);
    const STRU_GROUP_INFO& g = list[1];
    EXPECT_EQ(g.nDeviceID, d.nDeviceID);
    EXPECT_EQ(g.nChannelNo, 6);
    EXPECT_STREQ(g.chChannelName, "Six");
    EXPECT_EQ(g.nStreamType, 1);
    EXPECT_STREQ(g.chDeviceName, "Gate");
    EXPECT_STREQ(g.chDeviceAddr, "10.0.0.1");
    EXPECT_EQ(g.nDevicePort, 8001);
    EXPECT_STREQ(g.chLoginName, "admin");
    EXPECT_STREQ(g.chPassWord, kDevicePassword);
    EXPECT_EQ(list[2].nChannelNo, 0);

    // The list takes channel names from this table, so its query now fails with 12. The count was
    // 3 before and must drop to 0, so a caller never walks old entries.
    Sql("drop table ChannelInfo;");
    EXPECT_EQ(GetGroupList(list.data(), &count), 0);
    EXPECT_EQ(GetLastError(), 12);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(CloseDB(), 1);
    EXPECT_EQ(GetGroupList(list.data(), &count), 0);
    EXPECT_EQ(GetLastError(), 6);
}

TEST_F(StoreGroups, GroupListStopsAtThirtyTwo) {
    AddTestDevice("Gate", "10.0.0.1", 8000, 64);
    FillFavourites(32);
    // Written by SQL because AddToGroup refuses a 33rd favourite with error 14.
    Sql("insert into GroupItemInfo(nDeviceID, nChannelNo) values(1, 40);");
    int count = 0;
    std::vector<STRU_GROUP_INFO> list = Groups(&count);
    // The list has room for 32 entries, so a 33rd would be written past its end. The call still
    // succeeds and leaves a log line as the only sign of the cut.
    EXPECT_EQ(count, 32);
    EXPECT_EQ(list[31].nChannelNo, 31);
    EXPECT_NE(LogCapture::Text().find("database->GetGroupList() exceed max group num"),
              std::string::npos);
}

TEST_F(StoreGroups, AddBookMark) {
    auto add = [](const std::string& name) {
        // The record is made anew inside each call, since a successful AddBookMark writes the new
        // id into it.
        return [name] {
            STRU_BOOKMARK_INFO b = Bookmark(name);
            return AddBookMark(&b);
        };
    };
    auto front = [&] {
        STRU_BOOKMARK_INFO b = Bookmark("Front");
        ASSERT_EQ(AddBookMark(&b), 1);
    };
    // The error tells how far the write got: 20 for the begin or the bookmark row, 8 for a window
    // row, 21 for the commit. The name is tested before the limit, so a stored name gives 7 even
    // with 32 bookmarks, where a new one gives 16. Names compare by exact letter case, so "front"
    // is accepted beside "Front".
    RunCases({
        {"store closed", [&] { CloseStore(); }, add("Front"), 0, 6},
        {"null record", nullptr, [] { return AddBookMark(nullptr); }, 0, 5},
        {"name exists", front, add("Front"), 0, 7},
        {"32 stored", [&] { FillBookmarks(32); }, add("Front"), 0, 16},
        {"32 stored and the name exists: the name first", [&] { FillBookmarks(32); }, add("B0"), 0,
         7},
        {"count fails", [&] { Sql("alter table BookMarkInfo rename to Gone;"); }, add("Front"), 0,
         12},
        {"begin fails", [&] { HoldTransaction(); }, add("Front"), 0, 20},
        {"bookmark insert fails", [&] { RaiseOn("before insert", "BookMarkInfo"); }, add("Front"),
         0, 20},
        {"window insert fails", [&] { RaiseOn("before insert", "BookMarkItemInfo"); }, add("Front"),
         0, 8},
        {"commit fails", [&] { FailCommits(); }, add("Front"), 0, 21},
        {"name in other letter case", front, add("front"), 1, 0},
        {"31 stored", [&] { FillBookmarks(31); }, add("Front"), 1, 0},
    });
    // A failed window insert takes the bookmark row back with it.
    Fresh();
    // Fails after a window row is already in, so the rollback has rows of both tables to undo.
    RaiseOn("after insert", "BookMarkItemInfo");
    STRU_BOOKMARK_INFO b = Bookmark("Front");
    EXPECT_EQ(AddBookMark(&b), 0);
    // A failed add must not leave an id in the caller's record, which would point at a bookmark
    // that was rolled back.
    EXPECT_EQ(b.nBookMarkID, 0);
    EXPECT_EQ(Count("select count(*) from BookMarkInfo"), 0);
}

TEST_F(StoreGroups, BookmarksKeepFourWindowsInOrder) {
    // An empty window in the second place and the stream type 7 in the last show that gaps keep
    // their position and that odd values are stored as given.
    STRU_BOOKMARK_INFO b =
        Bookmark("Front", {Window(2, 5, 1), Window(0, 0, 0), Window(3, 1, 2), Window(2, 9, 7)});
    ASSERT_EQ(AddBookMark(&b), 1);
    EXPECT_EQ(b.nBookMarkID, 1);
    STRU_BOOKMARK_INFO empty = Bookmark("Empty");  // four empty windows
    ASSERT_EQ(AddBookMark(&empty), 1);
    EXPECT_EQ(empty.nBookMarkID, 2);
    // Order by rowid gives the order of insertion, which is the order of the windows. Empty
    // windows get rows too, so each bookmark has four.
    EXPECT_EQ(Sql("select nBookMarkID, nDeviceID, nChannelNo, nReserve1 from BookMarkItemInfo "
                  "order by rowid;"),
              "1|2|5|1\n1|0|0|0\n1|3|1|2\n1|2|9|7\n2|0|0|0\n2|0|0|0\n2|0|0|0\n2|0|0|0\n");
    int count = 0;
    std::vector<STRU_BOOKMARK_INFO> list = Bookmarks(&count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0].chBookMarkName, "Front");
    // Device and channel come back as stored. Only the stream type changes on reading: 0 and 7 in
    // the file both become 2.
    const int expect[4][3] = {{2, 5, 1}, {0, 0, 2}, {3, 1, 2}, {2, 9, 2}};
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(list[0].struItem[j].nDeviceID, expect[j][0]);
        EXPECT_EQ(list[0].struItem[j].nChannelNo, expect[j][1]);
        // Stream type 1 stays main; every other stored value reads as sub.
        EXPECT_EQ(list[0].struItem[j].nStreamType, expect[j][2]);
    }
    EXPECT_EQ(list[1].struItem[3].nStreamType, 2);
}

TEST_F(StoreGroups, ModifyBookMarkEmptiesTheWindowsFromAChannelOn) {
    // Device 2 has channels on both sides of 4, and device 3 has channel 7, so the next call shows
    // that both device and channel must match.
    STRU_BOOKMARK_INFO b =
        Bookmark("Front", {Window(2, 3, 1), Window(2, 4, 1), Window(3, 7, 1), Window(2, 9, 1)});
    ASSERT_EQ(AddBookMark(&b), 1);
    EXPECT_EQ(ModifyBookMark(-1, 0), 0);
    EXPECT_EQ(GetLastError(), 5);
    EXPECT_EQ(ModifyBookMark(2, -1), 0);
    EXPECT_EQ(GetLastError(), 5);
    // Empties (2, 4) and (2, 9). (2, 3) lies below the channel and (3, 7) belongs to another
    // device. The rows are set to zeros and not deleted, so the other windows keep their places.
    ASSERT_EQ(ModifyBookMark(2, 4), 1);
    EXPECT_EQ(Sql("select nDeviceID, nChannelNo, nReserve1 from BookMarkItemInfo order by rowid;"),
              "2|3|1\n0|0|0\n3|7|1\n0|0|0\n");
    ASSERT_EQ(ModifyBookMark(3, 0), 1);
    EXPECT_EQ(Sql("select nDeviceID, nChannelNo, nReserve1 from BookMarkItemInfo order by rowid;"),
              "2|3|1\n0|0|0\n0|0|0\n0|0|0\n");
    // Window (2, 3) is still stored, so the call below has a row to update; with no matching row
    // the trigger would not fire.
    RaiseOn("before update", "BookMarkItemInfo");
    EXPECT_EQ(ModifyBookMark(2, 0), 0);
    EXPECT_EQ(GetLastError(), 8);
    ASSERT_EQ(CloseDB(), 1);
    EXPECT_EQ(ModifyBookMark(2, 0), 0);
    EXPECT_EQ(GetLastError(), 6);
}

TEST_F(StoreGroups, DelBookMark) {
    auto del = [](int id) { return [id] { return DelBookMark(id); }; };
    auto two = [&] { FillBookmarks(2); };
    // Both deletes report 10, while the begin gives 20 and the commit 21. An id that matches
    // nothing, 0 included, is a success; only negative ids are refused.
    RunCases({
        {"store closed", [&] { CloseStore(); }, del(1), 0, 6},
        {"negative id", two, del(-1), 0, 5},
        {"begin fails",
         [&] {
             two();
             HoldTransaction();
         },
         del(1), 0, 20},
        {"bookmark delete fails",
         [&] {
             // The bookmarks must exist before the trigger is set, since a delete that matches no
             // row never fires it.
             two();
             RaiseOn("before delete", "BookMarkInfo");
         },
         del(1), 0, 10},
        {"window delete fails",
         [&] {
             two();
             RaiseOn("before delete", "BookMarkItemInfo");
         },
         del(1), 0, 10},
        {"commit fails",
         [&] {
             two();
             FailCommits();
         },
         del(1), 0, 21},
        {"id without a bookmark", two, del(9), 1, 0},
        {"id 0", two, del(0), 1, 0},
    });
    // Looks at the file of the last case, "id 0": two bookmarks with four windows each are all
    // there, though empty windows carry zeros in other columns.
    EXPECT_EQ(Count("select count(*) from BookMarkItemInfo"), 8);

    Fresh();
    two();
    // A failed window delete takes the bookmark delete back with it.
    RaiseOn("before delete", "BookMarkItemInfo");
    EXPECT_EQ(DelBookMark(1), 0);
    EXPECT_EQ(Count("select count(*) from BookMarkInfo"), 2);
    // The trigger made by RaiseOn would also stop the delete that is meant to succeed.
    Sql("drop trigger test_fail;");
    ASSERT_EQ(DelBookMark(1), 1);
    EXPECT_EQ(Sql("select nBookMarkID from BookMarkInfo;"), "2\n");
    EXPECT_EQ(Count("select count(*) from BookMarkItemInfo where nBookMarkID = 1"), 0);
    EXPECT_EQ(Count("select count(*) from BookMarkItemInfo where nBookMarkID = 2"), 4);
    int count = 0;
    std::vector<STRU_BOOKMARK_INFO> list = Bookmarks(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0].nBookMarkID, 2);
}

TEST_F(StoreGroups, GetBookMarkList) {
    std::vector<STRU_BOOKMARK_INFO> list(32);
    int count = -1;
    EXPECT_EQ(GetBookMarkList(list.data(), &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(GetBookMarkList(nullptr, &count), 0);
    EXPECT_EQ(GetLastError(), 5);
    FillBookmarks(32);
    // Past the limits, written past the store: a 33rd bookmark, a fifth
    // window, a name over 64 bytes.
    Sql("insert into BookMarkInfo(nBookMarkID, chBookMarkName) values(40, 'Extra');"
        "insert into BookMarkItemInfo(nBookMarkID, nDeviceID, nChannelNo, nReserve1) "
        "values(1, 8, 8, 1);"
        "update BookMarkInfo set chBookMarkName = '" +
        Bytes(70, 'm') + "' where nBookMarkID = 2;");
    // Cleared so that whatever is read below comes from this call alone.
    list.assign(32, STRU_BOOKMARK_INFO());
    ASSERT_EQ(GetBookMarkList(list.data(), &count), 1);
    EXPECT_EQ(count, 32);
    // Bookmark 40 is the one left out: the first 32 by id are kept and the call still returns 1.
    EXPECT_EQ(list[31].nBookMarkID, 32);
    // The stored name of 70 bytes is cut to 64, with the closing null behind them.
    EXPECT_EQ(std::string(list[1].chBookMarkName), Bytes(64, 'm'));
    // The fifth window (8, 8) of bookmark 1 is dropped and does not overwrite the fourth, which
    // stays empty.
    EXPECT_EQ(list[0].struItem[3].nDeviceID, 0);
    const std::string log = LogCapture::Text();
    EXPECT_NE(log.find("database->GetBookMarkList() exceed max bookmark num"), std::string::npos);
    EXPECT_NE(log.find("database->GetBookMarkList() exceed max bookmark_channel num"),
              std::string::npos);
    // A failed window query fails the call with the count at 0.
    Sql("alter table BookMarkItemInfo rename to Gone;");
    // The bookmarks can still be read here, so the 0 expected below shows that the count is taken
    // back when only their windows fail.
    count = -1;
    EXPECT_EQ(GetBookMarkList(list.data(), &count), 0);
    EXPECT_EQ(GetLastError(), 12);
    EXPECT_EQ(count, 0);
    // A second name is needed because Gone is already taken by the window table.
    Sql("alter table BookMarkInfo rename to Gone2;");
    EXPECT_EQ(GetBookMarkList(list.data(), &count), 0);
    EXPECT_EQ(GetLastError(), 12);
    ASSERT_EQ(CloseDB(), 1);
    EXPECT_EQ(GetBookMarkList(list.data(), &count), 0);
    EXPECT_EQ(GetLastError(), 6);
}

// The answer is a bare yes or no, compared by exact letter case: B0 is found and b0 is not.
TEST_F(StoreGroups, BookMarkNames) {
    EXPECT_FALSE(IsBookMarkNameExist("Front"));
    FillBookmarks(1);
    EXPECT_TRUE(IsBookMarkNameExist("B0"));
    EXPECT_FALSE(IsBookMarkNameExist("b0"));
    EXPECT_FALSE(IsBookMarkNameExist(nullptr));
    // A failed query also answers false, so false does not prove that the name is free.
    Sql("drop table BookMarkInfo;");
    EXPECT_FALSE(IsBookMarkNameExist("B0"));
}

}  // namespace
