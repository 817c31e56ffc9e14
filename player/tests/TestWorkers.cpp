/*
 * Replaces the player's splitter, decoders, renderer, display and image converter with small
 * workers that leave their traces in one shared Bench. AppendUnit and AppendAudio write units with
 * a fixed head; the splitter finds them again and sends them through the module manager to a
 * decoder, whose output goes on the same way towards the renderer or display. The sequence number
 * travels inside the picture bytes, so a draw can be matched to its unit. Switches in the Bench
 * make workers stall, fail or report a full buffer. Reset restores its defaults and belongs before
 * Install.
 */
#include "TestWorkers.h"

#include "ToolModule/DataCtrl/DataList.h"

#include <pthread.h>

#include <thread>

namespace testbench {

namespace {
Bench g_bench;

// Copies the bytes because `p` may be unaligned; the value is read in the host's byte order.
uint32_t Rd32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool IsHeaderMagic(const uint8_t* p) {
    return std::memcmp(p, "IMZX", 4) == 0 || std::memcmp(p, "4HZX", 4) == 0 ||
           std::memcmp(p, "4MZX", 4) == 0 || std::memcmp(p, "4MSH", 4) == 0 ||
           std::memcmp(p, "2MSH", 4) == 0;
}

class TestSplitter : public ISplitter {
public:
    // The splitter keeps no stream bytes between calls. Whatever it can't use yet is reported in
    // `*remain`, and the caller has to offer it again with more data behind it.
    TestSplitter(IModule* manager, uint32_t format) : m_manager(manager), m_format(format) {}

    MP_RESULT SplitData(const uint8_t* data, uint32_t length, uint32_t* remain) override {
        Bench& b = B();
        // The end of the stream arrives as a null pointer with MP_STREAM_END in place of a length,
        // so it must be caught before the data is touched.
        if (data == nullptr && length == MP_STREAM_END) {
            b.splitEnds++;
            *remain = 0;  // units go out whole as they come: none is held
            return MP_E_NEEDMORE;
        }
        // Taking the number atomically gives each call its own record slot, even with several
        // splitters at work. Calls past kMaxSplitCalls are counted but not recorded.
        const uint32_t call = b.splitCalls.fetch_add(1);
        if (call < kMaxSplitCalls) {
            // The full length is noted even when the copy below is cut to kSplitCopy bytes.
            b.splitLen[call] = length;
            std::memcpy(b.splitBytes[call], data, length < kSplitCopy ? length : kSplitCopy);
        }
        // The release store follows the record, so a test that loads this value with acquire also
        // sees the length and bytes written for that call.
        b.splitDone.store(call + 1, std::memory_order_release);
        b.lastFormat = m_format;
        if (length == 0 && b.dryIsNoData.load()) {
            *remain = 0;
            return MP_E_NODATA;  // a source at its end, as a file's would be
        }
        uint32_t pos = 0;
        if (m_format == MP_SYSTEM_RTP) {  // length-prefixed blocks: consume whole blocks only
            // The first test keeps the subtraction in the second from wrapping below zero. With
            // 100 bytes, a block of 60 uses 64; if the next prefix says 50, the remaining 36 bytes
            // are left over.
            while (length - pos >= 4 && length - pos - 4 >= Rd32(data + pos))
                pos += 4 + Rd32(data + pos);
            *remain = length - pos;
            return MP_OK;
        }
        while (pos < length) {
            const uint32_t left = length - pos;
            const uint8_t* p = data + pos;
            // A media header may stand anywhere between units. One with the first magic also
            // updates the audio settings, and the others are just skipped.
            if (left >= 40 && IsHeaderMagic(p)) {
                if (std::memcmp(p, "IMZX", 4) == 0) TakeHeader(p);
                pos += 40;
                continue;
            }
            // Too few bytes for a head: they stay in the remainder until more arrive.
            if (left < sizeof(UnitHead)) break;
            UnitHead h;
            std::memcpy(&h, p, sizeof(h));
            // A total smaller than the head is refused as well, since a total of 0 would keep the
            // loop on the same spot for ever.
            if (h.magic != kUnitMagic || h.total < sizeof(UnitHead)) {
                ++pos;  // resynchronise
                continue;
            }
            if (left < h.total) break;
            // The position moves on before the unit is handed over. When a hold comes back, the
            // unit already counts as consumed and isn't sent twice; the decoder keeps its output
            // and offers it again on a later push.
            pos += h.total;
            const MP_RESULT rc = Hand(h, p);
            if (rc == MP_E_VIDEOHOLD || rc == MP_E_AUDIOHOLD) {
                *remain = length - pos;
                return rc;
            }
        }
        *remain = length - pos;
        // MP_E_NEEDMORE tells the caller that an incomplete unit is left, while MP_OK means that
        // every byte was used.
        return pos < length ? MP_E_NEEDMORE : MP_OK;
    }

