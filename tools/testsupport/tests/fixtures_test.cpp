// Shared fixture files: processes that start together make a fixture once
// and all use that one file; a failed make leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/Fixtures.h>
#include <testsupport/Shell.h>
#include <testsupport/TempFiles.h>

namespace {

using orvo::testsupport::MakeFixtureOnce;
using orvo::testsupport::ReadFile;
using orvo::testsupport::TempDir;

// O_APPEND puts every write at the current end of the file, so lines from several processes don't
// overwrite each other. Each line goes out in a single write.
void Append(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// Lists one folder without descending into it. Files and subfolders both count, and the set makes
// the result independent of directory order.
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// Waits until `count` processes have marked their start in `dir`.
bool AllStarted(const std::string& dir, size_t count) {
    // The deadline keeps a maker from waiting for ever on a process that died before its mark; the
    // maker then fails and the test reports it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Names(dir).size() < count) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(MakeFixtureOnce, ProcessesStartingTogetherMakeItOnceAndReadTheSameFile) {
    TempDir dir("fixture_once");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.Path("clip.mkv");
    const std::string makers = dir.Path("makers.log");
    const std::string starts = dir.Path("starts");
    const std::string seen = dir.Path("seen");
    ASSERT_TRUE(std::filesystem::create_directory(starts));
    ASSERT_TRUE(std::filesystem::create_directory(seen));
    constexpr int kProcesses = 8;
    // The pipe is a starting gate: no byte is ever written to it, and the children block in read
    // until its last write end is closed.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child inherits the write end as well. While any process holds a copy open, no
            // reader sees the end of the pipe, so each child has to drop its own first.
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0) {  // all start when the parent closes its end
                _exit(10);
            }
            const std::string me = std::to_string(getpid());
            // The mark has to come before the call, since the maker waits for all eight marks
            // while the other processes may be held up inside MakeFixtureOnce. Names taken from
            // process ids keep the marks distinct.
            std::ofstream(starts + "/" + me).flush();
            const bool ok = MakeFixtureOnce(path, [&](const std::string& part) {
                Append(makers, me + " " + part + "\n");
                // Every process has started its call before the maker
                // writes: each other one waits for the lock or finds the
                // file made.
                if (!AllStarted(starts, kProcesses)) {
                    return false;
                }
                std::ofstream out(part, std::ios::binary);
                for (int k = 0; k < 100; ++k) {
                    out << "made by " << me << " line " << k << "\n";
                }
                return static_cast<bool>(out);
            });
            if (!ok) {
                // _exit ends the child without running destructors or exit handlers copied from
                // the parent. Code 12 means that the call failed, 10 that the gate did.
                _exit(12);
            }
            // The temporary stream is closed at the end of this statement, so the copy is written
            // out before _exit, which would not flush it.
            std::ofstream(seen + "/" + me, std::ios::binary) << ReadFile(path);
            _exit(0);
        }
        children.push_back(pid);
    }
    close(go[0]);
    // Releases all children at once; before this, none of them has passed its read.
    close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    const std::string log = ReadFile(makers);
    // The maker logs one line per run, so a single newline means that one of the eight processes
    // made the file.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    const std::string made = ReadFile(path);
    ASSERT_FALSE(made.empty());
    for (pid_t pid : children) {
        // What each child read right after its own call must equal the final file; a child that
        // saw a half-written or a second version would differ.
        const std::string got = ReadFile(seen + "/" + std::to_string(pid));
        EXPECT_TRUE(got == made) << "process " << pid << " read \"" << got.substr(0, got.find('\n'))
                                 << "\", the file is \"" << made.substr(0, made.find('\n')) << "\"";
    }
    // The maker wrote a name of its own, with the extension kept; nothing but
    // the fixture and its lock is left of the make.
    EXPECT_NE(log.find(dir.Path("clip.part")), std::string::npos) << log;
    EXPECT_NE(log.find(".mkv\n"), std::string::npos) << log;
    EXPECT_EQ(Names(dir.path()),
              (std::set<std::string>{"clip.mkv", "clip.mkv.lock", "makers.log", "seen", "starts"}));
}

TEST(MakeFixtureOnce, AFailedMakeLeavesNothingAndTheNextCallMakesIt) {
    TempDir dir("fixture_once");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.Path("packets.rtp");
    // Both ways to fail have to be reported as false: a maker that says so after writing
    // something, and one that claims success without a file.
    EXPECT_FALSE(MakeFixtureOnce(path, [](const std::string& part) {
        std::ofstream(part) << "half";
        return false;  // the tool failed after writing a part
    }));
    EXPECT_FALSE(MakeFixtureOnce(path, [](const std::string&) {
        return true;  // said it made the file, wrote nothing
    }));
    // Only the lock file may stay. A leftover part or fixture would show up here by name.
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"packets.rtp.lock"}));

    int calls = 0;
    const auto make = [&](const std::string& part) {
        ++calls;
        std::ofstream(part) << "packets";
        return true;
    };
    // The first call runs the maker, which also shows that the failures above don't block a later
    // try; the second finds the file, so calls stays at 1.
    EXPECT_TRUE(MakeFixtureOnce(path, make));
    EXPECT_TRUE(MakeFixtureOnce(path, make));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ReadFile(path), "packets");
}

TEST(FixtureDir, IsMadeUnderTheBinaryFolderOfTheRunAndNeverUnderTmp) {
    TempDir tree("fixture_tree");
    ASSERT_TRUE(tree.ok());
    const char* before = std::getenv("ORVO_BINARY_DIR");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = before != nullptr ? before : "";
    setenv("ORVO_BINARY_DIR", tree.path().c_str(), 1);
    EXPECT_EQ(orvo::testsupport::FixtureDir("clips"), tree.Path("clips"));
    EXPECT_TRUE(std::filesystem::is_directory(tree.Path("clips")));
    // Run by hand, without CTest's environment: the build tree still.
    unsetenv("ORVO_BINARY_DIR");
    const std::string own = orvo::testsupport::FixtureDir("fixture_dir_test");
    EXPECT_EQ(own, std::string(TESTSUPPORT_BUILD_DIR) + "/fixture_dir_test");
    EXPECT_TRUE(std::filesystem::is_directory(own));
    // This folder lies in the real build tree and not in the temporary one, so the test removes it
    // itself.
    std::filesystem::remove(own);
    // When the variable was not set at the start, the unsetenv above has already restored that
    // state.
    if (before != nullptr) {
        setenv("ORVO_BINARY_DIR", saved.c_str(), 1);
    }
}

}  // namespace
