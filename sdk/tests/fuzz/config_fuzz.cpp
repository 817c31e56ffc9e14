// Device bytes into every wire-to-caller conversion, the batch routines and
// the ability walk. The first byte picks the routine; the rest is the
// device's record (for a batch: a count byte, then the records), cut or
// zero-padded to the wire size in a buffer of exactly that size. The caller
// record is converted back to the wire as well.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "module/config/ConfigRecords.h"
#include "module/config/ConfigRequest.h"
#include <encrypt/sdk_encrypt.h>

using orvo::encrypt::CredentialSecrets;
using orvo::encrypt::SetCredentialSecrets;

using namespace netsdk::config;

namespace {

// The batch commands and the record each carries (by registry name).
struct Batch {
    uint32_t command;
    const char* record;
};
constexpr Batch kBatches[] = {
    {3017, "ConvertVideoTriggerParam"},  {5072, "ITSOverlapCfgConvert"},
    {6017, "ConvertStreamSrcInfo"},      {6019, "ConvertStreamRecordInfo"},
    {6021, "ConvertStreamRecordStatus"}, {6136, "BatchDefaultVideoEffectConvert"}};

const Record* Named(const char* name) {
    for (const RecordEntry& e : AllRecords()) {
        if (std::string(e.name) == name) {
            return e.record;
        }
    }
    std::abort();
}

void RunBatch(const Batch& b, const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    const uint32_t count = data[0] % 4;
    const Record& r = *Named(b.record);
    const size_t n = count == 0 ? 1 : count;
    auto* wire = static_cast<uint8_t*>(std::calloc(n * r.wireSize, 1));
    auto* caller = static_cast<uint8_t*>(std::calloc(n * r.callerSize, 1));
    std::memcpy(wire, data + 1, std::min(size - 1, n * r.wireSize));
    if (g_fConvertBatchParam(b.command, count, wire, caller, 1) == kConvOk) {
        std::memset(wire, 0, n * r.wireSize);
        (void)g_fConvertBatchParam(b.command, count, wire, caller, 0);
    }
    std::free(caller);
    std::free(wire);
}

}  // namespace

// The user records scramble their names: a constant of the fuzzer's own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CredentialSecrets s;
    s.simple_xor = 0x5A5AA5A5u;
    s.magic_multiplier = 1;
    SetCredentialSecrets(s);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto records = AllRecords();
    const size_t batches = std::size(kBatches);
    const size_t pick = data[0] % (records.size() + batches + 1);
    ++data;
    --size;
    if (pick >= records.size() && pick < records.size() + batches) {
        RunBatch(kBatches[pick - records.size()], data, size);
        return 0;
    }
    if (pick == records.size() + batches) {
        auto* a = new NET_DVR_COMPRESSIONCFG_ABILITY{};
        auto* reply = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
        std::memcpy(reply, data, size);
        WalkAbilityReply(reply, static_cast<uint32_t>(size), a);
        if (a->dwAbilityNum > 12) {
            std::abort();
        }
        for (const auto& list : a->struAbilityNode) {
            if (list.dwNodeNum > 256) {
                std::abort();
            }
        }
        std::free(reply);
        delete a;
        return 0;
    }
    const RecordEntry& e = records[pick];
    auto* wire = static_cast<uint8_t*>(std::calloc(e.record->wireSize, 1));
    auto* caller = static_cast<uint8_t*>(std::calloc(e.record->callerSize, 1));
    std::memcpy(wire, data, size < e.record->wireSize ? size : e.record->wireSize);
    if (e.routine(wire, caller, 1) == kConvOk) {
        std::memset(wire, 0, e.record->wireSize);
        (void)e.routine(wire, caller, 0);
    }
    std::free(caller);
    std::free(wire);
    return 0;
}
