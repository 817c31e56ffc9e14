// Record search in the window: the form (the main menu's "Playback"), the
// channel picked in the channel picker, the search, the result list of
// 100-point rows scrolled with the wheel to its twelfth and last row, which
// opens its playback on the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "OrvoWindow.h"

namespace {

using devsim::Json;
using journey::Box;
using journey::OrvoWindow;
using journey::Picture;

constexpr float kTop = journey::kContentTop;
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
    ASSERT_TRUE(w.openFromMenu(1, "Playback"));
    w.click(160, kTop + 40 + 32 + 18);  // the device channel button
    // The channel picker: the device's row, then its first channel (its
    // name beside the camera icon).
    const auto rowShows = [&](float x, float y, const std::string& text, int size) {
        return w.waitFor([&](const Picture& p) {
            return journey::showsText(p, w.pixels(x, y - 12, 200, 24), text, size, false,
                                      w.scratch("t.ppm"));
        });
    };
    // Its title, whole beside the back button.
    ASSERT_TRUE(w.waitTitle("Select Channel"));
    ASSERT_TRUE(rowShows(20, kTop + 22, "Gate", 16));
    w.click(160, kTop + 22);
    ASSERT_TRUE(rowShows(80, kTop + 66, "Channel 1", 16)) << "the device's channels did not open";
    w.click(160, kTop + 66);
    ASSERT_TRUE(w.waitTitle("Playback"));
}

// The device "Gate" with twelve recordings on channel 1, searched from the
// form: the record list of 100-point rows.
struct TwelveListed {
    std::vector<Recording> recs = twelveRecordings();
    journey::Launch launch;
    int id = 0;
    TwelveListed() {
        launch.devices = {
            journey::addDevice("Gate", Json::object({{"recordings", recordingsOption(recs)}}))};
        id = journey::simulatorId(launch.devices[0]);
    }
    // The search from the form: the list with the first result on top.
    void search(OrvoWindow& w) const {
        ASSERT_NO_FATAL_FAILURE(toTheFormWithChannelOne(w));
        w.click(160, kTop + 40 + 310 + 20);  // "SearchRecFile"
        ASSERT_TRUE(w.waitTitle("Record List"));
        ASSERT_TRUE(w.waitFor([&](const Picture& p) { return nameAt(w, p, kTop, 0); }))
            << "the first result is not in the first row";
    }
    // Whether the row whose top lies at rowTop names the k-th recording.
    bool nameAt(OrvoWindow& w, const Picture& p, float rowTop, int k) const {
        return journey::showsText(p, w.pixels(20, rowTop + 8, 290, 22),
                                  recordName(recs[static_cast<std::size_t>(k)].start), 17, false,
                                  w.scratch("t.ppm"));
    }
};

TEST(SearchJourney, TwelveResultsScrollToTheTwelfthWhichPlays) {
    const TwelveListed list;
    const auto& recs = list.recs;
    const int id = list.id;
    ORVO_JOURNEY_WINDOW(w, list.launch);
    ASSERT_NO_FATAL_FAILURE(list.search(w));
    const auto nameAt = [&](const Picture& p, float rowTop, int k) {
        return list.nameAt(w, p, rowTop, k);
    };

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
    // The playback screen lies under its translucent bar: its toolbar (at
    // 340 in the screen) shows its four buttons whole, not under the
    // playback view's black, and its length reads light on the bar's grey.
    const float bar = 20 + 340;
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsWholeOrEllipsized(p, w.pixels(206, bar + 2 + 22, 108, 20), "00:21:00",
                                               17, false, w.scratch("t.ppm"));
    })) << "the twelfth recording's length is not shown";
    const Picture playing = w.settled(0, bar, 320, 76);
    w.keep(w.shot(), "playback-of-the-twelfth");
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        const Box top = w.pixels(6 + 50.0f * static_cast<float>(b) + 4, 2, 36, 16);
        EXPECT_LT(journey::colourShare(playing, top, 0, 0, 0, 10), 0.2)
            << "the button's top lies under the playback view";
    }
    EXPECT_GE(journey::contrast(playing, w.pixels(206, 2 + 22, 108, 20)), 110)
        << "the length hardly stands out from the bar";
}

