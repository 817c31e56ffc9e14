// The playback module: its session table (link type 1) and the operations
// behind the playback exports, each forwarded to the session in the
// handle's slot.
#ifndef NET_SDK_NETVODENGINE_H
#define NET_SDK_NETVODENGINE_H

#include <cstdint>

#include <netsdk/NetSdkPlayback.h>
#include "base/globalcontrol/Result.h"
#include "module/ModuleSession.h"
#include "module/vod/NetVODSession.h"

namespace netsdk {

// What callers see of the playback module. Apart from VODInit, VODFini and VODStart, the methods
// take the handle that VODStart wrote. Failures come back in the Result, and values through out
// pointers, which the caller owns.
class CNetVODInterface {
public:
    virtual ~CNetVODInterface() = default;
    // Has to be called before VODStart, which otherwise fails with the call-order error.
    virtual Result VODInit() = 0;
    virtual Result VODFini() = 0;
    // On success the handle is a slot index, so 0 is a valid handle and -1 marks a failed start.
    virtual Result VODStart(const __VOD_PARA* para, int32_t* handle) = 0;
    // Ends the session behind the handle, whereas VODCtrlStop only sends the stop command and
    // keeps the session.
    virtual Result VODStop(int handle) = 0;
    // An offset other than 0 needs a device with a protocol version above 0x0300209B; fileSize may
    // be null when the size is not wanted.
    virtual Result VODCtrlStart(int handle, uint32_t offset, uint32_t* fileSize) = 0;
    virtual Result VODCtrlStop(int handle) = 0;
    // Pausing a paused playback succeeds and sends nothing.
    virtual Result VODCtrlPause(int handle) = 0;
    virtual Result VODCtrlResume(int handle) = 0;
    // Takes 0 to 100 and fails above that. The seek is carried out later by another thread.
    virtual Result VODCtrlSetPos(int handle, uint32_t percent) = 0;
    // Gives a percentage, or one of the PLAYBACK_POS codes for a finished or broken-off playback,
    // so a caller must check for the codes before using the value as a percentage.
    virtual Result VODCtrlGetPos(int handle, uint32_t* position) = 0;
    virtual Result VODCtrlFast(int handle) = 0;
    virtual Result VODCtrlSlow(int handle) = 0;
    virtual Result VODCtrlOneByOne(int handle) = 0;
    // Returns the call-order error even on a live session, after it has resumed a paused playback.
    virtual Result VODCtrlNormal(int handle) = 0;
    virtual Result VODCtrlOpenSound(int handle) = 0;
    virtual Result VODCtrlCloseSound(int handle) = 0;
    virtual Result VODCtrlOpenSoundShare(int handle) = 0;
    virtual Result VODCtrlCloseSoundShare(int handle) = 0;
    virtual Result VODCtrlSetVolume(int handle, uint16_t volume) = 0;
    virtual Result VODCtrlGetPlayedTime(int handle, uint32_t* out) = 0;
    virtual Result VODCtrlGetPlayedFrames(int handle, uint32_t* out) = 0;
    virtual Result VODCtrlGetTotalTime(int handle, uint32_t* out) = 0;
    virtual Result VODCtrlGetTotalFrames(int handle, uint32_t* out) = 0;
    // Accepts levels 0 to 2.
    virtual Result VODCtrlThrowBFrame(int handle, uint32_t level) = 0;
    virtual Result VODCtrlSetStreamSpeed(int handle, uint32_t speed) = 0;
    virtual Result VODCtrlPlayBackward(int handle, uint32_t value, uint32_t* out) = 0;
    virtual Result VODCtrlGetFileSize(int handle, uint32_t* out) = 0;
    // Refused for devices with protocol version 0x040028C0 or lower.
    virtual Result VODCtrlPlaySetTime(int handle, const __fTIME* time) = 0;
    virtual Result VODCtrlPlayGetTotalLen(int handle, uint64_t* out) = 0;
    // Keeps its own slot in the session beside the V40 callback, so both can be set together. The
    // user value is 32 bits wide here and cannot carry a 64-bit pointer; the V40 form takes a
    // pointer.
    virtual Result VODFuncSetPlayDataCallBack(int handle, VOD_DATA_CALLBACK callback,
                                              uint32_t user) = 0;
    virtual Result VODFuncSetPlayDataCallBack_V40(int handle, PLAY_DATA_CALLBACK_V40 callback,
                                                  void* user) = 0;
    virtual Result VODFuncRigisterDrawFun(int handle, VOD_DRAW_FUNC draw, uint32_t user) = 0;
    // Records a request and returns; success does not mean that a picture was written. Refused
    // while the playback is paused or in single-frame play.
    virtual Result VODFuncCapturePicture(int handle, const char* path) = 0;
    virtual Result VODFuncGetPlayerPort(int handle, int32_t* out) = 0;
    virtual Result VODFuncRefreshPlay(int handle) = 0;
    // Ends a recording already running and truncates an existing file at the path. A stream header
    // received earlier is written first.
    virtual Result VODFuncStartWriteFile(int handle, const char* path) = 0;
    // Callers should check the result, since this is where write errors from the whole recording
    // are reported.
    virtual Result VODFuncStopWriteFile(int handle) = 0;
    virtual Result VODFuncGetOSDTime(int handle, __fTIME* out) = 0;
    virtual Result VODFuncCapturePictureBlock(int handle, const char* path, uint32_t length) = 0;
    // Sends the label and then asks the device for its identifier, so a failure may come after the
    // label has already been sent.
    virtual Result VODInsertRecordLabel(int handle, const tagNET_DVR_RECORD_LABEL* label,
                                        tagNET_DVR_LABEL_IDENTIFY* identify) = 0;
    virtual Result VODCtrlChangeToForward(int handle, const __fTIME* time) = 0;
    virtual Result VODCtrlChangeToReverse(int handle, const __fTIME* time) = 0;
};

using CNetVODModule = CBaseModule<CNetVODSession, UID_LINK_PLAYBACK, CNetVODSession>;

// Joins the interface with the shared session table. Callers hold a CNetVODInterface pointer and
// so do not see the table; the slot handling comes from CNetVODModule, and only the playback
// operations are added here.
class CNetVODEngine final : public CNetVODInterface, public CNetVODModule {
public:
    // Touches the session table so that it exists, with its force-close function registered,
    // before the first playback starts.
    CNetVODEngine();
    Result VODInit() override;
    // Does not lower the count that VODInit raised, and running sessions are left alone; each is
    // ended through VODStop.
    Result VODFini() override { return kOk; }
    Result VODStart(const __VOD_PARA* para, int32_t* handle) override;
    // Stopping needs nothing specific to playback, so the shared module code does all of it.
    Result VODStop(int handle) override { return ModuleStop(handle); }
    Result VODCtrlStart(int handle, uint32_t offset, uint32_t* fileSize) override;
    Result VODCtrlStop(int handle) override;
    Result VODCtrlPause(int handle) override;
    Result VODCtrlResume(int handle) override;
    Result VODCtrlSetPos(int handle, uint32_t percent) override;
    Result VODCtrlGetPos(int handle, uint32_t* position) override;
    Result VODCtrlFast(int handle) override;
    Result VODCtrlSlow(int handle) override;
    Result VODCtrlOneByOne(int handle) override;
    Result VODCtrlNormal(int handle) override;
    Result VODCtrlOpenSound(int handle) override;
    Result VODCtrlCloseSound(int handle) override;
    Result VODCtrlOpenSoundShare(int handle) override;
    Result VODCtrlCloseSoundShare(int handle) override;
    Result VODCtrlSetVolume(int handle, uint16_t volume) override;
    Result VODCtrlGetPlayedTime(int handle, uint32_t* out) override;
    Result VODCtrlGetPlayedFrames(int handle, uint32_t* out) override;
    Result VODCtrlGetTotalTime(int handle, uint32_t* out) override;
    Result VODCtrlGetTotalFrames(int handle, uint32_t* out) override;
    Result VODCtrlThrowBFrame(int handle, uint32_t level) override;
    Result VODCtrlSetStreamSpeed(int handle, uint32_t speed) override;
    Result VODCtrlPlayBackward(int handle, uint32_t value, uint32_t* out) override;
    Result VODCtrlGetFileSize(int handle, uint32_t* out) override;
    Result VODCtrlPlaySetTime(int handle, const __fTIME* time) override;
    Result VODCtrlPlayGetTotalLen(int handle, uint64_t* out) override;
    Result VODFuncSetPlayDataCallBack(int handle, VOD_DATA_CALLBACK callback,
                                      uint32_t user) override;
    Result VODFuncSetPlayDataCallBack_V40(int handle, PLAY_DATA_CALLBACK_V40 callback,
                                          void* user) override;
    Result VODFuncRigisterDrawFun(int handle, VOD_DRAW_FUNC draw, uint32_t user) override;
    Result VODFuncCapturePicture(int handle, const char* path) override;
    Result VODFuncGetPlayerPort(int handle, int32_t* out) override;
    Result VODFuncRefreshPlay(int handle) override;
    Result VODFuncStartWriteFile(int handle, const char* path) override;
    Result VODFuncStopWriteFile(int handle) override;
    Result VODFuncGetOSDTime(int handle, __fTIME* out) override;
    Result VODFuncCapturePictureBlock(int handle, const char* path, uint32_t length) override;
    Result VODInsertRecordLabel(int handle, const tagNET_DVR_RECORD_LABEL* label,
                                tagNET_DVR_LABEL_IDENTIFY* identify) override;
    Result VODCtrlChangeToForward(int handle, const __fTIME* time) override;
    Result VODCtrlChangeToReverse(int handle, const __fTIME* time) override;
};

// The one engine, built on the first call.
CNetVODInterface* GetNetVODInterface() noexcept;

// ------------------------------------------------------------ the exports' work
// (PlaybackControl.cpp)

// Opens a playback by time of the user's channel and writes its handle.
Result PlayBackByTime(int userID, int channel, const NET_DVR_TIME* start, const NET_DVR_TIME* stop,
                      void* window, int32_t* handle) noexcept;
// One control code with its in and out buffers.
Result PlayBackControl(int handle, uint32_t code, void* in, void* out) noexcept;
// Like the other functions of this group it is noexcept: an exception that escaped would end the
// process, so failures have to travel in the Result.
Result SetPlayDataCallBack(int handle, PLAY_DATA_CALLBACK_V40 callback, void* user) noexcept;
Result StopPlayBack(int handle) noexcept;

}  // namespace netsdk

#endif
