// Plays one stream file through a player handle on the OpenAL device that
// the environment names (ALSOFT_DRIVERS, ALSOFT_CONF), waits until its sound
// has played, and ends: the device closes with the process, which completes
// the wave driver's file.
//
//   player_audio_child STREAM VOLUME FIRST [pause] [builtin] [rtp]
//
// STREAM holds a media header and the stream: test units, or with
// "builtin" a stream for the player's own splitters. The FIRST bytes after
// the header go in alone and must make the sound output; the volume is set
// then, before the output starts, and the rest follows. With "pause", play
// pauses once the sound queue is full and resumes after the read thread has
// taken in the rest of the stream. Prints "played" and "drawn N" (pictures
// shown) at the end; exits 1 on a time-out. With "rtp" the stream after the
// header holds RTP packets, each led by its u32 little-endian length, and
// each packet goes in as a block of its own, as RTSP links hand them on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "AudioSupport.h"
#include "InterfaceModule/HandleManager.h"
#include "ManageModule/MPManager.h"

namespace {

bool WaitUntil(const char* what, int seconds, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            std::printf("timed out waiting for %s\n", what);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool g_rtp = false;
size_t g_packetsIn = 0;  // bytes of the range being put in that went in already

MP_RESULT Input(MP_HANDLE h, const uint8_t* p, size_t n) {
    if (!g_rtp) {
        const _MP_STREAM_DATA_ d{1, static_cast<uint32_t>(n), p};
        return MP_InputData(h, &d, 0);
    }
    while (g_packetsIn + 4 <= n) {
        const uint8_t* q = p + g_packetsIn;
        const size_t length = q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<size_t>(q[3]) << 24);
        if (g_packetsIn + 4 + length > n) break;
        const _MP_STREAM_DATA_ d{1, static_cast<uint32_t>(length), q + 4};
        const MP_RESULT rc = MP_InputData(h, &d, 0);
        if (rc != MP_OK) return rc;
        g_packetsIn += 4 + length;
    }
    g_packetsIn = 0;
    return MP_OK;
}

int Play(const audiotest::Bytes& stream, uint16_t volume, size_t firstBytes, bool pause,
         bool builtin) {
    audiotest::InstallSoundWorkers(builtin);
    MP_HANDLE h = nullptr;
    int view = 0;
    if (stream.size() < 40 + firstBytes || MP_CreateHandle(&h, 1) != MP_OK) {
        std::printf("no stream or no handle\n");
        return 1;
    }
    (void)MP_SetVideoEngine(h, 3);
    (void)MP_SetVideoWindow(h, &view, 0, 0);
    const _MP_STREAM_PARA_ mode{1, 0};
    const _MP_STREAM_DATA_ header{0, 40, stream.data()};
    if (MP_SetStreamMode(h, &mode) != MP_OK || MP_OpenStream(h, &header) != MP_OK ||
        MP_Play(h) != MP_OK) {
        std::printf("the stream did not open\n");
        return 1;
    }
    mp::CMPManager* m = mp::FindLiveHandle(h).get();
    auto unread = [&] {
        const uint8_t* p = nullptr;
        uint32_t n = 0;
        m->Source()->PeekCycleBuf(0)->GetData(&p, &n);
        return n;
    };
    auto free = [&] {
        uint32_t n = 0xFFFF;
        mp::CAudioPlay* r = audiotest::SoundRendererOf(m->Renderer());
        return r != nullptr && r->GetBufferValue(5, &n) == MP_OK ? n : 0xFFFFu;
    };
    // The first bytes alone make the sound output; then the volume.
    if (Input(h, stream.data() + 40, firstBytes) != MP_OK) return 1;
    if (!WaitUntil("the sound output", 10, [&] {
            mp::CAudioPlay* r = audiotest::SoundRendererOf(m->Renderer());
            return r != nullptr && r->Sound() != nullptr;
        }))
        return 1;
    (void)MP_SetVolume(h, volume);
    const size_t rest = 40 + firstBytes;
    if (!WaitUntil("the input buffer", 10, [&] {
            return rest == stream.size() ||
                   Input(h, stream.data() + rest, stream.size() - rest) == MP_OK;
        }))
        return 1;
    const _MP_STREAM_DATA_ end{1, MP_STREAM_END, nullptr};
    (void)MP_InputData(h, &end, 0);
    if (pause) {
        if (!WaitUntil("a full sound queue", 20, [&] { return free() == 0; })) return 1;
        (void)MP_Pause(h);
        if (!WaitUntil("the read thread", 20, [&] { return unread() == 0; })) return 1;
        (void)MP_Play(h);
    }
    if (!WaitUntil("the end of the sound", 60, [&] {
            mp::CAudioPlay* r = audiotest::SoundRendererOf(m->Renderer());
            return unread() == 0 && free() == mp::MP_SOUND_QUEUE_NODES &&
                   r->Sound()->PendingBuffers() == 0;
        }))
        return 1;
    uint32_t pictures = 0;
    for (size_t at = 40; !builtin && at + sizeof(testbench::UnitHead) <= stream.size();) {
        testbench::UnitHead u;
        std::memcpy(&u, stream.data() + at, sizeof(u));
        if (u.total < sizeof(u)) break;
        if (u.kind == testbench::kVideo) ++pictures;
        at += u.total;
    }
    if (!WaitUntil("the pictures", 20, [&] { return testbench::B().draws.load() >= pictures; }))
        return 1;
    std::printf("played\n");
    (void)MP_Stop(h);
    std::printf("drawn %u\n", testbench::B().draws.load());
    (void)MP_Close(h);
    (void)MP_DestroyHandle(h);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s STREAM VOLUME FIRST [pause] [builtin] [rtp]\n", argv[0]);
        return 2;
    }
    const audiotest::Bytes stream = audiotest::ReadBytes(argv[1]);
    const auto volume = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 0));
    const size_t first = std::strtoul(argv[3], nullptr, 0);
    bool pause = false;
    bool builtin = false;
    for (int i = 4; i < argc; ++i) {
        pause = pause || std::strcmp(argv[i], "pause") == 0;
        builtin = builtin || std::strcmp(argv[i], "builtin") == 0;
        g_rtp = g_rtp || std::strcmp(argv[i], "rtp") == 0;
    }
    const int rc = Play(stream, volume, first, pause, builtin);
    std::fflush(stdout);
    return rc;
}
