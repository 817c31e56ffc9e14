// The table of 4096 long links: link IDs and the limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include <testsupport/Permission.h>
#include <testsupport/StreamCapture.h>
#include "link_support.h"

using namespace linktest;

// ------------------------------------------------------------------ link IDs and limits

namespace {
using orvo::testsupport::Occurrences;
using orvo::testsupport::StreamCapture;
}  // namespace

// Checks that the calls refuse bad link IDs with code 17 and that the log has one line for each
// refusal, except for ID -1. The two markers split the captured text, so a line can be tied to the
// calls made before or after "marker one".
TEST_F(LinkTest, LinkIdsAreChecked) {
    StreamCapture capture(2);
    ASSERT_TRUE(NET_DVR_SetLogPrint(TRUE));
    EXPECT_EQ(CloseCommandConnection(-1).code(), 17u);
    SDK_LOG_ERR("marker one");
    EXPECT_EQ(CloseCommandConnection(4096).code(), 17u);
    EXPECT_EQ(CommandCallBackContrl(4095, 1).code(), 17u);  // a free slot
    EXPECT_FALSE(SendCommandWithRecv(-7, 0x20000, nullptr, nullptr).ok());
    SDK_LOG_ERR("marker two");
    // Polls for up to 3 s (300 times 10 ms), so the last marker may reach the captured stream some
    // time after the logging call has returned.
    for (int i = 0; i < 300 && capture.Text().find("marker two") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    NET_DVR_SetLogPrint(FALSE);
    const std::string text = capture.Text();
    const size_t one = text.find("marker one");
    // Must stop the test here: substr with npos as its start would throw std::out_of_range.
    ASSERT_NE(one, std::string::npos);
    EXPECT_EQ(text.substr(0, one).find("cmd 0 col"), std::string::npos);  // -1 writes no line
    // The three lines come from IDs 4096, 4095 and -7. So -1 is the quiet value, not negative IDs
    // in general.
    EXPECT_EQ(Occurrences(text.substr(one), "cmd 0 col"), 3u);
}

TEST_F(LinkTest, TheLinkAfter4096FailsCleanly) {
    // Both ends of 4097 connections live in this process.
    const rlim_t need = 2 * (4096 + 1) + 512;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // need is 2 * 4097 + 512 = 8706 descriptors: a client and a peer socket for each connection,
    // and 512 for the rest of the process.
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < need) {
        if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < need) {
            ORVO_SKIP_WITHOUT_PERMISSION("needs " << need << " descriptors, the hard limit is "
                                                  << saved.rlim_max);
        }
        rlimit raised = saved;
        raised.rlim_cur = need;
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            ORVO_SKIP_WITHOUT_PERMISSION("cannot raise the descriptor limit to " << need);
        }
    }
    // Puts the old limit back on scope exit, which covers an ASSERT that returns early. The limit
    // belongs to the whole process, so later tests would otherwise run with the raised one.
    struct RestoreLimit {
        rlimit limit;
        ~RestoreLimit() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};

    // A plain loopback listener that accepts and holds every connection.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4096), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const uint16_t port = ntohs(addr.sin_port);
    std::atomic<bool> accepting{true};
    std::atomic<int> accepted{0};
    // Written by the acceptor thread alone and read after its join, so it needs no lock.
    std::vector<int> peers;
    std::thread acceptor([&] {
        while (accepting.load()) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                const int fd = accept(listener, nullptr, nullptr);
                if (fd >= 0) {
                    peers.push_back(fd);
                    ++accepted;
                }
            }
        }
    });

    std::vector<int> ids;
    for (int i = 0; i < 4096; ++i) {
        __CONNECT_COND c = Cond(port, 0x111020);
        int id = -1;
        ASSERT_EQ(OpenCommandConnection(&c, nullptr, nullptr, &id).code(), 0u) << i << " error ";
        ids.push_back(id);
    }
    EXPECT_EQ(GetLongLinkCount(), 4096);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 4096 - 1);
    __CONNECT_COND c = Cond(port, 0x111020);
    int extra = 12345;
    // With the table full, the open fails with 46 and leaves the caller's ID variable at 12345.
    EXPECT_EQ(OpenCommandConnection(&c, nullptr, nullptr, &extra).code(), 46u);
    EXPECT_EQ(extra, 12345);
    EXPECT_EQ(GetLongLinkCount(), 4096);

    // Freeing one slot makes it the next one handed out.
    ASSERT_EQ(CloseCommandConnection(1000).code(), 0u);
    // All other slots are taken, so the new link can get no ID but 1000.
    ASSERT_EQ(OpenCommandConnection(&c, nullptr, nullptr, &extra).code(), 0u);
    EXPECT_EQ(extra, 1000);

    std::vector<std::thread> closers;
    // Eight threads close at once without sharing an ID: thread 0 takes 0, 8, ... 4088 and thread
    // 7 takes 7, 15, ... 4095, 512 links each.
    for (int t = 0; t < 8; ++t) {
        closers.emplace_back([&, t] {
            for (int i = t; i < 4096; i += 8) {
                EXPECT_EQ(CloseCommandConnection(i).code(), 0u);
            }
        });
    }
    for (auto& th : closers) {
        th.join();
    }
    EXPECT_EQ(GetLongLinkCount(), 0);
    accepting.store(false);
    acceptor.join();
    // 4096 first links and the reopened 1000 make 4097. A connection from the refused open would
    // make it 4098.
    EXPECT_EQ(accepted.load(), 4096 + 1);  // the refused link never connected
    for (int fd : peers) {
        close(fd);
    }
    close(listener);
}
