// The NET_DVR_ functions of the fake.
#include <cstring>

#include "FakeState.h"
#include <netsdk/NetSdkAlarm.h>

using orvo::fakesdk::detail::Args;
using orvo::fakesdk::detail::call;
using orvo::fakesdk::detail::nextHandle;
using orvo::fakesdk::detail::state;

namespace orvo::fakesdk::detail {
uint32_t lastError();
}

namespace {

BOOL b(long long v) {
    return static_cast<BOOL>(v);
}
// Keeps the sign, so a -1 stays negative and the r >= 0 tests below can tell a failure from a
// handle.
LONG l(long long v) {
    return static_cast<LONG>(v);
}

// Sets or removes a data callback of a handle.
void keepData(std::map<LONG, orvo::fakesdk::detail::Callbacks::Data>& m, LONG handle, void* fn,
              void* user) {
    // Negative handles are never stored. The caller must hold the state mutex, as this function
    // does not lock it. A null function removes the entry, so the fire functions then return false
    // for that handle.
    if (handle < 0) return;
    if (fn)
        m[handle] = {fn, user};
    else
        m.erase(handle);
}

// Waits for exception callbacks that run on other threads.
void joinExceptionCallbacks() {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    // A callback thread of any kind returns at once. An exception callback that waited here would
    // wait for itself, since its count goes down only after it returns.
    if (s.callbackThreads.count(std::this_thread::get_id())) return;
    // The wait gives up the mutex while it sleeps, which lets the callback threads lock it to
    // lower the count. There is no time limit: a callback that never returns blocks the caller.
    s.changed.wait(lock, [&] { return s.exceptionsRunning == 0; });
}

}  // namespace

BOOL NET_DVR_Init(void) noexcept {
    return b(call("NET_DVR_Init", Args(), 1));
}

BOOL NET_DVR_Cleanup(void) noexcept {
    // The mutex is not held here. No function in this file holds it while call runs.
    const BOOL r = b(call("NET_DVR_Cleanup", Args(), 1));
    {
        // The callbacks are dropped whatever the result was, and before the wait below, so that
        // fireException finds nothing to start from then on. The block ends the lock first,
        // because joinExceptionCallbacks takes the same mutex. Alarm and data callbacks are not
        // waited for.
        std::lock_guard lock(state().mutex);
        state().cb = {};
    }
    joinExceptionCallbacks();
    return r;
}

// This and NET_DVR_GetErrorMsg read lastError directly and do not pass through call, unlike the
// other functions here.
DWORD NET_DVR_GetLastError(void) noexcept {
    return orvo::fakesdk::detail::lastError();
}

// The number is written only if the caller gave a place for it. The text is a literal that the
// caller must not free, and it is the same for every nonzero error.
const char* NET_DVR_GetErrorMsg(DWORD* pErrorNo) noexcept {
    const DWORD e = orvo::fakesdk::detail::lastError();
    if (pErrorNo) *pErrorNo = e;
    return e ? "Fake Error" : "No Error";
}

DWORD NET_DVR_GetSDKVersion(void) noexcept {
    return static_cast<DWORD>(call("NET_DVR_GetSDKVersion", Args(), 0x00040001));
}

BOOL NET_DVR_SetConnectTime(DWORD dwWaitTime, DWORD dwTryTimes) noexcept {
    return b(call("NET_DVR_SetConnectTime", Args() << dwWaitTime << dwTryTimes, 1));
}

BOOL NET_DVR_SetDVRMessageCallBack_V30(ALARM_MSG_CALLBACK fn, void* pUser) noexcept {
    const BOOL r = b(
        call("NET_DVR_SetDVRMessageCallBack_V30", Args() << Args::Raw(fn) << Args::Raw(pUser), 1));
    // A zero result leaves the earlier callback installed. Function and user pointer change under
    // one lock, so fireAlarm cannot pair an old one with a new one. A null function makes
    // fireAlarm return false; running alarm callbacks are not waited for.
    if (r) {
        std::lock_guard lock(state().mutex);
        state().cb.alarm = fn;
        state().cb.alarmUser = pUser;
    }
    return r;
}

