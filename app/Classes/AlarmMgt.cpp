/*
 * Arms devices and turns the SDK's alarm records into list items. arm logs a device in, registers
 * AlarmMessageCallback and opens an alarm channel. The callback copies a record and posts it to
 * the main run loop, where handleMessage finds the sending device, itemsOf splits the record into
 * items, and saveAlarm merges or files them and tells the listener. alarmTimeoutCheck sends its
 * end items through saveAlarm as well. The list and the listener have no lock, so they are to be
 * touched from the main thread alone.
 */
#include "AlarmMgt.h"

#include <cstdio>
#include <cstring>

#include "CDeviceLoginService.h"
#include "CScopePool.h"
#include <dbstore/DBInterface.h>
#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkAlarm.h>
#include "OrvoAppState.h"
#include "OrvoFunction.h"
#include <orvo/base/Log.h>
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include "Utils/DeviceForm.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(AlarmMgt, base::Object, [](base::ClassInfo& c) {
    c.action("alarmTimeoutCheck:", &AlarmMgt::alarmTimeoutCheck);
})

namespace {

constexpr long kMsgAlarm = 0x1100;
constexpr long kMsgAlarmV30 = 0x4000;

// The device's stored row, so that what the model does not carry (the
// serial number, names of channels beyond the model's) is kept.
bool storedRow(int id, STRU_DEVICE_INFOEX& out) {
    // The buffer has room for DB_MAX_DEVICE_NUM rows, and the loop below is bounded by that number
    // as well as by count. When false is returned, out stays as it was.
    std::vector<STRU_DEVICE_INFOEX> list(DB_MAX_DEVICE_NUM);
    int count = 0;
    if (!GetDeviceListEx(list.data(), &count)) return false;
    for (int i = 0; i < count && i < DB_MAX_DEVICE_NUM; ++i)
        if (list[static_cast<std::size_t>(i)].nDeviceID == id) {
            out = list[static_cast<std::size_t>(i)];
            return true;
        }
    return false;
}

void showStoreError(int error) {
    // Codes not tested below get this general text.
    const char* key = "Add device failed";
    if (error == DB_ERR_EXIST)
        key = "Device exist";
    else if (error == DB_ERR_MAX_DEVICE)
        key = "A maximum of 100 devices can be added";
    else if (error == DB_ERR_DEVICE_NAME_EXIST)
        key = "Device name already exist";
    OrvoFunction::ShowAlertView(base::localized(key));
}

// Message keys and categories by alarm type (index), for the two commands.
struct AlarmKind {
    const char* message;
    int32_t category1100;
    int32_t category4000;
};
// The position in the table is the record's type number, so rows must not be reordered. Category 0
// means the command files nothing for that type. Type 6, for example, is a device alarm under
// 0x1100 but a channel alarm under 0x4000, and type 8 is dropped under 0x1100.
constexpr AlarmKind kKinds[] = {
    {"sensor alarm", 1, 1},          {"hdd full", 3, 3},
    {"signal lost", 2, 2},           {"motion detection", 2, 2},
    {"hdd unformatted alarm", 3, 3}, {"hdd rw failure", 3, 3},
    {"tampering alarm", 4, 2},       {"video standard mismatch alarm", 4, 4},
    {"illegal login", 0, 4},         {"video singal exception", 0, 2},
    {"recording exception", 0, 2},   {"intelligent scene change", 0, 4},
};

// The set flags of one flag array as 1-based numbers, ascending.
std::vector<int> setFlags(const NET_DVR_ALARMINFO& r, int32_t category) {
    // itemsOf passes categories 1 to 3 here and handles device alarms itself. Entries 0 and 2
    // equal to 1 give the numbers 1 and 3.
    const DWORD* flags = category == 1   ? r.dwAlarmRelateChannel
                         : category == 2 ? r.dwChannel
                                         : r.dwDiskNumber;
    std::vector<int> out;
    for (int i = 0; i < 16; ++i)
        if (flags[i] == 1) out.push_back(i + 1);
    return out;
}
std::vector<int> setFlags(const NET_DVR_ALARMINFO_V30& r, int32_t category) {
    const BYTE* flags = category == 1   ? r.byAlarmRelateChannel
                        : category == 2 ? r.byChannel
                                        : r.byDiskNumber;
    // The disk array has a bound of its own, so the count has to follow the same choice as the
    // pointer above.
    const int n = category == 3 ? NET_DVR_MAX_DISKNUM_V30 : NET_DVR_MAX_CHANNUM_V30;
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
        if (flags[i] == 1) out.push_back(i + 1);
    return out;
}

// Runs on the SDK's alarm receive thread: copies what it needs and hands
// it to the main thread, where matching and filing happen in order.
void CALLBACK AlarmMessageCallback(LONG command, NET_DVR_ALARMER* alarmer, char* info, DWORD length,
                                   void*) {
    CScopePool pool;
    if (command != kMsgAlarm && command != kMsgAlarmV30) return;
    if (!alarmer || !info) return;
    const std::size_t need =
        command == kMsgAlarm ? sizeof(NET_DVR_ALARMINFO) : sizeof(NET_DVR_ALARMINFO_V30);
    if (length < need) {
        base::systemLogf("Orvo->AlarmMgt::AlarmMessageCallback short record 0x%x, %u bytes",
                         static_cast<unsigned>(command), length);
        return;
    }
    AlarmMgt::Message m;
    m.command = command;
    m.record.assign(info, info + need);
    // strnlen stops at the field's end, since an address that fills the field may have no
    // terminating zero.
    m.address.assign(alarmer->sDeviceIP, strnlen(alarmer->sDeviceIP, sizeof alarmer->sDeviceIP));
    // -1 makes handleMessage skip the match by login and go by the address.
    m.userID = alarmer->byUserIDValid ? alarmer->lUserID : -1;
    // Taken on arrival, so that waiting in the main queue does not shift the item's start time.
    m.time = AlarmInfo::now();
    base::RunLoop::main().post(
        [m = std::move(m)] { AlarmMgt::sharedInstance()->handleMessage(m); });
}

}  // namespace

