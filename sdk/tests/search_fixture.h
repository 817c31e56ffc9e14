// The fixture of the search suites that run against the device simulator:
// one simulator and one start-up for the process (login_support.h), per
// test a start-up of its own and devices, logins and searches that the
// tear-down closes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "devsim_client.h"
#include "device_fixture.h"
#include "event_support.h"
#include "login_support.h"
#include "module/query/NetSearchEngine.h"
#include <testsupport/ScaledClock.h>

namespace search_test {

using devsim::Json;
using sdk_test::WaitUntil;
using namespace std::chrono_literals;

inline constexpr const char* kUser = "seUser_J5q";
inline constexpr const char* kPassword = "sePass_Z2!k";

// 2023-11-14 22:13:20 UTC.
inline constexpr uint32_t kT0 = 1700000000;

inline NET_DVR_FINDFILE_COND Cond(LONG channel, __fTIME start, __fTIME stop, DWORD type = 0xFF) {
    NET_DVR_FINDFILE_COND c;
    std::memset(&c, 0, sizeof c);
    c.lChannel = channel;
    c.dwFileType = type;
    c.dwLockState = 0xFF;
    c.struStartTime = start;
    c.struStopTime = stop;
    return c;
}

// The whole of 2023-11-14 and the next day.
inline NET_DVR_FINDFILE_COND DayCond(LONG channel, DWORD type = 0xFF) {
    return Cond(channel, __fTIME{2023, 11, 14, 0, 0, 0}, __fTIME{2023, 11, 15, 23, 59, 59}, type);
}

inline Json Recording(const std::string& name, uint32_t start, uint32_t stop, uint32_t size = 0) {
    return Json::object({{"name", name}, {"start", start}, {"stop", stop}, {"size", size}});
}

// n recordings of one minute each from kT0, named "rec<i>".
inline Json Recordings(uint32_t n) {
    Json a = Json::array();
    for (uint32_t i = 0; i < n; ++i) {
        a.push_back(Recording("rec" + std::to_string(i), kT0 + 60 * i, kT0 + 60 * i + 59, i));
    }
    return a;
}

class SearchFixture : public sdk_test::DeviceFixture {
protected:
    // Both kinds of search count: file and log sessions.
    SearchFixture()
        : DeviceFixture(kUser, kPassword, &NET_DVR_FindClose_V30, [] {
              return netsdk::CNetSearchFileModule::SessionManage().m_sessionCount.load() +
                     netsdk::CNetSearchLogModule::SessionManage().m_sessionCount.load();
          }) {}

    // A device with recordings on channel 1 and the given search options.
    devsim::Device AddRecorder(Json recordings, Json search = Json::object(),
                               Json info = Json::object()) {
        Json opts = Json::object({{"recordings", Json::object({{"1", std::move(recordings)}})},
                                  {"search", std::move(search)}});
        if (info.size() != 0) {
            opts.set("info", std::move(info));
        }
        return AddDevice(std::move(opts));
    }
    LONG Find(LONG user, NET_DVR_FINDFILE_COND cond) {
        return Keep(NET_DVR_FindFile_V30(user, &cond));
    }
    BOOL Close(LONG handle) { return CloseKept(handle); }
    // The file session behind a find handle (the test keeps it open).
    static netsdk::CNetSearchBase* FileSession(LONG handle) {
        return netsdk::CNetSearchFileModule::SessionManage().Session(handle);
    }
    // Waits until the device's answers have all arrived (packet 26) or the
    // link failed.
    static bool WaitDeviceDone(LONG handle) {
        return WaitUntil([&] {
            netsdk::CNetSearchBase* s = FileSession(handle);
            return s != nullptr && (s->DeviceDone() || s->LinkFailed());
        });
    }

    // Find-next until a result other than 1000 and 1002 (or the deadline):
    // the found files in order, and the results seen.
    struct Found {
        std::vector<NET_DVR_FINDDATA_V30> files;
        std::vector<LONG> results;  // every result but 1000, in order
        LONG last = 0;
    };
    static Found FindAll(LONG handle, std::chrono::milliseconds timeout = 20s) {
        Found f;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            NET_DVR_FINDDATA_V30 d;
            const LONG r = NET_DVR_FindNextFile_V30(handle, &d);
            if (r == 1000) {
                f.files.push_back(d);
                continue;
            }
            if (f.results.empty() || f.results.back() != r) {
                f.results.push_back(r);
            }
            f.last = r;
            if (r != 1002) {
                break;
            }
        }
        return f;
    }
};

}  // namespace search_test
