// The helpers every screen shares: error and time texts, host names to
// dotted text, dates, the network warm-up, the alert boxes and the scope
// pool.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "CScopePool.h"
#include "Utils/Worker.h"
#include "OrvoFunction.h"
#include <orvo/base/RunLoop.h>
#include <orvo/base/Settings.h>
#include <orvo/base/SettingsTesting.h>
#include <testsupport/AppShell.h>

using namespace shelltest;
using app::OrvoFunction;

namespace {

// The error text is the number behind one space, sign included. The other form pads to two
// characters with zeros, so 7 gives 07, while -1 already fills both places and stays as it is.
TEST(OrvoFunction, NumbersAsText) {
    struct Row {
        int n;
        const char* error;
        const char* twoDigits;
    } rows[] = {{7, " 7", "07"}, {-1, " -1", "-1"}, {0, " 0", "00"},
                {9, " 9", "09"}, {10, " 10", "10"}, {59, " 59", "59"}};
    for (const auto& r : rows) {
        EXPECT_EQ(OrvoFunction::getErrorMsg(r.n).utf8(), r.error) << r.n;
        EXPECT_EQ(OrvoFunction::figureLongHandle(r.n).utf8(), r.twoDigits) << r.n;
    }
    EXPECT_EQ(OrvoFunction::sdkErrorText("Device login failed", 7).utf8(),
              "Device login failed: 7");
}

TEST(OrvoFunction, DateOfCalendarFieldsIsLocalMidnight) {
    ::setenv("TZ", "Asia/Shanghai", 1);
    // The month counts from 1, so 9 is September. Shanghai is eight hours ahead of UTC, which puts
    // local midnight at 16:00 on the day before.
    const auto d = OrvoFunction::genDateByTime(2012, 9, 3, 0, 0, 0);
    EXPECT_EQ(d.secondsSince1970, 1346601600.0);  // 2012-09-02 16:00:00 UTC
    const auto later = OrvoFunction::genDateByTime(2012, 9, 3, 23, 59, 59);
    // 23 * 3600 + 59 * 60 + 59 = 86399, one second short of a full day.
    EXPECT_EQ(later.secondsSince(d), 86399.0);
    ::unsetenv("TZ");
}

// A failed lookup has two effects: a nil string for the caller and one alert. The prefix is
// matched without regard to case, and a bare prefix leaves no name to look up. The .invalid domain
// is reserved, so it has no address.
TEST(OrvoFunction, HostNameBecomesTheFirstAddressAfterCuttingPrefixPortAndPath) {
    App a;
    struct Row {
        const char* host;
        const char* ip;  // null: no answer
    } rows[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"localhost", "127.0.0.1"},
        {"http://localhost:8080/path/x", "127.0.0.1"},
        {"HtTp://127.0.0.1/cam", "127.0.0.1"},
        {"localhost:80", "127.0.0.1"},
        {"http://", nullptr},
        {"no-such-host.invalid", nullptr},
    };
    // Counts the rows without an answer, two here, to be matched against the number of alerts.
    int failures = 0;
    for (const auto& r : rows) {
        const String ip = OrvoFunction::getIpAddrFromHost(r.host);
        if (r.ip) {
            EXPECT_EQ(ip.utf8(), r.ip) << r.host;
        } else {
            EXPECT_TRUE(ip.isNil()) << r.host;
            ++failures;
        }
    }
    // Work queued for the main thread has to run before the alerts are read.
    a.driver.runPending();
    auto alerts = alertTexts(a.driver);
    ASSERT_EQ(alerts.size(), static_cast<std::size_t>(failures));
    for (const auto& t : alerts) EXPECT_EQ(t, "Warning: DNS failed [Confirm]");
}

// 8 threads with 20 lookups each make 160 right answers. The counter is atomic because the threads
// raise it concurrently, and a single wrong or lost answer lowers the total.
TEST(OrvoFunction, LookupsFromSeveralThreadsAtOnce) {
    App a;
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k)
                if (OrvoFunction::getIpAddrFromHost("http://localhost/a").utf8() == "127.0.0.1")
                    ++right;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(right.load(), 160);
}

