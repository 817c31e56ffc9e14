/*
 * Turns a file of coded groups into decoded pictures and checks them against a reference.
 * ReadGroups splits the file, DecodeFile hands the groups in file order to one Decoder, and each
 * Decode call appends its pictures to a single byte buffer as Y, U, V planes. Compare reports the
 * first byte where two such buffers differ; Weave puts lines into display order beforehand when
 * the fields lie stacked one above the other. Damaged makes broken copies of a group, leaving the
 * original untouched.
 */
#include <testsupport/Xz264Groups.h>

#include <testsupport/Xz264AllocCount.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <testsupport/ReadFile.h>

namespace xz264test {

Bytes ReadFile(const std::string& path) {
    return orvo::testsupport::ReadWholeFile(path);
}

// A group is a 4-byte code, a 4-byte length in host byte order, then that many bytes. Up to 7
// stray bytes at the end are ignored, but a length that runs past the end drops every group read
// so far, so a truncated file looks like an empty one.
std::vector<Group> ReadGroups(const std::string& path) {
    const Bytes d = ReadFile(path);
    std::vector<Group> groups;
    size_t pos = 0;
    while (pos + 8 <= d.size()) {
        uint32_t code = 0;
        uint32_t len = 0;
        std::memcpy(&code, d.data() + pos, 4);
        std::memcpy(&len, d.data() + pos + 4, 4);
        pos += 8;
        // pos is at most d.size() here, so this subtraction can't wrap; comparing pos + len with
        // the size could.
        if (len > d.size() - pos) {
            return {};
        }
        groups.push_back({code, Bytes(d.begin() + static_cast<long>(pos),
                                      d.begin() + static_cast<long>(pos + len))});
        pos += len;
    }
    return groups;
}

namespace {
uint8_t* Aligned(size_t size) {
    void* p = nullptr;
    return posix_memalign(&p, 64, size) == 0 ? static_cast<uint8_t*>(p) : nullptr;
}
}  // namespace

// Each slot is one 4:2:0 picture of luma * 3 / 2 bytes, the third plane stored before the second.
// At 352x288 luma is 101376: slot 1 starts at 152064, and within a slot the planes lie at 0,
// 126720 and 101376.
void SlotsAt(uint8_t* base, int width, int height, H264_YUV_PICTURE* slots) {
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (int k = 0; k < 3; ++k) {
        uint8_t* s = base + static_cast<size_t>(k) * luma * 3 / 2;
        slots[k] = {s, s + luma * 5 / 4, s + luma};
    }
}

Decoder::Decoder(int width, int height, bool interlaced, int deblock_b)
    : width_(width), height_(height) {
    H264_DEC_PARAM p{};
    p.nWidth = width;
    p.nHeight = height;
    p.nInterlaced = interlaced ? 1 : 0;
    p.nDeblockB = deblock_b;
    // The library reports the size of its working memory in nMemLen first; the block is then
    // allocated here and handed over in pMemBlock. handle_ is created only when both allocations
    // succeeded.
    if (H264_GetDecoderMemSize(&p) != 1) {
        return;
    }
    mem_len_ = p.nMemLen;
    block_ = Aligned(p.nMemLen);
    slots_ = Aligned(static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2 * 3);
    p.pMemBlock = block_;
    if (block_ != nullptr && slots_ != nullptr) {
        handle_ = H264_CreateDecoder(&p);
    }
}

Decoder::~Decoder() {
    // The decoder works inside block_, so it is released before that memory is freed.
    H264_ReleaseDecoder(handle_);
    std::free(block_);
    std::free(slots_);
}

int Decoder::Decode(const Group& g, Bytes* out) {
    // The decoder changes the group in place: a copy in a buffer kept
    // across calls, as the player keeps one.
    unit_.assign(g.data.begin(), g.data.end());
    // assign has set the size to the bare group, so the padding is new, zeroed bytes on every
    // call. The length passed to the decoder leaves the padding out.
    unit_.resize(g.data.size() + H264_GROUP_PADDING);
    int n = 0;
    {
        // The counter lives only in this block: the copy into unit_ above and the growth of out
        // below are not charged to the decoder.
        CountAllocations counter;
        H264_YUV_PICTURE slots[3];
        SlotsAt(slots_, width_, height_, slots);
        n = H264_DecodeBounded(handle_, unit_.data(), static_cast<uint32_t>(g.data.size()), g.code,
                               slots);
        allocations_ += counter.count();
    }
    const size_t luma = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    const size_t slot = luma * 3 / 2;
    // n is the number of pictures, filled from slot 0 upwards; zero or a negative result appends
    // nothing. A null out decodes without keeping the pictures.
    for (int k = 0; k < n && out != nullptr; ++k) {
        const uint8_t* s = slots_ + static_cast<size_t>(k) * slot;
        out->insert(out->end(), s, s + luma);                         // Y
        out->insert(out->end(), s + luma * 5 / 4, s + luma * 3 / 2);  // U
        out->insert(out->end(), s + luma, s + luma * 5 / 4);          // V
    }
    return n;
}

namespace {

// The escaped byte behind the slice header of a progressive newer-syntax
// slice whose bytes (behind the NAL header byte) begin at `data`, and how
// many of its bits (from the most significant) the header takes.
std::pair<size_t, int> SliceHeaderEnd(const uint8_t* data, size_t bytes) {
    // The slice's bytes without emulation prevention, each with its place.
    std::vector<uint8_t> rbsp;
    // at[i] is the place of rbsp[i] in the escaped data, which leads from a bit position in the
    // header back to a byte that can be cut. 64 bytes are ample for the header.
    std::vector<size_t> at;
    for (size_t i = 0, zeros = 0; i < bytes && rbsp.size() < 64; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(data[i]);
        at.push_back(i);
    }
    size_t pos = 0;
    const auto bit = [&] {
        // Past the collected bytes every bit reads as 0, so a short slice ends the parse without
        // reading out of bounds.
        const int b = pos / 8 < rbsp.size() ? (rbsp[pos / 8] >> (7 - pos % 8)) & 1 : 0;
        ++pos;
        return b;
    };
    const auto u = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            v = v << 1 | static_cast<uint32_t>(bit());
        }
        return v;
    };
    // Exp-Golomb: 00101 has two zeros, then the 1 that ends the loop, then 01, giving 3 + 1 = 4.
    // The limit of 31 stops the loop when only zeros are left.
    const auto ue = [&] {
        int zeros = 0;
        while (bit() == 0 && zeros < 31) {
            ++zeros;
        }
        return (1u << zeros) - 1 + u(zeros);
    };
    u(1);  // first_mb_in_slice
    // Types 5 to 9 repeat 0 to 4, hence the remainder: 0 is P, 1 is B, 2 is I.
    const uint32_t type = ue() % 5;
    u(1);  // pic_parameter_set_id
    const uint32_t frame_num = u(11);
    const bool idr = type == 2 && frame_num == 0;
    if (idr) {
        ue();
    }
    u(14);  // picture order
    if (type == 1) {
        u(1);
    }
    // The widths from here on hold only while the flags read are 0; a set flag would bring further
    // fields that this parse doesn't follow.
    if (type != 2) {
        u(type == 1 ? 3 : 2);
    }
    if (type != 1) {
        u(idr ? 2 : 1);
    }
    ue();  // slice_qp_delta
    // pos is one behind the last header bit. With pos 42 the header ends in byte 5 and takes 2
    // bits of it; with pos 40 it fills byte 4 whole, giving 8 rather than 0.
    const size_t last = (pos - 1) / 8;
    return {last < at.size() ? at[last] : bytes - 1, static_cast<int>((pos - 1) % 8 + 1)};
}

}  // namespace

