// The MPEG-4 Part 2 decoder (codec 3) behind the video decoder wrapper.
//
// Splitters hand a reference VOP alone, a reference with the B-VOPs that
// follow it as one frame group, or a B-VOP alone; a unit may also pack two
// VOPs into one payload. Every VOP is decoded on its own, in stream order,
// and the pictures go out in display order: a reference picture waits until
// the next reference arrives, and the B-VOPs decoded meanwhile (which are
// shown before it) go out at once. Streams whose layer says low delay carry
// no B-VOPs, so their references go out without waiting until a B-VOP
// shows otherwise. A not-coded VOP (an encoder that holds B-VOPs back
// writes one in the place of the reference it delayed) shows nothing.
//
// A B-VOP is no reference: one that does not decode shows nothing and
// leaves the stream going (the decoder refuses one whose time does not lie
// between its two references': one of them was lost on the way; so the
// pictures shown go out in the order of their times). A reference that does
// not decode waits for the next key group; the B-VOPs decoded after that key
// VOP and before the next reference are shown before it and predict from a
// reference the wait skipped, so they show nothing either.
#include <cstring>

#include <mp4dec/MP4Decoder.h>
#include "WorkModule/Decoder/XZVDecoder.h"
#include "WorkModule/Splitter/ParseVideoCodeInfo.h"

