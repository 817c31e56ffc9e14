// The alarm module: its session table (link type 7) and the work of the
// arming and disarming exports.
#ifndef NET_SDK_ALARMENGINE_H
#define NET_SDK_ALARMENGINE_H

#include <cstdint>

#include "base/globalcontrol/Result.h"
#include "module/ModuleSession.h"
#include "module/alarm/AlarmSession.h"

namespace netsdk {

class CAlarmInterface {
public:
    virtual ~CAlarmInterface() = default;
    virtual void AlarmInit() = 0;
    virtual void AlarmFini() = 0;
    // Arms the user's device on a new session and writes its handle; link
    // command 0 is chosen by the device's protocol version. The int after
    // the handle has no effect.
    virtual Result SetupAlarmChan(int userID, uint32_t linkCommand, int* handle, int unused,
                                  const tagNET_DVR_SETUPALARM_PARAM* params) = 0;
    virtual Result CloseAlarmChan(int handle) = 0;
};

using CAlarmModule = CBaseModule<CAlarmSession, UID_LINK_ALARM, CAlarmSession>;

class CAlarmEngine final : public CAlarmInterface, public CAlarmModule {
public:
    CAlarmEngine();
    void AlarmInit() override;
    void AlarmFini() override {}
    Result SetupAlarmChan(int userID, uint32_t linkCommand, int* handle, int unused,
                          const tagNET_DVR_SETUPALARM_PARAM* params) override;
    Result CloseAlarmChan(int handle) override { return ModuleStop(handle); }
};

CAlarmInterface* GetAlarmInterface() noexcept;

// ------------------------------------------------------------ the exports' work

// Arms the user's device with the link command (0: by protocol version)
// and the arming parameters (may be null); writes the alarm handle.
Result SetupAlarmChanInternal(int userID, uint32_t linkCommand,
                              const tagNET_DVR_SETUPALARM_PARAM* params, int* handle) noexcept;
// Disarms and frees the handle.
Result CloseAlarmChanInternal(int handle) noexcept;

}  // namespace netsdk

#endif
