/*
 * Keeps one table entry of function pointers per kind of link and makes or destroys links through
 * it. CreateCommandInstance first registers the kinds, then picks one from the command and link
 * mode. DestroyCommandInstance is given no kind, so it asks each registered kind whether the link
 * is its own. The table is process-wide and has no lock; its fields are atomics.
 */
#include "base/protocol/LinkKinds.h"

#include <atomic>

#include <netsdk/NetSdk.h>
#include "base/protocol/PrivateLink.h"
#include "base/protocol/rtsp/RtspProtocolInstance.h"

namespace netsdk {
namespace {

struct ProxyEntry {
    std::atomic<ProxyCreateFunc> create{nullptr};
    std::atomic<ProxyDestroyFunc> destroy{nullptr};
    std::atomic<ProxyIdentifyFunc> identify{nullptr};
    std::atomic<ProxyUnloadFunc> unload{nullptr};
};
ProxyEntry g_proxies[PROXY_TYPE_NUM];

}  // namespace

int IProtocolProxy::ICreateClassInstance(PROXYTYPE type, ProxyCreateFunc create,
                                         ProxyDestroyFunc destroy, ProxyIdentifyFunc identify,
                                         ProxyUnloadFunc unload) noexcept {
    if (type >= PROXY_TYPE_NUM || create == nullptr || destroy == nullptr || identify == nullptr) {
        return -1;
    }
    // Create is what IsRegistered tests, so whoever sees it set also finds the other three
    // pointers in place.
    g_proxies[type].destroy.store(destroy);
    g_proxies[type].identify.store(identify);
    g_proxies[type].unload.store(unload);
    g_proxies[type].create.store(create);  // last: a kind is registered once it can create
    return 0;
}

bool IProtocolProxy::IsRegistered(PROXYTYPE type) noexcept {
    return type < PROXY_TYPE_NUM && g_proxies[type].create.load() != nullptr;
}

ICommandInterface* IProtocolProxy::Create(PROXYTYPE type) noexcept {
    if (!IsRegistered(type)) {
        return nullptr;
    }
    // This function is noexcept, so an exception from a kind's create function would end the
    // process; it becomes null instead.
    try {
        return g_proxies[type].create.load()();
    } catch (...) {
        return nullptr;
    }
}

Result IProtocolProxy::Destroy(const ICommandInterface* link) noexcept {
    for (uint32_t t = 0; t < PROXY_TYPE_NUM; ++t) {
        ProxyIdentifyFunc id = g_proxies[t].identify.load();
        // An entry not registered yet has a null identify function and is skipped; a result of 0
        // means the link is of that kind.
        if (id != nullptr && id(link) == 0) {
            g_proxies[t].destroy.load()(const_cast<ICommandInterface*>(link));
            return kOk;
        }
    }
    return Fail(NET_DVR_ERR_PARAMETER);
}

void CreateZanProxyInstance() noexcept {
    // Runs before each link is made, so the check keeps it from storing the same pointers again.
    if (!IProtocolProxy::IsRegistered(PROXY_PRIVATE)) {
        IProtocolProxy::ICreateClassInstance(PROXY_PRIVATE, &CreateZanLink, &DestroyZanLink,
                                             &IdentifyZanLink);
    }
}

void RegisterLinkKinds() noexcept {
    CreateZanProxyInstance();
    CreateRtspProxyInstance();
}

void UnloadLinkKinds() noexcept {
    for (ProxyEntry& e : g_proxies) {
        // Null for a kind registered without an unload function, as the private kind is.
        if (ProxyUnloadFunc unload = e.unload.load()) {
            unload();
        }
    }
}

bool IsRtspCommand(uint32_t c) noexcept {
    return (c >= 0x30000 && c <= 0x30003) || c == 0x30101 || c == 0x30102 || c == 0x30123 ||
           c == 0x30124 || c == 0x11610A || (c >= 0x130000 && c <= 0x130003);
}

ICommandInterface* CreateCommandInstance(const __HEADER_COND* cond, uint32_t* error) noexcept {
    auto fail = [error](uint32_t code) -> ICommandInterface* {
        if (error != nullptr) {
            *error = code;
        }
        return nullptr;
    };
    if (cond == nullptr) {
        return fail(NET_DVR_ERR_PARAMETER);
    }
    RegisterLinkKinds();
    // All three conditions must hold: command 0x30000 in mode 4 gets the RTSP kind, but in mode 3,
    // or while that kind is unregistered, the private one. If the RTSP kind is registered but its
    // create fails, the call fails without trying the private kind.
    if (IsRtspCommand(cond->dwCommand) && cond->dwLinkMode > LINK_MODE_RTP_UDP &&
        IProtocolProxy::IsRegistered(PROXY_RTSP)) {
        ICommandInterface* link = IProtocolProxy::Create(PROXY_RTSP);
        return link != nullptr ? link : fail(NET_DVR_ERR_RESOURCE);
    }
    if (!IProtocolProxy::IsRegistered(PROXY_PRIVATE)) {
        return fail(NET_DVR_ERR_PROGRAM);
    }
    ICommandInterface* link = IProtocolProxy::Create(PROXY_PRIVATE);
    return link != nullptr ? link : fail(NET_DVR_ERR_RESOURCE);
}

Result DestroyCommandInstance(const ICommandInterface* link) noexcept {
    if (link == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    return IProtocolProxy::Destroy(link);
}

}  // namespace netsdk
