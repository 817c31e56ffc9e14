// What a device sends a playback: the link reply of a request kind, then
// packets and receive statuses into the session's receive function. The
// first byte picks the kind; each later record is a status byte, a u16
// length and that many bytes handed over as one frame (a buffer exactly
// as long, so a read past it is caught). Every block the data callbacks
// get is read whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkPlayback.h>
#include "module/vod/NetVODSession.h"
#include "module/vod/VODRequest.h"

using namespace netsdk;

namespace {

volatile uint8_t g_sink;

void Touch(const uint8_t* buf, uint32_t len) {
    uint8_t x = 0;
    for (uint32_t i = 0; i < len; ++i) {
        x ^= buf[i];
    }
    g_sink = x;
}

void CALLBACK OnData(LONG, DWORD type, BYTE* buf, DWORD len, void*) {
    if ((type != PLAYBACK_DATA_HEADER && type != PLAYBACK_DATA_STREAM) ||
        (type == PLAYBACK_DATA_HEADER && len != 40)) {
        std::abort();
    }
    Touch(buf, len);
}

void OldData(int32_t, uint32_t, uint8_t* buf, uint32_t len, uint32_t) {
    Touch(buf, len);
}

bool Started() {
    static const bool s = [] {
        NET_DVR_Init();
        NET_DVR_SetLogPrint(FALSE);
        return true;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Started();
    if (size < 3) {
        return 0;
    }
    const uint32_t kind = 1 + data[0] % 6;
    size_t at = 1;
    // The reply: a u16 length and its bytes.
    const size_t replyLen = std::min<size_t>((data[at] << 8 | data[at + 1]), size - at - 2);
    at += 2;
    std::unique_ptr<uint8_t[]> reply(new uint8_t[replyLen == 0 ? 1 : replyLen]);
    std::memcpy(reply.get(), data + at, replyLen);
    at += replyLen;
    VOD_REPLY_INFO info;
    const Result r = ParseVODReply(kind, reply.get(), static_cast<uint32_t>(replyLen), &info);
    // A by-file header is copied from the reply: it must fit its buffer.
    if (r.ok() && IsByNameKind(kind) && info.dwHeaderLen > 100) {
        std::abort();
    }

    std::unique_ptr<CNetVODSession> s(new CNetVODSession());
    if (!s->VODInit().ok()) {
        return 0;
    }
    __VOD_PARA p;
    std::memset(&p, 0, sizeof p);
    p.dwType = kind;
    p.dwCommand = IsByNameKind(kind) ? 0x30101 : 0x30102;
    s->AdoptRequest(1, p);
    (void)s->VODFuncSetPlayDataCallBack_V40(&OnData, nullptr);
    (void)s->VODFuncSetPlayDataCallBack(&OldData, 0);
    while (at + 3 <= size) {
        const uint8_t st = data[at];
        const size_t n = std::min<size_t>((data[at + 1] << 8 | data[at + 2]), size - at - 3);
        at += 3;
        std::unique_ptr<uint8_t[]> frame(new uint8_t[n == 0 ? 1 : n]);
        std::memcpy(frame.get(), data + at, n);
        at += n;
        const uint32_t status = st < 200 ? 0 : (st < 240 ? 10 : st);
        const int rc = CNetVODSession::RecvDataCallBack(s.get(), frame.get(),
                                                        static_cast<uint32_t>(n), status);
        uint32_t pos = 0;
        if (!s->VODCtrlGetPos(&pos).ok() || (pos > 100 && pos != 200)) {
            std::abort();
        }
        if (rc != 0) {
            break;
        }
    }
    return 0;
}
