// Record search in the window: the form (the main menu's "Playback"), the
// channel picked in the channel picker, the search, the result list of
// 100-point rows scrolled with the wheel to its twelfth and last row, which
// opens its playback on the device.
#include <gtest/gtest.h>

#include <ctime>

#include "OrvoWindow.h"

namespace {

using devsim::Json;
using journey::Box;
using journey::OrvoWindow;
using journey::Picture;

constexpr float kTop = 64;  // status and navigation bars
constexpr float kListRow = 100;
constexpr int kRecordings = 12;

// The list's name for a recording that starts at t: "yyyyMMdd_HH:mm:ss.mp4".
std::string recordName(long long t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char s[64];
    std::strftime(s, sizeof s, "%Y%m%d_%H:%M:%S.mp4", &tm);
    return s;
}

struct Recording {
    long long start, stop;
};

// Twelve recordings on channel 1 in the last 24 hours, an hour apart, the
// k-th (from 0) 10 + k minutes long.
std::vector<Recording> twelveRecordings() {
    const long long now = static_cast<long long>(std::time(nullptr));
    std::vector<Recording> out;
    for (int k = 0; k < kRecordings; ++k) {
        const long long start = now - (kRecordings - k) * 3600 - 1800;
        out.push_back({start, start + (10 + k) * 60});
    }
    return out;
}

Json recordingsOption(const std::vector<Recording>& recs) {
    Json list = Json::array();
    for (std::size_t k = 0; k < recs.size(); ++k)
        list.push_back(Json::object({{"name", "ch01_" + std::to_string(k)},
                                     {"start", recs[k].start},
                                     {"stop", recs[k].stop},
                                     {"size", 1 << 20},
                                     {"type", 0}}));
    return Json::object({{"1", list}});
}

// From the main menu to the search form with channel 1 of the (only)
// device picked.
void toTheFormWithChannelOne(OrvoWindow& w) {
    ASSERT_TRUE(w.waitTitle("Orvo-Pocket"));
    w.click(160, kTop + 61 + 30);  // "Playback"
    ASSERT_TRUE(w.waitTitle("Playback"));
    w.click(160, kTop + 40 + 32 + 18);  // the device channel button
    // The channel picker: the device's row, then its first channel (its
    // name beside the camera icon).
    const auto rowShows = [&](float x, float y, const std::string& text, int size) {
        return w.waitFor([&](const Picture& p) {
            return journey::showsText(p, w.pixels(x, y - 12, 200, 24), text, size, false,
                                      w.scratch("t.ppm"));
        });
    };
    ASSERT_TRUE(rowShows(20, kTop + 22, "Gate", 17));
    w.click(160, kTop + 22);
    ASSERT_TRUE(rowShows(80, kTop + 66, "Channel 1", 16)) << "the device's channels did not open";
    w.click(160, kTop + 66);
    ASSERT_TRUE(w.waitTitle("Playback"));
}

TEST(SearchJourney, TwelveResultsScrollToTheTwelfthWhichPlays) {
    const auto recs = twelveRecordings();
    journey::Launch launch;
    launch.devices = {
        journey::addDevice("Gate", Json::object({{"recordings", recordingsOption(recs)}}))};
    const int id = journey::simulatorId(launch.devices[0]);
    OrvoWindow w(launch);
    ASSERT_TRUE(w.ok());
    ASSERT_NO_FATAL_FAILURE(toTheFormWithChannelOne(w));
    w.click(160, kTop + 40 + 310 + 20);  // "SearchRecFile"
    ASSERT_TRUE(w.waitTitle("Record List"));
    const auto nameAt = [&](const Picture& p, float rowTop, int k) {
        return journey::showsText(p, w.pixels(20, rowTop + 8, 290, 22),
                                  recordName(recs[static_cast<std::size_t>(k)].start), 17, false,
                                  w.scratch("t.ppm"));
    };
    ASSERT_TRUE(w.waitFor([&](const Picture& p) { return nameAt(p, kTop, 0); }))
        << "the first result is not in the first row";

    // Far more wheel clicks than needed: the list stops with its last row
    // on the window's bottom edge.
    w.wheel(160, 300, 40);
    const float lastTop = 480 - kListRow;
    ASSERT_TRUE(w.waitFor([&](const Picture& p) { return nameAt(p, lastTop, kRecordings - 1); }))
        << "the twelfth result is not in the last row";
    const Picture end = w.settled();
    w.keep(end, "the-list-at-its-end");
    EXPECT_TRUE(nameAt(end, lastTop - kListRow, kRecordings - 2));
    EXPECT_TRUE(nameAt(end, lastTop - 2 * kListRow, kRecordings - 3));

    // The twelfth row opens its playback: the device is asked for the
    // twelfth recording's span.
    w.click(160, lastTop + kListRow / 2);
    ASSERT_TRUE(journey::waitForPlayback(id, recs.back().start));
    w.keep("playback-of-the-twelfth");
}

}  // namespace
