// The one door of the SDK's exported functions. Each exported function is
// this barrier around one call into the layer that does the work: the
// barrier checks that the SDK is started (error 3), turns an exception into
// error 41, and stores the call's result as the calling thread's last error
// (0 after success) - the only place where the last error is written.
#ifndef NET_SDK_EXPORTBARRIER_H
#define NET_SDK_EXPORTBARRIER_H

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/globalcontrol/Result.h"

namespace netsdk {

enum class StartCheck { kRequired, kNone };

// work(T& out) returns the result and, on success, the value in out; the
// export returns out on success and failure otherwise.
template <typename T, typename F>
T ExportValue(T failure, F&& work, StartCheck check = StartCheck::kRequired) noexcept {
    GlobalCtrlInstance* g = GetGlobalCtrl();
    T out = failure;
    Result r;
    try {
        r = check == StartCheck::kRequired ? g->CheckInitState() : kOk;
        if (r.ok()) {
            r = work(out);
        }
    } catch (...) {
        r = Fail(NET_DVR_ERR_RESOURCE);
    }
    g->SetLastError(r.code());
    return r.ok() ? out : failure;
}

// work() returns the result; the export returns TRUE or FALSE.
template <typename F>
BOOL ExportBool(F&& work, StartCheck check = StartCheck::kRequired) noexcept {
    return ExportValue<BOOL>(
        FALSE,
        [&](BOOL& out) {
            out = TRUE;
            return work();
        },
        check);
}

}  // namespace netsdk

#endif
