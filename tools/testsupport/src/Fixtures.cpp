#include <testsupport/Fixtures.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace orvo::testsupport {

namespace {

bool Made(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// path with ".part<pid>" before its extension: "a/clip.mkv" -> "a/clip.part123.mkv".
std::string PartName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool hasExt =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    const size_t at = hasExt ? dot : path.size();
    return path.substr(0, at) + ".part" + std::to_string(getpid()) + path.substr(at);
}

}  // namespace

std::string FixtureDir(const std::string& name) {
    const char* env = std::getenv("ORVO_BINARY_DIR");
    const std::string base = env != nullptr && *env != 0 ? env : ORVO_TESTSUPPORT_BUILD_DIR;
    const std::string dir = base + "/" + name;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return std::filesystem::is_directory(dir, ec) ? dir : std::string();
}

bool MakeFixtureOnce(const std::string& path,
                     const std::function<bool(const std::string& part)>& make) {
    // A fixture only ever appears by a rename, whole: one that is there is
    // complete.
    if (Made(path)) {
        return true;
    }
    const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        return false;
    }
    // Each open() is a lock of its own, so threads of one process wait for
    // each other too.
    int rc = 0;
    while ((rc = flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
    }
    bool ok = rc == 0 && Made(path);
    if (rc == 0 && !ok) {
        const std::string part = PartName(path);
        std::remove(part.c_str());  // left by a process of that ID that was killed
        ok = make(part) && Made(part) && std::rename(part.c_str(), path.c_str()) == 0;
        if (!ok) {
            std::remove(part.c_str());
        }
    }
    close(lock);  // releases the lock
    return ok;
}

std::string SourceDir() {
    const char* s = std::getenv("ORVO_SOURCE_DIR");
    return s != nullptr ? s : ORVO_TESTSUPPORT_SOURCE_DIR;
}

}  // namespace orvo::testsupport
