// Shared pieces of the search suites: wire byte builders and a session
// driven without a device (its requests packed, its result packets fed to
// the receive function as the link would deliver them).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/protocol/CommandLink.h"
#include "module/query/NetSearchFile.h"
#include "module/query/NetSearchLog.h"

namespace search_test {

using Bytes = std::vector<uint8_t>;

// A zeroed caller record on the heap (some are large).
template <typename T>
std::unique_ptr<T> Zeroed() {
    return std::make_unique<T>();
}

// A record-file search request with every field set: channel 3, every file
// type, locked files, a card number, 10:00 to 11:30 on 1 May 2024.
inline netsdk::tagNET_DVR_SEARCH_FILE_PARAM RecordFileRequest() {
    netsdk::tagNET_DVR_SEARCH_FILE_PARAM r{};
    r.lChannel = 3;
    r.dwFileType = 0xFF;
    r.dwLockState = 1;
    r.dwUseCardNumber = 1;
    std::memcpy(r.byCardNumber, "ABCDEFGHIJKLMNOPQRST", 20);
    r.struStartTime = __fTIME{2024, 5, 1, 10, 0, 0};
    r.struStopTime = __fTIME{2024, 5, 1, 11, 30, 0};
    r.byOption = 2;
    return r;
}

// A wire record of n zero bytes, filled field by field (big-endian).
class Wire {
public:
    explicit Wire(size_t n) : m_b(n, 0) {}
    Wire& U8(size_t off, uint8_t v) {
        m_b.at(off) = v;
        return *this;
    }
    Wire& U16(size_t off, uint16_t v) {
        m_b.at(off) = static_cast<uint8_t>(v >> 8);
        m_b.at(off + 1) = static_cast<uint8_t>(v);
        return *this;
    }
    Wire& U32(size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            m_b.at(off + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
        }
        return *this;
    }
    // Six u32: year, month, day, hour, minute, second.
    Wire& Time(size_t off, std::initializer_list<uint32_t> fields) {
        size_t i = 0;
        for (uint32_t f : fields) {
            U32(off + 4 * i++, f);
        }
        return *this;
    }
    Wire& Raw(size_t off, const Bytes& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            m_b.at(off + i) = bytes[i];
        }
        return *this;
    }
    Wire& Text(size_t off, const std::string& text) {
        return Raw(off, Bytes(text.begin(), text.end()));
    }
    const Bytes& bytes() const { return m_b; }
    operator const Bytes&() const { return m_b; }

private:
    Bytes m_b;
};

inline Bytes Fill(size_t n, uint8_t v) {
    return Bytes(n, v);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// One frame of a search link as the receive thread hands it over: its
// length word (counting itself), the packet type, then the rest.
inline Bytes Frame(uint32_t type, const Bytes& rest = {}) {
    Wire head(8);
    head.U32(0, static_cast<uint32_t>(8 + rest.size())).U32(4, type);
    return Concat({head, rest});
}

// A packet 27 announcing count records and holding records.
inline Bytes Records(uint32_t count, const Bytes& records) {
    return Frame(27, Concat({Wire(4).U32(0, count), records}));
}

template <typename T>
Bytes BytesOf(const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    return Bytes(p, p + sizeof v);
}

// A session of class S, started on no link: its request is stored and its
// buffer prepared, and what the device would send is fed to it directly.
template <typename S>
class Session {
public:
    Session() : m_s(new S()) {}
    S* operator->() { return m_s.get(); }
    S* get() { return m_s.get(); }

    netsdk::Result Init(uint32_t command, const void* request, uint32_t length) {
        return m_s->InitSearchModule(0, 5, command, request, length);
    }
    template <typename T>
    netsdk::Result Init(uint32_t command, const T& request) {
        return Init(command, &request, sizeof request);
    }
    // Init and SearchInit, both expected to succeed.
    template <typename T>
    void Start(uint32_t command, const T& request) {
        ASSERT_TRUE(Init(command, request).ok());
        ASSERT_TRUE(m_s->SearchInit().ok());
    }
    Bytes Body() {
        uint8_t buf[netsdk::CNetSearchBase::kRequestBufLen];
        std::memset(buf, 0xCC, sizeof buf);
        uint32_t n = 0;
        EXPECT_TRUE(m_s->PackMessage(buf, &n).ok());
        return Bytes(buf, buf + n);
    }
    // Delivers one frame (a copy exactly its size) with status 0.
    int Feed(const Bytes& frame) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[frame.size()]);
        std::memcpy(copy.get(), frame.data(), frame.size());
        return S::RecvDataCallBack(m_s.get(), copy.get(), static_cast<uint32_t>(frame.size()),
                                   netsdk::RECV_STATUS_DATA);
    }
    int Status(uint32_t status) { return S::RecvDataCallBack(m_s.get(), nullptr, 0, status); }
    // One find-next; the result code, or -1 when the call failed.
    int32_t Next(void* out, uint32_t length, netsdk::Result* why = nullptr) {
        int32_t result = -1;
        const netsdk::Result r = m_s->SearchNext(out, length, &result);
        if (why != nullptr) {
            *why = r;
        }
        return r.ok() || result == 1000 ? result : -1;
    }
    template <typename T>
    int32_t Next(T* out, netsdk::Result* why = nullptr) {
        return Next(out, sizeof *out, why);
    }

private:
    std::unique_ptr<S> m_s;
};

using FileSession = Session<netsdk::CNetSearchFile>;
using LogSession = Session<netsdk::CNetSearchLog>;

// A 0x111040 device record.
inline Bytes FileRecord(const std::string& name, uint32_t start, uint32_t stop, uint32_t size,
                        const std::string& card = "", uint8_t locked = 0) {
    return Wire(80).Text(0, name).U32(32, start).U32(36, stop).U32(40, size).Text(44, card).U8(
        76, locked);
}

inline void ExpectTime(const __fTIME& t, std::initializer_list<uint32_t> fields) {
    const std::vector<uint32_t> f(fields);
    EXPECT_EQ(
        (std::vector<uint32_t>{t.dwYear, t.dwMonth, t.dwDay, t.dwHour, t.dwMinute, t.dwSecond}), f);
}

}  // namespace search_test
