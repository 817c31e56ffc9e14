// Force-close registry: the modules that own long links register one close
// function per link type and count their open links here; logout and the
// SDK's final clean-up call the registered functions.
#ifndef NET_SDK_CLOSELINKPROXY_H
#define NET_SDK_CLOSELINKPROXY_H

#include <cstdint>

namespace netsdk {

// Link types bound to a user (26 values).
enum UIDLINKTYPE : uint32_t {
    UID_LINK_PREVIEW = 0,
    UID_LINK_PLAYBACK = 1,
    UID_LINK_FILE_SEARCH = 2,
    UID_LINK_LOG_SEARCH = 3,
    UID_LINK_ALARM = 7,
    UID_LINK_VOICETALK = 8,
    UID_LINK_TYPE_NUM = 26,
};

// Link types bound to no user (one type).
enum NIDLINKTYPE : uint32_t {
    NID_LINK_DEFAULT = 0,
    NID_LINK_TYPE_NUM = 1,
};

// Close function of one user link type; userID -1 means all users.
using UIDCloseFunc = int (*)(int userID);
using NIDCloseFunc = int (*)();
using AllUIDCloseFunc = int (*)();

class ICloseLinkProxy {
public:
    static int RigisterUIDCloseFunc(UIDLINKTYPE type, UIDCloseFunc func) noexcept;
    static int RigisterNIDCloseFunc(NIDLINKTYPE type, NIDCloseFunc func) noexcept;
    static int RigisterAllUIDCloseFunc(AllUIDCloseFunc func) noexcept;

    static int IncreaseLongLinkNumByUIDType(UIDLINKTYPE type) noexcept;
    static int DecreaseLongLinkNumByUIDType(UIDLINKTYPE type) noexcept;
    static int IncreaseLongLinkNumByNIDType(NIDLINKTYPE type) noexcept;
    static int DecreaseLongLinkNumByNIDType(NIDLINKTYPE type) noexcept;
    // Current counts; -1 for a type out of range.
    static int RetrieveLongLinkNumByUIDType(UIDLINKTYPE type) noexcept;
    static int RetrieveLongLinkNumByNIDType(NIDLINKTYPE type) noexcept;

    // Calls the type's close function with userID when one is registered
    // and the type's counter is not 0.
    static int CallRigisteredFuncCloseUIDLinkByType(UIDLINKTYPE type, int userID) noexcept;
    // The same for types 0 to 25 in ascending order.
    static int CallRigisteredFuncCloseUIDLink(int userID) noexcept;
    static int CallRigisteredFuncCloseNIDLink() noexcept;
    // Final clean-up: links bound to no user, then every logged-in user's
    // links (the all-user function), then every type with user -1.
    static int CallCloseAllLinkFunc() noexcept;
};

}  // namespace netsdk

#endif
