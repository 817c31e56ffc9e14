// The live view's panels against the fake SDK and a real store: the panels
// of both interface files, their slides, the preset field's keystroke
// filter and the Call and Set buttons, the brightness slider's rounding,
// bookmark names (trimmed, at most 64 UTF-8 bytes), the four windows' items,
// the store's refusals, and the saved bookmark in the channel picker.
#include <dbstore/DBInterface.h>
#include "RealPlaySelectChannelViewController.h"
#include "ZanUIDec.h"
#include "live_ptz_support.h"
#include <testsupport/Shell.h>

using namespace livetest;

namespace {

struct Panels : PtzLive {
    using PtzLive::PtzLive;
    Ref<ui::TextField> presetField() { return live->m_presetPanelView->m_presetPosTextField; }
    Ref<ui::TextField> nameField() { return live->m_bookmarkPanelView->m_bookMarkText; }
    // PTZ mode with the preset panel open.
    void openPresets() {
        ptzMode();
        a.driver.tap(button("m_presetCtrlBtn"));
        ASSERT_FALSE(live->m_presetPanelView->isHidden());
    }
    // Bookmark mode with the name field emptied.
    void openBookmark() {
        if (!live->m_bBookmarkStatus()) a.driver.tap(button("m_bookmarkBtn"));
        ASSERT_TRUE(live->m_bBookmarkStatus());
        nameField()->setText(String(""));
    }
    std::vector<STRU_BOOKMARK_INFO> stored() {
        std::vector<STRU_BOOKMARK_INFO> list(DB_MAX_BOOKMARK_NUM);
        int count = 0;
        EXPECT_EQ(GetBookMarkList(list.data(), &count), 1);
        list.resize(static_cast<std::size_t>(count));
        return list;
    }
    void save() { a.driver.tap(live->m_bookmarkPanelView->m_saveBtn); }
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

bool same(ui::Rect a, ui::Rect b) {
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

TEST(LivePanels, ThePanelsOfBothInterfaceFiles) {
    for (auto idiom : {ui::Idiom::Phone, ui::Idiom::Tablet}) {
        SCOPED_TRACE(idiom == ui::Idiom::Phone ? "phone" : "tablet");
        Panels l(idiom);
        auto preset = l.live->m_presetPanelView;
        auto bright = l.live->m_brightPanelView;
        auto mark = l.live->m_bookmarkPanelView;
        ASSERT_TRUE(preset && bright && mark);
        EXPECT_EQ(preset->m_presetCallBtn->currentTitle().utf8(), "Call");
        EXPECT_EQ(preset->m_presetSetBtn->currentTitle().utf8(), "Set");
        EXPECT_EQ(l.presetField()->placeholder().utf8(), "input preset position");
        EXPECT_EQ(mark->m_saveBtn->currentTitle().utf8(), "Save");
        EXPECT_EQ(l.nameField()->placeholder().utf8(), "input bookmark name");
        EXPECT_EQ(l.presetField()->delegate().get(),
                  dynamic_cast<ui::TextFieldDelegate*>(l.live.get()));
        EXPECT_EQ(l.nameField()->delegate().get(),
                  dynamic_cast<ui::TextFieldDelegate*>(l.live.get()));
        ASSERT_NE(preset->m_bgImageView, nullptr);
        ASSERT_NE(bright->m_bgImageView, nullptr);
        ASSERT_NE(bright->m_brightSlider, nullptr);
        EXPECT_TRUE(preset->isHidden() && bright->isHidden() && mark->isHidden());
        // The preset and brightness buttons belong to PTZ mode.
        EXPECT_TRUE(l.button("m_presetCtrlBtn")->isHidden());
        EXPECT_TRUE(l.button("m_brightnessBtn")->isHidden());
        l.ptzMode();
        EXPECT_FALSE(l.button("m_presetCtrlBtn")->isHidden());
        EXPECT_FALSE(l.button("m_brightnessBtn")->isHidden());
        EXPECT_TRUE(l.button("m_switchChannelBtn")->isHidden());
        // The slides go between the geometry table's rectangles.
        auto g = l.live->m_zanUIDec();
        ui::animations::clearLog();
        preset->OpenPresetPanelWithAnimation();
        EXPECT_FALSE(preset->isHidden());
        EXPECT_TRUE(same(preset->frame(), g->m_PresetPanelStopRc()));
        preset->ClosePresetPanelWithAnimation();
        EXPECT_TRUE(preset->isHidden());
        EXPECT_TRUE(same(preset->frame(), g->m_PresetPanelStartRc()));
        bright->OpenBrightPanelWithAnimation();
        EXPECT_FALSE(bright->isHidden());
        EXPECT_TRUE(same(bright->frame(), g->m_BrightPanelStopRc()));
        bright->CloseBrightPanelWithAnimation();
        EXPECT_TRUE(bright->isHidden());
        EXPECT_TRUE(same(bright->frame(), g->m_BrightPanelStartRc()));
        std::vector<std::string> names;
        for (const auto& r : ui::animations::log()) {
            names.push_back(r.name);
            EXPECT_DOUBLE_EQ(r.duration, 0.1);
        }
        EXPECT_EQ(names,
                  (std::vector<std::string>{
                      "preset panel view open animation", "preset panel view close animation",
                      "bright panel view open animation", "bright panel view close animation"}));
    }
}

TEST(LivePanels, PresetFieldKeystrokes) {
    enum Op { Type, Paste, Delete, ReplaceAll };
    struct Row {
        const char* before;
        Op op;
        const char* input;
        const char* after;
    } rows[] = {
        {"", Type, "0", ""},
        {"", Type, "256", "256"},
        {"256", Type, "7", "256"},
        {"", Type, "257", "25"},
        {"", Type, "1", "1"},
        {"", Paste, "12", "12"},
        {"", Paste, "300", ""},
        // Characters are checked only at lengths 2 and 3.
        {"100", Type, "a", "100a"},
        {"1", Type, "a", "1"},
        {"12", Type, "x", "12"},
        {"", Type, "a", ""},
        {"", Type, "'", ""},
        {"", Type, "%", ""},
        {"", Type, "\xEF\xBC\x85", ""},
        {"5", Type, "00", "50"},
        {"25", Delete, "", "2"},
        {"", Delete, "", ""},
        // A replacement of a selection is not filtered.
        {"12", ReplaceAll, "x", "x"},
    };
    Panels l;
    l.openPresets();
    auto field = l.presetField();
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.before) + " + " + r.input);
        field->setText(String(r.before));
        switch (r.op) {
            case Type:
                l.a.driver.type(field, String(r.input));
                break;
            case Paste:
                l.a.driver.paste(field, String(r.input));
                break;
            case Delete:
                l.a.driver.deleteBackward(field);
                break;
            case ReplaceAll:
                l.a.driver.replaceSelection(field, {0, field->text().length()}, String(r.input));
                break;
        }
        EXPECT_EQ(field->text().utf8(), r.after);
    }
    // Return always passes and ends editing.
    l.a.driver.pressReturn(field);
    EXPECT_FALSE(field->isFirstResponder());
}

