// A small bit writer for hand-built H.264 streams: fixed-length fields,
// Exp-Golomb codes, RBSP trailing bits and NAL units with emulation
// prevention and start codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avctest {

class BitWriter {
public:
    void Bits(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            Bit((value >> i) & 1);
        }
    }
    void Bit(uint32_t b) {
        cur_ = static_cast<uint8_t>(cur_ << 1 | (b & 1));
        if (++fill_ == 8) {
            bytes_.push_back(cur_);
            cur_ = 0;
            fill_ = 0;
        }
    }
    void Ue(uint32_t v) {
        const uint64_t code = uint64_t{v} + 1;
        int len = 0;
        while ((code >> len) > 1) {
            ++len;
        }
        Bits(0, len);
        Bits(static_cast<uint32_t>(code), len + 1);
    }
    // se(v) of the whole 32-bit range but INT32_MIN.
    void Se(int32_t v) {
        const int64_t w = v;
        Ue(static_cast<uint32_t>(w > 0 ? 2 * w - 1 : -2 * w));
    }
    bool Aligned() const { return fill_ == 0; }
    size_t BitCount() const { return bytes_.size() * 8 + static_cast<size_t>(fill_); }
    void AlignZero() {
        while (fill_ != 0) {
            Bit(0);
        }
    }
    void Trailing() {
        Bit(1);
        AlignZero();
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint8_t cur_ = 0;
    int fill_ = 0;
};

// Appends 00 00 00 01, the NAL header and the payload with emulation prevention.
inline void AppendNal(std::vector<uint8_t>* out, int ref_idc, int type,
                      const std::vector<uint8_t>& rbsp) {
    out->insert(out->end(), {0, 0, 0, 1, static_cast<uint8_t>(ref_idc << 5 | type)});
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out->push_back(3);
            zeros = 0;
        }
        out->push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

}  // namespace avctest
