// Start-up, files, dynamic libraries and strings.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <qpr/qpr.h>
#include <testsupport/TempFiles.h>

namespace {

// A scratch directory removed after the test.
class Files : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_tmp.ok()); }
    std::string Path(const char* name) const { return m_tmp.Path(name); }
    // Gives the nine permission bits, or 0xFFFF when stat fails. The mask caps a real mode at
    // 0777, so the failure value cannot be mistaken for one, and OpenFlags uses it to show that a
    // file is gone.
    static unsigned Mode(const std::string& p) {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFFu;
    }
    // A file that cannot be opened reads as the empty string, the same as an empty file.
    static std::string Read(const std::string& p) {
        std::string s;
        if (FILE* f = fopen(p.c_str(), "rb")) {
            char buf[256];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
            fclose(f);
        }
        return s;
    }
    orvo::testsupport::TempDir m_tmp{"qpr_files"};
};

// In the expected modes owner read is always present, 0x2000 adds write (0200) and 0x4000 adds
// execute (0100), so 0x6000 gives 0700. 0x1000 overrides both: 0x3000 and 0x7000 fall back to
// 0400.
TEST_F(Files, PermissionBitsGiveOwnerOnlyModes) {
    const struct {
        uint32_t perm;
        unsigned mode;
    } cases[] = {{0x0000, 0400}, {0x1000, 0400}, {0x2000, 0600}, {0x4000, 0500},
                 {0x6000, 0700}, {0x3000, 0400}, {0x7000, 0400}};
    int i = 0;
    for (const auto& c : cases) {
        std::string name = "f";
        // Each case needs a fresh name, because the mode given to an open takes effect only when
        // the file is created.
        name += std::to_string(i++);
        const std::string p = Path(name.c_str());
        // 0x16 is 0x10 | 0x4 | 0x2: truncate, create and write. A 0400 file can still be opened
        // for writing here, since the mode restricts later opens and not the one that creates the
        // file.
        const int fd = QPR_OpenFile(p.c_str(), 0x16, c.perm);
        ASSERT_GE(fd, 0) << c.perm;
        EXPECT_EQ(Mode(p), c.mode) << std::hex << c.perm;
        EXPECT_EQ(QPR_CloseFile(fd), 0);
    }
}

// The steps share one file and depend on their order: it holds "hello", then "hello world", then
// nothing, and is then deleted. The flags exercised are 0x1 read, 0x2 write, 0x4 create, 0x8
// append, 0x10 truncate and 0x40 exclusive.
TEST_F(Files, OpenFlags) {
    const std::string p = Path("log");
    EXPECT_EQ(QPR_OpenFile(p.c_str(), 0, 0x2000), -1) << "neither read nor write";
    EXPECT_EQ(QPR_OpenFile(nullptr, 0x16, 0x2000), -1);
    EXPECT_EQ(QPR_OpenFile(p.c_str(), 0x2, 0x2000), -1) << "missing without create";

    int fd = QPR_OpenFile(p.c_str(), 0x16, 0x2000);
    ASSERT_GE(fd, 0);
    uint32_t written = 0;
    EXPECT_EQ(QPR_WriteFile(fd, "hello", 5, &written), 0);
    EXPECT_EQ(written, 5u);
    QPR_CloseFile(fd);

    // 0x46 is 0x40 | 0x4 | 0x2. The errno check must follow directly, before another call can
    // replace the value.
    EXPECT_EQ(QPR_OpenFile(p.c_str(), 0x46, 0x2000), -1) << "exclusive create of an existing file";
    EXPECT_EQ(errno, EEXIST);
    fd = QPR_OpenFile(p.c_str(), 0x6, 0x2000);
    EXPECT_GE(fd, 0);
    QPR_CloseFile(fd);
    EXPECT_EQ(Read(p), "hello") << "no truncation without 0x10";

    // A new descriptor starts at offset 0, so without 0x8 the six bytes of " world" would
    // overwrite "hello". The count pointer may be null.
    fd = QPR_OpenFile(p.c_str(), 0x2 | 0x8, 0);
    EXPECT_EQ(QPR_WriteFile(fd, " world", 6, nullptr), 0);
    QPR_CloseFile(fd);
    EXPECT_EQ(Read(p), "hello world");

    fd = QPR_OpenFile(p.c_str(), 0x1, 0);  // read only
    ASSERT_GE(fd, 0);
    // Cleared first, so the 0xFFFFFFFF below, which is -1 as an unsigned value, must have been
    // stored by the failed write.
    written = 0;
    EXPECT_EQ(QPR_WriteFile(fd, "x", 1, &written), -1);
    EXPECT_EQ(written, 0xFFFFFFFFu);
    int64_t pos = -1;
    // The third argument picks the origin: 0 the start, 1 the current position, 2 the end. The end
    // is 5 + 6 = 11, and 5 back from there is 6.
    EXPECT_EQ(QPR_FileSeek(fd, 0, 2, &pos), 0);
    EXPECT_EQ(pos, 11);
    EXPECT_EQ(QPR_FileSeek(fd, -5, 1, &pos), 0);
    EXPECT_EQ(pos, 6);
    EXPECT_EQ(QPR_FileSeek(fd, 2, 0, nullptr), 0);
    QPR_CloseFile(fd);

    fd = QPR_OpenFile(p.c_str(), 0x2 | 0x10, 0);
    QPR_CloseFile(fd);
    EXPECT_EQ(Read(p), "") << "truncated";

    EXPECT_EQ(QPR_WriteFile(-1, "x", 1, nullptr), -1);
    EXPECT_EQ(QPR_WriteFile(3, nullptr, 1, nullptr), -1);
    EXPECT_EQ(QPR_CloseFile(-1), -1);

    EXPECT_EQ(QPR_DeleteFile(p.c_str()), 0);
    EXPECT_EQ(Mode(p), 0xFFFFu);
    EXPECT_EQ(QPR_DeleteFile(p.c_str()), -1);
    EXPECT_EQ(QPR_DeleteFile(nullptr), -1);
}

