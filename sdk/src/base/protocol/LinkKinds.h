// The kinds of command link and the factory that picks one. Each kind
// registers its create, destroy and identify functions (and, when it
// holds a library, the unload of the final clean-up) with IProtocolProxy;
// RegisterLinkKinds, called by the factory before it makes a link, is the
// one place where the kinds are listed.
#ifndef NET_SDK_LINKKINDS_H
#define NET_SDK_LINKKINDS_H

#include <cstdint>

#include "base/globalcontrol/Result.h"
#include "base/protocol/CommandLink.h"

namespace netsdk {

enum PROXYTYPE : uint32_t { PROXY_PRIVATE = 0, PROXY_RTSP = 1, PROXY_TYPE_NUM = 2 };
using ProxyCreateFunc = ICommandInterface* (*)();
using ProxyDestroyFunc = void (*)(ICommandInterface*);
using ProxyIdentifyFunc = int (*)(const ICommandInterface*);  // 0: of that kind
using ProxyUnloadFunc = void (*)();

class IProtocolProxy {
public:
    // Registers (or replaces) a kind; -1 for a bad type or a null function.
    static int ICreateClassInstance(PROXYTYPE type, ProxyCreateFunc create,
                                    ProxyDestroyFunc destroy, ProxyIdentifyFunc identify,
                                    ProxyUnloadFunc unload = nullptr) noexcept;
    static bool IsRegistered(PROXYTYPE type) noexcept;
    static ICommandInterface* Create(PROXYTYPE type) noexcept;
    // Destroys a link of any registered kind; error 17 for one of none.
    static Result Destroy(const ICommandInterface* link) noexcept;
};

// Registers the private kind once.
void CreateZanProxyInstance() noexcept;

// Registers every kind not registered yet: the private kind and the RTSP
// kind (link modes 4 to 8 of the stream commands).
void RegisterLinkKinds() noexcept;

// The final clean-up: each kind's unload function, once.
void UnloadLinkKinds() noexcept;

// Whether the command may be carried by the RTSP kind.
bool IsRtspCommand(uint32_t command) noexcept;

// Factory: the RTSP kind for an RTSP command in a link mode above 3 when
// that kind is registered, else the private kind. Null for a null
// condition, or when no kind can make the link (*error, when not null,
// receives 17, 76 or 41).
ICommandInterface* CreateCommandInstance(const __HEADER_COND* cond,
                                         uint32_t* error = nullptr) noexcept;
Result DestroyCommandInstance(const ICommandInterface* link) noexcept;

}  // namespace netsdk

#endif