    MP_RESULT SetSkipType(uint32_t, uint32_t) override { return MP_OK; }
    MP_RESULT ResetSplit() override { return MP_OK; }
    MP_RESULT SetDcryptKey(const _MP_DECRYPT_KEY_*) override { return MP_OK; }
    MP_RESULT SplitData(void*, void*) override { return MP_E_SUPPORT; }
    MP_RESULT ResetModual() override { return MP_OK; }

private:
    void TakeHeader(const uint8_t* p) {
        // The codec is little-endian. Zero leaves the earlier codec in place, which is a-law at
        // first.
        const uint16_t codec = static_cast<uint16_t>(p[12] | p[13] << 8);
        if (codec != 0) m_audioCodec = codec;
        m_audio.nChannels = p[14];
        m_audio.nBitsPerSample = p[15];
        m_audio.nSampleRate = Rd32(p + 16);
        m_audio.nBitRate = Rd32(p + 20);
    }

    // Audio goes on as the bare payload, as a real splitter hands on a codec frame.
    MP_RESULT Hand(const UnitHead& h, const uint8_t* unit) {
        Bench& b = B();
        if (h.kind == kAudio) {
            b.audioUnits++;
            // The pin is connected on the first audio unit, by which time a header ahead of it has
            // set the codec. A failed connection is tried again with the next unit.
            if (!m_audioConnected)
                m_audioConnected = m_manager->ConnectPin(1, m_audioCodec) == MP_OK;
            AUDIO_FRAME_PARA a = m_audio;
            // Audio units count as 40 ms each, so number 3 is stamped 120.
            a.nTimeStamp = h.seq * 40;
            a.nDuration = 40;
            return m_manager->DoOutput(1, unit + sizeof(UnitHead), h.total - sizeof(UnitHead), &a);
        }
        b.videoUnits++;
        if (!m_videoConnected) m_videoConnected = m_manager->ConnectPin(0, MP_VIDEO_H264) == MP_OK;
        VIDEO_FRAME_PARA v{};
        // 25 frames per second give 40 ms, and 30 give 33 because the fraction is dropped. A rate
        // of 0 or less falls back to 40, which also avoids a division by zero.
        v.nFramePeriod = h.frameRate > 0 ? static_cast<uint32_t>(1000 / h.frameRate) : 40;
        v.display.nType = 0x1001;
        v.display.nWidth = h.width;
        v.display.nHeight = h.height;
        // The time follows from the sequence number alone: unit 10 at 25 frames per second is
        // stamped 400.
        v.display.nTimeStamp = h.seq * v.nFramePeriod;
        v.display.nFrameNum = h.seq;
        v.display.nFlags = h.kind == kInterlaced ? 1 : 0;
        v.display.fFrameRate = h.frameRate;
        // One field varies, the sequence number modulo 60, so units 1 and 61 carry the same time.
        v.display.stTime =
            _XZ_SYSTEMTIME{2026, 12, 0, 18, 10, 20, static_cast<uint16_t>(h.seq % 60), 0};
        v.nInterlace = h.kind == kInterlaced ? 1 : 0;
        // Empty pictures travel as units of their own kind; the decoder sees the head.
        return m_manager->DoOutput(0, unit, h.total, &v);
    }