BOOL NET_DVR_SetExceptionCallBack_V30(DWORD nMessage, void* hWnd, EXCEPTION_CALLBACK fn,
                                      void* pUser) noexcept {
    const BOOL r =
        b(call("NET_DVR_SetExceptionCallBack_V30",
               Args() << nMessage << Args::Raw(hWnd) << Args::Raw(fn) << Args::Raw(pUser), 1));
    // On failure the earlier callback stays in place and nothing is waited for.
    if (!r) return r;
    {
        std::lock_guard lock(state().mutex);
        state().cb.exception = fn;
        state().cb.exceptionUser = fn ? pUser : nullptr;
    }
    // Removing the callback waits until running exception callbacks are done, so the caller can
    // then free what pUser points to. This does not hold when the caller is itself a callback
    // thread, which returns without waiting. Replacing one callback by another does not wait
    // either. The lock above has to be released before this line.
    if (!fn) joinExceptionCallbacks();
    return r;
}

BOOL NET_DVR_SetLogPrint(BOOL bLogPrint) noexcept {
    return b(call("NET_DVR_SetLogPrint", Args() << bLogPrint, 1));
}

BOOL NET_DVR_SetLogToFile(DWORD nLogLevel, char* strLogDir, BOOL bAutoDel) noexcept {
    return b(
        call("NET_DVR_SetLogToFile", Args() << nLogLevel << Args::Text(strLogDir) << bAutoDel, 1));
}

// ---- login

LONG NET_DVR_Login_V30(char* address, WORD port, char* userName, char* password,
                       NET_DVR_LOGIN_DEVICEINFO* deviceInfo) noexcept {
    // The handle is taken before call, which gets it as the natural result; r may differ from it
    // when a test has set another outcome.
    const LONG natural = nextHandle("user");
    const LONG r = l(call("NET_DVR_Login_V30",
                          Args() << Args::Text(address) << port << Args::Text(userName)
                                 << Args::Secret(password) << Args::Raw(deviceInfo),
                          natural));
    // deviceInfo is written only after a successful login, and only if setLoginDeviceInfo was
    // given this address. Otherwise the caller's structure keeps its old content. A null address
    // is looked up as an empty string.
    if (r >= 0 && deviceInfo) {
        std::lock_guard lock(state().mutex);
        auto it = state().deviceInfo.find(address ? address : "");
        if (it != state().deviceInfo.end()) *deviceInfo = it->second;
    }
    return r;
}

BOOL NET_DVR_Logout_V30(LONG userID) noexcept {
    return b(call("NET_DVR_Logout_V30", Args() << userID, 1));
}

BOOL NET_DVR_SetReconnect(DWORD interval, BOOL enable) noexcept {
    return b(call("NET_DVR_SetReconnect", Args() << interval << enable, 1));
}

BOOL NET_DVR_GetDVRIPByResolveSvr_EX(char* serverAddress, WORD serverPort, BYTE* deviceName,
                                     WORD nameLength, BYTE* serialNumber, WORD serialLength,
                                     char* ipOut, DWORD* portOut) noexcept {
    // The device name comes with a length and need not end in a zero byte, so it is copied by
    // length first. Passing c_str() then cuts the text at the first zero: a 32-byte field that
    // holds "cam" and zeros gives "cam".
    std::string name =
        deviceName ? std::string(reinterpret_cast<char*>(deviceName), nameLength) : std::string();
    const BOOL r =
        b(call("NET_DVR_GetDVRIPByResolveSvr_EX",
               Args() << Args::Text(serverAddress) << serverPort << Args::Text(name.c_str())
                      << nameLength << Args::Raw(serialNumber) << serialLength,
               1));
    if (r) {
        std::lock_guard lock(state().mutex);
        if (ipOut) std::snprintf(ipOut, 16, "%s", state().resolveIp.c_str());
        if (portOut) *portOut = state().resolvePort;
    }
    return r;
}

// ---- alarms

LONG NET_DVR_SetupAlarmChan_V30(LONG lUserID) noexcept {
    return l(call("NET_DVR_SetupAlarmChan_V30", Args() << lUserID, nextHandle("alarm")));
}

BOOL NET_DVR_CloseAlarmChan_V30(LONG lAlarmHandle) noexcept {
    return b(call("NET_DVR_CloseAlarmChan_V30", Args() << lAlarmHandle, 1));
}

// ---- configuration