Ref<AlarmMgt> AlarmMgt::sharedInstance() {
    static Ref<AlarmMgt> instance = base::make<AlarmMgt>();
    return instance;
}

void AlarmMgt::setAlarmMgtDelegate(const Id& listener) {
    alarmMgtDelegate_ = listener;
}

int AlarmMgt::setupAlarm(const Ref<model::DeviceInfo>& device) {
    return arm(device, true);
}

int AlarmMgt::rearm(const Ref<model::DeviceInfo>& device) {
    return arm(device, false);
}

int AlarmMgt::arm(const Ref<model::DeviceInfo>& device, bool clearFlagOnFailure) {
    if (!device) return kLoginFailed;
    // Shared exit for both failures: setupAlarm clears and stores the receive flag, rearm leaves
    // it as it was.
    const auto failed = [&](int result) {
        if (clearFlagOnFailure) {
            device->setNAlarmInfoRcvFlag(0);
            updateDeviceInfo(device);
        }
        return result;
    };
    CDeviceLoginService::Request request;
    request.connectTime = CDeviceLoginService::kScreenConnectTime;
    const auto login = CDeviceLoginService::shared().login(device, request);
    if (!login.ok()) return failed(kLoginFailed);
    // Registered before the alarm channel opens, so that a first message finds the callback in
    // place.
    NET_DVR_SetDVRMessageCallBack_V30(AlarmMessageCallback, this);
    // One alarm link per device: an armed device's old link goes first.
    if (const LONG old = device->lAlarmHandle(); old >= 0) {
        NET_DVR_CloseAlarmChan_V30(old);
        device->setLAlarmHandle(-1);
    }
    const LONG handle = NET_DVR_SetupAlarmChan_V30(login.userID);
    device->setLAlarmHandle(handle < 0 ? -1 : handle);
    if (handle < 0) {
        std::printf("NET_DVR_SetupAlarmChan_V30 error, %d\n",
                    static_cast<int>(NET_DVR_GetLastError()));
        std::fflush(stdout);
        return failed(kAlarmChanFailed);
    }
    device->setNAlarmInfoRcvFlag(1);
    updateDeviceInfo(device);
    return kArmed;
}

