/*
 * Runs a whole Annex B stream through the decoder and checks the pictures against a raw 4:2:0
 * reference. DecodeAnnexB sizes the decoder from the first SPS, feeds it one access unit at a time
 * and keeps each good picture in decoding order. CompareWithReference then walks a display map, as
 * ReadOrder loads it, to pair reference frames with decoded ones, rearranging the reference by
 * StackFields where a picture was field coded. The other functions read recipe lists and files and
 * run shell commands.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <avcdec/AVCDecoder.h>
#include <testsupport/AllocCounter.h>
#include "annexb.h"
#include "context.h"
#include "yuv_compare.h"
#include <testsupport/ReadFile.h>

namespace avctest {

namespace {

// Also drops line ends left by CRLF files. For a lone "\r", e is npos and e - b + 1 wraps to 0,
// which gives an empty string.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Memory from posix_memalign has to go back through free, not delete.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Aligned = std::unique_ptr<uint8_t, FreeDeleter>;

// Returns an empty pointer when the allocation fails.
Aligned AllocAligned(size_t size) {
    void* p = nullptr;
    if (posix_memalign(&p, 64, size) != 0) {
        return Aligned();
    }
    return Aligned(static_cast<uint8_t*>(p));
}

}  // namespace

// Turns interleaved rows into top field above bottom field, plane by plane: rows 0, 1, 2, 3 of a
// four-row plane go to 0, 2, 1, 3. Each plane needs an even number of rows, so the height must be
// a multiple of 4.
std::vector<uint8_t> StackFields(const uint8_t* frame, int width, int height) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2);
    const uint8_t* src = frame;
    uint8_t* dst = out.data();
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? width : width / 2;
        const int h = p == 0 ? height : height / 2;
        for (int y = 0; y < h; ++y) {
            const int to = (y & 1) ? h / 2 + y / 2 : y / 2;
            std::copy(src + y * w, src + (y + 1) * w, dst + to * w);
        }
        src += w * h;
        dst += w * h;
    }
    return out;
}

// Each recipe is a line of five fields split by '|', of which the name, the WxH size and the frame
// count are kept. Blank lines, # lines and lines that don't fit are passed over silently. An empty
// last field isn't counted, so a line ending in '|' after four fields is dropped.
std::vector<Recipe> LoadRecipes(const std::string& path) {
    std::vector<Recipe> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> parts;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '|')) {
            parts.push_back(Trim(part));
        }
        if (parts.size() != 5) {
            continue;
        }
        Recipe r;
        r.name = parts[0];
        if (std::sscanf(parts[2].c_str(), "%dx%d", &r.width, &r.height) != 2) {
            continue;
        }
        r.frames = std::atoi(parts[3].c_str());
        out.push_back(r);
    }
    return out;
}

std::vector<uint8_t> FirstSps(const std::vector<uint8_t>& stream) {
    for (const h264dec::Span& nal : h264dec::FindNalUnits(stream.data(), stream.size())) {
        if (h264dec::NalType(stream.data(), nal) == 7) {
            // Skips the start code, three bytes if the third is 1 and four otherwise, so the
            // result begins with the NAL header byte.
            const size_t header = nal.begin + (stream[nal.begin + 2] == 1 ? 3 : 4);
            return std::vector<uint8_t>(stream.begin() + static_cast<long>(header),
                                        stream.begin() + static_cast<long>(nal.end));
        }
    }
    return {};
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    return orvo::testsupport::ReadWholeFile(path);
}

// Collects standard output through the shell. ok becomes true only when the command started and
// exited with 0; output read before a failure is still returned.
std::string RunCommand(const std::string& cmd, bool* ok) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        *ok = false;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    *ok = pclose(p) == 0;
    return out;
}

// One number per line, blank lines skipped. Text that isn't a number reads as 0, and a file that
// can't be opened gives an empty list.
std::vector<int> ReadOrder(const std::string& path) {
    std::vector<int> order;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (!line.empty()) {
            order.push_back(std::atoi(line.c_str()));
        }
    }
    return order;
}

// The calls depend on each other: the SPS gives size and reference count, these give the memory
// size, and that block is handed to the decoder on creation. The block and the stream copy must
// stay alive until the last access unit is decoded.
DecodedStream DecodeAnnexB(std::vector<uint8_t> stream, const DecodeOptions& options) {
    DecodedStream out;
    AVC_SPS_DETAIL detail{};
    AVC_SPS_INFO info{0, 0, &detail};
    std::vector<uint8_t> sps = FirstSps(stream);
    if (sps.empty()) {
        out.error = "no SPS in the stream";
        return out;
    }
    if (AVC_InterpretSPS(sps.data(), static_cast<int32_t>(sps.size()), &info) != AVC_OK) {
        out.error = "AVC_InterpretSPS refused the first SPS";
        return out;
    }
    int32_t max_ref = detail.nNumRefFrames;
    AVC_DEC_PARAM param{};
    // Rounded up to whole macroblocks: 1366 becomes 1381 & ~15 = 1376.
    param.nWidth = (info.nWidth + 15) & ~15;
    param.nHeight = info.nHeight;
    param.pMaxRef = &max_ref;
    if (AVC_GetDecoderMemSize(&param) != AVC_OK) {
        out.error = "AVC_GetDecoderMemSize failed";
        return out;
    }
    Aligned block = AllocAligned(param.nMemLen);
    param.pMemBlock = block.get();
    void* handle = nullptr;
    if (AVC_CreateDecoder(&param, &handle) != AVC_OK) {
        out.error = "AVC_CreateDecoder failed";
        return out;
    }
    // Reaches past the public interface and relies on the handle being a pointer to the decoder's
    // Context.
    static_cast<avcdec::Context*>(handle)->skip_b_deblocking = options.skip_b_deblocking ? 1 : 0;
    const size_t luma = static_cast<size_t>(param.nWidth) * static_cast<size_t>(param.nHeight);
    Aligned planes[3] = {AllocAligned(luma), AllocAligned(luma / 4 + 64),
                         AllocAligned(luma / 4 + 64)};
    int32_t pic_info[2] = {0, 0};
    for (const h264dec::Span& au : h264dec::SplitAccessUnits(stream.data(), stream.size())) {
        AVC_DEC_IO io{};
        io.pY = planes[0].get();
        io.pCb = planes[1].get();
        io.pCr = planes[2].get();
        io.pStream = stream.data() + au.begin;
        io.nStreamLen = static_cast<int32_t>(au.end - au.begin);
        io.pPicInfo = pic_info;
        uint32_t st;
        {
            // The scope encloses the decode call alone, so the harness's own vectors don't add to
            // the count.
            AllocationScope scope;
            st = AVC_DecodeOneFrame(handle, &io);
            out.allocations += scope.Count();
        }
        // One result per access unit, but a frame only on success: OK, error, OK leaves three
        // results and two frames, so the indices can differ.
        out.results.push_back(st);
        if (st != AVC_OK) {
            continue;
        }
        out.width = io.nOutWidth;
        out.height = io.nOutHeight;
        const size_t y = static_cast<size_t>(io.nOutWidth) * static_cast<size_t>(io.nOutHeight);
        std::vector<uint8_t> frame(y * 3 / 2);
        // Packs the planes one after another, reading rows as exactly nOutWidth bytes apart. For
        // 16x16, Cb starts at 256 and Cr at 256 * 5 / 4 = 320.
        std::copy(io.pY, io.pY + y, frame.begin());
        std::copy(io.pCb, io.pCb + y / 4, frame.begin() + static_cast<long>(y));
        std::copy(io.pCr, io.pCr + y / 4, frame.begin() + static_cast<long>(y * 5 / 4));
        out.frames.push_back(std::move(frame));
        out.field_coded.push_back(pic_info[0]);
    }
    return out;
}

// An empty string means every frame matched; otherwise the text tells of the first problem found.
std::string CompareWithReference(const DecodedStream& ours, const std::vector<uint8_t>& reference,
                                 const std::vector<int>& order) {
    if (ours.frames.empty()) {
        return "no frame decoded";
    }
    const size_t frame_size = ours.frames[0].size();
    // The size of the first frame stands for all of them, and the map needs one entry per decoded
    // frame.
    if (reference.size() != frame_size * ours.frames.size() || order.size() != ours.frames.size()) {
        std::ostringstream os;
        os << "frame count differs: ours " << ours.frames.size() << ", reference "
           << (frame_size ? reference.size() / frame_size : 0) << " (display map " << order.size()
           << ")";
        return os.str();
    }
    for (size_t k = 0; k < order.size(); ++k) {
        // The position in the map is the display place and the value the decoding index: with 0,
        // 2, 1, the second reference frame is compared with the third decoded one.
        const int idx = order[k];
        if (idx < 0 || static_cast<size_t>(idx) >= ours.frames.size()) {
            return "display map names a frame that was not decoded";
        }
        const uint8_t* ref = reference.data() + k * frame_size;
        // Declared outside the branch because ref points into it during the comparison.
        std::vector<uint8_t> stacked;
        if (static_cast<size_t>(idx) < ours.field_coded.size() &&
            ours.field_coded[static_cast<size_t>(idx)]) {
            stacked = StackFields(ref, ours.width, ours.height);
            ref = stacked.data();
        }
        const FrameStats s = CompareFrame(ours.frames[static_cast<size_t>(idx)].data(), ref,
                                          ours.width, ours.height);
        if (!s.Equal()) {
            return DescribeDifference(static_cast<int>(k), s);
        }
    }
    return std::string();
}

}  // namespace avctest
