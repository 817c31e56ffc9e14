/*
 * Registers the model classes and holds the parts of them that need more than the property macros:
 * the two raw memory blocks a DeviceInfo owns and the default DDNS host a new LocalConfigInfo
 * starts with. The blocks are created zeroed, swapped under the object's mutex and released with
 * free.
 */
#include <cstdlib>

#include "BookMarkInfo.h"
#include "DeviceInfo.h"
#include "GroupInfo.h"
#include "LocalConfigInfo.h"
#include "UserInfo.h"
#include <orvo/base/Settings.h>

namespace orvo::model {

ORVO_DEFINE_CLASS(ModelObject, base::Object, [](base::ClassInfo&) {})
ORVO_DEFINE_CLASS(ChannelInfo, ModelObject, [](base::ClassInfo& c) { c.factory<ChannelInfo>(); })
ORVO_DEFINE_CLASS(DeviceInfo, ModelObject, [](base::ClassInfo& c) { c.factory<DeviceInfo>(); })
ORVO_DEFINE_CLASS(UserInfo, ModelObject, [](base::ClassInfo& c) { c.factory<UserInfo>(); })
ORVO_DEFINE_CLASS(GroupInfo, ModelObject, [](base::ClassInfo& c) { c.factory<GroupInfo>(); })
ORVO_DEFINE_CLASS(LocalConfigInfo, ModelObject,
                  [](base::ClassInfo& c) { c.factory<LocalConfigInfo>(); })
ORVO_DEFINE_CLASS(BookMark_DeviceChannelInfo, ModelObject,
                  [](base::ClassInfo& c) { c.factory<BookMark_DeviceChannelInfo>(); })
ORVO_DEFINE_CLASS(BookMarkInfo, ModelObject, [](base::ClassInfo& c) { c.factory<BookMarkInfo>(); })

static_assert(sizeof(NET_DVR_LOGIN_DEVICEINFO) == DeviceInfo::kLoginInfoSize,
              "login information is 80 bytes");

// When either allocation fails, both pointers are freed by hand, because a constructor that throws
// gets no destructor call; free ignores the null one.
DeviceInfo::DeviceInfo() {
    lpDeviceInfo_ = static_cast<NET_DVR_LOGIN_DEVICEINFO*>(std::calloc(1, kLoginInfoSize));
    lpIPConfigInfo_ = static_cast<tagNET_DVR_IPPARACFG_V31*>(std::calloc(1, kIPConfigSize));
    if (!lpDeviceInfo_ || !lpIPConfigInfo_) {
        std::free(lpDeviceInfo_);
        std::free(lpIPConfigInfo_);
        throw std::bad_alloc();
    }
}

DeviceInfo::~DeviceInfo() {
    std::free(lpDeviceInfo_);
    std::free(lpIPConfigInfo_);
}

// The lock covers reading the pointer, not using the block, which lives only until the next set or
// the object's end.
NET_DVR_LOGIN_DEVICEINFO* DeviceInfo::lpDeviceInfo() const {
    std::lock_guard lock(fieldsMutex_);
    return lpDeviceInfo_;
}

// Takes ownership, so the block must come from malloc or calloc. Setting the block already held
// frees nothing.
void DeviceInfo::setLpDeviceInfo(NET_DVR_LOGIN_DEVICEINFO* block) {
    NET_DVR_LOGIN_DEVICEINFO* old;
    {
        std::lock_guard lock(fieldsMutex_);
        old = lpDeviceInfo_;
        lpDeviceInfo_ = block;
    }
    if (old != block) std::free(old);
}

tagNET_DVR_IPPARACFG_V31* DeviceInfo::lpIPConfigInfo() const {
    std::lock_guard lock(fieldsMutex_);
    return lpIPConfigInfo_;
}

void DeviceInfo::setLpIPConfigInfo(tagNET_DVR_IPPARACFG_V31* block) {
    tagNET_DVR_IPPARACFG_V31* old;
    {
        std::lock_guard lock(fieldsMutex_);
        old = lpIPConfigInfo_;
        lpIPConfigInfo_ = block;
    }
    if (old != block) std::free(old);
}

String defaultDDNSHost() {
    auto& settings = base::Settings::shared();
    // The default is registered only when no value is found, so an existing setting wins.
    if (!settings.find(kDefaultDDNSHostSetting))
        settings.setDefault(kDefaultDDNSHostSetting, "ddns.example.net");
    return String::fromUTF8(settings.value(kDefaultDDNSHostSetting));
}

LocalConfigInfo::LocalConfigInfo() {
    dnsAdress_ = defaultDDNSHost();
}

}  // namespace orvo::model
