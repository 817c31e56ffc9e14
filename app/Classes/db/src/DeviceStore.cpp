// Devices and their 64 channel rows.
#include <cstring>
#include <string>
#include <vector>

#include "Secrets.h"
#include "StoreInternal.h"

using namespace dbstore;

namespace {

// The nRegType value that makes AddressTaken compare the DDNS server instead of the device
// address.
constexpr int kRegTypeDdns = 2;

// Runs a select whose rows themselves don't matter and answers whether it found one. False covers
// both an empty result and a query that failed.
[[nodiscard]] bool HasRows(CSQLiteHelper& db, const char* statement, SqlParams params) {
    QueryScope scope(db);
    return db.sqlite_search(statement, params) && db.sqlite_getTableRow() > 0;
}

// Name rule: another device (another id) has this name.
[[nodiscard]] bool NameTaken(CSQLiteHelper& db, std::string_view name, int ownId) {
    // Leaving out ownId lets a device keep its own name. With "Gate" stored for id 4, a call with
    // ownId 4 finds nothing and a call with ownId 7 finds the clash. The comparison is exact, so
    // "Gate" and "gate" are two names.
    return HasRows(db,
                   "select nDeviceID from DeviceInfoEx where chDeviceName = ? and nDeviceID <> ? "
                   "order by nDeviceID",
                   {name, ownId});
}

// Address rule: a DDNS device clashes by name, port and DDNS server; any
// other by address and port (against devices of every mode).
[[nodiscard]] bool AddressTaken(CSQLiteHelper& db, std::string_view name, std::string_view addr,
                                int port, int regType, std::string_view ddns,
                                const int* excludeId) {
    // In this mode addr plays no part: two DDNS devices may carry the same address text as long as
    // name, port or server differ.
    if (regType == kRegTypeDdns) {
        // A change passes its own id here. Without it, saving a device with the same name, port
        // and server would clash with the row being saved.
        if (excludeId != nullptr) {
            return HasRows(db,
                           "select nDeviceID from DeviceInfoEx where chDeviceName = ? and "
                           "nDevicePort = ? and chDDNSAddr = ? and nDeviceID <> ? "
                           "order by nDeviceID",
                           {name, port, ddns, *excludeId});
        }
        return HasRows(db,
                       "select nDeviceID from DeviceInfoEx where chDeviceName = ? and "
                       "nDevicePort = ? and chDDNSAddr = ? order by nDeviceID",
                       {name, port, ddns});
    }
    // The port is part of the key, so one address may appear twice with ports 8000 and 8001. The
    // mode of the stored row is not looked at, so a non-DDNS device also clashes with the address
    // kept in a DDNS row.
    if (excludeId != nullptr) {
        return HasRows(db,
                       "select nDeviceID from DeviceInfoEx where chDeviceAddr = ? and "
                       "nDevicePort = ? and nDeviceID <> ? order by nDeviceID",
                       {addr, port, *excludeId});
    }
    return HasRows(db,
                   "select nDeviceID from DeviceInfoEx where chDeviceAddr = ? and nDevicePort = ? "
                   "order by nDeviceID",
                   {addr, port});
}

// Channel counts of 1 to 64 and ports of 1 to 65535 only.
[[nodiscard]] bool BadDeviceRecord(const STRU_DEVICE_INFOEX* d) {
    // The null test has to come first because the other tests read through d. The upper channel
    // limit also guards ModifyDevice, which uses nChannelNum as the bound of its loop over
    // struChannelInfo: 64 passes, 65 is refused.
    return d == nullptr || d->nChannelNum < 1 || d->nChannelNum > DB_MAX_CHANNEL_NUM ||
           d->nDevicePort < 1 || d->nDevicePort > 65535;
}

// The duplicate rules of an add (excludeId null) or a change.
Code CheckDuplicates(CSQLiteHelper& db, const STRU_DEVICE_INFOEX& d, const int* excludeId,
                     const char* function) {
    // The name is tested before the address, so a device that breaks both rules is reported as
    // DB_ERR_DEVICE_NAME_EXIST. This test takes the id from the record itself, on an add as well
    // as on a change.
    if (NameTaken(db, FieldText(d.chDeviceName), d.nDeviceID)) {
        StoreLog("database->%s() device name exist", function);
        return DB_ERR_DEVICE_NAME_EXIST;
    }
    // Only this test depends on excludeId: null searches all device rows, an id leaves that one
    // row out.
    if (AddressTaken(db, FieldText(d.chDeviceName), FieldText(d.chDeviceAddr), d.nDevicePort,
                     d.nRegType, FieldText(d.chDDNSAddr), excludeId)) {
        StoreLog("database->%s() device exist", function);
        return DB_ERR_EXIST;
    }
    return kOk;
}

}  // namespace

