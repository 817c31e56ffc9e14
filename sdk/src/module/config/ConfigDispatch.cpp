// The four dispatchers: lookup tables from a structure code or a public
// command to its routine.
#include <algorithm>

#include "module/config/ConfigRecords.h"
#include "module/config/ConfigTables.h"

namespace netsdk::config {

namespace {

ConvRc RecordV30(void* wire, void* caller, int direction) noexcept {
    return g_fConV30RecordCfg(wire, caller, direction, 0);
}

constexpr CodeKey kBaseTable[] = {
    {kCodeCompression, g_fConCompressionStru},
    {kCodeRecord, g_fConRecordStru},
    {kCodeCompressionEx, g_fConCompressionEXStru},
    {kCodeRecordV30, RecordV30},
    {kCodeCompressionV30, g_fConCompressionV30Stru},
    {kCodeTalkAudio, g_fConfigTalkAudioType},
    {kCodeAudioIn, g_fConfigAudioInCfg},
};
constexpr CodeKey kOutCmdTable[] = {
    {NET_DVR_GET_STREAM_CABAC, g_fConCABACCfgStru},
    {NET_DVR_SET_STREAM_CABAC, g_fConCABACCfgStru},
    {NET_DVR_GET_RECORD_PACK, g_fConRecordPackStru},
    {NET_DVR_SET_RECORD_PACK, g_fConRecordPackStru},
};

// The keys the build check of the request rows sees are the keys served.
template <size_t N, size_t M>
constexpr bool SameKeys(const CodeKey (&table)[N], const uint32_t (&keys)[M]) {
    if (N != M) {
        return false;
    }
    for (size_t i = 0; i < N; ++i) {
        if (table[i].key != keys[i] || table[i].routine == nullptr) {
            return false;
        }
    }
    return true;
}
static_assert(SameKeys(kBaseTable, kBaseCodes));
static_assert(SameKeys(kOutCmdTable, kOutCommands));

template <size_t N>
RoutineFn Find(const CodeKey (&table)[N], uint32_t key) {
    const auto it = std::find_if(std::begin(table), std::end(table),
                                 [key](const CodeKey& k) { return k.key == key; });
    return it == std::end(table) ? nullptr : it->routine;
}

}  // namespace

std::span<const RecordEntry> AllRecords() noexcept {
    static const RecordEntry entries[] = {
        {"g_fConCompressionStru", &CompressionRecord(), g_fConCompressionStru},
        {"g_fConCompressionEXStru", &CompressionExRecord(), g_fConCompressionEXStru},
        {"g_fConCompressionV30Stru", &CompressionV30Record(), g_fConCompressionV30Stru},
        {"g_fConRecordStru", &RecordRecord(), g_fConRecordStru},
        {"g_fConV30RecordCfg", &RecordV30Record(), RecordV30},
        {"g_fConfigTalkAudioType", &TalkAudioRecord(), g_fConfigTalkAudioType},
        {"g_fConfigAudioInCfg", &AudioInRecord(), g_fConfigAudioInCfg},
        {"g_fConCABACCfgStru", &CabacRecord(), g_fConCABACCfgStru},
        {"g_fConRecordPackStru", &RecordPackRecord(), g_fConRecordPackStru},
        {"g_ConDescNodeStru", &DescNodeRecord(), g_ConDescNodeStru},
        {"IpParaCfgConvert", &IpParaOldRecord(), IpParaCfgConvert},
        {"IpParaCfgV31Convert", &IpParaV31Record(), IpParaCfgV31Convert},
        {"IpParaCfgV40Convert", &IpParaV40Record(), IpParaCfgV40Convert},
        {"IpDevInfoV31Convert", &DevInfoV31Record(), IpDevInfoV31Convert},
        {"IpDevInfoConvert", &DevInfoOldRecord(), IpDevInfoConvert},
        {"IpChanInfoConvert", &ChanInfoRecord(), IpChanInfoConvert},
        {"StreamModeConvert", &StreamModeRecord(), StreamModeConvert},
        {"PuStreamCfgConvert", &PuStreamRecord(), PuStreamCfgConvert},
        {"DevChanInfoConvert", &DevChanRecord(), DevChanInfoConvert},
        {"StreamMediaServCfgConvert", &MediaServerRecord(), StreamMediaServCfgConvert},
        {"IpServerStreamConvert", &IpServerStreamRecord(), IpServerStreamConvert},
        {"DDNSStreamCovert", &DdnsStreamRecord(), DDNSStreamCovert},
        {"URLStreamCovert", &UrlStreamRecord(), URLStreamCovert},
        {"EasyDDNSStreamConvert", &EasyDdnsStreamRecord(), EasyDDNSStreamConvert},
    };
    return entries;
}

ConvRc g_fConvertBaseParam(uint32_t code, void* wire, void* caller, int direction,
                           uint32_t) noexcept {
    const RoutineFn f = Find(kBaseTable, code);
    return f == nullptr ? kConvNoRoutine : f(wire, caller, direction);
}

ConvRc g_fConvertBaseParamByOutCmd(uint32_t command, void* wire, void* caller, int direction,
                                   uint32_t) noexcept {
    const RoutineFn f = Find(kOutCmdTable, command);
    return f == nullptr ? kConvNoRoutine : f(wire, caller, direction);
}

ConvRc g_fConvertBatchParam(uint32_t, uint32_t, void*, void*, int) noexcept {
    // No command of this family carries one record per ID.
    return kConvNoRoutine;
}

ConvRc g_fConvertIPParam(uint32_t code, void* wire, void* caller, int direction,
                         uint32_t version) noexcept {
    switch (code) {
        case kCodeIpParaCfg:
            return IpParaCfgConvert(wire, caller, direction);
        case kCodeIpParaCfgV31:
            // At or below this version the device has no V31 wire form.
            return version > kIpV31FromAbove ? IpParaCfgV31Convert(wire, caller, direction)
                                             : kConvNoRoutine;
        case kCodeIpParaCfgV40:
            return IpParaCfgV40Convert(wire, caller, direction);
        default:
            return kConvNoRoutine;
    }
}

}  // namespace netsdk::config
