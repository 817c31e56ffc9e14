// The configuration request path (see ConfigRequest.h).
#include "module/config/ConfigRequest.h"

#include <cstring>
#include <memory>
#include <new>

#include <netsdk/NetSdk.h>
#include <netsdk/NetSdkConfig.h>
#include "base/protocol/CommandLink.h"
#include "base/sdklog/SdkLog.h"
#include "base/usercontrol/UserCtrl.h"
#include "module/config/ConfigChain.h"
#include "module/config/ConfigFallback.h"
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"
#include <qpr/qpr.h>

namespace netsdk::config {

namespace {

// Reads and writes configuration records of a logged-in device and fetches its compression
// ability. Both directions start in Prepare, which checks the user, the command and the buffer,
// reads the device's version and support bits, and chooses between a fallback and the generic
// path. A generic read sends the command, insists on a reply of the exact wire length and then
// converts it; a generic write converts first and sends last. Both convert through ConvertParam,
// using a table row that Effective has fitted to the device. The ability query uses no row: it
// walks a variable-length reply, or takes the built-in ability when the device does not support
// the request.
constexpr uint32_t kAbilityCommand = 0x1110D0;
constexpr uint32_t kAbilityCompression = 0x400;
// Bytes before the nodes of each list in the ability reply: the type is read at offset 0 and the
// node count at offset 36.
constexpr uint32_t kAbilityHeadLen = 40;
constexpr uint32_t kAbilityNodeLen = 52;
constexpr uint32_t kErrChannelNotSupported = 91;  // "Channel not support."

// Copies out only the four login values that the request path needs. On failure out keeps its
// defaults, and the full record is wiped on both outcomes.
Result ReadUser(int userID, UserInfo* out) {
    std::unique_ptr<USER_RECORD> rec(new (std::nothrow) USER_RECORD{});
    if (!rec) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    const Result r = GetUserCtrl()->GetUserDataByIndex(userID, rec.get());
    if (r.ok()) {
        out->version = rec->protocolVersion;
        out->support1 = rec->userData.support1;
        out->support2 = rec->userData.support2;
        out->extType = rec->userData.extDeviceType;
    }
    explicit_bzero(rec.get(), sizeof(USER_RECORD));  // the record holds the login's password
    return r;
}

// The request of one call (cleared first).
struct _CONFIG_PARAM_ {
    int userID;
    uint32_t version;
    uint32_t command;
    uint32_t code;
    uint32_t devCommand;
    int direction;
    // Points at the wire record itself. On a write to a channel that is four bytes into the send
    // buffer, after the channel number.
    uint8_t* devBuf;
    uint32_t devLen;
    uint8_t* callerBuf;
    uint32_t callerLen;
    int32_t channel;
    uint8_t support1;
    uint32_t batchCount;
    uint8_t support2;
    uint16_t extType;
};

// The conversion step: the first routine that succeeds ends it.
Result ConvertParam(const _CONFIG_PARAM_& p) {
    // The order runs from the most specific key to the least: batch command, public command,
    // IP-channel code, base code. The batch attempt already happens in this initialiser, so the
    // loop below starts at step 1.
    const ConvRc tries[] = {
        g_fConvertBatchParam(p.command, p.batchCount, p.devBuf, p.callerBuf, p.direction),
        kConvNoRoutine, kConvNoRoutine, kConvNoRoutine};
    ConvRc rc = tries[0];
    // Remembers the last real error. A later step that merely has no routine does not erase it: if
    // the IP step returns 17 and the base step finds nothing, the result is 17, not "not
    // supported".
    uint32_t failure = rc == kConvNoRoutine ? 0 : rc;
    for (int step = 1; rc != kConvOk && step < 4; ++step) {
        switch (step) {
            case 1:
                rc = g_fConvertBaseParamByOutCmd(p.command, p.devBuf, p.callerBuf, p.direction,
                                                 p.version);
                break;
            case 2:
                rc = g_fConvertIPParam(p.code, p.devBuf, p.callerBuf, p.direction, p.version);
                break;
            default:
                rc = g_fConvertBaseParam(p.code, p.devBuf, p.callerBuf, p.direction, p.version);
                break;
        }
        if (rc != kConvOk && rc != kConvNoRoutine) {
            failure = rc;
        }
    }
    if (rc == kConvOk) {
        return kOk;
    }
    // The version packs major, minor, year since 2000, month and day into 8, 8, 6, 4 and 6 bits.
    // For example 0x030125DD is logged as 3.1 2009729: major 3, minor 1, year 9, month 7, day 29.
    const uint32_t v = p.version;
    QPR_OutputDebug("intercomm%x, dvr version[%d.%d %d%d%d]", p.code, static_cast<int>(v >> 24),
                    static_cast<int>((v >> 16) & 0xFF), static_cast<int>(2000 + ((v >> 10) & 0x3F)),
                    static_cast<int>((v >> 6) & 0x0F), static_cast<int>(v & 0x3F));
    // A failure always carries a code: a batch length mismatch is a
    // version mismatch, a record without a routine is not supported.
    if (failure == 0) {
        return Fail(NET_DVR_ERR_NOT_SUPPORTED);
    }
    return Fail(failure == kConvUncoded ? NET_DVR_ERR_VERSION_MISMATCH : failure);
}

// Returns zero-filled memory, or null when memory runs out, without throwing, since the public
// entry points are noexcept. A length of 0 still allocates one byte.
std::unique_ptr<uint8_t[]> Alloc(uint32_t n) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n == 0 ? 1 : n]());
}

