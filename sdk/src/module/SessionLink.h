// The long command link of a module session (alarm, voice talk, preview,
// search, playback) and the way every module brings it up: open the link,
// publish its ID, send the request on it, and while the device answers
// status 30 (it has forgotten the login) log in again and try once more.
//
// The ID is published and retired under a lock of its own: a stop wakes
// the link (StopLinkInConnection) inside WithLink, so it never meets an ID
// that another thread of the session has closed meanwhile, which the link
// table may already have handed out again. The link's own receive callback
// reads the ID with Load() only: a stop holds the lock while it joins that
// thread.
#ifndef NET_SDK_SESSIONLINK_H
#define NET_SDK_SESSIONLINK_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/globalcontrol/Result.h"
#include "base/protocol/CommandLink.h"
#include "base/protocol/Protocol.h"

namespace netsdk {

// Relogins per link attempt while the device keeps answering status 30.
constexpr int kMaxRelogins = 8;

class CSessionLink {
public:
    // Publishes a newly opened link; once stopping is set the link is
    // closed instead and the result is false.
    bool Publish(int linkID, const std::atomic<int32_t>& stopping);
    // Publishes a newly opened link of a session that does not check for a
    // stop here.
    void Publish(int linkID);
    // Opens a long link for cond (callback null: no receive thread) and
    // publishes it as above (stopping null: always). A stop that came first
    // gives error 12 and leaves no link; *linkID is the ID or -1.
    [[nodiscard]] Result Open(__CONNECT_COND* cond, RECV_DATA_CALLBACK callback, void* ctx,
                              const std::atomic<int32_t>* stopping, int* linkID);
    // A TCP link of the user for command: the device's user ID and
    // protocol version of the login, the device address and the client
    // version.
    [[nodiscard]] static Result UserLinkCond(int userID, uint32_t command, __CONNECT_COND* cond);
    // The request with header on link and its reply, whose body is dropped;
    // the reply's status goes to *status.
    [[nodiscard]] static Result Exchange(int linkID, uint32_t command, const void* body,
                                         uint32_t length, uint32_t* status);
    // Retires the ID and closes its link; nothing when none is published.
    void Close();
    // f(link ID, or -1 when none) with the ID held in place.
    template <typename F>
    void WithLink(F&& f) {
        std::lock_guard<std::mutex> g(m_lock);
        f(m_id.load());
    }
    int Load() const { return m_id.load(); }

    // Runs attempt(&status) until it succeeds, which links the session.
    // An attempt opens (Open) and sends; on failure it writes the status of
    // the device's reply to status (left 0 when no reply came). After a
    // failed attempt the published link is closed; when the status was 30,
    // fewer than kMaxRelogins relogins went before and no stop began, the
    // user is logged in again and the next attempt follows; otherwise the
    // attempt's failure is the result. A stop seen before an attempt gives
    // error 12 (stopping null: not checked).
    template <typename Attempt>
    [[nodiscard]] Result Connect(int userID, const std::atomic<int32_t>* stopping,
                                 Attempt&& attempt) {
        int relogins = 0;
        for (;;) {
            if (Stopping(stopping)) {
                return StoppedMeanwhile();
            }
            uint32_t status = 0;
            const Result r = attempt(&status);
            if (r.ok()) {
                return r;
            }
            Close();
            if (status != kStatusNeedRelogin || relogins >= kMaxRelogins || Stopping(stopping) ||
                !Relogin(userID, relogins + 1)) {
                return r;
            }
            ++relogins;
        }
    }

private:
    static bool Stopping(const std::atomic<int32_t>* stopping) {
        return stopping != nullptr && stopping->load() != 0;
    }
    static Result StoppedMeanwhile();
    // ReLogonDevice; true when the user is logged in again.
    static bool Relogin(int userID, int round);

    std::mutex m_lock;
    std::atomic<int> m_id{-1};
};

}  // namespace netsdk

#endif