namespace dbstore {

// Turns a stored password cell into the plain text of a 16 byte field; the device list and the
// favourites list both read passwords through it. The marker is the nReserve1 value of the same
// device row and tells whether the cell is sealed. A null cell leaves the field as the caller had
// it.
void ReadDevicePassword(const char* cell, int marker, int deviceId, char* field) {
    if (cell == nullptr) {
        return;
    }
    // Any other marker means that the cell holds the password as plain text, so it is copied
    // unchanged.
    if (marker != kDevicePasswordSealed) {
        (void)safe_strncpy(field, cell, 16);
        return;
    }
    std::string plain;
    // A password that can't be opened costs only that field: it becomes empty, the device id is
    // logged, and the caller goes on with the rest of the row.
    if (!OpenDevicePassword(cell, &plain)) {
        StoreLog("database->GetAllDeviceInfo() open device password fail, device id:%d", deviceId);
        field[0] = '\0';
        return;
    }
    (void)safe_strncpy(field, plain.c_str(), 16);
    // This has to stay behind the copy above, which still reads from plain.
    WipeText(&plain);
}

}  // namespace dbstore

// Stores the device row and its channel rows in one transaction and hands the new id back in the
// record. The record is tested before Export is called, because the lambda reads through device
// without a null test of its own.
int AddDevice(STRU_DEVICE_INFOEX* device) noexcept {
    const bool usable = !BadDeviceRecord(device);
    return Export(DB_ERR_BEGIN_TRANS, ArgumentsFirst(usable), [&](CSQLiteHelper& db) -> Code {
        const STRU_DEVICE_INFOEX& d = *device;
        Transaction tx(db);
        // The duplicate and limit checks belong inside the transaction, so that the rows they
        // count and the row they allow are one unit. The returns between here and Commit leave the
        // transaction uncommitted.
        if (!tx.Begin()) {
            StoreLog("database->AddDevice() begin transaction fail");
            return DB_ERR_BEGIN_TRANS;
        }
        // A new device has no row of its own yet, so nothing is left out of the address search.
        if (const Code code = CheckDuplicates(db, d, nullptr, "AddDevice"); code != kOk) {
            return code;
        }
        if (const Code code = CheckLimit(db, "select count(*) from DeviceInfoEx", DB_MAX_DEVICE_NUM,
                                         DB_ERR_MAX_DEVICE, "AddDevice", "device");
            code != kOk) {
            return code;
        }
        std::string sealed;
        // Sealing must come first, since DeviceRowParams reads sealed; when it fails, the insert
        // is not tried. The 13 marks take the values of DeviceRowParams. The last three columns
        // get constants because chReserve1 and chReserve2 are declared not null without a default,
        // and an insert that omits them would fail.
        if (!SealDevicePassword(FieldText(d.chPassWord), &sealed) ||
            !db.sqlite_exec("insert into DeviceInfoEx(" DEVICE_ROW_COLUMNS
                            ", nReserve2, chReserve1, chReserve2) "
                            "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, '', '')",
                            DeviceRowParams(d, sealed))) {
            StoreLog("database->AddDevice() insert device info fail");
            return DB_ERR_BEGIN_TRANS;
        }
        // The id is taken before the channel inserts, because each of those moves SQLite's last
        // insert row id on to its own row.
        const int64_t id = db.sqlite_lastInsertRowId();
        if (id <= 0) {
            StoreLog("database->AddDevice() get device id fail");
            return DB_ERR_QUERY;
        }
        // The whole array is stored, not just the first nChannelNum entries. ModifyDevice only
        // updates channel rows, so a device added with 4 channels and later raised to 16 needs the
        // other rows to exist already. The channel numbers in the array must differ: device id and
        // channel number form the primary key, and a repeated number makes the add fail.
        for (const STRU_CHANNEL_INFO& c : d.struChannelInfo) {
            StoreLog("database->AddDevice() insert channel info, device id:%lld channel:%d",
                     static_cast<long long>(id), c.nChannelNo);
            if (!db.sqlite_exec("insert into ChannelInfo(nDeviceID, nChannelNo, chChannelName, "
                                "nStreamType) values(?, ?, ?, ?)",
                                {id, c.nChannelNo, FieldText(c.chChannelName), c.nStreamType})) {
                StoreLog("database->AddDevice()Add channel::insert channel info fail.ErrMsg:%s",
                         db.sqlite_getErrorMsg());
                return DB_ERR_BEGIN_TRANS;
            }
        }
        if (!tx.Commit()) {
            StoreLog("database->AddDevice() commit transaction fail");
            return DB_ERR_COMMIT_TRANS;
        }
        // The record gets its id only after the commit, so a failed add leaves the caller's
        // nDeviceID as it was.
        device->nDeviceID = static_cast<int32_t>(id);
        return kOk;
    });
}