    IModule* m_manager;
    uint32_t m_format;
    bool m_videoConnected = false;
    bool m_audioConnected = false;
    uint16_t m_audioCodec = MP_AUDIO_G711A;
    AUDIO_FRAME_PARA m_audio{1, 16, 8000, 64000, 0, 0};
};

// Turns each unit into one picture of width x height x 3 / 2 bytes.
class TestVideoDecoder : public IDecoder {
public:
    TestVideoDecoder(IModule* manager, uint32_t port) : m_manager(manager), m_port(port) {}

    // Three kinds of call arrive here: a push with all arguments empty, an end push with
    // MP_STREAM_END as the length, and a real unit. The two pushes decode nothing and offer a held
    // picture once more.
    MP_RESULT DecodeFrame(const uint8_t* data, uint32_t length, void* para) override {
        Bench& b = B();
        if (data == nullptr && length == 0 && para == nullptr) {
            b.pushCalls++;
            return m_held ? Offer() : MP_OK;
        }
        if (data == nullptr && length == MP_STREAM_END && para == nullptr) {
            // The first end push notes how many splitter ends came before it, so a test can check
            // that the splitter was finished before the decoder was drained.
            if (b.endPushes++ == 0) b.splitEndsAtFirstEndPush = b.splitEnds.load();
            return m_held ? Offer() : MP_OK;
        }
        b.decodeCalls++;
        if (data == nullptr || para == nullptr || length < sizeof(UnitHead)) return MP_E_PARA;
        UnitHead h;
        std::memcpy(&h, data, sizeof(h));
        const auto* v = static_cast<const VIDEO_FRAME_PARA*>(para);
        // The display record is copied because a held picture may be offered again long after
        // `para` has gone.
        m_disp = v->display;
        m_disp.nType = MP_OUTPUT_YUV;
        m_disp.nKeyFrame = 1;
        // Size of a 4:2:0 picture: 64 x 48 gives 4608 bytes. Anything beyond the buffer's 128 x
        // 128 is refused before a byte is written.
        m_size = static_cast<uint32_t>(h.width) * h.height * 3 / 2;
        if (m_size > sizeof(m_picture)) return MP_E_PARA;
        // The picture is filled with the low byte of the sequence number, then its first four
        // bytes are replaced by the whole number, which TestDisplay reads back.
        std::memset(m_picture, static_cast<int>(h.seq & 0xFF), m_size);
        std::memcpy(m_picture, &h.seq, 4);
        // An empty picture goes out with a null pointer but keeps its size and display record.
        m_empty = h.kind == kEmptyPicture;
        if (!m_connected) m_connected = m_manager->ConnectPin(m_port, MP_OUTPUT_YUV) == MP_OK;
        // Marked as held before the offer, which clears the mark unless the output is full.
        m_held = true;
        return Offer();
    }

    MP_RESULT SetDecodeType(uint32_t) override { return MP_OK; }
    MP_RESULT RegisterDecodeCB(MP_DECODE_CB, void*) override { return MP_OK; }
    MP_RESULT ResetDecode() override {
        // A held picture is dropped, so pictures from before a reset can't come out after it.
        m_held = false;
        return MP_OK;
    }
    MP_RESULT DecodeFrame(void*, void*) override { return MP_E_SUPPORT; }
    MP_RESULT ResetModual() override {
        m_held = false;
        return MP_OK;
    }

private:
    // Sends the current picture on. A full output becomes MP_E_VIDEOHOLD and the picture stays for
    // the next push; any other result lets go of it, and just MP_OK counts it in picturesOut.
    MP_RESULT Offer() {
        const MP_RESULT rc =
            m_manager->DoOutput(m_port, m_empty ? nullptr : m_picture, m_size, &m_disp);
        if (rc == MP_E_BUFFULL) return MP_E_VIDEOHOLD;
        m_held = false;
        if (rc == MP_OK) B().picturesOut++;
        return rc;
    }

