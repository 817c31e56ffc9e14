// Device bytes into every wire-to-caller conversion and the ability walk.
// The first byte picks the routine; the rest is the device's record, cut
// or zero-padded to the record's wire size in a buffer of exactly that
// size. The caller record is converted back to the wire as well.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "module/config/ConfigRecords.h"
#include "module/config/ConfigRequest.h"

using namespace netsdk::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto records = AllRecords();
    const size_t pick = data[0] % (records.size() + 1);
    ++data;
    --size;
    if (pick == records.size()) {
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
