/*
 * Turns one frame pushed on an alarm link into a caller record and passes it to the message
 * callback. ProcessAlarmRecv reads the record type, compares the remaining length with the fixed
 * size for that type and picks a handler. The handler converts into a record on its own stack, and
 * Deliver adds a header describing the sender. Bit-field records are decoded by hand, IP-channel
 * records through field tables run by the config module. The decoders receive no length, so the
 * dispatcher's size check must come before them.
 */
#include "module/alarm/AlarmRecords.h"

#include <cstring>

#include <netsdk/NetSdk.h>
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"
#include "module/config/ConfigEngine.h"
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"
#include <qpr/qpr.h>

namespace netsdk {

namespace {

using config::Bits;
using config::Bytes;
using config::ConvRc;
using config::Field;
using config::Hook;
using config::Record;

// Copies instead of casting, because a word inside a received frame need not be aligned for a
// 32-bit read.
uint32_t LoadHost32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Flag i of a bit field: bit i mod 8 of byte i / 8.
bool BitSet(const uint8_t* field, uint32_t i) {
    // Flag 10, for example, is bit 2 of byte 1, mask 0x04.
    return (field[i / 8] & (1u << (i % 8))) != 0;
}

// ------------------------------------------------------------ IP-channel records

ConvRc DevInfoHook(uint8_t* w, uint8_t* c, int direction) {
    return config::IpDevInfoConvert(w, c, direction);
}
ConvRc DevInfoV31Hook(uint8_t* w, uint8_t* c, int direction) {
    return config::IpDevInfoV31Convert(w, c, direction);
}
ConvRc ChanInfoHook(uint8_t* w, uint8_t* c, int direction) {
    return config::IpChanInfoConvert(w, c, direction);
}
ConvRc AlarmInHook(uint8_t* w, uint8_t* c, int direction) {
    // The converter takes void pointers, so this wrapper gives it the byte-pointer signature used
    // in the field tables.
    return IPAlarmInInfoConvert(w, c, direction);
}
ConvRc AlarmOutHook(uint8_t* w, uint8_t* c, int direction) {
    return IPAlarmOutInfoConvert(w, c, direction);
}

// Type 105: the earliest IP device entries (IPv4 in reversed order), the
// analogue enable bits, then the channel and alarm entries as they came.
constexpr Field kIpAlarmFields[] = {
    Hook(0, 0, 112, 232, DevInfoHook).Times(NET_DVR_MAX_IP_DEVICE, 112, 232), Bits(3584, 7424, 32),
    Bytes(3588, 7456, NET_DVR_MAX_IP_CHANNEL * 36), Bytes(4740, 8608, NET_DVR_MAX_IP_ALARMIN * 20),
    Bytes(7300, 11168, NET_DVR_MAX_IP_ALARMOUT * 20)};
// The device offsets follow from the entry sizes: 32 devices of 112 bytes end at 3584, 4 bytes of
// enable bits at 3588, 32 channels of 36 at 4740, 128 inputs of 20 at 7300 and 64 outputs of 20 at
// 8580, the record length.
constexpr Record kIpAlarm{"NET_DVR_IPALARMINFO", kInterIpAlarmInfoLen, 12448, config::kClearGet,
                          kIpAlarmFields};
CONFIG_RECORD_CHECKS(kIpAlarm, 8580, 12448);
// The table uses plain numbers as offsets, so this stops the build when the public struct changes
// size. Fields that move within the same size are not noticed.
static_assert(kIpAlarm.callerSize == sizeof(NET_DVR_IPALARMINFO));

// Type 106: the entries of the V31 IP-channel configuration, and two bytes
// of each alarm entry.
constexpr Field kIpAlarmV31Fields[] = {
    Hook(0, 0, 176, 296, DevInfoV31Hook).Times(NET_DVR_MAX_IP_DEVICE, 176, 296),
    Bits(5632, 9472, 32),
    Hook(5636, 9504, 36, 36, ChanInfoHook).Times(NET_DVR_MAX_IP_CHANNEL, 36, 36),
    Hook(6788, 10656, 20, 20, AlarmInHook).Times(NET_DVR_MAX_IP_ALARMIN, 20, 20),
    Hook(9348, 13216, 20, 20, AlarmOutHook).Times(NET_DVR_MAX_IP_ALARMOUT, 20, 20)};
// Same order as type 105 with device entries of 176 bytes: 32 of them end at 5632, and the rest
// adds 4, 1152, 2560 and 1280 bytes to reach 10628.
constexpr Record kIpAlarmV31{"NET_DVR_IPALARMINFO_V31", kInterIpAlarmInfoV31Len, 14496,
                             config::kClearGet, kIpAlarmV31Fields};
CONFIG_RECORD_CHECKS(kIpAlarmV31, 10628, 14496);
static_assert(kIpAlarmV31.callerSize == sizeof(NET_DVR_IPALARMINFO_V31));

// Every direction other than kCallerToDevice copies towards the caller. The other 18 bytes of a
// 20-byte entry are not touched here.
uint32_t CopyTwoBytes(void* device, void* caller, int direction) {
    if (device == nullptr || caller == nullptr) {
        return NET_DVR_ERR_PARAMETER;
    }
    if (direction != config::kCallerToDevice) {
        std::memcpy(caller, device, 2);
    } else {
        std::memcpy(device, caller, 2);
    }
    return 0;
}

// ------------------------------------------------------------ dispatch

void DropShort(int slot, uint32_t type, uint32_t have, uint32_t need) {
    SDK_LOG_DBG("[%d] alarm type[%u] record of %u bytes is shorter than its %u, dropped", slot,
                type, have, need);
}

// The record is a local variable of the calling handler, so its address is valid only until
// MessageCallBack returns.
void Deliver(int userID, int32_t command, void* record, uint32_t length) {
    MSG_HEADER header;
    // A header without a device address is still sent; those fields are then zero.
    FormatMsgHeader(userID, &header, command).Ignore();
    // No dispatcher (the SDK is being cleaned up) drops the message.
    MessageCallBack(&header, static_cast<char*>(record), length).Ignore();
}

void ProcessAlarm8000(int userID, const uint8_t* record) {
    NET_DVR_ALARMINFO info;
    // Must be zeroed first: the decoder writes only the flags that are set and never clears the
    // others.
    std::memset(&info, 0, sizeof info);
    if (g_GetAlarmInfo(1, record, &info) == 0) {
        Deliver(userID, NET_DVR_ALARM_MSG, &info, sizeof info);
    }
}

void ProcessAlarmComm9000(int userID, const uint8_t* record) {
    NET_DVR_ALARMINFO_V30 info;
    std::memset(&info, 0, sizeof info);
    if (g_GetAlarmInfo_V30(1, record, &info) == 0) {
        Deliver(userID, NET_DVR_ALARM_MSG_V30, &info, sizeof info);
    }
}

void ProcessAlarmIpcChange(int userID, const uint8_t* record) {
    NET_DVR_IPALARMINFO info;
    // No memset is needed before this call, because the conversion zeroes the whole caller record
    // itself.
    if (g_ConvIPAlarmInfo(record, &info) == 0) {
        Deliver(userID, NET_DVR_ALARM_MSG_IPCHANGE, &info, sizeof info);
    }
}

void ProcessAlarmIpcChangeV31(int userID, const uint8_t* record) {
    NET_DVR_IPALARMINFO_V31 info;
    if (IPAlarmInfoV31Convert(record, &info) == 0) {
        Deliver(userID, NET_DVR_ALARM_MSG_IPCHANGE_V31, &info, sizeof info);
    }
}

}  // namespace

// Expands the bit words into arrays with one element per output, channel or disk. It expects a
// zeroed caller record and reads 24 bytes from device without checking that they are there.
int g_GetAlarmInfo(int direction, const uint8_t* device, NET_DVR_ALARMINFO* caller) noexcept {
    if (device == nullptr || caller == nullptr) {
        return -1;
    }
    uint32_t w[6];
    for (int i = 0; i < 6; ++i) {
        w[i] = direction != 0 ? GetBE32(device + 4 * i) : LoadHost32(device + 4 * i);
    }
    caller->dwAlarmType = w[0];
    // Type 9 carries the input as a plain number. For other types the word is a bit mask and the
    // lowest set bit wins: 0x28 has bits 3 and 5 set and gives input 3. An empty mask gives 0.
    if (w[0] == 9) {
        caller->dwAlarmInputNumber = w[1];
    } else {
        caller->dwAlarmInputNumber = 0;
        for (uint32_t i = 0; i < 32; ++i) {
            if ((w[1] & (1u << i)) != 0) {
                caller->dwAlarmInputNumber = i;
                break;
            }
        }
    }
    // The limits of this loop and the next must not exceed 32, since shifting a 32-bit value by 32
    // or more is undefined.
    for (uint32_t i = 0; i < NET_DVR_MAX_ALARMOUT; ++i) {
        if ((w[2] & (1u << i)) != 0) {
            caller->dwAlarmOutputNumber[i] = 1;
        }
    }
    for (uint32_t i = 0; i < NET_DVR_MAX_CHANNUM; ++i) {
        if ((w[3] & (1u << i)) != 0) {
            caller->dwAlarmRelateChannel[i] = 1;
        }
        if ((w[4] & (1u << i)) != 0) {
            caller->dwChannel[i] = 1;
        }
        // Disks share the channel loop, so dwDiskNumber needs at least NET_DVR_MAX_CHANNUM
        // elements.
        if ((w[5] & (1u << i)) != 0) {
            caller->dwDiskNumber[i] = 1;
        }
    }
    return 0;
}

int g_GetAlarmInfo_V30(int direction, const uint8_t* device,
                       NET_DVR_ALARMINFO_V30* caller) noexcept {
    if (device == nullptr || caller == nullptr) {
        return -1;
    }
    // Only this word depends on the direction. The flag fields after it are read byte by byte and
    // have no byte order.
    caller->dwAlarmType = direction != 0 ? GetBE32(device) : LoadHost32(device);
    const uint8_t* inputs = device + 4;
    const uint8_t* outputs = device + 36;
    const uint8_t* related = device + 52;
    const uint8_t* channels = device + 68;
    const uint8_t* disks = device + 84;
    caller->dwAlarmInputNumber = 0;
    // Scans 160 flags, which are bytes 4 to 23 of the record, and keeps the first one set. If byte
    // 4 is 0 and byte 5 is 0x06, the input number is 9.
    for (uint32_t i = 0; i < 160; ++i) {
        if (BitSet(inputs, i)) {
            caller->dwAlarmInputNumber = i;
            break;
        }
    }
    for (uint32_t i = 0; i < NET_DVR_MAX_ALARMOUT_V30; ++i) {
        if (BitSet(outputs, i)) {
            caller->byAlarmOutputNumber[i] = 1;
        }
    }
    for (uint32_t i = 0; i < NET_DVR_MAX_CHANNUM_V30; ++i) {
        if (BitSet(related, i)) {
            caller->byAlarmRelateChannel[i] = 1;
        }
        if (BitSet(channels, i)) {
            caller->byChannel[i] = 1;
        }
    }
    // The disk flags start at byte 84 of an 89-byte record, so there is room for 40. A higher
    // limit would read past the length the dispatcher has checked.
    for (uint32_t i = 0; i < NET_DVR_MAX_DISKNUM_V30; ++i) {
        if (BitSet(disks, i)) {
            caller->byDiskNumber[i] = 1;
        }
    }
    return 0;
}

// Device to caller only: the wire record is read, never written.
uint32_t g_ConvIPAlarmInfo(const uint8_t* device, NET_DVR_IPALARMINFO* caller) noexcept {
    if (device == nullptr || caller == nullptr) {
        return NET_DVR_ERR_PARAMETER;
    }
    return config::Convert(kIpAlarm, const_cast<uint8_t*>(device), caller, config::kDeviceToCaller);
}

uint32_t IPAlarmInfoV31Convert(const uint8_t* device, NET_DVR_IPALARMINFO_V31* caller) noexcept {
    if (device == nullptr || caller == nullptr) {
        return NET_DVR_ERR_PARAMETER;
    }
    // The cast only satisfies the signature of the two-way converter; in this direction the device
    // record is the source.
    return config::Convert(kIpAlarmV31, const_cast<uint8_t*>(device), caller,
                           config::kDeviceToCaller);
}

uint32_t IPAlarmInInfoConvert(void* device, void* caller, int direction) noexcept {
    return CopyTwoBytes(device, caller, direction);
}

uint32_t IPAlarmOutInfoConvert(void* device, void* caller, int direction) noexcept {
    return CopyTwoBytes(device, caller, direction);
}

Result GetAlarmer(int userID, NET_DVR_ALARMER* alarmer) noexcept {
    if (alarmer == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    std::memset(alarmer, 0, sizeof *alarmer);
    UserCtrlInstance* uc = GetUserCtrl();
    alarmer->byUserIDValid = 1;
    alarmer->lUserID = userID;
    alarmer->bySerialValid = 1;
    uc->GetDvrSerialNumber(userID, alarmer->sSerialNumber).Ignore();
    QPR_ADDR_T addr{};
    // An unknown address is not an error: the record goes out with the user and serial fields,
    // while the address and port flags stay 0.
    if (!uc->GetDvrAddress(userID, &addr).ok()) {
        return kOk;
    }
    alarmer->byLinkPortValid = 1;
    alarmer->wLinkPort = QPR_GetAddrPort(&addr);
    const char* text = QPR_GetAddrString(&addr);
    const size_t len = text != nullptr ? std::strlen(text) : 0;
    // The strict comparison leaves room for the terminating zero that the memset put there. Text
    // that is empty or too long is not cut but left out, and the port flag set above is taken back
    // with it.
    if (len != 0 && len < sizeof alarmer->sDeviceIP) {
        std::memcpy(alarmer->sDeviceIP, text, len);
        alarmer->byDeviceIPValid = 1;
    } else {
        alarmer->byLinkPortValid = 0;
        alarmer->byDeviceIPValid = 0;
    }
    alarmer->byIpProtocol = QPR_GetAddrType(&addr) == QPR_AF_INET6 ? 1 : 0;
    return kOk;
}

Result FormatMsgHeader(int userID, MSG_HEADER* header, int32_t command) noexcept {
    if (header == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    std::memset(header, 0, sizeof *header);
    header->lCommand = command;
    header->lUserID = userID;
    QPR_ADDR_T addr{};
    if (GetUserCtrl()->GetDvrAddress(userID, &addr).ok()) {
        const char* text = QPR_GetAddrString(&addr);
        if (text != nullptr) {
            // Longer text is cut here, unlike in GetAlarmer. Copying one byte less than the field
            // holds keeps the last zero from the memset, which strncpy would not add itself.
            std::strncpy(header->sDeviceAddress, text, sizeof header->sDeviceAddress - 1);
        }
        header->wDevicePort = QPR_GetAddrPort(&addr);
    }
    // GetAlarmer fails only for a null record, which cannot happen here, so a missing address
    // still yields success.
    return GetAlarmer(userID, &header->struAlarmer);
}

void ProcessAlarmRecv(int slot, int userID, const uint8_t* frame, uint32_t length) noexcept {
    // This check also protects the unsigned subtraction below: a length of 5 would wrap to
    // 4294967293 and pass every size check.
    if (frame == nullptr || length < kAlarmFrameHeadLen) {
        SDK_LOG_DBG("[%d] alarm frame of %u bytes carries no record type, dropped", slot, length);
        return;
    }
    const uint32_t type = GetBE32(frame + 4);
    const uint8_t* record = frame + kAlarmFrameHeadLen;
    const uint32_t have = length - kAlarmFrameHeadLen;
    switch (type) {
        case kAlarmRecord8000:
            SDK_LOG_INF("[%d]8000 alarm!", slot);
            // Only shorter records are refused; bytes after the expected size are ignored. A type
            // 20 frame of 32 bytes leaves exactly 24 and is decoded.
            if (have < kInterAlarmInfoLen) {
                DropShort(slot, type, have, kInterAlarmInfoLen);
            } else {
                ProcessAlarm8000(userID, record);
            }
            break;
        case kAlarmRecord9000:
            SDK_LOG_INF("[%d]9000 alarm!", slot);
            if (have < kInterAlarmInfoV30Len) {
                DropShort(slot, type, have, kInterAlarmInfoV30Len);
            } else {
                ProcessAlarmComm9000(userID, record);
            }
            break;
        case kAlarmRecordIpc:
            SDK_LOG_INF("[%d]Ipc config alarm!", slot);
            if (have < kInterIpAlarmInfoLen) {
                DropShort(slot, type, have, kInterIpAlarmInfoLen);
            } else {
                ProcessAlarmIpcChange(userID, record);
            }
            break;
        case kAlarmRecordIpcV31:
            SDK_LOG_INF("[%d]Ipc V31 config alarm!", slot);
            if (have < kInterIpAlarmInfoV31Len) {
                DropShort(slot, type, have, kInterIpAlarmInfoV31Len);
            } else {
                ProcessAlarmIpcChangeV31(userID, record);
            }
            break;
        case kAlarmRecordIpcV40:
            SDK_LOG_INF("[%d]Ipc V40 config alarm!", slot);
            break;
        case kAlarmRecordHeartbeat:
            // Nothing to decode: the session's receive callback has already reset its time-out
            // count before calling here, which is all a heartbeat has to achieve.
            break;
        default:
            SDK_LOG_DBG("[%d] Unknown alarm type[%d]!", slot, static_cast<int>(type));
            break;
    }
}

}  // namespace netsdk