Group Damaged(const Group& g, Damage damage) {
    Group out{g.code, g.data};
    // The payload: a zero byte, the start code 00 00 00 01, the NAL header.
    constexpr size_t kSliceData = 20 + 6;
    if (g.data.size() < kSliceData) {
        return out;
    }
    uint32_t payload = 0;
    std::memcpy(&payload, g.data.data() + 16, 4);
    const size_t end = std::min<size_t>(20 + payload, g.data.size());
    // Shortens the payload to end at kept_end: the length field at offset 16 is rewritten to
    // match, and whatever follows the payload moves up behind it.
    const auto cut = [&](size_t kept_end) {
        const uint32_t kept = static_cast<uint32_t>(kept_end - 20);
        std::memcpy(out.data.data() + 16, &kept, 4);
        out.data.erase(out.data.begin() + static_cast<long>(kept_end),
                       out.data.begin() + static_cast<long>(end));
    };
    switch (damage) {
        case Damage::kSliceDataLost: {
            const auto [byte, bits] = SliceHeaderEnd(g.data.data() + kSliceData, end - kSliceData);
            // bits counts from the top of the byte: for 3, 0xFF00 >> 3 is 0x1FE0, whose low byte
            // 0xE0 keeps the upper three bits.
            const size_t last = kSliceData + byte;
            // The bits behind the header in its last byte are lost too.
            out.data[last] = static_cast<uint8_t>(out.data[last] & (0xFF00u >> bits));
            cut(last + 1);
            break;
        }
        case Damage::kTailLost:
            // A payload of 1000 bytes ends at 1020; the cut at 520 leaves 500.
            cut(20 + payload / 2);
            break;
        case Damage::kGarbage: {
            // The seed is fixed, so every run gets the same garbage. Length and NAL header stay,
            // while the slice header is overwritten along with the data.
            uint32_t state = 0x2545F491u;
            for (size_t i = kSliceData; i < end; ++i) {
                state = state * 1664525u + 1013904223u;
                out.data[i] = static_cast<uint8_t>(state >> 24);
            }
            break;
        }
    }
    return out;
}

