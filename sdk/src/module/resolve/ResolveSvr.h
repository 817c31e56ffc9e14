// Device address resolution: the IP server's binary query and the DDNS
// service's XML query over HTTP, each on its own short link.
#ifndef NET_SDK_RESOLVESVR_H
#define NET_SDK_RESOLVESVR_H

#include <cstdint>

#include "base/globalcontrol/Result.h"
#include <qpr/qpr.h>

namespace netsdk {

constexpr uint32_t kIPServerNameMax = 32;
constexpr uint32_t kIPServerSerialMax = 48;
constexpr uint32_t kIPServerPacketSize = 128;
constexpr uint32_t kIPServerReplySize = 256;
constexpr uint32_t kDdnsBodySize = 200;
constexpr uint32_t kDdnsRequestSize = 600;
constexpr uint32_t kDdnsReplySize = 2048;
constexpr uint32_t kResolvedIPSize = 16;  // dotted IPv4 text and its terminating zero

// Request types of the IP server.
constexpr uint32_t IPSRV_BY_NAME = 1;
constexpr uint32_t IPSRV_BY_ADDRESS = 2;

struct __IPSRV_COND {
    uint32_t requestType;
    QPR_ADDR_T serverAddr;  // with the port
    union {
        char deviceName[kIPServerNameMax + 1];  // type 1, zero-terminated
        QPR_ADDR_T deviceAddr;                  // type 2
    } u;
    char serialNumber[kIPServerSerialMax + 1];  // zero-terminated
};

struct __IPSRV_RPLY {
    uint8_t result;
    uint32_t word1;
    uint32_t word2;
    char ipv4[kResolvedIPSize];
    uint16_t port;
    uint8_t block[32];  // type 2
};

// Builds the request packet into out (kIPServerPacketSize bytes) and writes
// its length; error 17 for another request type or a name / serial too long.
Result PackIPServerSendData(const __IPSRV_COND* cond, uint8_t* out, uint32_t outSize,
                            uint32_t* length) noexcept;
// Parses a reply: body is what follows the packet's length word, length its
// size. Error 96 for an unknown request type, 11 for a reply too short for
// its head or for what its result code promises (the head's fields are
// then already in out).
Result ParseIPServerRecvData(uint32_t requestType, const uint8_t* body, uint32_t length,
                             __IPSRV_RPLY* out) noexcept;
Result ResolveDvrInfoThroughIPServer(const __IPSRV_COND* cond, __IPSRV_RPLY* reply) noexcept;

// Builds the DDNS HTTP request (by serial when serialLen is not 0, else by
// nickname) into out and writes its length; error 17.
Result PackJwDDNSSendData(const char* host, const uint8_t* nickname, uint16_t nicknameLen,
                          const uint8_t* serial, uint16_t serialLen, char* out, uint32_t outSize,
                          uint32_t* length) noexcept;
// ipOut receives kResolvedIPSize bytes at most.
Result ParseJwDDNSRecvData(const char* text, char* ipOut, uint32_t* portOut) noexcept;
Result ResolveDvrInfoThroughJwDDNS(const char* server, uint16_t serverPort, const uint8_t* nickname,
                                   uint16_t nicknameLen, const uint8_t* serial, uint16_t serialLen,
                                   char* ipOut, uint32_t* portOut) noexcept;

// A whole resolution (NET_DVR_GetDVRIPByResolveSvr_EX): the IP server's
// binary query, falling back to the DDNS service unless the port is 7071;
// port 80 asks the DDNS service only. ipOut receives kResolvedIPSize bytes.
Result ResolveDeviceAddress(const char* serverAddress, uint16_t serverPort,
                            const uint8_t* deviceName, uint16_t nameLength,
                            const uint8_t* serialNumber, uint16_t serialLength, char* ipOut,
                            uint32_t* portOut) noexcept;

}  // namespace netsdk

#endif