// A listener on loopback that answers every request and counts the GETs.
class WarmUpHost {
public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back. The
    // thread starts after listen, since accept fails on a socket that is not listening.
    WarmUpHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t n = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &n);
        port_ = ntohs(sa.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] {
            for (;;) {
                // Blocks until a client connects. A failure ends the thread, which is how the
                // destructor stops it.
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                char buf[2048];
                ssize_t got = ::recv(c, buf, sizeof buf - 1, 0);
                // rfind with position 0 tests for a prefix, so only a GET of the root path counts.
                // The count rises before the reply goes out, so a client that has read the reply
                // is already included.
                if (got > 0 &&
                    std::string(buf, static_cast<std::size_t>(got)).rfind("GET / ", 0) == 0)
                    ++gets_;
                const char reply[] =
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                (void)::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    // On Linux the shutdown wakes a thread blocked in accept, which closing the descriptor alone
    // does not do. Without it the join could wait forever.
    ~WarmUpHost() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    int gets() const { return gets_; }

private:
    int fd_ = -1;
    int port_ = 0;
    // Raised on the listener's thread and read on the test's.
    std::atomic<int> gets_{0};
    std::thread thread_;
};

// Each row calls twice, which shows that a first request does not suppress the next. The count
// runs on across the rows: 0 after wifi, 2 after cellular, 4 after none.
TEST(OrvoFunction, WarmUpSendsOneRequestPerCallOnlyWithoutWiFi) {
    App a;
    WarmUpHost host;
    base::SettingsTesting::setOverride("warmup_host", host.host());
    struct Row {
        const char* reachability;
        int gets;
    } rows[] = {{"wifi", 0}, {"cellular", 2}, {"none", 2}};
    int expected = 0;
    for (const auto& r : rows) {
        base::SettingsTesting::setOverride("network_reachability", r.reachability);
        EXPECT_TRUE(OrvoFunction::prepareConnection());
        EXPECT_TRUE(OrvoFunction::prepareConnection());
        expected += r.gets;
        // Read without waiting, so the request must have reached the host by the time
        // prepareConnection returns.
        EXPECT_EQ(host.gets(), expected) << r.reachability;
    }
    // The indicator goes on through the main thread.
    a.driver.runPending();
    EXPECT_TRUE(ui::Application::shared().isNetworkActivityIndicatorVisible());
    EXPECT_TRUE(OrvoFunction::closeConnection());
}

TEST(OrvoFunction, AlertBoxes) {
    App a;
    a.driver.show(base::make<ui::ViewController>());
    OrvoFunction::ShowAlertView("Get bookmark failed");
    OrvoFunction::ShowAttentionView("Saved");
    // Joined before the pending work runs, so the worker's alert is already queued and comes last.
    std::thread([] { OrvoFunction::ShowAlertViewOnMainThread("from a worker"); }).join();
    a.driver.runPending();
    EXPECT_EQ(alertTexts(a.driver),
              (std::vector<std::string>{"Warning: Get bookmark failed [Confirm]",
                                        "Attention: Saved [Confirm]",
                                        "Warning: from a worker [Confirm]"}));
    for (const auto& alert : a.driver.alerts()) EXPECT_EQ(alert->buttonTitles().size(), 1u);
}

// The background job of a screen: one at a time, a join that waits for its
// end (also from a job that lets its owner go on its own thread), and
// results that reach only an owner that still lives.
TEST(Worker, OneJobAtATimeJoinedWithoutPollingResultsOnlyForALiveOwner) {
    App a;
    app::Worker worker;
    std::promise<void> go;
    // A shared future can be copied into the job, which a plain one cannot. Holding the job on it
    // makes the running state below certain rather than a matter of timing.
    auto held = go.get_future().share();
    std::atomic<bool> ran{false};
    ASSERT_TRUE(worker.start([held, &ran] {
        held.wait();
        ran = true;
    }));
    EXPECT_TRUE(worker.running());
    EXPECT_FALSE(worker.start([] {}));  // the first still runs
    go.set_value();
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(worker.thread(), nullptr);

    // A job for an owner that has gone does nothing; one for a live owner
    // runs with it, and its posted result reaches it only while it lives.
    auto owner = base::make<base::Object>();
    int results = 0;
    ASSERT_TRUE(worker.start(owner, [&results](const base::Ref<base::Object>& o) {
        // The job itself gets a strong reference, but what it posts carries a weak one, so a
        // queued result does not keep the owner alive.
        app::Worker::post(base::WeakRef<base::Object>(o),
                          [&results](const base::Ref<base::Object>&) { ++results; });
        app::Worker::post(base::WeakRef<base::Object>(o),
                          [&results](const base::Ref<base::Object>&) { ++results; });
    }));
    worker.join();
    a.driver.runPending();
    EXPECT_EQ(results, 2);
    ASSERT_TRUE(worker.start(owner, [&results](const base::Ref<base::Object>& o) {
        app::Worker::post(base::WeakRef<base::Object>(o),
                          [&results](const base::Ref<base::Object>&) { ++results; });
    }));
    worker.join();
    // The owner goes after the job has ended but before its result is delivered. The posted call
    // then finds no owner, and the count stays at 2.
    owner.reset();
    a.driver.runPending();
    EXPECT_EQ(results, 2);
    // With a null owner start still reports success, but the job's body is not run.
    ASSERT_TRUE(worker.start(base::Ref<base::Object>(),
                             [&results](const base::Ref<base::Object>&) { ++results; }));
    worker.join();
    EXPECT_EQ(results, 2);

    // An owner whose last reference the job lets go joins its own worker on
    // the job's thread: that join returns at once.
    struct Holder : base::Object {
        app::Worker inner;
        ~Holder() override { inner.join(); }
    };
    auto holder = base::make<Holder>();
    std::weak_ptr<Holder> gone = holder;
    // Taken before the move below, which leaves the local holder empty.
    auto* inner = &holder->inner;
    // The move hands the test's only strong reference to the job, so the reset runs ~Holder on the
    // job's own thread. A thread that waited there for itself would never finish.
    ASSERT_TRUE(inner->start([holder = std::move(holder)]() mutable { holder.reset(); }));
    ASSERT_TRUE(a.driver.waitFor([&] { return gone.expired(); }, 20));
}

// The reset leaves the pool as the only owner, so the object is still alive inside the callback.
// It goes when the pool is destroyed at the end of the lambda, before the join returns.
TEST(CScopePool, ObjectsAutoreleasedInACallbackGoWhenItReturns) {
    std::weak_ptr<base::Object> kept;
    std::thread([&] {
        app::CScopePool pool;
        auto o = base::make<base::Object>();
        kept = o;
        base::autorelease(o);
        o.reset();
        EXPECT_FALSE(kept.expired());
    }).join();
    EXPECT_TRUE(kept.expired());
}

}  // namespace
