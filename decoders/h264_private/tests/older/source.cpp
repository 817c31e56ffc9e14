/*
 * Serves raw video frames from a disk cache and runs ffmpeg to fill it on a miss. A file of the
 * wrong size is generated anew, renamed into place and read back through the same check. An empty
 * result means failure, with the reason in `error`.
 */
#include "source.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <testsupport/ReadFile.h>
#include <testsupport/Shell.h>

namespace xzenc {

std::vector<Picture> SourceFrames(const std::string& name, int width, int height, int frames,
                                  std::string* error) {
    const char* dir = std::getenv("ORVO_BINARY_DIR");
    const std::string base = std::string(dir != nullptr ? dir : "/tmp") + "/xz264_older_sources";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Source name, size and frame count are all in the file name, so differing requests do not
    // share a file.
    const std::string file = base + "/" + name + "_" + size + "_" + std::to_string(frames) + ".yuv";
    // Bytes of one I420 picture: 48 x 32 gives 1536 luma + 768 chroma = 2304.
    const size_t frame = static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
    auto read = [&] {
        const std::vector<uint8_t> all = orvo::testsupport::ReadWholeFile(file);
        std::vector<Picture> out;
        // A truncated file must not pass as a hit; empty tells the code below to generate it.
        if (all.size() != frame * static_cast<size_t>(frames)) {
            return out;
        }
        for (int i = 0; i < frames; ++i) {
            out.emplace_back(all.begin() + static_cast<long>(frame * static_cast<size_t>(i)),
                             all.begin() + static_cast<long>(frame * static_cast<size_t>(i + 1)));
        }
        return out;
    };
    std::vector<Picture> have = read();
    if (!have.empty()) {
        return have;
    }
    // Made under a private name and renamed, so that concurrent tests never
    // read a half-written file.
    const std::string tmp = file + ".tmp" + std::to_string(getpid());
    int status = -1;
    // With stderr merged in, `out` holds ffmpeg's own message for `error`.
    const std::string out = orvo::testsupport::Shell(
        "mkdir -p '" + base + "' && ffmpeg -v error -y -f lavfi -i '" + name + "=size=" + size +
            ":rate=25' -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo '" +
            tmp + "' 2>&1",
        &status);
    if (status != 0 || std::rename(tmp.c_str(), file.c_str()) != 0) {
        *error = "ffmpeg failed: " + out;
        std::remove(tmp.c_str());
        return {};
    }
    have = read();
    if (have.empty()) {
        *error = "short source file " + file;
    }
    return have;
}

}  // namespace xzenc
