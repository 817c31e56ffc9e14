// Message and exception dispatcher: alarm messages reach the caller's
// callback synchronously; exceptions are posted to a pool of 1 to 5 workers
// so that the thread that found the problem never runs caller code.
#ifndef NET_SDK_MSGCALLBACK_H
#define NET_SDK_MSGCALLBACK_H

#include <atomic>
#include <cstdint>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/Result.h"
#include <qpr/qpr.h>

namespace netsdk {

// Header handed to the dispatcher with every alarm message (zeroed first).
struct MSG_HEADER {
    int32_t lCommand;
    int32_t lUserID;
    char sDeviceAddress[256];
    uint16_t wDevicePort;
    NET_DVR_ALARMER struAlarmer;
    uint8_t byRes[32];
};

class CMsgCallBack {
public:
    CMsgCallBack();
    ~CMsgCallBack();
    CMsgCallBack(const CMsgCallBack&) = delete;
    CMsgCallBack& operator=(const CMsgCallBack&) = delete;

    int SetMessageCallBack(ALARM_MSG_CALLBACK callback, void* user) noexcept;
    int SetExceptionCallBack_V30(uint32_t messageID, void* window, EXCEPTION_CALLBACK callback,
                                 void* user) noexcept;
    Result MessageCallBack(MSG_HEADER* header, char* record, uint32_t length) noexcept;
    int MsgOrCallBack(uint32_t type, int32_t userID, int32_t handle) noexcept;

private:
    struct WorkItem {
        uint32_t type;
        int32_t userID;
        int32_t handle;
        CMsgCallBack* dispatcher;
    };
    static void ExceptionWork(void* arg);

    std::atomic<int32_t> m_style{-1};
    // Callbacks and their user pointers; each pair is read and written
    // under m_callbackLock so a pool thread never sees a torn pair.
    ALARM_MSG_CALLBACK m_alarmCallback = nullptr;
    void* m_alarmUser = nullptr;
    EXCEPTION_CALLBACK m_exceptionCallback = nullptr;
    void* m_exceptionUser = nullptr;
    QPR_Mutex m_callbackLock{QPR_MUTEX_NORMAL};
    std::atomic<THREAD_POOL_T*> m_pool{nullptr};
    QPR_Mutex m_poolLock{QPR_MUTEX_NORMAL};
};

// Creates / destroys the process-wide dispatcher (first NET_DVR_Init, last
// NET_DVR_Cleanup). Create: error 41 when it cannot be made.
Result CreateMsgCallBackInstance() noexcept;
void DestroyMsgCallBackInstance() noexcept;
// Registers the dispatcher as the SDK's exception sink (ExceptionSink.h),
// so that start-up creates it and the base layers raise through it.
void RegisterMessageCallbackModule() noexcept;
// The dispatcher, null while the SDK is not initialised.
CMsgCallBack* GetMsgCallBack() noexcept;

// The exported callback setters' work: error 3 while the dispatcher does
// not exist.
Result SetMessageCallBack(ALARM_MSG_CALLBACK callback, void* user) noexcept;
Result SetExceptionCallBack(uint32_t messageID, void* window, EXCEPTION_CALLBACK callback,
                            void* user) noexcept;

// Posts one exception to the caller's exception callback (0x8000..0x8017);
// 0, or -1 when it could not be posted.
int MsgOrCallBack(uint32_t type, int32_t userID, int32_t handle) noexcept;
// Hands one alarm message to the alarm-message callback on this thread
// (error 17 for a null record, 3 while the SDK is not started).
Result MessageCallBack(MSG_HEADER* header, char* record, uint32_t length) noexcept;

}  // namespace netsdk

#endif
