// A compression ability record of 160232 bytes written by offset, as the
// SDK hands it over: the record's size and list count, lists of 13352 bytes
// (type, node count, nodes of 52 bytes with value and 32-byte text).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CompressionCfgAbility/CCompressionCfgAbility.h"

namespace abilitytest {

constexpr std::size_t kRecordSize = 160232;
constexpr std::size_t kListSize = 13352;
constexpr std::size_t kNodeSize = 52;

// An ability record written by offset, as the SDK hands it over.
class Record {
public:
    Record() : bytes_(kRecordSize, 0) { put(0, kRecordSize); }
    Record& lists(uint32_t count) {
        put(4, count);
        return *this;
    }
    // List i of the type with nodes (value, text); the node count may be
    // given apart from the nodes written.
    Record& list(std::size_t i, uint32_t type,
                 const std::vector<std::pair<int32_t, std::string>>& nodes,
                 long long nodeCount = -1) {
        const std::size_t base = 8 + i * kListSize;
        put(base, type);
        put(base + 36,
            nodeCount < 0 ? static_cast<uint32_t>(nodes.size()) : static_cast<uint32_t>(nodeCount));
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            const std::size_t node = base + 40 + n * kNodeSize;
            put(node, static_cast<uint32_t>(nodes[n].first));
            std::memcpy(&bytes_[node + 4], nodes[n].second.data(),
                        std::min<std::size_t>(nodes[n].second.size(), 32));
            put(node + 36, 0xFFFFFFFFu);  // the word after the text
        }
        return *this;
    }
    void into(orvo::app::CCompressionCfgAbility& a) const {
        static_assert(sizeof a.m_struAbility == kRecordSize);
        std::memcpy(&a.m_struAbility, bytes_.data(), kRecordSize);
    }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    void put(std::size_t at, uint32_t v) { std::memcpy(&bytes_[at], &v, 4); }
    std::vector<unsigned char> bytes_;
};

}  // namespace abilitytest
