/*
 * Turns the raw ability record into one list of values and texts per type, and answers lookups by
 * position or by value from those lists. The getters go through list(), which parses a type on its
 * first request and serves the cached list afterwards, so the record must be filled before a type
 * is first asked for. PushCustomParam appends to the same map without parsing.
 */
#include "CCompressionCfgAbility.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include <orvo/base/String.h>

namespace orvo::app {

// The SDK writes the record as raw bytes, so the layout must match exactly: 8 + 12 lists * 13352 =
// 160232, and within a list 40 + 256 nodes * 52 = 13352.
static_assert(sizeof(NET_DVR_COMPRESSIONCFG_ABILITY) == 160232 &&
                  offsetof(NET_DVR_COMPRESSIONCFG_ABILITY, struAbilityNode) == 8 &&
                  sizeof(NET_DVR_ABILITY_LIST) == 13352 &&
                  offsetof(NET_DVR_ABILITY_LIST, dwNodeNum) == 36 &&
                  offsetof(NET_DVR_ABILITY_LIST, struDescNode) == 40 &&
                  sizeof(NET_DVR_DESC_NODE) == 52 && offsetof(NET_DVR_DESC_NODE, byDescribe) == 4,
              "compression ability record layout");

namespace {

const char kErrorText[] = "(error)";

// A node's text: the field up to its first zero byte, never past its 32
// bytes; UTF-8 when the bytes are, else read as GB 18030.
std::string nodeText(const BYTE (&field)[32]) {
    const char* bytes = reinterpret_cast<const char*>(field);
    // A text that fills all 32 bytes has no terminator, hence the bounded length.
    const std::size_t n = strnlen(bytes, sizeof field);
    const std::string_view raw(bytes, n);
    if (base::decodeUTF8(raw)) return std::string(raw);
    const base::String decoded = base::String::fromGB18030(raw);
    return decoded.isNil() ? std::string() : decoded.utf8();
}

}  // namespace

CCompressionCfgAbility::CCompressionCfgAbility() {
    std::memset(&m_struAbility, 0, sizeof m_struAbility);
}

int CCompressionCfgAbility::ParseByAbilityType(uint32_t type) {
    try {
        auto list = std::make_shared<ValueList>();
        // The counts come from the filled record; capping them here and below keeps the loops
        // inside the fixed arrays.
        const uint32_t lists =
            std::min<uint32_t>(m_struAbility.dwAbilityNum, NET_DVR_MAX_ABILITY_LIST);
        for (uint32_t i = 0; i < lists; ++i) {
            const NET_DVR_ABILITY_LIST& l = m_struAbility.struAbilityNode[i];
            if (l.dwAbilityType != type) continue;
            const uint32_t nodes = std::min<uint32_t>(l.dwNodeNum, NET_DVR_MAX_ABILITY_NODE);
            for (uint32_t j = 0; j < nodes; ++j) {
                const NET_DVR_DESC_NODE& node = l.struDescNode[j];
                // Negative values are left out, so positions count kept nodes only: values 3, -1,
                // 5 give 3 at position 0 and 5 at position 1.
                if (node.iValue < 0) continue;
                list->push_back({static_cast<int32_t>(node.iValue),
                                 std::make_shared<const std::string>(nodeText(node.byDescribe))});
            }
            break;
        }
        // A type the record lacks gets an empty list, which is cached too and not searched for
        // again.
        m_mapParamList[type] = std::move(list);
        return 0;
    } catch (const std::bad_alloc&) {
        // With no entry left, the next request for the type parses again.
        m_mapParamList.erase(type);
        return -1;
    }
}

std::shared_ptr<const CCompressionCfgAbility::ValueList> CCompressionCfgAbility::list(
    uint32_t type) {
    auto it = m_mapParamList.find(type);
    if (it == m_mapParamList.end()) {
        if (ParseByAbilityType(type) != 0) return nullptr;
        it = m_mapParamList.find(type);
        if (it == m_mapParamList.end()) return nullptr;
    }
    return it->second;
}

uint32_t CCompressionCfgAbility::GetParamCount(uint32_t type) {
    auto l = list(type);
    return l ? static_cast<uint32_t>(l->size()) : 0;
}

int32_t CCompressionCfgAbility::GetParamValueByNo(uint32_t type, uint32_t position) {
    auto l = list(type);
    return l && position < l->size() ? (*l)[position].value : 0;
}

const char* CCompressionCfgAbility::GetParamDescribeByNo(uint32_t type, uint32_t position) {
    auto l = list(type);
    // The pointer outlives the local l because the map's list still owns the text.
    return l && position < l->size() ? (*l)[position].text->c_str() : nullptr;
}

int CCompressionCfgAbility::GetParamNoByValue(uint32_t type, int32_t value) {
    auto l = list(type);
    if (!l) return -1;
    for (std::size_t i = 0; i < l->size(); ++i)
        if ((*l)[i].value == value) return static_cast<int>(i);
    return -1;
}

const char* CCompressionCfgAbility::GetParamDescribeByValue(uint32_t type, int32_t value) {
    auto l = list(type);
    if (l)
        for (const auto& e : *l)
            if (e.value == value) return e.text->c_str();
    return kErrorText;
}

int CCompressionCfgAbility::PushCustomParam(uint32_t type, int32_t value, const char* text,
                                            bool skipPresent) {
    try {
        auto it = m_mapParamList.find(type);
        if (it == m_mapParamList.end()) {
            it = m_mapParamList.emplace(type, std::make_shared<ValueList>()).first;
        } else if (skipPresent) {
            for (const auto& e : *it->second)
                if (e.value == value) return 0;
        }
        // Growing the vector moves the entries, but each string stays in its own allocation, so
        // texts handed out earlier remain valid.
        it->second->push_back({value, std::make_shared<const std::string>(text ? text : "")});
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

}  // namespace orvo::app