BOOL NET_DVR_GetDVRConfig(LONG lUserID, DWORD dwCommand, LONG lChannel, void* lpOutBuffer,
                          DWORD dwOutBufferSize, DWORD* lpBytesReturned) noexcept {
    const BOOL r = b(call(
        "NET_DVR_GetDVRConfig",
        Args() << lUserID << dwCommand << lChannel << Args::Raw(lpOutBuffer) << dwOutBufferSize,
        1));
    // On failure neither the buffer nor the byte count is touched.
    if (r && lpOutBuffer) {
        std::lock_guard lock(state().mutex);
        // Clearing first means that short configured data leaves zeros behind it and no old bytes.
        // With 3 bytes set and a buffer of 8, the caller gets those 3, then 5 zeros, and a count
        // of 3.
        std::memset(lpOutBuffer, 0, dwOutBufferSize);
        auto it = state().configBytes.find(dwCommand);
        DWORD n = 0;
        if (it != state().configBytes.end()) {
            // Data longer than the buffer is cut to the buffer size, and the cut size is what gets
            // reported.
            n = static_cast<DWORD>(std::min<std::size_t>(it->second.size(), dwOutBufferSize));
            std::memcpy(lpOutBuffer, it->second.data(), n);
        }
        // A command without configured bytes reports the full buffer size, all zeros. Bytes that
        // were set but are empty report 0, so the two cases differ.
        if (lpBytesReturned)
            *lpBytesReturned = it != state().configBytes.end() ? n : dwOutBufferSize;
    }
    return r;
}

BOOL NET_DVR_SetDVRConfig(LONG lUserID, DWORD dwCommand, LONG lChannel, void* lpInBuffer,
                          DWORD dwInBufferSize) noexcept {
    // The input is copied before call, so it is kept even if the call fails, and a test that has
    // seen the call in the log finds its bytes already there. It does not change what
    // NET_DVR_GetDVRConfig returns. lpInBuffer must hold dwInBufferSize readable bytes.
    if (lpInBuffer) {
        const auto* bytes = static_cast<const uint8_t*>(lpInBuffer);
        std::lock_guard lock(state().mutex);
        state().setConfigInputs.emplace_back(bytes, bytes + dwInBufferSize);
    }
    return b(call(
        "NET_DVR_SetDVRConfig",
        Args() << lUserID << dwCommand << lChannel << Args::Raw(lpInBuffer) << dwInBufferSize, 1));
}

BOOL NET_DVR_GetDeviceAbility(LONG lUserID, DWORD dwAbilityType, void* pInBuf, DWORD dwInLength,
                              void* pOutBuf, DWORD dwOutLength) noexcept {
    const BOOL r = b(call("NET_DVR_GetDeviceAbility",
                          Args() << lUserID << dwAbilityType << Args::Raw(pInBuf) << dwInLength
                                 << Args::Raw(pOutBuf) << dwOutLength,
                          1));
    // Fills like NET_DVR_GetDVRConfig, zeros first and then as many bytes as fit, but no length is
    // reported. The ability type does not select the data.
    if (r && pOutBuf) {
        std::lock_guard lock(state().mutex);
        std::memset(pOutBuf, 0, dwOutLength);
        const auto& bytes = state().abilityBytes;
        std::memcpy(pOutBuf, bytes.data(), std::min<std::size_t>(bytes.size(), dwOutLength));
    }
    return r;
}

// ---- live preview and PTZ

LONG NET_DVR_RealPlay_V30(LONG lUserID, LPNET_DVR_CLIENTINFO lpClientInfo, PREVIEW_DATA_CALLBACK fn,
                          void* pUser, BOOL bBlocked) noexcept {
    Args a;
    a << lUserID;
    // With client info two of its fields are passed on; without it a single null takes their
    // place, so the number of arguments differs between the cases.
    if (lpClientInfo)
        a << lpClientInfo->lChannel << lpClientInfo->lLinkMode;
    else
        a << Args::Raw(nullptr);
    a << Args::Raw(fn) << Args::Raw(pUser) << bBlocked;
    const LONG r = l(call("NET_DVR_RealPlay_V30", a, nextHandle("realplay")));
    // The callback is stored only once call has returned a handle. Until then firePreviewData
    // returns false for it. The lock is taken here because keepData relies on its caller for that.
    if (r >= 0) {
        std::lock_guard lock(state().mutex);
        keepData(state().cb.preview, r, reinterpret_cast<void*>(fn), pUser);
    }
    return r;
}

BOOL NET_DVR_StopRealPlay(LONG lRealHandle) noexcept {
    const BOOL r = b(call("NET_DVR_StopRealPlay", Args() << lRealHandle, 1));
    // The callback is removed even if the result says failure. A preview callback already started
    // is not waited for and may still be running when this returns.
    std::lock_guard lock(state().mutex);
    state().cb.preview.erase(lRealHandle);
    return r;
}

BOOL NET_DVR_PTZControlWithSpeed(LONG lRealHandle, DWORD dwPTZCommand, DWORD dwStop,
                                 DWORD dwSpeed) noexcept {
    return b(call("NET_DVR_PTZControlWithSpeed",
                  Args() << lRealHandle << dwPTZCommand << dwStop << dwSpeed, 1));
}