// Leaves devBuf and callerBuf null; the caller must set both before ConvertParam.
_CONFIG_PARAM_ MakeParam(int userID, const CfgRow& row, int32_t channel, int direction,
                         const UserInfo& u) {
    _CONFIG_PARAM_ p;
    // Clearing by memset requires that the struct stays trivial: a member with a constructor or
    // owned memory must not be added without changing this.
    std::memset(&p, 0, sizeof p);
    p.userID = userID;
    p.version = u.version;
    p.command = row.command;
    p.code = row.code;
    p.devCommand = row.devCommand;
    p.direction = direction;
    p.devLen = row.devLen;
    p.callerLen = row.size;
    p.channel = channel;
    p.support1 = u.support1;
    p.support2 = u.support2;
    p.extType = u.extType;
    return p;
}

// The row of a command for the direction asked: 17 for a command no
// handler knows or one of the other direction, 23 for a record not built.
Result RowFor(uint32_t command, bool write, const CfgRow** out) {
    const CfgRow* row = FindRow(command);
    if (row == nullptr || IsWriteCommand(command) != write) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    if (!row->served) {
        return Fail(NET_DVR_ERR_NOT_SUPPORTED);
    }
    *out = row;
    return kOk;
}

// The row as this device has it: the picture record's short form on the
// oldest devices, the disk record with or without the channel.
CfgRow Effective(const CfgRow& row, const UserInfo& u) {
    // Works on a copy because the table row is shared by all users, while these adjustments hold
    // for one device only.
    CfgRow r = row;
    const bool write = IsWriteCommand(row.command);
    switch (row.variant) {
        case Variant::kFixed:
            break;
        case Variant::kPicLength:
            if (u.version <= kPicShortUpTo) {
                // Only the wire length shrinks; the caller's record size stays the same.
                // GenericRead then expects exactly 196 bytes in the reply.
                r.devLen = 196;
            }
            break;
        case Variant::kDiskByChannel:
            // Without this support bit the disk commands carry no channel: the read uses
            // kDevGetDisk, the write the number after it, and the four-byte channel prefix is
            // dropped.
            if ((u.support2 & 0x10) == 0) {
                r.devCommand = kDevGetDisk + (write ? 1 : 0);
                r.channel = false;
            }
            break;
    }
    return r;
}

