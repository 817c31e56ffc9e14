/*
 * Keeps process-wide close callbacks and counts of long links, so that code ending a user or the
 * whole SDK can close links without knowing their owners. Owners register a callback and raise or
 * lower the count as links come and go. Closing by type consults the count first, whereas closing
 * everything calls the registered user-link callbacks regardless of it.
 */
#include "base/usercontrol/CloseLinkProxy.h"

#include <atomic>

namespace netsdk {

namespace {

// Static storage starts these at null, so a type without a registration is skipped when closing.
std::atomic<UIDCloseFunc> g_uidClose[UID_LINK_TYPE_NUM];
std::atomic<NIDCloseFunc> g_nidClose{nullptr};
std::atomic<AllUIDCloseFunc> g_allUidClose{nullptr};
// One counter serves all NID types; the type passed in is only checked for range.
std::atomic<int32_t> g_nidCount{0};
std::atomic<int32_t> g_uidCount[UID_LINK_TYPE_NUM];

bool ValidUID(UIDLINKTYPE type) {
    // The unsigned cast makes a negative value huge, so one comparison rejects both ends of the
    // range.
    return static_cast<uint32_t>(type) < UID_LINK_TYPE_NUM;
}
bool ValidNID(NIDLINKTYPE type) {
    return static_cast<uint32_t>(type) < NID_LINK_TYPE_NUM;
}

}  // namespace

int ICloseLinkProxy::RigisterUIDCloseFunc(UIDLINKTYPE type, UIDCloseFunc func) noexcept {
    if (!ValidUID(type)) {
        return -1;
    }
    // A later registration replaces the earlier one, and null removes it.
    g_uidClose[type].store(func);
    return 0;
}

int ICloseLinkProxy::RigisterNIDCloseFunc(NIDLINKTYPE type, NIDCloseFunc func) noexcept {
    if (!ValidNID(type)) {
        return -1;
    }
    // There is a single slot, so registering for another NID type replaces the callback as well.
    g_nidClose.store(func);
    return 0;
}

int ICloseLinkProxy::RigisterAllUIDCloseFunc(AllUIDCloseFunc func) noexcept {
    g_allUidClose.store(func);
    return 0;
}

int ICloseLinkProxy::IncreaseLongLinkNumByUIDType(UIDLINKTYPE type) noexcept {
    if (!ValidUID(type)) {
        return -1;
    }
    g_uidCount[type].fetch_add(1);
    return 0;
}

int ICloseLinkProxy::DecreaseLongLinkNumByUIDType(UIDLINKTYPE type) noexcept {
    if (!ValidUID(type)) {
        return -1;
    }
    // Must pair with an earlier increase, as the count is not held at 0.
    g_uidCount[type].fetch_sub(1);
    return 0;
}

int ICloseLinkProxy::IncreaseLongLinkNumByNIDType(NIDLINKTYPE type) noexcept {
    if (!ValidNID(type)) {
        return -1;
    }
    g_nidCount.fetch_add(1);
    return 0;
}

int ICloseLinkProxy::DecreaseLongLinkNumByNIDType(NIDLINKTYPE type) noexcept {
    if (!ValidNID(type)) {
        return -1;
    }
    g_nidCount.fetch_sub(1);
    return 0;
}

int ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UIDLINKTYPE type) noexcept {
    return ValidUID(type) ? g_uidCount[type].load() : -1;
}

int ICloseLinkProxy::RetrieveLongLinkNumByNIDType(NIDLINKTYPE type) noexcept {
    return ValidNID(type) ? g_nidCount.load() : -1;
}

int ICloseLinkProxy::CallRigisteredFuncCloseUIDLinkByType(UIDLINKTYPE type, int userID) noexcept {
    if (!ValidUID(type)) {
        return -1;
    }
    // The pointer is loaded once, so the null test and the call use the same callback even if
    // another thread registers a new one meanwhile.
    UIDCloseFunc f = g_uidClose[type].load();
    if (f != nullptr && g_uidCount[type].load() != 0) {
        f(userID);
    }
    // 0 means the type was valid, not that a callback ran.
    return 0;
}

int ICloseLinkProxy::CallRigisteredFuncCloseUIDLink(int userID) noexcept {
    for (uint32_t t = 0; t < UID_LINK_TYPE_NUM; ++t) {
        CallRigisteredFuncCloseUIDLinkByType(static_cast<UIDLINKTYPE>(t), userID);
    }
    return 0;
}

int ICloseLinkProxy::CallRigisteredFuncCloseNIDLink() noexcept {
    NIDCloseFunc f = g_nidClose.load();
    if (f != nullptr && g_nidCount.load() != 0) {
        f();
    }
    return 0;
}

int ICloseLinkProxy::CallCloseAllLinkFunc() noexcept {
    // This step still depends on the NID count; the two that follow do not look at any count.
    CallRigisteredFuncCloseNIDLink();
    AllUIDCloseFunc all = g_allUidClose.load();
    if (all != nullptr) {
        all();
    }
    // Every type, whatever its counter says: links whose user is already
    // gone are closed too.
    for (uint32_t t = 0; t < UID_LINK_TYPE_NUM; ++t) {
        UIDCloseFunc f = g_uidClose[t].load();
        if (f != nullptr) {
            f(-1);
        }
    }
    return 0;
}

}  // namespace netsdk