BOOL NET_DVR_PTZControlWithSpeed_Other(LONG lUserID, LONG lChannel, DWORD dwPTZCommand,
                                       DWORD dwStop, DWORD dwSpeed) noexcept {
    return b(call("NET_DVR_PTZControlWithSpeed_Other",
                  Args() << lUserID << lChannel << dwPTZCommand << dwStop << dwSpeed, 1));
}

BOOL NET_DVR_PTZPreset(LONG lRealHandle, DWORD dwPTZPresetCmd, DWORD dwPresetIndex) noexcept {
    return b(
        call("NET_DVR_PTZPreset", Args() << lRealHandle << dwPTZPresetCmd << dwPresetIndex, 1));
}

BOOL NET_DVR_PTZPreset_Other(LONG lUserID, LONG lChannel, DWORD dwPTZPresetCmd,
                             DWORD dwPresetIndex) noexcept {
    return b(call("NET_DVR_PTZPreset_Other",
                  Args() << lUserID << lChannel << dwPTZPresetCmd << dwPresetIndex, 1));
}

BOOL NET_DVR_ClientGetVideoEffect(LONG lRealHandle, DWORD* pBrightValue, DWORD* pContrastValue,
                                  DWORD* pSaturationValue, DWORD* pHueValue) noexcept {
    const BOOL r = b(call("NET_DVR_ClientGetVideoEffect", Args() << lRealHandle, 1));
    // Each value the caller asked for is 6, and null pointers are skipped. Values given to
    // NET_DVR_ClientSetVideoEffect are not remembered, so they do not show up here.
    if (r)
        for (DWORD* p : {pBrightValue, pContrastValue, pSaturationValue, pHueValue})
            if (p) *p = 6;
    return r;
}

BOOL NET_DVR_ClientSetVideoEffect(LONG lRealHandle, DWORD dwBrightValue, DWORD dwContrastValue,
                                  DWORD dwSaturationValue, DWORD dwHueValue) noexcept {
    return b(call("NET_DVR_ClientSetVideoEffect",
                  Args() << lRealHandle << dwBrightValue << dwContrastValue << dwSaturationValue
                         << dwHueValue,
                  1));
}

// ---- record search and playback

LONG NET_DVR_FindFile_V30(LONG lUserID, LPNET_DVR_FINDFILE_COND pFindCond) noexcept {
    // Recorded before call, so findConditions() also shows searches that then failed. The
    // structure is copied, and the caller may reuse it.
    if (pFindCond) {
        std::lock_guard lock(state().mutex);
        state().findConditions.push_back(*pFindCond);
    }
    return l(call("NET_DVR_FindFile_V30", Args() << lUserID << Args::Raw(pFindCond),
                  nextHandle("find")));
}

LONG NET_DVR_FindNextFile_V30(LONG lFindHandle, LPNET_DVR_FINDDATA_V30 lpFindData) noexcept {
    bool queued = false;
    {
        std::lock_guard lock(state().mutex);
        // Looks at the queue before call to choose the natural result. With two files queued,
        // three calls give found, found and no file.
        queued = !state().foundFiles.empty();
    }
    const LONG r =
        l(call("NET_DVR_FindNextFile_V30", Args() << lFindHandle << Args::Raw(lpFindData),
               queued ? FIND_RESULT_FOUND : FIND_RESULT_NOFILE));
    // A file leaves the queue only when the result is found, so a failure set by a test does not
    // lose one.
    if (r == FIND_RESULT_FOUND) {
        std::lock_guard lock(state().mutex);
        // The queue is checked again because a test may have set the found result with no file
        // queued, or another thread may have taken the last one. The result is then still found,
        // but lpFindData is left as it was.
        if (!state().foundFiles.empty()) {
            if (lpFindData) *lpFindData = state().foundFiles.front();
            // The file is used up even if the caller passed no structure to receive it.
            state().foundFiles.pop_front();
        }
    }
    return r;
}

BOOL NET_DVR_FindClose_V30(LONG lFindHandle) noexcept {
    return b(call("NET_DVR_FindClose_V30", Args() << lFindHandle, 1));
}

