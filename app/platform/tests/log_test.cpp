// The app's log router: lines of every source at their levels in the file,
// warnings and errors alone on the terminal; a line that repeats is written
// once and its repeats counted at most once a minute (an offline device's
// reconnect attempts: 348 in 108 s, 7 lines each); the file rotates at its
// bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <orvo/base/Log.h>
#include <testsupport/TempFiles.h>

namespace base = orvo::base;
using base::LogLevel;

namespace {

std::string readAll(const std::string& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    return out;
}

struct Fixture {
    orvo::testsupport::TempDir dir{"orvo_log"};
    double now = 1000;
    std::vector<std::string> terminal;
    std::unique_ptr<base::LogRouter> router;
    explicit Fixture(size_t bound = 4u << 20) {
        base::LogRouter::Options o;
        o.path = dir.Path("orvo.log");
        o.rotateBytes = bound;
        o.fileLevel = LogLevel::Debug;
        o.clock = [this] { return now; };
        o.terminal = [this](std::string_view l) { terminal.emplace_back(l); };
        router = std::make_unique<base::LogRouter>(std::move(o));
    }
    std::string file() const { return readAll(dir.Path("orvo.log")); }
};

TEST(LogRouter, LinesOfEverySourceGoToTheFileAtTheirLevelAndOnlyWarningsToTheTerminal) {
    struct Case {
        const char* line;
        LogLevel level;
    };
    const Case cases[] = {
        {"[2026-12-19 22:20:56.120][DBG] force close link[0] of user[0]", LogLevel::Debug},
        {"[2026-12-19 22:20:56.120][INF] [DestroySocket] close socket[7]", LogLevel::Info},
        {"[2026-12-19 22:20:57.001][ERR] connect 127.0.0.1:8000 failed, error 111",
         LogLevel::Error},
        {"ALSA lib confmisc.c:855:(parse_card) cannot find card '0'", LogLevel::Info},
        {"Init Frame ", LogLevel::Info},
        {"Failed to create ES context", LogLevel::Warning},
    };
    Fixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(base::levelOfLine(c.line), c.level);
        f.router->line(base::levelOfLine(c.line), c.line);
    }
    const std::string file = f.file();
    for (const Case& c : cases) EXPECT_NE(file.find(c.line), std::string::npos) << c.line;
    EXPECT_NE(file.find("[WRN] Failed to create ES context"), std::string::npos)
        << "a line without a stamp gets the time and its level";
    EXPECT_EQ(f.terminal, (std::vector<std::string>{cases[2].line, cases[5].line}));
}

TEST(LogRouter, AnOfflineDevicesReconnectsAreWrittenOnceAndCountedOnceAMinute) {
    // One reconnect attempt: seven lines, one of them in Chinese, numbers
    // (time stamps, sockets, attempts) changing from one to the next.
    auto attempt = [](int n) {
        const std::string t = "[2026-12-19 22:" + std::to_string(20 + n / 60) + ":" +
                              std::to_string(10 + n % 50) + ".120]";
        return std::vector<std::pair<LogLevel, std::string>>{
            {LogLevel::Info, t + "[INF] [ConnectServer] connect 192.0.2.7:8000, cmd=0x10000"},
            {LogLevel::Error, t + "[ERR] [ConnectServer] connect 192.0.2.7:8000 failed, errno 113"},
            {LogLevel::Debug,
             t + "[DBG] [" + std::to_string(n) + "] relogin attempt " + std::to_string(n)},
            {LogLevel::Info,
             t + "[INF] [DestroySocket] close socket[" + std::to_string(7 + n % 9) + "]"},
            {LogLevel::Debug, t + "[DBG] 设备离线, 重连第" + std::to_string(n) + "次"},
            {LogLevel::Info, t + "[INF] alarm link of user[0] down"},
            {LogLevel::Debug, t + "[DBG] next relogin in 300 ms"},
        };
    };
    Fixture f;
    constexpr int kAttempts = 348;
    constexpr double kSeconds = 108;
    size_t unfolded = 0;
    for (int n = 0; n < kAttempts; ++n) {
        f.now = 1000 + kSeconds * n / kAttempts;
        for (const auto& [level, text] : attempt(n)) {
            f.router->line(level, text);
            unfolded += text.size() + 1;
        }
    }
    f.now += 61;
    f.router->flushRepeats();
    const std::vector<std::string> lines = linesOf(f.file());
    // Seven first lines, then each line's count at most once a minute: two
    // tellings in 108 s and the last at the end.
    EXPECT_GE(lines.size(), 14u);
    EXPECT_LE(lines.size(), 7u + 7u * 3u);
    EXPECT_LT(f.file().size() * 20, unfolded) << "2.2 KB/s unfolded";
    // No repeat is lost: each line's counts add up to the other 347.
    for (const std::string& key : {std::string("failed, errno"), std::string("重连第")}) {
        SCOPED_TRACE(key);
        long told = 0;
        int first = 0;
        for (const std::string& l : lines) {
            if (l.find(key) == std::string::npos) continue;
            if (l.find("(repeated ") == std::string::npos) {
                ++first;
                continue;
            }
            told += std::stol(l.substr(l.find("(repeated ") + 10));
        }
        EXPECT_EQ(first, 1);
        EXPECT_EQ(told, kAttempts - 1);
    }
    // The terminal: the error once, then its counts, no more than once a minute.
    ASSERT_GE(f.terminal.size(), 2u);
    EXPECT_LE(f.terminal.size(), 4u);
    EXPECT_EQ(f.terminal[0], attempt(0)[1].second);
    for (size_t i = 1; i < f.terminal.size(); ++i)
        EXPECT_EQ(f.terminal[i].rfind("(repeated ", 0), 0u) << f.terminal[i];
    // Once quiet for a minute, the line is written again when it comes.
    f.now += 120;
    f.router->flushRepeats();
    f.router->line(LogLevel::Error, attempt(400)[1].second);
    EXPECT_EQ(f.terminal.back(), attempt(400)[1].second);
}