TEST(LivePanels, CallAndSetSendTheFieldsPresetWhenItIsOneTo256) {
    struct Row {
        const char* text;
        const char* button;
        std::vector<std::string> sent;
    } rows[] = {
        {"17", "call", {"NET_DVR_PTZPreset(0, 39, 17)"}},
        {"256", "set", {"NET_DVR_PTZPreset(0, 8, 256)"}},
        {"1", "set", {"NET_DVR_PTZPreset(0, 8, 1)"}},
        {"100a", "call", {"NET_DVR_PTZPreset(0, 39, 100)"}},
        {"", "call", {}},
        {"0", "set", {}},
        {"257", "call", {}},
        {"abc", "call", {}},
        {"-5", "set", {}},
    };
    Panels l;
    l.openPresets();
    auto panel = l.live->m_presetPanelView;
    auto field = l.presetField();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        field->setText(String(r.text));
        if (!field->isFirstResponder()) l.a.driver.tap(field);
        const auto mark = fake::calls().size();
        l.a.driver.tap(std::string(r.button) == "call" ? panel->m_presetCallBtn
                                                       : panel->m_presetSetBtn);
        EXPECT_EQ(callsSince(mark, "NET_DVR_PTZPreset"), r.sent);
        // The keyboard goes only after a sent preset; the panel stays open.
        EXPECT_EQ(field->isFirstResponder(), r.sent.empty());
        EXPECT_FALSE(panel->isHidden());
    }
    EXPECT_TRUE(l.alerts().empty());
    // The preset button closes the panel again.
    l.a.driver.tap(l.button("m_presetCtrlBtn"));
    EXPECT_TRUE(panel->isHidden());
    EXPECT_FALSE(field->isFirstResponder());
}

