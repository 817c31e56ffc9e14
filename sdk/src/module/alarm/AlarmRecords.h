// The records an armed device pushes on its alarm link and what is made of
// them: the device records (packed, big-endian, flag fields as bits), their
// conversion into the caller records of NetSdkAlarm.h, the sender record
// and the message header, and the dispatch of one received frame to the
// alarm-message callback.
//
// A frame is one length-prefixed block of the link: u32 frame length (the
// link's own framing, not read here), u32 record type, the record.
#ifndef NET_SDK_ALARMRECORDS_H
#define NET_SDK_ALARMRECORDS_H

#include <cstdint>

#include <netsdk/NetSdkAlarm.h>
#include "base/globalcontrol/Result.h"
#include "module/messcallback/MsgCallBack.h"

namespace netsdk {

// Record types.
constexpr uint32_t kAlarmRecordHeartbeat = 2;
constexpr uint32_t kAlarmRecord8000 = 20;
constexpr uint32_t kAlarmRecord9000 = 104;
constexpr uint32_t kAlarmRecordIpc = 105;
constexpr uint32_t kAlarmRecordIpcV31 = 106;
constexpr uint32_t kAlarmRecordIpcV40 = 107;

constexpr uint32_t kAlarmFrameHeadLen = 8;

// Device record sizes.
constexpr uint32_t kInterAlarmInfoLen = 24;
constexpr uint32_t kInterAlarmInfoV30Len = 89;
constexpr uint32_t kInterIpAlarmInfoLen = 8580;
constexpr uint32_t kInterIpAlarmInfoV31Len = 10628;

// The alarm record of an older device (type 20): six u32 words, big-endian
// on the wire (direction 1) or in host order (direction 0).
[[nodiscard]] int g_GetAlarmInfo(int direction, const uint8_t* device,
                                 NET_DVR_ALARMINFO* caller) noexcept;
// The alarm record of a newer device (type 104); only direction 1 exists.
[[nodiscard]] int g_GetAlarmInfo_V30(int direction, const uint8_t* device,
                                     NET_DVR_ALARMINFO_V30* caller) noexcept;
// The IP-channel change records (types 105 and 106), device to caller:
// the caller record is zeroed first. 0, or an SDK error code.
[[nodiscard]] uint32_t g_ConvIPAlarmInfo(const uint8_t* device,
                                         NET_DVR_IPALARMINFO* caller) noexcept;
[[nodiscard]] uint32_t IPAlarmInfoV31Convert(const uint8_t* device,
                                             NET_DVR_IPALARMINFO_V31* caller) noexcept;
// One IP alarm-input or alarm-output entry: its first two bytes (IP device,
// input or output number), direction 1 device to caller, 0 back.
[[nodiscard]] uint32_t IPAlarmInInfoConvert(void* device, void* caller, int direction) noexcept;
[[nodiscard]] uint32_t IPAlarmOutInfoConvert(void* device, void* caller, int direction) noexcept;

// The sender record of an alarm of the user's device (zeroed first). Error
// 17 for a null record.
Result GetAlarmer(int userID, NET_DVR_ALARMER* alarmer) noexcept;
// The message header of one alarm message (zeroed first).
Result FormatMsgHeader(int userID, MSG_HEADER* header, int32_t command) noexcept;

// Decodes one frame received on the alarm link of session slot for the
// user and hands it to the alarm-message callback: types 20, 104, 105 and
// 106; type 107 is logged and dropped, type 2 dropped silently, other
// types logged at level 2. A frame too short for its record is dropped
// with a level-2 line.
void ProcessAlarmRecv(int slot, int userID, const uint8_t* frame, uint32_t length) noexcept;

}  // namespace netsdk

#endif
