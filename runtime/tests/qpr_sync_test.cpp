// Mutexes, conditions, atomics and semaphores with their timed waits.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <qpr/qpr.h>
#include <testsupport/Permission.h>
#include <testsupport/Timing.h>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds are cut off, not rounded: 20.9 ms reads as 20. A reading of at least 20
// therefore proves that 20 ms have really passed, which is what the lower bounds in the tests rely
// on.
int64_t MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

using orvo::testsupport::kTimingTries;
using orvo::testsupport::ShortestTry;

// Upper slack for a timed wait that must end just after its time-out (on the
// best of a few tries: a loaded machine runs any one of them late).
constexpr int64_t kSlackMs = 10;

// Tries the lock from a fresh thread, because the calling thread may own the mutex and a recursive
// one would let it in again. A lock that was got is given back, so the probe leaves the mutex as
// it found it. The join comes before the read of got, so a plain bool is enough.
bool TryLockElsewhere(QPR_MUTEX_T* m) {
    bool got = false;
    std::thread([&] {
        got = QPR_MutexTryLock(m) == 0;
        if (got) QPR_MutexUnlock(m);
    }).join();
    return got;
}

// Two locks take the hold to 2. The first unlock leaves 1, so the other thread is still refused;
// the second leaves 0 and it gets in.
TEST(Mutex, RecursiveStaysHeldUntilUnlockedAsOften) {
    QPR_MUTEX_T m;
    ASSERT_EQ(QPR_MutexCreate(&m, QPR_MUTEX_RECURSIVE), 0);
    ASSERT_EQ(QPR_MutexLock(&m), 0);
    ASSERT_EQ(QPR_MutexLock(&m), 0);
    EXPECT_FALSE(TryLockElsewhere(&m));
    ASSERT_EQ(QPR_MutexUnlock(&m), 0);
    EXPECT_FALSE(TryLockElsewhere(&m));
    ASSERT_EQ(QPR_MutexUnlock(&m), 0);
    EXPECT_TRUE(TryLockElsewhere(&m));
    EXPECT_EQ(QPR_MutexDestroy(&m), 0);
}

TEST(Mutex, NormalTypeRefusesASecondLockByTheSameThread) {
    QPR_MUTEX_T m;
    ASSERT_EQ(QPR_MutexCreate(&m, QPR_MUTEX_NORMAL), 0);
    ASSERT_EQ(QPR_MutexLock(&m), 0);
    // The second attempt uses the try form, so the refusal comes back as -1 and the test does not
    // depend on a blocking call. After the unlock the same thread succeeds, which shows that the
    // refusal came from the hold.
    EXPECT_EQ(QPR_MutexTryLock(&m), -1);
    EXPECT_EQ(QPR_MutexUnlock(&m), 0);
    EXPECT_EQ(QPR_MutexTryLock(&m), 0);
    EXPECT_EQ(QPR_MutexUnlock(&m), 0);
    EXPECT_EQ(QPR_MutexDestroy(&m), 0);
}

TEST(Mutex, BadArgumentsFail) {
    EXPECT_EQ(QPR_MutexCreate(nullptr, -1), -1);
    EXPECT_EQ(QPR_MutexDestroy(nullptr), -1);
    EXPECT_EQ(QPR_MutexLock(nullptr), -1);
    EXPECT_EQ(QPR_MutexTryLock(nullptr), -1);
    EXPECT_EQ(QPR_MutexUnlock(nullptr), -1);
    QPR_MUTEX_T m;
    // A type that is not one of the known ones is refused. Since the creation fails, m is not
    // destroyed afterwards.
    EXPECT_EQ(QPR_MutexCreate(&m, 12345), -1);
}

