/*
 * Decodes one tag-length-value descriptor per call into the structures its target points at, and
 * returns the descriptor's full size so that a caller can step to the next. Order matters: 0x40
 * and 0x41 raise the private flag, and 0x42 to 0x44 are decoded only while it is set. A descriptor
 * that fails its length, mark or target test is stepped over with kind kSkipped; one that overruns
 * the data returns 0.
 */
#include <mpeg2demux/PrivateDescriptor.h>

#include <cstring>

namespace mp {

uint32_t ReadPrivateDescriptor(const uint8_t* d, uint32_t avail,
                               const PrivateDescriptorTarget& target, DescriptorKind* kind) {
    *kind = DescriptorKind::kSkipped;
    // The length byte leaves out the two header bytes: with avail 10, a length of 8 fits and 9
    // returns 0.
    if (avail < 2 || static_cast<uint32_t>(d[1]) + 2 > avail) return 0;
    const uint32_t tag = d[0];
    const uint32_t length = d[1];
    const uint32_t size = length + 2;
    const bool mark = length >= 2 && d[2] == 'X' && d[3] == 'Z';
    const bool flagged = target.privateFlag != nullptr && *target.privateFlag != 0;
    switch (tag) {
        case 0x40:
            if (length != 14 || !mark) return size;
            if (target.program != nullptr) {
                MPEG2_PROGRAM_PRIVATE_INFO& p = *target.program;
                // The date and time are bit-packed across byte borders: d[7] = 0x36 and d[8] =
                // 0xB0 give month 3, day 13, hour 12. Bit 5 of d[10] belongs to no field.
                p.nYear = 2000 + d[6];
                p.nMonth = d[7] >> 4;
                p.nDay = ((d[7] & 0xF) << 1) | (d[8] >> 7);
                p.nHour = (d[8] >> 2) & 0x1F;
                p.nMinute = ((d[8] & 3) << 4) | (d[9] >> 4);
                p.nSecond = ((d[9] & 0xF) << 2) | (d[10] >> 6);
                p.nMillisecond = ((d[10] & 0x1F) << 5) | (d[11] >> 3);
                p.nMode = d[11] & 7;
            }
            if (target.privateFlag != nullptr) *target.privateFlag = 1;
            *kind = DescriptorKind::kMark;
            return size;
        case 0x41:
            if (length != 18 || !mark) return size;
            if (target.program != nullptr) std::memcpy(target.program->info, d + 4, 16);
            if (target.privateFlag != nullptr) *target.privateFlag = 1;
            *kind = DescriptorKind::kMark;
            return size;
        case 0x42: {
            if (length != 14 || !flagged || target.video == nullptr) return size;
            MPEG2_STREAM_PRIVATE_INFO& v = *target.video;
            v.nWidthOrBits = (d[6] << 8) | d[7];
            v.nHeightOrSampleRate = (d[8] << 8) | d[9];
            v.nInterlacedOrBitRate = d[10] >> 7;
            v.nBFrames = (d[10] >> 5) & 3;
            v.nReserved = (d[11] >> 5) & 7;
            // A 23-bit frame period in 90 kHz ticks: bytes 0, 28, 32 give 3600, hence 25 frames
            // per second. A zero period yields rate 0 instead of a division by zero.
            const uint32_t period =
                (static_cast<uint32_t>(d[13]) << 15) | (d[14] << 7) | (d[15] >> 1);
            v.fFrameRate = period != 0 ? 90000.0f / static_cast<float>(period) : 0.0f;
            *kind = DescriptorKind::kVideo;
            return size;
        }
        case 0x43: {
            if (length != 10 || !flagged || target.audio == nullptr) return size;
            MPEG2_STREAM_PRIVATE_INFO& a = *target.audio;
            a.nCounterOrChannels = (d[4] & 1) + 1;
            a.nWidthOrBits = 16;
            // Both rates are 22 bits wide, left-aligned in three bytes: 0x00, 0x7D, 0x00 gives
            // 8000.
            a.nHeightOrSampleRate = (static_cast<uint32_t>(d[5]) << 14) | (d[6] << 6) | (d[7] >> 2);
            a.nInterlacedOrBitRate =
                (static_cast<uint32_t>(d[8]) << 14) | (d[9] << 6) | (d[10] >> 2);
            *kind = DescriptorKind::kAudio;
            return size;
        }
        case 0x44: {
            if (length != 10 || !flagged || target.video == nullptr) return size;
            MPEG2_STREAM_PRIVATE_INFO& v = *target.video;
            v.nFlags |= 4;
            v.extension[0] = (d[2] << 8) | d[3];
            // Two 7-bit halves, skipping the top bit of d[4] and the low bit of d[5]: 0x81, 0x03
            // gives 129.
            v.extension[1] = ((d[4] & 0x7F) << 7) | (d[5] >> 1);
            v.extension[2] = (d[6] << 8) | d[7];
            v.extension[3] = (d[8] << 8) | d[9];
            *kind = DescriptorKind::kExtension;
            return size;
        }
        default:
            // The bound 44 is decimal, so 0, 1 and 45 to 0x3F end up as kReserved.
            if (tag >= 2 && tag <= 44) {
                *kind = DescriptorKind::kOfficial;
            } else if (tag >= 0x45) {
                *kind = DescriptorKind::kOther;
            } else {
                *kind = DescriptorKind::kReserved;
            }
            return size;
    }
}

}  // namespace mp
