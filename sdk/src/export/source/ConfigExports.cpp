// Exported configuration functions.
#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkConfig.h>
#include "export/source/ExportBarrier.h"
#include "module/config/ConfigRequest.h"

using namespace netsdk;

// Before start-up the barrier fails with error 3 without running the lambda, so lpOutBuffer and
// lpBytesReturned stay as the caller left them. FALSE says only that the call failed; the reason
// is in the thread's last error.
BOOL NET_DVR_GetDVRConfig(LONG lUserID, DWORD dwCommand, LONG lChannel, void* lpOutBuffer,
                          DWORD dwOutBufferSize, DWORD* lpBytesReturned) noexcept {
    return ExportBool([&] {
        return config::GetDVRConfig(lUserID, dwCommand, lChannel, lpOutBuffer, dwOutBufferSize,
                                    lpBytesReturned);
    });
}

BOOL NET_DVR_SetDVRConfig(LONG lUserID, DWORD dwCommand, LONG lChannel, void* lpInBuffer,
                          DWORD dwInBufferSize) noexcept {
    // Capturing by reference is enough here: ExportBool runs the lambda before it returns and
    // keeps no copy, so the parameters outlive every use.
    return ExportBool([&] {
        return config::SetDVRConfig(lUserID, dwCommand, lChannel, lpInBuffer, dwInBufferSize);
    });
}

BOOL NET_DVR_GetDeviceAbility(LONG lUserID, DWORD dwAbilityType, void* pInBuf, DWORD dwInLength,
                              void* pOutBuf, DWORD dwOutLength) noexcept {
    return ExportBool([&] {
        return config::GetDeviceAbility(lUserID, dwAbilityType, pInBuf, dwInLength, pOutBuf,
                                        dwOutLength);
    });
}