TEST(Mutex, ClassDefaultsToRecursive) {
    // The class has to take exactly as many bytes as the plain struct. A new field or a virtual
    // method that enlarges it stops the build here.
    static_assert(sizeof(QPR_Mutex) == sizeof(QPR_MUTEX_T));
    QPR_Mutex rec;
    ASSERT_EQ(rec.Lock(), 0);
    ASSERT_EQ(rec.Lock(), 0);
    // Atomic because the locker writes it while this thread reads it without holding a lock.
    std::atomic<bool> got{false};
    std::thread locker([&] {
        rec.Lock();
        got = true;
        rec.Unlock();
    });
    // Gives the locker time to start and block. If it starts late, the check below passes without
    // proving much, but it cannot fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got.load());
    EXPECT_EQ(rec.Unlock(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got.load()) << "still held once";
    // This second unlock ends the last hold. Without it the locker would stay blocked and the join
    // below would not return.
    EXPECT_EQ(rec.Unlock(), 0);
    locker.join();
    EXPECT_TRUE(got.load());
}

TEST(Mutex, ClassIsAStandardLockable) {
    QPR_Mutex m(QPR_MUTEX_NORMAL);
    // The same probe as TryLockElsewhere, but through try_lock and unlock of the class, so these
    // two members are tested as well as the ones the standard guards call.
    const auto elsewhere = [&] {
        bool got = false;
        std::thread([&] {
            got = m.try_lock();
            if (got) m.unlock();
        }).join();
        return got;
    };
    {
        std::lock_guard<QPR_Mutex> g(m);
        EXPECT_FALSE(elsewhere()) << "held by the guard";
    }
    EXPECT_TRUE(elsewhere()) << "released with the guard";
    // After the explicit unlock the unique_lock knows that it no longer owns the mutex, so its
    // destructor does not unlock a second time. It is declared after m and so goes away before it.
    std::unique_lock<QPR_Mutex> g(m);
    EXPECT_FALSE(elsewhere());
    g.unlock();
    EXPECT_TRUE(elsewhere()) << "unlocked early";
}

TEST(Mutex, GuardHoldsForItsScope) {
    QPR_MUTEX_T m;
    ASSERT_EQ(QPR_MutexCreate(&m, QPR_MUTEX_NORMAL), 0);
    {
        // The inner block sets the guard's lifetime: the probe inside must fail and the one after
        // the closing brace must succeed, with no unlock call in between.
        const QPR_MutexGuard g(&m);
        EXPECT_FALSE(TryLockElsewhere(&m));
    }
    EXPECT_TRUE(TryLockElsewhere(&m));
    EXPECT_EQ(QPR_MutexDestroy(&m), 0);
}

// A condition with its mutex.
class Cond : public testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can use both objects
    // without checking them again.
    void SetUp() override {
        ASSERT_EQ(QPR_CondCreate(&m_cond), 0);
        ASSERT_EQ(QPR_MutexCreate(&m_mutex, QPR_MUTEX_NORMAL), 0);
    }
    // Both objects are destroyed here, so a test has to join every thread that waits on them or
    // signals them before it returns.
    void TearDown() override {
        EXPECT_EQ(QPR_CondDestroy(&m_cond), 0);
        EXPECT_EQ(QPR_MutexDestroy(&m_mutex), 0);
    }
    QPR_COND_T m_cond;
    QPR_MUTEX_T m_mutex;
};

TEST_F(Cond, TimedWaitTimesOutAfterItsTime) {
    const int64_t ms = ShortestTry(kTimingTries, 20 + kSlackMs, [&] {
        QPR_MutexLock(&m_mutex);
        // The clock starts once the mutex is held, so the time spent getting the lock does not
        // count as waiting.
        auto t0 = Clock::now();
        EXPECT_EQ(QPR_CondTimedWait(&m_cond, &m_mutex, 20), -1);
        const int64_t took = MsSince(t0);
        QPR_MutexUnlock(&m_mutex);
        // The lower bound is checked in each try, unlike the upper one, which is judged on the
        // best try. A loaded machine can make a wait end late, but nothing excuses one that ends
        // early.
        EXPECT_GE(took, 20);
        return took;
    });
    EXPECT_LE(ms, 20 + kSlackMs);
}