TEST(FileSeek, FailureReportsTheSystemError) {
    // Capturing has to begin before the failing seek, which prints its error line to standard
    // output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(QPR_FileSeek(-1, 0, 0, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "last error = " + std::to_string(EBADF) + "\n");
    // Asked only after the captured text has been read, so the error number must outlast those
    // steps.
    EXPECT_EQ(QPR_GetSystemLastError(), EBADF);
}

TEST(LoadDSo, OpensALibraryWithItsSymbols) {
    void* h = QPR_LoadDSo("libm.so.6");
    ASSERT_NE(h, nullptr);
    // Finding a symbol shows that the result is a real dlopen handle, which dlclose below can also
    // take.
    EXPECT_NE(dlsym(h, "cos"), nullptr);
    dlclose(h);
    EXPECT_EQ(QPR_LoadDSo("/nonexistent/libnothing.so"), nullptr);
    EXPECT_EQ(QPR_LoadDSo(nullptr), nullptr);
}

TEST(Strings, BoundedCopy) {
    char buf[10];
    // The filler makes untouched bytes visible: with a limit of 8, indexes 0 to 2 hold the text, 3
    // to 7 become zero and 8 stays 'x'.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(QPR_Strncpy(buf, "abc", 8), buf);
    EXPECT_EQ(std::string(buf, 3), "abc");
    for (int i = 3; i < 8; ++i) EXPECT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[8], 'x');
    memset(buf, 'x', sizeof buf);
    QPR_Strncpy(buf, "abcdefgh", 4);
    EXPECT_EQ(std::string(buf, 5), "abcdx") << "no terminator when the source is longer";
    EXPECT_EQ(QPR_Strncpy(nullptr, "a", 1), nullptr);
    EXPECT_EQ(QPR_Strncpy(buf, nullptr, 1), nullptr);
    EXPECT_EQ(QPR_Strncpy(buf, "a", 0), buf);
}

