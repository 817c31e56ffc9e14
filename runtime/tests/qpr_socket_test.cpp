// Sockets over loopback: timed connect, send-all, poll, select and options.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <qpr/qpr.h>
#include <testsupport/NetNamespace.h>
#include <testsupport/Timing.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Counts whole milliseconds and drops the fraction, so 299.9 ms reads as 299. The steady clock
// keeps changes to the system time out of the measurements.
int64_t MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// If fcntl fails, its -1 has every bit set and reads as non-blocking, so a bad descriptor fails
// the checks that expect a blocking socket.
bool IsNonBlocking(int fd) {
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// A TCP listener on a loopback port chosen by the system.
struct Listener {
    // The descriptor is owned here and closed by the destructor. After construction addr holds the
    // real port and can be passed straight to a connect.
    int fd = -1;
    QPR_ADDR_T addr{};
    explicit Listener(int family = QPR_AF_INET, int backlog = 16) {
        fd = QPR_CreateSocket(family, SOCK_STREAM, 0);
        QPR_MakeAddrByString(family, family == QPR_AF_INET ? "127.0.0.1" : "::1", 0, &addr);
        // Binding to port 0 lets the kernel choose a free port, so getsockname has to come after
        // the bind to learn which one it was.
        if (QPR_Bind(fd, &addr) != 0 || listen(fd, backlog) != 0) {
            ADD_FAILURE() << "listener: " << errno;
            return;
        }
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        const uint16_t port =
            ntohs(family == QPR_AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
        // wPort is kept in network byte order, so this htons undoes the ntohs above. Port 8080,
        // 0x1F90, is stored as the bytes 1F 90.
        addr.wPort = htons(port);
    }
    ~Listener() {
        if (fd >= 0) close(fd);
    }
};

// A connected pair over loopback.
struct Pair {
    int client = -1;
    int server = -1;
    // One thread is enough, because the kernel completes the handshake into the listen queue
    // before accept is called. The listener can go when the constructor ends, since an accepted
    // socket does not depend on it.
    Pair() {
        Listener l;
        client = QPR_CreateSocket(QPR_AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(QPR_ConnectWithTimeOut(client, &l.addr, 1000), 0);
        server = accept(l.fd, nullptr, nullptr);
    }
    ~Pair() {
        // A test that closes an end itself must set the field to -1, or this would close the
        // number a second time, by when it may belong to another descriptor.
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

TEST(Connect, TimesOutOnAFullBacklogAndStaysBlocking) {
    Listener l(QPR_AF_INET, 0);
    // Fill the accept queue: the kernel drops SYNs once it is full.
    std::vector<int> fillers;
    bool full = false;
    // The first connect that fails within its 200 ms marks the queue as full. The fillers stay
    // open until the end, and nothing accepts them, so the queue stays full for the timed part.
    for (int i = 0; i < 16 && !full; ++i) {
        int s = QPR_CreateSocket(QPR_AF_INET, SOCK_STREAM, 0);
        fillers.push_back(s);
        full = QPR_ConnectWithTimeOut(s, &l.addr, 200) != 0;
    }
    ASSERT_TRUE(full) << "the backlog never filled";

    // The upper bounds come to 330 ms for 300 and 660 ms for 600. They apply to the value
    // ShortestTry returns, while the lower bound and the blocking mode are checked in every try.
    for (int asked : {300, 600}) {
        const int64_t ms = orvo::testsupport::ShortestTry(
            orvo::testsupport::kTimingTries, asked + asked / 10, [&] {
                // Each try takes a new socket, since one whose connect is still under way cannot
                // begin another.
                int s = QPR_CreateSocket(QPR_AF_INET, SOCK_STREAM, 0);
                EXPECT_GE(s, 0);
                const auto t0 = Clock::now();
                EXPECT_EQ(QPR_ConnectWithTimeOut(s, &l.addr, asked), -1);
                const int64_t took = MsSince(t0);
                EXPECT_GE(took, asked);
                EXPECT_FALSE(IsNonBlocking(s));
                close(s);
                return took;
            });
        EXPECT_LE(ms, asked + asked / 10) << "within 10 % of the asked time";
    }
    for (int s : fillers) close(s);
}

TEST(Connect, ClosedPortFailsAtOnceWithTheConnectError) {
    QPR_ADDR_T addr{};
    {
        // The address is copied out before the scope ends, and the destructor then closes the
        // port, leaving an address where nothing listens.
        Listener l;
        addr = l.addr;
    }  // port closed again
    int s = QPR_CreateSocket(QPR_AF_INET, SOCK_STREAM, 0);
    testing::internal::CaptureStderr();
    const auto t0 = Clock::now();
    EXPECT_EQ(QPR_ConnectWithTimeOut(s, &addr, 3000), -1);
    // Read at once, before the timing and log calls can change the error number.
    const int err = QPR_GetSystemLastError();
    // A refusal comes back immediately over loopback, so the call must not use up its 3000 ms.
    EXPECT_LT(MsSince(t0), 500);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, ECONNREFUSED);
    EXPECT_EQ(log, "plorin !!! QPR_ConnectWithTimeOut getsockopt !iError return error, " +
                       std::to_string(ECONNREFUSED) + ", Error\n");
    // The socket must be blocking again after a failed connect too, not only after a successful
    // one.
    EXPECT_FALSE(IsNonBlocking(s));
    close(s);
}

TEST(Connect, BlockingAndTimedConnectsToIpv4AndIpv6) {
    for (int family : {QPR_AF_INET, QPR_AF_INET6}) {
        // -1 asks for a connect without a time limit and 1000 for a timed one. With two families
        // that makes four connections, and none needs an accept, because the kernel finishes the
        // handshake by itself.
        for (int timeout : {-1, 1000}) {
            Listener l(family);
            int s = QPR_CreateSocket(family, SOCK_STREAM, 0);
            ASSERT_GE(s, 0);
            EXPECT_EQ(QPR_ConnectWithTimeOut(s, &l.addr, timeout), 0) << family << " " << timeout;
            EXPECT_FALSE(IsNonBlocking(s));
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            ASSERT_EQ(getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len), 0);
            EXPECT_EQ(ss.ss_family, family == QPR_AF_INET ? AF_INET : AF_INET6);
            // These are the sizes of sockaddr_in, 16 bytes, and sockaddr_in6, 28 bytes.
            EXPECT_EQ(len, family == QPR_AF_INET ? 16u : 28u);
            close(s);
        }
    }
    EXPECT_EQ(QPR_ConnectWithTimeOut(3, nullptr, 100), -1);
}

TEST(Sendn, SendsEverythingToAReadingPeer) {
    Pair p;
    // 4 MiB is 4194304 bytes, meant to exceed what the socket buffers take at once, so the send
    // needs the reader thread running beside it.
    std::vector<char> data(4 << 20);
    // Because 7 is odd, the pattern runs through all 256 byte values before repeating, so a lost
    // or misplaced piece shows up unless it shifts the data by a multiple of 256.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::vector<char> got;
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            int n = QPR_Recv(p.server, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    EXPECT_EQ(QPR_Sendn(p.client, data.data(), static_cast<int32_t>(data.size()), -1),
              static_cast<int32_t>(data.size()));
    // Ending the sending side makes the reader's QPR_Recv return 0 and leave its loop. Without it
    // the join would wait forever.
    shutdown(p.client, SHUT_WR);
    reader.join();
    EXPECT_EQ(got, data);
}

TEST(Sendn, StopsWhenTheTimeRunsOut) {
    Pair p;
    // A size of 0 leaves that buffer alone, so this shrinks the sender's send buffer and the next
    // line the receiver's receive buffer. Nobody reads, so 8 MiB cannot fit.
    QPR_SetBuffSize(p.client, 16384, 0);
    QPR_SetBuffSize(p.server, 0, 16384);
    std::vector<char> data(8 << 20, 'x');
    auto t0 = Clock::now();
    // On time-out the result is the number of bytes already sent, not -1, which is why it must lie
    // strictly between 0 and the full size.
    const int32_t sent = QPR_Sendn(p.client, data.data(), static_cast<int32_t>(data.size()), 200);
    const int64_t ms = MsSince(t0);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int32_t>(data.size()));
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 400);
    // Time-out 0 makes one attempt and returns at once.
    EXPECT_LT(orvo::testsupport::ShortestTry(
                  orvo::testsupport::kTimingTries, 49,
                  [&] {
                      // The buffers are still full from the send above, so a single attempt cannot
                      // finish and has to come back without waiting.
                      const auto t1 = Clock::now();
                      EXPECT_LT(
                          QPR_Sendn(p.client, data.data(), static_cast<int32_t>(data.size()), 0),
                          static_cast<int32_t>(data.size()));
                      return MsSince(t1);
                  }),
              50);
    EXPECT_EQ(QPR_Sendn(p.client, nullptr, 10, 0), 0);
}

TEST(Send, ToAClosedPeerFailsWithoutEndingTheProcess) {
    struct sigaction old {};
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);  // a broken pipe would end the process now
    Pair p;
    // Linger switched on with a time of 0 makes close send a reset instead of an orderly end of
    // stream.
    linger lg{1, 0};
    setsockopt(p.server, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(p.server);  // reset
    p.server = -1;
    // Gives the reset time to reach the client before the first send.
    std::this_thread::sleep_for(20ms);
    int rc = 0;
    // A send may still be accepted before the error shows, so up to ten are tried and the loop
    // stops at the first negative result.
    for (int i = 0; i < 10 && rc >= 0; ++i) rc = QPR_Send(p.client, "abc", 3);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
    EXPECT_LT(QPR_Sendn(p.client, "abc", 3, 100), 3);
    sigaction(SIGPIPE, &old, nullptr);
}

// Does nothing on purpose: a caught signal interrupts a waiting poll, whereas an ignored one would
// not and the default action of SIGUSR1 would end the process.
void OnSignal(int) {}

class PollSignal : public testing::Test {
protected:
    void SetUp() override {
        struct sigaction sa {};
        sa.sa_handler = OnSignal;  // no SA_RESTART: poll sees EINTR
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, &m_old);
    }
    void TearDown() override { sigaction(SIGUSR1, &m_old, nullptr); }
    struct sigaction m_old {};
};

TEST_F(PollSignal, InterruptedPollWaitsTheRestAndStoresTheTimeLeft) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The signal is sent to this very thread, because one delivered to another thread would not
    // interrupt the poll made here.
    const pthread_t self = pthread_self();
    std::thread kicker([&] {
        std::this_thread::sleep_for(200ms);
        pthread_kill(self, SIGUSR1);
    });
    pollfd pfd{fds[0], POLLIN, 0};
    int32_t left = 500;
    auto t0 = Clock::now();
    EXPECT_EQ(QPR_PollEx(&pfd, 1, &left), 0);
    const int64_t ms = MsSince(t0);
    kicker.join();
    // The signal lands at about 200 ms and the poll must wait only the remaining 300. Starting
    // again with the full 500 would end near 700 ms and break the upper bound.
    EXPECT_GE(ms, 490);
    EXPECT_LT(ms, 600);
    EXPECT_EQ(left, 0);

    // Data after the signal: the poll reports it and the time left, which
    // counts from the poll's start to the write (the time before the signal
    // counted as well), give or take the poll's own rounding.
    std::atomic<int64_t> wroteAt{0};
    left = 1000;
    t0 = Clock::now();
    std::thread both([&] {
        std::this_thread::sleep_for(100ms);
        pthread_kill(self, SIGUSR1);
        std::this_thread::sleep_for(200ms);
        // Stamped before the write, so the recorded time is never later than the data and the
        // upper bound below stays valid.
        wroteAt = MsSince(t0);
        EXPECT_EQ(write(fds[1], "x", 1), 1);
    });
    EXPECT_EQ(QPR_PollEx(&pfd, 1, &left), 1);
    both.join();
    // With the signal at 100 ms and the write at about 300, some 700 ms should be left, and the
    // upper bound is 1000 - 300 + 10 = 710. Forgetting the 100 ms before the signal would leave
    // about 800 and fail.
    EXPECT_GE(left, 600);
    EXPECT_LE(left, 1000 - wroteAt + 10) << "the data came " << wroteAt << " ms into the poll";
    close(fds[0]);
    close(fds[1]);
}

