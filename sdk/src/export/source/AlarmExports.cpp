// Exported alarm arming and disarming.
#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkAlarm.h>
#include "export/source/ExportBarrier.h"
#include "module/alarm/AlarmEngine.h"

using namespace netsdk;

LONG NET_DVR_SetupAlarmChan_V30(LONG lUserID) noexcept {
    return ExportValue(LONG{-1}, [&](LONG& out) {
        int handle = -1;
        const Result r = SetupAlarmChanInternal(lUserID, 0, nullptr, &handle);
        // Copied even when the setup failed, because the barrier looks at the result and not at
        // out: any failed result makes the export return -1, whatever handle holds.
        out = handle;
        return r;
    });
}

BOOL NET_DVR_CloseAlarmChan_V30(LONG lAlarmHandle) noexcept {
    return ExportBool([&] { return CloseAlarmChanInternal(lAlarmHandle); });
}