// The caller's buffer is written only after the reply has the right length and has been converted,
// so any failure leaves it untouched.
Result GenericRead(int userID, const CfgRow& row, int32_t channel, const UserInfo& u, void* out) {
    auto dev = Alloc(row.devLen);
    auto caller = Alloc(row.size);
    if (!dev || !caller) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    _CONFIG_PARAM_ p = MakeParam(userID, row, channel, kDeviceToCaller, u);
    p.devBuf = dev.get();
    p.callerBuf = caller.get();
    // The channel travels as four big-endian bytes and is the whole request body; rows without a
    // channel send no body.
    uint8_t body[4];
    PutBE32(body, static_cast<uint32_t>(channel));
    uint32_t got = 0;
    const Result r = SimpleCommandToDvr(userID, row.devCommand, row.channel ? body : nullptr,
                                        row.channel ? 4 : 0, 0, dev.get(), row.devLen, &got);
    // A reply too big for the buffer is let through here so that the length check below reports it
    // as a version mismatch rather than as a buffer error.
    if (!r.ok() && r.code() != NET_DVR_ERR_BUFFER_TOO_SMALL) {
        SDK_LOG_ERR("dwCommToDVR[%#x] SimpleCommandToDvr", row.devCommand);
        return r;
    }
    // A reply longer than the device form is as wrong as a shorter one.
    if (!r.ok() || got != row.devLen) {
        SDK_LOG_ERR("dwCommToDVR[%#x] dwDVRReturn[%d] != dwTempBufSize[%d]", row.devCommand,
                    static_cast<int>(got), static_cast<int>(row.devLen));
        return Fail(NET_DVR_ERR_VERSION_MISMATCH);
    }
    const Result c = ConvertParam(p);
    if (!c.ok()) {
        SDK_LOG_ERR("dwCommToDVR[%#x] convert", row.devCommand);
        return c;
    }
    std::memcpy(out, caller.get(), row.size);
    return kOk;
}