    IModule* m_manager;
    uint32_t m_port;
    bool m_connected = false;
    bool m_held = false;
    bool m_empty = false;
    uint32_t m_size = 0;
    VIDEO_DISPLAY_PARA m_disp{};
    uint8_t m_picture[128 * 128 * 3 / 2] = {};
};

// Hands audio payloads on unchanged as if they were PCM. Any call with null data counts as a push,
// the end of the stream included.
class TestAudioDecoder : public IDecoder {
public:
    TestAudioDecoder(IModule* manager, uint32_t port) : m_manager(manager), m_port(port) {}
    MP_RESULT DecodeFrame(const uint8_t* data, uint32_t length, void* /*para*/) override {
        if (data == nullptr) {
            B().audioPushes++;
            return m_held ? Offer() : MP_OK;
        }
        B().decodeCalls++;
        if (!m_connected) m_connected = m_manager->ConnectPin(m_port, MP_OUTPUT_PCM) == MP_OK;
        // Longer payloads are cut to the buffer's 4096 bytes, which also keeps the 16-bit length
        // below in range.
        m_length = length < sizeof(m_pcm) ? length : static_cast<uint32_t>(sizeof(m_pcm));
        std::memcpy(m_pcm, data, m_length);
        return Offer();
    }
    MP_RESULT SetDecodeType(uint32_t) override { return MP_OK; }
    MP_RESULT RegisterDecodeCB(MP_DECODE_CB, void*) override { return MP_OK; }
    MP_RESULT ResetDecode() override { return MP_OK; }
    MP_RESULT DecodeFrame(void*, void*) override { return MP_E_SUPPORT; }
    MP_RESULT ResetModual() override { return MP_OK; }

private:
    // A full renderer keeps the frame here until the read thread offers it again.
    MP_RESULT Offer() {
        // The wave values are the same whatever the media header said; the length alone follows
        // the frame.
        _WAVE_INFO_TAG w{1, 1, 8000, 16000, 2, 16, static_cast<uint16_t>(m_length), 0};
        const MP_RESULT rc = m_manager->DoOutput(m_port, m_pcm, m_length, &w);
        m_held = rc == MP_E_BUFFULL;
        return m_held ? MP_E_AUDIOHOLD : rc;
    }

