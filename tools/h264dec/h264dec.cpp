// h264dec [--decode-order] IN.264 OUT.yuv: decodes an Annex B file with the
// standard H.264 decoder and writes planar I420 frames, cropped as the
// stream's sequence parameter set says, in display order (the order of
// `ffmpeg -f rawvideo -pix_fmt yuv420p`; with --decode-order, in the order
// the decoder returns them). A change of picture size makes the decoder
// again and the pictures of the new size follow in the same file. Units
// that do not decode are reported and skipped (a stream cut inside a group
// of pictures starts at its first IDR picture). Prints one line of counts;
// exits 1 when no picture decodes, 2 for a file it cannot read or write.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "run.h"

namespace {

// The whole file; false when it cannot be read.
bool ReadFile(const char* path, std::vector<uint8_t>* out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // A regular file is read at once into a buffer of its size; anything
    // else (a pipe) in blocks.
    size_t size = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
    out->resize(size > 0 ? size : 1 << 20);
    size_t have = 0;
    for (;;) {
        if (have == out->size()) out->resize(2 * out->size());
        const ssize_t n = read(fd, out->data() + have, out->size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            out->resize(have);
            const bool read_all = n == 0;
            return close(fd) == 0 && read_all;
        }
        have += static_cast<size_t>(n);
    }
}

// Writes the picture's three planes in one call where the system takes
// them at once.
bool WritePicture(int fd, const h264dec::PicturePlanes& p) {
    iovec parts[3];
    for (int i = 0; i < 3; ++i) {
        parts[i].iov_base = const_cast<uint8_t*>(p.plane[i]);
        parts[i].iov_len = p.PlaneBytes(i);
    }
    iovec* next = parts;
    int left = 3;
    while (left > 0) {
        const ssize_t n = writev(fd, next, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // What a short write left: the rest of its part, then the parts after.
        auto done = static_cast<size_t>(n);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    h264dec::RunOptions options;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--decode-order") == 0) {
            options.decodeOrder = true;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "usage: h264dec [--decode-order] IN.264 OUT.yuv\n");
        return 2;
    }
    std::vector<uint8_t> stream;
    if (!ReadFile(files[0], &stream)) {
        std::fprintf(stderr, "h264dec: cannot open %s: %s\n", files[0], std::strerror(errno));
        return 2;
    }
    const int out = open(files[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        std::fprintf(stderr, "h264dec: cannot create %s: %s\n", files[1], std::strerror(errno));
        return 2;
    }
    options.log = stderr;
    const h264dec::PictureSink write = [out](const h264dec::PicturePlanes& p) {
        return WritePicture(out, p);
    };
    h264dec::RunCounts counts;
    const bool written =
        h264dec::DecodeStream(stream.data(), stream.size(), options, write, &counts);
    if (close(out) != 0 || !written) {
        std::fprintf(stderr, "h264dec: cannot write %s\n", files[1]);
        return 2;
    }
    std::printf("access units %d, frames %d, failed %d\n", counts.units, counts.frames,
                counts.failed);
    return counts.frames > 0 ? 0 : 1;
}
