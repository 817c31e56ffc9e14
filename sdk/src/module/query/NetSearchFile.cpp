/*
 * Runs the file search session from one table row per device command. InitSearchModule picks the
 * row and keeps a zero-padded copy of the caller's request. SearchInit prepares the result store
 * from the row's limit and record length, and PackMessage lets the row's packer build the
 * big-endian body. AddInfo keeps the device's records unconverted, and SearchNext converts one at
 * a time into the caller's record. The steps share m_row and m_request, so InitSearchModule has to
 * succeed first; without a row the other steps refuse.
 */
#include "module/query/NetSearchFile.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include <netsdk/NetSdk.h>
#include "base/sdklog/SdkLog.h"
#include "module/query/SearchWire.h"

namespace netsdk {

using namespace search_wire;

namespace {

// ------------------------------------------------------------ request bodies

void PackRecordFile(const uint8_t* request, uint8_t* body, uint32_t command) {
    const auto r = Load<tagNET_DVR_SEARCH_FILE_PARAM>(request);
    PutBE32(body, static_cast<uint32_t>(r.lChannel));
    PutBE32(body + 4, r.dwFileType);
    // The lock state pushes everything after it back by four bytes, and the option byte at 84
    // exists in this form only. The shorter form serves every other command packed here. Its stop
    // time at 56 takes 24 bytes and so ends exactly at the 80-byte body length.
    if (command == kCmdFindFile) {
        PutBE32(body + 8, r.dwLockState);
        PutBE32(body + 12, r.dwUseCardNumber);
        std::memcpy(body + 16, r.byCardNumber, sizeof r.byCardNumber);
        PutTime(body + 36, r.struStartTime);
        PutTime(body + 60, r.struStopTime);
        body[84] = r.byOption;
    } else {
        // The older body has no lock state.
        PutBE32(body + 8, r.dwUseCardNumber);
        std::memcpy(body + 12, r.byCardNumber, sizeof r.byCardNumber);
        PutTime(body + 32, r.struStartTime);
        PutTime(body + 56, r.struStopTime);
    }
}

// Bytes not written here go out as zero, because PackMessage clears the body first. The times are
// copied out of the const record since TimeConvert takes them by non-const pointer. Each becomes
// one four-byte value, not the 24-byte form PutTime writes.
void PackEvent(const uint8_t* request, uint8_t* body, uint32_t) {
    const auto r = Load<tagNET_DVR_SEARCH_EVENT_PARAM>(request);
    PutBE16(body, r.wMajorType);
    PutBE16(body + 2, r.wMinorType);
    __fTIME start = r.struStartTime;
    __fTIME stop = r.struStopTime;
    (void)config::TimeConvert(body + 4, &start, config::kCallerToDevice, 0);
    (void)config::TimeConvert(body + 8, &stop, config::kCallerToDevice, 0);
    // Only the low 16 bits of the clock's seconds fit the field, so the value starts again from 0
    // every 65536 seconds.
    PutBE16(body + 12, static_cast<uint16_t>(time(nullptr) & 0xFFFF));
    const uint8_t* u = r.byUnion;
    // The major type decides how the union is read, and its part of the body starts at byte 80.
    // Flags shrink from a byte to a bit: 64 flags fill bytes 80 to 87, which is why case 2 puts
    // its extra byte at 88, and 128 flags fill 80 to 95. Any other major type sends a zero union.
    switch (r.wMajorType) {
        case 0:
            PutFlags(body + 80, u, 64);
            break;
        case 1:
            PutFlags(body + 80, u, 128);
            break;
        case 2:
            PutFlags(body + 80, u, 64);
            body[88] = u[64];
            break;
        case 3:
            body[80] = u[0];
            break;
        case 100:
            PutBE32(body + 80, Load<uint32_t>(u));
            std::memcpy(body + 84, u + 4, 32);
            PutBE32(body + 116, Load<uint32_t>(u + 36));
            break;
        default:
            break;
    }
}

// The fields are read in place by offset, which avoids a second copy of the largest request record
// on the stack.
void PackSmartSearch(const uint8_t* request, uint8_t* body, uint32_t) {
    body[0] = request[offsetof(tagNET_DVR_SMART_SEARCH_PARAM, byValue0)];
    PutTime(body + 4,
            Load<__fTIME>(request + offsetof(tagNET_DVR_SMART_SEARCH_PARAM, struStartTime)));
    PutTime(body + 28,
            Load<__fTIME>(request + offsetof(tagNET_DVR_SMART_SEARCH_PARAM, struStopTime)));
    const uint8_t* grid = request + offsetof(tagNET_DVR_SMART_SEARCH_PARAM, byMotionScope);
    // Each cell is a byte in the request and a bit in the body, so a row advances kMotionCells
    // bytes on one side and an eighth of that on the other. The packed grid has to end by byte
    // 820, where the last value goes, which leaves it 768 bytes.
    for (uint32_t row = 0; row < kMotionRows; ++row) {
        PutFlags(body + 52 + row * (kMotionCells / 8), grid + row * kMotionCells, kMotionCells);
    }
    body[820] = request[offsetof(tagNET_DVR_SMART_SEARCH_PARAM, byValue6196)];
}

void PackIpsan(const uint8_t* request, uint8_t* body, uint32_t) {
    auto r = Load<tagNET_DVR_IPSAN_SERACH_PARAM>(request);
    // The storage target's address travels with its first octet last.
    config::ipv4_6Convert(reinterpret_cast<U_IN_ADDR*>(body), &r.struIP, config::kCallerToDevice,
                          1);
    PutBE16(body + 24, r.wPort);
}

// The first word repeats the body length of this command's table row, so the 140 here and the one
// in kCommands must change together. The same holds for the 136 in PackLabel.
void PackPicture(const uint8_t* request, uint8_t* body, uint32_t) {
    const auto r = Load<tagNET_DVR_FIND_PICTURE_PARAM>(request);
    PutBE32(body, 140);
    PutBE32(body + 4, static_cast<uint32_t>(r.lChannel));
    body[8] = r.byValue8;
    body[9] = r.byValue9;
    std::memcpy(body + 12, r.byRaw12, sizeof r.byRaw12);
    PutTime(body + 52, r.struStartTime);
    PutTime(body + 76, r.struStopTime);
}

void PackLabel(const uint8_t* request, uint8_t* body, uint32_t) {
    const auto r = Load<tagNET_DVR_FIND_LABEL>(request);
    PutBE32(body, 136);
    PutBE32(body + 4, static_cast<uint32_t>(r.lChannel));
    PutTime(body + 8, r.struStartTime);
    PutTime(body + 32, r.struStopTime);
    std::memcpy(body + 56, r.byRaw56, sizeof r.byRaw56);
    body[96] = r.byValue96;
}

// The record goes out byte for byte with no change of byte order, so it must already be in the
// device's layout and no longer than the row's 24-byte body.
void PackInquest2(const uint8_t* request, uint8_t* body, uint32_t) {
    std::memcpy(body, request, sizeof(tagNET_DVR_INQUEST_SEARCH));
}

void PackPcNvr(const uint8_t* request, uint8_t* body, uint32_t) {
    auto r = Load<tagNET_DVR_FIND_FILE_PCNVR>(request);
    config::ipv4_6Convert(reinterpret_cast<U_IN_ADDR*>(body), &r.struIP, config::kCallerToDevice,
                          0);
    PutBE16(body + 24, r.wPort);
    std::memcpy(body + 28, r.sText146, sizeof r.sText146);
    std::memcpy(body + 92, r.sText210, sizeof r.sText210);
    // The four words take bytes 140 to 155, directly before the raw block at 156. The stop time at
    // 220 then closes the body at 244.
    for (uint32_t i = 0; i < 4; ++i) {
        PutBE32(body + 140 + 4 * i, r.dwWord[i]);
    }
    std::memcpy(body + 156, r.byRaw276, sizeof r.byRaw276);
    PutTime(body + 196, r.struStartTime);
    PutTime(body + 220, r.struStopTime);
}

// The converter takes the device's side first whichever way it runs; the constant sets the
// direction. The request is loaded into a local that can be changed because the converter wants a
// non-const pointer. The two snapshot packers below work the same way.
void PackBlackList(const uint8_t* request, uint8_t* body, uint32_t) {
    auto r = Load<VcaBlackListCond>(request);
    config::BlackListCondConvert(body, &r, config::kCallerToDevice);
}

void PackSnapPic(const uint8_t* request, uint8_t* body, uint32_t) {
    auto r = Load<VcaFindPicCond>(request);
    config::VcaFindPicCondConvert(body, &r, config::kCallerToDevice);
}

void PackSnapPicAdv(const uint8_t* request, uint8_t* body, uint32_t) {
    auto r = Load<VcaFindPicAdvCond>(request);
    config::VcaFindPicAdvCondConvert(body, &r, config::kCallerToDevice);
}

// ------------------------------------------------------------ result records

template <typename T>
void Deliver(const T& record, void* out) {
    // Copies the whole record, so out must hold sizeof record bytes. SearchNext ensures this by
    // comparing the caller's length with callerLen before it converts. Going through memcpy also
    // means out needs no particular alignment.
    std::memcpy(out, &record, sizeof record);
}

// Starting from a zeroed record keeps fields the device does not send at zero. Times arrive as
// four-byte values here, unlike the 24-byte times of the request.
void ConvertRecordFile(uint8_t* rec, void* out) {
    NET_DVR_FINDDATA_V30 o{};
    GetText(rec, 32, o.sFileName);
    GetUtc(rec + 32, &o.struStartTime);
    GetUtc(rec + 36, &o.struStopTime);
    o.dwFileSize = GetBE32(rec + 40);
    GetText(rec + 44, 32, o.sCardNum);
    o.byLocked = rec[76];
    Deliver(o, out);
}

void ConvertRecordFileOld(uint8_t* rec, void* out) {
    tagNET_DVR_FIND_DATA o{};
    GetText(rec, 32, o.sFileName);
    GetUtc(rec + 32, &o.struStartTime);
    GetUtc(rec + 36, &o.struStopTime);
    o.dwFileSize = GetBE32(rec + 40);
    Deliver(o, out);
}

void ConvertEvent(uint8_t* rec, void* out) {
    tagNET_DVR_SEARCH_EVENT_RET o{};
    o.wMajorType = GetBE16(rec);
    o.wMinorType = GetBE16(rec + 2);
    GetUtc(rec + 4, &o.struStartTime);
    GetUtc(rec + 8, &o.struStopTime);
    // The channels arrive as 64 bits in eight bytes and are spread to one byte per channel.
    GetFlags(rec + 12, o.byChan, 64);
    uint8_t* u = o.byUnion;
    // The union starts at byte 56 of the device's record. Numbers are stored in host order, since
    // the caller reads the union's bytes as native fields. An unlisted major type leaves the union
    // zero.
    switch (o.wMajorType) {
        case 0:
        case 1:
            StoreHost32(u, GetBE32(rec + 56));
            break;
        case 2:
            StoreHost32(u, GetBE32(rec + 56));
            u[4] = rec[60];
            std::memcpy(u + 8, rec + 64, 32);
            // The minor type is passed along to the rule conversion, so it has to be converted
            // before this switch.
            config::VcaRuleEventConvert(rec + 96, u + 40, config::kDeviceToCaller, o.wMinorType);
            break;
        case 3:
            // The two bytes are followed by a gap in both layouts: the word is read at 64, not 58,
            // and stored at 8, not 2.
            u[0] = rec[56];
            u[1] = rec[57];
            StoreHost32(u + 8, GetBE32(rec + 64));
            StoreHost16(u + 12, GetBE16(rec + 68));
            StoreHost16(u + 14, GetBE16(rec + 70));
            break;
        case 100:
            StoreHost32(u, GetBE32(rec + 56));
            StoreHost32(u + 4, GetBE32(rec + 60));
            u[8] = rec[64];
            break;
        default:
            break;
    }
    Deliver(o, out);
}

void ConvertSmartSearch(uint8_t* rec, void* out) {
    tagNET_DVR_SMART_SEARCH_RET o{};
    GetTime(rec, &o.struStartTime);
    GetTime(rec + 24, &o.struStopTime);
    Deliver(o, out);
}

void ConvertIpsan(uint8_t* rec, void* out) {
    tagNET_DVR_IPSAN_SERACH_RET o{};
    std::memcpy(o.byData, rec, sizeof o.byData);
    Deliver(o, out);
}

void ConvertPicture(uint8_t* rec, void* out) {
    tagNET_DVR_FIND_PICTURE o{};
    config::PictureInfoConvert(rec, &o, config::kDeviceToCaller);
    Deliver(o, out);
}

void ConvertLabel(uint8_t* rec, void* out) {
    tagNET_DVR_FINDLABEL_DATA o{};
    std::memcpy(o.byLabelName, rec, sizeof o.byLabelName);
    GetUtc(rec + 40, &o.struTime);
    config::LabelIdentifyConvert(rec + 44, o.byLabelIdentify, config::kDeviceToCaller);
    Deliver(o, out);
}

void ConvertInquest(uint8_t* rec, void* out) {
    tagNET_DVR_INQUEST_FILEINFO o{};
    std::memcpy(o.byData, rec, sizeof o.byData);
    // The block before it is copied as it came; this word needs its byte order changed and is
    // therefore read separately.
    o.dwWord36 = GetBE32(rec + 36);
    Deliver(o, out);
}

void ConvertPcNvr(uint8_t* rec, void* out) {
    tagNET_DVR_FINDDATA_PCNVR o{};
    GetText(rec, 48, o.sFileName);
    GetUtc(rec + 48, &o.struStartTime);
    GetUtc(rec + 52, &o.struStopTime);
    o.dwFileSize = GetBE32(rec + 56);
    GetText(rec + 60, 40, o.sText);
    o.byValue = rec[100];
    Deliver(o, out);
}

void ConvertBlackList(uint8_t* rec, void* out) {
    tagNET_VCA_BLACKLIST_INFO o{};
    config::VcaBlackListInfoConvert(rec, &o, config::kDeviceToCaller);
    Deliver(o, out);
}

// Nothing is staged in a local record here, so any field the conversion leaves alone keeps what
// out held before. Both snapshot commands share this converter.
void ConvertSnapPic(uint8_t* rec, void* out) {
    // Straight into the cleared out record: the picture is most of it.
    config::VcaSubSnapPicDataConvert(rec, out, config::kDeviceToCaller);
}

}  // namespace

// One device command of the file search.
struct CNetSearchFile::Command {
    uint32_t command;
    uint32_t requestLen;  // the family's request record
    // When set, a request of another length is an error. When clear, a short request is padded
    // with zeros and a long one is cut.
    bool lengthRequired;  // else at most requestLen bytes of the caller's are copied
    uint32_t bodyLen;
    // The command is passed so that one packer can serve several layouts; PackRecordFile is the
    // one that looks at it.
    void (*pack)(const uint8_t* request, uint8_t* body, uint32_t command);
    uint32_t recordLen;  // the device's result record; 0: none
    uint32_t callerLen;  // the caller's result record
    void (*convert)(uint8_t* record, void* out);
    // The highest total AddInfo still accepts, also given to PrepareResults.
    uint32_t limit;
};

namespace {

using Row = CNetSearchFile::Command;
constexpr uint32_t kFileParamLen = sizeof(tagNET_DVR_SEARCH_FILE_PARAM);

// Each row's body length must match the offsets its packer writes, and its record length those its
// converter reads. Limit and record length together bound the memory: 4000 record files of 80
// bytes are 320000 bytes, while 2000 snapshots of 6196 bytes are 12392000. The row with null
// functions keeps its command known to InitSearchModule, though PackMessage and SearchInit refuse
// it.
constexpr Row kCommands[] = {
    {kCmdFindFile, kFileParamLen, false, 88, PackRecordFile, 80, sizeof(NET_DVR_FINDDATA_V30),
     ConvertRecordFile, 4000},
    {kCmdFindFileOld, kFileParamLen, false, 80, PackRecordFile, 44, sizeof(tagNET_DVR_FIND_DATA),
     ConvertRecordFileOld, 4000},
    {kCmdFindFileOther, kFileParamLen, false, 0, nullptr, 0, 0, nullptr, 0},
    {kCmdFindEvent, sizeof(tagNET_DVR_SEARCH_EVENT_PARAM), true, 336, PackEvent, 256,
     sizeof(tagNET_DVR_SEARCH_EVENT_RET), ConvertEvent, 4000},
    {kCmdSmartSearch, sizeof(tagNET_DVR_SMART_SEARCH_PARAM), true, 832, PackSmartSearch, 112,
     sizeof(tagNET_DVR_SMART_SEARCH_RET), ConvertSmartSearch, 4000},
    {kCmdFindIpsan, sizeof(tagNET_DVR_IPSAN_SERACH_PARAM), true, 36, PackIpsan, 148,
     sizeof(tagNET_DVR_IPSAN_SERACH_RET), ConvertIpsan, 4000},
    {kCmdFindPicture, sizeof(tagNET_DVR_FIND_PICTURE_PARAM), false, 140, PackPicture, 144,
     sizeof(tagNET_DVR_FIND_PICTURE), ConvertPicture, 4000},
    {kCmdFindLabel, sizeof(tagNET_DVR_FIND_LABEL), false, 136, PackLabel, 148,
     sizeof(tagNET_DVR_FINDLABEL_DATA), ConvertLabel, 4000},
    {kCmdFindInquest, kFileParamLen, false, 80, PackRecordFile, 40,
     sizeof(tagNET_DVR_INQUEST_FILEINFO), ConvertInquest, 40},
    {kCmdFindInquest2, sizeof(tagNET_DVR_INQUEST_SEARCH), true, 24, PackInquest2, 40,
     sizeof(tagNET_DVR_INQUEST_FILEINFO), ConvertInquest, 40},
    {kCmdFindPcNvr, sizeof(tagNET_DVR_FIND_FILE_PCNVR), false, 244, PackPcNvr, 104,
     sizeof(tagNET_DVR_FINDDATA_PCNVR), ConvertPcNvr, 4000},
    {kCmdFindBlackList, sizeof(VcaBlackListCond), true, 140, PackBlackList, 176,
     sizeof(tagNET_VCA_BLACKLIST_INFO), ConvertBlackList, 2000},
    {kCmdFindSnapPic, sizeof(VcaFindPicCond), true, 64, PackSnapPic, 6196,
     sizeof(tagNET_VCA_SUB_SNAPPIC_DATA), ConvertSnapPic, 2000},
    {kCmdFindSnapPicAdv, sizeof(VcaFindPicAdvCond), true, 120, PackSnapPicAdv, 6196,
     sizeof(tagNET_VCA_SUB_SNAPPIC_DATA), ConvertSnapPic, 2000},
};

// Evaluated at compile time, so a row too large for m_request or the request buffer stops the
// build. It compares the declared lengths only; the offsets inside a packer still have to be kept
// below bodyLen by hand.
constexpr bool RowsFit() {
    for (const Row& r : kCommands) {
        if (r.requestLen > CNetSearchFile::kMaxRequestLen ||
            r.bodyLen > CNetSearchBase::kRequestBufLen) {
            return false;
        }
    }
    return true;
}
static_assert(RowsFit(), "a request record or body does not fit its buffer");

}  // namespace

Result CNetSearchFile::InitSearchModule(int userID, int handle, uint32_t command,
                                        const void* request, uint32_t length) {
    SetCommon(userID, handle, command);
    const Command* row = FindRow(kCommands, command);
    if (row == nullptr) {
        SDK_LOG_DBG("[%d] file search of unknown command %#x", handle, command);
        // Clearing the row keeps a session that is initialised again from running on the row of
        // its earlier command.
        m_row = nullptr;
        return kOk;
    }
    if (request == nullptr || (row->lengthRequired && length != row->requestLen)) {
        SDK_LOG_ERR("[%d] search request of %u bytes for command %#x", handle, length, command);
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // The clearing makes a short request read as zeros past its end, and the smaller of the two
    // lengths keeps a long one inside the buffer.
    std::memset(m_request, 0, sizeof m_request);
    std::memcpy(m_request, request, std::min(length, row->requestLen));
    // Set only once the request is stored, so a new session whose request was refused still has no
    // row.
    m_row = row;
    // The inquest command shares this request record but keeps its file type. Type 7 with card use
    // 0 is sent as 9; type 7 with card use 1 stays 7. The change is made in the stored copy, which
    // is what PackMessage reads later.
    if (command == kCmdFindFile || command == kCmdFindFileOld) {
        auto r = Load<tagNET_DVR_SEARCH_FILE_PARAM>(m_request);
        if (r.dwFileType == 7 && r.dwUseCardNumber == 0) {
            r.dwFileType = 9;
            std::memcpy(m_request, &r, sizeof r);
        }
    }
    return kOk;
}

Result CNetSearchFile::SearchInit() {
    // 0x90410 has no result record: its search cannot start either.
    const bool known = m_row != nullptr && m_row->recordLen != 0;
    // Zeros stand in for the row's values when it is missing, since the row cannot be read then.
    return PrepareResults(known, known ? m_row->limit : 0, known ? m_row->recordLen : 0);
}

Result CNetSearchFile::PackMessage(uint8_t* body, uint32_t* length) {
    if (body == nullptr || length == nullptr || m_row == nullptr || m_row->pack == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // The packers rely on this: they skip gaps and unused union parts without writing them. The
    // body buffer must hold at least bodyLen bytes.
    std::memset(body, 0, m_row->bodyLen);
    m_row->pack(m_request, body, m_command);
    *length = m_row->bodyLen;
    return kOk;
}

Result CNetSearchFile::AddInfo(const uint8_t* records, uint32_t count, uint64_t newTotal,
                               uint32_t bytes) {
    if (!m_results.Held() || m_row == nullptr) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    // With a limit of 4000, a packet bringing the total to exactly 4000 is kept. One bringing it
    // to 4001 loses all its records, yet the call still reports success.
    if (newTotal > m_row->limit) {
        return kOk;
    }
    KeepRecords(records, count, bytes, false);
    return kOk;
}

Result CNetSearchFile::SearchNext(void* out, uint32_t length, int32_t* result) {
    if (out == nullptr || result == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    if (m_row == nullptr || m_row->convert == nullptr) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    // A longer buffer is accepted, as each command here has just one caller's record. The log
    // search differs: there the length can choose the record.
    if (length < m_row->callerLen) {
        // Too small for the caller's record: nothing is handed out.
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // HandOut supplies the stored record and the lambda only converts it. The size was checked
    // above because the converters receive no length themselves.
    return HandOut(out, length, result, FlagOrder::kSearchingFirst, [&](uint8_t* rec) {
        m_row->convert(rec, out);
        return kOk;
    });
}

}  // namespace netsdk
