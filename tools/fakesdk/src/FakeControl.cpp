// The test-side controls of the fake.
#include <algorithm>
#include <functional>

#include "FakeState.h"

namespace orvo::fakesdk {

using detail::state;

namespace {

// Waits on the shared changed condition for up to the given number of real seconds. The caller
// must already hold the state mutex through lock. pred runs with that mutex held, and its last
// answer is the return value, so false means the time ran out.
template <class Pred>
bool waitReal(std::unique_lock<std::mutex>& lock, double seconds, Pred pred) {
    return state().changed.wait_for(lock, std::chrono::duration<double>(seconds), pred);
}

// Starts a callback thread; the exception kind counts as running while it runs.
void spawn(bool exception, std::function<void()> body) {
    // The mutex is held while the thread is created, so the new thread blocks at its first lock
    // until it is stored in fired. The exception count goes up here and not in the thread, so a
    // cleanup that comes right after already sees it.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (exception) ++s.exceptionsRunning;
    s.fired.emplace_back([exception, body = std::move(body)] {
        auto& st = state();
        {
            std::lock_guard l(st.mutex);
            st.callbackThreads.insert(std::this_thread::get_id());
        }
        // The body runs without the mutex, because the callback may call fake functions that lock
        // it.
        body();
        std::lock_guard l(st.mutex);
        // The id has to go before the thread ends, since the system may give the same id to a
        // later thread.
        st.callbackThreads.erase(std::this_thread::get_id());
        if (exception) --st.exceptionsRunning;
        st.changed.notify_all();
    });
}

}  // namespace

// Takes the whole list of threads under the lock but joins them outside it, because each callback
// thread needs the mutex to finish. The loop repeats since a callback may fire another one: if A
// starts B, the first round joins A and the second joins B. A callback thread that calls this
// detaches itself, as a thread cannot join itself.
void waitForCallbacks() {
    auto& s = state();
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(s.mutex);
            threads.swap(s.fired);
        }
        if (threads.empty()) return;
        for (auto& t : threads)
            if (t.get_id() != std::this_thread::get_id())
                t.join();
            else
                t.detach();
    }
}

void reset() {
    // This must come before the lock: joining while holding the mutex would block the callbacks
    // that still need it.
    waitForCallbacks();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.calls.clear();
    s.queued.clear();
    s.standing.clear();
    s.holding.clear();
    s.held.clear();
    s.deviceInfo.clear();
    s.resolveIp = "192.0.2.10";
    s.resolvePort = 8000;
    s.configBytes.clear();
    s.pictureData.clear();
    s.abilityBytes.clear();
    s.setConfigInputs.clear();
    s.voiceSent.clear();
    s.counters.clear();
    // The player tokens are single chars made in MP_CreateHandle and owned by this map, so they
    // are freed here as char. Handles a test still keeps are invalid afterwards.
    for (const auto& player : s.players) delete static_cast<char*>(player.first);
    s.players.clear();
    // Numbering starts over, so the next player is named mp1 again.
    s.playersMade = 0;
    s.cb = {};
    s.foundFiles.clear();
    s.findConditions.clear();
    s.playbackSpans.clear();
    s.playbackPos = 0;
    s.frameTime = {};
    // Threads that wait on changed must check their conditions again after the state was emptied.
    s.changed.notify_all();
}

std::vector<Call> calls() {
    std::lock_guard lock(state().mutex);
    return state().calls;
}

// Works on the copy from calls(), so text() runs without the mutex. A name shorter than the prefix
// does not match, and an empty prefix matches every call.
std::vector<std::string> callTexts(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& c : calls())
        if (std::string_view(c.function).substr(0, prefix.size()) == prefix)
            out.push_back(c.text());
    return out;
}

// Compares whole names, unlike callTexts: "NET_DVR_PTZPreset" does not count
// "NET_DVR_PTZPreset_Other".
std::size_t countOf(std::string_view function) {
    std::lock_guard lock(state().mutex);
    const auto& c = state().calls;
    return static_cast<std::size_t>(
        std::count_if(c.begin(), c.end(), [&](const Call& x) { return x.function == function; }));
}