TEST(Select, LeavesTheCallersTimeValueAlone) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Linux select writes the unslept time back into its argument. If that reached this value, the
    // second round would find 0 and return at once instead of after 100 ms.
    const timeval tv{0, 100000};
    for (int i = 0; i < 2; ++i) {
        // Built anew in each round, since select clears the descriptors that are not ready.
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(fds[0], &rd);
        const auto t0 = Clock::now();
        EXPECT_EQ(QPR_Select(fds[0] + 1, &rd, nullptr, nullptr, &tv), 0);
        EXPECT_GE(MsSince(t0), 99);
        EXPECT_EQ(tv.tv_sec, 0);
        EXPECT_EQ(tv.tv_usec, 100000);
    }
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(fds[0], &rd);
    EXPECT_EQ(QPR_Select(fds[0] + 1, &rd, nullptr, nullptr, &tv), 1);
    // Only the read end was put into the set. The write end, a negative descriptor and a null set
    // must all answer 0.
    EXPECT_NE(QPR_FdIsSet(fds[0], &rd), 0);
    EXPECT_EQ(QPR_FdIsSet(fds[1], &rd), 0);
    EXPECT_EQ(QPR_FdIsSet(-1, &rd), 0);
    EXPECT_EQ(QPR_FdIsSet(fds[0], nullptr), 0);
    close(fds[0]);
    close(fds[1]);
}

