// Favourite channels and bookmarks of the four live windows.
#include <string>

#include "StoreInternal.h"

using namespace dbstore;

namespace {

// Runs one statement that changes favourites or windows; 8 on failure.
Code ChangeRows(CSQLiteHelper& db, const char* statement, SqlParams params, const char* line) {
    // The caller's line is logged in addition to what sqlite_exec reports itself. Deletes and
    // updates that go through here also answer with DB_ERR_INSERT, so the code does not tell which
    // kind of statement failed.
    if (!db.sqlite_exec(statement, params)) {
        StoreLog("%s", line);
        return DB_ERR_INSERT;
    }
    return kOk;
}

}  // namespace

// Adds one channel to the favourites. Device id and channel number alone identify a favourite, the
// group does not: channel 2 of device 5 stored in group 0 can't be added to group 1 as well and
// gives DB_ERR_EXIST.
int AddToGroup(int deviceID, int channelNo, int groupID) noexcept {
    const bool usable = deviceID >= 0 && channelNo >= 0;
    return Export(DB_ERR_INSERT, OpenFirst(usable), [&](CSQLiteHelper& db) -> Code {
        {
            // The inner block ends this query's scope before CheckLimit runs its own query on the
            // same helper.
            QueryScope scope(db);
            if (!db.sqlite_search("select nDeviceID from GroupItemInfo where nDeviceID = ? and "
                                  "nChannelNo = ?",
                                  {deviceID, channelNo})) {
                StoreLog("database->AddToGroup() query group item fail");
                return DB_ERR_QUERY;
            }
            // The primary key of GroupItemInfo would refuse the second row anyway, but only as a
            // failed insert; asking first lets the caller tell a duplicate from an error.
            if (db.sqlite_getTableRow() > 0) {
                StoreLog("database->AddToGroup() group item exist");
                return DB_ERR_EXIST;
            }
        }
        // The limit counts the favourites of all groups together, not those of groupID.
        if (const Code code = CheckLimit(db, "select count(*) from GroupItemInfo", DB_MAX_GROUP_NUM,
                                         DB_ERR_MAX_GROUP, "AddToGroup", "group");
            code != kOk) {
            return code;
        }
        return ChangeRows(db,
                          "insert into GroupItemInfo(nDeviceID, nChannelNo, nGroupID) "
                          "values(?, ?, ?)",
                          {deviceID, channelNo, groupID},
                          "database->AddToGroup() insert group item fail");
    });
}

// Takes one channel out of the favourites. A channel that was not there is no error: the delete
// finds nothing and the result is kOk.
int RemoveFromGroup(int deviceID, int channelNo) noexcept {
    const bool usable = deviceID >= 0 && channelNo >= 0;
    return Export(DB_ERR_INSERT, OpenFirst(usable), [&](CSQLiteHelper& db) -> Code {
        return ChangeRows(db, "delete from GroupItemInfo where nDeviceID = ? and nChannelNo = ?",
                          {deviceID, channelNo},
                          "database->RemoveFromGroup() delete group item fail");
    });
}

// Drops the favourites of a device from one channel number upwards, for a device that has lost its
// upper channels. With firstChannelNo 8 the favourites on channels 8, 9 and above go, and those on
// 0 to 7 stay.
int RemoveFromGroupByModify(int deviceID, int firstChannelNo) noexcept {
    const bool usable = deviceID >= 0 && firstChannelNo >= 0;
    return Export(DB_ERR_INSERT, OpenFirst(usable), [&](CSQLiteHelper& db) -> Code {
        return ChangeRows(db, "delete from GroupItemInfo where nDeviceID = ? and nChannelNo >= ?",
                          {deviceID, firstChannelNo},
                          "database->RemoveFromGroupByModify() delete group item fail");
    });
}

