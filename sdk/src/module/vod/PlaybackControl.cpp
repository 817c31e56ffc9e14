// What the exported playback functions do.
#include <cstddef>
#include <cstring>

#include <netsdk/NetSdk.h>
#include "base/globalcontrol/GlobalCtrl.h"
#include "base/usercontrol/UserCtrl.h"
#include "module/vod/NetVODEngine.h"

namespace netsdk {

// Both structs must keep one size and one place for their last member, or the build stops.
// Swapping two middle members of equal width would pass both checks, so a change to either struct
// also needs a look at TimeOf.
static_assert(sizeof(NET_DVR_TIME) == sizeof(__fTIME));
static_assert(offsetof(NET_DVR_TIME, dwSecond) == offsetof(__fTIME, dwSecond));

namespace {

// The braces fill __fTIME by position, so its members have to stay in the order year, month, day,
// hour, minute, second. No range check happens here.
__fTIME TimeOf(const NET_DVR_TIME& t) {
    return __fTIME{t.dwYear, t.dwMonth, t.dwDay, t.dwHour, t.dwMinute, t.dwSecond};
}

// The caller's pointer is untyped and may be unaligned, so four bytes are copied out instead of
// read through a cast. The word is in host byte order. A null pointer must be ruled out first, by
// NeedsIn or by a test at the call.
uint32_t ReadWord(const void* in) {
    uint32_t v = 0;
    std::memcpy(&v, in, sizeof v);
    return v;
}

// Control codes whose in value is required.
bool NeedsIn(uint32_t code) {
    // PLAYCTRL_START, PLAYCTRL_FORWARD and PLAYCTRL_REVERSE also read an in value but accept null,
    // so they are left out here. A new code that reads in without its own null test has to be
    // added to this list.
    switch (code) {
        case PLAYCTRL_VOLUME:
        case PLAYCTRL_SETPOS:
        case PLAYCTRL_BACKWARD:
        case PLAYCTRL_THROWBFRAME:
        case PLAYCTRL_SETSPEED:
        case PLAYCTRL_SETTIME:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The handle is set to -1 before the first check, so each failure leaves it at -1, and it gets its
// real value only after VODStart succeeded. The user index is checked before the times, so a bad
// user is reported first.
Result PlayBackByTime(int userID, int channel, const NET_DVR_TIME* start, const NET_DVR_TIME* stop,
                      void* window, int32_t* handle) noexcept {
    *handle = -1;
    NETSDK_TRY(GetUserCtrl()->CheckUserIndex(userID));
    if (start == nullptr || stop == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    const __fTIME from = TimeOf(*start);
    const __fTIME to = TimeOf(*stop);
    // Any nonzero answer counts as a pair of times that cannot be played, and nothing has been
    // started yet that would need undoing.
    if (CheckTimeSeq(&from, &to) != 0) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    __VOD_PARA para;
    std::memset(&para, 0, sizeof para);
    para.dwType = VOD_KIND_BY_TIME;
    para.dwCommand = VOD_CMD_BY_TIME;
    para.lUserID = userID;
    // The channel goes in as the caller gave it, without the shift by one that StartVoiceCom
    // makes.
    para.u.struTime.lChannel = channel;
    para.u.struTime.struStartTime = from;
    para.u.struTime.struStopTime = to;
    para.hWnd = window;
    CNetVODInterface* engine = GetNetVODInterface();
    // VODInit comes before VODStart and is paired with one VODFini: below when the start fails,
    // otherwise in StopPlayBack.
    engine->VODInit().Ignore();
    int32_t h = -1;
    const Result r = engine->VODStart(&para, &h);
    if (!r.ok()) {
        engine->VODFini().Ignore();
        return r;
    }
    *handle = h;
    return kOk;
}

// PLAYCTRL_NOP succeeds without a look at the handle. For the other codes a missing required value
// is refused before the engine is called, and a code without a case ends as not supported.
Result PlayBackControl(int h, uint32_t code, void* in, void* out) noexcept {
    if (code == PLAYCTRL_NOP) {
        return kOk;
    }
    if (NeedsIn(code) && in == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    CNetVODInterface* e = GetNetVODInterface();
    auto* u32 = static_cast<uint32_t*>(out);
    const bool share = GetGlobalCtrl()->IsSoundShare() != 0;
    switch (code) {
        case PLAYCTRL_START:
            // Without an in value the start word is 0.
            return e->VODCtrlStart(h, in != nullptr ? ReadWord(in) : 0, u32);
        case PLAYCTRL_STOP:
            return e->VODCtrlStop(h);
        case PLAYCTRL_PAUSE:
            return e->VODCtrlPause(h);
        case PLAYCTRL_RESUME:
            return e->VODCtrlResume(h);
        case PLAYCTRL_FAST:
            return e->VODCtrlFast(h);
        case PLAYCTRL_SLOW:
            return e->VODCtrlSlow(h);
        case PLAYCTRL_NORMAL:
            return e->VODCtrlNormal(h);
        case PLAYCTRL_FRAME:
            return e->VODCtrlOneByOne(h);
        case PLAYCTRL_SOUND_ON:
            return share ? e->VODCtrlOpenSoundShare(h) : e->VODCtrlOpenSound(h);
        case PLAYCTRL_SOUND_OFF:
            return share ? e->VODCtrlCloseSoundShare(h) : e->VODCtrlCloseSound(h);
        case PLAYCTRL_VOLUME: {
            // Only the first two bytes of in are read, unlike the four of ReadWord.
            uint16_t volume = 0;
            std::memcpy(&volume, in, sizeof volume);
            return e->VODCtrlSetVolume(h, volume);
        }
        case PLAYCTRL_SETPOS:
            return e->VODCtrlSetPos(h, ReadWord(in));
        case PLAYCTRL_GETPOS:
            return e->VODCtrlGetPos(h, u32);
        case PLAYCTRL_GETPLAYEDTIME:
            return e->VODCtrlGetPlayedTime(h, u32);
        case PLAYCTRL_GETPLAYEDFRAMES:
            return e->VODCtrlGetPlayedFrames(h, u32);
        case PLAYCTRL_GETTOTALFRAMES:
            return e->VODCtrlGetTotalFrames(h, u32);
        case PLAYCTRL_GETTOTALTIME:
            return e->VODCtrlGetTotalTime(h, u32);
        case PLAYCTRL_BACKWARD:
            return e->VODCtrlPlayBackward(h, ReadWord(in), nullptr);
        case PLAYCTRL_THROWBFRAME:
            return e->VODCtrlThrowBFrame(h, ReadWord(in));
        case PLAYCTRL_GETFILESIZE:
            return e->VODCtrlGetFileSize(h, u32);
        case PLAYCTRL_SETSPEED:
            return e->VODCtrlSetStreamSpeed(h, ReadWord(in));
        case PLAYCTRL_SETTIME: {
            NET_DVR_TIME t;
            std::memcpy(&t, in, sizeof t);
            const __fTIME time = TimeOf(t);
            return e->VODCtrlPlaySetTime(h, &time);
        }
        case PLAYCTRL_GETTOTALLEN:
            // This query takes out as a 64-bit value, so the caller has to provide eight bytes,
            // where the other queries take a 32-bit one.
            return e->VODCtrlPlayGetTotalLen(h, static_cast<uint64_t*>(out));
        case PLAYCTRL_FORWARD:
        case PLAYCTRL_REVERSE: {
            __fTIME time{};
            if (in != nullptr) {
                NET_DVR_TIME t;
                std::memcpy(&t, in, sizeof t);
                time = TimeOf(t);
            }
            // A null p tells the engine that no time was given, which a zeroed time could not. The
            // time is declared outside the if block so that p still points to a live object during
            // the call.
            const __fTIME* p = in != nullptr ? &time : nullptr;
            return code == PLAYCTRL_FORWARD ? e->VODCtrlChangeToForward(h, p)
                                            : e->VODCtrlChangeToReverse(h, p);
        }
        default:
            return Fail(NET_DVR_ERR_NOT_SUPPORTED);
    }
}

Result SetPlayDataCallBack(int h, PLAY_DATA_CALLBACK_V40 callback, void* user) noexcept {
    return GetNetVODInterface()->VODFuncSetPlayDataCallBack_V40(h, callback, user);
}

Result StopPlayBack(int h) noexcept {
    CNetVODInterface* engine = GetNetVODInterface();
    // A failed stop returns here and skips VODFini, so the pairing with VODInit is completed only
    // by a stop that succeeded.
    NETSDK_TRY(engine->VODStop(h));
    engine->VODFini().Ignore();
    return kOk;
}

}  // namespace netsdk
