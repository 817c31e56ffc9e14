// Exported record-file search.
#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkSearch.h>
#include "export/source/ExportBarrier.h"
#include "module/query/NetSearchEngine.h"

using namespace netsdk;

// On success the returned handle is what NET_DVR_FindNextFile_V30 and finally
// NET_DVR_FindClose_V30 expect; -1 means that no search was opened.
LONG NET_DVR_FindFile_V30(LONG lUserID, LPNET_DVR_FINDFILE_COND pFindCond) noexcept {
    return ExportValue(LONG{-1}, [&](LONG& out) {
        int handle = -1;
        const Result r = FindFileV30(lUserID, pFindCond, &handle);
        out = handle;
        return r;
    });
}

LONG NET_DVR_FindNextFile_V30(LONG lFindHandle, LPNET_DVR_FINDDATA_V30 lpFindData) noexcept {
    return ExportValue(LONG{-1}, [&](LONG& out) {
        int32_t result = -1;
        const Result r = FindNextFileV30(lFindHandle, lpFindData, &result);
        // This is the engine's result number and not a handle. It reaches the caller only when the
        // call itself succeeded; otherwise the export returns -1.
        out = result;
        return r;
    });
}

BOOL NET_DVR_FindClose_V30(LONG lFindHandle) noexcept {
    return ExportBool([&] { return FindCloseV30(lFindHandle); });
}
