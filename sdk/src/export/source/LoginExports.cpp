// Exported login, logout, reconnect and address-resolution functions.
#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkLogin.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/usercontrol/UserCtrl.h"
#include "export/source/ExportBarrier.h"
#include "module/resolve/ResolveSvr.h"

using namespace netsdk;

LONG NET_DVR_Login_V30(char* address, WORD port, char* userName, char* password,
                       NET_DVR_LOGIN_DEVICEINFO* deviceInfo) noexcept {
    // The first argument fixes both the return type and the failure value, so a refused login
    // returns -1. Since 0 is not a failure here, callers must compare with -1 and not test for
    // zero.
    return ExportValue(LONG{-1}, [&](LONG& out) {
        int id = -1;
        const Result r = LoginUser(address, port, userName, password, deviceInfo, &id);
        out = id;
        return r;
    });
}

BOOL NET_DVR_Logout_V30(LONG userID) noexcept {
    return ExportBool([&] { return LogoutUser(userID); });
}

BOOL NET_DVR_SetReconnect(DWORD interval, BOOL enable) noexcept {
    return ExportBool([&] {
        // SetReconnectPara takes the switch first and the interval second, the reverse of this
        // export. Both are integers, so a swap would compile unnoticed. The setter's outcome is
        // not examined, hence the fixed kOk.
        GetGlobalCtrl()->SetReconnectPara(enable, interval);
        return kOk;
    });
}

BOOL NET_DVR_GetDVRIPByResolveSvr_EX(char* serverAddress, WORD serverPort, BYTE* deviceName,
                                     WORD nameLength, BYTE* serialNumber, WORD serialLength,
                                     char* ipOut, DWORD* portOut) noexcept {
    return ExportBool([&] {
        return ResolveDeviceAddress(serverAddress, serverPort, deviceName, nameLength, serialNumber,
                                    serialLength, ipOut, portOut);
    });
}