TEST(Strings, SearchAndCaseFolding) {
    const char* text = "RTSP/1.0 200 OK\r\ncseq: 2\r\n";
    // "RTSP/1.0" fills offsets 0 to 7, which puts the space at 8 and "200" at 9; the first line
    // with its CR and LF ends at 16, so "cseq" starts at 17.
    EXPECT_EQ(QPR_Strchr(text, ' '), text + 8);
    EXPECT_EQ(QPR_Strchr(text, '#'), nullptr);
    EXPECT_EQ(QPR_Strchr(text, '\0'), nullptr) << "the terminator is not part of the text";
    EXPECT_EQ(QPR_Strstr(text, "200"), text + 9);
    EXPECT_EQ(QPR_Strstr(text, "CSeq"), nullptr);
    EXPECT_EQ(QPR_Strcasestr(text, "CSeq"), text + 17);
    EXPECT_EQ(QPR_Strcasestr(text, ""), text);
    EXPECT_EQ(QPR_Strcasestr(text, "session"), nullptr);
    EXPECT_EQ(QPR_Strcasestr(nullptr, "a"), nullptr);

    const struct {
        const char* a;
        const char* b;
        int n;  // -1: whole texts
        int sign;
    } cases[] = {
        {"Content-Length", "content-length", -1, 0},
        {"RTSP/1.0", "rtsp", 4, 0},
        {"RTSP/1.0", "rtsp", -1, 1},
        {"abc", "ABD", -1, -1},
        {"abc", "ABD", 2, 0},
        {"x", "y", 0, 0},
        {"a_", "A[", -1, 1},  // '_' > '[' after folding to upper case
        {"", "", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const int r = c.n < 0 ? QPR_Strcasecmp(c.a, c.b) : QPR_Strncasecmp(c.a, c.b, c.n);
        // Only the sign is compared, reduced to -1, 0 or 1. "RTSP/1.0" against "rtsp" is equal
        // over 4 characters but positive as a whole, because '/' meets the terminator.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    EXPECT_EQ(QPR_Strcasecmp("abc", "ABD"), 'C' - 'D');
}

// Start-up sets broken pipes to be ignored whenever it really starts the
// runtime, so the signal's disposition shows which calls start it and which
// only count another user.
TEST(Startup, IsUseCountedAndIgnoresBrokenPipes) {
    struct sigaction before {};
    // Kept so that the last line can give the process its own SIGPIPE handling back.
    sigaction(SIGPIPE, nullptr, &before);
    const auto setDefault = [] {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
    };
    const auto ignored = [] {
        struct sigaction now {};
        sigaction(SIGPIPE, nullptr, &now);
        return now.sa_handler == SIG_IGN;
    };

    // The count of users runs 1, 2, 1, 2, 1 up to the semaphore check, and QPR_Fini takes it to 0.
    // This relies on the runtime having no user when the test begins.
    setDefault();
    ASSERT_EQ(QPR_InitEx(), 0);
    EXPECT_TRUE(ignored()) << "the first start-up ignores broken pipes";
    setDefault();
    ASSERT_EQ(QPR_InitEx(), 0);
    EXPECT_FALSE(ignored()) << "a second start-up only counts";
    EXPECT_EQ(QPR_FiniEx(), 0);
    ASSERT_EQ(QPR_InitEx(), 0);
    EXPECT_FALSE(ignored()) << "one user was left, so the runtime was still started";
    EXPECT_EQ(QPR_FiniEx(), 0);

    // Still started: the facilities work.
    QPR_HANDLE sem = nullptr;
    ASSERT_EQ(QPR_SemCreate(&sem, 1), 0);
    EXPECT_EQ(QPR_SemTimedWait(&sem, 10), 0);
    EXPECT_EQ(QPR_SemDestroy(&sem), 0);
    THREAD_POOL_T* pool = QPR_ThreadPool_CreateEx(1, 2, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(QPR_ThreadPool_Destroy(pool), 0);

    // QPR_Fini releases a user counted by QPR_InitEx, so both ways of ending share one count.
    EXPECT_EQ(QPR_Fini(), 0);
    // The last user ended it: the next start-up starts it from scratch.
    setDefault();
    ASSERT_EQ(QPR_InitEx(), 0);
    EXPECT_TRUE(ignored());
    pool = QPR_ThreadPool_CreateEx(1, 2, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(QPR_ThreadPool_Destroy(pool), 0);
    EXPECT_EQ(QPR_FiniEx(), 0);
    sigaction(SIGPIPE, &before, nullptr);
}

// Eight threads make 1600 start and end pairs, so the count can reach zero and rise again while
// other threads are inside the same calls.
TEST(Startup, ConcurrentUsersStartAndEndSafely) {
    std::vector<std::thread> users;
    for (int t = 0; t < 8; ++t) {
        users.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                // A failed ASSERT returns from the lambda only, which ends this thread's loop and
                // not the test.
                ASSERT_EQ(QPR_InitEx(), 0);
                ASSERT_EQ(QPR_FiniEx(), 0);
            }
        });
    }
    for (auto& u : users) u.join();
    ASSERT_EQ(QPR_InitEx(), 0);
    QPR_HANDLE sem = nullptr;
    EXPECT_EQ(QPR_SemCreate(&sem, 0), 0);
    // Created with no units, the semaphore can only time out, which shows that waiting still works
    // after the contention.
    EXPECT_EQ(QPR_SemTimedWait(&sem, 1), -1);
    EXPECT_EQ(QPR_SemDestroy(&sem), 0);
    EXPECT_EQ(QPR_FiniEx(), 0);
}

}  // namespace