// Returns each favourite together with the login data of its device and the name of its channel,
// so the caller needs no second lookup. The list must have room for DB_MAX_GROUP_NUM entries, and
// count is 0 when the query fails.
int GetGroupList(STRU_GROUP_INFO* list, int* count) noexcept {
    const bool usable = list != nullptr && count != nullptr;
    return Export(DB_ERR_QUERY, OpenFirst(usable), [&](CSQLiteHelper& db) -> Code {
        *count = 0;
        QueryScope scope(db);
        // Favourites whose device and channel rows exist, in the order they
        // were added.
        if (!db.sqlite_search(
                "select d.nDeviceID, d.chDeviceAddr, d.nDevicePort, d.chLoginName, d.chPassWord, "
                "d.nRegType, d.chDeviceName, d.chDDNSAddr, c.chChannelName, c.nChannelNo, "
                "c.nStreamType, d.nReserve1 from GroupItemInfo g "
                "join DeviceInfoEx d on d.nDeviceID = g.nDeviceID "
                "join ChannelInfo c on c.nDeviceID = g.nDeviceID and c.nChannelNo = g.nChannelNo "
                "order by g.rowid")) {
            StoreLog("database->GetGroupList() query group info fail");
            return DB_ERR_QUERY;
        }
        *count = FillRecords(db, DB_MAX_GROUP_NUM, "database->GetGroupList() exceed max group num",
                             [&](int r, int k) {
                                 // The column numbers follow the select list above, so a column
                                 // added in the middle moves those behind it.
                                 STRU_GROUP_INFO& g = list[k];
                                 g.nDeviceID = CellInt(db, r, 0);
                                 CellText(db, r, 1, g.chDeviceAddr, 128);
                                 g.nDevicePort = CellInt(db, r, 2);
                                 CellText(db, r, 3, g.chLoginName, 32);
                                 // The password goes through the same reader as in the device
                                 // list. Its marker is d.nReserve1, column 11, from the device row
                                 // and not from the favourite, which has a column of the same
                                 // name.
                                 ReadDevicePassword(db.sqlite_getTableData(r, 4),
                                                    CellInt(db, r, 11), g.nDeviceID, g.chPassWord);
                                 g.nRegType = CellInt(db, r, 5);
                                 CellText(db, r, 6, g.chDeviceName, 32);
                                 CellText(db, r, 7, g.chDDNSAddr, 128);
                                 CellText(db, r, 8, g.chChannelName, 16);
                                 g.nChannelNo = CellInt(db, r, 9);
                                 g.nStreamType = CellInt(db, r, 10);
                                 return true;
                             });
        return kOk;
    });
}

// Stores a bookmark and its windows in one transaction, so a bookmark never stays behind with only
// part of its windows. The new id goes into the caller's record after the commit; a failed add
// leaves the record unchanged.
int AddBookMark(STRU_BOOKMARK_INFO* bookmark) noexcept {
    return Export(DB_ERR_INSERT, OpenFirst(bookmark != nullptr), [&](CSQLiteHelper& db) -> Code {
        const std::string_view name = FieldText(bookmark->chBookMarkName);
        Transaction tx(db);
        if (!tx.Begin()) {
            StoreLog("database->AddBookMark() begin transaction fail");
            return DB_ERR_BEGIN_TRANS;
        }
        // The name is copied because a string view need not end in a zero, which the C string
        // parameter requires. This call passes through Guard while Export is still running the
        // lambda, so whatever Guard holds must allow a second entry from the same thread.
        if (IsBookMarkNameExist(std::string(name).c_str())) {
            StoreLog("database->AddBookMark() bookmark name exist");
            return DB_ERR_EXIST;
        }
        if (const Code code =
                CheckLimit(db, "select count(*) from BookMarkInfo", DB_MAX_BOOKMARK_NUM,
                           DB_ERR_MAX_BOOKMARK, "AddBookMark", "bookmark");
            code != kOk) {
            return code;
        }
        if (!db.sqlite_exec("insert into BookMarkInfo(chBookMarkName) values(?)", {name})) {
            StoreLog("database->AddBookMark() insert bookmark info fail");
            return DB_ERR_BEGIN_TRANS;
        }
        // The id must be read before the windows are inserted, as each of those inserts replaces
        // the last insert row id.
        const int64_t id = db.sqlite_lastInsertRowId();
        if (id <= 0) {
            StoreLog("database->AddBookMark() get bookmark id fail");
            return DB_ERR_QUERY;
        }
        // Empty windows are stored too, since the order of the rows is what gives a window its
        // place: GetBookMarkList reads them back by rowid. The table has no stream type column, so
        // the value is kept in nReserve1.
        for (const STRU_BOOKMARK_ITEM& item : bookmark->struItem) {
            if (!db.sqlite_exec("insert into BookMarkItemInfo(nBookMarkID, nDeviceID, nChannelNo, "
                                "nReserve1) values(?, ?, ?, ?)",
                                {id, item.nDeviceID, item.nChannelNo, item.nStreamType})) {
                StoreLog("database->AddBookMark() insert bookmark item fail");
                return DB_ERR_INSERT;
            }
        }
        if (!tx.Commit()) {
            StoreLog("database->AddBookMark() commit transaction fail");
            return DB_ERR_COMMIT_TRANS;
        }
        bookmark->nBookMarkID = static_cast<int32_t>(id);
        return kOk;
    });
}

