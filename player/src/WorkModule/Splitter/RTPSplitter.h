// The RTP splitter: builds a video and an audio track from the media header,
// gathers the RTP demuxer's payload pieces into frames, one per track, puts a
// frame header in front of each video frame, and derives time stamps and the
// wall-clock date.
#pragma once

#include <cstdint>
#include <memory>

#include <mp/MP_ModuleInterface.h>
#include <rtpdemux/RTPDemux.h>
#include "WorkModule/Splitter/AvcFieldPairs.h"
#include "WorkModule/Splitter/SplitterTools.h"

namespace mp {

// Skip flags of the RTP splitter.
constexpr uint32_t RTP_SKIP_VIDEO = 0x1;
constexpr uint32_t RTP_SKIP_AUDIO = 0x2;
constexpr uint32_t RTP_SKIP_PRIVATE = 0x4;
constexpr uint32_t RTP_SKIP_RESYNC = 0x8;

// The track a media header's video or audio codec makes (FourCC 0 for a
// codec without an RTP form: such a track takes no packets).
RTP_TRACK_PARAM RtpVideoTrack(uint32_t videoCodec);
RTP_TRACK_PARAM RtpAudioTrack(uint32_t audioCodec);

class CRTPSplitter : public ISplitter {
public:
    CRTPSplitter(IModule* manager, uint32_t port);
    ~CRTPSplitter() override;

    // Blocks are RTP packets, each led by its u32 little-endian length; the
    // first block is the 40-byte media header.
    [[nodiscard]] MP_RESULT SplitData(const uint8_t* data, uint32_t length,
                                      uint32_t* remain) override;
    [[nodiscard]] MP_RESULT SetSkipType(uint32_t type, uint32_t on) override;
    [[nodiscard]] MP_RESULT ResetSplit() override;
    // RTP streams are not decrypted: MP_E_SUPPORT.
    [[nodiscard]] MP_RESULT SetDcryptKey(const _MP_DECRYPT_KEY_* key) override;
    [[nodiscard]] MP_RESULT SplitData(void* in, void* out) override;
    [[nodiscard]] MP_RESULT ResetModual() override;

private:
    // The frame a track is assembling.
    struct Frame {
        uint32_t length = 0;
        uint32_t timeStamp = 0;  // RTP
        bool dropping = false;   // outgrew the frame cap: its other pieces are dropped
        bool unitOpen = false;   // H.264: the last NAL unit has not had its end piece
        uint32_t unitStart = 0;  // where that unit's start code lies
        bool hasSlice = false;   // H.264: a slice NAL unit (types 1 to 5) is in the frame
        bool finishPending = false;
        uint32_t pieceTimeStamp = 0;  // of the last piece taken
        // H.264: the frame ends with a first field (a marker or a new time
        // stamp came after it), held until the next picture shows whether it
        // is the second field; what came after the first field starts at
        // pairAt. `scanned` bytes have been read by the field pairing.
        bool fieldOpen = false;
        bool deciding = false;  // the slice after the first field is coming
        uint32_t pairAt = 0;
        uint32_t scanned = 0;
        const RTP_PRIVATE_INFO* info = nullptr;
    };
    // A medium's clock: RTP time stamp differences, taken modulo 2^32, summed
    // from its first frame.
    struct Clock {
        bool have = false;
        uint32_t last = 0;
        int64_t ticks = 0;
    };

    [[nodiscard]] MP_RESULT TakeHeader(const uint8_t* block);
    [[nodiscard]] MP_RESULT MakeDemux();
    [[nodiscard]] MP_RESULT EndOfStream(uint32_t* remain);
    static void OnPiece(const _RTP_DEMUX_OUTPUT_* piece, void* user);
    void PieceStep(const _RTP_DEMUX_OUTPUT_& piece);
    bool Append(uint32_t track, const uint8_t* data, uint32_t length);
    void Finish(uint32_t track);
    void VideoFrame(uint32_t track, uint32_t codec);
    void AudioFrame(uint32_t track, uint32_t codec);
    bool Connect(uint32_t output, uint32_t codec, int32_t* connected);
    static uint32_t TimeStamp(Clock* clock, uint32_t rtp, uint32_t rate);
    // H.264: whether the frame now ends with a lone first field; when it
    // does the frame is held open for its second field.
    bool HoldsFirstField(uint32_t track);
    // Once the slice after a held first field has brought its header: joins
    // it as the second field or hands the first field on alone.
    void DecideField(uint32_t track, uint32_t timeStamp);
    // Hands on the held first field alone and starts the next frame with
    // what came after it, at the time stamp given.
    void FinishFirstField(uint32_t track, uint32_t timeStamp);
    void DropFrame(uint32_t track) {
        Frame& f = m_s.frames[track];
        f.length = 0;
        f.unitOpen = false;
        f.finishPending = false;
        f.fieldOpen = false;
        f.deciding = false;
        f.scanned = 0;
    }

    IModule* m_manager;
    [[maybe_unused]] uint32_t m_port;  // video leaves on output 0, audio on 1, whatever the port

    std::unique_ptr<uint8_t, void (*)(void*)> m_demuxMemory;
    CFrameBuffer m_buffers[2];

    struct State {
        bool headerSeen = false;
        uint8_t header[40] = {};
        void* demux = nullptr;
        RTP_TRACK_PARAM tracks[2] = {};
        uint32_t trackCount = 0;
        bool hasVideo = false;  // a video track that takes packets
        Frame frames[2];

        // Of the call in progress: a frame went out, or the call must end.
        bool handed = false;
        bool stop = false;
        MP_RESULT rc = MP_OK;

        int32_t videoCodec = -1;  // connected codecs, none at start
        int32_t audioCodec = -1;
        bool keySeen = false;
        Clock videoClock;
        Clock audioClock;
        uint32_t frameNum = 0;
        CRunningDate date;
        uint32_t skip = RTP_SKIP_RESYNC;
        VIDEO_FRAME_PARA video{};
        AUDIO_FRAME_PARA audio{};
        CAvcFieldPairs fields;
    };
    State m_s;
};

}  // namespace mp
