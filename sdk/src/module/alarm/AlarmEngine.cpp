/*
 * Arms and disarms alarm channels through one process-wide engine object. The two internal
 * functions check the caller's arguments and call the engine by its interface; the engine takes a
 * session from the module's table, initialises it and starts it. Arming calls AlarmInit before the
 * session is set up, and AlarmFini if that fails.
 */
#include "module/alarm/AlarmEngine.h"

#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"

namespace netsdk {

namespace {

// Built at program start, so that its close function is registered before
// the first logout.
CAlarmEngine g_alarmEngine;

}  // namespace

CAlarmInterface* GetAlarmInterface() noexcept {
    return &g_alarmEngine;
}

CAlarmEngine::CAlarmEngine() {
    SessionManage();
}

void CAlarmEngine::AlarmInit() {
    SessionManage().m_useCount.fetch_add(1);
}

Result CAlarmEngine::SetupAlarmChan(int userID, uint32_t linkCommand, int* handle, int,
                                    const tagNET_DVR_SETUPALARM_PARAM* params) {
    // The first callable fills in the session with its slot, the second uses that data to link to
    // the device.
    return StartSession(
        userID, handle,
        [&](CAlarmSession* s, int slot) {
            SDK_LOG_INF("[%d] SetupAlarmChan in user[%d]", slot, userID);
            return s->InitSession(slot, userID, linkCommand);
        },
        [&](CAlarmSession* s) { return s->StartAlarm(params); });
}

Result SetupAlarmChanInternal(int userID, uint32_t linkCommand,
                              const tagNET_DVR_SETUPALARM_PARAM* params, int* handle) noexcept {
    if (handle == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    *handle = -1;
    // The caller's handle is already -1 here, so a failing return leaves no stale handle behind.
    NETSDK_TRY(GetUserCtrl()->CheckUserIndex(userID));
    CAlarmInterface* engine = GetAlarmInterface();
    engine->AlarmInit();
    int h = -1;
    if (const Result r = engine->SetupAlarmChan(userID, linkCommand, &h, 0, params); !r.ok()) {
        engine->AlarmFini();
        return r;
    }
    SDK_LOG_INF("Setup alarm chan %d in user %d succ!", h, userID);
    *handle = h;
    return kOk;
}

Result CloseAlarmChanInternal(int handle) noexcept {
    CAlarmInterface* engine = GetAlarmInterface();
    // A failed close returns at once, without AlarmFini.
    NETSDK_TRY(engine->CloseAlarmChan(handle));
    engine->AlarmFini();
    SDK_LOG_INF("Close alarm chan %d!", handle);
    return kOk;
}

}  // namespace netsdk