TEST_F(Cond, SignalBeforeTheTimeOutGivesZero) {
    // A plain bool is enough because both threads touch it only with the mutex held while the
    // signaller runs.
    bool ready = false;
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QPR_MutexLock(&m_mutex);
        ready = true;
        QPR_CondSignal(&m_cond);
        QPR_MutexUnlock(&m_mutex);
    });
    // If the signaller gets the mutex first, ready is already true and the loop below does not
    // wait at all, so an early signal is not missed. A wake-up without ready goes round again, and
    // a result other than 0 ends the loop.
    QPR_MutexLock(&m_mutex);
    int rc = 0;
    auto t0 = Clock::now();
    while (!ready && rc == 0) rc = QPR_CondTimedWait(&m_cond, &m_mutex, 2000);
    QPR_MutexUnlock(&m_mutex);
    signaller.join();
    EXPECT_EQ(rc, 0);
    // The signal is due after about 10 ms and the time-out after 2000 ms. The limit of 1000 ms
    // lies well between them, so a wait that ran to its end cannot pass.
    EXPECT_LT(MsSince(t0), 1000);
}

TEST_F(Cond, InfiniteTimedWaitWaitsForTheSignal) {
    bool ready = false;
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        QPR_MutexLock(&m_mutex);
        ready = true;
        // The broadcast has one waiter to wake here; the test before this one covers the same path
        // with the single signal.
        QPR_CondBroadCast(&m_cond);
        QPR_MutexUnlock(&m_mutex);
    });
    QPR_MutexLock(&m_mutex);
    int rc = 0;
    while (!ready && rc == 0) rc = QPR_CondTimedWait(&m_cond, &m_mutex, QPR_INFINITE);
    QPR_MutexUnlock(&m_mutex);
    signaller.join();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(ready);
}

// Of two waiters only the one whose time ran out gets the time-out; the
// other keeps waiting and is woken by the later signal.
TEST_F(Cond, OnlyTheTimedOutWaiterGetsTheTimeOut) {
    // Starts at 1, which is neither the 0 of a wake-up nor the -1 of a time-out. While it still
    // reads 1, the long waiter has not left its loop.
    std::atomic<int> longRc{1};
    bool ready = false;
    std::thread longWaiter([&] {
        QPR_MutexLock(&m_mutex);
        int rc = 0;
        while (!ready && rc == 0) rc = QPR_CondTimedWait(&m_cond, &m_mutex, 5000);
        longRc = rc;
        QPR_MutexUnlock(&m_mutex);
    });
    // The short waiter, beside the long one, as many tries as it takes.
    const int64_t shortMs = ShortestTry(kTimingTries, 50 + kSlackMs, [&] {
        // Both threads can be in the wait together, because a condition wait gives up the mutex
        // while it sleeps. The lock is got here even though the long waiter took it first.
        QPR_MutexLock(&m_mutex);
        auto t0 = Clock::now();
        const int rc = QPR_CondTimedWait(&m_cond, &m_mutex, 50);
        const int64_t took = MsSince(t0);
        QPR_MutexUnlock(&m_mutex);
        EXPECT_EQ(rc, -1);
        EXPECT_GE(took, 50);
        return took;
    });
    EXPECT_LE(shortMs, 50 + kSlackMs);
    // Leaves time for a wrongly woken long waiter to store its result. Without the pause the check
    // could read 1 just before the wrong value arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(longRc.load(), 1) << "the long waiter must still be waiting";
    QPR_MutexLock(&m_mutex);
    ready = true;
    // The short waits are over by now, so the long waiter is the one thread left to wake and a
    // single signal is enough.
    QPR_CondSignal(&m_cond);
    QPR_MutexUnlock(&m_mutex);
    longWaiter.join();
    EXPECT_EQ(longRc.load(), 0);
}

// Neither c nor m is created. Each call has to refuse its null argument before it uses the other
// one, which holds no valid state.
TEST(CondArgs, NullArgumentsFail) {
    QPR_COND_T c;
    QPR_MUTEX_T m;
    EXPECT_EQ(QPR_CondCreate(nullptr), -1);
    EXPECT_EQ(QPR_CondDestroy(nullptr), -1);
    EXPECT_EQ(QPR_CondWait(nullptr, &m), -1);
    EXPECT_EQ(QPR_CondWait(&c, nullptr), -1);
    EXPECT_EQ(QPR_CondTimedWait(&c, nullptr, 10), -1);
    EXPECT_EQ(QPR_CondSignal(nullptr), -1);
    EXPECT_EQ(QPR_CondBroadCast(nullptr), -1);
}