// The result list follows a drag as a finger drags it: a slow 260-point
// drag up moves the rows by 260 points, three more bring the twelfth and
// last to the bottom edge, and a click (no drag) on it opens its playback.
TEST(SearchJourney, TheResultListFollowsADragToTheTwelfthWhichAClickPlays) {
    const TwelveListed list;
    ORVO_JOURNEY_WINDOW(w, list.launch);
    ASSERT_NO_FATAL_FAILURE(list.search(w));

    w.drag(160, 420, 160, 160, 52);
    // Row 3 (from 0) began 300 points down; it lies 40 points down now.
    ASSERT_TRUE(w.waitFor([&](const Picture& p) { return list.nameAt(w, p, kTop + 40, 3); }))
        << "the list does not follow the drag";
    const Picture moved = w.settled();
    w.keep(moved, "the-list-dragged");
    EXPECT_TRUE(w.showsTitle(moved, "Record List")) << "the drag was taken as a tap";
    for (int i = 0; i < 3; ++i) w.drag(160, 420, 160, 160, 52);
    const float lastTop = 480 - kListRow;
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return list.nameAt(w, p, lastTop, kRecordings - 1);
    })) << "the twelfth result is not in the last row";
    EXPECT_TRUE(w.showsTitle(w.settled(), "Record List"));
    const Json links = journey::simulator().state(list.id)["playback"]["links"];
    EXPECT_TRUE(!links.is_array() || links.size() == 0) << "a drag opened a playback";
    w.click(160, lastTop + kListRow / 2);
    EXPECT_TRUE(journey::waitForPlayback(list.id, list.recs.back().start));
}

// While the search waits for the device's login, "Please waiting..." shows
// over the list with a spinner that turns (not a still square).
TEST(SearchJourney, WhileTheDeviceLogsInTheWaitingSpinnerTurns) {
    const TwelveListed list;
    ORVO_JOURNEY_WINDOW(w, list.launch);
    ASSERT_NO_FATAL_FAILURE(toTheFormWithChannelOne(w));
    constexpr std::uint32_t kLogin = 0x10000;
    // Held for 6 of the 8 seconds the login waits for its reply (the
    // search's connect time): held for all 8, a loaded machine lets the
    // login time out first.
    journey::simulator().set_reply(list.id, kLogin, Json::object({{"delay_ms", 6000}}));
    w.click(160, kTop + 40 + 310 + 20);  // "SearchRecFile"
    ASSERT_TRUE(w.waitTitle("Record List"));
    // The spinner (37 points) above the status text, in the overlay.
    const float x = 141.5f, y = kTop + 170;
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsText(p, w.pixels(60, kTop + 215, 200, 24), "Please waiting...", 17,
                                  false, w.scratch("t.ppm"));
    })) << "no waiting overlay";
    w.keep("waiting");
    EXPECT_TRUE(journey::spinnerTurns(w, x, y, 37, 37, 6)) << "the spinner does not turn";
    journey::simulator().clear_replies(list.id);
}

// The date fields of an instant (UTC, the program's time zone).
std::tm fieldsOf(long long t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return tm;
}

