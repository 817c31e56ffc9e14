// Exported two-way audio functions.
#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkVoice.h>
#include "export/source/ExportBarrier.h"
#include "module/voice/VoiceTalkEngine.h"

using namespace netsdk;

LONG NET_DVR_StartVoiceCom_MR_V30(LONG lUserID, DWORD dwVoiceChan,
                                  VOICE_DATA_CALLBACK fVoiceDataCallBack, void* pUser) noexcept {
    return ExportValue(LONG{-1}, [&](LONG& out) {
        int handle = -1;
        // The callback and pUser go straight to the engine, and the handle it writes is what the
        // send and stop exports take.
        const Result r = StartVoiceCom(lUserID, dwVoiceChan, fVoiceDataCallBack, pUser, &handle);
        out = handle;
        return r;
    });
}

// Returns no count of bytes sent, only TRUE or FALSE, so a caller cannot learn of a partial send
// from it.
BOOL NET_DVR_VoiceComSendData(LONG lVoiceComHandle, char* pSendBuf, DWORD dwBufSize) noexcept {
    return ExportBool([&] { return VoiceComSendData(lVoiceComHandle, pSendBuf, dwBufSize); });
}

BOOL NET_DVR_StopVoiceCom(LONG lVoiceComHandle) noexcept {
    return ExportBool([&] { return StopVoiceCom(lVoiceComHandle); });
}
