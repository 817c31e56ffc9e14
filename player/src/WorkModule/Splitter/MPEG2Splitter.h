// The MPEG-2 program stream and transport stream splitter: gathers the
// demuxer's payload pieces into frames, puts a frame header in front of each
// video frame, groups reference frames with their B frames, and derives time
// stamps and the wall-clock date.
#pragma once

#include <cstdint>
#include <memory>

#include <mpeg2demux/MPEG2Demux.h>
#include <mp/MP_ModuleInterface.h>
#include "WorkModule/Splitter/SplitterTools.h"

namespace mp {

// Skip flags of the MPEG-2 splitter.
constexpr uint32_t MPEG2_SKIP_VIDEO = 0x1;
constexpr uint32_t MPEG2_SKIP_AUDIO = 0x2;
constexpr uint32_t MPEG2_SKIP_PRIVATE = 0x4;
constexpr uint32_t MPEG2_SKIP_RESYNC = 0x8;

// The codec code a stream type hands on: a video codec, an audio codec, or 0.
uint32_t Mpeg2VideoCodec(uint32_t streamType);
uint32_t Mpeg2AudioCodec(uint32_t streamType);

class CMPEG2Splitter : public ISplitter {
public:
    // `format` is the system format: 2 program stream, 3 transport stream.
    CMPEG2Splitter(IModule* manager, uint32_t port, uint32_t format);
    ~CMPEG2Splitter() override;

    [[nodiscard]] MP_RESULT SplitData(const uint8_t* data, uint32_t length,
                                      uint32_t* remain) override;
    [[nodiscard]] MP_RESULT SetSkipType(uint32_t type, uint32_t on) override;
    [[nodiscard]] MP_RESULT ResetSplit() override;
    [[nodiscard]] MP_RESULT SetDcryptKey(const _MP_DECRYPT_KEY_* key) override;
    [[nodiscard]] MP_RESULT SplitData(void* in, void* out) override;
    [[nodiscard]] MP_RESULT ResetModual() override;
    uint32_t BytesWanted() const override { return m_wanted; }

private:
    // A frame held back for its group.
    struct Held {
        uint32_t length;  // with its frame header
        uint32_t timeStamp;
        uint32_t frameNum;
        uint16_t frameType;
    };
    static constexpr uint32_t kMaxHeld = 4;  // a reference frame and up to three B frames

    [[nodiscard]] MP_RESULT MakeDemux();
    [[nodiscard]] MP_RESULT EndOfStream(uint32_t* remain);
    [[nodiscard]] MP_RESULT SendReady();
    // Hands out the frames held for a group as the group they make so far.
    void SendHeld(MP_RESULT* rc);
    // Answers true when the call must end (a frame went out or an error).
    bool PayloadStep(const _MPEG2_DEMUX_OUTPUT_& piece, MP_RESULT* rc);
    void Append(const _MPEG2_DEMUX_OUTPUT_& piece, MP_RESULT* rc);
    bool FrameStep(MP_RESULT* rc);
    // Connects an output on the first frame or a change of codec; false (the
    // frame dropped, the error in rc) when the connection fails.
    bool Connect(uint32_t output, uint32_t codec, int32_t* connected, MP_RESULT* rc);
    bool VideoFrame(uint32_t codec, MP_RESULT* rc);
    bool AudioFrame(uint32_t codec, MP_RESULT* rc);
    [[nodiscard]] MP_RESULT DecryptVideo(uint32_t codec, uint8_t* frame, uint32_t length);
    const uint8_t* Schedule(uint32_t rounds);
    uint32_t TimeStamp(uint32_t pts, bool video, bool key);
    MP_RESULT Send(uint32_t offset, uint32_t length, uint32_t groupType, uint32_t timeStamp,
                   uint32_t frameNum);
    void DropFrame() { m_s.length = 0; }
    void DropHeld() {
        m_s.heldCount = 0;
        m_s.start = 0;
    }

    IModule* m_manager;
    [[maybe_unused]] uint32_t m_port;  // video leaves on output 0, audio on 1, whatever the port
    uint32_t m_format;

    std::unique_ptr<uint8_t, void (*)(void*)> m_demuxMemory;
    CFrameBuffer m_buffer;
    uint8_t m_schedule3[64] = {};
    uint8_t m_schedule10[176] = {};

    struct State {
        void* demux = nullptr;
        bool containerSeen = false;
        bool noVideo = false;        // the media header announces no video
        uint32_t start = 0;          // where the frame being assembled begins (held frames before)
        uint32_t length = 0;         // of the frame being assembled
        bool finishPending = false;  // the frame being assembled is complete
        bool ready = false;          // a frame at the buffer start waits to go out alone
        uint32_t readyLength = 0;
        uint32_t readyGroup = 0;
        uint32_t readyStamp = 0;
        uint32_t readyFrame = 0;
        bool dropping = false;  // the frame being assembled outgrew the cap
        uint32_t type = 0;
        uint32_t pts = MPEG2_NO_PTS;
        Held held[kMaxHeld] = {};
        uint32_t heldCount = 0;

        bool privateInfo = false;
        MPEG2_PROGRAM_PRIVATE_INFO program{};
        MPEG2_STREAM_PRIVATE_INFO stream{};
        uint32_t encryption = 0;
        bool hasKey = false;
        uint8_t key[16] = {};
        bool schedule3 = false;
        bool schedule10 = false;

        int32_t videoCodec = -1;  // connected codecs, none at start
        int32_t audioCodec = -1;
        bool keySeen = false;
        bool haveVideoBase = false;
        bool retakeVideoBase = false;
        uint32_t videoBase = 0;
        bool haveAudioBase = false;
        bool retakeAudioBase = false;
        uint32_t audioBase = 0;
        bool haveCounter = false;
        uint32_t firstCounter = 0;
        uint32_t lastTimeStamp = 0;
        uint32_t frameNum = 0;
        bool interlacedStream = false;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t interlaced = 0;
        CRunningDate date;
        uint32_t skip = MPEG2_SKIP_RESYNC;
        VIDEO_FRAME_PARA video{};
        AUDIO_FRAME_PARA audio{};
    };
    State m_s;
    // The bytes the packet the last call stopped at needs (0: not known).
    uint32_t m_wanted = 0;
};

}  // namespace mp
