/*
 * Logs devices in and out through the SDK so that callers share one login per device. A login
 * takes the device's own lock, reuses a login that exists, and otherwise resolves the address,
 * calls the SDK and stores the user ID in the device object. Logout takes the same lock, announces
 * itself, ends the SDK login and resets those fields. The device object thus carries the shared
 * state, while the service itself keeps only the table of locks.
 */
#include "CDeviceLoginService.h"

#include <cstring>
#include <vector>

#include <netsdk/NetSdk.h>
#include "OrvoFunction.h"
#include "Utils/ChannelAvailability.h"
#include "Utils/DeviceForm.h"
#include <orvo/base/Log.h>
#include <orvo/base/Notification.h>

namespace orvo::app {

namespace {

// A zero-terminated copy of text bytes for the SDK's char* arguments.
std::vector<char> cText(const std::string& bytes) {
    std::vector<char> out(bytes.begin(), bytes.end());
    out.push_back('\0');
    return out;
}

}  // namespace

CDeviceLoginService& CDeviceLoginService::shared() {
    static CDeviceLoginService service;
    return service;
}

std::shared_ptr<std::mutex> CDeviceLoginService::lockFor(const model::DeviceInfo* device) {
    std::lock_guard lock(mapMutex_);
    // Drops the entries of locks nobody holds any more, since the table would otherwise grow with
    // each new device object. The entry for the requested device is spared because it is looked up
    // next.
    for (auto it = locks_.begin(); it != locks_.end();)
        it = it->second.expired() && it->first != device ? locks_.erase(it) : std::next(it);
    // The table has only a weak reference, so the callers keep the mutex alive. While one of them
    // has it, others get the same mutex; after the last lets go, the next call creates a new one.
    auto& slot = locks_[device];
    auto held = slot.lock();
    if (!held) {
        held = std::make_shared<std::mutex>();
        slot = held;
    }
    return held;
}

std::optional<std::pair<String, WORD>> CDeviceLoginService::resolveAddress(
    const Ref<model::DeviceInfo>& device, DWORD* serverError) {
    if (serverError) *serverError = 0;
    const WORD port = static_cast<WORD>(device->nDevicePort());
    switch (device->nRegType()) {
        case deviceform::kRegDomain: {
            String ip = OrvoFunction::getIpAddrFromHost(device->chDeviceAddr());
            if (ip.isNil()) return std::nullopt;
            return std::make_pair(ip, port);
        }
        case deviceform::kRegDDNS: {
            const String serverIP = OrvoFunction::getIpAddrFromHost(device->chDNSAddr());
            if (serverIP.isNil()) {
                base::systemLogf("GetIpAddrFromHost is failed!");
                return std::nullopt;
            }
            // The device name is its alias on the address server; the
            // stored port is the server's.
            auto server = cText(serverIP.gb18030().value_or(""));
            auto name = device->chDeviceName().gb18030().value_or("");
            // The limit counts GB18030 bytes, not characters: 16 Chinese characters of two bytes
            // each make 32 and pass, 17 make 34 and are refused. A refusal here leaves the server
            // error at 0.
            if (name.empty() || name.size() > 32) return std::nullopt;
            std::vector<BYTE> nameBytes(name.begin(), name.end());
            // The terminator is not part of the length passed below: a 3-byte name gives a 4-byte
            // buffer and length 3.
            nameBytes.push_back(0);
            char ip[128] = {};
            DWORD devicePort = 0;
            if (!NET_DVR_GetDVRIPByResolveSvr_EX(server.data(), port, nameBytes.data(),
                                                 static_cast<WORD>(name.size()), nullptr, 0, ip,
                                                 &devicePort)) {
                const DWORD error = NET_DVR_GetLastError();
                base::systemLogf("GetDVRIPByResolveSvr is failed!ErrNo:%u", error);
                if (serverError) *serverError = error;
                return std::nullopt;
            }
            ip[sizeof ip - 1] = '\0';
            base::systemLogf("GetIP:%s:%u", ip, devicePort);
            return std::make_pair(String::fromUTF8(ip), static_cast<WORD>(devicePort));
        }
        default:
            return std::make_pair(device->chDeviceAddr(), port);
    }
}

CDeviceLoginService::Result CDeviceLoginService::login(const Ref<model::DeviceInfo>& device,
                                                       const Request& request) {
    Result result;
    if (!device) return result;
    auto lock = lockFor(device.get());
    std::lock_guard hold(*lock);
    // Checked under the lock, so a caller that waited for another's login finds it here and
    // returns with loggedIn still false.
    if (device->bLogined() && device->lUserID() >= 0) {
        result.userID = device->lUserID();
        result.resolved = true;
        return result;
    }
    if (request.warmUp) OrvoFunction::prepareConnection();
    if (request.connectTime)
        NET_DVR_SetConnectTime(request.connectTime->first, request.connectTime->second);
    const auto address = resolveAddress(device, &result.error);
    if (!address) return result;
    result.resolved = true;
    auto addr = cText(address->first.utf8());
    auto user = cText(device->chLoginName().gb18030().value_or(""));
    auto password = cText(device->chPassWord().utf8());
    const LONG userID = NET_DVR_Login_V30(addr.data(), address->second, user.data(),
                                          password.data(), device->lpDeviceInfo());
    // Wipes this copy of the password on success and failure alike; unlike memset, the call is not
    // optimised away.
    explicit_bzero(password.data(), password.size());
    if (userID < 0) {
        result.error = NET_DVR_GetLastError();
        base::systemLogf("Orvo->CDeviceLoginService::login fail, error:%u", result.error);
        return result;
    }
    device->setLUserID(userID);
    device->setBLogined(true);
    result.userID = userID;
    result.loggedIn = true;
    // The lock is still held, so a caller waiting in login gets the user ID only after this is
    // done.
    channels::barDisabledChannels(*device, userID);
    return result;
}

void CDeviceLoginService::logout(const Ref<model::DeviceInfo>& device) {
    if (!device) return;
    auto lock = lockFor(device.get());
    std::lock_guard hold(*lock);
    if (!device->bLogined()) return;
    // Posted with the device's lock held, and the mutex is not recursive: an observer must not
    // call login or logout for this device on this thread.
    base::NotificationCenter::defaultCenter().post(kDeviceWillLogOutNotification, device);
    NET_DVR_Logout_V30(device->lUserID());
    // The logout closed every link of the user, the alarm channel with them.
    device->setLAlarmHandle(-1);
    device->setLUserID(-1);
    device->setBLogined(false);
}

}  // namespace orvo::app