TEST(Atomic, ConcurrentIncrementsAreNeverLost) {
    int32_t value = 0;
    std::vector<std::thread> threads;
    threads.reserve(1000);
    // A thousand threads add 1 a thousand times each, so the sum must be exactly 1000 * 1000 =
    // 1000000. One lost update shows up as a smaller number.
    for (int t = 0; t < 1000; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) QPR_AtomicInc(&value);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(value, 1000000);

    // Clearing is allowed because all the threads were joined; destroying a std::thread that is
    // still joinable ends the program.
    threads.clear();
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10000; ++i) {
                // Threads 1, 3, 5 and 7 count up and 0, 2, 4 and 6 count down. That makes 40000
                // steps each way, so the value has to end where it began.
                if (t % 2)
                    QPR_AtomicInc(&value);
                else
                    QPR_AtomicDec(&value);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(value, 1000000);
}

TEST(Atomic, CasStoresOnlyOnMatch) {
    int32_t v = 5;
    // The new value comes before the expected one. With v at 5, an expected 4 leaves it alone and
    // an expected 5 stores 9. Both calls return 0, so the result does not tell whether the store
    // took place; the value has to be read.
    EXPECT_EQ(QPR_AtomicCas(&v, 9, 4), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(QPR_AtomicCas(&v, 9, 5), 0);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(QPR_AtomicSet(&v, -2), 0);
    EXPECT_EQ(v, -2);

    EXPECT_EQ(QPR_AtomicInc(nullptr), -1);
    EXPECT_EQ(QPR_AtomicDec(nullptr), -1);
    EXPECT_EQ(QPR_AtomicSet(nullptr, 1), -1);
    EXPECT_EQ(QPR_AtomicCas(nullptr, 1, 0), -1);
}

// The C library keeps a named semaphore as a file in /dev/shm whose name starts with "sem.", so
// listing that directory shows which ones exist. The set is empty when the directory cannot be
// opened.
std::set<std::string> SemFiles() {
    std::set<std::string> names;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // Searching backwards from position 0 can match at the very start only, so this is a
            // prefix test.
            if (n.rfind("sem.qpr_named_semaphore_", 0) == 0) names.insert(n);
        }
        closedir(d);
    }
    return names;
}

// The count of a named semaphore, -1 when it cannot be opened.
int NamedCount(const std::string& file) {
    // With no creation flag sem_open opens an existing name only, so looking at a semaphore cannot
    // bring it into being.
    sem_t* s = sem_open(file.substr(4).c_str(), 0);  // without the "sem." prefix
    if (s == SEM_FAILED) return -1;
    int v = -1;
    sem_getvalue(s, &v);
    // Closes this process's access; the name and its count stay for the owner.
    sem_close(s);
    return v;
}

TEST(Semaphore, NamedOwnerOnlyAndRemovedOnDestroy) {
    // Other test processes create semaphores at the same time: ours is the
    // new one with this count.
    const unsigned kCount = 12000 + static_cast<unsigned>(getpid() % 1000);
    const auto before = SemFiles();
    QPR_HANDLE sem = nullptr;
    ASSERT_EQ(QPR_SemCreate(&sem, kCount), 0);
    std::string ours;
    for (const auto& n : SemFiles()) {
        // Both conditions are needed: the name must be new since the first listing, and its count
        // must be ours, because another process may have added a semaphore in between.
        if (!before.count(n) && NamedCount(n) == static_cast<int>(kCount)) ours = n;
    }
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.size(), std::string("sem.qpr_named_semaphore_00000").size());
    const std::string path = "/dev/shm/" + ours;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. Just the owner may read and
    // write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QPR_SemDestroy(&sem), 0);
    // The count is compared instead of asking whether the name is gone, since another process may
    // have taken the freed name for a semaphore of its own.
    EXPECT_NE(NamedCount(ours), static_cast<int>(kCount)) << "the name is removed";
    EXPECT_EQ(QPR_SemPost(&sem), -1);  // the handle is gone
}

