// The file search session (link type 2): every search whose results are
// records of stored media - recorded files (the record-file export),
// events, motion search, pictures, record labels, inquest files,
// network-storage targets, files of a PC recorder, face blacklists and
// snapshots. For each device command a table row fixes the request record,
// the request body, the device's result record with its conversion into
// the caller's record, and how many records the search keeps.
#ifndef NET_SDK_NETSEARCHFILE_H
#define NET_SDK_NETSEARCHFILE_H

#include <cstdint>

#include "module/query/NetSearchBase.h"
#include "module/query/SearchRecords.h"

namespace netsdk {

class CNetSearchFile final : public CNetSearchBase {
public:
    // The largest request record (the motion search's).
    static constexpr uint32_t kMaxRequestLen = sizeof(tagNET_DVR_SMART_SEARCH_PARAM);

    struct Command;

    CNetSearchFile() : CNetSearchBase(UID_LINK_FILE_SEARCH) {}
    Result SearchInit() override;
    Result SearchNext(void* out, uint32_t length, int32_t* result) override;
    // A record-file request of file type 7 without a card number asks for
    // type 9. A command without a row is accepted here and refused by
    // SearchInit (error 41), as is 0x90410, which has no result record.
    Result InitSearchModule(int userID, int handle, uint32_t command, const void* request,
                            uint32_t length) override;
    Result PackMessage(uint8_t* body, uint32_t* length) override;
    // A packet that takes the announced total past the command's limit is
    // dropped whole.
    Result AddInfo(const uint8_t* records, uint32_t count, uint64_t newTotal,
                   uint32_t bytes) override;

private:
    const Command* m_row = nullptr;
    alignas(8) uint8_t m_request[kMaxRequestLen] = {};
};

}  // namespace netsdk

#endif
