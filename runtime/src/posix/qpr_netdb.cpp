// Name look-up and the list of local network adapters.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string_view>

#include "qpr_internal.h"

namespace {

// Lets a unique_ptr release the resolver's list on every way out of the look-up, including a
// failed allocation halfway through.
struct AddrInfoDeleter {
    void operator()(addrinfo* p) const noexcept { freeaddrinfo(p); }
};
struct IfAddrsDeleter {
    void operator()(ifaddrs* p) const noexcept { freeifaddrs(p); }
};

// The next link is read before the node is freed, since the node's memory is gone afterwards.
void FreeIpList(QPR_IPADDRESS* p) noexcept {
    while (p != nullptr) {
        QPR_IPADDRESS* next = p->pNext;
        free(p);
        p = next;
    }
}

// The interface an address entry belongs to ("eth0:1" belongs to "eth0").
std::string_view BaseName(const char* name) noexcept {
    // The view points into the caller's string, so it is valid only as long as that string.
    std::string_view v(name);
    const size_t colon = v.find(':');
    return colon == std::string_view::npos ? v : v.substr(0, colon);
}

// tail is the address of the list's last link, taken by reference so that the caller's own
// variable moves on and entries keep their order. False means no memory, with the list unchanged.
bool AppendIp(QPR_IPADDRESS**& tail, const ifaddrs& ifa) noexcept {
    auto* node = static_cast<QPR_IPADDRESS*>(calloc(1, sizeof(QPR_IPADDRESS)));
    if (node == nullptr) return false;
    // The two families are stored differently: IPv4 as dotted text, IPv6 as 16 raw bytes. Without
    // a netmask byMask stays zero from calloc.
    if (ifa.ifa_addr->sa_family == AF_INET) {
        in_addr a{};
        memcpy(&a, &reinterpret_cast<const sockaddr_in*>(ifa.ifa_addr)->sin_addr, 4);
        inet_ntop(AF_INET, &a, reinterpret_cast<char*>(node->byAddr), sizeof node->byAddr);
        if (ifa.ifa_netmask != nullptr) {
            memcpy(&a, &reinterpret_cast<const sockaddr_in*>(ifa.ifa_netmask)->sin_addr, 4);
            inet_ntop(AF_INET, &a, reinterpret_cast<char*>(node->byMask), sizeof node->byMask);
        }
    } else {
        memcpy(node->byAddr, &reinterpret_cast<const sockaddr_in6*>(ifa.ifa_addr)->sin6_addr, 16);
        if (ifa.ifa_netmask != nullptr) {
            memcpy(node->byMask, &reinterpret_cast<const sockaddr_in6*>(ifa.ifa_netmask)->sin6_addr,
                   16);
        }
    }
    *tail = node;
    tail = &node->pNext;
    return true;
}

}  // namespace

// Copies the resolver's list into runtime-owned nodes that the caller releases with
// QPR_FreeAddressInfo. *ppResult is written only on success.
int32_t QPR_GetAddressInfo(const char* pHost, const char* pService, const QPR_ADDRESS_INFO* pHints,
                           QPR_ADDRESS_INFO** ppResult) noexcept {
    if (ppResult == nullptr || (pHost == nullptr && pService == nullptr)) return -1;
    addrinfo hints{};
    if (pHints != nullptr) {
        hints.ai_flags = pHints->nFlags;
        // Family 0 asks for either family; other values are runtime codes and must be translated
        // before the resolver sees them.
        hints.ai_family = pHints->nFamily == 0 ? AF_UNSPEC : qpr::ToHostFamily(pHints->nFamily);
        hints.ai_socktype = pHints->nSockType;
        hints.ai_protocol = pHints->nProtocol;
    }
    addrinfo* raw = nullptr;
    if (getaddrinfo(pHost, pService, pHints != nullptr ? &hints : nullptr, &raw) != 0) return -1;
    std::unique_ptr<addrinfo, AddrInfoDeleter> res(raw);

    QPR_ADDRESS_INFO* head = nullptr;
    QPR_ADDRESS_INFO** tail = &head;
    for (const addrinfo* ai = res.get(); ai != nullptr; ai = ai->ai_next) {
        // Zeroed memory ends the list at each new node and leaves pCanonName null, so a half-built
        // list can be freed at any step.
        auto* node = static_cast<QPR_ADDRESS_INFO*>(calloc(1, sizeof(QPR_ADDRESS_INFO)));
        if (node == nullptr) {
            QPR_FreeAddressInfo(head);
            return -1;
        }
        *tail = node;
        // The node is linked before its name is duplicated, so that the clean-up after a failed
        // strdup reaches it too.
        tail = &node->pNext;
        node->nFlags = ai->ai_flags;
        node->nFamily = qpr::FromHostFamily(ai->ai_family);
        node->nSockType = ai->ai_socktype;
        node->nProtocol = ai->ai_protocol;
        if (ai->ai_addr != nullptr) qpr::FromSockaddr(ai->ai_addr, node->struAddr);
        if (ai->ai_canonname != nullptr) {
            node->pCanonName = strdup(ai->ai_canonname);
            if (node->pCanonName == nullptr) {
                QPR_FreeAddressInfo(head);
                return -1;
            }
        }
    }
    *ppResult = head;
    return 0;
}

