// What the command-line decoder reads itself from an Annex B stream to
// write pictures in display order: the picture order count of each picture
// (ITU-T H.264 8.2.1) from the parameter sets and the first slice header,
// and the sequence parameter set in force for an access unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "annexb.h"
#include "syntax.h"

namespace h264dec {

// Picture order counts of the pictures of one stream in decoding order.
// Memory management operation 5 (which restarts the count inside a coded
// video sequence) is not read: a stream that uses it may come out in
// another order.
class OrderCounter {
public:
    // Takes the parameter sets and reads the first slice of every picture.
    // False when the slice names a set it has not seen, or is cut short.
    [[nodiscard]] bool Add(const uint8_t* nal, size_t length, int32_t* poc);
    void Forget();
    // The parameter sets taken so far.
    const ParameterSets& Sets() const { return m_sets; }

private:
    ParameterSets m_sets;
    int32_t m_prevMsb = 0;
    int32_t m_prevLsb = 0;
    int64_t m_prevFrameNumOffset = 0;
    uint32_t m_prevFrameNum = 0;
};

// Where, in an access unit, the sequence parameter set in force for its
// first slice lies (the last one of the id its picture parameter set names,
// else the last one ahead of the slice); false when the unit holds none
// ahead of its first slice.
[[nodiscard]] bool FindSetInForce(const uint8_t* data, const Span& unit, Span* sps);

// The access unit without the sequence and picture parameter sets ahead of
// the one in force: the repeated sets of a stream before a splice, of
// another size, that the decoder would refuse.
std::vector<uint8_t> WithoutStaleSets(const uint8_t* data, const Span& unit, const Span& sps);

}  // namespace h264dec