int AlarmMgt::closeAlarm(const Ref<model::DeviceInfo>& device) {
    if (!device) return kCloseFailed;
    // A device without a link (never armed, or its login ended elsewhere)
    // has nothing to close.
    if (const LONG handle = device->lAlarmHandle();
        handle >= 0 && !NET_DVR_CloseAlarmChan_V30(handle)) {
        std::printf("NET_DVR_CloseAlarmChan_V30 error, %d\n",
                    static_cast<int>(NET_DVR_GetLastError()));
        std::fflush(stdout);
        // Returning before the logout leaves the handle, the login and the flag untouched, so the
        // call can be repeated.
        return kCloseFailed;
    }
    // The logout ends every link of the login (live view and playback too).
    CDeviceLoginService::shared().logout(device);
    device->setLAlarmHandle(-1);
    device->setLUserID(-1);
    device->setBLogined(false);
    device->setNAlarmInfoRcvFlag(0);
    updateDeviceInfo(device);
    return kClosed;
}

void AlarmMgt::updateDeviceInfo(const Ref<model::DeviceInfo>& d) {
    if (!d) return;
    STRU_DEVICE_INFOEX r;
    storedRow(d->nDeviceID(), r);
    r.nDeviceID = d->nDeviceID();
    deviceform::fillRecord(r, *d);
    r.nAlarmRcvFlag = d->nAlarmInfoRcvFlag();
    r.nDomainID = d->nDomainID();
    r.nMsgPushRcvFlag = d->nMsgPushRcvFlag();
    if (auto channels = d->channelInfoArray()) {
        const auto list = channels->snapshot();
        // Three limits apply: the model's list, 64 and the row's channel count. With 6 channels in
        // the model and nChannelNum 4, the first 4 are written.
        for (std::size_t i = 0; i < list.size() && i < 64 && static_cast<int>(i) < r.nChannelNum;
             ++i) {
            deviceform::fillChannel(r.struChannelInfo[i], list[i]->nChannelNo(),
                                    list[i]->nStreamType(), list[i]->chChannelName());
        }
    }
    if (!ModifyDevice(&r)) showStoreError(GetLastError());
}

// Both searches pass over devices with a cleared receive flag, so a message still queued when its
// device was disarmed is logged and dropped, unless another armed device has that address.
void AlarmMgt::handleMessage(const Message& m) {
    Ref<model::DeviceInfo> sender;
    bool byLogin = false;
    std::vector<Ref<model::DeviceInfo>> devices;
    if (auto d = OrvoAppState::shared())
        if (auto list = d->m_deviceArray()) devices = list->snapshot();
    // The alarm link's login first: it names the device whatever address
    // the SDK reports for it.
    if (m.userID >= 0)
        for (const auto& d : devices)
            if (d->nAlarmInfoRcvFlag() != 0 && d->bLogined() && d->lUserID() == m.userID) {
                sender = d;
                byLogin = true;
                break;
            }
    // An address that is no text matches no device (not even one stored
    // without an address).
    if (const String address = String::fromUTF8(m.address); !sender && !address.isEmpty()) {
        for (const auto& d : devices)
            if (d->nAlarmInfoRcvFlag() != 0 && d->chDeviceAddr().utf16() == address.utf16()) {
                sender = d;
                break;
            }
    }
    if (!sender) {
        base::systemLogf("AlarmMessageCallback: NET_DVR_ALARMER error, sDeviceIP = %s",
                         m.address.c_str());
        return;
    }
    // A sender known by its login names the items; one matched by the
    // address alone leaves the naming to the address.
    for (const auto& item : itemsOf(m)) {
        // isEqual compares this id, so a repeat matched by login does not merge with an item filed
        // under id 0.
        if (byLogin) item->setNDeviceID(sender->nDeviceID());
        saveAlarm(item);
    }
}

