// The search module: one engine with two session tables, file searches
// (link type 2) and log searches (link type 3), and the work of the
// record-file search exports.
#ifndef NET_SDK_NETSEARCHENGINE_H
#define NET_SDK_NETSEARCHENGINE_H

#include <cstdint>

#include <netsdk/NetSdkSearch.h>
#include "base/globalcontrol/Result.h"
#include "module/ModuleSession.h"
#include "module/query/NetSearchFile.h"
#include "module/query/NetSearchLog.h"

namespace netsdk {

class CNetSearchInterface {
public:
    virtual ~CNetSearchInterface() = default;
    // Raises the use count of the type's table.
    virtual Result NetSearchInit(int32_t type) = 0;
    virtual Result NetSearchFini(int32_t type) = 0;
    // Starts a search of the type for the user and writes its handle.
    virtual Result StartSearch(int userID, int32_t type, int* handle,
                               const tagNET_DVR_SEARCH_PARAM* param) = 0;
    virtual Result StopSearch(int handle, int32_t type) = 0;
    // The session's find-next (see CNetSearchBase::SearchNext).
    virtual Result SearchNext(int handle, int32_t type, void* out, uint32_t length,
                              int32_t* result) = 0;
};

using CNetSearchFileModule = CBaseModule<CNetSearchBase, UID_LINK_FILE_SEARCH, CNetSearchFile>;
using CNetSearchLogModule = CBaseModule<CNetSearchBase, UID_LINK_LOG_SEARCH, CNetSearchLog>;

class CNetSearchEngine final : public CNetSearchInterface,
                               public CNetSearchLogModule,
                               public CNetSearchFileModule {
public:
    CNetSearchEngine();
    Result NetSearchInit(int32_t type) override;
    Result NetSearchFini(int32_t type) override;
    Result StartSearch(int userID, int32_t type, int* handle,
                       const tagNET_DVR_SEARCH_PARAM* param) override;
    Result StopSearch(int handle, int32_t type) override;
    Result SearchNext(int handle, int32_t type, void* out, uint32_t length,
                      int32_t* result) override;

private:
    template <typename Module>
    Result Start(int userID, int* handle, const tagNET_DVR_SEARCH_PARAM* param);
};

CNetSearchInterface* GetNetSearchInterface() noexcept;

// ------------------------------------------------------------ the exports' work

// The record-file search of the user's channel (the device command by the
// device's protocol version); writes its find handle.
Result FindFileV30(int userID, const NET_DVR_FINDFILE_COND* cond, int* handle) noexcept;
// One found file, or how the search stands, into *result.
Result FindNextFileV30(int handle, NET_DVR_FINDDATA_V30* out, int32_t* result) noexcept;
Result FindCloseV30(int handle) noexcept;

// The file type of a found file: the two-digit number its name ends with
// (0xF0 for names of fewer than three characters).
uint8_t FileTypeFromName(const char* name, size_t width) noexcept;

}  // namespace netsdk

#endif
