#include <testsupport/Xz264Groups.h>

#include <testsupport/Xz264AllocCount.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace xz264test {

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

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
    H264_ReleaseDecoder(handle_);
    std::free(block_);
    std::free(slots_);
}

int Decoder::Decode(const Group& g, Bytes* out) {
    Bytes copy = g.data;
    copy.resize(g.data.size() + H264_GROUP_PADDING);
    int n = 0;
    {
        CountAllocations counter;
        H264_YUV_PICTURE slots[3];
        SlotsAt(slots_, width_, height_, slots);
        n = H264_DecodeBounded(handle_, copy.data(), static_cast<uint32_t>(g.data.size()), g.code,
                               slots);
        allocations_ += counter.count();
    }
    const size_t luma = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    const size_t slot = luma * 3 / 2;
    for (int k = 0; k < n && out != nullptr; ++k) {
        const uint8_t* s = slots_ + static_cast<size_t>(k) * slot;
        out->insert(out->end(), s, s + luma);                         // Y
        out->insert(out->end(), s + luma * 5 / 4, s + luma * 3 / 2);  // U
        out->insert(out->end(), s + luma, s + luma * 5 / 4);          // V
    }
    return n;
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