TEST(LivePanels, BrightnessPanelAndTheSlidersRounding) {
    struct Row {
        float value;
        int level;
    } rows[] = {{3.49f, 3}, {3.5f, 4}, {4.5f, 5}, {6.99f, 7}, {1.0f, 1}, {9.5f, 10}, {10.0f, 10}};
    Panels l;
    l.openPresets();
    // The brightness button closes the preset panel and opens its own at
    // the window's brightness (the fake answers 6).
    l.a.driver.tap(l.button("m_brightnessBtn"));
    auto bright = l.live->m_brightPanelView;
    EXPECT_TRUE(l.live->m_presetPanelView->isHidden());
    ASSERT_FALSE(bright->isHidden());
    EXPECT_FLOAT_EQ(bright->m_brightSlider->value(), 6);
    EXPECT_EQ(fake::countOf("NET_DVR_ClientGetVideoEffect"), 1u);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        l.a.driver.slide(bright->m_brightSlider, r.value);
        EXPECT_EQ(fake::callTexts("NET_DVR_ClientSetVideoEffect").back(),
                  "NET_DVR_ClientSetVideoEffect(0, " + std::to_string(r.level) + ", 6, 6, 6)");
    }
    l.a.driver.tap(l.button("m_brightnessBtn"));
    EXPECT_TRUE(bright->isHidden());
    // The preset button hides it; landscape hides both.
    l.a.driver.tap(l.button("m_brightnessBtn"));
    l.a.driver.tap(l.button("m_presetCtrlBtn"));
    EXPECT_TRUE(bright->isHidden());
    EXPECT_FALSE(l.live->m_presetPanelView->isHidden());
    l.a.driver.rotate(ui::Orientation::LandscapeLeft);
    EXPECT_TRUE(bright->isHidden());
    EXPECT_TRUE(l.live->m_presetPanelView->isHidden());
    l.a.driver.rotate(ui::Orientation::Portrait);
}

TEST(LivePanels, BookmarkNamesAreTrimmedAndAtMost64Bytes) {
    const std::string han = "\xE8\xAE\xBE";       // three bytes
    const std::string face = "\xF0\x9F\x98\x80";  // four bytes, two UTF-16 units
    const std::string eAcute = "\xC3\xA9";        // two bytes
    const char* kTooLong = "Warning: Length of bookmark name cannot exceed 64 characters [Confirm]";
    const char* kEmpty = "Warning: Bookmark Name cannot be null [Confirm]";
    struct Row {
        bool typed;  // typed one character at a time, else pasted
        std::string input;
        std::string stored;  // "" : refused with the alert
        const char* alert;
    } rows[] = {
        {true, "Front", "Front", nullptr},
        {false, " \tBack yard\t ", "Back yard", nullptr},
        {true, std::string(64, 'a'), std::string(64, 'a'), nullptr},
        // The 65th typed byte is refused; 65 pasted bytes are refused at save.
        {true, std::string(65, 'b'), std::string(64, 'b'), nullptr},
        {false, std::string(65, 'c'), "", kTooLong},
        {false, "  " + std::string(64, 'd') + "  ", std::string(64, 'd'), nullptr},
        {true, repeat(han, 21) + "a", repeat(han, 21) + "a", nullptr},
        {true, repeat(face, 16), repeat(face, 16), nullptr},
        // Typing stops only once 64 bytes are there, so these pass 64 bytes.
        {true, repeat(han, 21) + eAcute, "", kTooLong},
        {true, repeat(han, 22), "", kTooLong},
        {true, "   ", "", kEmpty},
        // A lone typed colon or apostrophe is refused, a pasted one is not.
        {true, ":", "", kEmpty},
        {true, "x'y\"z", "xyz", nullptr},
        {false, "a:b", "a:b", nullptr},
    };
    Panels l;
    l.play(0, 0);
    std::size_t count = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.input);
        l.openBookmark();
        auto field = l.nameField();
        ASSERT_TRUE(field->isFirstResponder());
        if (r.typed)
            l.a.driver.type(field, String::fromUTF8(r.input));
        else
            l.a.driver.paste(field, String::fromUTF8(r.input));
        const std::string entered = field->text().utf8();
        l.save();
        const auto list = l.stored();
        if (r.alert) {
            EXPECT_EQ(l.alerts(), std::vector<std::string>{r.alert});
            EXPECT_EQ(list.size(), count);
            // The panel stays open with the text.
            EXPECT_TRUE(l.live->m_bBookmarkStatus());
            EXPECT_EQ(field->text().utf8(), entered);
            l.dismissAlerts();
            continue;
        }
        ASSERT_EQ(list.size(), ++count);
        EXPECT_EQ(std::string(list.back().chBookMarkName), r.stored);
        EXPECT_EQ(l.alerts(),
                  std::vector<std::string>{"Attention: Add bookmarks success [Confirm]"});
        l.dismissAlerts();
        // The panel closed empty and the screen holds the reloaded bookmarks.
        EXPECT_FALSE(l.live->m_bBookmarkStatus());
        EXPECT_TRUE(l.live->m_bookmarkPanelView->isHidden());
        EXPECT_EQ(field->text().utf8(), "");
        EXPECT_FALSE(field->isFirstResponder());
        auto marks = l.live->m_bookMarkArray();
        ASSERT_EQ(marks->count(), count);
        EXPECT_EQ(marks->objectAt(count - 1)->chBookmarkName().utf8(), r.stored);
        EXPECT_EQ(marks, l.delegate->m_bookMarkArray());
    }
}

