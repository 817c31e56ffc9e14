/*
 * Finds its way through an MPEG-4 Part 2 elementary stream by scanning for 00 00 01 start codes,
 * without decoding pictures. SplitUnits cuts the stream into spans of offsets into the caller's
 * buffer, which VopType and VopCoded take together with that same buffer. FindLayerSize reads the
 * layer header field by field, and the time_bits it derives must be passed to VopCoded, since the
 * VOP header does not state that width itself.
 */
#include "m4v.h"

namespace m4v {

namespace {

bool IsStartCode(const uint8_t* d, size_t size, size_t i) {
    return i + 3 < size && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1;
}

// Start codes that begin a new unit once the current one holds a VOP:
// visual object sequence, visual object, video object, layer, GOV, VOP.
bool BeginsUnit(uint8_t code) {
    // Other codes, such as user data (0xB2), stay in the unit in progress.
    return code == 0xB0 || code == 0xB5 || code <= 0x2F || code == 0xB3 || code == 0xB6;
}

class Bits {
public:
    Bits(const uint8_t* d, size_t size, size_t at) : d_(d), size_(size), pos_(at * 8) {}
    uint32_t Get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos_) {
            const size_t byte = pos_ / 8;
            // Bits past the end read as 0, so a cut-off header never reads outside the buffer.
            const uint32_t bit = byte < size_ ? (d_[byte] >> (7 - pos_ % 8)) & 1u : 0u;
            v = (v << 1) | bit;
        }
        return v;
    }

private:
    const uint8_t* d_;
    size_t size_;
    size_t pos_;
};

}  // namespace

std::vector<Span> SplitUnits(const uint8_t* d, size_t size) {
    std::vector<Span> units;
    size_t begin = 0;
    bool has_vop = false;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (!IsStartCode(d, size, i)) {
            continue;
        }
        const uint8_t code = d[i + 3];
        // Headers ahead of a VOP stay with it: codes B0 20 B6 B6 give two units, the second
        // starting at the second B6.
        if (has_vop && BeginsUnit(code)) {
            units.push_back({begin, i});
            begin = i;
            has_vop = false;
        }
        if (code == 0xB6) {
            has_vop = true;
        }
        // With the loop's own step this passes the code byte, so a code of 0x00 is not taken for
        // the start of another prefix.
        i += 3;
    }
    // Headers at the end with no VOP after them are dropped.
    if (begin < size && has_vop) {
        units.push_back({begin, size});
    }
    return units;
}

int VopType(const uint8_t* d, const Span& unit) {
    for (size_t i = unit.begin; i + 4 < unit.end; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6) {
            return d[i + 4] >> 6;
        }
    }
    return -1;
}

bool VopCoded(const uint8_t* d, const Span& unit, int time_bits) {
    for (size_t i = unit.begin; i + 4 < unit.end; ++i) {
        if (!(d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6)) {
            continue;
        }
        Bits b(d, unit.end, i + 4);
        b.Get(2);                                        // vop_coding_type
        // A run of ones closed by a zero, which the loop also consumes.
        for (int k = 0; k < 64 && b.Get(1) != 0; ++k) {  // modulo_time_base
        }
        b.Get(1);
        b.Get(time_bits);
        b.Get(1);
        return b.Get(1) != 0;
    }
    return false;
}

bool FindLayerSize(const uint8_t* d, size_t size, LayerSize* out) {
    for (size_t i = 0; i + 4 < size; ++i) {
        if (!(IsStartCode(d, size, i) && d[i + 3] >= 0x20 && d[i + 3] <= 0x2F)) {
            continue;
        }
        Bits b(d, size, i + 4);
        b.Get(1 + 8);
        if (b.Get(1) != 0) {
            b.Get(4 + 3);
        }
        if (b.Get(4) == 15) {
            b.Get(16);
        }
        if (b.Get(1) != 0) {
            b.Get(3);
            if (b.Get(1) != 0) {
                // Skips the VBV fields; more than 32 bits is fine here because the value is
                // discarded.
                b.Get(79);
            }
        }
        if (b.Get(2) != 0) {
            continue;  // not rectangular
        }
        b.Get(1);
        const uint32_t resolution = b.Get(16);
        // Smallest width that holds 0 to resolution - 1, at least 1 bit: 25 gives 5, 30000 gives
        // 15.
        int time_bits = 1;
        while (time_bits < 16 && (1u << time_bits) < resolution) {
            ++time_bits;
        }
        b.Get(1);
        if (b.Get(1) != 0) {
            b.Get(time_bits);
        }
        b.Get(1);
        out->width = static_cast<int>(b.Get(13));
        b.Get(1);
        out->height = static_cast<int>(b.Get(13));
        b.Get(1);
        out->interlaced = b.Get(1) != 0;
        out->time_bits = time_bits;
        // The first rectangular layer decides; a zero dimension returns false with *out already
        // written.
        return out->width > 0 && out->height > 0;
    }
    return false;
}

}  // namespace m4v
