// Result packets of every file and log search into a session's receive
// function, each record handed out by find-next as it arrives.
//
// Input: byte 0 picks the device command, byte 1 the caller's record form
// (bit 0) and the device description of a renumbering matrix (bit 1);
// then events, each a big-endian u16 n: 0xFFFF and one byte is a link
// status (9, 10, 41, 73 by the byte's low two bits), otherwise the next n
// bytes (fewer at the end) are one frame after its length word. Every
// frame is a copy exactly its size and every out record a block exactly
// the caller's size, so a read or write past either is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <netsdk/NetSdk.h>
#include "base/protocol/CommandLink.h"
#include "module/query/NetSearchFile.h"
#include "module/query/NetSearchLog.h"

using namespace netsdk;

namespace {

struct Target {
    uint32_t command;
    bool log;
    uint32_t requestLen;
    uint32_t outLen[2];
};

constexpr Target kTargets[] = {
    {0x111040, false, 148, {188, 188}},    {0x30100, false, 148, {188, 152}},
    {0x90413, false, 484, {456, 456}},     {0x1110C1, false, 6208, {112, 112}},
    {0x1110F0, false, 156, {148, 148}},    {0x111148, false, 140, {132, 132}},
    {0x111158, false, 136, {128, 128}},    {0x30D06, false, 148, {40, 40}},
    {0x30D21, false, 24, {40, 40}},        {0x116003, false, 368, {196, 196}},
    {0x115004, false, 140, {176, 176}},    {0x11500A, false, 64, {6196, 6196}},
    {0x11500B, false, 124, {6196, 6196}},  {0x30E00, true, 112, {100, 12072}},
    {0x111000, true, 112, {312, 12072}},   {0x111001, true, 112, {12072, 12072}},
    {0x111002, true, 112, {12072, 12072}}, {0x111003, true, 52, {4612, 4612}},
    {0x11500C, true, 64, {448, 448}},      {0x11501F, true, 16, {128, 128}},
};
constexpr size_t kTargetNum = sizeof kTargets / sizeof kTargets[0];
constexpr uint32_t kStatuses[4] = {RECV_STATUS_ERROR, RECV_STATUS_TIMEOUT, RECV_STATUS_ALLOC,
                                   RECV_STATUS_CLOSED};

volatile uint8_t g_sink;

bool Start() {
    static const bool started = [] {
        NET_DVR_Init();
        NET_DVR_SetLogPrint(FALSE);
        return true;
    }();
    return started;
}

// Hands out every buffered record; each must be found.
void Drain(CNetSearchBase* s, uint8_t* out, uint32_t outLen) {
    while (s->Buffered() != 0) {
        int32_t result = 0;
        const Result r = s->SearchNext(out, outLen, &result);
        if (result != 1000 && r.ok()) {
            std::abort();
        }
        uint8_t x = 0;
        for (uint32_t i = 0; i < outLen; ++i) {
            x ^= out[i];
        }
        g_sink = x;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Start() || size < 2) {
        return 0;
    }
    const Target& t = kTargets[data[0] % kTargetNum];
    const uint32_t outLen = t.outLen[data[1] & 1];
    std::unique_ptr<CNetSearchBase> s(t.log ? static_cast<CNetSearchBase*>(new CNetSearchLog())
                                            : new CNetSearchFile());
    std::unique_ptr<uint8_t[]> request(new uint8_t[t.requestLen]());
    if (!s->InitSearchModule(0, 1, t.command, request.get(), t.requestLen).ok() ||
        !s->SearchInit().ok()) {
        std::abort();
    }
    if ((data[1] & 2) != 0) {
        USER_DATA dev{};
        dev.channelCount = 4;
        dev.alarmInputs = 2;
        dev.alarmOutputs = 40;  // more than 32: the numbers move down
        s->SetUserData(CNetSearchLog::kMatrixRenumberVersion, dev);
    }
    std::unique_ptr<uint8_t[]> out(new uint8_t[outLen]);
    size_t at = 2;
    while (at + 2 <= size) {
        const uint32_t n = (uint32_t{data[at]} << 8) | data[at + 1];
        at += 2;
        int r = 0;
        if (n == 0xFFFF) {
            if (at >= size) {
                break;
            }
            r = CNetSearchBase::RecvDataCallBack(s.get(), nullptr, 0, kStatuses[data[at++] & 3]);
        } else {
            const size_t take = n < size - at ? n : size - at;
            const size_t len = take + 4;
            std::unique_ptr<uint8_t[]> frame(new uint8_t[len]);
            frame[0] = static_cast<uint8_t>(len >> 24);
            frame[1] = static_cast<uint8_t>(len >> 16);
            frame[2] = static_cast<uint8_t>(len >> 8);
            frame[3] = static_cast<uint8_t>(len);
            std::memcpy(frame.get() + 4, data + at, take);
            at += take;
            r = CNetSearchBase::RecvDataCallBack(s.get(), frame.get(), static_cast<uint32_t>(len),
                                                 RECV_STATUS_DATA);
        }
        Drain(s.get(), out.get(), outLen);
        if (r != 0) {
            break;  // the receive thread would end here
        }
    }
    s->SessionStop();
    return 0;
}
