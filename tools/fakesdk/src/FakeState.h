// The fake's shared state: the call log, scripts, holds, answers and the
// installed callbacks, behind one mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <fakesdk/FakeSdk.h>

namespace orvo::fakesdk::detail {

struct Callbacks {
    EXCEPTION_CALLBACK exception = nullptr;
    void* exceptionUser = nullptr;
    ALARM_MSG_CALLBACK alarm = nullptr;
    void* alarmUser = nullptr;
    struct Data {
        void* fn = nullptr;
        void* user = nullptr;
    };
    std::map<LONG, Data> preview, playback, voice;
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    std::map<std::string, std::deque<Outcome>, std::less<>> queued;
    std::map<std::string, Outcome, std::less<>> standing;
    std::map<std::string, std::size_t, std::less<>> held;  // waiting callers
    std::set<std::string, std::less<>> holding;
    std::map<std::string, NET_DVR_LOGIN_DEVICEINFO> deviceInfo;
    std::string resolveIp = "192.0.2.10";
    DWORD resolvePort = 8000;
    std::map<DWORD, std::vector<uint8_t>> configBytes;
    std::vector<uint8_t> pictureData;
    std::vector<uint8_t> abilityBytes;
    std::vector<std::vector<uint8_t>> setConfigInputs;
    std::vector<std::vector<uint8_t>> voiceSent;
    std::map<std::string, LONG> counters;
    std::map<MP_HANDLE, int> players;
    int playersMade = 0;
    Callbacks cb;
    std::vector<std::thread> fired;
    std::size_t exceptionsRunning = 0;
    std::set<std::thread::id> callbackThreads;
    // Record search and playback.
    std::deque<NET_DVR_FINDDATA_V30> foundFiles;
    std::vector<NET_DVR_FINDFILE_COND> findConditions;
    std::vector<std::pair<NET_DVR_TIME, NET_DVR_TIME>> playbackSpans;
    DWORD playbackPos = 0;
    _XZ_SYSTEMTIME frameTime{};
};

State& state();

// Text of a call's arguments: numbers in decimal, texts quoted, secrets as
// "***", pointers as "ptr" or "null", player handles by name.
class Args {
public:
    struct Text {
        explicit Text(const char* text) : s(text) {}
        const char* s;
    };
    struct Secret {
        explicit Secret(const char* text) : s(text) {}
        const char* s;
    };
    struct Raw {
        template <class P>
        explicit Raw(P* p) : set(p != nullptr) {}
        template <class R, class... A>
        explicit Raw(R (*p)(A...)) : set(p != nullptr) {}
        explicit Raw(std::nullptr_t) : set(false) {}
        bool set;
    };
    struct Player {
        MP_HANDLE h;
    };

    template <class T>
    Args& operator<<(const T& v) {
        sep();
        if constexpr (sizeof(T) == 1)
            out_ << static_cast<int>(v);
        else
            out_ << v;
        return *this;
    }
    Args& operator<<(const Text& t);
    Args& operator<<(const Secret& t);
    Args& operator<<(const Raw& r);
    Args& operator<<(const Player& p);
    Args& ptr(const void* p) { return *this << Raw(p); }
    std::string str() const { return out_.str(); }

private:
    void sep() {
        if (n_++) out_ << ", ";
    }
    std::ostringstream out_;
    int n_ = 0;
};

// Logs the call, waits while the function is held, and gives the scripted
// outcome or the natural one; the calling thread's last error is set.
long long call(const char* function, const Args& args, long long natural);
void setLastError(uint32_t error);
LONG nextHandle(const char* kind);

}  // namespace orvo::fakesdk::detail
