// The compression ability table of one channel: the SDK's ability record
// and, built on first use, a value list per ability type (a value and its
// text per entry). Types 0 to 6 come from the record; the channel
// configuration screen adds its own lists of types 7 to 10.
//
// The SDK fills the record on the reading worker; after that every call
// comes from the main thread. Texts handed out stay valid while the object
// lives: entries are only ever appended.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <netsdk/NetSdk.h>

namespace orvo::app {

class CCompressionCfgAbility {
public:
    struct Entry {
        int32_t value;
        std::shared_ptr<const std::string> text;  // UTF-8
    };
    using ValueList = std::vector<Entry>;

    CCompressionCfgAbility();
    CCompressionCfgAbility(const CCompressionCfgAbility&) = delete;
    CCompressionCfgAbility& operator=(const CCompressionCfgAbility&) = delete;

    // Builds the type's list from the record and enters it in the map: 0,
    // or -1 when memory runs out (the map then has no list for the type).
    int ParseByAbilityType(uint32_t type);
    uint32_t GetParamCount(uint32_t type);
    // 0 when the position is not below the count.
    int32_t GetParamValueByNo(uint32_t type, uint32_t position);
    // Null when the position is not below the count.
    const char* GetParamDescribeByNo(uint32_t type, uint32_t position);
    // The first entry with the value, or -1.
    int GetParamNoByValue(uint32_t type, int32_t value);
    // The first entry's text, or "(error)" when no entry has the value.
    const char* GetParamDescribeByValue(uint32_t type, int32_t value);
    // Appends an entry (the text is copied); with skipPresent set a value
    // that the list has already is not added again. 0, or -1 when memory
    // runs out. A type first met here never reads the record.
    int PushCustomParam(uint32_t type, int32_t value, const char* text, bool skipPresent);

    // The record the SDK fills (dwSize 160232); first member, by value.
    NET_DVR_COMPRESSIONCFG_ABILITY m_struAbility;

private:
    // The type's list, parsed on first use; null when it cannot be built.
    std::shared_ptr<const ValueList> list(uint32_t type);
    std::map<uint32_t, std::shared_ptr<ValueList>> m_mapParamList;
};

}  // namespace orvo::app