// Rewrites the device row found by nDeviceID and the names and stream types of its first
// nChannelNum channels, all in one transaction. It adds and deletes no rows; favourites and
// bookmarks on channels beyond a lowered count are handled by RemoveFromGroupByModify and
// ModifyBookMark.
int ModifyDevice(STRU_DEVICE_INFOEX* device) noexcept {
    const bool usable = !BadDeviceRecord(device);
    return Export(DB_ERR_UPDATE, ArgumentsFirst(usable), [&](CSQLiteHelper& db) -> Code {
        const STRU_DEVICE_INFOEX& d = *device;
        Transaction tx(db);
        if (!tx.Begin()) {
            StoreLog("database->ModifyDevice() begin transaction fail");
            return DB_ERR_BEGIN_TRANS;
        }
        // The device's own id is left out of the address search, so saving device 5 with nothing
        // but a new login name does not clash with device 5 itself.
        if (const Code code = CheckDuplicates(db, d, &d.nDeviceID, "ModifyDevice"); code != kOk) {
            return code;
        }
        // The password is written sealed, so its marker is written with it.
        std::string sealed;
        if (!SealDevicePassword(FieldText(d.chPassWord), &sealed)) {
            StoreLog("database->ModifyDevice() seal password fail");
            return DB_ERR_UPDATE;
        }
        // These are the same 13 values that AddDevice inserts, in the same order, so the set list
        // below must keep to the order of DeviceRowParams. The id is appended as the fourteenth
        // value, for the where clause.
        std::vector<SqlParam> params = DeviceRowParams(d, sealed);
        params.emplace_back(d.nDeviceID);
        if (!db.sqlite_exec("update DeviceInfoEx set chDeviceName = ?, chDeviceSerialNo = ?, "
                            "nRegType = ?, chDeviceAddr = ?, nDevicePort = ?, chLoginName = ?, "
                            "chPassWord = ?, nChannelNum = ?, nDomainID = ?, chDDNSAddr = ?, "
                            "nAlarmRcvFlag = ?, nMsgPushRcvFlag = ?, nReserve1 = ? "
                            "where nDeviceID = ?",
                            params)) {
            StoreLog("database->ModifyDevice() update device info fail");
            return DB_ERR_UPDATE;
        }
        // BadDeviceRecord has limited nChannelNum to 64, which keeps k inside the array. The row
        // is picked by the entry's own nChannelNo, not by k. Rows of channels that are not among
        // these entries keep their old name and stream type.
        for (int k = 0; k < d.nChannelNum; ++k) {
            const STRU_CHANNEL_INFO& c = d.struChannelInfo[k];
            StoreLog("database->ModifyDevice() update channel info, device id:%d channel:%d",
                     d.nDeviceID, c.nChannelNo);
            if (!db.sqlite_exec(
                    "update ChannelInfo set chChannelName = ?, nStreamType = ? "
                    "where nDeviceID = ? and nChannelNo = ?",
                    {FieldText(c.chChannelName), c.nStreamType, d.nDeviceID, c.nChannelNo})) {
                StoreLog("database->ModifyDevice() update channel info fail");
                return DB_ERR_UPDATE;
            }
        }
        if (!tx.Commit()) {
            StoreLog("database->ModifyDevice() commit transaction fail");
            return DB_ERR_COMMIT_TRANS;
        }
        return kOk;
    });
}

