/*
 * Cuts a byte stream of groups, each a header followed by blocks, into video units for output 0
 * and audio frames for output 1. The first push call after a reset consumes the media header; each
 * later one looks for a single group, and *remain tells the caller how many bytes at the end to
 * offer again. FindGroup checks the group, fills the block table and works out its timing, then
 * ProcessGroup decrypts and delivers. An interrupted group stays pending, and its bytes must come
 * back at the start of the next call so that delivery resumes at block `next`. All of this state
 * is in m_s.
 */
#include "WorkModule/Splitter/ZanSplitter.h"

#include <cstring>
#include <new>

#include "ToolModule/CycleBuf/CycleBuf.h"
#include "ToolModule/Security/AesLib.h"
#include "WorkModule/Splitter/SplitterTools.h"

namespace mp {
namespace {

// Used for the schedule size, the key expansion and the decryption, which must agree.
constexpr uint32_t kAesRounds = 3;
constexpr uint32_t kVersionOldSize = 0x20020302;  // groups carry no picture size
constexpr uint32_t kVersionNoDate = 0x20040309;   // no packed date, no interlace flags

// Part of the test by which FindGroup tells a group header from other bytes.
bool ValidGroupType(uint32_t t) {
    return (t >= 0x1001 && t <= 0x1007) || t == 0x2001 || t == 0x3001;
}

// Block types are numbered apart from group types: 0x1001 is an audio block here but a video key
// group in IsKeyGroup. A result of 0 makes CheckBlocks reject the whole group.
int BlockKind(uint16_t t) {
    if (t == 0x1001 || t == 0x1002) return 2;  // audio
    if (t >= 0x1003 && t <= 0x1005) return 1;  // video
    if ((t >= 0x2001 && t <= 0x2003) || (t >= 0x3001 && t <= 0x3003)) return 3;
    return 0;
}

bool IsKeyGroup(uint32_t t) {
    return t == 0x1001 || t == 0x1002;
}

// The count is also how many display places the group's reference picture moves back in
// VideoGroup.
uint32_t BFrames(uint32_t groupType) {
    return groupType == 0x1004 ? 1 : groupType == 0x1005 ? 2 : 0;
}

}  // namespace

// A smaller detail borrows one tick, counted as 16 ms. From (100, 10) to (101, 2) the ticks become
// equal and the details 18 - 10, giving 8 ms. The tick part is cut to whole milliseconds, so one
// tick alone gives 15 and 64 ticks give 1000.
int64_t ZanTimeDifference(uint32_t baseTicks, uint32_t baseDetail, uint32_t ticks,
                          uint32_t detail) {
    // A step back inside one tick counts as no time at all. The borrow below could make it
    // negative, and VideoGroupInfo would then ask for a new time base.
    if (ticks == baseTicks && baseDetail > detail) return 0;
    int64_t t = ticks;
    int64_t d = detail;
    if (baseDetail > detail) {
        t -= 1;
        d += 16;
    }
    return (t - static_cast<int64_t>(baseTicks)) * 1000 / 64 + d - static_cast<int64_t>(baseDetail);
}

CZanSplitter::CZanSplitter(IModule* manager, uint32_t port) : m_manager(manager), m_port(port) {}

CZanSplitter::~CZanSplitter() = default;

// Drops the key, the skip flags and the pin connections too, so the next data must start with a
// media header again.
MP_RESULT CZanSplitter::ResetModual() {
    m_s = State{};
    return MP_OK;
}

// Forgets only the group being delivered. The media header, time base, key and connections stay,
// so the next call scans its data for a group header straight away.
MP_RESULT CZanSplitter::ResetSplit() {
    m_s.pending = false;
    m_s.next = 0;
    return MP_OK;
}

MP_RESULT CZanSplitter::SetSkipType(uint32_t type, uint32_t on) {
    uint32_t bit = 0;
    switch (type) {
        // Unlike SetSkipBits, a zero `on` sets every flag here, while a non-zero one clears them
        // all.
        case 0:
            m_s.skip =
                on != 0 ? 0 : ZAN_SKIP_VIDEO | ZAN_SKIP_AUDIO | ZAN_SKIP_PRIVATE | ZAN_SKIP_RESYNC;
            return MP_OK;
        case 1:
            bit = ZAN_SKIP_VIDEO;
            break;
        case 2:
            bit = ZAN_SKIP_AUDIO;
            break;
        case 3:
            bit = ZAN_SKIP_PRIVATE;
            break;
        // This flag skips no kind of data by itself: it makes LostSync clear keySeen, so that
        // after damaged bytes video is dropped until the next key group.
        case 5:
            bit = ZAN_SKIP_RESYNC;
            break;
        default:
            return MP_E_SUPPORT;
    }
    m_s.skip = on != 0 ? (m_s.skip | bit) : (m_s.skip & ~bit);
    return MP_OK;
}

MP_RESULT CZanSplitter::SetDcryptKey(const _MP_DECRYPT_KEY_* key) {
    const MP_RESULT rc = TakeDecryptKey(key, m_s.key, &m_s.hasKey);
    if (rc == MP_OK) m_s.schedule.reset();  // made again from the new key when needed
    return rc;
}

// The pull form is not offered: the chain drives splitters by the push call.
MP_RESULT CZanSplitter::SplitData(void* /*in*/, void* /*out*/) {
    return MP_E_SUPPORT;
}

// Runs once after a reset. headerParsed is set before parsing, so a header that fails is not tried
// again: the defaults set here stay, and SplitData steps over its bytes all the same.
void CZanSplitter::ParseHeader(const uint8_t* data) {
    m_s.headerParsed = true;
    m_s.media = MP_MEDIA_HEADER_INFO{};
    m_s.media.nVideoStandard = 0x1001;
    MP_MEDIA_HEADER_INFO info{};
    if (ParseMediaHeader(data, MP_MEDIA_HEADER_SIZE, &info) != MP_OK) return;
    m_s.media = info;
    if (!info.bFileHeader) {
        m_s.media.nVideoStandard = 0x1001;
        m_s.videoCodec = info.nVideoCodec;
        return;
    }
    // The file form: MPEG-2 video has no decoder path here.
    m_s.videoCodec = info.nVideoCodec == MP_VIDEO_MPEG2 ? MP_VIDEO_NONE : info.nVideoCodec;
    m_s.width = info.nWidth;
    m_s.height = info.nHeight;
    // Start values for the two interlace fields, which Interlace updates block by block. For
    // kVersionNoDate both branches end the same: the source counts as interlaced while the
    // pictures are marked 0.
    if (info.nWidth == 704 && (info.nHeight == 576 || info.nHeight == 480)) {
        if (info.bInterlaced) {
            m_s.interlacedSource = true;
            m_s.interlaced = info.nVersion == kVersionNoDate ? 0 : 1;
        } else {
            m_s.interlaced = 0;
            if (info.nVersion == kVersionNoDate) m_s.interlacedSource = true;
        }
    }
}

MP_RESULT CZanSplitter::SplitData(const uint8_t* data, uint32_t length, uint32_t* remain) {
    if (remain == nullptr) return MP_E_PARA;
    if (IsStreamEnd(data, length)) {
        // Groups go out as soon as they are whole in the data: none is held.
        *remain = 0;
        return MP_E_NEEDMORE;
    }
    if (data == nullptr) return MP_E_PARA;
    if (length == 0) {
        *remain = 0;
        return MP_E_NEEDMORE;
    }
    // The caller may hand back the unread bytes at another address. Block positions are offsets
    // from the group start, so moving the group pointer is enough, provided the data begins with
    // that group. A length too short for the group is refused.
    if (m_s.pending && m_s.group != data) {
        if (m_s.groupLength > length) return MP_E_PARA;
        m_s.group = data;
    }
    m_s.pos = data;
    const uint8_t* end = data + length;
    MP_RESULT rc = MP_OK;
    if (!m_s.headerParsed) {
        if (length < MP_MEDIA_HEADER_SIZE) {
            *remain = length;
            return MP_E_NEEDMORE;
        }
        ParseHeader(data);
        // The call ends here with MP_OK, and groups are looked for from the next call on.
        m_s.pos = data + MP_MEDIA_HEADER_SIZE;
    } else if (!FindGroup(end)) {
        rc = MP_E_NEEDMORE;
    } else {
        rc = ProcessGroup();
    }
    *remain = static_cast<uint32_t>(end - m_s.pos);
    return rc;
}

// The caller must have seen a full group header at `start` and limited the count to
// ZAN_MAX_BLOCKS, or the block table would overrun. Blocks with payloads of 100 and 200 bytes give
// a group length of 48 + 120 + 220 = 388.
int CZanSplitter::CheckBlocks(const uint8_t* start, const uint8_t* end) {
    const uint32_t count = Le32(start + 16) - 0x1000;
    const uint8_t* p = start + ZAN_GROUP_HEADER_SIZE;
    // The group type gives the kind first; each block's kind then replaces it.
    m_s.kind = kNone;
    const uint32_t type = Le32(start + 24);
    if (type >= 0x1001 && type <= 0x1005) m_s.kind = kVideo;
    if (type == 0x1006 || type == 0x1007) m_s.kind = kAudio;
    if (type == 0x2001 || type == 0x3001) m_s.kind = kPrivate;
    // The whole group must fit the input buffer, or it could never be complete.
    uint64_t total = ZAN_GROUP_HEADER_SIZE;
    for (uint32_t i = 0; i < count; ++i) {
        if (end - p < static_cast<ptrdiff_t>(ZAN_BLOCK_HEADER_SIZE)) return 0;
        const uint16_t blockType = Le16(p);
        const int kind = BlockKind(blockType);
        const uint32_t payload = Le32(p + 16);
        total += ZAN_BLOCK_HEADER_SIZE + static_cast<uint64_t>(payload);
        // Tested before the check for missing data: an absurd length must count as invalid, or the
        // splitter would wait for bytes that can never all fit.
        if (kind == 0 || total > MP_INPUT_BUFFER_SIZE) return -1;
        if (static_cast<uint64_t>(end - p) < ZAN_BLOCK_HEADER_SIZE + static_cast<uint64_t>(payload))
            return 0;
        m_s.kind = kind == 1 ? kVideo : kind == 2 ? kAudio : kPrivate;
        Block& b = m_s.blocks[i];
        b.offset = static_cast<uint32_t>(p - start);
        b.flags = Le32(p + 8);
        b.length = payload;
        b.type = blockType;
        p += ZAN_BLOCK_HEADER_SIZE + payload;
    }
    m_s.blockCount = count;
    m_s.groupLength = static_cast<uint32_t>(p - start);
    return 1;
}

// Scans from pos for the next group worth delivering. On false, pos rests on the first byte still
// needed, and what lies before it is given up.
bool CZanSplitter::FindGroup(const uint8_t* end) {
    if (m_s.pending) {
        m_s.pos = m_s.group;
        return true;
    }
    const uint8_t* p = m_s.pos;
    for (;;) {
        if (end - p < static_cast<ptrdiff_t>(ZAN_GROUP_HEADER_SIZE)) {
            m_s.pos = p;
            return false;
        }
        // A group starts with the little-endian value 1; anything else moves the scan on by a
        // single byte, since a header may begin at any offset.
        if (p[0] != 1 || p[1] != 0 || p[2] != 0 || p[3] != 0) {
            LostSync();
            ++p;
            continue;
        }
        // These fields are stored with 0x1000 added. The subtraction is unsigned, so a value below
        // that wraps to a huge number and fails the same upper limit: 0x1003 means 3 blocks, while
        // 0x0FFF becomes 0xFFFFFFFF.
        const uint32_t marker = Le32(p + 12) - 0x1000;
        const uint32_t count = Le32(p + 16) - 0x1000;
        const uint32_t type = Le32(p + 24);
        if (marker > 1 || count > ZAN_MAX_BLOCKS || !ValidGroupType(type)) {
            LostSync();
            ++p;
            continue;
        }
        const int check = CheckBlocks(p, end);
        if (check == 0) {  // offered again with more data
            m_s.pos = p;
            return false;
        }
        if (check < 0) {
            LostSync();
            p += ZAN_GROUP_HEADER_SIZE;
            continue;
        }
        m_s.group = p;
        m_s.groupType = type;
        m_s.next = 0;
        if (m_s.kind == kVideo) {
            // Must run before the keySeen test, because it is what sets keySeen; otherwise the
            // first key group would itself be dropped.
            VideoGroupInfo(p);
            if (!m_s.keySeen) {  // no reference yet: dropped
                p += m_s.groupLength;
                continue;
            }
        } else if (m_s.kind == kAudio) {
            AudioGroupInfo(p);
        }
        // Marks the timing as done. A retry then skips the info methods; running AudioGroupInfo
        // twice would measure the group against itself and make its duration 0.
        m_s.pending = true;
        m_s.pos = p;
        return true;
    }
}

// Fills the video state that VideoGroup sends with each unit: size, date, time and frame offsets,
// and frame period. It also runs for groups FindGroup then drops, and it needs the block table
// from CheckBlocks.
void CZanSplitter::VideoGroupInfo(const uint8_t* g) {
    const uint32_t version = m_s.media.nVersion;
    // Decided once, on the first video group that has blocks, and before VideoGroup connects the
    // pin with this codec. A payload opening with the start code 00 00 00 01 is standard H.264,
    // even though the media header names the private kind.
    if (!m_s.codecChecked && m_s.blockCount > 0) {
        m_s.codecChecked = true;
        const Block& first = m_s.blocks[0];
        const uint8_t* payload = g + first.offset + ZAN_BLOCK_HEADER_SIZE;
        if (m_s.videoCodec == MP_VIDEO_PRIVATE_H264 && first.length >= 4 && payload[0] == 0 &&
            payload[1] == 0 && payload[2] == 0 && payload[3] == 1)
            m_s.videoCodec = MP_VIDEO_H264;
    }
    if (version != kVersionOldSize)
        LookupVideoFormat(Le32(g + 20), m_s.media.nVideoStandard, &m_s.width, &m_s.height);
    _XZ_SYSTEMTIME& t = m_s.video.display.stTime;
    if (version != kVersionNoDate) {
        // Packed from the top as 6 bits of years since 2000, 4 of month, 5 of day, 5 of hour, 6 of
        // minute and 6 of second. A year field of 10 gives 2010, and the largest, 63, gives 2063.
        const uint32_t d = Le32(g + 44);
        t.wYear = static_cast<uint16_t>(2000 + (d >> 26));
        t.wMonth = static_cast<uint16_t>((d >> 22) & 0xF);
        t.wDayOfWeek = 0;
        t.wDay = static_cast<uint16_t>((d >> 17) & 0x1F);
        t.wHour = static_cast<uint16_t>((d >> 12) & 0x1F);
        t.wMinute = static_cast<uint16_t>((d >> 6) & 0x3F);
        t.wSecond = static_cast<uint16_t>(d & 0x3F);
    }
    const uint16_t word = Le16(g + 32);
    uint32_t detail = 0;
    t.wMilliseconds = 0;
    // Bit 15 says the word is filled in, bits 5 to 14 hold the milliseconds and the low four bits
    // the detail: 0xBE87 gives 500 ms and detail 7. Without it both stay 0.
    if ((m_s.videoCodec == MP_VIDEO_PRIVATE_H264 || m_s.videoCodec == MP_VIDEO_H264) &&
        (word & 0x8000) != 0) {
        t.wMilliseconds = static_cast<uint16_t>((word >> 5) & 0x3FF);
        detail = word & 0xF;
    }
    const uint32_t ticks = Le32(g + 8);
    const uint32_t frame = Le32(g + 4) - 0x1000;
    const bool key = IsKeyGroup(m_s.groupType);
    // The base is set before the offsets are computed, so the key group that supplies it gets time
    // and frame offset 0.
    if (key && (!m_s.haveBase || m_s.retakeBase)) {
        m_s.haveBase = true;
        m_s.retakeBase = false;
        m_s.baseTicks = ticks;
        m_s.baseDetail = detail;
        m_s.baseFrame = frame;
    }
    if (key) m_s.keySeen = true;
    m_s.timeOffset = 0;
    m_s.frameOffset = 0;
    if (m_s.haveBase) {
        const int64_t dt = ZanTimeDifference(m_s.baseTicks, m_s.baseDetail, ticks, detail);
        const int64_t df = static_cast<int64_t>(frame) - m_s.baseFrame;
        // A clock or counter that went backwards: nothing before the base, a
        // new base at the next key group.
        if (dt < 0 || df < 0) m_s.retakeBase = true;
        m_s.timeOffset = dt > 0 ? static_cast<uint32_t>(dt > UINT32_MAX ? UINT32_MAX : dt) : 0;
        m_s.frameOffset = df > 0 ? static_cast<uint32_t>(df) : 0;
    }
    uint32_t rate = Le32(g + 28) - 0x1000;
    // A group without a rate gets the average since the base: 50 frames in 2000 ms make 25. The
    // offset tests avoid a division by zero, and a quotient of 0 still ends at the default of 25
    // below.
    if (rate == 0 && m_s.frameOffset != 0 && m_s.timeOffset != 0)
        rate =
            static_cast<uint32_t>(static_cast<uint64_t>(m_s.frameOffset) * 1000 / m_s.timeOffset);
    if (rate == 0) rate = 25;
    VIDEO_FRAME_PARA& v = m_s.video;
    // Whole milliseconds: 40 at rate 25, 33 at rate 30.
    v.nFramePeriod = 1000 / rate;
    v.nBFrameNum = BFrames(m_s.groupType);
    v.display.fFrameRate = static_cast<float>(rate);
    v.display.nWidth = m_s.width;
    v.display.nHeight = m_s.height;
    v.display.nKeyFrame = 0;
}

// Audio is timed from the base the video key group set, on ticks alone, with both details passed
// as 0. Until there is a base, its offset is 0.
void CZanSplitter::AudioGroupInfo(const uint8_t* g) {
    const uint32_t ticks = Le32(g + 8);
    m_s.audioOffset = 0;
    if (m_s.haveBase) {
        const int64_t dt = ZanTimeDifference(m_s.baseTicks, 0, ticks, 0);
        m_s.audioOffset = dt > 0 ? static_cast<uint32_t>(dt > UINT32_MAX ? UINT32_MAX : dt) : 0;
    }
    if (m_s.haveAudioPrev) {
        const int64_t dt = ZanTimeDifference(m_s.prevAudioTicks, 0, ticks, 0);
        // The time since the previous audio group is shared among that group's blocks, and the
        // result is used for this one: 16 ticks (250 ms) after a group of 5 blocks gives 50 ms a
        // block.
        if (m_s.prevAudioBlocks != 0) {
            m_s.audioDuration = dt > 0 ? static_cast<uint32_t>(dt / m_s.prevAudioBlocks) : 0;
        } else {
            m_s.audioDuration = 40;
        }
    }
    m_s.haveAudioPrev = true;
    m_s.prevAudioTicks = ticks;
    m_s.prevAudioBlocks = m_s.blockCount;
}

// Moves pos past the group, so that the caller's remaining bytes begin behind it. KeepPending is
// the counterpart that leaves pos at the group start.
void CZanSplitter::FinishGroup() {
    m_s.pending = false;
    m_s.next = 0;
    m_s.pos = m_s.group + m_s.groupLength;
}

MP_RESULT CZanSplitter::ProcessGroup() {
    switch (m_s.kind) {
        case kVideo:
            if ((m_s.skip & ZAN_SKIP_VIDEO) != 0) break;
            return VideoGroup();
        case kAudio:
            if ((m_s.skip & ZAN_SKIP_AUDIO) != 0) break;
            return AudioGroup();
        case kPrivate:
            break;  // skipped, or dropped: either way without output
        default:
            FinishGroup();
            return MP_E_SUPPORT;
    }
    // A skipped group is consumed and reported as MP_OK, so the caller simply goes on to the next
    // one.
    FinishGroup();
    return MP_OK;
}

// interlaced follows the latest block, while interlacedSource, once set, stays set until
// ResetModual.
void CZanSplitter::Interlace(uint32_t blockFlags) {
    if (m_s.media.nVersion == kVersionNoDate) {
        m_s.interlaced = 0;
    } else if ((blockFlags & 0x20) != 0) {
        m_s.interlaced = 1;
        m_s.interlacedSource = true;
    } else {
        m_s.interlaced = 0;
    }
}

MP_RESULT CZanSplitter::Decrypt(uint32_t index) {
    Block& b = m_s.blocks[index];
    if ((b.flags & 0x100) == 0) return MP_OK;
    // The schedule is expanded at the first encrypted block and reused until SetDcryptKey discards
    // it.
    if (!m_s.schedule) {
        m_s.schedule.reset(new (std::nothrow) uint8_t[AesScheduleBytes(kAesRounds)]);
        if (!m_s.schedule) return MP_E_MEMORY;
        AESLIB_expand_key(m_s.key, m_s.schedule.get(), kAesRounds);
    }
    // The block lies in the input buffer, which the splitter reads and
    // decrypts in place; the cleared flag keeps a retried group from being
    // decrypted twice.
    auto* header = const_cast<uint8_t*>(m_s.group + b.offset);
    AESLIB_decrypt(header + ZAN_BLOCK_HEADER_SIZE, b.length, m_s.schedule.get(), kAesRounds);
    b.flags &= ~0x100u;
    // The header bytes are changed as well as the table, because video units go out with their
    // block headers and the next stage would otherwise still see the block marked as encrypted.
    PutLe32(header + 8, b.flags);
    return MP_OK;
}

// True means only that decryption was tried, and *rc says how it went. Callers test flag 0x100
// first, since without a key the answer is false for a plain block as well.
bool CZanSplitter::DecryptOrSkip(uint32_t index, MP_RESULT* rc) {
    if (!m_s.hasKey) return false;
    *rc = Decrypt(index);
    if (*rc != MP_OK) {  // tried again from this block with the next call
        m_s.next = index;
        KeepPending();
    }
    return true;
}

// Private H.264 leaves as one unit for the whole group; the other supported codecs leave block by
// block, resuming at `next`. A failed connection keeps the group, so the next call tries the pin
// again.
MP_RESULT CZanSplitter::VideoGroup() {
    if (!m_s.videoConnected) {
        const MP_RESULT rc = m_manager->ConnectPin(0, static_cast<uint16_t>(m_s.videoCodec));
        if (rc != MP_OK) {
            KeepPending();
            return rc;
        }
        m_s.videoConnected = true;
    }
    VIDEO_FRAME_PARA& v = m_s.video;
    const uint32_t codec = m_s.videoCodec;
    if (codec == MP_VIDEO_PRIVATE_H264) {
        // Every block has to be decrypted before the single output below. After a failure the loop
        // restarts at that block, and the last block's flag decides nInterlace.
        for (uint32_t i = m_s.next; i < m_s.blockCount; ++i) {
            Interlace(m_s.blocks[i].flags);
            if (m_s.hasKey) {
                const MP_RESULT rc = Decrypt(i);
                if (rc != MP_OK) {
                    m_s.next = i;
                    KeepPending();
                    return rc;
                }
            }
        }
        v.nInterlace = m_s.interlaced;
        v.display.nFlags = m_s.interlacedSource ? 4u : 0u;
        v.display.nType = m_s.groupType;
        v.display.nTimeStamp = m_s.timeOffset;
        v.display.nFrameNum = m_s.frameOffset;
        const uint8_t* unit = m_s.group + ZAN_GROUP_HEADER_SIZE;
        const uint32_t length = m_s.groupLength - ZAN_GROUP_HEADER_SIZE;
        // The group is finished before it is sent, so it is not offered again whatever DoOutput
        // returns. Only positions change here: `unit` still points into the input data.
        FinishGroup();
        // A group without blocks has nothing to deliver.
        if (length == 0) return MP_OK;
        return m_manager->DoOutput(0, unit, length, &v);
    }
    if (codec != MP_VIDEO_MPEG4 && codec != MP_VIDEO_MJPEG && codec != MP_VIDEO_H264) {
        FinishGroup();
        return MP_E_SUPPORT;
    }
    MP_RESULT last = MP_OK;
    const uint32_t bFrames = BFrames(m_s.groupType);
    for (uint32_t i = m_s.next; i < m_s.blockCount; ++i) {
        Block& b = m_s.blocks[i];
        if ((b.flags & 0x100) != 0) {
            MP_RESULT rc = MP_OK;
            if (!DecryptOrSkip(i, &rc)) continue;
            if (rc != MP_OK) return rc;
        }
        Interlace(b.flags);
        // Blocks come in decode order. In a 0x1005 group the reference picture, block 0, is shown
        // at place 2, and the 0x1005 blocks 1 and 2 at places 0 and 1. With a time offset of 1000
        // and a period of 40 their stamps are 1080, 1000 and 1040.
        const uint32_t display = b.type == 0x1005 ? (i > 0 ? i - 1 : 0) : i + bFrames;
        v.nInterlace = m_s.interlaced;
        v.display.nFlags = m_s.interlacedSource ? 4u : 0u;
        v.display.nTimeStamp = m_s.timeOffset + v.nFramePeriod * display;
        v.display.nFrameNum = m_s.frameOffset + display;
        v.display.nType = m_s.groupType;
        if (codec == MP_VIDEO_H264) {
            // One access unit per unit for the standard decoder, in stream
            // (decode) order with its display time: the unit announces no B
            // pictures of its own.
            v.nBFrameNum = 0;
            // Only the 0x1003 block of a key group keeps the key type; other blocks of that group
            // must not pass for key pictures.
            v.display.nType =
                IsKeyGroup(m_s.groupType) && b.type == 0x1003 ? m_s.groupType : MP_GROUP_REF;
        }
        last = m_manager->DoOutput(0, m_s.group + b.offset, ZAN_BLOCK_HEADER_SIZE + b.length, &v);
        // v is m_s.video, which lasts beyond this call and is not filled again for a resumed
        // group, so the group's own count is put back.
        v.nBFrameNum = bFrames;
        // Only these two results pause the group. After any other the loop goes on, and the caller
        // sees the result of the last block sent.
        if (last == MP_E_BUFFULL || last == MP_E_VIDEOHOLD) {
            // Taken, or held by a full next stage: go on with the next block later.
            if (i + 1 < m_s.blockCount) {
                m_s.next = i + 1;
                KeepPending();
                return last;
            }
            break;
        }
    }
    FinishGroup();
    return last;
}

// Sends each block as one frame on output 1, without its block header, unlike the video units. A
// failed connection leaves the group pending for the next call.
MP_RESULT CZanSplitter::AudioGroup() {
    if (!m_s.audioConnected) {
        const MP_RESULT rc = m_manager->ConnectPin(1, static_cast<uint16_t>(m_s.media.nAudioCodec));
        if (rc != MP_OK) {
            KeepPending();
            return rc;
        }
        m_s.audioConnected = true;
    }
    AUDIO_FRAME_PARA& a = m_s.audio;
    const uint32_t codec = m_s.media.nAudioCodec;
    a.nChannels = m_s.media.nChannels;
    a.nBitsPerSample = m_s.media.nBitsPerSample;
    a.nSampleRate = m_s.media.nSampleRate;
    // These codecs get a fixed bit rate, whatever the media header says.
    a.nBitRate = (codec == MP_AUDIO_G711U || codec == MP_AUDIO_G711A || codec == MP_AUDIO_G7221)
                     ? 16000
                     : m_s.media.nBitRate;
    a.nDuration = m_s.audioDuration;
    const bool encrypted = m_s.blockCount > 0 && (m_s.blocks[0].flags & 0x100) != 0;
    MP_RESULT last = MP_OK;
    for (uint32_t i = m_s.next; i < m_s.blockCount; ++i) {
        Block& b = m_s.blocks[i];
        if (encrypted && (b.flags & 0x100) != 0) {
            MP_RESULT rc = MP_OK;
            if (!DecryptOrSkip(i, &rc)) continue;
            if (rc != MP_OK) return rc;
        }
        // Based on the block's place in the group, so a resumed group continues with the right
        // stamps and a block skipped for want of a key still takes up its time. With offset 1000
        // and duration 40, block 3 is stamped 1120.
        a.nTimeStamp = m_s.audioOffset + i * m_s.audioDuration;
        last = m_manager->DoOutput(1, m_s.group + b.offset + ZAN_BLOCK_HEADER_SIZE, b.length, &a);
        // The held block counts as handed over, so delivery resumes behind it. When it is the last
        // one, the group is finished and the hold is still returned.
        if (last == MP_E_AUDIOHOLD && i + 1 < m_s.blockCount) {
            m_s.next = i + 1;
            KeepPending();
            return last;
        }
    }
    FinishGroup();
    return last;
}

}  // namespace mp
