// Pieces of the test encoder: its bit writer, the coefficient codewords and
// the forward transforms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xzenc {

class BitWriter {
public:
    void U(int n, uint32_t v) {
        for (int i = n - 1; i >= 0; --i) {
            Bit((v >> i) & 1);
        }
    }
    void Ue(uint32_t v) {
        int z = 0;
        while (((v + 1) >> (z + 1)) != 0) {
            ++z;
        }
        U(z, 0);
        U(z + 1, v + 1);
    }
    void Se(int v) { Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
    void Align() {
        while (bits_ % 8 != 0) {
            Bit(0);
        }
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void Bit(uint32_t b) {
        if (bits_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if (b) {
            bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> (bits_ % 8)));
        }
        ++bits_;
    }
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

enum class Code { kInter, kIntra, kChromaDc };

// Writes one run-level pair (level 0: end of a block): the short table where
// it holds the pair, else the escape form.
void WriteRunLevel(BitWriter& bw, Code code, int run, int level);
// Writes the coefficients coef[scan[p]] for p in (start, start + count].
void WriteScan(BitWriter& bw, Code code, const int16_t* coef, const uint8_t* scan, int start,
               int count);
// The dequantised coefficients D[v][u] that the decoder's inverse transform
// turns into the residual x[y][x] (stride N).
void Transform4(const int* x, double (&d)[4][4]);
void Transform8(const int* x, double (&d)[8][8]);

}  // namespace xzenc
