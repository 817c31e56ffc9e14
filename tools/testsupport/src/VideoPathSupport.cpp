/*
 * Supports tests of the whole path from a stream to the drawn picture. MakePathStream encodes a
 * test pattern and has ffmpeg decode it into reference frames; OpenLivePlayer and InputBlocks play
 * a stream through the player. While a RecordingDisplays lives, the displays the player makes are
 * wrapped, and every frame drawn is passed to it along with the pixels read back. It must
 * therefore exist before the player creates its display.
 */
#include <testsupport/VideoPathSupport.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

namespace videopath {

namespace {

// The factory is a plain function pointer and carries no context, so the recorder and the built-in
// factories are kept here. Only one recorder can be active at a time.
RecordingDisplays* g_recorder = nullptr;
mp::MP_MODULE_FACTORIES g_builtin{};

// The built-in display with a recorder behind every draw.
class RecordingDisplay : public mp::IDisplay {
public:
    // Takes ownership of the real display.
    explicit RecordingDisplay(mp::IDisplay* real) : m_real(real) {}
    MP_RESULT InitDisplay(void* hostView) override {
        m_host = static_cast<mp::CHostView*>(hostView);
        return m_real->InitDisplay(hostView);
    }
    MP_RESULT DisplayFrame(const DATA_NODE* node, const mp::MP_RECT* rect) override {
        // Drawn first, so that the read-back below finds this frame and not the one before.
        const MP_RESULT rc = m_real->DisplayFrame(node, rect);
        if (node != nullptr && g_recorder != nullptr) {
            Draw d;
            const VIDEO_DISPLAY_PARA& p = node->para.video;
            d.frameNum = p.nFrameNum;
            d.timeStamp = p.nTimeStamp;
            d.width = p.nWidth;
            d.height = p.nHeight;
            // A full-size Y plane and two quarter-size planes: 352x288 takes 352 * 288 * 3 / 2 =
            // 152064 bytes. Copied, as the recorder keeps the draw after this call.
            d.yv12.assign(node->pBuf,
                          node->pBuf + static_cast<size_t>(p.nWidth) * p.nHeight * 3 / 2);
            if (m_host != nullptr && !m_host->Subviews().empty())
                d.readOk =
                    m_host->Subviews().back()->ReadPixels(&d.rgba, &d.readWidth, &d.readHeight);
            g_recorder->Add(std::move(d));
        }
        return rc;
    }
    MP_RESULT RegisterDrawCB(mp::MP_DRAW_CB cb, void* user, uint32_t region,
                             uint32_t value) override {
        return m_real->RegisterDrawCB(cb, user, region, value);
    }
    MP_RESULT RefreshView(void* view) override { return m_real->RefreshView(view); }

private:
    std::unique_ptr<mp::IDisplay> m_real;
    mp::CHostView* m_host = nullptr;
};

mp::IDisplay* MakeRecordingDisplay(int engine) {
    mp::IDisplay* real = g_builtin.pfnMakeDisplay(engine);
    return real != nullptr ? new RecordingDisplay(real) : nullptr;
}

// at + n must not pass the end of the data; it is not checked.
Bytes Slice(const Bytes& all, size_t at, size_t n) {
    return Bytes(all.begin() + static_cast<ptrdiff_t>(at),
                 all.begin() + static_cast<ptrdiff_t>(at + n));
}

}  // namespace

// Turns a decoded frame, planes in the order Y, U, V, into the order Y, V, U that the recorded
// draws use. For 16x16, a is 256, so U starts at 256 and V at 256 + 64 = 320.
Bytes PathStream::Yv12(size_t i) const {
    const Bytes& f = yuv[i];
    const size_t a = static_cast<size_t>(width) * height;
    Bytes out = Slice(f, 0, a);
    const Bytes v = Slice(f, a + a / 4, a / 4);
    const Bytes u = Slice(f, a, a / 4);
    out.insert(out.end(), v.begin(), v.end());
    out.insert(out.end(), u.begin(), u.end());
    return out;
}

// Needs gst-launch-1.0 and ffmpeg, and throws if one of them fails. The encoder's output is split
// by a tee: one branch is wrapped into the program stream the player gets, the other is saved bare
// and decoded for reference, so both hold the same coded pictures.
PathStream MakePathStream(const peers::TempDir& dir, const std::string& name, uint32_t width,
                          uint32_t height, int frames, const std::string& encoder) {
    PathStream s;
    s.width = width;
    s.height = height;
    s.ps = dir.Path(name + ".ps");
    const std::string es = dir.Path(name + ".264");
    const std::string size = "width=" + std::to_string(width) + ",height=" + std::to_string(height);
    const std::string gst = "gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(frames) +
                            " pattern=smpte horizontal-speed=3 ! video/x-raw," + size +
                            ",framerate=25/1 ! x264enc " + encoder +
                            ",stream-format=byte-stream ! tee name=t ! queue ! h264parse ! "
                            "mpegpsmux ! filesink location='" +
                            s.ps + "' t. ! queue ! filesink location='" + es + "'";
    if (!peers::Run(gst)) throw std::runtime_error("GStreamer failed: " + gst);
    const std::string yuv = dir.Path(name + ".yuv");
    const std::string rgb = dir.Path(name + ".rgb");
    // The same stream is decoded twice, to the raw planes and to RGB with limited range and BT.601
    // named outright, so that the conversion does not rest on a guess by ffmpeg.
    if (!peers::Run("ffmpeg -v error -y -threads 1 -i '" + es + "' -f rawvideo -pix_fmt yuv420p '" +
                    yuv + "'") ||
        !peers::Run("ffmpeg -v error -y -threads 1 -i '" + es +
                    "' -vf scale=in_range=tv:in_color_matrix=bt601,format=rgb24 -f rawvideo '" +
                    rgb + "'"))
        throw std::runtime_error("ffmpeg could not decode " + es);
    const Bytes y = peers::ReadFile(yuv);
    const Bytes r = peers::ReadFile(rgb);
    const size_t a = static_cast<size_t>(width) * height;
    // Only whole frames are taken; a shorter rest at the end of the file is left out.
    for (size_t at = 0; at + a * 3 / 2 <= y.size(); at += a * 3 / 2)
        s.yuv.push_back(Slice(y, at, a * 3 / 2));
    for (size_t at = 0; at + a * 3 <= r.size(); at += a * 3) s.rgb.push_back(Slice(r, at, a * 3));
    return s;
}

Bytes MediaInfoHeader(uint16_t systemFormat, uint16_t videoCodec) {
    Bytes h(40, 0);
    h[0] = 'I';
    h[1] = 'M';
    h[2] = 'Z';
    h[3] = 'X';
    // 16-bit values are stored low byte first: 0x0102 becomes 02 01.
    h[8] = static_cast<uint8_t>(systemFormat);
    h[9] = static_cast<uint8_t>(systemFormat >> 8);
    h[10] = static_cast<uint8_t>(videoCodec);
    h[11] = static_cast<uint8_t>(videoCodec >> 8);
    return h;
}

// The caller owns the handle returned. The chain below stops at the first step that fails, and the
// handle is then destroyed, so null leaves nothing to clean up.
MP_HANDLE OpenLivePlayer(mp::CHostView* host, const Bytes& header) {
    MP_HANDLE h = nullptr;
    if (MP_CreateHandle(&h, MP_THREAD_PLAIN) != MP_OK) return nullptr;
    _MP_STREAM_PARA_ mode{1, 0};
    _MP_STREAM_DATA_ head{0, static_cast<uint32_t>(header.size()), header.data()};
    if (MP_SetVideoEngine(h, MP_ENGINE_OPENGLES) != MP_OK ||
        MP_SetVideoWindow(h, host, 0, 0) != MP_OK || MP_SetStreamMode(h, &mode) != MP_OK ||
        MP_OpenStream(h, &head) != MP_OK || MP_Play(h) != MP_OK) {
        (void)MP_DestroyHandle(h);
        return nullptr;
    }
    return h;
}

bool InputBlocks(MP_HANDLE h, const std::vector<Bytes>& blocks) {
    for (const Bytes& b : blocks) {
        _MP_STREAM_DATA_ d{1, static_cast<uint32_t>(b.size()), b.data()};
        MP_RESULT rc = MP_E_BUFFULL;
        // A full buffer is no error but a sign to wait for the player: the same block is offered
        // up to 20000 times, 1 ms apart, which is at least 20 seconds. Any other failure ends the
        // input at once.
        for (int i = 0; i < 20000 && rc == MP_E_BUFFULL; ++i) {
            rc = MP_InputData(h, &d, 0);
            if (rc == MP_E_BUFFULL) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (rc != MP_OK) return false;
    }
    // The end of the stream is told by a length of MP_STREAM_END without data.
    _MP_STREAM_DATA_ end{1, MP_STREAM_END, nullptr};
    return MP_InputData(h, &end, 0) == MP_OK;
}

// size must be above zero, or the loop would not advance. The last block may be shorter: 10 bytes
// in blocks of 4 give 4, 4 and 2.
std::vector<Bytes> Blocks(const Bytes& data, size_t size) {
    std::vector<Bytes> blocks;
    for (size_t at = 0; at < data.size(); at += size) {
        const size_t n = std::min(size, data.size() - at);
        blocks.push_back(Slice(data, at, n));
    }
    return blocks;
}

RecordingDisplays::RecordingDisplays() : RecordingDisplays(nullptr) {}

RecordingDisplays::RecordingDisplays(std::function<void(const Draw&)> onDraw)
    : m_onDraw(std::move(onDraw)) {
    // Resets first, so that the factories read next are the built-in ones and not those of an
    // earlier recorder, whose wrapper would then call itself.
    mp::SetPlayerModuleFactories(nullptr);
    g_builtin = mp::GetPlayerModuleFactories();
    mp::MP_MODULE_FACTORIES f = g_builtin;
    f.pfnMakeDisplay = &MakeRecordingDisplay;
    // Set before the factories are installed, so the first wrapped display already finds its
    // recorder.
    g_recorder = this;
    mp::SetPlayerModuleFactories(&f);
}

RecordingDisplays::~RecordingDisplays() {
    // Put back first, so no new display is wrapped; one made earlier goes on drawing, but finds no
    // recorder.
    mp::SetPlayerModuleFactories(nullptr);
    g_recorder = nullptr;
}

void RecordingDisplays::Add(Draw d) {
    // Called without the lock, so the callback may itself use Count() or Draws(). It is done
    // before the count rises, so a waiter woken for n draws knows that n callbacks have returned.
    if (m_onDraw) m_onDraw(d);
    std::lock_guard<std::mutex> lock(m_lock);
    // With a callback the frames are only counted, not kept, and Draws() stays empty.
    if (!m_onDraw) m_draws.push_back(std::move(d));
    ++m_count;
    m_cond.notify_all();
}

// count is the total since the recorder was made, not the number of further draws; false means the
// time ran out first.
bool RecordingDisplays::WaitForDraws(size_t count, int seconds) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cond.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_count >= count; });
}

std::vector<Draw> RecordingDisplays::Draws() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_draws;
}

size_t RecordingDisplays::Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_count;
}

}  // namespace videopath