    IModule* m_manager;
    uint32_t m_port;
    bool m_connected = false;
    bool m_held = false;
    uint32_t m_length = 0;
    uint8_t m_pcm[4096] = {};
};

// Discards the sound and counts the blocks it accepts. While soundFull is set it refuses them,
// which lets a test reach the hold path of the audio decoder.
class TestAudioRenderer : public IRenderer {
public:
    MP_RESULT InputData(const uint8_t*, uint32_t, void*) override {
        if (B().soundFull.load()) return MP_E_BUFFULL;
        B().soundBlocks++;
        return MP_OK;
    }
    MP_RESULT SetVolume(uint16_t v) override {
        B().lastVolume = v;
        B().volumeCalls++;
        return MP_OK;
    }
    MP_RESULT PauseSound(int on) override {
        B().lastMute = on;
        B().muteCalls++;
        return MP_OK;
    }
    // Kind 4 is the one value accepted, so a call with another kind shows up as an error.
    MP_RESULT ClearBuffer(uint32_t kind) override { return kind == 4 ? MP_OK : MP_E_PARA; }
    MP_RESULT ResetModual() override { return MP_OK; }
    MP_RESULT PushRemainData() override { return MP_E_SUPPORT; }
};

// Draws nothing, but records when, what and on which thread it was asked to draw. It can also be
// slowed down or stopped in the middle of its work.
class TestDisplay : public IDisplay {
public:
    MP_RESULT InitDisplay(void* view) override {
        B().lastView = view;
        return MP_OK;
    }
    MP_RESULT DisplayFrame(const DATA_NODE* node, const MP_RECT*) override {
        Bench& b = B();
        // The slot is taken first and `draws` is raised after the record is written, so a test
        // that waits on `draws` finds the entry filled in. Draws past kMaxRecords are counted
        // without an entry.
        const uint32_t i = b.drawSlots.fetch_add(1);
        if (i < kMaxRecords) {
            b.drawMicros[i] = NowMicros();
            uint32_t seq = 0;
            std::memcpy(&seq, node->pBuf, 4);
            b.drawSeq[i] = seq;
            // Stays 0 unless the node has a second buffer that is large enough and whose head
            // states a width. Otherwise it takes the number that PrepareFrame stored, to be
            // compared with the drawn one.
            uint32_t prepared = 0;
            if (node->pBuf2 != nullptr && node->nBuf2Cap >= sizeof(MP_PREPARED_HEAD) + 4 &&
                reinterpret_cast<const MP_PREPARED_HEAD*>(node->pBuf2)->width != 0)
                std::memcpy(&prepared, node->pBuf2 + sizeof(MP_PREPARED_HEAD), 4);
            b.drawPrepared[i] = prepared;
        }
        b.draws.fetch_add(1);
        const uint64_t key = ThreadKey();
        // Reset leaves 0 as the stored key, so the first draw normally counts as a change: a
        // single steady drawing thread ends with 1.
        if (b.drawThread.exchange(key) != key) b.drawThreadChanges++;
        if (const int ms = b.drawDelayMs.load(); ms > 0) {
            // The flag is up during the delay, so a test can act at a moment when a draw is known
            // to be in progress.
            b.drawing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            b.drawing = false;
        }
        return MP_OK;
    }
    MP_RESULT RegisterDrawCB(MP_DRAW_CB, void*, uint32_t, uint32_t) override { return MP_OK; }
    MP_RESULT RefreshView(void*) override { return MP_OK; }
    void PrepareFrame(DATA_NODE* node, const uint8_t* picture, uint32_t width,
                      uint32_t height) override {
        // Blocks the calling thread until the test clears holdPrepare, with `preparing` showing
        // that it has arrived here. A test that sets the switch has to clear it, or that thread
        // stays in the loop.
        if (B().holdPrepare) {
            B().preparing = true;
            while (B().holdPrepare) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            B().preparing = false;
        }
        // Without the switch, or when the second buffer can't grow, the node is left as it was and
        // the draw records 0 for a fresh buffer.
        if (!B().prepare || !CDataList::GrowSecond(node, sizeof(MP_PREPARED_HEAD) + 4)) return;
        auto* head = reinterpret_cast<MP_PREPARED_HEAD*>(node->pBuf2);
        *head = MP_PREPARED_HEAD{1, 1, width, height, {}};
        // The first four picture bytes hold the sequence number; behind the head they show which
        // picture the prepared data was made from.
        std::memcpy(node->pBuf2 + sizeof(MP_PREPARED_HEAD), picture, 4);
    }
};

// Returns the picture bytes unconverted, so a test can compare a snapshot with its source and see
// which of the two conversions was called.
class TestImage : public IImageConverter {
public:
    MP_RESULT ConvertToBmp(uint32_t, const uint8_t* data, uint32_t length, uint32_t, uint32_t,
                           uint8_t* out, uint32_t capacity, uint32_t* outLength) override {
        B().bmpCalls++;
        return Copy(data, length, out, capacity, outLength);
    }
    MP_RESULT SetJpegQuality(int q) override {
        B().lastQuality = q;
        return MP_OK;
    }
    MP_RESULT ConvertToJpeg(uint32_t, const uint8_t* data, uint32_t length, uint32_t, uint32_t,
                            uint8_t* out, uint32_t capacity, uint32_t* outLength) override {
        B().jpegCalls++;
        return Copy(data, length, out, capacity, outLength);
    }

private:
    static MP_RESULT Copy(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t capacity,
                          uint32_t* outLength) {
        // A buffer that is too small fails before anything is written, and `outLength` keeps its
        // old value.
        if (out == nullptr || capacity < length) return MP_E_PARA;
        std::memcpy(out, data, length);
        *outLength = length;
        return MP_OK;
    }
};

ISplitter* MakeSplitter(IModule* manager, uint32_t, uint32_t format) {
    B().splittersMade++;
    return new TestSplitter(manager, format);
}
IDecoder* MakeDecoder(IModule* manager, uint32_t port, uint32_t codec) {
    B().decodersMade++;
    // Codec numbers from MP_AUDIO_LEGACY upwards are taken as audio and all lower ones as video.
    if (codec >= MP_AUDIO_LEGACY) return new TestAudioDecoder(manager, port);
    return new TestVideoDecoder(manager, port);
}

// Weave: frame line 2i is line i of the top field, line 2i + 1 line i of the bottom field.
void Weave(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, uint32_t width,
           uint32_t lines) {
    for (uint32_t i = 0; i < lines / 2; ++i) {
        std::memcpy(dst + static_cast<size_t>(2 * i) * width, top + static_cast<size_t>(i) * width,
                    width);
        std::memcpy(dst + static_cast<size_t>(2 * i + 1) * width,
                    bottom + static_cast<size_t>(i) * width, width);
    }
}

// Lives in memory that the caller provides, so nothing here allocates or frees it.
struct WeaveInstance {
    uint32_t width;
    uint32_t height;
};

// First step of three: the caller learns the size, supplies pMem of at least that size, and then
// calls DeiCreate. Results are 1 for success and 0 for failure.
int DeiGetMemSize(XZDEI_PARAM* param) {
    param->nMemSize = sizeof(WeaveInstance);
    return 1;
}
int DeiCreate(XZDEI_PARAM* param, void** handle) {
    if (param->pMem == nullptr || param->nMemSize < sizeof(WeaveInstance)) return 0;
    auto* inst = static_cast<WeaveInstance*>(param->pMem);
    // The size is kept because DeiProcess receives line widths but takes the height from here.
    inst->width = param->nWidth;
    inst->height = param->nHeight;
    B().deiCreates++;
    B().deiWidth = param->nWidth;
    B().deiHeight = param->nHeight;
    *handle = inst;
    return 1;
}
int DeiProcess(void* handle, const uint8_t* const src[6], uint8_t* const dst[3], uint32_t lumaWidth,
               uint32_t chromaWidth, int, int) {
    B().deiCalls++;
    // The call is counted before the forced failure, so a test can see that it was attempted.
    if (B().deiFail.load()) return 0;
    const auto* inst = static_cast<const WeaveInstance*>(handle);
    // The sources come in pairs of top and bottom field, one pair per plane. The two chroma planes
    // have half the luma's lines.
    Weave(src[0], src[1], dst[0], lumaWidth, inst->height);
    Weave(src[2], src[3], dst[1], chromaWidth, inst->height / 2);
    Weave(src[4], src[5], dst[2], chromaWidth, inst->height / 2);
    return 1;
}
const MP_DEINTERLACER g_weave{&DeiGetMemSize, &DeiCreate, &DeiProcess};
IRenderer* MakeAudioRenderer(IModule*, uint32_t) {
    return new TestAudioRenderer;
}
IDisplay* MakeDisplay(int) {
    B().displaysMade++;
    return new TestDisplay;
}
IImageConverter* MakeImage() {
    return new TestImage;
}

}  // namespace

const MP_DEINTERLACER* WeavingDeinterlacer() {
    return &g_weave;
}

void Bench::Reset() {
    splittersMade = 0;
    splitCalls = 0;
    splitDone = 0;
    // These plain arrays are cleared without a lock, so no splitter may be running during a reset.
    std::memset(splitLen, 0, sizeof(splitLen));
    std::memset(splitBytes, 0, sizeof(splitBytes));
    videoUnits = 0;
    audioUnits = 0;
    lastFormat = 0;
    decodersMade = 0;
    decodeCalls = 0;
    pushCalls = 0;
    endPushes = 0;
    splitEnds = 0;
    dryIsNoData = false;
    splitEndsAtFirstEndPush = 0;
    picturesOut = 0;
    audioPushes = 0;
    soundFull = false;
    soundBlocks = 0;
    // -1 means that no call has come yet, which a volume of 0 could not show. The mute state and
    // JPEG quality use it the same way.
    lastVolume = -1;
    volumeCalls = 0;
    lastMute = -1;
    muteCalls = 0;
    displaysMade = 0;
    lastView = nullptr;
    draws = 0;
    drawSlots = 0;
    for (auto& v : drawMicros) v = 0;
    for (auto& v : drawSeq) v = 0;
    prepare = false;
    for (auto& v : drawPrepared) v = 0;
    drawThread = 0;
    drawThreadChanges = 0;
    drawDelayMs = 0;
    drawing = false;
    holdPrepare = false;
    preparing = false;
    deiCreates = 0;
    deiWidth = 0;
    deiHeight = 0;
    deiCalls = 0;
    deiFail = false;
    bmpCalls = 0;
    jpegCalls = 0;
    lastQuality = -1;
}

Bench& B() {
    return g_bench;
}

// The last slot stays null. The weaving deinterlacer isn't part of this table; a test gets it from
// WeavingDeinterlacer.
MP_MODULE_FACTORIES AllWorkers() {
    return MP_MODULE_FACTORIES{&MakeSplitter, &MakeDecoder, &MakeAudioRenderer,
                               &MakeDisplay,  &MakeImage,   nullptr};
}

void Install() {
    const MP_MODULE_FACTORIES f = AllWorkers();
    SetPlayerModuleFactories(&f);
}

void Uninstall() {
    // Null withdraws the test workers from the player.
    SetPlayerModuleFactories(nullptr);
}

int64_t NowMicros() {
    // The steady clock doesn't jump when the system time is changed, so differences between draw
    // times stay meaningful.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t ThreadKey() {
    return static_cast<uint64_t>(pthread_self());
}

void AppendUnit(std::vector<uint8_t>* out, UnitKind kind, uint32_t seq, float frameRate,
                uint16_t width, uint16_t height, uint32_t payload) {
    // The total includes the head: a payload of 100 gives sizeof(UnitHead) + 100, the step by
    // which the splitter advances.
    UnitHead h{
        kUnitMagic, static_cast<uint32_t>(sizeof(UnitHead)) + payload, kind, seq, frameRate, width,
        height};
    // An offset is kept rather than a pointer, because the resize may move the storage.
    const size_t at = out->size();
    // Fills the new bytes with the low byte of the sequence number; the head then overwrites the
    // start, and the payload keeps the pattern.
    out->resize(at + h.total, static_cast<uint8_t>(seq));
    std::memcpy(out->data() + at, &h, sizeof(h));
}

void AppendAudio(std::vector<uint8_t>* out, uint32_t seq, const uint8_t* payload, uint32_t length) {
    const size_t at = out->size();
    // Writes the head and a patterned payload of the right length first, which the real bytes then
    // replace.
    AppendUnit(out, kAudio, seq, 0, 0, 0, length);
    if (length > 0) std::memcpy(out->data() + at + sizeof(UnitHead), payload, length);
}

std::vector<uint8_t> MediaInfoHeader(uint16_t systemFormat, uint16_t video, uint16_t audio,
                                     uint8_t channels, uint32_t sampleRate, uint32_t bitRate) {
    // The 40 bytes match the step that the splitter skips, and TakeHeader reads the audio fields
    // back from the same offsets. Bytes not set below stay zero.
    std::vector<uint8_t> h(40, 0);
    std::memcpy(h.data(), "IMZX", 4);
    h[8] = static_cast<uint8_t>(systemFormat);
    h[9] = static_cast<uint8_t>(systemFormat >> 8);
    h[10] = static_cast<uint8_t>(video);
    h[11] = static_cast<uint8_t>(video >> 8);
    h[12] = static_cast<uint8_t>(audio);
    h[13] = static_cast<uint8_t>(audio >> 8);
    h[14] = channels;
    h[15] = 16;
    for (int i = 0; i < 4; ++i) {
        // Little-endian: a rate of 8000 is 0x1F40, so byte 16 becomes 0x40 and byte 17 becomes
        // 0x1F.
        h[16 + i] = static_cast<uint8_t>(sampleRate >> (8 * i));
        h[20 + i] = static_cast<uint8_t>(bitRate >> (8 * i));
    }
    return h;
}

}  // namespace testbench