// Returns 0 when getsockopt fails, because v then keeps its first value.
int IntOption(int fd, int level, int name) {
    int v = 0;
    socklen_t len = sizeof v;
    getsockopt(fd, level, name, &v, &len);
    return v;
}

TEST(Options, BufferSizesChangeOnlyWhatWasAsked) {
    int s = QPR_CreateSocket(QPR_AF_INET, SOCK_STREAM, 0);
    const int sendBefore = IntOption(s, SOL_SOCKET, SO_SNDBUF);
    const int recvBefore = IntOption(s, SOL_SOCKET, SO_RCVBUF);
    EXPECT_EQ(QPR_SetBuffSize(s, 0, 20000), 0);
    EXPECT_EQ(IntOption(s, SOL_SOCKET, SO_SNDBUF), sendBefore);
    // Linux doubles the requested size for its own overhead and caps it at a system limit, so the
    // test asks only that the value changed and not that it equals 20000.
    EXPECT_NE(IntOption(s, SOL_SOCKET, SO_RCVBUF), recvBefore);
    // No buffer has a negative size, so a -5 left behind would show that nothing was stored.
    int32_t snd = -5, rcv = -5;
    EXPECT_EQ(QPR_GetBuffSize(s, nullptr, &rcv), 0);
    EXPECT_EQ(rcv, IntOption(s, SOL_SOCKET, SO_RCVBUF));
    EXPECT_EQ(QPR_GetBuffSize(s, &snd, nullptr), 0);
    EXPECT_EQ(snd, sendBefore);
    EXPECT_EQ(QPR_GetBuffSize(-1, &snd, &rcv), -1);
    EXPECT_EQ(QPR_SetBuffSize(-1, 1024, 0), -1);
    close(s);
}