// A line folds with the repeats of its own level. Coming again at a higher
// level (a connect that was routine and now fails for good), it is written
// when it comes, on the terminal too from warnings up, not counted with the
// quieter lines; its own repeats then fold at its level.
TEST(LogRouter, ARepeatAtAHigherLevelIsWrittenAtOnceAndCountedAtItsLevel) {
    struct Case {
        LogLevel first, then;
        bool written;  // the second line written when it comes
    };
    const Case cases[] = {
        // The same level: folded.
        {LogLevel::Info, LogLevel::Info, false},
        {LogLevel::Error, LogLevel::Error, false},
        // A higher one: written.
        {LogLevel::Debug, LogLevel::Info, true},
        {LogLevel::Info, LogLevel::Warning, true},
        {LogLevel::Info, LogLevel::Error, true},
        {LogLevel::Warning, LogLevel::Error, true},
    };
    const char* const kTags[] = {"[DBG] ", "[INF] ", "[WRN] ", "[ERR] "};
    auto tagOf = [&](LogLevel l) { return std::string(kTags[static_cast<int>(l)]); };
    for (const Case& c : cases) {
        SCOPED_TRACE(tagOf(c.first) + "then " + tagOf(c.then));
        Fixture f;
        // The same line but for its numbers.
        f.router->line(c.first, "connect 192.0.2.7:8000 attempt 1");
        f.now += 1;
        f.router->line(c.then, "connect 192.0.2.7:8000 attempt 2");
        const std::vector<std::string> lines = linesOf(f.file());
        const bool second = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(tagOf(c.then) + "connect 192.0.2.7:8000 attempt 2") != std::string::npos;
        });
        EXPECT_EQ(second, c.written);
        const bool loud = c.then >= LogLevel::Warning;
        EXPECT_EQ(!f.terminal.empty() && f.terminal.back() == "connect 192.0.2.7:8000 attempt 2",
                  c.written && loud);
        // A third at the second's level is that one's repeat; the counts are
        // told at the level of the lines they count.
        f.now += 1;
        f.router->line(c.then, "connect 192.0.2.7:8000 attempt 3");
        f.now += 61;
        f.router->flushRepeats();
        const std::string counted =
            tagOf(c.then) + "(repeated " + (c.written ? "1 time" : "2 times");
        EXPECT_NE(f.file().find(counted), std::string::npos) << f.file();
    }
}

TEST(LogRouter, TheFileRotatesAtItsBound) {
    constexpr size_t kBound = 4096;
    Fixture f(kBound);
    std::string last;
    for (int i = 0; i < 200; ++i) {
        // Every line its own (no digits to fold them together).
        last = "line " +
               std::string(static_cast<size_t>(i % 26) + 1, static_cast<char>('a' + i % 26)) +
               std::string(static_cast<size_t>(i / 26) + 1, 'z');
        f.router->line(LogLevel::Info, last);
    }
    const std::string now = f.file(), before = readAll(f.dir.Path("orvo.log.1"));
    EXPECT_LT(now.size(), kBound);
    EXPECT_GE(before.size(), kBound);
    EXPECT_LT(before.size(), kBound + 200) << "one line past the bound at most";
    EXPECT_NE(now.find(last), std::string::npos) << "the newest line in the current file";
    EXPECT_FALSE(std::filesystem::exists(f.dir.Path("orvo.log.2"))) << "one old file is kept";
}

}  // namespace
