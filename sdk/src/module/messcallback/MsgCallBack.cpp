/*
 * Keeps one process-wide dispatcher and the free functions that reach it. Each forwarding function
 * first takes a shared reference under g_dispatcherLock and then works without that lock, so a
 * clean-up running at the same time cannot delete the object in use. Alarm messages go straight to
 * the stored callback on the calling thread, while exceptions are copied into a heap item and run
 * by a thread pool that is created on the first post. CreateMsgCallBackInstance must have run
 * before callbacks can be set, and a later destroy drops them together with the dispatcher.
 */
#include "module/messcallback/MsgCallBack.h"

#include <memory>
#include <mutex>
#include <new>

#include "base/globalcontrol/ExceptionSink.h"
#include "base/sdklog/SdkLog.h"

namespace netsdk {

// These checks pin the layout of the record handed to the caller's alarm callback; a changed
// member or padding stops the build instead of shifting fields.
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

// The lock covers only the copy of the pointer. Caller code reached through the result may
// therefore call the setters in this file without blocking on g_dispatcherLock.
std::shared_ptr<CMsgCallBack> Dispatcher() {
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    return g_dispatcher;
}

}  // namespace

CMsgCallBack::CMsgCallBack() = default;

CMsgCallBack::~CMsgCallBack() {
    // Null when no exception was ever posted. This body runs before the members are destroyed, so
    // m_callbackLock, which the workers take, still exists while the pool is taken down.
    THREAD_POOL_T* pool = m_pool.exchange(nullptr);
    if (pool != nullptr) {
        QPR_ThreadPool_Destroy(pool);
    }
}

int CMsgCallBack::SetMessageCallBack(ALARM_MSG_CALLBACK callback, void* user) noexcept {
    {
        const std::lock_guard<QPR_Mutex> lock(m_callbackLock);
        m_alarmCallback = callback;
        m_alarmUser = user;
    }
    // Set after the pair is stored, so a message thread that reads 4 finds the callback in place.
    // A null callback sets 4 too; MessageCallBack then drops the message at its own null test.
    m_style.store(4);
    return 0;
}

int CMsgCallBack::SetExceptionCallBack_V30(uint32_t messageID, void* window,
                                           EXCEPTION_CALLBACK callback, void* user) noexcept {
    (void)messageID;
    (void)window;
    const std::lock_guard<QPR_Mutex> lock(m_callbackLock);
    m_exceptionCallback = callback;
    m_exceptionUser = user;
    return 0;
}

Result CMsgCallBack::MessageCallBack(MSG_HEADER* header, char* record, uint32_t length) noexcept {
    if (header == nullptr || record == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // The style stays -1 until an alarm callback is first set. Until then a message is dropped and
    // still counts as success.
    if (m_style.load() != 4) {
        return kOk;
    }
    ALARM_MSG_CALLBACK cb;
    void* user;
    {
        // The pair is copied and the lock released before the call, so the callback may replace
        // itself without deadlock. The price is that a message already past this point can still
        // reach the old callback after the setter has returned.
        const std::lock_guard<QPR_Mutex> lock(m_callbackLock);
        cb = m_alarmCallback;
        user = m_alarmUser;
    }
    if (cb != nullptr) {
        cb(header->lCommand, &header->struAlarmer, record, length, user);
    }
    return kOk;
}

// Runs on a pool thread and owns the item. The callback is looked up now, not when the exception
// was posted, so one that was replaced or cleared in between takes effect for items still queued.
void CMsgCallBack::ExceptionWork(void* arg) {
    WorkItem* item = static_cast<WorkItem*>(arg);
    CMsgCallBack* self = item->dispatcher;
    EXCEPTION_CALLBACK cb;
    void* user;
    {
        const std::lock_guard<QPR_Mutex> lock(self->m_callbackLock);
        cb = self->m_exceptionCallback;
        user = self->m_exceptionUser;
    }
    if (cb != nullptr) {
        cb(item->type, item->userID, item->handle, user);
    }
    delete item;
}

int CMsgCallBack::MsgOrCallBack(uint32_t type, int32_t userID, int32_t handle) noexcept {
    bool installed;
    {
        const std::lock_guard<QPR_Mutex> lock(m_callbackLock);
        installed = m_exceptionCallback != nullptr;
    }
    // Having no callback is not an error: nothing is allocated, and the pool is not created for
    // it.
    if (!installed) {
        return 0;
    }
    WorkItem* item = new (std::nothrow) WorkItem{type, userID, handle, this};
    if (item == nullptr) {
        return -1;
    }
    THREAD_POOL_T* pool = m_pool.load();
    // Tested once without the lock and again under it. If two threads both post the first
    // exception, the second waits, finds the pool made by the first and does not create another.
    if (pool == nullptr) {
        std::unique_lock<QPR_Mutex> lock(m_poolLock);
        pool = m_pool.load();
        if (pool == nullptr) {
            pool = QPR_ThreadPool_CreateEx(kPoolInitial, kPoolMax, kPoolStack);
            if (pool == nullptr) {
                lock.unlock();
                SDK_LOG_ERR("thread pool create failed! syserr: %d", QPR_GetSystemLastError());
                delete item;
                return -1;
            }
            m_pool.store(pool);
        }
    }
    // Once the pool accepts the item, ExceptionWork deletes it, so it must not be touched
    // afterwards. When the post fails no worker will see it, and it is freed here.
    if (QPR_ThreadPool_WorkEx(pool, &CMsgCallBack::ExceptionWork, item, 1) != 0) {
        delete item;
        return -1;
    }
    return 0;
}

Result CreateMsgCallBackInstance() noexcept {
    std::lock_guard<std::mutex> lock(g_dispatcherLock);
    // A repeated call keeps the existing dispatcher and the callbacks already set on it.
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
        // Only the swap happens under the lock. The destructor takes down the pool, and a worker's
        // callback that calls back into this file needs g_dispatcherLock to finish.
        d.swap(g_dispatcher);
    }
    // Deleted here, or by the last caller still using it.
}

void RegisterMessageCallbackModule() noexcept {
    // The lambda discards the result of MsgOrCallBack, so whoever raises through the sink does not
    // learn that a post failed.
    RegisterExceptionSink(ExceptionSink{&CreateMsgCallBackInstance, &DestroyMsgCallBackInstance,
                                        [](uint32_t type, int32_t userID, int32_t handle) {
                                            MsgOrCallBack(type, userID, handle);
                                        }});
}

// The plain pointer holds no reference. It is valid only as long as the dispatcher exists, unlike
// the copy from Dispatcher().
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

// Without a dispatcher this returns 0, as it does when no callback is set, while the functions
// returning Result fail with NET_DVR_ERR_NOT_INITIALIZED.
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
