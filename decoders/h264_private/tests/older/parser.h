// The older generation's macroblock syntax read from a frame unit's payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model.h"

namespace xzmodel {

// Most significant bit first; bits beyond the data read as zero.
class BitReader {
public:
    BitReader() = default;
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Peek32() const;
    uint32_t Bits(int n);
    void Skip(int n) { pos_ += static_cast<size_t>(n); }
    uint32_t Ue();
    int32_t Se();
    size_t bit_pos() const { return pos_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
};

// The three run-level codes.
enum class RunLevelCode { kInter, kIntra, kChromaDc };
// Reads one (run, level) pair; level 0 is the end of a block.
void ReadRunLevel(BitReader& br, RunLevelCode code, int* run, int* level);

class Parser : public MbSource {
public:
    // `avail` bytes follow `payload` in the group; the header's length bounds the data.
    Parser(const uint8_t* payload, const UnitHeader& h, size_t avail);
    bool BeginField(Model& m, int parity) override;
    bool Next(Model& m, MbSyntax& s) override;

private:
    void LumaCoeffs(const Model& m, MbSyntax& s);
    void ChromaCoeffs(MbSyntax& s);
    const uint8_t* payload_;
    UnitHeader h_;
    size_t avail_;
    size_t field_len_ = 0;
    BitReader br_;
};

}  // namespace xzmodel