// Removes a device and what refers to it in one transaction; the first statement that fails ends
// the work before the commit.
int DeleteDevice(int deviceID) noexcept {
    // Ids start at 1; 0 is the device of every empty bookmark window.
    return Export(DB_ERR_DELETE, OpenFirst(deviceID > 0), [&](CSQLiteHelper& db) -> Code {
        Transaction tx(db);
        if (!tx.Begin()) {
            StoreLog("database->DeleteDevice() begin transaction fail");
            return DB_ERR_BEGIN_TRANS;
        }
        // The device row goes first: its trigger takes the channels and
        // favourites and empties the bookmark windows; the rest find nothing.
        struct Step {
            const char* statement;
            const char* line;
        };
        // Each statement takes the device id as its single value. The later deletes matter when
        // the trigger is absent, since sqlite_connect only logs a failure to create it. The
        // bookmark delete must not move ahead of the device delete: it would remove the window
        // rows before the trigger could empty them, and the bookmark would come back with fewer
        // windows.
        static constexpr Step kSteps[] = {
            {"delete from DeviceInfoEx where nDeviceID = ?",
             "database->DeleteDevice() delete device fail"},
            {"delete from ChannelInfo where nDeviceID = ?",
             "database->DeleteDevice() delete channel fail"},
            {"delete from GroupItemInfo where nDeviceID = ?",
             "database->DeleteDevice() delete group item fail"},
            {"delete from BookMarkItemInfo where nDeviceID = ?",
             "database->DeleteDevice() delete bookmark item fail"},
        };
        for (const Step& step : kSteps) {
            if (!db.sqlite_exec(step.statement, {deviceID})) {
                StoreLog("%s", step.line);
                return DB_ERR_DELETE;
            }
        }
        if (!tx.Commit()) {
            StoreLog("database->DeleteDevice() commit transaction fail");
            return DB_ERR_COMMIT_TRANS;
        }
        return kOk;
    });
}

namespace {

// The device rows into list; false when the query fails.
[[nodiscard]] bool ReadDevices(CSQLiteHelper& db, STRU_DEVICE_INFOEX* list, int* count) {
    QueryScope scope(db);
    // The cells are read below by position, so the select list and the column numbers must change
    // together. The last column, number 13, is nReserve1, the password marker.
    if (!db.sqlite_search("select nDeviceID, chDeviceName, chDeviceSerialNo, nRegType, "
                          "chDeviceAddr, nDevicePort, chLoginName, chPassWord, nChannelNum, "
                          "nDomainID, chDDNSAddr, nAlarmRcvFlag, nMsgPushRcvFlag, nReserve1 "
                          "from DeviceInfoEx order by nDeviceID")) {
        return false;
    }
    *count = FillRecords(db, DB_MAX_DEVICE_NUM,
                         "database->GetAllDeviceInfo() exceed max device num", [&](int r, int k) {
                             // Here r is the row in the query result and k the entry in list. The
                             // channel array of the entry is not touched; GetDeviceListEx fills it
                             // with ReadChannels.
                             STRU_DEVICE_INFOEX& d = list[k];
                             d.nDeviceID = CellInt(db, r, 0);
                             CellText(db, r, 1, d.chDeviceName, 32);
                             CellText(db, r, 2, d.chDeviceSerialNo, 128);
                             d.nRegType = CellInt(db, r, 3);
                             CellText(db, r, 4, d.chDeviceAddr, 128);
                             d.nDevicePort = CellInt(db, r, 5);
                             CellText(db, r, 6, d.chLoginName, 32);
                             ReadDevicePassword(db.sqlite_getTableData(r, 7), CellInt(db, r, 13),
                                                d.nDeviceID, d.chPassWord);
                             d.nChannelNum = CellInt(db, r, 8);
                             d.nDomainID = CellInt(db, r, 9);
                             CellText(db, r, 10, d.chDDNSAddr, 128);
                             d.nAlarmRcvFlag = CellInt(db, r, 11);
                             d.nMsgPushRcvFlag = CellInt(db, r, 12);
                             return true;
                         });
    return true;
}

// The channel rows of one device, each at its own channel index; false
// when the query fails.
[[nodiscard]] bool ReadChannels(CSQLiteHelper& db, int deviceID, STRU_CHANNEL_INFO* list,
                                int* count) {
    QueryScope scope(db);
    if (!db.sqlite_search("select nChannelNo, chChannelName, nStreamType from ChannelInfo "
                          "where nDeviceID = ? order by nChannelNo",
                          {deviceID})) {
        return false;
    }
    *count =
        FillRecords(db, DB_MAX_CHANNEL_NUM,
                    "database->GetAllDeviceChannelInfo() exceed max channel num", [&](int r, int) {
                        const int no = CellInt(db, r, 0);
                        // The channel number becomes an array index, so a row outside 0 to 63 must
                        // be turned away before list is touched.
                        if (no < 0 || no >= DB_MAX_CHANNEL_NUM) {
                            return false;
                        }
                        // The place is the channel number, not the position in the result: rows
                        // for channels 0, 1 and 5 fill entries 0, 1 and 5. Entries without a row
                        // keep what the caller had in them.
                        STRU_CHANNEL_INFO& c = list[no];
                        c.nChannelNo = no;
                        c.nStreamType = CellInt(db, r, 2);
                        // The field is cleared first so that no tail of a longer earlier name
                        // stays behind a shorter one.
                        memset(c.chChannelName, 0, sizeof c.chChannelName);
                        CellText(db, r, 1, c.chChannelName, 16);
                        return true;
                    });
    return true;
}

}  // namespace