LONG NET_DVR_PlayBackByTime(LONG lUserID, LONG lChannel, LPNET_DVR_TIME lpStartTime,
                            LPNET_DVR_TIME lpStopTime, void* hWnd) noexcept {
    // A span needs both ends, so a call with either time missing adds nothing to playbackSpans().
    // It is recorded before the result is known.
    if (lpStartTime && lpStopTime) {
        std::lock_guard lock(state().mutex);
        state().playbackSpans.emplace_back(*lpStartTime, *lpStopTime);
    }
    return l(call("NET_DVR_PlayBackByTime",
                  Args() << lUserID << lChannel << Args::Raw(lpStartTime) << Args::Raw(lpStopTime)
                         << Args::Raw(hWnd),
                  nextHandle("playback")));
}

BOOL NET_DVR_PlayBackControl_V40(LONG lPlayHandle, DWORD dwControlCode, void* lpInBuffer,
                                 DWORD dwInLen, void* lpOutBuffer, DWORD* lpOutLen) noexcept {
    const BOOL r = b(call("NET_DVR_PlayBackControl_V40",
                          Args() << lPlayHandle << dwControlCode << Args::Raw(lpInBuffer) << dwInLen
                                 << Args::Raw(lpOutBuffer) << Args::Raw(lpOutLen),
                          1));
    // Only the position request fills the output; other control codes leave both output arguments
    // alone. lpOutBuffer must have room for a DWORD, as the length given by the caller is not
    // looked at.
    if (r && dwControlCode == PLAYCTRL_GETPOS && lpOutBuffer) {
        std::lock_guard lock(state().mutex);
        std::memcpy(lpOutBuffer, &state().playbackPos, sizeof(DWORD));
        if (lpOutLen) *lpOutLen = sizeof(DWORD);
    }
    return r;
}

BOOL NET_DVR_SetPlayDataCallBack_V40(LONG lPlayHandle, PLAY_DATA_CALLBACK_V40 fn,
                                     void* pUser) noexcept {
    const BOOL r = b(call("NET_DVR_SetPlayDataCallBack_V40",
                          Args() << lPlayHandle << Args::Raw(fn) << Args::Raw(pUser), 1));
    // The handle is not checked against NET_DVR_PlayBackByTime, so any non-negative number can get
    // a callback. A null function removes the stored one.
    if (r) {
        std::lock_guard lock(state().mutex);
        keepData(state().cb.playback, lPlayHandle, reinterpret_cast<void*>(fn), pUser);
    }
    return r;
}

BOOL NET_DVR_StopPlayBack(LONG lPlayHandle) noexcept {
    const BOOL r = b(call("NET_DVR_StopPlayBack", Args() << lPlayHandle, 1));
    // As with NET_DVR_StopRealPlay, the entry goes whatever the result, and firePlaybackData
    // returns false for this handle afterwards.
    std::lock_guard lock(state().mutex);
    state().cb.playback.erase(lPlayHandle);
    return r;
}

// ---- two-way audio

LONG NET_DVR_StartVoiceCom_MR_V30(LONG lUserID, DWORD dwVoiceChan, VOICE_DATA_CALLBACK fn,
                                  void* pUser) noexcept {
    const LONG r = l(call("NET_DVR_StartVoiceCom_MR_V30",
                          Args() << lUserID << dwVoiceChan << Args::Raw(fn) << Args::Raw(pUser),
                          nextHandle("voice")));
    // The handle exists only after call, so the callback is stored afterwards under that new
    // handle, and only if the start succeeded.
    if (r >= 0) {
        std::lock_guard lock(state().mutex);
        keepData(state().cb.voice, r, reinterpret_cast<void*>(fn), pUser);
    }
    return r;
}

BOOL NET_DVR_VoiceComSendData(LONG lVoiceComHandle, char* pSendBuf, DWORD dwBufSize) noexcept {
    // Each call with a buffer adds one block to voiceSent(), in sending order, even if the result
    // is a failure. The bytes are copied, so the caller may reuse the buffer.
    if (pSendBuf) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(pSendBuf);
        std::lock_guard lock(state().mutex);
        state().voiceSent.emplace_back(bytes, bytes + dwBufSize);
    }
    return b(call("NET_DVR_VoiceComSendData",
                  Args() << lVoiceComHandle << Args::Raw(pSendBuf) << dwBufSize, 1));
}

BOOL NET_DVR_StopVoiceCom(LONG lVoiceComHandle) noexcept {
    const BOOL r = b(call("NET_DVR_StopVoiceCom", Args() << lVoiceComHandle, 1));
    // Erasing a handle that has no entry does nothing, so stopping twice is harmless to the map.
    std::lock_guard lock(state().mutex);
    state().cb.voice.erase(lVoiceComHandle);
    return r;
}
