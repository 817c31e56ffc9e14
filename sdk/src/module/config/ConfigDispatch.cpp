// The four dispatchers: lookup tables from a structure code or a public
// command to its routine, and the registry of every wire record.
#include <algorithm>
#include <vector>

#include "module/config/ConfigRecords.h"
#include "module/config/ConfigTables.h"

namespace netsdk::config {

namespace {

// Gives g_fConV30RecordCfg the three-argument shape that a plain routine has in kBaseTable and in
// AllRecords. The fourth argument is fixed at 0, so the version handed to g_fConvertBaseParam does
// not reach this record.
ConvRc RecordV30(void* wire, void* caller, int direction) noexcept {
    return g_fConV30RecordCfg(wire, caller, direction, 0);
}

// Builds a row whose routine also takes the version. The plain pointer stays null on purpose: Run
// picks the call by which pointer is set, and SameKeys rejects a row with both or neither.
constexpr CodeKey Versioned(uint32_t key, VersionedFn fn) {
    return CodeKey{key, nullptr, fn};
}

// Structure codes served by g_fConvertBaseParam. The rows must stand in the same order as
// kBaseCodes, since SameKeys compares them index by index; a new code goes into both lists at the
// same place.
constexpr CodeKey kBaseTable[] = {
    {kCodeCompression, g_fConCompressionStru},
    {kCodeRecord, g_fConRecordStru},
    {kCodeCompressionEx, g_fConCompressionEXStru},
    {kCodeRecordV30, RecordV30},
    {kCodeCompressionV30, g_fConCompressionV30Stru},
    {kCodeTalkAudio, g_fConfigTalkAudioType},
    {kCodeAudioIn, g_fConfigAudioInCfg},
    // network
    {kCodeNet, g_fConNetStru},
    {kCodeNetApp, g_fConNETAPPStru},
    Versioned(kCodeNetOther, g_fConNetStru_Other),
    {kCodeNetV30, g_fConV30NetCfg},
    {kCodeNetMulti, g_fConMultiCardNetCfg},
    // picture, OSD, video output, preview
    Versioned(kCodePic, g_fConPicStru),
    {kCodePreview, g_fConPreviewStru},
    {kCodeVideoOut, g_fConVideoOutStru},
    {kCodePicEx, g_fConPicStru_EX},
    {kCodeShowString, g_fConShowString},
    {kCodeShowStringEx, g_fConShowString_EX},
    Versioned(kCodePicV30, g_fConV30PicCfg),
    {kCodePreviewV30, g_fConV30PreviewStru},
    {kCodeVideoOutV30, g_fConV30VideoOut},
    {kCodeShowStringV30, g_fConV30ShowString},
    {kCodeDehaze, g_fConfigCameraFogremoveCfg},
    // alarm inputs and outputs, exceptions, auxiliary outputs
    {kCodeAlarmIn, g_fConAlarmInStru},
    {kCodeAlarmOut, g_fConAlarmOutStru},
    {kCodeException, g_fConExceptionStru},
    {kCodeAuxOut, g_fConAuxOutStru},
    Versioned(kCodeAlarmInV30, g_fConV30AlarmInCfg),
    Versioned(kCodeAlarmOutV30, g_fConV30AlarmOutCfg),
    {kCodeAuxOutV30, g_fConV30AuxOutStru},
    {kCodeExceptionV30, g_fConV30ExceptionStru},
    // users
    {kCodeUser, g_fConUserStru},
    {kCodeUserEx, g_fConUserStru_EX},
    Versioned(kCodeUserV30, g_fConV30UserStru),
    // device, serial, decoder, cruise, zone, time, disks
    {kCodeDevice, g_fConDeviceStru},
    Versioned(kCodeDecoder, g_fConDecoderStru),
    {kCodeSerial, g_fConSerialStru},
    {kCodeTime, TimeStruConvert},
    {kCodeZone, g_fConZoneAndDSTStru},
    Versioned(kCodeCruise, g_fConCruisePara),
    {kCodeSerialV30, g_fConV30RS232Cfg},
    {kCodeDecoderV30, g_fConV30DecoderStru},
    {kCodeDisk, g_fConHDcfg},
    {kCodeDiskGroup, g_fConHDGroupcfg},
    {kCodeDeviceV40, g_fConDeviceV40Stru},
    // services
    {kCodeNtp, g_fConNTPStru},
    {kCodeDdns, g_fConDDNSStru},
    {kCodeEmailPara, g_fConEMAILStru},
    {kCodeNfs, g_fConNfsCfg},
    {kCodeDdnsEx, g_fConDDNSEXStru},
    {kCodeEmailCfg, g_fConUTCEmailCfg},
    Versioned(kCodeEmailV30, g_fConEmailCfgStru),
    {kCodeNetDisk, g_fConV30NfsCfg},
    {kCodeDdnsV30, g_fConDDNSV30Stru},
    // IP alarms
    {kCodeIpAlarmIn, g_fConIpAlarmIncfg},
    {kCodeIpAlarmOut, g_fConIpAlarmOutcfg},
};
// Public commands served by g_fConvertBaseParamByOutCmd. Two commands may share one routine, as
// 6001 and 6002 do; the row does not say which way to convert, so the caller must pass the
// direction that suits the command. No row here takes a version.
constexpr CodeKey kOutCmdTable[] = {
    {NET_DVR_GET_STREAM_CABAC, g_fConCABACCfgStru},
    {NET_DVR_SET_STREAM_CABAC, g_fConCABACCfgStru},
    {NET_DVR_GET_RECORD_PACK, g_fConRecordPackStru},
    {NET_DVR_SET_RECORD_PACK, g_fConRecordPackStru},
    {1114, g_fConSnmpV30CfgStru},
    {1115, g_fConSnmpV30CfgStru},
    {6001, DiskRaidInfoConvert},
    {6002, DiskRaidInfoConvert},
    {6005, DVRSynChronousIPCConvert},
    {6006, DVRSynChronousIPCConvert},
    {6008, IPCPassWDConvert},
    {6009, DevNetUsingInfoConvert},
    {6012, IPCNetConvert},
    {6013, ChannelRecordStatusConvert},
    {6014, ChannelRecordStatusConvert},
    {6100, IPAlarmInOutNumConvert},
    {6101, IPAlarmInCfgByGroupConvert},
    {6102, IPAlarmOutCfgbyGroupConvert},
    {6120, g_fConESATA_MINISAS_CfgStru},
    {6121, g_fConESATA_MINISAS_CfgStru},
    {6124, ConvertPOEAdapterType},
    {6125, ConvertPOEAdapterType},
    {6126, ConvertDigitalChannelState},
    {6201, AccessCameraInfoConvert},
    {155649, ConvertMenuOutputMode},
    {155650, ConvertMenuOutputMode},
};
// Commands whose routines take a record count as their first argument, which is why they have a
// key type and a dispatcher of their own instead of rows in kOutCmdTable.
constexpr BatchKey kBatchTable[] = {
    {3017, ConvertVideoTriggerParam},       {3018, ConvertVideoTriggerParam},
    {5072, BatchITSOverlapCfgConvert},      {5073, BatchITSOverlapCfgConvert},
    {6017, ConvertStreamSrcInfo},           {6018, ConvertStreamSrcInfo},
    {6019, ConvertStreamRecordInfo},        {6020, ConvertStreamRecordInfo},
    {6021, ConvertStreamRecordStatus},      {6022, ConvertStreamRecordStatus},
    {6136, BatchDefaultVideoEffectConvert},
};

// The keys the build check of the request rows sees are the keys served.
template <typename Key, size_t N, size_t M>
constexpr bool SameKeys(const Key (&table)[N], const uint32_t (&keys)[M]) {
    // Unequal lengths must be refused first, because the loop below indexes keys with the table's
    // bound.
    if (N != M) {
        return false;
    }
    for (size_t i = 0; i < N; ++i) {
        // Decided at compile time for each instantiation, so the branch not taken may name members
        // that the other key type does not have.
        if constexpr (std::is_same_v<Key, CodeKey>) {
            // The two null tests are equal when both pointers are set or both are null, so this
            // demands exactly one routine per row. With a routine and no versioned pointer it
            // compares false with true and the row passes.
            if (table[i].key != keys[i] ||
                (table[i].routine == nullptr) == (table[i].versioned == nullptr)) {
                return false;
            }
        } else {
            if (table[i].command != keys[i] || table[i].routine == nullptr) {
                return false;
            }
        }
    }
    return true;
}
// A key added to only one of the two lists, or added at different places in them, stops the build
// here instead of leaving a request row that no routine serves.
static_assert(SameKeys(kBaseTable, kBaseCodes));
static_assert(SameKeys(kOutCmdTable, kOutCommands));
static_assert(SameKeys(kBatchTable, kBatchCommands));

// Linear search that returns a pointer into the static table, or null for an unknown key. The
// first match wins, so a repeated key would always be served by its earlier row. SameKeys does not
// look for repeats within a table.
template <size_t N>
const CodeKey* Find(const CodeKey (&table)[N], uint32_t key) {
    const auto it = std::find_if(std::begin(table), std::end(table),
                                 [key](const CodeKey& k) { return k.key == key; });
    return it == std::end(table) ? nullptr : it;
}

// Common last step of the two CodeKey dispatchers. It takes the result of Find as it comes, null
// included, so neither dispatcher has to test for an unknown key itself.
ConvRc Run(const CodeKey* k, void* wire, void* caller, int direction, uint32_t version) {
    if (k == nullptr) {
        return kConvNoRoutine;
    }
    // The version goes only to versioned rows; a plain row ignores it. The pointer not tested here
    // is known to be set, because the build checks allow no row without a routine.
    return k->versioned != nullptr ? k->versioned(wire, caller, direction, version)
                                   : k->routine(wire, caller, direction);
}

}  // namespace

// Returns a view of one list that is built on the first call and not changed afterwards, so the
// span stays valid for later callers. The rows of this function come first, then those of each
// family.
std::span<const RecordEntry> AllRecords() noexcept {
    // Static so that the initializer of the full list below can read it without a capture. It must
    // be declared before that list, which copies these rows. RecordV30 stands in for
    // g_fConV30RecordCfg because an entry holds a three-argument routine.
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
    static const std::vector<RecordEntry> all = [] {
        std::vector<RecordEntry> v(std::begin(entries), std::end(entries));
        // Each family hands over its own rows and they are appended in this order. A new family of
        // records has to be named here, or its records stay out of the registry.
        for (auto family :
             {NetworkRecords(), PictureRecords(), AlarmRecords(), UserRecords(), DeviceRecords(),
              ServiceRecords(), TrafficRecords(), IpCameraRecords()}) {
            v.insert(v.end(), family.begin(), family.end());
        }
        return v;
    }();
    return all;
}

// Looks a structure code up in kBaseTable. An unknown code gives kConvNoRoutine, which is no
// failure: the caller may go on to another dispatcher. Any other value is the routine's own
// result.
ConvRc g_fConvertBaseParam(uint32_t code, void* wire, void* caller, int direction,
                           uint32_t version) noexcept {
    return Run(Find(kBaseTable, code), wire, caller, direction, version);
}

// Takes a version to match the signature of g_fConvertBaseParam but leaves it unnamed and passes
// 0. A versioned row added to kOutCmdTable would therefore see version 0 whatever the caller gave.
ConvRc g_fConvertBaseParamByOutCmd(uint32_t command, void* wire, void* caller, int direction,
                                   uint32_t) noexcept {
    return Run(Find(kOutCmdTable, command), wire, caller, direction, 0);
}

// Hands the count on unchanged, zero included; what a count means is left to the routine. The
// buffers are not looked at here either.
ConvRc g_fConvertBatchParam(uint32_t command, uint32_t count, void* wire, void* caller,
                            int direction) noexcept {
    const auto it = std::find_if(std::begin(kBatchTable), std::end(kBatchTable),
                                 [command](const BatchKey& k) { return k.command == command; });
    return it == std::end(kBatchTable) ? kConvNoRoutine
                                       : it->routine(count, wire, caller, direction);
}

// Serves three codes with a switch, since one of them depends on the version as well as on the
// code. The version has no effect on the other two.
ConvRc g_fConvertIPParam(uint32_t code, void* wire, void* caller, int direction,
                         uint32_t version) noexcept {
    switch (code) {
        case kCodeIpParaCfg:
            return IpParaCfgConvert(wire, caller, direction);
        // The comparison is strict: a version equal to kIpV31FromAbove is still turned away, and
        // one higher is converted. Turning away means kConvNoRoutine, so the caller sees the same
        // answer as for an unknown code and not an error.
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
