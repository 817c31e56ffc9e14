// libFuzzer target: the parsers of what a device or an address server
// sends back (login reply body, IP-server reply, DDNS reply text), and the
// escaping of device text for the log. The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"
#include "module/resolve/ResolveSvr.h"

using namespace netsdk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t which = data[0] % 4;
    const uint8_t* body = data + 1;
    const size_t len = size - 1;
    // Copies of exactly the input's size, so that a read past it shows.
    std::vector<uint8_t> exact(body, body + len);
    switch (which) {
        case 0: {
            INTER_DEVICEINFO info{};
            uint32_t user = 0;
            uint32_t stream = 0;
            ParseDeviceInfoFromMess(reinterpret_cast<const char*>(exact.data()),
                                    static_cast<uint32_t>(len), 0, &user, &info, &stream)
                .Ignore();
            break;
        }
        case 1: {
            __IPSRV_RPLY reply{};
            ParseIPServerRecvData(len % 2 == 0 ? IPSRV_BY_NAME : IPSRV_BY_ADDRESS, exact.data(),
                                  static_cast<uint32_t>(len), &reply)
                .Ignore();
            break;
        }
        case 2: {
            // The reply reader hands the parser a zero-terminated text.
            std::string text(reinterpret_cast<const char*>(body), len);
            char ip[kResolvedIPSize];
            uint32_t port = 0;
            ParseJwDDNSRecvData(text.c_str(), ip, &port).Ignore();
            break;
        }
        default: {
            std::vector<char> out(LogSafeTextSize(len));
            LogSafeText(exact.data(), len, out.data(), out.size());
            char small[7];
            LogSafeText(exact.data(), len, small, sizeof small);
            break;
        }
    }
    return 0;
}