// Empties the bookmark windows that show this device from firstChannelNo upwards. The rows are
// updated, not deleted, so the other windows of the bookmark keep their places. With device 5 and
// firstChannelNo 8, a window on channel 9 becomes device 0, channel 0, and one on channel 3 stays.
int ModifyBookMark(int deviceID, int firstChannelNo) noexcept {
    const bool usable = deviceID >= 0 && firstChannelNo >= 0;
    return Export(DB_ERR_INSERT, OpenFirst(usable), [&](CSQLiteHelper& db) -> Code {
        return ChangeRows(db,
                          "update BookMarkItemInfo set nDeviceID = 0, nChannelNo = 0, "
                          "nReserve1 = 0 where nDeviceID = ? and nChannelNo >= ?",
                          {deviceID, firstChannelNo},
                          "database->ModifyBookMark() update bookmark item fail");
    });
}

// BookMarkItemInfo has no foreign key and no trigger on BookMarkInfo, so the window rows must be
// deleted by a statement of their own. The transaction keeps the two deletes together. An id
// without a bookmark is no error.
int DelBookMark(int bookMarkID) noexcept {
    return Export(DB_ERR_DELETE, OpenFirst(bookMarkID >= 0), [&](CSQLiteHelper& db) -> Code {
        Transaction tx(db);
        if (!tx.Begin()) {
            StoreLog("database->DelBookMark() begin transaction fail");
            return DB_ERR_BEGIN_TRANS;
        }
        if (!db.sqlite_exec("delete from BookMarkInfo where nBookMarkID = ?", {bookMarkID})) {
            StoreLog("database->DelBookMark() delete bookmark info fail");
            return DB_ERR_DELETE;
        }
        if (!db.sqlite_exec("delete from BookMarkItemInfo where nBookMarkID = ?", {bookMarkID})) {
            StoreLog("database->DelBookMark() delete bookmark item fail");
            return DB_ERR_DELETE;
        }
        if (!tx.Commit()) {
            StoreLog("database->DelBookMark() commit transaction fail");
            return DB_ERR_COMMIT_TRANS;
        }
        return kOk;
    });
}

// Reads the bookmarks first, then the windows of each with a query per bookmark. The number found
// is kept in filled and reaches count only at the end, so a failed window query leaves count at 0
// although list has been partly written.
int GetBookMarkList(STRU_BOOKMARK_INFO* list, int* count) noexcept {
    const bool usable = list != nullptr && count != nullptr;
    return Export(DB_ERR_QUERY, OpenFirst(usable), [&](CSQLiteHelper& db) -> Code {
        *count = 0;
        int filled = 0;
        {
            // This query's scope has to end before the loop below searches again; by then the ids
            // are in list.
            QueryScope scope(db);
            if (!db.sqlite_search("select nBookMarkID, chBookMarkName from BookMarkInfo "
                                  "order by nBookMarkID")) {
                StoreLog("database->GetBookMarkList() query bookmark info fail");
                return DB_ERR_QUERY;
            }
            filled = FillRecords(db, DB_MAX_BOOKMARK_NUM,
                                 "database->GetBookMarkList() exceed max bookmark num",
                                 [&](int r, int k) {
                                     list[k].nBookMarkID = CellInt(db, r, 0);
                                     CellText(db, r, 1, list[k].chBookMarkName, 64);
                                     return true;
                                 });
        }
        for (int i = 0; i < filled; ++i) {
            STRU_BOOKMARK_INFO& b = list[i];
            QueryScope scope(db);
            // Windows in the order they were stored.
            if (!db.sqlite_search("select nDeviceID, nChannelNo, nReserve1 from BookMarkItemInfo "
                                  "where nBookMarkID = ? order by rowid",
                                  {b.nBookMarkID})) {
                StoreLog("database->GetBookMarkList() query bookmark item fail");
                return DB_ERR_QUERY;
            }
            (void)FillRecords(db, DB_BOOKMARK_ITEM_NUM,
                              "database->GetBookMarkList() exceed max bookmark_channel num",
                              [&](int r, int j) {
                                  // The position in the stored order is the window number: the
                                  // first row fills struItem[0].
                                  STRU_BOOKMARK_ITEM& w = b.struItem[j];
                                  w.nDeviceID = CellInt(db, r, 0);
                                  w.nChannelNo = CellInt(db, r, 1);
                                  // Only a stored 1 gives stream type 1. Anything else reads as 2,
                                  // including the 0 that ModifyBookMark writes into an emptied
                                  // window.
                                  w.nStreamType = CellInt(db, r, 2) == 1 ? 1 : 2;
                                  return true;
                              });
        }
        *count = filled;
        return kOk;
    });
}

// Tells whether a bookmark has exactly this name, with upper and lower case kept apart.
// AddBookMark relies on it, because the table itself has no unique constraint on the name. A
// failed query gives false.
bool IsBookMarkNameExist(const char* name) noexcept {
    return Guard(false, name != nullptr, [&](CSQLiteHelper& db) {
        QueryScope scope(db);
        return db.sqlite_search("select nBookMarkID from BookMarkInfo where chBookMarkName = ?",
                                {name}) &&
               db.sqlite_getTableRow() > 0;
    });
}