int daysIn(int year, int month) {  // month 1 to 12
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The record type picker and the start date set with the mouse (the wheel,
// a drag, a click on a row): the search asks the device for "Manual"
// recordings from two days back and lists the one it holds there, not
// the "Clocked" one of the last hours that the form's defaults would find.
TEST(SearchJourney, TheRecordTypeAndTheStartAreSetWithTheMouseAndTheSearchUsesThem) {
    const long long now = static_cast<long long>(std::time(nullptr));
    const long long manual = now - 30 * 3600, clocked = now - 2 * 3600;
    Json list = Json::array({Json::object({{"name", "ch01_manual"},
                                           {"start", manual},
                                           {"stop", manual + 600},
                                           {"size", 1 << 20},
                                           {"type", 6}}),
                             Json::object({{"name", "ch01_clocked"},
                                           {"start", clocked},
                                           {"stop", clocked + 600},
                                           {"size", 1 << 20},
                                           {"type", 0}})});
    journey::Launch launch;
    launch.devices = {
        journey::addDevice("Gate", Json::object({{"recordings", Json::object({{"1", list}})}}))};
    const int id = journey::simulatorId(launch.devices[0]);
    ORVO_JOURNEY_WINDOW(w, launch);
    ASSERT_NO_FATAL_FAILURE(toTheFormWithChannelOne(w));

    // The record type picker: its wheel of nine rows lies in the lower 216
    // points, the chosen row in the band across its middle; the label above
    // names the chosen type.
    const float band = kTop + 200 + 108;
    const auto typeShows = [&](const std::string& type) {
        return w.waitFor([&](const Picture& p) {
            return journey::showsText(p, w.pixels(10, kTop + 20, 300, 30), type, 17, false,
                                      w.scratch("t.ppm"));
        });
    };
    w.click(160, kTop + 40 + 94 + 18);  // the record type button
    ASSERT_TRUE(typeShows("All"));
    w.wheel(160, band, 2);
    ASSERT_TRUE(typeShows("Move")) << "the wheel does not turn the picker";
    w.drag(160, band, 160, band - 2 * 44);
    ASSERT_TRUE(typeShows("AlarmOrMove")) << "a drag does not turn the picker";
    w.click(160, band + 44);
    ASSERT_TRUE(typeShows("AlarmAndMove")) << "a click on a row does not pick it";
    w.wheel(160, band, 2);
    ASSERT_TRUE(typeShows("Manual"));
    const Picture types = w.settled();
    w.keep(types, "record-type-picker");
    // The rows around the band are drawn too: the next one, "Intellect".
    EXPECT_TRUE(journey::showsText(types, w.pixels(60, band + 44 - 14, 200, 28), "Intellect", 18,
                                   false, w.scratch("t.ppm")));
    w.click(320 - 6 - 25, 20 + 22);  // "Save"
    ASSERT_TRUE(w.waitTitle("Playback"));
    // The form shows the type on its button, dark on the button's white.
    const Box typeButton = w.pixels(14, kTop + 40 + 94 + 4, 292, 28);
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsWholeOrEllipsized(p, typeButton, "Manual", 15, true,
                                               w.scratch("t.ppm"));
    })) << "the form does not show the type";
    EXPECT_GE(journey::contrast(w.settled(), typeButton), 110) << "the type can hardly be read";

    // The start: the date picker (year, month and day wheels) opens on the
    // form's start, 24 hours back; it goes one day further back. Each wheel
    // shows its chosen row in a white band with the row's number on it.
    const std::tm from = fieldsOf(now - 86400), to = fieldsOf(now - 2 * 86400);
    w.click(160, kTop + 40 + 156 + 18);  // the start time button
    const float column = 320.0f / 3;
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        for (int c = 0; c < 3; ++c) {
            const Box b = w.pixels(column * static_cast<float>(c) + 8, band - 20, column - 16, 40);
            if (journey::colourShare(p, b, 255, 255, 255, 4) < 0.5 ||
                journey::colourShare(p, b, 0, 0, 0, 60) < 0.03)
                return false;
        }
        return true;
    })) << "the date picker is not drawn";
    // Its two buttons, the date and the time, read dark on light.
    const Picture dateScreen = w.settled();
    for (float y : {kTop + 20, kTop + 64})
        EXPECT_GE(journey::contrast(dateScreen, w.pixels(20, y + 6, 280, 32)), 110)
            << "a button's title can hardly be read";
    int year = from.tm_year + 1900, month = from.tm_mon + 1, day = from.tm_mday;
    w.wheel(column / 2, band, to.tm_year + 1900 - year);
    year = to.tm_year + 1900;
    w.wheel(column * 1.5f, band, to.tm_mon + 1 - month);
    month = to.tm_mon + 1;
    day = std::min(day, daysIn(year, month));
    const int days = to.tm_mday - day;
    if (days < 0)  // a drag down brings the earlier days into the band
        w.drag(column * 2.5f, band, column * 2.5f, band - 44.0f * static_cast<float>(days), 16);
    else
        w.wheel(column * 2.5f, band, days);
    w.keep(w.settled(), "date-picker");
    w.click(320 - 6 - 35, 20 + 22);  // "Confirm"
    ASSERT_TRUE(w.waitTitle("Playback"));

    w.click(160, kTop + 40 + 310 + 20);  // "SearchRecFile"
    ASSERT_TRUE(w.waitTitle("Record List"));
    ASSERT_TRUE(w.waitFor([&](const Picture& p) {
        return journey::showsText(p, w.pixels(20, kTop + 8, 290, 22), recordName(manual), 17, false,
                                  w.scratch("t.ppm"));
    })) << "the manual recording of two days back is not listed";
    const Picture found = w.settled();
    w.keep(found, "found");
    EXPECT_TRUE(journey::plain(found, w.pixels(0, kTop + kListRow + 4, 320, 90)))
        << "a second row, though only one recording is of the type";
    // What the device was asked for.
    const Json requests = journey::simulator().state(id)["search"]["requests"];
    ASSERT_TRUE(requests.is_array() && requests.size() > 0);
    const Json& last = requests[requests.size() - 1];
    EXPECT_EQ(last["file_type"].as_int(), 6);
    EXPECT_EQ(last["start"][0].as_int(), to.tm_year + 1900);
    EXPECT_EQ(last["start"][1].as_int(), to.tm_mon + 1);
    EXPECT_EQ(last["start"][2].as_int(), to.tm_mday);
}

}  // namespace
