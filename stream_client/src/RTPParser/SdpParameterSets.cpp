/*
 * Puts the parameter sets of the stream description in front of a video track's first key picture,
 * unless the stream brings its own first. Configure arms the wait; Deliver then has PayloadStart
 * and NalStart judge the track's packets until one settles the matter. Each set goes to the sink
 * as an RTP packet of its own, and from then on the track's sequence numbers are raised by the
 * number of sets, so that the receiver sees neither a gap nor a duplicate.
 */
#include "RTPParser/SdpParameterSets.h"

#include <cstring>

namespace stc {

namespace {

// What a NAL unit (or the start of one) begins for whoever decodes it.
enum class Start { kOther, kKey, kSets };

// Bytes of a NAL unit's payload without its emulation prevention bytes.
class Rbsp {
public:
    Rbsp(const uint8_t* p, size_t len) : m_p(p), m_end(p + len) {}
    bool Byte(uint8_t* out) {
        while (m_p < m_end) {
            const uint8_t b = *m_p++;
            // After two zeros a 03 is stuffing: 00 00 03 01 is read as 00 00 01. The count
            // restarts, so zeros before the stuffing do not count towards the next one.
            if (m_zeros >= 2 && b == 3) {
                m_zeros = 0;
                continue;
            }
            m_zeros = b == 0 ? m_zeros + 1 : 0;
            *out = b;
            return true;
        }
        return false;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
    int m_zeros = 0;
};

// The first two ue(v) fields of a slice header: first_mb_in_slice and
// slice_type; false when the bytes run out.
bool SliceStart(const uint8_t* body, size_t len, uint32_t* firstMb, uint32_t* type) {
    Rbsp r(body, len);
    uint32_t cur = 0;
    int left = 0;
    auto bit = [&](uint32_t* b) {
        if (left == 0) {
            uint8_t byte = 0;
            if (!r.Byte(&byte)) return false;
            cur = byte;
            left = 8;
        }
        *b = (cur >> --left) & 1;
        return true;
    };
    auto ue = [&](uint32_t* v) {
        // Exp-Golomb code: the zeros before the first 1 tell how many bits follow it. For 00111
        // there are two zeros, x is binary 11 = 3, and the value is (1 << 2) - 1 + 3 = 6. More
        // than 31 zeros would not fit the 32-bit shift.
        int zeros = 0;
        uint32_t b = 0;
        while (bit(&b) && b == 0) {
            if (++zeros > 31) return false;
        }
        if (b != 1) return false;
        uint32_t x = 0;
        for (int i = 0; i < zeros; ++i) {
            if (!bit(&b)) return false;
            x = (x << 1) | b;
        }
        *v = (1u << zeros) - 1 + x;
        return true;
    };
    return ue(firstMb) && ue(type);
}

constexpr uint32_t kRecoveryPoint = 6;

// Whether an SEI payload holds a recovery point message.
bool HasRecoveryPoint(const uint8_t* body, size_t len) {
    Rbsp r(body, len);
    // SEI types and sizes are sums of bytes that go on while a byte is FF: FF 05 is 255 + 5 = 260.
    auto value = [&](uint32_t* v) {
        *v = 0;
        uint8_t b = 0;
        while (r.Byte(&b)) {
            *v += b;
            if (b != 0xFF) return true;
        }
        return false;
    };
    uint32_t type = 0;
    uint32_t size = 0;
    // Earlier messages are stepped over by their size; a payload that ends first counts as having
    // no recovery point.
    while (value(&type) && value(&size)) {
        if (type == kRecoveryPoint) return true;
        uint8_t skip = 0;
        for (uint32_t i = 0; i < size; ++i) {
            if (!r.Byte(&skip)) return false;
        }
    }
    return false;
}

Start NalStart(uint32_t type, const uint8_t* body, size_t len) {
    uint32_t firstMb = 0;
    uint32_t sliceType = 0;
    switch (type) {
        case 5:
            return Start::kKey;
        // Types 5 to 9 repeat 0 to 4 for a picture whose slices are all alike, so 2 and 7 both
        // stand for I. A slice that starts at a later macroblock would put the sets into the
        // middle of a picture.
        case 1:
            // The first slice of an I picture.
            return SliceStart(body, len, &firstMb, &sliceType) && firstMb == 0 && sliceType % 5 == 2
                       ? Start::kKey
                       : Start::kOther;
        case 6:
            return HasRecoveryPoint(body, len) ? Start::kKey : Start::kOther;
        case 7:
            return Start::kSets;
        default:
            return Start::kOther;
    }
}

// What an RFC 6184 payload begins: the first of its NAL units that tells.
Start PayloadStart(const uint8_t* p, size_t len) {
    if (len < 1) return Start::kOther;
    const uint32_t type = p[0] & 0x1F;
    if (type >= 1 && type <= 23) return NalStart(type, p + 1, len - 1);
    if (type == 24) {  // STAP-A: u16 size, unit
        // The size is checked against what is left before the unit is read. With a first size of
        // 00 05, the unit starts at 3 and the next size at 8.
        for (size_t at = 1; at + 2 < len;) {
            const size_t n = (size_t{p[at]} << 8) | p[at + 1];
            at += 2;
            if (n == 0 || n > len - at) break;
            const Start s = NalStart(p[at] & 0x1Fu, p + at + 1, n - 1);
            if (s != Start::kOther) return s;
            at += n;
        }
        return Start::kOther;
    }
    // Only the first fragment holds the start of the unit; the unit's type is in the low five bits
    // of the second byte.
    if (type == 28 && len >= 2 && (p[1] & 0x80) != 0) {  // FU-A, its start
        return NalStart(p[1] & 0x1Fu, p + 2, len - 2);
    }
    return Start::kOther;
}

void PutBe16(char* p, uint16_t v) {
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}

}  // namespace

void CSdpParameterSets::Configure(int payloadType, const std::vector<std::vector<uint8_t>>& sets) {
    m_payloadType = payloadType;
    m_sets = sets;
    // Without sets or with a negative payload type nothing is awaited, and packets pass unchanged.
    m_waiting = payloadType >= 0 && !sets.empty();
    m_shift = 0;
    m_inserted = 0;
}

void CSdpParameterSets::Deliver(char* data, int32_t len, Sink sink, void* ctx) {
    const auto* u = reinterpret_cast<const uint8_t*>(data);
    const bool track = m_payloadType >= 0 && len >= 12 && (u[0] >> 6) == 2 &&
                       static_cast<int>(u[1] & 0x7F) == m_payloadType;
    if (track && m_waiting) {
        // The payload behind the CSRC list and any header extension.
        size_t at = 12 + 4 * size_t{u[0] & 0x0Fu};
        // Two CSRC entries put the payload at 12 + 8 = 20; an extension of 3 words moves it on by
        // 4 + 12 to 36.
        if ((u[0] & 0x10) != 0 && at + 4 <= static_cast<size_t>(len)) {
            at += 4 + 4 * ((size_t{u[at + 2]} << 8) | u[at + 3]);
        }
        size_t end = static_cast<size_t>(len);
        // The last byte of a padded packet counts the padding, itself included; a count larger
        // than the payload is ignored.
        if ((u[0] & 0x20) != 0 && end > at && u[end - 1] <= end - at) end -= u[end - 1];
        const Start s = at < end ? PayloadStart(u + at, end - at) : Start::kOther;
        if (s == Start::kSets) {
            m_waiting = false;  // the stream brings its own
        } else if (s == Start::kKey) {
            m_waiting = false;
            // The sets take over the key packet's number: if that is 100 and there are two sets,
            // they go out as 100 and 101 and the key packet as 102. The 16-bit casts wrap 65535 to
            // 0.
            const uint16_t first = static_cast<uint16_t>(((u[2] << 8) | u[3]) + m_shift);
            std::vector<char> packet;
            for (size_t i = 0; i < m_sets.size(); ++i) {
                // Keeps the key packet's timestamp and SSRC, so the sets belong to the same
                // picture; the marker bit is cleared below, as the picture does not end here.
                packet.assign(data, data + 12);
                packet[0] = static_cast<char>(0x80);  // no padding, CSRC or extension
                packet[1] = static_cast<char>(m_payloadType);
                PutBe16(packet.data() + 2, static_cast<uint16_t>(first + i));
                packet.insert(packet.end(), m_sets[i].begin(), m_sets[i].end());
                ++m_inserted;
                sink(ctx, packet.data(), static_cast<int32_t>(packet.size()));
            }
            m_shift = static_cast<uint16_t>(m_shift + m_sets.size());
        }
    }
    // Covers the key packet too, since the shift has just been raised; the number is rewritten in
    // the caller's buffer.
    if (track && m_shift != 0) {
        PutBe16(data + 2, static_cast<uint16_t>(((u[2] << 8) | u[3]) + m_shift));
    }
    sink(ctx, data, len);
}

}  // namespace stc
