// Frames of an alarm link into the session's receive callback: the record
// type picks the conversion, the frame is exactly as long as the input (so
// a read past it is caught), and every converted record is read whole by
// the alarm-message callback, which checks its length against its command.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <netsdk/NetSdk.h>
#include "module/alarm/AlarmSession.h"

using namespace netsdk;

namespace {

volatile uint8_t g_sink;

void CALLBACK OnMessage(LONG command, NET_DVR_ALARMER* alarmer, char* record, DWORD length, void*) {
    DWORD want = 0;
    switch (command) {
        case NET_DVR_ALARM_MSG:
            want = sizeof(NET_DVR_ALARMINFO);
            break;
        case NET_DVR_ALARM_MSG_V30:
            want = sizeof(NET_DVR_ALARMINFO_V30);
            break;
        case NET_DVR_ALARM_MSG_IPCHANGE:
            want = sizeof(NET_DVR_IPALARMINFO);
            break;
        case NET_DVR_ALARM_MSG_IPCHANGE_V31:
            want = sizeof(NET_DVR_IPALARMINFO_V31);
            break;
        default:
            std::abort();
    }
    if (length != want || alarmer == nullptr) {
        std::abort();
    }
    uint8_t x = 0;
    for (DWORD i = 0; i < length; ++i) {
        x ^= static_cast<uint8_t>(record[i]);
    }
    g_sink = x;
}

CAlarmSession* Session() {
    static CAlarmSession* s = [] {
        NET_DVR_Init();
        NET_DVR_SetLogPrint(FALSE);
        NET_DVR_SetDVRMessageCallBack_V30(&OnMessage, nullptr);
        return new CAlarmSession();
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CAlarmSession* s = Session();
    std::unique_ptr<uint8_t[]> frame(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) {
        std::memcpy(frame.get(), data, size);
    }
    if (CAlarmSession::AlarmRecvCallBack(s, frame.get(), static_cast<uint32_t>(size), 0) != 0) {
        std::abort();
    }
    return 0;
}
