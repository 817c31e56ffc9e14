// The maker's private descriptors 0x40 to 0x44, as program stream maps,
// transport stream PMTs and RTP header extensions carry them: the wall-clock
// date and mode (0x40), 16 private bytes (0x41), the video's size, frame
// rate, B frames and interlacing (0x42), the audio parameters (0x43) and four
// extension values (0x44).
#pragma once

#include <cstdint>

#include <mpeg2demux/MPEG2Demux.h>

namespace mp {

enum class DescriptorKind {
    kMark,       // 0x40 or 0x41 with the mark "XZ": the program has private information
    kVideo,      // 0x42 applied
    kAudio,      // 0x43 applied
    kExtension,  // 0x44 applied
    kSkipped,    // a private tag whose length or condition did not hold
    kOfficial,   // tags 2 to 44: declared by ISO/IEC 13818-1, not read
    kOther,      // tags 0x45 to 0xFF
    kReserved,   // tags 0 and 1
};

// Where a descriptor's content goes. 0x42 and 0x44 fill `video`, 0x43 fills
// `audio`, each only when the private flag is set and the target is given.
struct PrivateDescriptorTarget {
    MPEG2_PROGRAM_PRIVATE_INFO* program;
    uint32_t* privateFlag;
    MPEG2_STREAM_PRIVATE_INFO* video;
    MPEG2_STREAM_PRIVATE_INFO* audio;
};

// Reads the descriptor at `d` (tag, length byte, body) within an area of
// `avail` bytes. Answers the descriptor's whole size (2 + length), or 0 when
// it does not fit the area, and what it was in `kind`.
uint32_t ReadPrivateDescriptor(const uint8_t* d, uint32_t avail,
                               const PrivateDescriptorTarget& target, DescriptorKind* kind);

}  // namespace mp