// Returns the number of devices read, and 0 also when the query fails. GetDeviceListEx is the one
// to use where an empty store and a failed read must be told apart. The list needs room for
// DB_MAX_DEVICE_NUM entries.
int GetAllDeviceInfoEx(STRU_DEVICE_INFOEX* list) noexcept {
    return Guard(0, list != nullptr, [&](CSQLiteHelper& db) {
        int count = 0;
        return ReadDevices(db, list, &count) ? count : 0;
    });
}

// The list needs all DB_MAX_CHANNEL_NUM entries even for a device with few channels, because
// ReadChannels writes at the channel number.
int GetAllDeviceChannelInfo(int deviceID, STRU_CHANNEL_INFO* list) noexcept {
    return Guard(0, list != nullptr, [&](CSQLiteHelper& db) {
        int count = 0;
        return ReadChannels(db, deviceID, list, &count) ? count : 0;
    });
}

// Reads the devices first and then the channels of each, with one query per device. The count
// stays 0 until everything has been read, so on an error the caller sees an empty list together
// with the error code.
int GetDeviceListEx(STRU_DEVICE_INFOEX* list, int* count) noexcept {
    const bool usable = list != nullptr && count != nullptr;
    return Export(DB_ERR_QUERY, OpenFirst(usable), [&](CSQLiteHelper& db) -> Code {
        *count = 0;
        // A list read only in part is no list: the caller would take the
        // missing devices for deleted ones.
        int devices = 0;
        if (!ReadDevices(db, list, &devices)) {
            StoreLog("database->GetDeviceListEx() query device info fail");
            return DB_ERR_QUERY;
        }
        // This loop can start new queries because ReadDevices has already copied the ids into
        // list; the helper holds a single result, which the next search drops.
        for (int i = 0; i < devices; ++i) {
            int channels = 0;
            if (!ReadChannels(db, list[i].nDeviceID, list[i].struChannelInfo, &channels)) {
                StoreLog("database->GetDeviceListEx() query channel info fail");
                return DB_ERR_QUERY;
            }
        }
        *count = devices;
        return kOk;
    });
}

// Changes the name and stream type of one channel row, found by device id and channel number. The
// number of changed rows is not looked at, so a channel that has no row also ends in kOk.
int ModifyChannel(int deviceID, STRU_CHANNEL_INFO* channel) noexcept {
    const bool usable = deviceID > 0 && channel != nullptr;
    return Export(DB_ERR_UPDATE, OpenFirst(usable), [&](CSQLiteHelper& db) -> Code {
        if (!db.sqlite_exec("update ChannelInfo set chChannelName = ?, nStreamType = ? "
                            "where nDeviceID = ? and nChannelNo = ?",
                            {FieldText(channel->chChannelName), channel->nStreamType, deviceID,
                             channel->nChannelNo})) {
            StoreLog("database->ModifyChannel() update channel info fail");
            return DB_ERR_UPDATE;
        }
        return kOk;
    });
}

// The record's own nDeviceID is left out of the search, so a stored device asked about under its
// current name is not reported.
bool IsDeviceNameExist(const STRU_DEVICE_INFOEX* device) noexcept {
    return Guard(false, device != nullptr, [&](CSQLiteHelper& db) {
        return NameTaken(db, FieldText(device->chDeviceName), device->nDeviceID);
    });
}

bool IsDeviceExist(const char* name, const char* addr, int port, int regType,
                   const char* ddnsAddr) noexcept {
    // Same address rule as an add: no row is left out. The SqlParam temporaries live until the end
    // of the full return expression, so their texts stay valid while the query runs.
    return Guard(false, [&](CSQLiteHelper& db) {
        return AddressTaken(db, SqlParam(name).Text(), SqlParam(addr).Text(), port, regType,
                            SqlParam(ddnsAddr).Text(), nullptr);
    });
}

bool IsDeviceExistInOtherRecords(int deviceID, const char* name, const char* addr, int port,
                                 int regType, const char* ddnsAddr) noexcept {
    // Same address rule as a change: the row of deviceID is left out, so only a clash with another
    // device counts.
    return Guard(false, [&](CSQLiteHelper& db) {
        return AddressTaken(db, SqlParam(name).Text(), SqlParam(addr).Text(), port, regType,
                            SqlParam(ddnsAddr).Text(), &deviceID);
    });
}
