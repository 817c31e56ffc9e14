/*
 * Routes search calls by type to the file or log session module and implements the exported file
 * search on top. FindFileV30 checks the condition, builds the request and calls StartSearch, where
 * Start creates a session, reads the user's device description, opens the link and counts it as a
 * long link. FindNextFileV30 then fetches one record per call, and FindCloseV30 stops the session.
 * The handle from the start ties these calls together and must be used with the type it was
 * started with.
 */
#include "module/query/NetSearchEngine.h"

#include <string.h>

#include <cstring>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"

namespace netsdk {

namespace {

// Built at program start, so that its close functions are registered
// before the first logout.
CNetSearchEngine g_searchEngine;

// Inclusive bound: a device at exactly this version still gets the old find command.
constexpr uint32_t kLastOldProtocolVersion = 0x0300209B;

bool KnownType(int32_t type) {
    return type == SEARCH_TYPE_FILE || type == SEARCH_TYPE_LOG;
}

}  // namespace

CNetSearchInterface* GetNetSearchInterface() noexcept {
    return &g_searchEngine;
}

CNetSearchEngine::CNetSearchEngine() {
    CNetSearchFileModule::SessionManage();
    CNetSearchLogModule::SessionManage();
}

Result CNetSearchEngine::NetSearchInit(int32_t type) {
    if (type == SEARCH_TYPE_FILE) {
        CNetSearchFileModule::SessionManage().m_useCount.fetch_add(1);
    } else if (type == SEARCH_TYPE_LOG) {
        CNetSearchLogModule::SessionManage().m_useCount.fetch_add(1);
    } else {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    return kOk;
}

Result CNetSearchEngine::NetSearchFini(int32_t type) {
    return KnownType(type) ? kOk : Fail(NET_DVR_ERR_PARAMETER);
}

// The first function gives the new session its user, slot, command and request; the second does
// the steps that can fail on the device side. Both capture by reference, so param must stay valid
// until StartSession returns.
template <typename Module>
Result CNetSearchEngine::Start(int userID, int* handle, const tagNET_DVR_SEARCH_PARAM* param) {
    const uint32_t linkType = Module::SessionManage().m_linkType;
    const Result r = Module::StartSession(
        userID, handle,
        [&](CNetSearchBase* s, int slot) {
            return s->InitSearchModule(userID, slot, param->dwCommand, param->lpRequest,
                                       param->dwRequestLen);
        },
        [&](CNetSearchBase* s) {
            UserCtrlInstance* uc = GetUserCtrl();
            USER_RECORD user;
            Result step = uc->GetUserDataByIndex(userID, &user);
            if (step.ok()) {
                s->SetUserData(user.protocolVersion, user.userData);
            }
            // Only the device description was wanted: the login stays in the table.
            explicit_bzero(&user, sizeof user);
            // Checked only after the wipe, so a failed lookup leaves no user record on the stack
            // either. explicit_bzero is used because a compiler may drop a plain memset of a
            // variable that is not read again.
            NETSDK_TRY(step);
            // The result buffer has to exist before StartSearch, since records can arrive as soon
            // as delivery is on.
            NETSDK_TRY(s->SearchInit());
            NETSDK_TRY(s->StartSearch());
            step = uc->IncreaseLongLinkNumByUIDType(linkType, userID);
            // Remembers whether the count was really raised, so that the session's cleanup lowers
            // it only in that case. A failed count also fails the start.
            s->SetLinkCounted(step.ok());
            return step;
        });
    if (!r.ok()) {
        SDK_LOG_ERR("search of command %#x for user[%d] failed[%u]", param->dwCommand, userID,
                    r.code());
    }
    return r;
}

Result CNetSearchEngine::StartSearch(int userID, int32_t type, int* handle,
                                     const tagNET_DVR_SEARCH_PARAM* param) {
    if (handle == nullptr || param == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    *handle = -1;
    NETSDK_TRY(GetUserCtrl()->CheckUserIndex(userID));
    if (type == SEARCH_TYPE_FILE) {
        return Start<CNetSearchFileModule>(userID, handle, param);
    }
    if (type == SEARCH_TYPE_LOG) {
        return Start<CNetSearchLogModule>(userID, handle, param);
    }
    return Fail(NET_DVR_ERR_PARAMETER);
}

Result CNetSearchEngine::StopSearch(int handle, int32_t type) {
    if (type == SEARCH_TYPE_FILE) {
        return CNetSearchFileModule::ModuleStop(handle);
    }
    if (type == SEARCH_TYPE_LOG) {
        return CNetSearchLogModule::ModuleStop(handle);
    }
    return Fail(NET_DVR_ERR_PARAMETER);
}

// The session writes *result itself; for an unknown type it stays untouched and only the error is
// returned.
Result CNetSearchEngine::SearchNext(int handle, int32_t type, void* out, uint32_t length,
                                    int32_t* result) {
    if (type == SEARCH_TYPE_FILE) {
        return CNetSearchFileModule::WithSession(
            handle, [&](CNetSearchFile* s) { return s->SearchNext(out, length, result); });
    }
    if (type == SEARCH_TYPE_LOG) {
        return CNetSearchLogModule::WithSession(
            handle, [&](CNetSearchLog* s) { return s->SearchNext(out, length, result); });
    }
    return Fail(NET_DVR_ERR_PARAMETER);
}

// ------------------------------------------------------------ the exports' work

uint8_t FileTypeFromName(const char* name, size_t width) noexcept {
    // Bounded by the field width, as the name may fill its field without a terminating zero.
    const size_t len = strnlen(name, width);
    int first = 0;
    int second = 0;
    if (len >= 3) {
        first = static_cast<unsigned char>(name[len - 2]);
        second = static_cast<unsigned char>(name[len - 1]);
    }
    // Turns the last two digits of the name into a number: the character codes of "00" give 10 *
    // 48 + 48 - 16 = 512, which is 0 modulo 256, so "07" gives 7 and "23" gives 23. A name shorter
    // than 3 characters gives 240.
    return static_cast<uint8_t>((10 * first + second - 16) & 0xFF);
}

Result FindFileV30(int userID, const NET_DVR_FINDFILE_COND* cond, int* handle) noexcept {
    SDK_LOG_INF("NET_DVR_FindFile_V30 lUserID[%d]", userID);
    *handle = -1;
    UserCtrlInstance* uc = GetUserCtrl();
    NETSDK_TRY(uc->CheckUserIndex(userID));
    // Both times must be present in the condition and pass CheckTimeSeq before any session is
    // made.
    if (cond == nullptr || CheckTimeSeq(&cond->struStartTime, &cond->struStopTime) != 0) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    CNetSearchInterface* engine = GetNetSearchInterface();
    if (!engine->NetSearchInit(SEARCH_TYPE_FILE).ok()) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    tagNET_DVR_SEARCH_FILE_PARAM p;
    // The request is handed on as raw bytes with its full size, so padding and unset fields must
    // be zero.
    std::memset(&p, 0, sizeof p);
    p.lChannel = cond->lChannel;
    p.dwFileType = cond->dwFileType;
    p.dwLockState = cond->dwLockState;
    p.dwUseCardNumber = cond->dwUseCardNumber;
    std::memcpy(p.byCardNumber, cond->byCardNumber, sizeof p.byCardNumber);
    p.struStartTime = cond->struStartTime;
    p.struStopTime = cond->struStopTime;
    // If the lookup fails and leaves this 0, the old find command is chosen.
    uint32_t version = 0;
    uc->GetDvrProtocolVersion(userID, &version).Ignore();
    // Points at p on this stack, which is enough because InitSearchModule copies the request
    // during StartSearch.
    const tagNET_DVR_SEARCH_PARAM sp{
        0, version <= kLastOldProtocolVersion ? kCmdFindFileOld : kCmdFindFile, 0, &p, sizeof p};
    int h = -1;
    if (const Result r = engine->StartSearch(userID, SEARCH_TYPE_FILE, &h, &sp); !r.ok()) {
        engine->NetSearchFini(SEARCH_TYPE_FILE).Ignore();
        return r;
    }
    *handle = h;
    return kOk;
}

Result FindNextFileV30(int handle, NET_DVR_FINDDATA_V30* out, int32_t* result) noexcept {
    if (out == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    int32_t r = 0;
    // A record whose conversion failed also ends here: the error is returned, *result is not
    // written, and the record is already consumed, so the next call moves on to the following one.
    if (const Result s =
            GetNetSearchInterface()->SearchNext(handle, SEARCH_TYPE_FILE, out, sizeof *out, &r);
        !s.ok()) {
        SDK_LOG_ERR("[NET_DVR_FindNextFile_V30] SearchNext FAILED, handle=%d", handle);
        return s;
    }
    // Without a record the name in out is empty and would yield the type 240, so the type is
    // filled in only for a found file.
    if (r == kFindFound) {
        out->byFileType = FileTypeFromName(out->sFileName, sizeof out->sFileName);
    }
    *result = r;
    return kOk;
}

Result FindCloseV30(int handle) noexcept {
    SDK_LOG_INF("NET_DVR_FindClose_V30 lFindHandle[%d]", handle);
    CNetSearchInterface* engine = GetNetSearchInterface();
    // A stop that fails returns at once, and NetSearchFini is not called for it.
    NETSDK_TRY(engine->StopSearch(handle, SEARCH_TYPE_FILE));
    engine->NetSearchFini(SEARCH_TYPE_FILE).Ignore();
    return kOk;
}

}  // namespace netsdk
