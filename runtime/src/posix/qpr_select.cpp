// select and a poll that survives signals.
#include <errno.h>
#include <poll.h>
#include <sys/select.h>

#include "qpr_internal.h"

// Waits until descriptors are ready, through select or through a poll that restarts after signals.
// The caller's timeval is never written, whereas QPR_PollEx stores the time still left back
// through pTimeOut, so a caller can hand the same variable to several calls and keep one overall
// limit.
int32_t QPR_Select(int32_t nFds, fd_set* pRead, fd_set* pWrite, fd_set* pError,
                   const struct timeval* pTimeOut) noexcept {
    if (pTimeOut == nullptr) return select(nFds, pRead, pWrite, pError, nullptr);
    timeval copy = *pTimeOut;  // select may lower it; the caller's stays as given
    return select(nFds, pRead, pWrite, pError, &copy);
}

int32_t QPR_FdIsSet(int32_t hFd, fd_set* pSet) noexcept {
    if (pSet == nullptr || hFd < 0 || hFd >= FD_SETSIZE) return 0;
    return FD_ISSET(hFd, pSet) ? 1 : 0;
}

int32_t QPR_PollEx(struct pollfd* pFds, int32_t nCount, int32_t* pTimeOut) noexcept {
    if (pFds == nullptr && nCount > 0) return -1;
    if (nCount < 0) {
        errno = EINVAL;
        return -1;
    }
    const auto count = static_cast<nfds_t>(nCount);
    if (pTimeOut == nullptr || *pTimeOut < 0) {
        int n;
        do {
            n = poll(pFds, count, -1);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    int32_t left = *pTimeOut;
    int n;
    for (;;) {
        // Each round charges only its own duration: with left at 500, a signal after 120 ms leaves
        // 380 for the next poll.
        const uint64_t start = qpr::MonoMilliSeconds();
        n = poll(pFds, count, left);
        const auto took = static_cast<int64_t>(qpr::MonoMilliSeconds() - start);
        left = took >= left ? 0 : static_cast<int32_t>(left - took);
        if (n >= 0 || errno != EINTR || left == 0) break;
    }
    if (n == 0) left = 0;  // a poll that timed out used up all of the time
    *pTimeOut = left;
    return n;
}
