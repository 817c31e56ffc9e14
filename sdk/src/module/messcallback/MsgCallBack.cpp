#include "module/messcallback/MsgCallBack.h"

#include <memory>
#include <mutex>
#include <new>

#include "base/globalcontrol/ExceptionSink.h"
#include "base/sdklog/SdkLog.h"

namespace netsdk {

static_assert(sizeof(NET_DVR_ALARMER) == 376, "NET_DVR_ALARMER is 376 bytes");
static_assert(offsetof(NET_DVR_ALARMER, lUserID) == 8);
static_assert(offsetof(NET_DVR_ALARMER, dwDeviceVersion) == 60);
static_assert(offsetof(NET_DVR_ALARMER, sDeviceIP) == 104);
static_assert(offsetof(NET_DVR_ALARMER, byIpProtocol) == 360);

namespace {

constexpr uint32_t kPoolInitial = 1;
constexpr uint32_t kPoolMax = 5;
constexpr int32_t kPoolStack = 128 * 1024;

// The dispatcher. Callers take a reference of their own under the lock, so
// the final clean-up never deletes it while a message or an exception is
// being handed over: the last reference deletes it.
std::mutex g_dispatcherLock;
std::shared_ptr<CMsgCallBack> g_dispatcher;

std::shared_ptr<CMsgCallBack> Dispatcher() {
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    return g_dispatcher;
}

}  // namespace

CMsgCallBack::CMsgCallBack() {
    QPR_MutexCreate(&m_callbackLock, QPR_MUTEX_NORMAL);
    QPR_MutexCreate(&m_poolLock, QPR_MUTEX_NORMAL);
}

CMsgCallBack::~CMsgCallBack() {
    THREAD_POOL_T* pool = m_pool.exchange(nullptr);
    if (pool != nullptr) {
        QPR_ThreadPool_Destroy(pool);
    }
    QPR_MutexDestroy(&m_poolLock);
    QPR_MutexDestroy(&m_callbackLock);
}

int CMsgCallBack::SetMessageCallBack(ALARM_MSG_CALLBACK callback, void* user) noexcept {
    QPR_MutexLock(&m_callbackLock);
    m_alarmCallback = callback;
    m_alarmUser = user;
    QPR_MutexUnlock(&m_callbackLock);
    m_style.store(4);
    return 0;
}

int CMsgCallBack::SetExceptionCallBack_V30(uint32_t messageID, void* window,
                                           EXCEPTION_CALLBACK callback, void* user) noexcept {
    (void)messageID;
    (void)window;
    QPR_MutexLock(&m_callbackLock);
    m_exceptionCallback = callback;
    m_exceptionUser = user;
    QPR_MutexUnlock(&m_callbackLock);
    return 0;
}

Result CMsgCallBack::MessageCallBack(MSG_HEADER* header, char* record, uint32_t length) noexcept {
    if (header == nullptr || record == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    if (m_style.load() != 4) {
        return kOk;
    }
    QPR_MutexLock(&m_callbackLock);
    ALARM_MSG_CALLBACK cb = m_alarmCallback;
    void* user = m_alarmUser;
    QPR_MutexUnlock(&m_callbackLock);
    if (cb != nullptr) {
        cb(header->lCommand, &header->struAlarmer, record, length, user);
    }
    return kOk;
}

void CMsgCallBack::ExceptionWork(void* arg) {
    WorkItem* item = static_cast<WorkItem*>(arg);
    CMsgCallBack* self = item->dispatcher;
    QPR_MutexLock(&self->m_callbackLock);
    EXCEPTION_CALLBACK cb = self->m_exceptionCallback;
    void* user = self->m_exceptionUser;
    QPR_MutexUnlock(&self->m_callbackLock);
    if (cb != nullptr) {
        cb(item->type, item->userID, item->handle, user);
    }
    delete item;
}

int CMsgCallBack::MsgOrCallBack(uint32_t type, int32_t userID, int32_t handle) noexcept {
    QPR_MutexLock(&m_callbackLock);
    const bool installed = m_exceptionCallback != nullptr;
    QPR_MutexUnlock(&m_callbackLock);
    if (!installed) {
        return 0;
    }
    WorkItem* item = new (std::nothrow) WorkItem{type, userID, handle, this};
    if (item == nullptr) {
        return -1;
    }
    THREAD_POOL_T* pool = m_pool.load();
    if (pool == nullptr) {
        QPR_MutexLock(&m_poolLock);
        pool = m_pool.load();
        if (pool == nullptr) {
            pool = QPR_ThreadPool_CreateEx(kPoolInitial, kPoolMax, kPoolStack);
            if (pool == nullptr) {
                QPR_MutexUnlock(&m_poolLock);
                SDK_LOG_ERR("thread pool create failed! syserr: %d", QPR_GetSystemLastError());
                delete item;
                return -1;
            }
            m_pool.store(pool);
        }
        QPR_MutexUnlock(&m_poolLock);
    }
    if (QPR_ThreadPool_WorkEx(pool, &CMsgCallBack::ExceptionWork, item, 1) != 0) {
        delete item;
        return -1;
    }
    return 0;
}

Result CreateMsgCallBackInstance() noexcept {
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    if (g_dispatcher != nullptr) {
        return kOk;
    }
    try {
        g_dispatcher = std::make_shared<CMsgCallBack>();
    } catch (const std::bad_alloc&) {
        SDK_LOG_ERR("CreateMsgCallBackInstance alloc memory failed!");
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    return kOk;
}

void DestroyMsgCallBackInstance() noexcept {
    std::shared_ptr<CMsgCallBack> d;
    {
        std::lock_guard<std::mutex> lock(g_dispatcherLock);
        d.swap(g_dispatcher);
    }
    // Deleted here, or by the last caller still using it.
}

void RegisterMessageCallbackModule() noexcept {
    RegisterExceptionSink(ExceptionSink{&CreateMsgCallBackInstance, &DestroyMsgCallBackInstance,
                                        [](uint32_t type, int32_t userID, int32_t handle) {
                                            MsgOrCallBack(type, userID, handle);
                                        }});
}

CMsgCallBack* GetMsgCallBack() noexcept {
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    return g_dispatcher.get();
}

Result SetMessageCallBack(ALARM_MSG_CALLBACK callback, void* user) noexcept {
    const std::shared_ptr<CMsgCallBack> d = Dispatcher();
    if (d == nullptr) {
        return Fail(NET_DVR_ERR_NOT_INITIALIZED);
    }
    d->SetMessageCallBack(callback, user);
    return kOk;
}

Result SetExceptionCallBack(uint32_t messageID, void* window, EXCEPTION_CALLBACK callback,
                            void* user) noexcept {
    const std::shared_ptr<CMsgCallBack> d = Dispatcher();
    if (d == nullptr) {
        return Fail(NET_DVR_ERR_NOT_INITIALIZED);
    }
    d->SetExceptionCallBack_V30(messageID, window, callback, user);
    return kOk;
}

int MsgOrCallBack(uint32_t type, int32_t userID, int32_t handle) noexcept {
    const std::shared_ptr<CMsgCallBack> d = Dispatcher();
    return d ? d->MsgOrCallBack(type, userID, handle) : 0;
}

Result MessageCallBack(MSG_HEADER* header, char* record, uint32_t length) noexcept {
    const std::shared_ptr<CMsgCallBack> d = Dispatcher();
    if (d == nullptr) {
        return Fail(NET_DVR_ERR_NOT_INITIALIZED);
    }
    return d->MessageCallBack(header, record, length);
}

}  // namespace netsdk
