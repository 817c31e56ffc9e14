// Temporary files and folders under /tmp, removed when they go out of scope.
#pragma once

#include <sys/types.h>

#include <string>

namespace orvo::testsupport {

// A folder made with mkdtemp and removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "orvo_test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return m_path; }
    bool ok() const { return !m_path.empty(); }
    // path/name.
    std::string Path(const std::string& name) const;
    // Writes contents to path/name with the given mode; the path, or empty
    // on failure.
    std::string Write(const std::string& name, const std::string& contents, mode_t mode = 0600);
    // Keeps the folder (for a child process that outlives this object).
    void Keep() { m_keep = true; }

private:
    std::string m_path;
    bool m_keep = false;
};

// A file made with mkstemp and removed at the end.
class TempFile {
public:
    explicit TempFile(const std::string& prefix = "orvo_test", const std::string& contents = "",
                      mode_t mode = 0600);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return m_path; }
    bool ok() const { return !m_path.empty(); }

private:
    std::string m_path;
};

// Removes a file or a folder tree; true when nothing is left.
bool RemoveTree(const std::string& path);

}  // namespace orvo::testsupport
