// Writes bits most significant first, with Exp-Golomb codes, for hand-built
// slices and bit-reader cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xz264test {

class BitWriter {
public:
    // Spaces only group the bits for reading.
    void Bits(const std::string& s) {
        for (char c : s) {
            if (c != ' ') {
                bits_ += c;
            }
        }
    }
    void U(int n, uint32_t v) {
        for (int i = n - 1; i >= 0; --i) {
            bits_ += ((v >> i) & 1) != 0 ? '1' : '0';
        }
    }
    void Ue(uint32_t v) {
        int n = 0;
        while (((v + 1) >> (n + 1)) != 0) {
            ++n;
        }
        U(n, 0);
        U(n + 1, v + 1);
    }
    void Se(int32_t v) {
        Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v));
    }
    // The bytes, zero-padded to a byte and then by `padding` zero bytes.
    std::vector<uint8_t> Bytes(size_t padding = 8) const {
        std::vector<uint8_t> out((bits_.size() + 7) / 8 + padding, 0);
        for (size_t i = 0; i < bits_.size(); ++i) {
            if (bits_[i] == '1') {
                out[i / 8] = static_cast<uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
            }
        }
        return out;
    }
    size_t size() const { return bits_.size(); }

private:
    std::string bits_;
};

}  // namespace xz264test
