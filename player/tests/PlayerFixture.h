// Handles with the test workers installed, and helpers to drive them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "InterfaceModule/HandleManager.h"
#include "ManageModule/MPManager.h"
#include <mp/MPlayer.h>
#include "TestWorkers.h"

// Gives each test a clean bench with the test workers installed, and drives the player through its
// MP_ calls. The usual order is Make, then Open with a media header, then Input or InputWait with
// blocks from Units, and WaitFor on the bench's counters. Handles from Make are remembered in
// m_handles, and TearDown stops, closes and destroys them.
class PlayerFixture : public ::testing::Test {
public:
    // The player behind a live handle (kept alive by the handle table).
    static CMPManager* M(MP_HANDLE h) { return FindLiveHandle(h).get(); }
    static int State(MP_HANDLE h) { return M(h)->GetPlayState(); }

protected:
    void SetUp() override {
        // The counters are cleared before the workers are installed, so nothing from an earlier
        // test is left in them.
        testbench::B().Reset();
        testbench::Install();
    }
    void TearDown() override {
        for (MP_HANDLE h : m_handles) {
            MP_Stop(h);
            MP_Close(h);
            MP_DestroyHandle(h);
        }
        // This comes last, so the handles are gone before the factories are withdrawn.
        testbench::Uninstall();
    }

    // A handle with engine 3 and, unless told otherwise, a view on region 0, port 0.
    MP_HANDLE Make(int kind = MP_THREAD_PLAIN, bool withView = true) {
        MP_HANDLE h = nullptr;
        EXPECT_EQ(MP_CreateHandle(&h, kind), MP_OK);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(MP_SetVideoEngine(h, MP_ENGINE_OPENGLES), MP_OK);
        if (withView) {
            EXPECT_EQ(MP_SetVideoWindow(h, &m_view, 0, 0), MP_OK);
        }
        m_handles.push_back(h);
        return h;
    }

    static MP_RESULT Open(MP_HANDLE h, uint32_t mode = 0, uint16_t format = 1, uint32_t count = 1) {
        _MP_STREAM_PARA_ para{count, mode};
        EXPECT_EQ(MP_SetStreamMode(h, &para), MP_OK);
        const std::vector<uint8_t> header = testbench::MediaInfoHeader(format);
        // The header block carries 0 in the first field, where Input puts 1 for stream data.
        _MP_STREAM_DATA_ d{0, static_cast<uint32_t>(header.size()), header.data()};
        return MP_OpenStream(h, &d);
    }

    static MP_RESULT Input(MP_HANDLE h, const std::vector<uint8_t>& bytes, uint32_t port = 0) {
        _MP_STREAM_DATA_ d{1, static_cast<uint32_t>(bytes.size()), bytes.data()};
        return MP_InputData(h, &d, port);
    }

    // Offers the block until it is taken (or the time runs out).
    static bool InputWait(MP_HANDLE h, const std::vector<uint8_t>& bytes, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const MP_RESULT rc = Input(h, bytes);
            if (rc == MP_OK) return true;
            // A full buffer is the one result worth retrying; any other error ends the wait at
            // once.
            if (rc != MP_E_BUFFULL) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static std::vector<uint8_t> Units(testbench::UnitKind kind, uint32_t first, uint32_t count,
                                      float fps = 25.0f) {
        std::vector<uint8_t> out;
        // Sequence numbers run on from `first`: first 10 and count 3 give units 10, 11 and 12.
        for (uint32_t i = 0; i < count; ++i) testbench::AppendUnit(&out, kind, first + i, fps);
        return out;
    }

    static bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One last check after the deadline catches a condition that came true during the final
        // sleep.
        return done();
    }

    // Its address stands in for a window; the value is not used here.
    int m_view = 0;
    std::vector<MP_HANDLE> m_handles;
};
