// Portable runtime: socket addresses, address text and name resolution.
#ifndef QPR_ADDR_H
#define QPR_ADDR_H

#include <qpr/qpr_base.h>

// Address family codes used throughout the system (not the host's values).
#define QPR_AF_INET 2
#define QPR_AF_INET6 30

// One IPv4 or IPv6 socket address in the BSD layout (28 bytes). The
// builders do not set byLen; the socket functions pass the length by
// family (16 for IPv4, 28 for IPv6).
typedef struct QPR_ADDR_T {
    uint8_t byLen;     // length (left as the caller had it by the builders)
    uint8_t byFamily;  // QPR_AF_INET or QPR_AF_INET6
    uint16_t wPort;    // port, network order
    union {
        struct {
            uint32_t dwAddr;  // IPv4 address, network order
            uint8_t byZero[8];
            uint8_t byRes[12];  // unused with IPv4
        } v4;
        struct {
            uint32_t dwFlowInfo;  // flow information (interface index for multicast)
            uint8_t byAddr[16];   // IPv6 address bytes
            uint32_t dwScopeId;   // scope id
        } v6;
    } u;
} QPR_ADDR_T;
QPR_STATIC_ASSERT(sizeof(QPR_ADDR_T) == 28, "QPR_ADDR_T is 28 bytes");
QPR_STATIC_ASSERT(offsetof(QPR_ADDR_T, byLen) == 0 && offsetof(QPR_ADDR_T, byFamily) == 1 &&
                      offsetof(QPR_ADDR_T, wPort) == 2,
                  "QPR_ADDR_T header layout");
QPR_STATIC_ASSERT(offsetof(QPR_ADDR_T, u.v4.dwAddr) == 4 && offsetof(QPR_ADDR_T, u.v4.byZero) == 8,
                  "QPR_ADDR_T IPv4 layout");
QPR_STATIC_ASSERT(offsetof(QPR_ADDR_T, u.v6.dwFlowInfo) == 4 &&
                      offsetof(QPR_ADDR_T, u.v6.byAddr) == 8 &&
                      offsetof(QPR_ADDR_T, u.v6.dwScopeId) == 24,
                  "QPR_ADDR_T IPv6 layout");

// One node of a name look-up result list.
typedef struct QPR_ADDRESS_INFO {
    int32_t nFlags;
    int32_t nFamily;  // QPR_AF_INET / QPR_AF_INET6 (else the resolver's value)
    int32_t nSockType;
    int32_t nProtocol;
    QPR_ADDR_T struAddr;
    char* pCanonName;  // owned text or null
    struct QPR_ADDRESS_INFO* pNext;
} QPR_ADDRESS_INFO;

// One address of an adapter. IPv4 list: zero-terminated dotted text in both
// fields; IPv6 list: the 16 binary bytes in both fields.
typedef struct QPR_IPADDRESS {
    struct QPR_IPADDRESS* pNext;
    uint8_t byAddr[16];
    uint8_t byMask[16];
} QPR_IPADDRESS;

#define QPR_MAX_ADAPTER_NAME 392
#define QPR_MAX_ADAPTER_ADDRESS_LEN 8

// One local network adapter that is up and running.
typedef struct QPR_ADAPTER_INFO {
    struct QPR_ADAPTER_INFO* pNext;
    uint32_t dwIndex;                                // interface index
    char szName[QPR_MAX_ADAPTER_NAME];               // zero-terminated name
    uint32_t dwAddressLength;                        // hardware address length
    uint8_t byAddress[QPR_MAX_ADAPTER_ADDRESS_LEN];  // hardware address
    uint32_t dwType;                                 // link-layer type (ARPHRD_*)
    QPR_IPADDRESS* pIpAddressList;                   // IPv4 addresses
    QPR_IPADDRESS* pGatewayList;                     // stays empty
    QPR_IPADDRESS* pDhcpServerList;                  // stays empty
    QPR_IPADDRESS* pIpv6AddressList;                 // IPv6 addresses
} QPR_ADAPTER_INFO;

QPR_BEGIN_DECLS

// The family code; -1 for null.
int32_t QPR_GetAddrType(const QPR_ADDR_T* pAddr) QPR_NOEXCEPT;
// The port in host order; 0 for null.
uint16_t QPR_GetAddrPort(const QPR_ADDR_T* pAddr) QPR_NOEXCEPT;
// Copies the 16 IPv6 bytes; -1 for null or a record that is not IPv6.
int32_t QPR_GetAddr6Int(const QPR_ADDR_T* pAddr, uint8_t byAddr[16]) QPR_NOEXCEPT;
// Builds an address from text (null text: the any-address); 0 / -1.
// Family 2 takes the classic inet_addr forms (255.255.255.255 refused).
int32_t QPR_MakeAddrByString(int32_t nFamily, const char* pAddr, uint16_t wPort,
                             QPR_ADDR_T* pOut) QPR_NOEXCEPT;
// Family 30 with the given bytes and port; 0, -1 for null.
int32_t QPR_MakeAddr6ByInt(const uint8_t byAddr[16], uint16_t wPort, QPR_ADDR_T* pOut) QPR_NOEXCEPT;
// Address text in storage of the calling thread (valid until its next
// call); null for null or an unknown family.
const char* QPR_GetAddrString(const QPR_ADDR_T* pAddr) QPR_NOEXCEPT;
// Text to bytes: 16 bytes when the text holds ':', else 4 (strict dotted
// quad). 0 / -1.
int32_t QPR_InetPton(const char* pText, void* pOut) QPR_NOEXCEPT;
// Bytes to text; pOut, or null (unknown family, null, size too small).
const char* QPR_InetNtop(int32_t nFamily, const void* pAddr, char* pOut,
                         int32_t nSize) QPR_NOEXCEPT;
// Name look-up into a new list owned by the caller; 0 / -1.
int32_t QPR_GetAddressInfo(const char* pHost, const char* pService, const QPR_ADDRESS_INFO* pHints,
                           QPR_ADDRESS_INFO** ppResult) QPR_NOEXCEPT;
void QPR_FreeAddressInfo(QPR_ADDRESS_INFO* pList) QPR_NOEXCEPT;
// Local adapters that are up and running, with their addresses; 0 / -1.
int32_t QPR_GetAdapterInfo(QPR_ADAPTER_INFO** ppList) QPR_NOEXCEPT;
void QPR_FreeAdapterInfo(QPR_ADAPTER_INFO* pList) QPR_NOEXCEPT;

QPR_END_DECLS

#endif
