// The one device login that live view, record search, alarm arming and
// channel configuration share. Each device has a lock: the first caller
// logs in while later callers for the same device wait and then reuse its
// login. Each caller brings its own connect time and network warm-up,
// which apply when its call is the one that logs in.
#pragma once

#include "AppTypes.h"
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "DeviceInfo.h"

namespace orvo::app {

// Posted on the logging-out thread, with the device as object, right before
// its login ends: whoever holds an SDK thread of that login (a playback
// callback waiting on a paused player) lets it go, or the logout, which
// joins those threads, would wait for ever.
inline constexpr const char* kDeviceWillLogOutNotification = "OrvoDeviceWillLogOut";

class CDeviceLoginService {
public:
    // The connect time of the screens other than the live view (the channel
    // configuration, the record search, the alarm arming): 8000 ms, 3
    // attempts.
    static constexpr std::pair<DWORD, DWORD> kScreenConnectTime{8000, 3};

    struct Request {
        // NET_DVR_SetConnectTime before the login (milliseconds, attempts);
        // none keeps what the SDK has (the live view's way).
        std::optional<std::pair<DWORD, DWORD>> connectTime;
        // OrvoFunction::prepareConnection before the login (worker threads).
        bool warmUp = false;
    };
    struct Result {
        LONG userID = -1;
        // The SDK's last error of a failed login or of the address server's
        // refusal; 0 when a host name did not resolve ("DNS failed" shown).
        DWORD error = 0;
        // This call made the login (false: reused, or failed).
        bool loggedIn = false;
        // The address to log in at was found (a failed login follows).
        bool resolved = false;
        bool ok() const { return userID >= 0; }
    };

    static CDeviceLoginService& shared();

    // The device's user ID, logging it in when it is not logged in; a fresh
    // login reads the device's IP-channel record and bars its disabled
    // channels (channels::barDisabledChannels) before anyone sees it. Any
    // thread; blocks while another caller logs the same device in.
    Result login(const Ref<model::DeviceInfo>& device, const Request& request);
    // Logs the device out when it is logged in (kDeviceWillLogOutNotification
    // first): its user ID and alarm handle become -1 and it is marked logged
    // out. Any thread.
    void logout(const Ref<model::DeviceInfo>& device);

    // The address to log in at: the stored address, the IPv4 text of a
    // domain name, or what the address server (its host name resolved
    // first) answers for a DDNS device, with the port it gives. Absent when
    // it cannot be resolved: a host name that did not resolve has shown
    // "DNS failed" and leaves serverError 0; an address server's refusal
    // puts the SDK's error there.
    static std::optional<std::pair<String, WORD>> resolveAddress(
        const Ref<model::DeviceInfo>& device, DWORD* serverError = nullptr);

private:
    std::shared_ptr<std::mutex> lockFor(const model::DeviceInfo* device);
    std::mutex mapMutex_;
    std::map<const model::DeviceInfo*, std::weak_ptr<std::mutex>> locks_;
};

}  // namespace orvo::app
