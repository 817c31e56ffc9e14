// Hand-built pictures for the decoder's stream suites: textured I_PCM
// pictures as references, P slices, and the comparison of a hand-built
// stream with ffmpeg in display order.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "stream_builder.h"
#include <testsupport/TempFiles.h>

namespace avctest {

constexpr int kMbCols = 10;
constexpr int kMbRows = 8;
constexpr int kMbs = kMbCols * kMbRows;

// Files for ffmpeg and x264 in a folder of this process's own: the same
// names under the shared temporary folder would meet the other builds and
// work trees running these suites at the same time.
inline std::string TempPath(const std::string& name) {
    static orvo::testsupport::TempDir dir("avc_hand");
    return dir.Path(name);
}

// ffmpeg's decoding (display order) of a stream written to a temporary
// file, with extra input options (e.g. "-cpuflags 0"), and in *order the
// decoding index of each displayed picture.
inline std::vector<uint8_t> FfmpegDecode(const std::vector<uint8_t>& stream,
                                         const std::string& name, bool* ok,
                                         const std::string& options = "",
                                         std::vector<int>* order = nullptr) {
    const std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<long>(stream.size()));
    const std::string out = RunCommand("ffmpeg -v error -threads 1 " + options + " -i '" + path +
                                           "' -f rawvideo -pix_fmt yuv420p -",
                                       ok);
    if (order != nullptr && *ok) {
        const std::string coded = RunCommand(
            "ffprobe -v error -select_streams v:0 -show_entries frame=coded_picture_number -of "
            "csv=p=0 '" +
                path + "'",
            ok);
        std::istringstream in(coded);
        std::string line;
        order->clear();
        while (std::getline(in, line)) {
            if (!line.empty()) {
                order->push_back(std::atoi(line.c_str()));
            }
        }
    }
    std::remove(path.c_str());
    return std::vector<uint8_t>(out.begin(), out.end());
}

// Decodes with ours and ffmpeg; empty when every access unit decodes, the
// decoder allocates nothing and every picture equals ffmpeg's.
inline std::string CompareWithFfmpeg(const std::vector<uint8_t>& stream, const std::string& name,
                                     size_t pictures, const std::string& ffmpeg_options = "",
                                     const DecodeOptions& decode = {}) {
    bool ok = false;
    std::vector<int> order;
    const std::vector<uint8_t> reference = FfmpegDecode(stream, name, &ok, ffmpeg_options, &order);
    if (!ok) {
        return "ffmpeg could not decode " + name;
    }
    const DecodedStream ours = DecodeAnnexB(stream, decode);
    if (!ours.error.empty()) {
        return ours.error;
    }
    for (size_t i = 0; i < ours.results.size(); ++i) {
        if (ours.results[i] != 1u) {
            return "access unit " + std::to_string(i) + " failed";
        }
    }
    if (ours.frames.size() != pictures) {
        return "decoded " + std::to_string(ours.frames.size()) + " pictures";
    }
    if (ours.allocations != 0) {
        return "heap allocations inside decode calls";
    }
    return CompareWithReference(ours, reference, order);
}

// A textured picture: every sample depends on its position and the
// picture's id, so a wrong reference or vector shows.
inline uint8_t Texture(int id, int plane, int x, int y) {
    if (plane == 0) {
        return static_cast<uint8_t>((x * 7 + y * 13 + ((x * y) >> 4) + id * 51) & 0xFF);
    }
    return static_cast<uint8_t>(64 + ((x * 5 + y * 3 * plane + id * 37) & 0x7F));
}

// I_PCM samples of macroblock addr of picture id.
inline void WriteTexturedPcm(BitWriter& w, int id, int addr, int mb_type) {
    const int mx = addr % kMbCols;
    const int my = addr / kMbCols;
    WritePcm(
        w,
        [&](int plane, int i) {
            const int size = plane == 0 ? 16 : 8;
            return Texture(id, plane, mx * size + i % size, my * size + i / size);
        },
        mb_type);
}

inline SpsOptions Sps(int num_ref_frames, int poc_type) {
    SpsOptions s;
    s.width_mbs = kMbCols;
    s.height_map_units = kMbRows;
    s.num_ref_frames = num_ref_frames;
    s.poc_type = poc_type;
    return s;
}

// The IDR picture `id` of I_PCM macroblocks with its parameter sets.
inline std::vector<uint8_t> TexturedIdr(const SpsOptions& sps, int id, SliceOptions slice = {},
                                        const PpsOptions& pps = {}) {
    slice.mb_count = kMbs;
    return BuildIntraPicture(sps, pps, slice,
                             [id](BitWriter& w, int addr) { WriteTexturedPcm(w, id, addr, 25); });
}

// A P picture of I_PCM macroblocks (mb_type 30), each after a skip run of 0.
inline std::vector<uint8_t> TexturedP(int id, const SliceOptions& slice) {
    return BuildSlice(slice, [id](BitWriter& w) {
        for (int addr = 0; addr < kMbs; ++addr) {
            w.Ue(0);
            WriteTexturedPcm(w, id, addr, 30);
        }
    });
}

inline SliceOptions PSlice(int frame_num, int nal_ref_idc, int poc_lsb = -1) {
    SliceOptions s;
    s.slice_type = 5;
    s.idr = false;
    s.frame_num = frame_num;
    s.nal_ref_idc = nal_ref_idc;
    s.poc_lsb = poc_lsb;
    return s;
}

inline SliceOptions BSlice(int frame_num, int nal_ref_idc, int poc_lsb) {
    SliceOptions s = PSlice(frame_num, nal_ref_idc, poc_lsb);
    s.slice_type = 6;
    return s;
}

inline void Append(std::vector<uint8_t>* a, const std::vector<uint8_t>& b) {
    a->insert(a->end(), b.begin(), b.end());
}

}  // namespace avctest