// Builds one message: an optional four-byte channel, then the wire record. A 196-byte record with
// a channel gives 200 bytes, with the record starting at offset 4.
Result GenericWrite(int userID, const CfgRow& row, int32_t channel, const UserInfo& u, void* in) {
    const uint32_t head = row.channel ? 4 : 0;
    auto send = Alloc(head + row.devLen);
    auto caller = Alloc(row.size);
    if (!send || !caller) {
        SDK_LOG_ERR("struCfgParam.struSendProBuf.pBuf alloc failed!");
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    // The conversion gets a private copy, so a failed conversion leaves the caller's record
    // unchanged.
    std::memcpy(caller.get(), in, row.size);
    _CONFIG_PARAM_ p = MakeParam(userID, row, channel, kCallerToDevice, u);
    p.devBuf = send.get() + head;
    p.callerBuf = caller.get();
    NETSDK_TRY(ConvertParam(p));
    // The conversion may have kept values within limits: the caller's record
    // shows what is sent.
    if (std::memcmp(in, caller.get(), row.size) != 0) {
        std::memcpy(in, caller.get(), row.size);
    }
    if (row.channel) {
        PutBE32(send.get(), static_cast<uint32_t>(channel));
    }
    SDK_LOG_DBG("set dwCommToDVR[%#x] dwDVRReturn[%d]  dwoutBufSize[%d]", row.devCommand,
                static_cast<int>(row.devLen), static_cast<int>(head + row.devLen));
    return SimpleCommandToDvr(userID, row.devCommand, send.get(), head + row.devLen, 0, nullptr, 0,
                              nullptr);
}

// What both directions check before any handler or fallback runs (both
// fill or read row->size bytes): the user, the buffer, the command and the
// buffer size. buf receives a copy of the caller's record when a fallback
// serves the command.
struct Prepared {
    const CfgRow* row = nullptr;
    UserInfo user;
    bool fallback = false;
    std::unique_ptr<uint8_t[]> buf;
};

Result Prepare(int userID, uint32_t command, bool write, const void* caller, uint32_t size,
               Prepared* p) {
    // The order of checks decides which error is reported: an invalid user comes before a bad
    // buffer, and that before an unknown command. The login record is read only when all of them
    // pass.
    NETSDK_TRY(GetUserCtrl()->CheckUserIndex(userID));
    if (caller == nullptr || size == 0) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    NETSDK_TRY(RowFor(command, write, &p->row));
    // A larger buffer is accepted, but only the first row->size bytes are used.
    if (size < p->row->size) {
        if (write) {
            SDK_LOG_ERR("nInBufferSize[%d]< sdk struct size[%d]", static_cast<int>(size),
                        static_cast<int>(p->row->size));
        } else {
            SDK_LOG_ERR("dwOutBufferSize[%d]< sdk outbuffersize[%d]", static_cast<int>(size),
                        static_cast<int>(p->row->size));
        }
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    NETSDK_TRY(ReadUser(userID, &p->user));
    // The choice is made on the table row, before Effective changes it; only the generic path uses
    // the adjusted row.
    p->fallback = UsesFallback(*p->row, p->user);
    if (p->fallback) {
        p->buf = Alloc(p->row->size);
        if (!p->buf) {
            return Fail(NET_DVR_ERR_RESOURCE);
        }
        std::memcpy(p->buf.get(), caller, p->row->size);
    }
    return kOk;
}

Result GetInternal(int userID, uint32_t command, int32_t channel, void* out, uint32_t outSize,
                   uint32_t* returned) {
    // The user is checked first here too, so an invalid user gives the same error whether or not
    // returned is null.
    if (returned == nullptr) {
        NETSDK_TRY(GetUserCtrl()->CheckUserIndex(userID));
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    Prepared p;
    NETSDK_TRY(Prepare(userID, command, false, out, outSize, &p));
    if (p.fallback) {
        // The fallback fills the private copy, which reaches the caller only on success.
        NETSDK_TRY(FallbackRead(userID, *p.row, channel, p.user, p.buf.get()));
        std::memcpy(out, p.buf.get(), p.row->size);
        *returned = outSize;
        return kOk;
    }
    NETSDK_TRY(GenericRead(userID, Effective(*p.row, p.user), channel, p.user, out));
    *returned = p.row->size;
    return kOk;
}

Result SetInternal(int userID, uint32_t command, int32_t channel, void* in, uint32_t inSize) {
    Prepared p;
    NETSDK_TRY(Prepare(userID, command, true, in, inSize, &p));
    if (p.fallback) {
        // The fallback gets only the copy, so unlike GenericWrite it never changes the caller's
        // record.
        return FallbackWrite(userID, *p.row, channel, p.user, p.buf.get());
    }
    return GenericWrite(userID, Effective(*p.row, p.user), channel, p.user, in);
}

}  // namespace

// The reply is a list count, then for each list a 40-byte head and its 52-byte nodes. One list
// with two nodes takes 4 + 40 + 104 = 148 bytes. The record must arrive cleared, since a reply
// under four bytes sets nothing but dwSize.
void WalkAbilityReply(const uint8_t* reply, uint32_t len,
                      NET_DVR_COMPRESSIONCFG_ABILITY* a) noexcept {
    a->dwSize = sizeof(NET_DVR_COMPRESSIONCFG_ABILITY);
    if (len < 4) {
        return;
    }
    const uint32_t lists = GetBE32(reply);
    uint32_t pos = 4;
    uint32_t placed = 0;
    for (uint32_t k = 0; k < lists && k < NET_DVR_MAX_ABILITY_LIST; ++k) {
        // pos never passes len, because each advance follows a check of the remaining bytes. That
        // keeps the unsigned subtraction from wrapping.
        if (len - pos < kAbilityHeadLen) {
            break;
        }
        NET_DVR_ABILITY_LIST& list = a->struAbilityNode[k];
        list.dwAbilityType = GetBE32(reply + pos);
        const uint32_t nodes = GetBE32(reply + pos + 36);
        pos += kAbilityHeadLen;
        // Counted before the nodes are read, so a cut-off list still shows up. With 100 of 148
        // bytes, the first node fits, 4 bytes remain, and the list is reported with one node.
        ++placed;
        uint32_t n = 0;
        for (uint32_t i = 0; i < nodes && len - pos >= kAbilityNodeLen; ++i) {
            if (n < NET_DVR_MAX_ABILITY_NODE) {
                (void)g_ConDescNodeStru(const_cast<uint8_t*>(reply + pos), &list.struDescNode[n],
                                        kDeviceToCaller);
                ++n;
            }
            // Nodes beyond the array's capacity are not stored but still skipped, so that pos
            // reaches the head of the next list.
            pos += kAbilityNodeLen;
        }
        list.dwNodeNum = n;
        if (n < nodes && len - pos < kAbilityNodeLen) {
            break;  // the reply ends inside this list
        }
    }
    a->dwAbilityNum = placed;
}

Result INETR_GetDVRConfig(int userID, uint32_t command, int32_t channel, void* out,
                          uint32_t outSize) noexcept {
    // Stands in for the size the caller did not ask for, because GetInternal rejects a null
    // pointer.
    uint32_t returned = 0;
    return GetInternal(userID, command, channel, out, outSize, &returned);
}

Result GetDVRConfig(int userID, uint32_t command, int32_t channel, void* out, uint32_t outSize,
                    uint32_t* returned) noexcept {
    return GetInternal(userID, command, channel, out, outSize, returned);
}

Result SetDVRConfig(int userID, uint32_t command, int32_t channel, void* in,
                    uint32_t inSize) noexcept {
    return SetInternal(userID, command, channel, in, inSize);
}

Result INETR_SetDVRConfig(int userID, uint32_t command, int32_t channel, void* in,
                          uint32_t inSize) noexcept {
    return SetInternal(userID, command, channel, in, inSize);
}

Result GetDeviceAbility(int userID, uint32_t abilityType, const void* in, uint32_t inSize,
                        void* out, uint32_t outSize) noexcept {
    NETSDK_TRY(GetUserCtrl()->CheckUserIndex(userID));
    if (abilityType != kAbilityCompression) {
        return Fail(NET_DVR_ERR_NOT_SUPPORTED);
    }
    if (out == nullptr || outSize < sizeof(NET_DVR_COMPRESSIONCFG_ABILITY) || in == nullptr ||
        inSize < 4) {
        return Fail(NET_DVR_ERR_PARAMETER);
    }
    std::unique_ptr<NET_DVR_COMPRESSIONCFG_ABILITY> a(new (std::nothrow)
                                                          NET_DVR_COMPRESSIONCFG_ABILITY{});
    if (!a) {
        return Fail(NET_DVR_ERR_RESOURCE);
    }
    uint8_t body[4];
    // The first four bytes of the input are read in host order and sent big-endian.
    PutBE32(body, LoadHost32(in));
    void* reply = nullptr;
    uint32_t replySize = 0;
    uint32_t got = 0;
    const Result r =
        SimpleCommandToDvrEx(userID, kAbilityCommand, body, sizeof body, 0, reply, replySize, &got);
    if (r.ok()) {
        WalkAbilityReply(static_cast<const uint8_t*>(reply), reply != nullptr ? got : 0, a.get());
    }
    // The link allocates the reply, so it is released here whatever the result, and only after the
    // walk has copied what it needs.
    if (reply != nullptr) {
        FreeRecvBuffer(reply);
    }
    if (!r.ok()) {
        // Only these two refusals lead to the built-in ability; other errors, such as a lost
        // connection, go back to the caller with out untouched.
        if (r.code() != kErrChannelNotSupported && r.code() != NET_DVR_ERR_NOT_SUPPORTED) {
            return r;
        }
        (void)ProcessCompressAbility(a.get());
    }
    // Clears the whole buffer, including any part beyond the record.
    std::memset(out, 0, outSize);
    std::memcpy(out, a.get(), sizeof *a);
    return kOk;
}

// Also true for commands whose record is not served; those fail in RowFor with 23, while unknown
// ones fail with 17.
bool IsKnownConfigCommand(uint32_t command) noexcept {
    return FindRow(command) != nullptr;
}

bool IsServedConfigCommand(uint32_t command) noexcept {
    const CfgRow* row = FindRow(command);
    return row != nullptr && row->served;
}

}  // namespace netsdk::config
