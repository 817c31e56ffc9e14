/*
 * Makes a fixture file once, however many processes ask for it, and provides the directory for
 * such files. A file that exists and isn't empty counts as made. Otherwise callers queue on an
 * exclusive flock of a neighbouring .lock file, and the one that holds it writes a part file and
 * renames it into place, so that readers never meet a half-written fixture.
 */
#include "testsupport/FixtureOnce.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orvo::testsupport {

bool MakeFixtureOnce(const std::string& path,
                     const std::function<bool(const std::string& part)>& make) {
    const auto made = [&] {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && st.st_size > 0;
    };
    if (made()) {
        return true;
    }
    const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        return false;
    }
    int rc = 0;
    while ((rc = flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // Another caller may have made the file during the wait for the lock.
    bool ok = rc == 0 && made();
    if (rc == 0 && !ok) {
        const std::string part = path + "." + std::to_string(getpid());
        ok = make(part) && std::rename(part.c_str(), path.c_str()) == 0;
        if (!ok) {
            std::remove(part.c_str());
        }
    }
    close(lock);  // releases the lock
    return ok;
}

std::string SharedFixtureDir(const std::string& name) {
    const char* b = std::getenv("ORVO_BINARY_DIR");
    const std::string dir = std::string(b != nullptr ? b : "/tmp") + "/" + name;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return std::filesystem::is_directory(dir) ? dir : std::string();
}

}  // namespace orvo::testsupport