std::vector<Ref<AlarmInfo>> AlarmMgt::itemsOf(const Message& m) {
    std::vector<Ref<AlarmInfo>> items;
    const bool v30 = m.command == kMsgAlarmV30;
    if (!v30 && m.command != kMsgAlarm) return items;
    if (m.record.size() < (v30 ? sizeof(NET_DVR_ALARMINFO_V30) : sizeof(NET_DVR_ALARMINFO)))
        return items;
    NET_DVR_ALARMINFO old{};
    NET_DVR_ALARMINFO_V30 v{};
    DWORD type = 0;
    if (v30) {
        // Copying into a real struct avoids reading the char buffer through a struct pointer,
        // which could break alignment and aliasing rules.
        std::memcpy(&v, m.record.data(), sizeof v);
        type = v.dwAlarmType;
    } else {
        std::memcpy(&old, m.record.data(), sizeof old);
        type = old.dwAlarmType;
    }
    if (type >= std::size(kKinds)) return items;
    const AlarmKind& kind = kKinds[type];
    const int32_t category = v30 ? kind.category4000 : kind.category1100;
    if (category == 0) return items;
    std::vector<String> channels;
    if (category == AlarmInfo::kDevice) {
        channels.push_back("");
    } else {
        for (int n : v30 ? setFlags(v, category) : setFlags(old, category))
            channels.push_back(String::format("%d", n));
        // A disk alarm with no disk flagged still gives one item, without a number; a channel or
        // input alarm with no flag gives none.
        if (category == AlarmInfo::kDisk && channels.empty()) channels.push_back("");
    }
    const String message = base::localized(kind.message);
    const String address = String::fromUTF8(m.address);
    for (const auto& channel : channels) {
        auto a = base::make<AlarmInfo>();
        a->setAlarmType(category);
        a->setChannel(channel);
        a->setAlarmMessage(message);
        a->setSDeviceIP(address);
        a->setTime(m.time);
        a->setStartTime(m.time);
        items.push_back(a);
    }
    return items;
}

void AlarmMgt::saveAlarm(const Ref<AlarmInfo>& item) {
    if (!item) return;
    auto c = item->copy();
    const int32_t now = AlarmInfo::now();
    bool matched = false;
    // A repeat refreshes the live item's time, which puts off its expiry, and the listener is not
    // told. An end item carries the history flag, so it never equals a live one and gets filed.
    for (const auto& a : alarmInfoArray_->snapshot())
        if (!a->isHistory() && a->isEqual(c)) {
            a->setTime(now);
            matched = true;
        }
    if (matched) return;
    // At 200 entries the last one goes first, so the list is back at 200 after the insert.
    if (alarmInfoArray_->count() >= kMaxAlarms) alarmInfoArray_->removeLast();
    alarmInfoArray_->insert(c, 0);
    // The listener gets the very object that was listed, not a further copy; a cleared listener
    // casts to null and is skipped.
    if (auto listener = std::dynamic_pointer_cast<AlarmMgtDelegate>(alarmMgtDelegate_))
        listener->didReceiveAlarm(c);
}

void AlarmMgt::alarmTimeoutCheck(const Id&) {
    const int32_t now = AlarmInfo::now();
    std::vector<Ref<AlarmInfo>> ended;
    for (const auto& a : alarmInfoArray_->snapshot()) {
        // An item last repeated at second 100 stays live at 109 and ends at 110.
        if (a->isHistory() || now - a->time() < kExpirySeconds) continue;
        a->setIsHistory(true);
        auto end = a->copy();
        end->setIsAlarmStatusStart(false);
        end->setIsHistory(true);
        end->setTime(now);
        // Inserting at the front turns newest-first into oldest-first. With B above A in the list,
        // A's end is saved before B's, so B's end lands on top.
        ended.insert(ended.begin(), end);
    }
    auto self = selfAs<AlarmMgt>();
    // Filing waits for a later turn of the main loop, after the walk over the list is done.
    for (const auto& end : ended) base::RunLoop::main().post([self, end] { self->saveAlarm(end); });
}

}  // namespace orvo::app