// Runs `body` in a child process that has a private, empty /dev/shm (its
// own mount namespace), so that filling the name space disturbs no other
// process. The child's exit code, or 77 when the system forbids the mount.
int InPrivateShm(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // A mount namespace alone needs privileges. The second attempt adds a user namespace, in
        // which an ordinary user may be allowed to mount.
        if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
        // Made private all the way down first, so that the mount on the next line does not spread
        // back to the namespace of the parent.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        if (mount("qprtest", "/dev/shm", "tmpfs", 0, "size=4m,mode=1777") != 0) _exit(77);
        // _exit skips the exit handlers and the stream buffers copied from the parent, which would
        // otherwise run or be written twice. The parent receives just the low eight bits, so body
        // has to return 0 to 255.
        _exit(body());
    }
    int status = 0;
    // A child that was killed by a signal has no exit code and is reported as -1, just like a
    // failed fork.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string SemName(int n) {
    char name[64];
    // Pads to five digits: 42 gives "sem.qpr_named_semaphore_00042". That is 29 characters, which
    // fits the buffer.
    snprintf(name, sizeof name, "sem.qpr_named_semaphore_%05d", n);
    return name;
}

// Every one of the 32767 names is tried before creation gives up: with all
// names but one in use the free one is still found, with all in use -1.
int FindsTheLastFreeName() {
    // The return value becomes the child's exit code and names the step that failed: 10 to 14 mean
    // that preparing or cleaning up failed, 2 to 5 that the behaviour under test is wrong, and 0
    // that all is well.
    QPR_HANDLE sem = nullptr;
    if (QPR_SemCreate(&sem, 0) != 0) return 10;
    const auto made = SemFiles();
    if (made.size() != 1) return 11;
    const std::string last = *made.begin();  // the next creation starts just after it
    if (QPR_SemDestroy(&sem) != 0 || !SemFiles().empty()) return 12;
    // An existing file of a name makes the name taken.
    for (int n = 0; n < 0x7fff; ++n) {
        const std::string name = SemName(n);
        if (name == last) continue;
        // O_EXCL makes the open fail if the file is already there, so each name is known to be
        // taken by this loop. The files can stay empty, since their existence is what counts.
        const int fd = open(("/dev/shm/" + name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) return 13;
        close(fd);
    }
    if (QPR_SemCreate(&sem, 3) != 0) return 2;  // found only on the very last try
    // The count of 3 proves that the new semaphore really sits under the one name left free.
    if (NamedCount(last) != 3) return 3;
    QPR_HANDLE none = nullptr;
    if (QPR_SemCreate(&none, 0) != -1 || none != nullptr) return 4;
    // 32766 placeholder files and the one semaphore make 32767. The refused creation may neither
    // add a file nor remove one.
    if (SemFiles().size() != 0x7fff) return 5;  // nothing left behind
    if (QPR_SemDestroy(&sem) != 0) return 14;
    return 0;
}

TEST(Semaphore, TriesEveryNameBeforeGivingUp) {
    const int rc = InPrivateShm(FindsTheLastFreeName);
    // 77 says that the child could not get its private directory, so nothing was tested and the
    // case is skipped, not failed.
    if (rc == 77) ORVO_SKIP_WITHOUT_PERMISSION("a private /dev/shm is not permitted here");
    EXPECT_NE(rc, 2) << "the last free name was not tried";
    EXPECT_NE(rc, 4) << "creation succeeded with every name in use";
    // The two checks above just add a clearer message for their codes; this one catches every
    // other failure, including the -1 of a child that did not exit normally.
    EXPECT_EQ(rc, 0);
}

TEST(Semaphore, CountsAndTryOnce) {
    QPR_HANDLE sem = nullptr;
    // The count goes from 2 to 1 with the timed wait and to 0 with the plain one. The next wait of
    // 0 ms must then fail at once instead of blocking.
    ASSERT_EQ(QPR_SemCreate(&sem, 2), 0);
    EXPECT_EQ(QPR_SemTimedWait(&sem, 0), 0);
    EXPECT_EQ(QPR_SemWait(&sem), 0);
    EXPECT_LT(ShortestTry(kTimingTries, 4,
                          [&] {
                              auto t0 = Clock::now();
                              EXPECT_EQ(QPR_SemTimedWait(&sem, 0), -1);
                              return MsSince(t0);
                          }),
              5);
    EXPECT_EQ(QPR_SemPost(&sem), 0);
    // The post put back one unit: the first try takes it and the second finds the count at 0
    // again.
    EXPECT_EQ(QPR_SemTimedWait(&sem, 0), 0);
    EXPECT_EQ(QPR_SemTimedWait(&sem, 0), -1);
    EXPECT_EQ(QPR_SemDestroy(&sem), 0);
}

TEST(Semaphore, TimedWaitOfFiftyMsFailsBetweenFiftyAndSixty) {
    QPR_HANDLE sem = nullptr;
    ASSERT_EQ(QPR_SemCreate(&sem, 0), 0);
    const int64_t ms = ShortestTry(kTimingTries, 50 + kSlackMs, [&] {
        auto t0 = Clock::now();
        EXPECT_EQ(QPR_SemTimedWait(&sem, 50), -1);
        const int64_t took = MsSince(t0);
        // Ending early is an error in every try; ending late is judged on the best one, below.
        EXPECT_GE(took, 50);
        return took;
    });
    EXPECT_LE(ms, 50 + kSlackMs);
    EXPECT_EQ(QPR_SemDestroy(&sem), 0);
}

TEST(Semaphore, PostDuringATimedWaitIsTakenAtOnce) {
    QPR_HANDLE sem = nullptr;
    ASSERT_EQ(QPR_SemCreate(&sem, 0), 0);
    // The post comes after 10 ms, so a time below 50 ms shows that the post ended the wait and not
    // the time-out of 2000 ms.
    const int64_t ms = ShortestTry(kTimingTries, 10 + 39, [&] {
        auto t0 = Clock::now();
        std::thread poster([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            QPR_SemPost(&sem);
        });
        EXPECT_EQ(QPR_SemTimedWait(&sem, 2000), 0);
        const int64_t took = MsSince(t0);
        // The poster uses sem and must finish before the round ends. Each round posts one unit and
        // takes one, so the next one starts at 0 again.
        poster.join();
        return took;
    });
    EXPECT_LT(ms, 10 + 40);
    EXPECT_EQ(QPR_SemTimedWait(&sem, 0), -1) << "the wait took the unit";
    EXPECT_EQ(QPR_SemDestroy(&sem), 0);
}

// Waiters with different time-outs each end at their own time.
TEST(Semaphore, EachWaiterEndsAtItsOwnTimeOut) {
    QPR_HANDLE sem = nullptr;
    ASSERT_EQ(QPR_SemCreate(&sem, 0), 0);
    const int timeouts[] = {30, 60, 90};
    // A round's lateness: how far after its own time-out the latest waiter
    // ended.
    const int64_t late = ShortestTry(kTimingTries, kSlackMs + 5, [&] {
        int64_t took[3] = {};
        int rc[3] = {};
        std::vector<std::thread> waiters;
        // One start time for all three, read before the threads exist. Starting them counts as
        // lateness, but it cannot make a wait look shorter than it was.
        const auto t0 = Clock::now();
        for (int i = 0; i < 3; ++i) {
            // The index is copied because the loop goes on changing it. Each thread writes its own
            // array slots, which are read after the joins.
            waiters.emplace_back([&, i] {
                rc[i] = QPR_SemTimedWait(&sem, static_cast<uint32_t>(timeouts[i]));
                took[i] = MsSince(t0);
            });
        }
        for (auto& w : waiters) w.join();
        int64_t most = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rc[i], -1);
            EXPECT_GE(took[i], timeouts[i]);
            // With 34, 61 and 92 ms the waiters are 4, 1 and 2 ms late, and the round counts as 4.
            most = std::max(most, took[i] - timeouts[i]);
        }
        return most;
    });
    EXPECT_LE(late, kSlackMs + 5);
    EXPECT_EQ(QPR_SemDestroy(&sem), 0);
}