namespace mp {

namespace {

constexpr uint32_t kUnitHeader = 20;
constexpr int kVopB = 2;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Start codes that begin the next VOP's piece once a piece holds a VOP:
// visual object sequence, visual object, video object, layer, GOV, VOP.
bool BeginsPiece(uint8_t code) {
    return code == 0xB0 || code == 0xB5 || code <= 0x2F || code == 0xB3 || code == 0xB6;
}

// vop_coded of the VOP header behind the start code at `p`, with
// `timeBits` bits of vop_time_increment; coded when they are not known.
bool VopCoded(const uint8_t* p, uint32_t n, int32_t timeBits) {
    if (timeBits <= 0) return true;
    _BITSTREAM bs;
    BitstreamInit(&bs, p + 4, n - 4);
    XX_read_n_bits(&bs, 2);  // vop_coding_type
    for (int k = 0; k < 64 && XX_read_n_bits(&bs, 1) != 0; ++k) {
    }  // modulo_time_base
    XX_read_n_bits(&bs, 1);
    XX_read_n_bits(&bs, static_cast<uint32_t>(timeBits));
    XX_read_n_bits(&bs, 1);
    return bs.bOverrun || XX_read_n_bits(&bs, 1) != 0;
}

// The piece of a payload holding one VOP and the headers before it.
struct Piece {
    uint32_t end;      // where the next header or VOP starts, or the payload's end
    int type;          // coding type (0 I, 1 P, 2 B, 3 S), -1: headers alone
    bool coded;        // vop_coded
    int32_t lowDelay;  // of a layer header in the piece, else -1
};

// The piece from `at`; a layer header in it gives `timeBits`.
Piece NextPiece(const uint8_t* p, uint32_t n, uint32_t at, int32_t* timeBits) {
    Piece piece{n, -1, true, -1};
    for (uint32_t i = at; i + 3 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        const uint8_t code = p[i + 3];
        if (piece.type >= 0 && BeginsPiece(code)) {
            piece.end = i;
            return piece;
        }
        if (code == 0xB6) {
            piece.type = i + 4 < n ? p[i + 4] >> 6 : 1;
            piece.coded = VopCoded(p + i, n - i, *timeBits);
        } else if (code >= 0x20 && code <= 0x2F) {
            VOL_PARAM vol{};
            if (interpret_mpeg4_vol(&vol, p + i, n - i) == 1) {
                piece.lowDelay = vol.nLowDelay;
                *timeBits = vol.nTimeBits;
            }
        }
        i += 3;
    }
    return piece;
}

}  // namespace

void CXZVDecoder::ReleaseHeldReference() {
    if (!m_heldRef) return;
    m_pending.push_back(m_heldRefOutput);
    m_heldRef = false;
}

bool CXZVDecoder::DecodeMpeg4Vop(const uint8_t* unitHeader, const uint8_t* vop, uint32_t length,
                                 Output* out) {
    const int32_t slot = TakeSlot();
    if (slot < 0) return false;
    uint8_t* buf = m_slots[static_cast<size_t>(slot)].buf;
    const size_t luma = static_cast<size_t>(m_kept.display.nWidth) * m_kept.display.nHeight;
    ::DEC_YUV_PICTURE picture{buf, buf + luma * 5 / 4, buf + luma};
    MP4DEC_FRAME frame{};
    frame.data = vop;
    frame.length = length;
    frame.frame_type = static_cast<uint32_t>(unitHeader[0] | (unitHeader[1] << 8));
    frame.picture = &picture;
    if (MP4DEC_DecodeFrame(m_handle, &frame) != 1) {
        FreeSlot(slot);
        return false;
    }
    out->slot = slot;
    out->length = static_cast<uint32_t>(m_slotSize);
    return true;
}

MP_RESULT CXZVDecoder::DecodeMpeg4(const uint8_t* data, uint32_t length,
                                   const VIDEO_FRAME_PARA& para) {
    const bool key = para.display.nType == MP_GROUP_KEY;
    if (m_needKey) m_refsSinceKey = 0;  // the references before this key group were skipped
    VIDEO_DISPLAY_PARA shown = para.display;
    shown.nType = MP_OUTPUT_YUV;
    shown.nKeyFrame = key ? 1 : 0;
    shown.nFlags &= ~1u;  // a frame already: the decoder deinterlaces
    // The group's outputs: the reference unit is shown behind its B-VOPs.
    const uint32_t count = para.nBFrameNum + 1;
    uint32_t outputs = 0;
    bool failed = false;
    uint32_t at = 0;
    for (uint32_t u = 0; !failed && length - at >= kUnitHeader; ++u) {
        const uint8_t* unit = data + at;
        const uint32_t n = Le32(unit + 16);
        if (n > length - at - kUnitHeader) {
            ++outputs;
            failed = true;
            break;
        }
        at += kUnitHeader + n;
        const uint32_t place = count > 1 && u < count ? (u == 0 ? count - 1 : u - 1) : u;
        Output empty{-1, 0, false, shown};
        empty.para.nFrameNum = shown.nFrameNum + place;
        empty.para.nTimeStamp = shown.nTimeStamp + place * m_kept.nFramePeriod;
        const uint8_t* payload = unit + kUnitHeader;
        for (uint32_t begin = 0; begin < n;) {
            const Piece piece = NextPiece(payload, n, begin, &m_vopTimeBits);
            const int type = piece.type;
            const uint32_t end = piece.end;
            if (!piece.coded) {
                // A not-coded VOP (where an encoder held a B-VOP back):
                // read for its time, nothing to show.
                Output none = empty;
                if (DecodeMpeg4Vop(unit, payload + begin, end - begin, &none)) FreeSlot(none.slot);
                begin = end;
                continue;
            }
            if (piece.lowDelay == 0 || type == kVopB) m_reorder = true;
            Output picture = empty;
            // The decode type drops B-VOPs beyond 2 - m_dropB after each
            // reference; dropping none shows every one, however long the run.
            const bool dropped = type == kVopB && m_dropB != 0 && m_bSinceRef++ >= 2 - m_dropB;
            if (dropped || (type == kVopB && m_refsSinceKey < 2)) {
                // Dropped as the decode type asks, or without its past
                // reference: the renderer keeps its time.
                m_pending.push_back(empty);
                ++outputs;
                begin = end;
                continue;
            }
            const bool ok = DecodeMpeg4Vop(unit, payload + begin, end - begin, &picture);
            begin = end;
            if (type < 0) {
                // Headers without a VOP behind them: read, nothing to show.
                if (ok) FreeSlot(picture.slot);
                continue;
            }
            ++outputs;
            if (!ok && type == kVopB) {
                m_pending.push_back(empty);
                continue;
            }
            if (!ok) {
                failed = true;
                break;
            }
            if (type == kVopB) {
                m_pending.push_back(picture);
                continue;
            }
            ReleaseHeldReference();
            m_bSinceRef = 0;
            if (m_refsSinceKey < 2) ++m_refsSinceKey;
            if (m_reorder) {
                m_heldRef = true;
                m_heldRefOutput = picture;
            } else {
                m_pending.push_back(picture);
            }
        }
    }
    if (failed) {
        // What was decoded goes out, then the failed VOP and the rest of
        // the group as outputs without a picture, which keep its timing.
        m_needKey = true;
        ReleaseHeldReference();
        const Output empty{-1, 0, false, shown};
        m_pending.push_back(empty);
        for (uint32_t k = outputs; k < count; ++k) m_pending.push_back(empty);
    } else if (key) {
        m_needKey = false;
    }
    return HandOn();
}

}  // namespace mp
