/*
 * Turns a playback request into the bytes that open a device link, and turns the device's reply
 * back into sizes and a media header. The request kind picks the layout in both directions, and
 * for two layouts the command decides as well. Integers travel big-endian at fixed offsets, while
 * names, texts and blocks are copied as they are. Nothing is kept between calls, so the caller
 * owns all buffers. The position helper works on the caller's counters alone.
 */
#include "module/vod/VODRequest.h"

#include <cstring>

#include <netsdk/NetSdk.h>
#include "base/protocol/Protocol.h"

namespace netsdk {

namespace {

// Six big-endian words of a time at out.
void PutTime(uint8_t* out, const __fTIME& t) {
    PutBE32(out, t.dwYear);
    PutBE32(out + 4, t.dwMonth);
    PutBE32(out + 8, t.dwDay);
    PutBE32(out + 12, t.dwHour);
    PutBE32(out + 16, t.dwMinute);
    PutBE32(out + 20, t.dwSecond);
}

// Word i lands at byte 4 * i, so a record takes 24 bytes. A null record still writes its 24 zero
// bytes.
void PutWords(uint8_t* out, const uint32_t* words) {
    for (uint32_t i = 0; i < kVodTimeWords; ++i) {
        PutBE32(out + 4 * i, words != nullptr ? words[i] : 0);
    }
}

constexpr uint32_t kAddressBodyLen = 192;
// The sum is 4 for the channel, 24 for each of the two times and 2 single bytes.
constexpr uint32_t kTimeBodyLen = 54;
constexpr uint32_t kWordsBodyLen = 60;
// The last record ends at 100 + 24 = 124, and the 32 bytes after it are sent as zeros.
constexpr uint32_t kBlockBodyLen = 156;
constexpr uint32_t kFileReplyHead = 16;
constexpr uint32_t kTimeReplyLen = 28;

}  // namespace

Result PackVODRequestBody(const __VOD_PARA& para, const uint32_t* start, const uint32_t* stop,
                          uint8_t* out, uint32_t* length) {
    if (out == nullptr || length == nullptr) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    // The layouts below leave gaps that they never write, so the whole buffer is cleared first.
    // The length is also zeroed, so a refused request reports an empty body.
    std::memset(out, 0, kVodBodyBufLen);
    *length = 0;
    const VOD_TIME_REQUEST& t = para.u.struTime;
    switch (para.dwType) {
        case VOD_KIND_BY_TIME:
        case VOD_KIND_BY_TIME_FLAG:
            if (para.dwCommand == VOD_CMD_BY_ADDRESS) {
                U_IN_ADDR address{};
                __IPADDR caller = para.struAddress;
                config::ipv4_6Convert(&address, &caller, config::kCallerToDevice, 0);
                // The fields follow at fixed places: port at 24, texts at 28 and 92, channel at
                // 140, times at 144 and 168, end at 192. Bytes 26 and 27 stay zero. The option and
                // flag bytes of the short form are not sent here.
                std::memcpy(out, &address, sizeof address);
                PutBE16(out + 24, para.wPort);
                std::memcpy(out + 28, para.sText64, sizeof para.sText64);
                std::memcpy(out + 92, para.sText48, sizeof para.sText48);
                PutBE32(out + 140, static_cast<uint32_t>(t.lChannel));
                PutTime(out + 144, t.struStartTime);
                PutTime(out + 168, t.struStopTime);
                *length = kAddressBodyLen;
            } else {
                PutBE32(out, static_cast<uint32_t>(t.lChannel));
                PutTime(out + 4, t.struStartTime);
                PutTime(out + 28, t.struStopTime);
                out[52] = t.byOption;
                out[53] = para.dwType == VOD_KIND_BY_TIME_FLAG ? 1 : 0;
                *length = kTimeBodyLen;
            }
            return kOk;
        case VOD_KIND_BY_NAME:
        case VOD_KIND_BY_NAME_FLAG: {
            // A name without a terminator in its array counts as 1024 bytes, which both size
            // checks below then refuse.
            const size_t n = strnlen(para.u.sFileName, sizeof para.u.sFileName);
            if (para.dwCommand == VOD_CMD_BY_NAME_EX) {
                // The 5 extra bytes are the length word and the flag, so the longest name is 507
                // bytes. A 10-byte name puts its flag at offset 14 and gives a body of 15.
                if (n + 5 > kVodBodyBufLen) {
                    return Fail(NET_DVR_ERR_PARAMETER);
                }
                PutBE32(out, static_cast<uint32_t>(n));
                std::memcpy(out + 4, para.u.sFileName, n);
                out[4 + n] = para.dwType == VOD_KIND_BY_NAME_FLAG ? 1 : 0;
                *length = static_cast<uint32_t>(n + 5);
            } else {
                if (n > kVodBodyBufLen) {
                    return Fail(NET_DVR_ERR_PARAMETER);
                }
                // The bare form has no length word, terminator or flag, so kinds 1 and 3 give the
                // same body. An empty name gives a length of 0 and still succeeds.
                std::memcpy(out, para.u.sFileName, n);
                *length = static_cast<uint32_t>(n);
            }
            return kOk;
        }
        case VOD_KIND_BY_TIME_WORDS:
            PutBE32(out, static_cast<uint32_t>(t.lChannel));
            PutTime(out + 4, t.struStartTime);
            PutTime(out + 28, t.struStopTime);
            PutBE32(out + 52, t.dwWord[0]);
            PutBE32(out + 56, t.dwWord[1]);
            *length = kWordsBodyLen;
            return kOk;
        case VOD_KIND_BY_BLOCK: {
            const VOD_BLOCK_REQUEST& b = para.u.struBlock;
            // The first word repeats the length of the body itself. The time records come from the
            // start and stop arguments, not from the pointers inside the request.
            PutBE32(out, kBlockBodyLen);
            PutBE32(out + 4, static_cast<uint32_t>(b.lChannel));
            std::memcpy(out + 8, b.byBlock, sizeof b.byBlock);
            PutBE32(out + 40, b.dwWord);
            PutWords(out + 76, start);
            PutWords(out + 100, stop);
            *length = kBlockBodyLen;
            return kOk;
        }
        default:
            return Fail(NET_DVR_ERR_PARAMETER);
    }
}

Result ParseVODReply(uint32_t kind, const uint8_t* body, uint32_t length, VOD_REPLY_INFO* out) {
    if (out == nullptr || (body == nullptr && length != 0)) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    std::memset(out, 0, sizeof *out);
    if (IsByNameKind(kind)) {
        if (length < kFileReplyHead) {
            return Fail(NET_DVR_ERR_BAD_DATA);
        }
        const uint32_t headerLen = GetBE32(body + 12);
        // The length is known to be at least 16 here, so the subtraction cannot wrap. With a
        // header of 40, a reply of 56 bytes passes and one of 55 fails; bytes beyond the header
        // are ignored.
        if (headerLen > kVodHeaderBufLen || length - kFileReplyHead < headerLen) {
            return Fail(NET_DVR_ERR_BAD_DATA);
        }
        out->dwFileSize = GetBE32(body);
        out->dwTotalTime = GetBE32(body + 4);
        out->dwTotalFrames = GetBE32(body + 8);
        out->dwHeaderLen = headerLen;
        std::memcpy(out->byHeader, body + kFileReplyHead, headerLen);
        return kOk;
    }
    // Every kind that is not by name is read with this layout. Total time, total frames and the
    // header bytes stay zero from the memset.
    if (length < kTimeReplyLen) {
        return Fail(NET_DVR_ERR_BAD_DATA);
    }
    const uint64_t low = GetBE32(body);
    const uint64_t high = GetBE32(body + 4) & 0x7FFFFFFFu;  // the top bit is no part of it
    // The low word comes first in the reply. Words 0x10 and 0x80000001 give a total of 0x100000010
    // and a file size of 0x10.
    out->qwTotalLen = (high << 32) | low;
    out->dwFileSize = static_cast<uint32_t>(low);
    out->dwHeaderLen = GetBE32(body + 24);
    return kOk;
}

uint32_t VODPositionOf(uint32_t base, uint64_t count, uint64_t size) {
    // With base 20, count 5000 and size 10000 the unit is 100 and the result 20 + 50 = 70.
    // Rounding the unit down can push the sum past 100: size 250 gives unit 2, and a count of 250
    // then yields 125, which is cut to 99.
    const uint64_t unit = size / 100;
    const uint64_t pos = unit == 0 ? base : base + count / unit;
    return pos > 99 ? 99 : static_cast<uint32_t>(pos);
}

}  // namespace netsdk
