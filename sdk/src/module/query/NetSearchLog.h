// The log search session (link type 3): the operation logs of older and
// later recorders, the log of an analytics device, of a matrix and of an
// alarm host, the face-match alarm log and the face database list. Unlike
// the file search, find-next reports a failed link (1004) before anything
// the device said about the search.
#ifndef NET_SDK_NETSEARCHLOG_H
#define NET_SDK_NETSEARCHLOG_H

#include <cstdint>

#include "module/query/NetSearchBase.h"
#include "module/query/SearchRecords.h"

namespace netsdk {

class CNetSearchLog final : public CNetSearchBase {
public:
    // The device version whose matrix log counts channels, alarm inputs and
    // alarm outputs from its own counts on.
    static constexpr uint32_t kMatrixRenumberVersion = 0x0300209C;

    struct Command;

    CNetSearchLog() : CNetSearchBase(UID_LINK_LOG_SEARCH) {}
    // A command without a row, or a buffer that cannot be had, fails the
    // start (error 41).
    Result SearchInit() override;
    // The caller's record is chosen by the out length where a log has two
    // forms (100 or 12072 bytes for 0x30E00, 312 or 12072 for 0x111000);
    // a length that fits no form is refused with 17 and hands out nothing.
    Result SearchNext(void* out, uint32_t length, int32_t* result) override;
    Result InitSearchModule(int userID, int handle, uint32_t command, const void* request,
                            uint32_t length) override;
    Result PackMessage(uint8_t* body, uint32_t* length) override;
    Result AddInfo(const uint8_t* records, uint32_t count, uint64_t newTotal,
                   uint32_t bytes) override;

private:
    const Command* m_row = nullptr;
    tagNET_DVR_SEARCH_LOG_PARAM m_logParam{};
    tagNET_DVR_ALARMHOST_SEARCH_LOG_PARAM m_alarmHostParam{};
    VcaFindPicCond m_faceMatchParam{};
    tagNET_VCA_DATABASE_COND m_databaseParam{};
};

}  // namespace netsdk

#endif
