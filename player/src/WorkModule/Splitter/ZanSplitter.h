// The own stream format splitter: cuts groups of blocks into video frame
// units and audio frames with their time stamps, frame numbers and dates.
#pragma once

#include <cstdint>
#include <memory>

#include <mp/MP_ModuleInterface.h>
#include "WorkModule/Source/MediaHeader.h"

namespace mp {

// Group and block headers of the own stream format (little-endian).
constexpr uint32_t ZAN_GROUP_HEADER_SIZE = 48;
constexpr uint32_t ZAN_BLOCK_HEADER_SIZE = 20;
constexpr uint32_t ZAN_MAX_BLOCKS = 16;

// Skip flags of the own stream format splitter.
constexpr uint32_t ZAN_SKIP_VIDEO = 0x10;
constexpr uint32_t ZAN_SKIP_AUDIO = 0x1;
constexpr uint32_t ZAN_SKIP_PRIVATE = 0x1000;
constexpr uint32_t ZAN_SKIP_RESYNC = 0x100;

// Time from (base ticks, base detail) to (ticks, detail) in milliseconds:
// ticks are 1/64 s, details extra milliseconds 0..15. Negative when the
// second instant lies before the first.
int64_t ZanTimeDifference(uint32_t baseTicks, uint32_t baseDetail, uint32_t ticks, uint32_t detail);

class CZanSplitter : public ISplitter {
public:
    CZanSplitter(IModule* manager, uint32_t port);
    ~CZanSplitter() override;

    [[nodiscard]] MP_RESULT SplitData(const uint8_t* data, uint32_t length,
                                      uint32_t* remain) override;
    [[nodiscard]] MP_RESULT SetSkipType(uint32_t type, uint32_t on) override;
    [[nodiscard]] MP_RESULT ResetSplit() override;
    [[nodiscard]] MP_RESULT SetDcryptKey(const _MP_DECRYPT_KEY_* key) override;
    [[nodiscard]] MP_RESULT SplitData(void* in, void* out) override;
    [[nodiscard]] MP_RESULT ResetModual() override;

private:
    enum Kind { kNone, kVideo, kAudio, kPrivate };
    struct Block {
        uint32_t offset;  // of the block header, from the group start
        uint32_t flags;
        uint32_t length;  // payload bytes
        uint16_t type;
    };

    void ParseHeader(const uint8_t* data);
    bool FindGroup(const uint8_t* end);
    // 1 complete, 0 cut off by the end of the data, -1 invalid.
    int CheckBlocks(const uint8_t* start, const uint8_t* end);
    void VideoGroupInfo(const uint8_t* g);
    void AudioGroupInfo(const uint8_t* g);
    [[nodiscard]] MP_RESULT ProcessGroup();
    [[nodiscard]] MP_RESULT VideoGroup();
    [[nodiscard]] MP_RESULT AudioGroup();
    // Decrypts a block's payload in place once and clears its encrypted flag.
    [[nodiscard]] MP_RESULT Decrypt(uint32_t index);
    // An encrypted block: false to skip it (no key); otherwise decrypted, or
    // the group left pending at it with the error in rc.
    bool DecryptOrSkip(uint32_t index, MP_RESULT* rc);
    void Interlace(uint32_t blockFlags);
    void FinishGroup();
    void KeepPending() { m_s.pos = m_s.group; }
    void LostSync() {
        if ((m_s.skip & ZAN_SKIP_RESYNC) != 0) m_s.keySeen = false;
    }

    IModule* m_manager;
    [[maybe_unused]] uint32_t m_port;  // video leaves on output 0, audio on 1, whatever the port

    // Everything a reset returns to its start value.
    struct State {
        bool headerParsed = false;
        MP_MEDIA_HEADER_INFO media{};
        uint32_t videoCodec = 0;
        uint32_t skip = ZAN_SKIP_RESYNC;

        // Scanning: all group positions are offsets from group.
        const uint8_t* pos = nullptr;
        const uint8_t* group = nullptr;
        uint32_t groupLength = 0;
        bool pending = false;
        uint32_t next = 0;
        Block blocks[ZAN_MAX_BLOCKS] = {};
        uint32_t blockCount = 0;
        Kind kind = kNone;
        uint32_t groupType = 0;

        // Timing.
        bool haveBase = false;
        bool retakeBase = false;
        uint32_t baseTicks = 0;
        uint32_t baseDetail = 0;
        uint32_t baseFrame = 0;
        bool keySeen = false;
        bool codecChecked = false;
        bool videoConnected = false;
        bool audioConnected = false;
        bool haveAudioPrev = false;
        uint32_t prevAudioTicks = 0;
        uint32_t prevAudioBlocks = 0;
        uint32_t audioDuration = 40;
        uint32_t timeOffset = 0;
        uint32_t frameOffset = 0;
        uint32_t audioOffset = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        bool interlacedSource = false;
        uint32_t interlaced = 0;

        bool hasKey = false;
        uint8_t key[16] = {};
        std::unique_ptr<uint8_t[]> schedule;

        VIDEO_FRAME_PARA video{};
        AUDIO_FRAME_PARA audio{};
    };
    State m_s;
};

}  // namespace mp