TEST(Semaphore, InfiniteTimedWaitBlocksUntilPosted) {
    QPR_HANDLE sem = nullptr;
    ASSERT_EQ(QPR_SemCreate(&sem, 0), 0);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_EQ(QPR_SemTimedWait(&sem, QPR_INFINITE), 0);
        done = true;
    });
    // A wait that took QPR_INFINITE for a short time would have ended by now and set done.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    QPR_SemPost(&sem);
    waiter.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(QPR_SemDestroy(&sem), 0);
}

// A wait whose milliseconds carry the deadline into the next second (999
// ms carries unless it starts in the first millisecond of a second) times
// out after its whole time, never early, and answers the time-out; so does
// one of more than a second. The waits run side by side.
TEST(TimedWaits, DeadlinesCarryingIntoTheNextSecondAreWaitedOut) {
    // Answers 1 if the objects cannot be created, which differs from both 0 and -1, so the check
    // for -1 below fails instead of taking it for a time-out.
    const auto condWait = [](uint32_t ms) {
        QPR_COND_T cond;
        QPR_MUTEX_T mutex;
        if (QPR_CondCreate(&cond) != 0 || QPR_MutexCreate(&mutex, QPR_MUTEX_NORMAL) != 0) return 1;
        QPR_MutexLock(&mutex);
        const int rc = QPR_CondTimedWait(&cond, &mutex, ms);
        QPR_MutexUnlock(&mutex);
        QPR_CondDestroy(&cond);
        QPR_MutexDestroy(&mutex);
        return rc;
    };
    const auto semWait = [](uint32_t ms) {
        QPR_HANDLE sem = nullptr;
        if (QPR_SemCreate(&sem, 0) != 0) return 1;
        const int rc = QPR_SemTimedWait(&sem, ms);
        QPR_SemDestroy(&sem);
        return rc;
    };
    // Each case holds its inputs and the results its thread writes, so the threads share no
    // variable and need no lock.
    struct Case {
        const char* name;
        std::function<int(uint32_t)> wait;
        uint32_t ms;
        int rc = 0;
        int64_t took = 0;
    };
    Case cases[] = {
        {"condition", condWait, 999},
        {"condition", condWait, 1999},
        {"semaphore", semWait, 999},
        {"semaphore", semWait, 1999},
    };
    // Side by side the waits last about as long as the longest, 2 seconds; one after another they
    // would need about 6.
    std::vector<std::thread> waiters;
    for (Case& c : cases) {
        // Captures the array element that c refers to, not the loop variable, so the reference
        // stays valid after the step. The array outlives the threads because they are joined
        // below.
        waiters.emplace_back([&c] {
            const auto t0 = Clock::now();
            c.rc = c.wait(c.ms);
            c.took = MsSince(t0);
        });
    }
    for (std::thread& t : waiters) t.join();
    for (const Case& c : cases) {
        EXPECT_EQ(c.rc, -1) << c.name << ", " << c.ms << " ms";
        EXPECT_GE(c.took, static_cast<int64_t>(c.ms)) << c.name << ", " << c.ms << " ms";
    }
}

TEST(Semaphore, NullHandlesFail) {
    EXPECT_EQ(QPR_SemCreate(nullptr, 0), -1);
    EXPECT_EQ(QPR_SemDestroy(nullptr), -1);
    EXPECT_EQ(QPR_SemPost(nullptr), -1);
    EXPECT_EQ(QPR_SemWait(nullptr), -1);
    EXPECT_EQ(QPR_SemTimedWait(nullptr, 10), -1);
    // A valid pointer to an empty handle is a case of its own beside the null pointer, and so is
    // the invalid handle value below.
    QPR_HANDLE none = nullptr;
    EXPECT_EQ(QPR_SemPost(&none), -1);
    none = QPR_INVALID_HANDLE;
    EXPECT_EQ(QPR_SemTimedWait(&none, 0), -1);
}

}  // namespace