// Counts all logged calls of that name, including those made before the wait began. To wait for
// one more call after two, pass 3. Returns true at once if the count is already reached.
bool waitForCalls(std::string_view function, std::size_t count, double seconds) {
    std::unique_lock lock(state().mutex);
    return waitReal(lock, seconds, [&] {
        const auto& c = state().calls;
        return static_cast<std::size_t>(std::count_if(c.begin(), c.end(), [&](const Call& x) {
                   return x.function == function;
               })) >= count;
    });
}

// Replaces an earlier standing outcome of the same function and leaves its queued ones alone.
void setOutcome(const std::string& function, Outcome outcome) {
    std::lock_guard lock(state().mutex);
    state().standing[function] = outcome;
}

// Outcomes are queued per function, in the order they were pushed.
void pushOutcome(const std::string& function, Outcome outcome) {
    std::lock_guard lock(state().mutex);
    state().queued[function].push_back(outcome);
}

void clearOutcome(const std::string& function) {
    std::lock_guard lock(state().mutex);
    state().standing.erase(function);
    state().queued.erase(function);
}

void hold(const std::string& function) {
    std::lock_guard lock(state().mutex);
    state().holding.insert(function);
}

// One release undoes any number of holds on the name. The notification is needed so that threads
// waiting on changed look at holding again.
void release(const std::string& function) {
    std::lock_guard lock(state().mutex);
    state().holding.erase(function);
    state().changed.notify_all();
}

// Uses find, so asking about a name adds no entry for it.
std::size_t heldCount(const std::string& function) {
    std::lock_guard lock(state().mutex);
    auto it = state().held.find(function);
    return it == state().held.end() ? 0 : it->second;
}

bool waitForHeld(const std::string& function, std::size_t count, double seconds) {
    std::unique_lock lock(state().mutex);
    return waitReal(lock, seconds, [&] {
        auto it = state().held.find(function);
        return it != state().held.end() && it->second >= count;
    });
}

// The address must equal the text later given to NET_DVR_Login_V30, as the lookup compares
// strings.
void setLoginDeviceInfo(const std::string& address, const NET_DVR_LOGIN_DEVICEINFO& info) {
    std::lock_guard lock(state().mutex);
    state().deviceInfo[address] = info;
}

void setResolveAnswer(const std::string& ip, DWORD port) {
    std::lock_guard lock(state().mutex);
    state().resolveIp = ip;
    state().resolvePort = port;
}

// Keyed by command alone, so all users and channels get the same bytes.
void setConfigBytes(DWORD command, std::vector<uint8_t> bytes) {
    std::lock_guard lock(state().mutex);
    state().configBytes[command] = std::move(bytes);
}

// One queue serves all find handles; NET_DVR_FindNextFile_V30 takes files from its front.
void pushFoundFile(const NET_DVR_FINDDATA_V30& file) {
    std::lock_guard lock(state().mutex);
    state().foundFiles.push_back(file);
}

std::vector<NET_DVR_FINDFILE_COND> findConditions() {
    std::lock_guard lock(state().mutex);
    return state().findConditions;
}

std::vector<std::pair<NET_DVR_TIME, NET_DVR_TIME>> playbackSpans() {
    std::lock_guard lock(state().mutex);
    return state().playbackSpans;
}

// The number is handed out as it is, with no range check, for whichever playback handle asks.
void setPlaybackPos(DWORD percent) {
    std::lock_guard lock(state().mutex);
    state().playbackPos = percent;
}

void setFrameTime(const _XZ_SYSTEMTIME& time) {
    std::lock_guard lock(state().mutex);
    state().frameTime = time;
}

void setAbilityBytes(std::vector<uint8_t> bytes) {
    std::lock_guard lock(state().mutex);
    state().abilityBytes = std::move(bytes);
}

std::vector<std::vector<uint8_t>> voiceSent() {
    std::lock_guard lock(state().mutex);
    return state().voiceSent;
}

std::vector<std::vector<uint8_t>> setConfigInputs() {
    std::lock_guard lock(state().mutex);
    return state().setConfigInputs;
}

void setPictureData(std::vector<uint8_t> bytes) {
    std::lock_guard lock(state().mutex);
    state().pictureData = std::move(bytes);
}

// Gives the third player made since a reset the name "mp3", and "mp?" to a handle that is not in
// the map, such as a destroyed one. It locks the mutex itself, so the caller must not hold it.
std::string handleName(MP_HANDLE handle) {
    if (!handle) return "null";
    std::lock_guard lock(state().mutex);
    auto it = state().players.find(handle);
    return it == state().players.end() ? "mp?" : "mp" + std::to_string(it->second);
}

