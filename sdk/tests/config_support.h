// The fixture of the configuration suites that run against the simulated
// device: a logged-in device of a chosen protocol version, the requests it
// received, and its configuration store.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "devsim_client.h"
#include "login_support.h"

namespace configtest {

using devsim::Json;
using Bytes = std::vector<uint8_t>;
using logintest::Sim;

inline uint32_t BE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline Bytes BEChannel(uint32_t ch) {
    return {static_cast<uint8_t>(ch >> 24), static_cast<uint8_t>(ch >> 16),
            static_cast<uint8_t>(ch >> 8), static_cast<uint8_t>(ch)};
}

class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override { logintest::KeepSdkStarted(); }
    void TearDown() override {
        for (LONG u : m_users) {
            NET_DVR_Logout_V30(u);
        }
        for (int id : m_devices) {
            Sim().remove_device(id);
        }
    }

    // A device of the given protocol version (and further info fields),
    // logged in; its log starts after the login.
    LONG Device(uint32_t version, Json info = Json::object(), Json opts = Json::object()) {
        info.set("protocol_version", version);
        if (!info.contains("channels")) {
            info.set("channels", 4);
        }
        opts.set("info", info);
        opts.set("users", logintest::Users());
        m_dev = Sim().add_device(opts);
        m_devices.push_back(m_dev.id);
        NET_DVR_LOGIN_DEVICEINFO di{};
        const LONG u = logintest::Login(m_dev.port, &di);
        EXPECT_GE(u, 0) << NET_DVR_GetLastError();
        if (u >= 0) {
            m_users.push_back(u);
        }
        Sim().clear_log(m_dev.id);
        return u;
    }

    // The configuration requests the device received, in order.
    std::vector<devsim::LogEntry> Requests() {
        std::vector<devsim::LogEntry> out;
        for (auto& e : Sim().log(m_dev.id)) {
            if (e.kind == "request" && e.command && *e.command != 0x10200) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::vector<uint32_t> Commands() {
        std::vector<uint32_t> out;
        for (auto& e : Requests()) {
            out.push_back(*e.command);
        }
        return out;
    }

    Json Stored(const char* record, int channel = 1) {
        return Sim().call(
            "config_get",
            Json::object({{"id", m_dev.id}, {"record", record}, {"channel", channel}}));
    }
    void Store(const char* record, Json fields, int channel = 1) {
        Sim().call("config_set", Json::object({{"id", m_dev.id},
                                               {"record", record},
                                               {"channel", channel},
                                               {"fields", std::move(fields)}}));
    }

    devsim::Device m_dev;
    std::vector<int> m_devices;
    std::vector<LONG> m_users;
};

}  // namespace configtest