TEST(Options, FlagsReachTheSocket) {
    int s = QPR_CreateSocket(QPR_AF_INET, SOCK_STREAM, 0);
    // The whole flag word is compared, so switching O_NONBLOCK on and off must leave the other
    // flags as they were.
    const int flagsBefore = fcntl(s, F_GETFL);
    EXPECT_EQ(QPR_SetNonBlock(s, 1), 0);
    EXPECT_EQ(fcntl(s, F_GETFL), flagsBefore | O_NONBLOCK);
    EXPECT_EQ(QPR_SetNonBlock(s, 0), 0);
    EXPECT_EQ(fcntl(s, F_GETFL), flagsBefore);
    EXPECT_EQ(QPR_SetNoDelay(s, 1), 0);
    EXPECT_NE(IntOption(s, IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_EQ(QPR_SetReuseAddr(s, 1), 0);
    EXPECT_NE(IntOption(s, SOL_SOCKET, SO_REUSEADDR), 0);
    EXPECT_EQ(QPR_LingerOn(s, 5), 0);
    linger l{};
    socklen_t len = sizeof l;
    getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &len);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 5);
    close(s);
    EXPECT_EQ(QPR_SetNonBlock(-1, 1), -1);

    int u = QPR_CreateSocket(QPR_AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(QPR_SetMultiCastTTL(u, 7), 0);
    // 7 differs from the system's default multicast TTL of 1, so the value must come from the
    // call.
    EXPECT_EQ(IntOption(u, IPPROTO_IP, IP_MULTICAST_TTL), 7);
    QPR_ADDR_T local{}, group{};
    // The local address is valid, so the refusals below must come from the argument that is null
    // or has the wrong family.
    QPR_MakeAddrByString(QPR_AF_INET, "127.0.0.1", 0, &local);
    EXPECT_EQ(QPR_JoinMultiCastGroup(u, nullptr, &local), -1);
    EXPECT_EQ(QPR_JoinMultiCastGroup(u, &local, nullptr), -1);
    group.byFamily = 5;
    EXPECT_EQ(QPR_JoinMultiCastGroup(u, &local, &group), -1);
    EXPECT_EQ(QPR_LeaveMultiCastGroup(u, &local, &group), -1);
    close(u);
}

TEST(Datagram, SendToAndRecvFromReportTheSender) {
    for (int family : {QPR_AF_INET, QPR_AF_INET6}) {
        const char* host = family == QPR_AF_INET ? "127.0.0.1" : "::1";
        int rx = QPR_CreateSocket(family, SOCK_DGRAM, 0);
        int tx = QPR_CreateSocket(family, SOCK_DGRAM, 0);
        QPR_ADDR_T rxAddr{}, txAddr{};
        QPR_MakeAddrByString(family, host, 0, &rxAddr);
        ASSERT_EQ(QPR_Bind(rx, &rxAddr), 0);
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        getsockname(rx, reinterpret_cast<sockaddr*>(&ss), &len);
        // Copied without conversion because wPort holds network order. txPort further down is
        // converted, as it is compared with QPR_GetAddrPort, which gives host order.
        rxAddr.wPort = family == QPR_AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port;
        QPR_MakeAddrByString(family, host, 0, &txAddr);
        // Binding the sender as well fixes its port before anything is sent, so the address
        // reported by the receive can be checked against it.
        ASSERT_EQ(QPR_Bind(tx, &txAddr), 0);
        // getsockname overwrote len with the size it used, 16 for IPv4, so the full size is set
        // again before the next call.
        len = sizeof ss;
        getsockname(tx, reinterpret_cast<sockaddr*>(&ss), &len);
        const uint16_t txPort =
            ntohs(family == QPR_AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);

        EXPECT_EQ(QPR_SendTo(tx, "hello", 5, &rxAddr), 5);
        // Zero-filled so that the five received bytes are followed by a terminator for the text
        // comparison.
        char buf[16] = {};
        QPR_ADDR_T from{};
        EXPECT_EQ(QPR_RecvFrom(rx, buf, sizeof buf, &from), 5);
        EXPECT_STREQ(buf, "hello");
        EXPECT_EQ(QPR_GetAddrType(&from), family);
        EXPECT_EQ(QPR_GetAddrPort(&from), txPort);
        EXPECT_STREQ(QPR_GetAddrString(&from), host);
        close(rx);
        close(tx);
    }
    EXPECT_EQ(QPR_Bind(0, nullptr), -1);
    EXPECT_EQ(QPR_SendTo(0, "x", 1, nullptr), -1);
}

TEST(Socket, CloseWithShutDownEndsTheStreamForThePeer) {
    Pair p;
    EXPECT_EQ(QPR_Send(p.client, "abc", 3), 3);
    char buf[8];
    EXPECT_EQ(QPR_Recv(p.server, buf, sizeof buf), 3);
    EXPECT_EQ(QPR_CloseSocket(p.client, 1), 0);
    // Tells the destructor of Pair that this end is closed already.
    p.client = -1;
    EXPECT_EQ(QPR_Recv(p.server, buf, sizeof buf), 0) << "orderly close reads 0";
    EXPECT_EQ(QPR_ShutDown(p.server, SHUT_RDWR), 0);
    EXPECT_EQ(QPR_Recv(-1, buf, sizeof buf), -1);
    EXPECT_EQ(QPR_Recv(p.server, nullptr, 8), -1);
}

TEST(Socket, RecvNoWaitNeverWaitsOnABlockingSocket) {
    Pair p;
    ASSERT_EQ(QPR_SetNonBlock(p.server, 0), 0);
    char buf[8];
    // Cleared so that a value left by an earlier call cannot satisfy the check after the receive.
    errno = 0;
    EXPECT_EQ(QPR_RecvNoWait(p.server, buf, sizeof buf), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    EXPECT_EQ(QPR_Send(p.client, "abcde", 5), 5);
    struct pollfd f {
        p.server, POLLIN, 0
    };
    // The receive below does not wait, so the test first waits here until the bytes have arrived.
    // The five bytes are then taken as 3 and 2.
    ASSERT_EQ(poll(&f, 1, 10000), 1);
    EXPECT_EQ(QPR_RecvNoWait(p.server, buf, 3), 3);
    EXPECT_EQ(QPR_RecvNoWait(p.server, buf, sizeof buf), 2);
    // The socket's own mode is left as it was.
    EXPECT_EQ(fcntl(p.server, F_GETFL, 0) & O_NONBLOCK, 0);
    EXPECT_EQ(QPR_CloseSocket(p.client, 1), 0);
    p.client = -1;
    ASSERT_EQ(poll(&f, 1, 10000), 1);
    EXPECT_EQ(QPR_RecvNoWait(p.server, buf, sizeof buf), 0) << "orderly close reads 0";
    EXPECT_EQ(QPR_RecvNoWait(p.server, buf, -1), -1);
}

TEST(Socket, RecvTimeOutBoundsABlockingReceive) {
    Pair p;
    ASSERT_EQ(QPR_SetNonBlock(p.server, 0), 0);
    // 1500 ms has to be split into 1 second and 500000 microseconds, which the kernel's own copy
    // of the option confirms.
    ASSERT_EQ(QPR_SetRecvTimeOut(p.server, 1500), 0);
    timeval tv{};
    socklen_t n = sizeof tv;
    ASSERT_EQ(getsockopt(p.server, SOL_SOCKET, SO_RCVTIMEO, &tv, &n), 0);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 500000);

    ASSERT_EQ(QPR_SetRecvTimeOut(p.server, 30), 0);
    char buf[8];
    errno = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QPR_Recv(p.server, buf, sizeof buf), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    // The kernel counts the time-out in its own ticks, and on a loaded
    // virtual machine its wait has ended 22.5 ms into the 30: the bound
    // shows the receive waited, not the tick's precision.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));

    // Queued bytes come at once; a shut-down socket reads its end.
    EXPECT_EQ(QPR_Send(p.client, "abc", 3), 3);
    EXPECT_EQ(QPR_Recv(p.server, buf, sizeof buf), 3);
    // 0 removes the limit again. With the 30 ms still set, the receive could end with -1 before
    // the closer thread acts on a slow machine.
    ASSERT_EQ(QPR_SetRecvTimeOut(p.server, 0), 0);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Shutting down the receiver's own socket from another thread wakes the blocked receive,
        // which then returns 0.
        QPR_ShutDown(p.server, SHUT_RDWR);
    });
    EXPECT_EQ(QPR_Recv(p.server, buf, sizeof buf), 0) << "no limit: the receive waits for the end";
    closer.join();
    EXPECT_EQ(QPR_SetRecvTimeOut(-1, 10), -1);
}

