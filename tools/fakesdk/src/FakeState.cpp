/*
 * Decides what a faked function returns: call() logs it, blocks while a test holds that name, then
 * takes a scripted outcome or the natural value. Args builds the logged text. The state sits
 * behind one mutex, but the last error is per thread and needs no lock.
 */
#include "FakeState.h"

#include <algorithm>

namespace orvo::fakesdk::detail {

namespace {
thread_local uint32_t tLastError = 0;
}

State& state() {
    static State s;
    return s;
}

void setLastError(uint32_t error) {
    tLastError = error;
}

uint32_t lastError() {
    return tLastError;
}

Args& Args::operator<<(const Text& t) {
    sep();
    if (t.s)
        out_ << '"' << t.s << '"';
    else
        out_ << "null";
    return *this;
}

Args& Args::operator<<(const Secret& t) {
    sep();
    out_ << (t.s ? "\"***\"" : "null");
    return *this;
}

Args& Args::operator<<(const Raw& r) {
    sep();
    out_ << (r.set ? "ptr" : "null");
    return *this;
}

Args& Args::operator<<(const Player& p) {
    sep();
    out_ << handleName(p.h);
    return *this;
}

long long call(const char* function, const Args& args, long long natural) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.calls.push_back(
        {function, args.str(), std::this_thread::get_id(), std::chrono::steady_clock::now()});
    s.changed.notify_all();
    if (s.holding.count(function)) {
        ++s.held[function];
        s.changed.notify_all();
        // The wait gives up the mutex, so other calls and the release can go on meanwhile.
        s.changed.wait(lock, [&] { return !s.holding.count(function); });
        --s.held[function];
    }
    Outcome o{natural, 0};
    // A queued outcome is used up by one call; the standing one stays for later calls.
    if (auto q = s.queued.find(function); q != s.queued.end() && !q->second.empty()) {
        o = q->second.front();
        q->second.pop_front();
    } else if (auto st = s.standing.find(function); st != s.standing.end()) {
        o = st->second;
    }
    // An unscripted call sets the error back to 0.
    tLastError = o.error;
    return o.value;
}

LONG nextHandle(const char* kind) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A kind without a counter starts at 0.
    return s.counters[kind]++;
}

}  // namespace orvo::fakesdk::detail
