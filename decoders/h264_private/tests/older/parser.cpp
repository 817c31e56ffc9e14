/*
 * Turns the bits of a frame unit's payload into one MbSyntax per macroblock. BeginField must run
 * first, because it points the shared bit reader at the field; each Next call then continues from
 * where the last one stopped. Next reads the type or skip run, has the model interpret it, and
 * reads prediction codes or vector differences, then the coefficients through ReadRunLevel. The
 * skip run lives in the model's pending_skip, so it carries over between calls.
 */
#include "parser.h"

#include "tables.h"

namespace xzmodel {

uint32_t BitReader::Peek32() const {
    uint32_t w = 0;
    for (int i = 0; i < 40; i += 8) {
        const size_t byte = pos_ / 8 + static_cast<size_t>(i / 8);
        const uint32_t b = byte < size_ ? data_[byte] : 0;
        if (i < 32) {
            w |= b << (24 - i);
        }
    }
    const int off = static_cast<int>(pos_ % 8);
    if (off == 0) {
        return w;
    }
    const size_t byte = pos_ / 8 + 4;
    const uint32_t next = byte < size_ ? data_[byte] : 0;
    return (w << off) | (next >> (8 - off));
}

// Handles n from 0 to 32; zero returns early because a 32-bit shift by 32 is undefined.
uint32_t BitReader::Bits(int n) {
    if (n == 0) {
        return 0;
    }
    const uint32_t v = Peek32() >> (32 - n);
    pos_ += static_cast<size_t>(n);
    return v;
}

// Counts z leading zeros, consumes the 1 bit, then reads z more bits: 00100 has z = 2 and suffix
// 0, giving 3 + 0 = 3.
uint32_t BitReader::Ue() {
    int z = 0;
    while (z < 32 && Bits(1) == 0) {
        ++z;
    }
    if (z == 0) {
        return 0;
    }
    return (1u << z) - 1 + Bits(z);
}

// Odd codes are positive and even ones negative: 1, 2, 3, 4 become 1, -1, 2, -2.
int32_t BitReader::Se() {
    const uint32_t k = Ue();
    const int32_t m = static_cast<int32_t>((k + 1) / 2);
    return (k & 1) ? m : -m;
}

void ReadRunLevel(BitReader& br, RunLevelCode code, int* run, int* level) {
    const int table_z = code == RunLevelCode::kChromaDc ? 2 : 4;
    int z = 0;
    while (z < 32 && br.Bits(1) == 0) {
        ++z;
    }
    const uint32_t info = br.Bits(z);
    if (z <= table_z) {
        // Short codes number the table entries in pairs of signs. Intra 00110 has z = 2 and info
        // 2, so n = 5, m = 3 and the odd n keeps the level positive. At z = 4, n reaches 30 and m
        // reaches 15, while chroma DC stops at m = 3.
        const uint32_t n = (1u << z) - 1 + info;
        if (n == 0) {
            *run = 0;
            *level = 0;
            return;
        }
        const int m = static_cast<int>((n + 1) / 2);
        const RunLevel rl = code == RunLevelCode::kInter   ? kInterTable[m - 1]
                            : code == RunLevelCode::kIntra ? kIntraTable[m - 1]
                                                           : kChromaDcTable[m - 1];
        *run = rl.run;
        *level = (n & 1) ? rl.level : -rl.level;
        return;
    }
    // Longer codes carry the run and sign in info, and here a set low bit means negative, unlike
    // the table codes. Inter 0000001100000 has z = 6 and info 32: run 0, level 2 + 1 +
    // kLevRunInter[0], which is 7 with 4 in the table.
    int r = 0, l = 0;
    switch (code) {
        case RunLevelCode::kInter:
            r = static_cast<int>((info >> 1) & 15);
            l = (1 << (z - 5)) + static_cast<int>(info >> 5) + kLevRunInter[r];
            break;
        case RunLevelCode::kIntra:
            r = static_cast<int>((info >> 1) & 7);
            l = (1 << (z - 4)) + static_cast<int>(info >> 4) + kLevRunIntra[r] - 1;
            break;
        case RunLevelCode::kChromaDc:
            r = static_cast<int>((info >> 1) & 3);
            l = (1 << (z - 3)) + static_cast<int>(info >> 3) + kLevRunChromaDc[r];
            break;
    }
    *run = r;
    *level = (info & 1) ? -l : l;
}

Parser::Parser(const uint8_t* payload, const UnitHeader& h, size_t avail)
    : payload_(payload), h_(h), avail_(avail) {}

bool Parser::BeginField(Model&, int parity) {
    size_t start = 0;
    size_t len = h_.length;
    if (parity == 1) {
        // The sign is tested before the cast, which would turn a negative offset into a huge one.
        if (h_.second_offset < 0 || static_cast<uint32_t>(h_.second_offset) > h_.length) {
            return false;
        }
        start = static_cast<size_t>(h_.second_offset);
        len = h_.length - start;
    }
    field_len_ = len;
    // The reader may see the bytes behind the field inside the group.
    br_ = BitReader(payload_ + start, avail_ - start);
    return true;
}

namespace {
// Reads one block of up to `max` coefficients into coef[scan[p]] with
// positions modulo 16, starting at p = start; returns the count stored.
int ReadBlock(BitReader& br, RunLevelCode code, int16_t* coef, const uint8_t* scan, int start,
              int max) {
    int p = start;
    int stored = 0;
    int run = 0, level = 0;
    ReadRunLevel(br, code, &run, &level);
    while (level != 0) {
        // Start is the position before the first one: -1 with run 0 stores at 0, and 7 with run 2
        // stores at 10. The modulo keeps the scan index in range when runs add up past the block.
        p = (p + run + 1) % 16;
        coef[scan[p]] = static_cast<int16_t>(level);
        if (++stored == max) {
            // The pair behind the last coefficient is read and dropped.
            ReadRunLevel(br, code, &run, &level);
            break;
        }
        ReadRunLevel(br, code, &run, &level);
    }
    return stored;
}
}  // namespace

void Parser::LumaCoeffs(const Model& m, MbSyntax& s) {
    // These blocks are sent as two halves of up to 8 coefficients, each with its own end, using
    // the intra code.
    const bool dbl = s.type == 9 && m.qp() <= 23;
    for (int q = 0; q < 4; ++q) {
        if (!(s.cbp & (1 << q))) {
            continue;
        }
        if (m.flags() & 0x08) {
            int16_t* c = s.coef + 64 * q;
            for (int k = 0; k < 4; ++k) {
                if (dbl) {
                    ReadBlock(br_, RunLevelCode::kIntra, c, kDouble4Scan8x8[k], -1, 8);
                    ReadBlock(br_, RunLevelCode::kIntra, c, kDouble4Scan8x8[k], 7, 8);
                } else {
                    ReadBlock(br_, RunLevelCode::kInter, c, Single4Scan8x8(k), -1, 16);
                }
            }
            continue;
        }
        // Blocks are numbered in raster order across the macroblock, so quadrant 1 holds blocks 2,
        // 3, 6 and 7. Reconstruction uses the same numbering to find the coefficients.
        const int b0 = 2 * (q & 1) + 8 * (q >> 1);
        const int blocks[4] = {b0, b0 + 1, b0 + 4, b0 + 5};
        for (int b : blocks) {
            int16_t* c = s.coef + 16 * b;
            if (dbl) {
                ReadBlock(br_, RunLevelCode::kIntra, c, kDoubleScan, -1, 8);
                ReadBlock(br_, RunLevelCode::kIntra, c, kDoubleScan, 7, 8);
            } else {
                ReadBlock(br_, RunLevelCode::kInter, c, kSingleScan, -1, 16);
            }
        }
    }
}

void Parser::ChromaCoeffs(MbSyntax& s) {
    if (s.cbp >= 16) {
        // The DC values of both components precede all AC values. Each goes to the first
        // coefficient of its 4x4 block, behind the 256 luma coefficients.
        for (int comp = 0; comp < 2; ++comp) {
            int16_t* base = s.coef + 256 + 64 * comp;
            int p = -1;
            int stored = 0;
            int run = 0, level = 0;
            ReadRunLevel(br_, RunLevelCode::kChromaDc, &run, &level);
            while (level != 0 && stored < 4) {
                p = (p + run + 1) % 4;
                base[16 * p] = static_cast<int16_t>(level);
                ++stored;
                ReadRunLevel(br_, RunLevelCode::kChromaDc, &run, &level);
            }
        }
    }
    if (s.cbp >= 32) {
        for (int b = 0; b < 8; ++b) {
            // Starting at 0 makes the first position 1, leaving the DC already stored there.
            ReadBlock(br_, RunLevelCode::kInter, s.coef + 256 + 16 * b, kSingleScan, 0, 15);
        }
    }
}

bool Parser::Next(Model& m, MbSyntax& s) {
    const int pt = m.picture_type();
    if (pt == kI) {
        s.coded_type = static_cast<int>(br_.Ue());
    } else {
        // A value of -1 asks for a new run. A run of 2 gives two skipped macroblocks, then at 0 a
        // coded one with no run before it, whose decrement restores -1.
        if (m.pending_skip == -1) {
            m.pending_skip = static_cast<int>(br_.Ue());
        }
        if (m.pending_skip != 0) {
            s.coded_type = 0;
        } else {
            s.coded_type = static_cast<int>(br_.Ue()) + (pt == kP ? 1 : 0);
        }
        --m.pending_skip;
    }
    if (!m.Interpret(s)) {
        return false;
    }
    s.result = 2;
    if (s.type == 9) {
        const int pairs = (m.flags() & 0x08) ? 2 : 8;
        for (int i = 0; i < pairs; ++i) {
            s.ipred_codes[i] = static_cast<int>(br_.Ue());
            if (s.ipred_codes[i] > 35) {
                return false;
            }
        }
    } else if (s.type == 0) {
        // No syntax: skipped or direct.
    } else if (pt == kP) {
        s.mvd[0][0] = br_.Se();
        s.mvd[0][1] = br_.Se();
    } else if (s.dir >= 0) {
        if (s.dir == 0 || s.dir == 2) {
            s.mvd[0][0] = br_.Se();
            s.mvd[0][1] = br_.Se();
        }
        if (s.dir == 1 || s.dir == 2) {
            s.mvd[1][0] = br_.Se();
            s.mvd[1][1] = br_.Se();
        }
    }
    // With more skipped macroblocks still to come, no further bits are needed, so reading up to or
    // beyond the end is accepted.
    const bool ran_out_ok = pt != kI && m.pending_skip > 0;
    auto past_end = [&] { return br_.bit_pos() / 8 > field_len_ && !ran_out_ok; };
    // In a B picture, type 0 from a skip run leaves pending_skip at 0 or more. A coded type 0
    // leaves -1 and goes on to read a coded block pattern.
    if (s.type == 0 && (pt == kP || (pt == kB && m.pending_skip >= 0))) {
        s.result = pt == kP ? 0 : 1;
        s.cbp = 0;
        return !past_end();
    }
    const uint32_t code = br_.Ue();
    if (code > 47) {
        return false;
    }
    s.cbp = kCbpTable[code][(s.type == 9 || s.type == 10) ? 0 : 1];
    if (s.cbp != 0) {
        (void)br_.Se();  // quantiser delta, not used
        if (s.cbp & 15) {
            LumaCoeffs(m, s);
        }
        ChromaCoeffs(s);
    }
    return !past_end();
}

}  // namespace xzmodel
