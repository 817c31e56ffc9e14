/*
 * Reads files of coded groups and runs them through the H264 decoder calls, collecting the
 * pictures as planar Y, U, V bytes. ReadGroups splits a file into codes and payloads, and Decoder
 * owns the aligned memory block and the three output slots that the calls work in. DecodeFile
 * joins the two: it checks ok() before the first group and stops at the first one that gives no
 * picture.
 */
#include "group_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace xz264test {

// A file that cannot be opened reads as empty rather than raising an error.
Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<Group> ReadGroups(const std::string& path) {
    const Bytes d = ReadFile(path);
    std::vector<Group> groups;
    size_t pos = 0;
    // Each record starts with a 4-byte code and a 4-byte length in the machine's byte order. Fewer
    // than 8 bytes at the end are ignored.
    while (pos + 8 <= d.size()) {
        uint32_t code = 0;
        uint32_t len = 0;
        std::memcpy(&code, d.data() + pos, 4);
        std::memcpy(&len, d.data() + pos + 4, 4);
        pos += 8;
        // With 12 bytes left, a length of 12 is taken and 13 empties the whole result, earlier
        // groups included. Subtracting avoids a sum that could overflow.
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

Decoder::Decoder(int width, int height, bool interlaced, int deblock_b)
    : width_(width), height_(height) {
    H264_DEC_PARAM p{};
    p.nWidth = width;
    p.nHeight = height;
    p.nInterlaced = interlaced ? 1 : 0;
    p.nDeblockB = deblock_b;
    // The size query comes first because it fills in nMemLen, which the allocation below needs.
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
    // The handle goes before the block it was created in.
    H264_ReleaseDecoder(handle_);
    std::free(block_);
    std::free(slots_);
}

int Decoder::Decode(const Group& g, Bytes* out) {
    Bytes copy = g.data;
    copy.resize(g.data.size() + H264_GROUP_PADDING);
    const int n = H264_DecodeBounded(handle_, copy.data(), static_cast<uint32_t>(g.data.size()),
                                     g.code, slots_);
    const size_t luma = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    const size_t slot = luma * 3 / 2;
    for (int k = 0; k < n && out != nullptr; ++k) {
        const uint8_t* s = slots_ + static_cast<size_t>(k) * slot;
        // A slot holds V before U, and the output swaps them: at 352x288 V starts at 101376 and U
        // at 126720.
        out->insert(out->end(), s, s + luma);                         // Y
        out->insert(out->end(), s + luma * 5 / 4, s + luma * 3 / 2);  // U
        out->insert(out->end(), s + luma, s + luma * 5 / 4);          // V
    }
    return n;
}

bool DecodeFile(const std::string& path, int width, int height, Bytes* out, std::string* error) {
    const std::vector<Group> groups = ReadGroups(path);
    Decoder dec(width, height);
    if (!dec.ok() || groups.empty()) {
        if (error != nullptr) {
            *error = "no decoder or no groups";
        }
        return false;
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        // Pictures of the groups before the failing one stay in out.
        if (dec.Decode(groups[i], out) <= 0) {
            if (error != nullptr) {
                *error = "group " + std::to_string(i) + " failed";
            }
            return false;
        }
    }
    return true;
}

}  // namespace xz264test
