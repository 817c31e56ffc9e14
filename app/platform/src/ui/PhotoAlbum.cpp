/*
 * Saves JPEG pictures as numbered files in a "Photos" folder under the documents path. saveImage
 * accepts only bytes that decode, has writeAll put them in a synced temporary file, and publishes
 * that file with a hard link under its final name. Each failure ends in an empty string, so a
 * returned path stands for a finished file.
 */
#include <orvo/ui/PhotoAlbum.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <orvo/base/Settings.h>
#include <orvo/ui/Raster.h>

namespace orvo::ui::photo_album {

namespace fs = std::filesystem;

namespace {

// The number of "photo-NNNN.jpg", or 0 for any other name.
long numberOf(const std::string& name) {
    constexpr std::string_view prefix = "photo-", suffix = ".jpg";
    // The <= asks for at least one digit: "photo-.jpg" has just the 10 characters of prefix and
    // suffix and gives 0, so stol never gets an empty string.
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Nine digits fit even a 32-bit long, so stol cannot throw.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stol(digits);
}

[[nodiscard]] bool writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal may interrupt the call before a byte is taken; short writes go on from done.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string folder() {
    auto dir = fs::path(base::paths::documents()) / "Photos";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
    return dir.string();
}

std::string saveImage(const Ref<Image>& image) {
    if (!image) return "";
    const std::string& bytes = image->data();
    if (!looksLikeJpeg(bytes) || !decodeJpeg(bytes)) {
        std::fprintf(stderr, "photo album: the picture is no whole JPEG, not saved\n");
        return "";
    }
    std::string dir = folder();
    if (dir.empty()) return "";
    // The picture is written under a temporary name and then linked to the
    // next free number: two savers never share a number, and no half-written
    // file ever carries one.
    std::string tmp = (fs::path(dir) / ".saving-XXXXXX").string();
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return "";
    bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    std::string kept;
    if (written) {
        long next = 1;
        std::error_code ec;
        // Counting goes on after the highest number and fills no gaps: 0001 and 0003 lead to 0004.
        for (const auto& e : fs::directory_iterator(dir, ec))
            next = std::max(next, numberOf(e.path().filename().string()) + 1);
        for (int tries = 0; tries < 1000 && kept.empty(); ++tries, ++next) {
            char name[32];
            std::snprintf(name, sizeof name, "photo-%04ld.jpg", next);
            std::string path = (fs::path(dir) / name).string();
            // link refuses an existing name, where rename would replace that picture.
            if (::link(tmp.c_str(), path.c_str()) == 0)
                kept = path;
            else if (errno != EEXIST)
                break;
        }
    }
    ::unlink(tmp.c_str());
    if (kept.empty()) std::fprintf(stderr, "photo album: the picture could not be saved\n");
    return kept;
}

}  // namespace orvo::ui::photo_album