std::size_t openPlayerCount() {
    std::lock_guard lock(state().mutex);
    return state().players.size();
}

// Copies the function and its user pointer under one lock so they belong together. True means a
// callback thread was started, not that it has finished; waitForCallbacks waits for that.
bool fireException(DWORD type, LONG userID, LONG handle) {
    EXCEPTION_CALLBACK fn;
    void* user;
    {
        std::lock_guard lock(state().mutex);
        fn = state().cb.exception;
        user = state().cb.exceptionUser;
    }
    if (!fn) return false;
    spawn(true, [=] { fn(type, userID, handle, user); });
    return true;
}

bool fireAlarm(LONG command, const NET_DVR_ALARMER& alarmer, std::vector<char> info) {
    ALARM_MSG_CALLBACK fn;
    void* user;
    {
        std::lock_guard lock(state().mutex);
        fn = state().cb.alarm;
        user = state().cb.alarmUser;
    }
    if (!fn) return false;
    spawn(false, [=, info = std::move(info)]() mutable {
        // The captured alarmer stays const even in a mutable lambda, so a local copy gives the
        // callback an object it may change. That copy and the info bytes live only until the
        // callback's thread is done.
        NET_DVR_ALARMER a = alarmer;
        fn(command, &a, info.data(), static_cast<DWORD>(info.size()), user);
    });
    return true;
}

namespace {
// kind picks one of the handle maps in Callbacks. Fn must be the type that was registered there,
// because the map keeps the function as a plain pointer and it is cast back below.
template <class Fn, class Bytes>
bool fireData(std::map<LONG, detail::Callbacks::Data> detail::Callbacks::*kind, LONG handle,
              Bytes data, std::function<void(Fn, Bytes&, void*)> invoke) {
    detail::Callbacks::Data d;
    {
        std::lock_guard lock(state().mutex);
        auto& m = state().cb.*kind;
        auto it = m.find(handle);
        if (it == m.end() || !it->second.fn) return false;
        // The entry is copied, so the delivery still works if the handle is stopped and its entry
        // erased before the thread runs.
        d = it->second;
    }
    spawn(false, [d, data = std::move(data), invoke]() mutable {
        invoke(reinterpret_cast<Fn>(d.fn), data, d.user);
    });
    return true;
}
}  // namespace

// The bytes move into the callback thread, so the pointer the callback gets is valid only during
// that call. Empty data still causes a call, with size 0.
bool firePreviewData(LONG realHandle, DWORD dataType, std::vector<uint8_t> data) {
    return fireData<PREVIEW_DATA_CALLBACK, std::vector<uint8_t>>(
        &detail::Callbacks::preview, realHandle, std::move(data),
        [=](PREVIEW_DATA_CALLBACK fn, std::vector<uint8_t>& b, void* user) {
            fn(realHandle, dataType, b.data(), static_cast<DWORD>(b.size()), user);
        });
}

bool firePlaybackData(LONG playHandle, DWORD dataType, std::vector<uint8_t> data) {
    return fireData<PLAY_DATA_CALLBACK_V40, std::vector<uint8_t>>(
        &detail::Callbacks::playback, playHandle, std::move(data),
        [=](PLAY_DATA_CALLBACK_V40 fn, std::vector<uint8_t>& b, void* user) {
            fn(playHandle, dataType, b.data(), static_cast<DWORD>(b.size()), user);
        });
}

bool fireVoiceData(LONG voiceHandle, std::vector<char> data, BYTE audioFlag) {
    return fireData<VOICE_DATA_CALLBACK, std::vector<char>>(
        &detail::Callbacks::voice, voiceHandle, std::move(data),
        [=](VOICE_DATA_CALLBACK fn, std::vector<char>& b, void* user) {
            fn(voiceHandle, b.data(), static_cast<DWORD>(b.size()), audioFlag, user);
        });
}

bool exceptionCallbackInstalled() {
    std::lock_guard lock(state().mutex);
    return state().cb.exception != nullptr;
}

// Counts from the moment the callback is fired until it has returned, so a thread that has not yet
// entered the callback is included.
std::size_t exceptionCallbacksRunning() {
    std::lock_guard lock(state().mutex);
    return state().exceptionsRunning;
}

}  // namespace orvo::fakesdk