FileResult DecodeFile(const std::string& path, int width, int height, bool interlaced) {
    FileResult r;
    const std::vector<Group> groups = ReadGroups(path);
    Decoder dec(width, height, interlaced);
    if (!dec.ok() || groups.empty()) {
        r.error = "no decoder or no groups in " + path;
        return r;
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        // A group that yields no picture counts as a failure too. Pictures of the groups before it
        // stay in r.pictures, but ok and allocations are set only after the last group.
        if (dec.Decode(groups[i], &r.pictures) <= 0) {
            r.error = "group " + std::to_string(i) + " failed";
            return r;
        }
    }
    r.allocations = dec.allocations();
    r.ok = true;
    return r;
}

Bytes Weave(const Bytes& stacked, int width, int height) {
    Bytes out(stacked.size());
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t frame = luma * 3 / 2;
    const auto plane = [&](size_t at, size_t w, size_t h) {
        for (size_t y = 0; y < h; ++y) {
            const size_t src = (y & 1) != 0 ? h / 2 + y / 2 : y / 2;
            std::memcpy(out.data() + at + y * w, stacked.data() + at + src * w, w);
        }
    };
    for (size_t f = 0; f + frame <= stacked.size(); f += frame) {
        plane(f, static_cast<size_t>(width), static_cast<size_t>(height));
        plane(f + luma, static_cast<size_t>(width) / 2, static_cast<size_t>(height) / 2);
        plane(f + luma * 5 / 4, static_cast<size_t>(width) / 2, static_cast<size_t>(height) / 2);
    }
    return out;
}

// An empty string means the buffers are equal.
std::string Compare(const Bytes& ours, const Bytes& reference, int width, int height) {
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t frame = luma * 3 / 2;
    if (ours.size() != reference.size()) {
        return "sizes differ: " + std::to_string(ours.size() / frame) + " pictures against " +
               std::to_string(reference.size() / frame);
    }
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] != reference[i]) {
            const size_t f = i / frame;
            size_t off = i % frame;
            std::string plane = "Y";
            int w = width;
            if (off >= luma) {
                plane = off >= luma * 5 / 4 ? "V" : "U";
                // Brings an offset in either chroma plane back to the start of that plane. At
                // 352x288, offset 126897 lies in V: (126897 - 101376) % 25344 = 177, which is x 1,
                // y 1 at width 176.
                off = (off - luma) % (luma / 4);
                w = width / 2;
            }
            const int x = static_cast<int>(off % static_cast<size_t>(w));
            const int y = static_cast<int>(off / static_cast<size_t>(w));
            const int mb = plane == "Y" ? 16 : 8;
            return "picture " + std::to_string(f) + " plane " + plane + " first differs at (" +
                   std::to_string(x) + ", " + std::to_string(y) + "), macroblock (" +
                   std::to_string(x / mb) + ", " + std::to_string(y / mb) +
                   "): " + std::to_string(ours[i]) + " against " + std::to_string(reference[i]);
        }
    }
    return "";
}

}  // namespace xz264test
