// The record tables of the configuration family, for the dispatchers, the
// request path's size checks and the SDK's own tests.
#ifndef NET_SDK_CONFIG_TABLES_H
#define NET_SDK_CONFIG_TABLES_H

#include "module/config/ConfigEngine.h"

namespace netsdk::config {

// Gives access to the layouts of the compression, recording, audio, IP channel and stream records
// by reference. A Record holds the wire size, the caller size and the field list, so a size check
// and a conversion can work from the same description. The references are const, so users can read
// a layout but not change it. The functions take no arguments and do not throw.
const Record& CompressionV30Record() noexcept;
const Record& CompressionRecord() noexcept;
const Record& CompressionExRecord() noexcept;
const Record& RecordRecord() noexcept;
const Record& RecordV30Record() noexcept;
const Record& TalkAudioRecord() noexcept;
const Record& AudioInRecord() noexcept;
const Record& CabacRecord() noexcept;
const Record& RecordPackRecord() noexcept;
const Record& DescNodeRecord() noexcept;
const Record& IpParaOldRecord() noexcept;
const Record& IpParaV31Record() noexcept;
const Record& IpParaV40Record() noexcept;
const Record& DevInfoV31Record() noexcept;
const Record& DevInfoOldRecord() noexcept;
const Record& ChanInfoRecord() noexcept;
const Record& StreamModeRecord() noexcept;
const Record& PuStreamRecord() noexcept;
const Record& DevChanRecord() noexcept;
const Record& MediaServerRecord() noexcept;
const Record& IpServerStreamRecord() noexcept;
const Record& DdnsStreamRecord() noexcept;
const Record& UrlStreamRecord() noexcept;
const Record& EasyDdnsStreamRecord() noexcept;

}  // namespace netsdk::config

#endif
