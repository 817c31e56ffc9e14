// Frames of a voice link into the session's receive callback. The first
// input byte picks the link kind (0x30500: a length word before the audio;
// 0x111030: a length word and a type word), the device's audio type and
// the local-audio flag; the rest is the frame, exactly as long as the
// input (so a read past it is caught). Every piece handed to the voice
// callback must lie inside the frame, be 160 bytes for G.711 and the whole
// audio otherwise, and is read whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <netsdk/NetSdk.h>
#include "module/voice/VoiceTalkSession.h"

using namespace netsdk;

namespace {

volatile uint8_t g_sink;

struct Expect {
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    uint32_t type = 0;
    uint32_t head = 0;
    bool local = false;
    uint32_t calls = 0;
};
Expect g_expect;

void CALLBACK OnData(LONG handle, char* buf, DWORD len, BYTE flag, void*) {
    const auto* p = reinterpret_cast<const uint8_t*>(buf);
    const Expect& e = g_expect;
    if (e.local || flag != 1 || handle != 7 || p < e.begin || p + len > e.end) {
        std::abort();
    }
    const auto whole = static_cast<DWORD>(e.end - e.begin) - e.head;
    if ((e.type == 1 || e.type == 2) ? len != 160 : len != whole) {
        std::abort();
    }
    uint8_t x = 0;
    for (DWORD i = 0; i < len; ++i) {
        x ^= p[i];
    }
    g_sink = x;
    ++g_expect.calls;
}

constexpr uint32_t kTypes[4] = {0, 1, 2, 6};

// One session per link kind, audio type and local-audio flag, never linked
// (static, so that their buffers go with them at exit).
CVoiceTalkSession g_sessions[2][4][2];
bool g_ready[2][4][2] = {};

CVoiceTalkSession* Session(int kind, int type, int local) {
    CVoiceTalkSession* s = &g_sessions[kind][type][local];
    if (!g_ready[kind][type][local]) {
        static const bool init = [] {
            NET_DVR_Init();
            NET_DVR_SetLogPrint(FALSE);
            return true;
        }();
        (void)init;
        VOICETALKPARA para{};
        para.lUserID = 1;
        para.bLocalAudio = local;
        para.dwLinkCommand = kind == 0 ? 0x30500 : 0x111030;
        para.fVoiceDataCallBack = &OnData;
        if (!s->InitSession(7, &para).ok()) {
            std::abort();
        }
        s->SetDeviceAudioType(kTypes[type]);
        g_ready[kind][type][local] = true;
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int kind = data[0] & 1;
    const int type = (data[0] >> 1) & 3;
    const int local = (data[0] >> 3) & 1;
    CVoiceTalkSession* s = Session(kind, type, local);
    const size_t n = size - 1;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[n == 0 ? 1 : n]);
    if (n != 0) {
        std::memcpy(frame.get(), data + 1, n);
    }
    const uint32_t head = kind == 0 ? 4 : 8;
    g_expect = Expect{frame.get(), frame.get() + n, kTypes[type], head, local != 0, 0};
    if (CVoiceTalkSession::RecvDataCallBack(s, frame.get(), static_cast<uint32_t>(n), 0) != 0) {
        std::abort();
    }
    // A frame of at least its head and another type word than 02 00 00 00
    // is delivered unless the session plays locally; G.711 keeps whole
    // 160-byte pieces only.
    const bool dropped =
        n < head || local != 0 ||
        (kind == 1 && frame[4] == 2 && frame[5] == 0 && frame[6] == 0 && frame[7] == 0);
    const uint32_t audio = n < head ? 0 : static_cast<uint32_t>(n) - head;
    uint32_t want = 0;
    if (!dropped) {
        want = (kTypes[type] == 1 || kTypes[type] == 2) ? audio / 160 : (audio != 0 ? 1 : 0);
    }
    if (g_expect.calls != want) {
        std::abort();
    }
    return 0;
}