// Also takes null and partly filled lists, because free accepts a null name.
void QPR_FreeAddressInfo(QPR_ADDRESS_INFO* pList) noexcept {
    while (pList != nullptr) {
        QPR_ADDRESS_INFO* next = pList->pNext;
        free(pList->pCanonName);
        free(pList);
        pList = next;
    }
}

// Works in two passes over one snapshot, since the system reports the link-layer entry and each IP
// address of an interface as separate entries. The first pass makes the adapters, the second hangs
// the addresses on them, so the order of entries does not matter. With no running interface the
// result is 0 and a null list.
int32_t QPR_GetAdapterInfo(QPR_ADAPTER_INFO** ppList) noexcept {
    if (ppList == nullptr) return -1;
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return -1;
    std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);

    // One adapter per link-layer entry of an interface that is up and running.
    QPR_ADAPTER_INFO* head = nullptr;
    QPR_ADAPTER_INFO** tail = &head;
    for (const ifaddrs* ifa = list.get(); ifa != nullptr; ifa = ifa->ifa_next) {
        // Some interfaces have no address at all, so the pointer is tested before the family is
        // read.
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_PACKET) continue;
        if ((ifa->ifa_flags & IFF_UP) == 0 || (ifa->ifa_flags & IFF_RUNNING) == 0) continue;
        auto* ad = static_cast<QPR_ADAPTER_INFO*>(calloc(1, sizeof(QPR_ADAPTER_INFO)));
        if (ad == nullptr) {
            QPR_FreeAdapterInfo(head);
            *ppList = nullptr;
            return 0;
        }
        *tail = ad;
        tail = &ad->pNext;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
        ad->dwIndex = static_cast<uint32_t>(ll->sll_ifindex);
        // Copying one byte less than the field into zeroed memory keeps the name terminated.
        strncpy(ad->szName, ifa->ifa_name, sizeof ad->szName - 1);
        // A hardware address longer than the field is cut, and dwAddressLength gives the bytes
        // stored, not the original length.
        const size_t hwLen =
            ll->sll_halen < sizeof ad->byAddress ? ll->sll_halen : sizeof ad->byAddress;
        memcpy(ad->byAddress, ll->sll_addr, hwLen);
        ad->dwAddressLength = static_cast<uint32_t>(hwLen);
        ad->dwType = ll->sll_hatype;
    }

    for (QPR_ADAPTER_INFO* ad = head; ad != nullptr; ad = ad->pNext) {
        // Both tails start again at the adapter's own empty lists.
        QPR_IPADDRESS** tail4 = &ad->pIpAddressList;
        QPR_IPADDRESS** tail6 = &ad->pIpv6AddressList;
        for (const ifaddrs* ifa = list.get(); ifa != nullptr; ifa = ifa->ifa_next) {
            if (ifa->ifa_addr == nullptr || ifa->ifa_name == nullptr) continue;
            const int af = ifa->ifa_addr->sa_family;
            if (af != AF_INET && af != AF_INET6) continue;
            // Whole names are compared after cutting the alias: "eth0:1" goes to "eth0", but
            // "eth10" does not match "eth1".
            if (BaseName(ifa->ifa_name) != std::string_view(ad->szName)) continue;
            // The conditional yields the chosen variable itself, so AppendIp advances only that
            // tail. Entries v4 A, v6 B, v4 C give the lists A, C and B.
            if (!AppendIp(af == AF_INET ? tail4 : tail6, *ifa)) {
                // Every adapter and address made so far hangs from head, so one call releases them
                // all.
                QPR_FreeAdapterInfo(head);
                return -1;
            }
        }
    }
    *ppList = head;
    return 0;
}

// QPR_GetAdapterInfo leaves the gateway and DHCP lists null, and FreeIpList does nothing for null.
void QPR_FreeAdapterInfo(QPR_ADAPTER_INFO* pList) noexcept {
    while (pList != nullptr) {
        QPR_ADAPTER_INFO* next = pList->pNext;
        FreeIpList(pList->pIpAddressList);
        FreeIpList(pList->pGatewayList);
        FreeIpList(pList->pDhcpServerList);
        FreeIpList(pList->pIpv6AddressList);
        free(pList);
        pList = next;
    }
}
