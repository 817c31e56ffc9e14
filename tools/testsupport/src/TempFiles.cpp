/*
 * Makes temporary files and directories under /tmp that are removed with their object. A failure
 * to create one leaves the path empty instead of throwing, so callers have to check before use.
 */
#include <testsupport/TempFiles.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace orvo::testsupport {

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) m_path = buf.data();
}

TempDir::~TempDir() {
    if (!m_path.empty() && !m_keep) RemoveTree(m_path);
}

std::string TempDir::Path(const std::string& name) const {
    return m_path + "/" + name;
}

std::string TempDir::Write(const std::string& name, const std::string& contents, mode_t mode) {
    if (m_path.empty()) return {};
    // The block below closes the stream, so the contents are written out before the mode changes
    // and the path is returned.
    const std::string path = Path(name);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents;
        if (!out) return {};
    }
    if (chmod(path.c_str(), mode) != 0) return {};
    return path;
}

TempFile::TempFile(const std::string& prefix, const std::string& contents, mode_t mode) {
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) return;
    size_t done = 0;
    while (done < contents.size()) {
        // write may take only part of the bytes, so it goes on from where the last call stopped.
        const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // mkstemp creates the file with mode 0600, so the wanted mode is set afterwards; an incomplete
    // file is deleted, not handed out.
    const bool ok = done == contents.size() && fchmod(fd, mode) == 0;
    close(fd);
    if (ok) {
        m_path = buf.data();
    } else {
        unlink(buf.data());
    }
}

TempFile::~TempFile() {
    if (!m_path.empty()) unlink(m_path.c_str());
}

// A path that does not exist counts as removed; links inside the tree are removed, not followed.
bool RemoveTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec && !std::filesystem::exists(path, ec);
}

}  // namespace orvo::testsupport