TEST(LivePanels, ABookmarkHoldsTheFourWindowsAndTheStoreCanRefuse) {
    Panels l;
    // Nothing in any window.
    l.openBookmark();
    l.a.driver.type(l.nameField(), String("Two"));
    l.save();
    EXPECT_EQ(l.alerts(), std::vector<std::string>{"Warning: No Preview [Confirm]"});
    EXPECT_TRUE(l.stored().empty());
    l.dismissAlerts();
    // Window 0 plays the main stream; window 2 is assigned but not playing.
    l.play(0, 2, 1);
    l.assign(2, l.d, 3, 2);
    l.a.driver.tap(l.window(0));
    l.a.driver.advance(0.3);  // the tap ended bookmark mode
    l.openBookmark();
    l.a.driver.type(l.nameField(), String("Two"));
    l.save();
    ASSERT_EQ(l.stored().size(), 1u);
    // The rows written, windows 0 to 3: device, channel index, stream type.
    int status = -1;
    const std::string rows = orvo::testsupport::Shell(
        "sqlite3 -separator , " + l.a.driver.documents() +
            "/database.zan 'select nDeviceID, nChannelNo, nReserve1 from BookMarkItemInfo "
            "order by rowid'",
        &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(rows, "1,2,1\n0,0,0\n1,3,2\n0,0,0\n");
    l.dismissAlerts();
    // The store's refusals: a name it holds (7), a 33rd bookmark (16), any
    // other failure; the panel stays open with the text each time.
    struct Refusal {
        const char* name;
        std::string alert;
    } refusals[] = {
        {"Two", "Warning: Bookmark Name exist [Confirm]"},
        {"Extra", "Warning: A maximum of 32 bookmarks can be added [Confirm]"},
        {"Other", "Warning: Add bookmarks failed [Confirm]"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        if (std::string(r.name) == "Extra") {
            for (int k = 1; k < DB_MAX_BOOKMARK_NUM; ++k) {
                STRU_BOOKMARK_INFO filler;
                std::snprintf(filler.chBookMarkName, sizeof filler.chBookMarkName, "F%d", k);
                filler.struItem[0] = {};
                filler.struItem[0].nDeviceID = 1;
                ASSERT_EQ(AddBookMark(&filler), 1);
            }
        }
        if (std::string(r.name) == "Other") CloseDB();
        l.openBookmark();
        l.a.driver.type(l.nameField(), String(r.name));
        l.save();
        EXPECT_EQ(l.alerts(), std::vector<std::string>{r.alert});
        EXPECT_TRUE(l.live->m_bBookmarkStatus());
        EXPECT_EQ(l.nameField()->text().utf8(), r.name);
        l.dismissAlerts();
    }
}

TEST(LivePanels, TheSavedBookmarkIsInThePickerAndFillsTheFourWindows) {
    Panels l;
    const int channels[4] = {3, 2, 1, 0};
    const int streams[4] = {1, 2, 2, 1};
    for (int i = 0; i < 4; ++i) l.play(i, channels[i], streams[i]);
    l.openBookmark();
    l.a.driver.type(l.nameField(), String("Quad"));
    l.save();
    l.dismissAlerts();
    // Stop-all empties the windows; the picker offers the bookmark.
    l.a.driver.tap(l.button("m_stopAllBtn"));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(l.window(i)->m_deviceInfo(), nullptr);
    l.a.driver.tap(l.button("m_switchChannelBtn"));
    auto picker = std::dynamic_pointer_cast<app::RealPlaySelectChannelViewController>(
        l.a.driver.topController());
    ASSERT_NE(picker, nullptr);
    auto table = picker->tableView();
    l.a.driver.selectRow(table, {0, 0});
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(l.a.driver.cell(table, {0, 1})->textLabel()->text().utf8(), "Quad");
    l.a.driver.selectRow(table, {0, 1});
    ASSERT_EQ(l.a.driver.topController(), l.live);
    // Coming back starts the four windows on the bookmark's channels.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        l.waitForStream(i);
        auto w = l.window(i);
        EXPECT_EQ(w->m_deviceInfo(), l.d);
        ASSERT_NE(w->m_channelInfo(), nullptr);
        EXPECT_EQ(w->m_channelInfo()->nChannelNo(), channels[i]);
        EXPECT_EQ(w->m_iStreamType(), streams[i]);
        EXPECT_EQ(w->m_iRealplayStatus(), 1);
    }
}

}  // namespace