// ---- multicast membership, checked inside a namespace of our own ----

// Sends one datagram to the group and reports whether the member got it.
bool Delivered(int rx, int tx, const QPR_ADDR_T& group) {
    char buf[16];
    // Empties the queue first, so a datagram left from an earlier call cannot count as this one's
    // delivery.
    while (recv(rx, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    if (QPR_SendTo(tx, "mc", 2, &group) != 2) return false;
    pollfd pfd{rx, POLLIN, 0};
    int32_t wait = 300;
    // True only if the two bytes arrive within 300 ms. An expected non-delivery therefore costs
    // the whole wait.
    return QPR_PollEx(&pfd, 1, &wait) == 1 && QPR_Recv(rx, buf, sizeof buf) == 2;
}

// Runs in the helper process inside the namespace and reports in text, because its results are
// judged by the test in the parent process, which compares every line.
std::string MulticastCheck() {
    std::ostringstream o;
    const unsigned ifindex = if_nametoindex("vpa");
    for (int family : {QPR_AF_INET, QPR_AF_INET6}) {
        const bool v4 = family == QPR_AF_INET;
        int rx = QPR_CreateSocket(family, SOCK_DGRAM, 0);
        int tx = QPR_CreateSocket(family, SOCK_DGRAM, 0);
        QPR_ADDR_T any{}, local{}, group{};
        QPR_MakeAddrByString(family, nullptr, 0, &any);
        QPR_Bind(rx, &any);
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        getsockname(rx, reinterpret_cast<sockaddr*>(&ss), &len);
        // Host order, as QPR_MakeAddrByString takes the port that way. The group must carry the
        // receiver's port, or its datagrams would not reach this socket.
        const uint16_t port = ntohs(v4 ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
        QPR_MakeAddrByString(family, v4 ? "10.30.0.1" : "fd00::1", 0, &local);
        QPR_MakeAddrByString(family, v4 ? "239.7.7.7" : "ff15::7", port, &group);
        if (v4) {
            in_addr ifaddr{};
            memcpy(&ifaddr, &local.u.v4.dwAddr, 4);
            // IPv4 picks the outgoing interface by its address, IPv6 below by its index. Both
            // select vpa, the interface the membership is made on.
            setsockopt(tx, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof ifaddr);
            o << "ttl " << QPR_SetMultiCastTTL(tx, 1) << '\n';
        } else {
            group.u.v6.dwFlowInfo = ifindex;  // interface of the membership
            setsockopt(tx, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifindex, sizeof ifindex);
        }
        // Sending before the join shows that nothing arrives without a membership, which gives the
        // later 1 its meaning. The send after the leave shows that delivery stops again.
        o << (v4 ? "v4" : "v6") << " before " << Delivered(rx, tx, group) << '\n';
        o << (v4 ? "v4" : "v6") << " join " << QPR_JoinMultiCastGroup(rx, &local, &group) << '\n';
        o << (v4 ? "v4" : "v6") << " member " << Delivered(rx, tx, group) << '\n';
        o << (v4 ? "v4" : "v6") << " leave " << QPR_LeaveMultiCastGroup(rx, &local, &group) << '\n';
        o << (v4 ? "v4" : "v6") << " after " << Delivered(rx, tx, group) << '\n';
        close(rx);
        close(tx);
    }
    return o.str();
}

// Initialised before main runs, so the helper mode is looked at before any test starts. The name
// has to match the one given to Helper below.
const bool g_multicastHelper = orvo::testsupport::HelperMode("multicast", MulticastCheck);

class Multicast : public orvo::testsupport::NamespaceTest {};

TEST_F(Multicast, MembershipDeliversGroupTrafficUntilLeft) {
    // A new namespace starts with its loopback interface down.
    ASSERT_TRUE(In("link set lo up"));
    ASSERT_TRUE(In("link add vpa type veth peer name vpb"));
    ASSERT_TRUE(In("addr add 10.30.0.1/24 dev vpa"));
    // Without nodad the address would stay tentative while duplicates are looked for and could not
    // be used at once.
    ASSERT_TRUE(In("addr add fd00::1/64 dev vpa nodad"));
    ASSERT_TRUE(In("link set vpa up"));
    // A veth end has a carrier only while its peer is up too, so vpb is raised although it gets no
    // address.
    ASSERT_TRUE(In("link set vpb up"));
    (void)g_multicastHelper;
    // For ttl, join and leave the 0 is a successful return code. For before, member and after the
    // digit tells whether the datagram arrived.
    EXPECT_EQ(Helper("multicast"),
              "ttl 0\n"
              "v4 before 0\nv4 join 0\nv4 member 1\nv4 leave 0\nv4 after 0\n"
              "v6 before 0\nv6 join 0\nv6 member 1\nv6 leave 0\nv6 after 0\n");
}

}  // namespace
