/*
 * Runs the log search session from one table row per device command. The row's family says which
 * parameter record holds the request and how the body is laid out; its form function chooses the
 * caller's record from the out length. InitSearchModule stores the request, SearchInit prepares
 * the store, PackMessage builds the body, AddInfo keeps the device's records as they came, and
 * SearchNext has ConvertLog translate one. A command without a row is accepted at first, but the
 * later steps then find m_row null and refuse it.
 */
#include "module/query/NetSearchLog.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <netsdk/NetSdk.h>
#include "base/sdklog/SdkLog.h"
#include "module/query/SearchWire.h"

namespace netsdk {

using namespace search_wire;

namespace {

// Groups commands by request. The general and matrix families both keep theirs in m_logParam and
// differ only in the body PackMessage writes.
enum class Family { kGeneral, kMatrix, kAlarmHost, kFaceMatch, kDatabase };

// Names one conversion: the device's record length on the left, the caller's record on the right.
// kNone means the out length suits no record of the command.
enum class Form {
    kNone,
    kOldToLog,     // 68 -> tagNET_DVR_LOG
    kOldToLogV30,  // 68 -> tagNET_DVR_LOG_V30
    kPdc,          // 4492 -> tagNET_DVR_PDC_QUERY
    kLogV30,       // 4492 -> tagNET_DVR_LOG_V30
    kSmart,        // 11932 -> tagNET_DVR_LOG_V30
    kMatrix,       // 4492 -> tagNET_DVR_LOG_V30, renumbered
    kAlarmHost,    // 4500 -> tagNET_DVR_ALARMHOST_LOG_RET
    kFaceMatch,    // 328 -> tagNET_VCA_FACESNAP_MATCH_ALARM_LOG
    kDatabase,     // 128 -> tagNET_VCA_DATABASE_PARAM
};

// The face match and database records also carry their own length in their first word, which
// ConvertLog compares with these values.
constexpr uint32_t kFaceMatchWireLen = 328;
constexpr uint32_t kDatabaseWireLen = 128;
constexpr uint32_t kSmartRecordLen = 11932;

// ------------------------------------------------------------ conversions

// What every later log record has up to its info length.
void LogV30Head(const uint8_t* rec, tagNET_DVR_LOG_V30& o) {
    GetUtc(rec, &o.struTime);
    o.dwMajorType = GetBE32(rec + 4);
    o.dwMinorType = GetBE32(rec + 8);
    std::memcpy(o.byField32, rec + 12, 16);
    std::memcpy(o.byField48, rec + 28, 16);
    // The address is copied to a local because the converter takes a non-const pointer and rec is
    // const. It takes 24 bytes, 44 to 67, so the five words follow at 68 to 87.
    U_IN_ADDR addr;
    std::memcpy(&addr, rec + 44, sizeof addr);
    config::ipv4_6Convert(&addr, &o.struAddress, config::kDeviceToCaller, 0);
    for (uint32_t i = 0; i < 5; ++i) {
        o.dwWord[i] = GetBE32(rec + 68 + 4 * i);
    }
    o.dwInfoLen = GetBE32(rec + 88);
}

// The older record's head, the address printed from its host-order value.
template <typename T>
void OldHead(const uint8_t* rec, T& o, char* ipv4, uint32_t* words) {
    // The two caller's records share these field names but keep the address text and the words in
    // different places, so those come in as pointers. The address is a plain four-byte IPv4 here,
    // so the words start at 48 and end the record at 68.
    GetUtc(rec, &o.struTime);
    o.dwMajorType = GetBE32(rec + 4);
    o.dwMinorType = GetBE32(rec + 8);
    std::memcpy(o.byField32, rec + 12, 16);
    std::memcpy(o.byField48, rec + 28, 16);
    config::g_Ipv4toStr(GetBE32(rec + 44), ipv4);
    for (uint32_t i = 0; i < 5; ++i) {
        words[i] = GetBE32(rec + 48 + 4 * i);
    }
}

// Channels, alarm inputs and alarm outputs beyond the device's own counts
// move into the SDK's numbering, which gives the device's own ones 32 each.
void RenumberMatrix(tagNET_DVR_LOG_V30& o, const USER_DATA& dev) {
    // With 16 channels, channel 16 stays 16 and channel 17 becomes 17 + (32 - 16) = 33, the first
    // number after the device's own 32. The device type and the two minor types exempt the channel
    // only; alarm inputs and outputs are still moved.
    if (o.dwWord[1] > dev.channelCount && dev.deviceType != 100 && o.dwMinorType != 124 &&
        o.dwMinorType != 125) {
        o.dwWord[1] += 32u - dev.channelCount;
    }
    if (o.dwWord[3] > dev.alarmInputs) {
        o.dwWord[3] += 32u - dev.alarmInputs;
    }
    if (o.dwWord[4] > dev.alarmOutputs) {
        o.dwWord[4] += 32u - dev.alarmOutputs;
    }
}

// Each case fills a zeroed record and copies it to out in one piece at the end, so a refused
// record leaves out untouched. The caller must have matched the out length to the form, because no
// length is passed in. The records with long info text are built on the heap to spare the stack.
Result ConvertLog(Form form, const uint8_t* rec, void* out, uint32_t protocolVersion,
                  const USER_DATA& dev) {
    switch (form) {
        case Form::kOldToLog: {
            tagNET_DVR_LOG o{};
            OldHead(rec, o, o.sIpV4, o.dwWord);
            std::memcpy(out, &o, sizeof o);
            return kOk;
        }
        case Form::kOldToLogV30: {
            auto o = std::make_unique<tagNET_DVR_LOG_V30>();
            OldHead(rec, *o, o->struAddress.sIpV4, o->dwWord);
            std::memcpy(out, o.get(), sizeof *o);
            return kOk;
        }
        case Form::kPdc: {
            tagNET_DVR_PDC_QUERY o{};
            GetUtc(rec, &o.struStartTime);
            GetUtc(rec + 68, &o.struEndTime);
            // The two words change places: the one at 76 goes to dwWord48 and the one at 72 to
            // dwWord52. The end time sits at 68, where the other log records have their first
            // word.
            o.dwWord48 = GetBE32(rec + 76);
            o.dwWord52 = GetBE32(rec + 72);
            std::memcpy(out, &o, sizeof o);
            return kOk;
        }
        case Form::kLogV30:
        case Form::kSmart:
        case Form::kMatrix: {
            auto o = std::make_unique<tagNET_DVR_LOG_V30>();
            LogV30Head(rec, *o);
            // Lengths in 64 bits: a length near 2^32 cannot wrap to a small copy.
            const uint64_t len = o->dwInfoLen;
            uint64_t copy = 0;
            // The forms treat an oversized length differently: this one copies no text at all, the
            // smart form copies up to its limit. In both cases dwInfoLen still tells the caller
            // the length the device gave.
            if (form == Form::kLogV30) {
                copy = len >= 1 && len <= kLogInfoLenV30 ? len : 0;
            } else if (form == Form::kSmart) {
                copy = std::min<uint64_t>(len, kLogInfoLenSmart);
            } else {
                // The matrix text runs 55 bytes past its stated length, so a length of 10 copies
                // 65 bytes and a length of 0 copies 55. A length of 0xFFFFFFFF gives 4294967350
                // and is capped; in 32 bits the sum would have been 54.
                copy = std::min<uint64_t>(len + 55, kLogInfoLenV30);
            }
            std::memcpy(o->sInfo, rec + 92, static_cast<size_t>(copy));
            // Must follow LogV30Head, which fills the words being renumbered. Other protocol
            // versions keep the device's numbers.
            if (form == Form::kMatrix && protocolVersion == CNetSearchLog::kMatrixRenumberVersion) {
                RenumberMatrix(*o, dev);
            }
            std::memcpy(out, o.get(), sizeof *o);
            return kOk;
        }
        case Form::kAlarmHost: {
            auto o = std::make_unique<tagNET_DVR_ALARMHOST_LOG_RET>();
            GetTime(rec, &o->struTime);
            std::memcpy(o->byField24, rec + 24, 32);
            U_IN_ADDR addr;
            std::memcpy(&addr, rec + 56, sizeof addr);
            config::ipv4_6Convert(&addr, &o->struAddress, config::kDeviceToCaller, 0);
            for (uint32_t i = 0; i < 3; ++i) {
                o->wWord[i] = GetBE16(rec + 80 + 2 * i);
            }
            o->dwInfoLen = GetBE32(rec + 96);
            // The text is cut at the record's capacity while dwInfoLen keeps the device's figure,
            // so it can exceed the text handed out.
            std::memcpy(o->sInfo, rec + 100, std::min<uint64_t>(o->dwInfoLen, kLogInfoLenV30));
            std::memcpy(out, o.get(), sizeof *o);
            return kOk;
        }
        case Form::kFaceMatch: {
            // A first word other than 328 means another record layout, so nothing past it is read.
            if (GetBE32(rec) != kFaceMatchWireLen) {
                return Fail(NET_DVR_ERR_VERSION_MISMATCH);
            }
            tagNET_VCA_FACESNAP_MATCH_ALARM_LOG o{};
            // This is the size of the caller's record, not the 328 of the device's.
            o.dwSize = sizeof o;
            // The similarity arrives in thousandths: 875 becomes 0.875.
            o.fSimilarity = static_cast<float>(GetBE16(rec + 4) / 1000.0);
            for (uint32_t i = 0; i < 3; ++i) {
                o.dwWord[i] = GetBE32(rec + 8 + 4 * i);
            }
            o.dwWordLast = GetBE32(rec + 244);
            // The converters take non-const pointers, so they work on a copy and the const record
            // stays as it was. The blacklist part begins at 68 and the device part at 248, with
            // the last word between them at 244.
            uint8_t wire[kFaceMatchWireLen];
            std::memcpy(wire, rec, sizeof wire);
            config::VcaBlackListInfoConvert(wire + 68, &o.struBlackListInfo,
                                            config::kDeviceToCaller);
            config::VcaDevInfoConvert(wire + 248, &o.struDevInfo, config::kDeviceToCaller);
            std::memcpy(out, &o, sizeof o);
            return kOk;
        }
        case Form::kDatabase: {
            // The same length check as for the face match, here against 128.
            if (GetBE32(rec) != kDatabaseWireLen) {
                return Fail(NET_DVR_ERR_VERSION_MISMATCH);
            }
            tagNET_VCA_DATABASE_PARAM o{};
            o.dwSize = sizeof o;
            o.dwWord4 = GetBE32(rec + 4);
            o.dwWord8 = GetBE32(rec + 8);
            std::memcpy(o.byText12, rec + 12, sizeof o.byText12);
            std::memcpy(o.byText44, rec + 44, sizeof o.byText44);
            std::memcpy(out, &o, sizeof o);
            return kOk;
        }
        case Form::kNone:
            break;
    }
    // Reached for kNone, which SearchNext already turns away before it asks for a record.
    return Fail(NET_DVR_ERR_PARAMETER);
}

}  // namespace

// One device command of the log search.
struct CNetSearchLog::Command {
    uint32_t command;
    Family family;
    uint32_t bodyLen;
    uint32_t recordLen;
    // The highest announced total AddInfo still accepts, also given to PrepareResults.
    uint32_t limit;
    // The caller's record for an out length.
    Form (*form)(uint32_t length);
};

namespace {

using Row = CNetSearchLog::Command;

// For commands with a single caller's record: a larger buffer will do, a smaller one gives kNone.
template <Form F, uint32_t Len>
Form AtLeast(uint32_t length) {
    return length >= Len ? F : Form::kNone;
}
// Here the length is the only sign of which record the caller wants, so it must match exactly;
// even a larger buffer is refused. LogForms follows the same rule.
Form OldForms(uint32_t length) {
    return length == sizeof(tagNET_DVR_LOG)       ? Form::kOldToLog
           : length == sizeof(tagNET_DVR_LOG_V30) ? Form::kOldToLogV30
                                                  : Form::kNone;
}
Form LogForms(uint32_t length) {
    return length == sizeof(tagNET_DVR_PDC_QUERY) ? Form::kPdc
           : length == sizeof(tagNET_DVR_LOG_V30) ? Form::kLogV30
                                                  : Form::kNone;
}
constexpr uint32_t kV30 = sizeof(tagNET_DVR_LOG_V30);

// The smart log keeps fewer records because each is larger: 500 of 11932 bytes are 5966000 bytes,
// against 8984000 for 2000 of 4492.
constexpr Row kCommands[] = {
    {kCmdLogOld, Family::kGeneral, 56, 68, 2000, OldForms},
    {kCmdLog, Family::kGeneral, 56, 4492, 2000, LogForms},
    {kCmdLogSmart, Family::kGeneral, 56, kSmartRecordLen, 500, AtLeast<Form::kSmart, kV30>},
    {kCmdLogMatrix, Family::kMatrix, 112, 4492, 2000, AtLeast<Form::kMatrix, kV30>},
    {kCmdLogAlarmHost, Family::kAlarmHost, 60, 4500, 2000,
     AtLeast<Form::kAlarmHost, sizeof(tagNET_DVR_ALARMHOST_LOG_RET)>},
    {kCmdLogFaceMatch, Family::kFaceMatch, 64, kFaceMatchWireLen, 2000,
     AtLeast<Form::kFaceMatch, sizeof(tagNET_VCA_FACESNAP_MATCH_ALARM_LOG)>},
    {kCmdFaceDatabase, Family::kDatabase, 16, kDatabaseWireLen, 2000,
     AtLeast<Form::kDatabase, sizeof(tagNET_VCA_DATABASE_PARAM)>},
};

}  // namespace

Result CNetSearchLog::InitSearchModule(int userID, int handle, uint32_t command,
                                       const void* request, uint32_t length) {
    SetCommon(userID, handle, command);
    m_row = FindRow(kCommands, command);
    if (request == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // The request of an unknown command is kept as a general one and the call succeeds; the
    // missing row makes the later steps fail.
    const Family family = m_row != nullptr ? m_row->family : Family::kGeneral;
    void* target = &m_logParam;
    uint32_t size = sizeof m_logParam;
    switch (family) {
        case Family::kAlarmHost:
            target = &m_alarmHostParam;
            size = sizeof m_alarmHostParam;
            break;
        case Family::kFaceMatch:
            target = &m_faceMatchParam;
            size = sizeof m_faceMatchParam;
            break;
        case Family::kDatabase:
            target = &m_databaseParam;
            size = sizeof m_databaseParam;
            break;
        case Family::kGeneral:
        case Family::kMatrix:
            break;
    }
    // A short request overwrites only the front of the parameter record and the rest keeps its
    // earlier content. A long one is cut to the record's size.
    std::memcpy(target, request, std::min(length, size));
    return kOk;
}

Result CNetSearchLog::SearchInit() {
    // These values replace the caller's first two words for this command. PackMessage sends them
    // as the first eight bytes of the body, so this has to run before it.
    if (m_command == kCmdLogSmart) {
        m_logParam.dwWord0 = 4;
        m_logParam.dwWord4 = 162;
    }
    // A buffer that cannot be had fails the start: a search that could
    // keep no record would end as if the device had found nothing.
    const bool known = m_row != nullptr;
    return PrepareResults(known, known ? m_row->limit : 0, known ? m_row->recordLen : 0);
}

Result CNetSearchLog::PackMessage(uint8_t* body, uint32_t* length) {
    if (body == nullptr || length == nullptr || m_row == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // Several bodies are longer than the fields written below, and the remainder must go out as
    // zeros: the alarm host's fields end at 52 of 60 bytes, the database's at 4 of 16.
    std::memset(body, 0, m_row->bodyLen);
    const tagNET_DVR_SEARCH_LOG_PARAM& g = m_logParam;
    switch (m_row->family) {
        case Family::kGeneral:
            PutBE32(body, g.dwWord0);
            PutBE32(body + 4, g.dwWord4);
            PutTime(body + 8, g.struStartTime);
            PutTime(body + 32, g.struStopTime);
            break;
        case Family::kMatrix:
            PutBE32(body, g.dwWord0);
            PutBE32(body + 4, g.dwWord4);
            // The matrix block sits between the two words and the times, so it may fill bytes 8 to
            // 63 at most. The times then end the body at 112.
            std::memcpy(body + 8, g.byMatrix, sizeof g.byMatrix);
            PutTime(body + 64, g.struStartTime);
            PutTime(body + 88, g.struStopTime);
            break;
        case Family::kAlarmHost:
            PutBE16(body, m_alarmHostParam.wWord0);
            PutBE16(body + 2, m_alarmHostParam.wWord2);
            PutTime(body + 4, m_alarmHostParam.struStartTime);
            PutTime(body + 28, m_alarmHostParam.struStopTime);
            break;
        case Family::kFaceMatch: {
            // A copy, because the converter takes a non-const pointer and the stored request
            // should stay unchanged for another packing.
            VcaFindPicCond c = m_faceMatchParam;
            config::VcaFindPicCondConvert(body, &c, config::kCallerToDevice);
            break;
        }
        case Family::kDatabase:
            PutBE32(body, m_databaseParam.dwWord0);
            break;
    }
    *length = m_row->bodyLen;
    return kOk;
}

Result CNetSearchLog::AddInfo(const uint8_t* records, uint32_t count, uint64_t newTotal,
                              uint32_t bytes) {
    if (!m_results.Held() || m_row == nullptr) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    // The total is compared, not the packet's count: with the smart log's limit of 500, a packet
    // that makes it 501 is dropped whole and still reported as success.
    if (newTotal > m_row->limit) {
        return kOk;
    }
    // An analytics device may send its last record shorter than a slot.
    KeepRecords(records, count, bytes, m_command == kCmdLogSmart);
    return kOk;
}

Result CNetSearchLog::SearchNext(void* out, uint32_t length, int32_t* result) {
    if (out == nullptr || result == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    if (m_row == nullptr) {
        return Fail(NET_DVR_ERR_CALL_ORDER);
    }
    // The form is chosen anew on each call, so one session can hand out different records when the
    // caller changes the length between calls.
    const Form form = m_row->form(length);
    if (form == Form::kNone) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // Unlike the file search's lambda, this one can fail: a length word that does not match makes
    // ConvertLog return a version mismatch, which is passed to HandOut. The protocol version and
    // device data matter to the matrix form alone.
    return HandOut(out, length, result, FlagOrder::kLinkFirst, [&](uint8_t* rec) {
        return ConvertLog(form, rec, out, m_protocolVersion, m_userData);
    });
}

}  // namespace netsdk
