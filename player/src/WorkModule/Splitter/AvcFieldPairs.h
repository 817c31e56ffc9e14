// The two fields of a field-coded H.264 frame, for the places that cut a
// stream into the units the decoder takes. Each field is a coded picture of
// its own (a sender may end each with an RTP marker, a splitter may hand
// each on alone), but the decoder decodes a frame's two fields only when
// both come in one call: the field of the other parity with the same
// frame_num that follows a first field completes its frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace mp {

class CAvcFieldPairs {
public:
    // Takes the NAL units of an Annex B extent that follows the last one
    // taken: parameter sets are kept, and the first slice of each picture is
    // read. True when the extent ends with a first field whose second field
    // has not come yet.
    bool Take(const uint8_t* data, size_t length);
    // Whether a slice NAL unit (from its header byte; its start is enough)
    // begins the second field of the first field the last Take ended with.
    bool IsSecondField(const uint8_t* nal, size_t length) const;
    // Whether the first slice of an Annex B unit, after the parameter sets
    // ahead of it (which are kept), begins that second field.
    bool StartsWithSecondField(const uint8_t* data, size_t length);
    // Forgets the waiting field (the parameter sets stay).
    void Forget() { m_open = false; }

private:
    struct Start {
        bool field = false;
        bool bottom = false;
        uint32_t frameNum = 0;
    };
    struct Seq {
        uint32_t log2MaxFrameNum = 4;
        bool separatePlanes = false;
        bool frameMbsOnly = true;
    };
    void TakeSet(const uint8_t* nal, size_t length);
    // The start of a slice NAL unit with the first_mb_in_slice 0; false
    // when it cannot be read or names sets not seen.
    bool ReadStart(const uint8_t* nal, size_t length, Start* out) const;

    std::map<uint32_t, Seq> m_sps;
    std::map<uint32_t, uint32_t> m_pps;  // picture set id to its sequence set id
    bool m_open = false;                 // the last picture taken is a lone first field
    Start m_first;
};

}  // namespace mp
