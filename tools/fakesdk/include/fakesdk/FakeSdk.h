// A stand-in for the device network SDK and the media player, linked into
// screen tests in place of the real libraries: every NET_DVR_ and MP_
// function is defined here. Each call is logged with its arguments
// (passwords as "***"); results and the last error it leaves can be
// scripted per function; calls of a function can be held until released;
// and the callbacks the app installs are fired from threads of the fake's
// own, as the SDK fires them from its threads.
//
// Without a script every function succeeds: user IDs, real-play, playback,
// search, voice and alarm handles count up from 0 per kind, player handles
// are distinct non-null tokens, NET_DVR_GetSDKVersion answers 0x00040001.
// Removing the exception callback (NET_DVR_SetExceptionCallBack_V30 with
// none, or NET_DVR_Cleanup) waits for exception callbacks that are running,
// as the SDK's dispatch threads are joined.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <mp/MPlayer.h>
#include <netsdk/NetSdk.h>

namespace orvo::fakesdk {

struct Call {
    std::string function;
    std::string args;  // "3, \"./\", 1"
    std::thread::id thread;
    // When the call came in.
    std::chrono::steady_clock::time_point at;
    // "NET_DVR_SetLogToFile(3, \"./\", 1)"
    std::string text() const { return function + "(" + args + ")"; }
};

// What a call returns and the calling thread's last error afterwards.
struct Outcome {
    long long value = 1;
    uint32_t error = 0;
};

// Forgets calls, scripts, holds, answers and installed callbacks, after
// waiting for fired callbacks; player handles still open are destroyed.
void reset();

std::vector<Call> calls();
// The texts of the calls whose function starts with the prefix, in order.
std::vector<std::string> callTexts(std::string_view prefix = "");
std::size_t countOf(std::string_view function);
// Waits (real time) until the function has been called count times.
bool waitForCalls(std::string_view function, std::size_t count, double seconds);

// Every later call of the function gives this outcome.
void setOutcome(const std::string& function, Outcome outcome);
// The next call gives this outcome (queued ones go first, in order).
void pushOutcome(const std::string& function, Outcome outcome);
void clearOutcome(const std::string& function);

// Calls of the function wait on their own thread, after being logged,
// until release.
void hold(const std::string& function);
void release(const std::string& function);
// How many calls wait in a held function now.
std::size_t heldCount(const std::string& function);
bool waitForHeld(const std::string& function, std::size_t count, double seconds);

// What a login writes into the device information, per address text.
void setLoginDeviceInfo(const std::string& address, const NET_DVR_LOGIN_DEVICEINFO& info);
// What the address server answers.
void setResolveAnswer(const std::string& ip, DWORD port);
// The bytes NET_DVR_GetDVRConfig copies out for a command (zero-filled
// output otherwise).
void setConfigBytes(DWORD command, std::vector<uint8_t> bytes);
// The bytes NET_DVR_GetDeviceAbility copies out (zero-filled output otherwise).
void setAbilityBytes(std::vector<uint8_t> bytes);
// The input records NET_DVR_SetDVRConfig was given, in call order.
std::vector<std::vector<uint8_t>> setConfigInputs();
// The bytes of every NET_DVR_VoiceComSendData, in call order.
std::vector<std::vector<uint8_t>> voiceSent();
// The picture MP_GetPictureData copies out (none at first: length 0; a
// buffer too small for it gets length 0 too).
void setPictureData(std::vector<uint8_t> bytes);

// Record search: a queued file makes NET_DVR_FindNextFile_V30 answer
// FIND_RESULT_FOUND (unless scripted otherwise); every FOUND answer copies
// the next queued file out. The search conditions given, in call order.
void pushFoundFile(const NET_DVR_FINDDATA_V30& file);
std::vector<NET_DVR_FINDFILE_COND> findConditions();
// The start and stop times of every NET_DVR_PlayBackByTime, in call order.
std::vector<std::pair<NET_DVR_TIME, NET_DVR_TIME>> playbackSpans();
// What NET_DVR_PlayBackControl_V40 with PLAYCTRL_GETPOS writes out (0 at first).
void setPlaybackPos(DWORD percent);
// The picture time MP_GetCurrentFrameInfo reports (all zero at first).
void setFrameTime(const _XZ_SYSTEMTIME& time);

// The name a player handle has in the log ("mp1" for the first created);
// "null" for null, "mp?" for one the fake did not make.
std::string handleName(MP_HANDLE handle);
// The handles created and not destroyed.
std::size_t openPlayerCount();

// Callbacks, each fired on a new thread of the fake's; the call returns at
// once. A kind without an installed callback fires nothing (false).
bool fireException(DWORD type, LONG userID = 0, LONG handle = 0);
bool fireAlarm(LONG command, const NET_DVR_ALARMER& alarmer, std::vector<char> info);
bool firePreviewData(LONG realHandle, DWORD dataType, std::vector<uint8_t> data);
bool firePlaybackData(LONG playHandle, DWORD dataType, std::vector<uint8_t> data);
bool fireVoiceData(LONG voiceHandle, std::vector<char> data, BYTE audioFlag);
// Waits for every fired callback to return.
void waitForCallbacks();
bool exceptionCallbackInstalled();
// Exception callbacks that are running now.
std::size_t exceptionCallbacksRunning();

}  // namespace orvo::fakesdk
