// The link ID of a module session that several of its threads use.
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

#include "base/protocol/CommandLink.h"

namespace netsdk {

class CSessionLink {
public:
    // Publishes a newly opened link; once stopping is set the link is
    // closed instead and the result is false.
    bool Publish(int linkID, const std::atomic<int32_t>& stopping) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (stopping.load() == 0) {
                m_id.store(linkID);
                return true;
            }
        }
        CloseCommandConnection(linkID).Ignore();
        return false;
    }
    // Retires the ID and closes its link; nothing when none is published.
    void Close() {
        int link = -1;
        {
            std::lock_guard<std::mutex> g(m_lock);
            link = m_id.exchange(-1);
        }
        if (link != -1) {
            CloseCommandConnection(link).Ignore();
        }
    }
    // f(link ID, or -1 when none) with the ID held in place.
    template <typename F>
    void WithLink(F&& f) {
        std::lock_guard<std::mutex> g(m_lock);
        f(m_id.load());
    }
    int Load() const { return m_id.load(); }

private:
    std::mutex m_lock;
    std::atomic<int> m_id{-1};
};

}  // namespace netsdk

#endif
