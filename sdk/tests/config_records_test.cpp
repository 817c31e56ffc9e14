// Configuration records: round trips over every wire record, length checks,
// the batch rule, the upgrades between caller records and golden rows.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "module/config/ConfigHelpers.h"
#include "module/config/ConfigRecords.h"
#include "module/config/ConfigTables.h"
#include <encrypt/sdk_encrypt.h>
#include <testsupport/StreamCapture.h>

using orvo::encrypt::CredentialSecrets;
using orvo::encrypt::SetCredentialSecrets;

using namespace netsdk;
using namespace netsdk::config;
using Buf = std::vector<uint8_t>;

namespace netsdk::config {
// Checks the routines that convert configuration records between wire bytes and caller structures.
// Two parameterised suites draw their records from AllRecords(): one converts seeded random bytes
// back and forth and uses Cover to find bytes no field claims, the other sends wrong length words.
// The remaining tests pin single records by hand, with literal offsets, value mappings, upgrades
// between older and newer caller structures, and several records in one call. For wire routines,
// direction 1 fills the caller side and 0 the wire side; for upgrades, 1 fills the newer structure
// and 0 the older. PrintTo lets gtest show a record's name on failure.
void PrintTo(const RecordEntry& e, std::ostream* os) {
    *os << e.name;
}
}  // namespace netsdk::config

namespace {

uint32_t BE32(const uint8_t* p) {
    return GetBE32(p);
}
uint32_t H32(const void* p) {
    return LoadHost32(p);
}

// The bytes a record's fields convert, on one side (a hook counts whole).
void Cover(const Record& r, bool wireSide, uint32_t base, std::vector<bool>& map) {
    // The length word is marked here because it is described by a flag and need not appear in the
    // field list.
    if ((r.flags & kLenWord) != 0) {
        for (uint32_t i = 0; i < 4; ++i) {
            map[base + i] = true;
        }
    }
    for (const Field& f : r.fields) {
        for (uint32_t k = 0; k < f.count; ++k) {
            // Element k starts k strides after the first. Where the stride is larger than the
            // element, the gap stays unmarked, and the round trip then demands zeros there.
            const uint32_t off =
                base + (wireSide ? f.wireOff + k * f.wireStride : f.callerOff + k * f.callerStride);
            // A nested record marks its own bytes from its own offset, so holes inside it stay
            // visible instead of the whole block counting as converted.
            if (f.kind == Kind::Sub) {
                Cover(*f.sub, wireSide, off, map);
                continue;
            }
            const uint32_t len = wireSide ? check::ElemWire(f) : check::ElemCaller(f);
            for (uint32_t i = 0; i < len; ++i) {
                map[off + i] = true;
            }
        }
    }
}

// The two fixtures are empty; they are separate so that each can be instantiated with its own list
// of records.
class EveryRecord : public ::testing::TestWithParam<RecordEntry> {};
class LengthRecord : public ::testing::TestWithParam<RecordEntry> {};

// The user records scramble names with the SDK's word scrambler: a random
// constant of the tests' own.
void InstallSecrets() {
    // The secrets are set for the whole process. Both parameterised tests call this first, so
    // either can run alone under a test filter.
    CredentialSecrets s;
    s.simple_xor = 0x5A3C96E1u;
    s.magic_multiplier = 1;
    SetCredentialSecrets(s);
}

// Records a caller can convert in both directions.
std::vector<RecordEntry> BothWays() {
    std::vector<RecordEntry> out;
    for (const RecordEntry& e : AllRecords()) {
        // One of the two flags is enough to leave a record out, since a round trip needs both
        // directions.
        if ((e.record->flags & (kNoGet | kNoSet)) == 0) {
            out.push_back(e);
        }
    }
    return out;
}

// Random device bytes brought into the range the record can be written back
// with: disk entries (type at most 2, first word at most 32, word at 20 at
// most 16) and the trigger mode that has a record.
void Tame(const std::string& name, Buf& w) {
    if (name == "g_fConHDcfg") {
        // The 33 entries are 144 bytes apart from offset 8, so the last starts at 4616. Each
        // modulus is the largest allowed value plus one: % 33 leaves 0 to 32.
        for (uint32_t i = 0; i < 33; ++i) {
            uint8_t* e = &w[8 + 144 * i];
            e[16] %= 3;
            PutBE32(e, GetBE32(e) % 33);
            PutBE32(e + 20, GetBE32(e + 20) % 17);
        }
    } else if (name == "ConvertVideoTriggerParam") {
        // A random word would hardly ever hit a mode that has a record, so the mode is fixed.
        PutBE32(&w[4], 0x20000);
    }
}

std::vector<RecordEntry> WithLengthWord() {
    std::vector<RecordEntry> out;
    for (const RecordEntry& e : AllRecords()) {
        if ((e.record->flags & kLenWord) != 0) {
            out.push_back(e);
        }
    }
    return out;
}

std::string EntryName(const ::testing::TestParamInfo<RecordEntry>& info) {
    // gtest uses this as the test's name suffix, so record names must be unique within a list and
    // hold only letters, digits and underscores.
    return info.param.name;
}

// Random wire records normalise into caller records; those survive
// caller -> wire -> caller, and the wire records they give survive
// wire -> caller -> wire; bytes no field converts stay zero.
TEST_P(EveryRecord, RoundTripsBothWays) {
    InstallSecrets();
    const RecordEntry& e = GetParam();
    const Record& r = *e.record;
    // Seeding from the sizes gives a record the same bytes on every run, so a failing round can be
    // repeated.
    std::mt19937 rng(static_cast<uint32_t>(r.wireSize * 31 + r.callerSize));
    std::vector<bool> wireCover(r.wireSize), callerCover(r.callerSize);
    Cover(r, true, 0, wireCover);
    Cover(r, false, 0, callerCover);
    // A record with the clearing flag must zero its destination itself, so its buffers start with
    // garbage. Without the flag the routine may leave unclaimed bytes alone, and the buffers have
    // to start at zero for the comparisons to hold.
    const bool clearsCaller = (r.flags & kClearGet) != 0;
    const bool clearsWire = (r.flags & kClearSet) != 0;
    for (int round = 0; round < 20; ++round) {
        Buf w0(r.wireSize);
        for (auto& b : w0) {
            b = static_cast<uint8_t>(rng());
        }
        if ((r.flags & kLenWord) != 0) {
            // This must follow the random fill, as a random length word would be refused in
            // records that check it.
            PutBE32(w0.data(), r.wireSize);
        }
        Tame(e.name, w0);
        Buf c1(r.callerSize, clearsCaller ? 0xA5 : 0);
        // The first conversion only normalises. Random bytes can hold values that do not survive,
        // such as a stream type the device does not know, so w0 itself is never compared with a
        // later result.
        ASSERT_EQ(e.routine(w0.data(), c1.data(), kDeviceToCaller), kConvOk);
        Buf w1(r.wireSize, clearsWire ? 0x5A : 0);
        ASSERT_EQ(e.routine(w1.data(), c1.data(), kCallerToDevice), kConvOk);
        // The filler differs from the one used for c1, so a byte the routine forgot to clear would
        // make the two buffers differ.
        Buf c2(r.callerSize, clearsCaller ? 0x3C : 0);
        ASSERT_EQ(e.routine(w1.data(), c2.data(), kDeviceToCaller), kConvOk);
        ASSERT_EQ(c2, c1) << "caller -> wire -> caller, round " << round;
        Buf w2(r.wireSize, clearsWire ? 0xC3 : 0);
        ASSERT_EQ(e.routine(w2.data(), c2.data(), kCallerToDevice), kConvOk);
        ASSERT_EQ(w2, w1) << "wire -> caller -> wire, round " << round;
        if (r.fields.size() == 1 && r.fields[0].kind == Kind::Hook) {
            continue;  // the hook decides what it converts
        }
        // Unclaimed bytes must be zero in either case: cleared by the routine, or zero from the
        // start and not written.
        for (uint32_t i = 0; i < r.callerSize; ++i) {
            if (!callerCover[i]) {
                ASSERT_EQ(c1[i], 0) << "caller byte " << i << " is converted by no field";
            }
        }
        for (uint32_t i = 0; i < r.wireSize; ++i) {
            if (!wireCover[i]) {
                ASSERT_EQ(w1[i], 0) << "wire byte " << i << " is converted by no field";
            }
        }
    }
}

// A length word one off either way is refused with 6, the destination as
// it was.
TEST_P(LengthRecord, OffByOneIsRefused) {
    const RecordEntry& e = GetParam();
    const Record& r = *e.record;
    InstallSecrets();
    // Adding -1 to the unsigned size wraps around to size minus one, so both neighbours of the
    // right length are tried.
    for (int delta : {-1, 1}) {
        if ((r.flags & kCheckGet) != 0) {
            Buf w(r.wireSize, 0);
            PutBE32(w.data(), r.wireSize + delta);
            // The buffers keep their full size and only the length word is wrong. The 0x77 filler
            // shows that the check comes before the destination is cleared or written.
            Buf c(r.callerSize, 0x77);
            EXPECT_EQ(e.routine(w.data(), c.data(), kDeviceToCaller), NET_DVR_ERR_VERSION_MISMATCH);
            EXPECT_EQ(c, Buf(r.callerSize, 0x77));
        }
        if ((r.flags & kCheckSet) != 0) {
            Buf c(r.callerSize, 0);
            // The caller's length word is in host order and holds the caller size, while the wire
            // word above is big-endian and holds the wire size.
            StoreHost32(c.data(), r.callerSize + delta);
            Buf w(r.wireSize, 0x77);
            EXPECT_EQ(e.routine(w.data(), c.data(), kCallerToDevice), NET_DVR_ERR_VERSION_MISMATCH);
            EXPECT_EQ(w, Buf(r.wireSize, 0x77));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Records, EveryRecord, ::testing::ValuesIn(BothWays()), EntryName);
INSTANTIATE_TEST_SUITE_P(Records, LengthRecord, ::testing::ValuesIn(WithLengthWord()), EntryName);

TEST(RecordSizes, AsTheLayoutsState) {
    struct Case {
        const char* name;
        uint32_t wire, caller;
    };
    // The sizes follow from the parts. IpParaCfgV31Convert has a length word, 32 devices, enable
    // flags and 32 channels: 4 + 32 * 176 + 4 + 32 * 36 = 6792 on the wire, and 4 + 32 * 296 + 32
    // + 32 * 36 = 10660 for the caller, where each flag takes a byte instead of a bit.
    const Case cases[] = {
        {"g_fConCompressionStru", 28, 28},       {"g_fConCompressionEXStru", 36, 36},
        {"g_fConCompressionV30Stru", 116, 116},  {"g_fConRecordStru", 268, 268},
        {"g_fConV30RecordCfg", 508, 508},        {"g_fConfigTalkAudioType", 8, 8},
        {"g_fConfigAudioInCfg", 8, 8},           {"g_fConCABACCfgStru", 36, 36},
        {"g_fConRecordPackStru", 40, 40},        {"g_ConDescNodeStru", 52, 52},
        {"IpParaCfgConvert", 4744, 8612},        {"IpParaCfgV31Convert", 6792, 10660},
        {"IpParaCfgV40Convert", 27696, 50792},   {"IpDevInfoV31Convert", 176, 296},
        {"IpChanInfoConvert", 36, 36},           {"StreamModeConvert", 256, 496},
        {"PuStreamCfgConvert", 252, 492},        {"DevChanInfoConvert", 148, 268},
        {"StreamMediaServCfgConvert", 100, 220}, {"IpDevInfoConvert", 112, 232},
    };
    for (const Case& c : cases) {
        bool found = false;
        for (const RecordEntry& e : AllRecords()) {
            if (std::string(e.name) == c.name) {
                found = true;
                EXPECT_EQ(e.record->wireSize, c.wire) << c.name;
                EXPECT_EQ(e.record->callerSize, c.caller) << c.name;
            }
        }
        // Without this check a renamed or dropped record would pass unnoticed, because the loop
        // would compare nothing.
        EXPECT_TRUE(found) << c.name;
    }
}

// ------------------------------------------------------------ compression

Buf WireV30(uint8_t streamType, uint8_t eventType) {
    Buf w(116, 0);
    PutBE32(w.data(), 116);
    // Four blocks of 28 bytes follow the length word, 4 + 4 * 28 = 116: normal recording, struRes,
    // event recording and network. Only the event block at 60 gets its own type.
    for (uint32_t block : {4u, 32u, 60u, 88u}) {
        w[block] = block == 60 ? eventType : streamType;
        w[block + 1] = 19;                    // resolution
        PutBE32(&w[block + 4], 0x80000800u);  // user-defined bit rate
        PutBE32(&w[block + 8], 14);
        PutBE16(&w[block + 12], 50);
        // Bytes 18 to 27 get distinct marks, so a test can tell which of them were carried: byte
        // 18 holds 0xE0 + 18 = 0xF2.
        for (int i = 18; i < 28; ++i) {
            w[block + i] = static_cast<uint8_t>(0xE0 + i);
        }
    }
    return w;
}

TEST(Compression, StreamTypesAndTheEventFlag) {
    NET_DVR_COMPRESSIONCFG_V30 c;
    // Wire type 3 is caller type 1. In the event block the top bit is a separate flag that passes
    // through unchanged, so 0x83 becomes 0x81.
    Buf w = WireV30(3, 0x83);
    ASSERT_EQ(g_fConCompressionV30Stru(w.data(), &c, 1), kConvOk);
    EXPECT_EQ(c.dwSize, 116u);
    EXPECT_EQ(c.struNormHighRecordPara.byStreamType, 1);
    EXPECT_EQ(c.struRes.byStreamType, 1);
    EXPECT_EQ(c.struNetPara.byStreamType, 1);
    EXPECT_EQ(c.struEventRecordPara.byStreamType, 0x81);
    EXPECT_EQ(c.struNormHighRecordPara.dwVideoBitrate, 0x80000800u);
    EXPECT_EQ(c.struNormHighRecordPara.dwVideoFrameRate, 14u);
    EXPECT_EQ(c.struNormHighRecordPara.wIntervalFrameI, 50);
    EXPECT_EQ(c.struNormHighRecordPara.byres[0], 0xF2);  // only the first reserved byte
    // The marks in the other reserved bytes must not come through. The structure was not
    // initialised, so these zeros come from the routine.
    for (int i = 1; i < 10; ++i) {
        EXPECT_EQ(c.struNormHighRecordPara.byres[i], 0) << i;
    }
    Buf back(116, 0);
    ASSERT_EQ(g_fConCompressionV30Stru(back.data(), &c, 0), kConvOk);
    EXPECT_EQ(back[4], 3);
    EXPECT_EQ(back[60], 0x83);
    EXPECT_EQ(back[88], 3);

    // 2 is no stream type of the device: read as 1, written back as 3.
    w = WireV30(2, 2);
    ASSERT_EQ(g_fConCompressionV30Stru(w.data(), &c, 1), kConvOk);
    EXPECT_EQ(c.struNormHighRecordPara.byStreamType, 1);
    ASSERT_EQ(g_fConCompressionV30Stru(back.data(), &c, 0), kConvOk);
    EXPECT_EQ(back[4], 3);
    // Video only: wire 1 is caller 0 and back.
    w = WireV30(1, 0x81);
    ASSERT_EQ(g_fConCompressionV30Stru(w.data(), &c, 1), kConvOk);
    EXPECT_EQ(c.struNetPara.byStreamType, 0);
    EXPECT_EQ(c.struEventRecordPara.byStreamType, 0x80);
}

TEST(Compression, OldRecordsFillWhatTheyLack) {
    NET_DVR_COMPRESSIONCFG main{}, event{};
    main.dwSize = 28;
    main.struRecordPara = {1, 3, 1, 2, 19, 5};
    main.struNetPara = {0, 2, 0, 4, 7, 9};
    event.dwSize = 28;
    event.struRecordPara = {1, 1, 1, 1, 11, 13};
    NET_DVR_COMPRESSIONCFG_V30 v30;
    // The filler proves that both the 0xFF values and the zeros checked below are written by the
    // upgrade.
    std::memset(&v30, 0x11, sizeof v30);
    ASSERT_EQ(g_fConCompressioncfgAndEventToCompressioncfgV30(&main, &event, &v30, 1), kConvOk);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v30);
    EXPECT_EQ(v30.dwSize, 116u);
    // Neither old record has a source for struRes, so the whole block is 0xFF, the same filling
    // that single missing fields get below.
    for (int i = 32; i < 60; ++i) {
        EXPECT_EQ(b[i], 0xFF) << "struRes byte " << i;
    }
    for (const NET_DVR_COMPRESSION_PARA* p :
         {&v30.struNormHighRecordPara, &v30.struEventRecordPara, &v30.struNetPara}) {
        EXPECT_EQ(p->wIntervalFrameI, 0xFFFF);
        EXPECT_EQ(p->byIntervalBPFrame, 0xFF);
        EXPECT_EQ(p->byres1, 0xFF);
        EXPECT_EQ(p->byVideoEncType, 0xFF);
        EXPECT_EQ(p->byAudioEncType, 0xFF);
        EXPECT_EQ(p->byres[0], 0);
    }
    EXPECT_EQ(v30.struNormHighRecordPara.byResolution, 3);
    EXPECT_EQ(v30.struNormHighRecordPara.dwVideoBitrate, 19u);
    EXPECT_EQ(v30.struNetPara.dwVideoFrameRate, 9u);
    EXPECT_EQ(v30.struEventRecordPara.dwVideoBitrate, 11u);

    // And back: both old records cleared and sized, the blocks' first 12 bytes.
    NET_DVR_COMPRESSIONCFG m2, e2;
    // Comparing the full structures over this filler also checks the length word of 28 that the
    // way back has to write.
    std::memset(&m2, 0x22, sizeof m2);
    std::memset(&e2, 0x22, sizeof e2);
    ASSERT_EQ(g_fConCompressioncfgAndEventToCompressioncfgV30(&m2, &e2, &v30, 0), kConvOk);
    EXPECT_EQ(std::memcmp(&m2, &main, sizeof main), 0);
    EXPECT_EQ(std::memcmp(&e2, &event, sizeof event), 0);

    // The extended record does have an interval and a frame-type byte, so these are now carried
    // over for the main and network blocks instead of being filled with 0xFF.
    NET_DVR_COMPRESSIONCFG_EX ex{};
    ex.dwSize = 36;
    ex.struRecordPara = {1, 3, 1, 2, 19, 5, 25, 2, 0};
    ex.struNetPara = {0, 2, 0, 4, 7, 9, 50, 1, 0};
    ASSERT_EQ(g_fConCompressioncfgExAndEventToCompressioncfgV30(&ex, &event, &v30, 1), kConvOk);
    EXPECT_EQ(v30.struNormHighRecordPara.wIntervalFrameI, 25);
    EXPECT_EQ(v30.struNetPara.byIntervalBPFrame, 1);
    // The event record is still the old kind, yet this routine leaves its interval and frame-type
    // byte at 0, where the plain upgrade above wrote 0xFFFF and 0xFF. The encoding types are 0xFF
    // in both.
    EXPECT_EQ(v30.struEventRecordPara.wIntervalFrameI, 0) << "the event block has no interval";
    EXPECT_EQ(v30.struEventRecordPara.byIntervalBPFrame, 0);
    EXPECT_EQ(v30.struEventRecordPara.byVideoEncType, 0xFF);
    EXPECT_EQ(b[40], 0xFF);

    // One byte short in the first source record is enough to refuse the whole upgrade.
    main.dwSize = 27;
    EXPECT_EQ(g_fConCompressioncfgAndEventToCompressioncfgV30(&main, &event, &v30, 1),
              NET_DVR_ERR_VERSION_MISMATCH);
}

TEST(Compression, OldDeviceRefusesFrameRatesAbove13) {
    NET_DVR_COMPRESSIONCFG old{};
    old.dwSize = 28;
    // Rate 13 is the highest value the old record accepts, so this block must survive the trip up
    // and back down.
    old.struRecordPara = {1, 3, 1, 2, 19, 13};
    old.struNetPara = {0, 2, 0, 4, 7, 9};
    NET_DVR_COMPRESSIONCFG_EX ex{};
    ASSERT_EQ(g_fConCompressioncfgToCompressioncfgex(&old, &ex, 1), kConvOk);
    EXPECT_EQ(ex.dwSize, 36u);
    EXPECT_EQ(ex.struRecordPara.wIntervalFrameI, 0xFFFF);
    EXPECT_EQ(ex.struNetPara.byIntervalBPFrame, 0xFF);
    EXPECT_EQ(ex.struNetPara.byRes, 0xFF);
    EXPECT_EQ(ex.struRecordPara.dwVideoFrameRate, 13u);
    // Each block is pushed over the limit alone, so a check of only one of them would be noticed.
    for (int block = 0; block < 2; ++block) {
        NET_DVR_COMPRESSIONCFG_EX fast = ex;
        (block == 0 ? fast.struRecordPara : fast.struNetPara).dwVideoFrameRate = 14;
        NET_DVR_COMPRESSIONCFG out;
        std::memset(&out, 0x33, sizeof out);
        EXPECT_EQ(g_fConCompressioncfgToCompressioncfgex(&out, &fast, 0), NET_DVR_ERR_PARAMETER);
        NET_DVR_COMPRESSIONCFG cleared{};
        cleared.dwSize = 28;
        // Unlike a wrong length word, a refused frame rate is found after the destination was
        // cleared and sized: the 0x33 filler is gone and only dwSize of 28 remains.
        EXPECT_EQ(std::memcmp(&out, &cleared, sizeof out), 0) << "left cleared";
    }
    NET_DVR_COMPRESSIONCFG out{};
    ASSERT_EQ(g_fConCompressioncfgToCompressioncfgex(&out, &ex, 0), kConvOk);
    EXPECT_EQ(std::memcmp(&out, &old, sizeof out), 0);
}

TEST(TalkAudio, KeepsTheEncodingByteOnly) {
    uint8_t wire[8] = {2, 9, 9, 9, 9, 9, 9, 9};
    NET_DVR_COMPRESSION_AUDIO c;
    std::memset(&c, 0x44, sizeof c);
    ASSERT_EQ(g_fConfigTalkAudioType(wire, &c, 1), kConvOk);
    EXPECT_EQ(c.byAudioEncType, 2);
    // The nines on the wire are dropped and the 0x44 filler is overwritten, so the caller gets
    // zeros here.
    for (uint8_t b : c.byres) {
        EXPECT_EQ(b, 0);
    }
}

// ------------------------------------------------------------ schedules

TEST(Schedule, TypeSixIsTheDevicesNine) {
    NET_DVR_RECORD_V30 c{};
    c.dwSize = 508;
    c.struRecAllDay[2].byRecordType = 6;
    c.struRecordSched[3][7] = {8, 30, 17, 45, 6, 0x55, {0, 0}};
    // Caller type 9 is written as it stands, so types 6 and 9 both reach the wire as 9 and both
    // read back as 6. A caller's 9 therefore does not survive a round trip.
    c.struRecordSched[0][0].byRecordType = 9;
    Buf w(508, 0);
    ASSERT_EQ(g_fConV30RecordCfg(w.data(), &c, 0, 0), kConvOk);
    // All-day entries take 4 bytes from offset 8, with the type at byte 2 of the entry.
    EXPECT_EQ(w[8 + 4 * 2 + 2], 9);
    // Segments take 8 bytes from offset 36, eight to a day: day 3, segment 7 is number 31 and
    // starts at 36 + 248 = 284.
    const size_t seg = 36 + 8 * (8 * 3 + 7);
    EXPECT_EQ(Buf(w.begin() + seg, w.begin() + seg + 6), (Buf{8, 30, 17, 45, 9, 0}))
        << "time bytes as they stand, the byte after the type not carried";
    EXPECT_EQ(w[36 + 4], 9);
    NET_DVR_RECORD_V30 back{};
    ASSERT_EQ(g_fConV30RecordCfg(w.data(), &back, 1, 0), kConvOk);
    EXPECT_EQ(back.struRecordSched[3][7].byRecordType, 6);
    EXPECT_EQ(back.struRecAllDay[2].byRecordType, 6);
    EXPECT_EQ(back.struRecordSched[0][0].byRecordType, 6);
}

TEST(Schedule, FourSegmentsUpgradeToEight) {
    NET_DVR_RECORD old{};
    old.dwSize = 268;
    old.dwRecord = 1;
    // Day and segment numbers are written into the times, so an entry copied to the wrong place
    // shows up.
    for (int d = 0; d < 7; ++d) {
        old.struRecAllDay[d] = {static_cast<WORD>(d), 1, 0};
        for (int s = 0; s < 4; ++s) {
            old.struRecordSched[d][s] = {
                static_cast<BYTE>(d), static_cast<BYTE>(s), 1, 2, 3, 4, {0, 0}};
        }
    }
    old.dwRecordTime = 30;
    old.dwPreRecordTime = 5;
    NET_DVR_RECORD_V30 v30;
    std::memset(&v30, 0x66, sizeof v30);
    ASSERT_EQ(g_fConRecordToNewRecord(&old, &v30, 1), kConvOk);
    EXPECT_EQ(v30.dwSize, 508u);
    EXPECT_EQ(v30.struRecordSched[6][3].byStartHour, 6);
    EXPECT_EQ(v30.struRecordSched[6][3].byStartMin, 3);
    // Segments 4 to 7 have no source in the old record and must be cleared of the 0x66 filler.
    EXPECT_EQ(v30.struRecordSched[6][4].byRecordType, 0);
    EXPECT_EQ(v30.dwRecordTime, 30u);
    EXPECT_EQ(v30.dwPreRecordTime, 5u);
    // These three fields do not exist in the old record either and get fixed values: all bits set
    // for the duration, redundancy off, audio on.
    EXPECT_EQ(v30.dwRecorderDuration, 0xFFFFFFFFu);
    EXPECT_EQ(v30.byRedundancyRec, 0);
    EXPECT_EQ(v30.byAudioRec, 1);
    NET_DVR_RECORD back;
    std::memset(&back, 0x77, sizeof back);
    ASSERT_EQ(g_fConRecordToNewRecord(&back, &v30, 0), kConvOk);
    // Going down drops only what the upgrade added, so the old record returns byte for byte.
    EXPECT_EQ(std::memcmp(&back, &old, sizeof old), 0);
}

// ------------------------------------------------------------ ability

TEST(Ability, NodeSwapsValueAndExtraWord) {
    Buf w(52, 0);
    PutBE32(&w[0], 0xFFFFFFFFu);
    std::memcpy(&w[4], "SelfDef", 7);
    PutBE32(&w[36], 0x01020304u);
    for (int i = 40; i < 52; ++i) {
        w[i] = 0xEE;
    }
    NET_DVR_DESC_NODE n;
    // The filler has the opposite purpose here: this routine does not clear its destination, so
    // bytes without a field keep 0x99. The zero after the text comes from the wire record.
    std::memset(&n, 0x99, sizeof n);
    ASSERT_EQ(g_ConDescNodeStru(w.data(), &n, 1), kConvOk);
    EXPECT_EQ(n.iValue, -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(n.byDescribe), 7), "SelfDef");
    EXPECT_EQ(n.byDescribe[7], 0);
    EXPECT_EQ(n.dwFreeSpace, 0x01020304u);
    for (uint8_t b : n.byRes) {
        EXPECT_EQ(b, 0x99) << "bytes 40 to 51 untouched";
    }
}

TEST(Ability, BuiltInTable) {
    auto* a = new NET_DVR_COMPRESSIONCFG_ABILITY{};
    EXPECT_EQ(ProcessCompressAbility(a), 0);
    // The structure reports its own full size, about 160 KB, although just seven of its lists are
    // filled.
    EXPECT_EQ(a->dwSize, 160232u);
    EXPECT_EQ(a->dwAbilityNum, 7u);
    const uint32_t counts[] = {3, 24, 24, 24, 17, 2, 27};
    for (uint32_t k = 0; k < 7; ++k) {
        EXPECT_EQ(a->struAbilityNode[k].dwAbilityType, k);
        EXPECT_EQ(a->struAbilityNode[k].dwNodeNum, counts[k]) << k;
    }
    auto text = [&](int list, int node) {
        return std::string(
            reinterpret_cast<char*>(a->struAbilityNode[list].struDescNode[node].byDescribe));
    };
    auto value = [&](int list, int node) {
        return a->struAbilityNode[list].struDescNode[node].iValue;
    };
    EXPECT_EQ(text(0, 2), "Event");
    // A node's value is not its position: node 5 of list 1 has value 6. Code that selects an entry
    // has to go by iValue.
    EXPECT_EQ(value(1, 5), 6);
    EXPECT_EQ(text(1, 5), "QVGA");
    EXPECT_EQ(value(3, 13), 27);
    EXPECT_EQ(text(3, 13), "1920*1080");
    EXPECT_EQ(value(2, 23), 37);
    EXPECT_EQ(text(4, 0), "25/30");
    EXPECT_EQ(text(4, 16), "22");
    // The value is a code and not the number in the text: code 14 stands for "15".
    EXPECT_EQ(value(4, 14), 14);
    EXPECT_EQ(text(4, 14), "15");
    EXPECT_EQ(text(5, 1), "CBR");
    EXPECT_EQ(value(6, 0), 2);
    EXPECT_EQ(text(6, 25), "16384K");
    // The entry for a self-defined bit rate is the last of its 27 nodes and has -1 in place of a
    // code.
    EXPECT_EQ(value(6, 26), -1);
    EXPECT_EQ(text(6, 26), "SelfDef");
    EXPECT_EQ(a->struAbilityNode[7].dwNodeNum, 0u);
    delete a;
}

// ------------------------------------------------------------ IP channels

TEST(IpChannels, EnableBytesPackIntoBitsAndAddressesReverse) {
    auto* c = new NET_DVR_IPPARACFG_V31{};
    c->dwSize = 10660;
    c->byAnalogChanEnable[0] = 1;
    c->byAnalogChanEnable[3] = 1;
    c->byAnalogChanEnable[9] = 2;  // any non-zero flag is one bit
    std::strcpy(c->struIPDevInfo[0].struIP.sIpV4, "10.0.0.2");
    c->struIPDevInfo[0].wDVRPort = 8000;
    Buf w(6792, 0xEE);
    ASSERT_EQ(IpParaCfgV31Convert(w.data(), c, 0), kConvOk);
    EXPECT_EQ(BE32(w.data()), 6792u);
    // Channel n is bit n % 8 of byte n / 8. Channels 0 and 3 give 0x01 + 0x08 = 0x09, and channel
    // 9 gives 0x02 in the second byte. The zeros replace the 0xEE filler.
    EXPECT_EQ(Buf(w.begin() + 5636, w.begin() + 5640), (Buf{0x09, 0x02, 0, 0}));
    // Device entries start at 4, with the IPv4 address at byte 116 and the port at byte 140 of the
    // entry. The address is reversed, while the port is an ordinary big-endian word.
    EXPECT_EQ(Buf(w.begin() + 4 + 116, w.begin() + 4 + 120), (Buf{2, 0, 0, 10}));
    EXPECT_EQ(GetBE16(&w[4 + 140]), 8000);
    auto* back = new NET_DVR_IPPARACFG_V31;
    ASSERT_EQ(IpParaCfgV31Convert(w.data(), back, 1), kConvOk);
    // The flag was set as 2 but travels as one bit, so it returns as 1.
    EXPECT_EQ(back->byAnalogChanEnable[9], 1);
    EXPECT_STREQ(back->struIPDevInfo[0].struIP.sIpV4, "10.0.0.2");
    delete back;
    delete c;
}

TEST(IpChannels, VersionDecidesTheV31WireForm) {
    Buf w(6792, 0);
    PutBE32(w.data(), 6792);
    auto* c = new NET_DVR_IPPARACFG_V31{};
    // Version 0x030125DE is the first one that has a routine for this code; one below it nothing
    // is converted, and the caller's record stays zero.
    EXPECT_EQ(g_fConvertIPParam(0x1078, w.data(), c, 1, 0x030125DD), kConvNoRoutine);
    EXPECT_EQ(c->dwSize, 0u);
    EXPECT_EQ(g_fConvertIPParam(0x1078, w.data(), c, 1, 0x030125DE), kConvOk);
    EXPECT_EQ(c->dwSize, 10660u);
    EXPECT_EQ(g_fConvertBaseParam(0x1078, w.data(), c, 1, 0x030125DE), kConvNoRoutine)
        << "the base table has no entry for the V31 code";
    EXPECT_EQ(g_fConvertBaseParam(0x1234, w.data(), c, 1, 0), kConvNoRoutine);
    EXPECT_EQ(g_fConvertBaseParamByOutCmd(1040, w.data(), c, 1, 0), kConvNoRoutine);
    EXPECT_EQ(g_fConvertBatchParam(1040, 0, w.data(), c, 1), kConvNoRoutine);
    delete c;
}

TEST(IpChannels, OldRecordToV31KeepsWhatItHasNoSourceFor) {
    auto* old = new NET_DVR_IPPARACFG{};
    old->dwSize = 8612;
    // The wide flag 0x0101 narrows to 1 in the newer record and widens back to 1, so its upper
    // bits are lost.
    old->struIPDevInfo[4].dwEnable = 0x0101;
    std::memcpy(old->struIPDevInfo[4].sUserName, "cam", 3);
    std::strcpy(old->struIPDevInfo[4].struIP.sIpV4, "192.168.7.4");
    old->struIPDevInfo[4].wDVRPort = 8001;
    old->byAnalogChanEnable[1] = 1;
    old->struIPChanInfo[4].byEnable = 1;
    auto* v31 = new NET_DVR_IPPARACFG_V31;
    // The destination starts from zero and not from a filler because this upgrade merges: fields
    // without a source, such as the domain and byProType set below, keep what they held.
    std::memset(v31, 0, sizeof *v31);
    std::memcpy(v31->struIPDevInfo[4].byDomain, "kept.example.net", 16);
    v31->struIPDevInfo[4].byProType = 7;
    ASSERT_EQ(IpParaCfgToV31Convert(old, v31, 1), kConvOk);
    EXPECT_EQ(v31->dwSize, 10660u);
    EXPECT_EQ(v31->struIPDevInfo[4].byEnable, 1);
    EXPECT_EQ(v31->struIPDevInfo[4].byProType, 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v31->struIPDevInfo[4].byDomain), 16),
              "kept.example.net");
    EXPECT_STREQ(v31->struIPDevInfo[4].struIP.sIpV4, "192.168.7.4");
    EXPECT_EQ(v31->struIPDevInfo[4].wDVRPort, 8001);
    EXPECT_EQ(v31->byAnalogChanEnable[1], 1);
    EXPECT_EQ(v31->struIPChanInfo[4].byEnable, 1);
    auto* back = new NET_DVR_IPPARACFG{};
    ASSERT_EQ(IpParaCfgToV31Convert(back, v31, 0), kConvOk);
    EXPECT_EQ(back->dwSize, 8612u);
    EXPECT_EQ(back->struIPDevInfo[4].dwEnable, 1u);
    EXPECT_EQ(back->struIPDevInfo[4].wDVRPort, 8001);
    delete back;
    delete v31;
    delete old;
}

TEST(IpChannels, V40StreamModes) {
    auto* c = new NET_DVR_IPPARACFG_V40{};
    // byGetStreamType selects the union member that is converted: 1 takes struPUStream, 2 takes
    // struIPServerStream.
    c->struStreamMode[2].byGetStreamType = 1;
    NET_DVR_PU_STREAM_CFG& pu = c->struStreamMode[2].uGetStream.struPUStream;
    pu.dwSize = 7;  // not checked
    std::strcpy(pu.struStreamMediaSvrCfg.stuAddress.sIpV4, "10.1.2.3");
    pu.struDevChanInfo.wDVRPort = 8000;
    c->struStreamMode[3].byGetStreamType = 2;
    std::strcpy(c->struStreamMode[3].uGetStream.struIPServerStream.struIPServer.sIpV4, "10.1.2.3");
    c->byAnalogChanEnable[63] = 1;
    Buf w(27696, 0);
    ASSERT_EQ(IpParaCfgV40Convert(w.data(), c, 0), kConvOk);
    // Stream modes start at 11292 and are 256 bytes apart, with the type in byte 0 and the union
    // from byte 4.
    const size_t m2 = 11292 + 256 * 2;
    EXPECT_EQ(w[m2], 1);
    // The nested length is written as the wire size 252, whatever the caller had in dwSize.
    EXPECT_EQ(BE32(&w[m2 + 4]), 252u);
    EXPECT_EQ(Buf(w.begin() + m2 + 8 + 4, w.begin() + m2 + 8 + 8), (Buf{3, 2, 1, 10}))
        << "media server in reversed order";
    const size_t m3 = 11292 + 256 * 3;
    EXPECT_EQ(Buf(w.begin() + m3 + 8, w.begin() + m3 + 12), (Buf{10, 1, 2, 3}))
        << "IP server in network order";
    // The enable bits start at offset 20; channel 63 is bit 7 of byte 63 / 8 = 7.
    EXPECT_EQ(w[20 + 7], 0x80);
    // The wrong nested length is accepted on reading too, and the caller gets its own size of 492
    // instead.
    PutBE32(&w[m2 + 4], 999);
    auto* back = new NET_DVR_IPPARACFG_V40{};
    ASSERT_EQ(IpParaCfgV40Convert(w.data(), back, 1), kConvOk);
    EXPECT_EQ(back->dwSize, 50792u);
    EXPECT_EQ(back->struStreamMode[2].uGetStream.struPUStream.dwSize, 492u);
    EXPECT_STREQ(
        back->struStreamMode[2].uGetStream.struPUStream.struStreamMediaSvrCfg.stuAddress.sIpV4,
        "10.1.2.3");
    delete back;
    delete c;
}

TEST(IpChannels, V40DownToV31TakesTypeZeroEntriesOnly) {
    auto* v40 = new NET_DVR_IPPARACFG_V40{};
    v40->dwSize = 50792;
    for (int i = 0; i < 8; ++i) {
        v40->struStreamMode[i].uGetStream.struChanInfo.byEnable = 1;
        v40->struStreamMode[i].uGetStream.struChanInfo.byChannel = static_cast<BYTE>(i + 1);
    }
    // The channel data of entry 5 stays filled in. Its zeros in the older record must therefore
    // come from the type check and not from an empty source.
    v40->struStreamMode[5].byGetStreamType = 2;
    v40->byAnalogChanEnable[2] = 1;
    auto* v31 = new NET_DVR_IPPARACFG_V31;
    std::memset(v31, 0x55, sizeof *v31);
    ASSERT_EQ(IpParaCfgV40ToV31Convert(v31, v40, 0, -1), kConvOk);
    EXPECT_EQ(v31->dwSize, 10660u);
    // Entry 4 still has type 0 and keeps its place, so its channel number is 4 + 1 = 5.
    EXPECT_EQ(v31->struIPChanInfo[4].byChannel, 5);
    const NET_DVR_IPCHANINFO zero{};
    EXPECT_EQ(std::memcmp(&v31->struIPChanInfo[5], &zero, sizeof zero), 0);
    EXPECT_EQ(v31->byAnalogChanEnable[2], 1);
    EXPECT_EQ(v31->byAnalogChanEnable[3], 0);
    delete v31;
    delete v40;
}

// ------------------------------------------------------------ batches

TEST(Batch, StopsAtTheFirstBadLengthAndLogsOnce) {
    ASSERT_TRUE(NET_DVR_Init());
    char dir[] = "./";
    ASSERT_TRUE(NET_DVR_SetLogToFile(3, dir, FALSE));
    orvo::testsupport::StreamCapture cap(2, true);
    const Record& r = CompressionV30Record();
    Buf w(3 * 116, 0);
    for (int i = 0; i < 3; ++i) {
        Buf one = WireV30(3, 3);
        std::copy(one.begin(), one.end(), w.begin() + 116 * i);
    }
    // Only the second of three records gets a wrong length, which separates what happens before,
    // at and after the failure.
    PutBE32(&w[116], 115);
    Buf c(3 * 116, 0xAB);
    EXPECT_EQ(
        ConvertBatch(r, 3, w.data(), c.data(), 1, "ConvertTestBatch IDCount[%d] size[%d] is wrong"),
        kConvUncoded);
    // The first record stays converted although the call fails. The rest is zero and not 0xAB, so
    // the whole destination is cleared before the records are converted.
    EXPECT_EQ(H32(&c[0]), 116u);
    EXPECT_EQ(c[4], 1);
    EXPECT_EQ(Buf(c.begin() + 116, c.end()), Buf(2 * 116, 0)) << "the rest stays cleared";
    // The message shows the length word as it lies in memory, without swapping: on a little-endian
    // host 115 appears as 0x73000000, which is 1929379840. IDCount is the size of the batch, not
    // the index of the bad record.
    const std::string raw = std::to_string(static_cast<int>(H32(&w[116])));
    EXPECT_TRUE(cap.WaitForLine({"ConvertTestBatch IDCount[3] size[" + raw + "] is wrong"}));
    EXPECT_EQ(orvo::testsupport::Occurrences(cap.Text(), "ConvertTestBatch"), 1u);
    // A count of zero is refused as a parameter error, here with no source buffer at all.
    EXPECT_EQ(ConvertBatch(r, 0, nullptr, c.data(), 1, "x"), NET_DVR_ERR_PARAMETER);

    // Caller to device: the caller's own length words.
    Buf callers(2 * 116, 0);
    // In this direction the checked lengths are the caller's, in host order; the big-endian wire
    // lengths are written by the conversion.
    StoreHost32(&callers[0], 116);
    StoreHost32(&callers[116], 116);
    Buf wires(2 * 116, 0xCD);
    EXPECT_EQ(ConvertBatch(r, 2, wires.data(), callers.data(), 0, "x"), kConvOk);
    EXPECT_EQ(BE32(&wires[116]), 116u);
    cap.Stop();
    NET_DVR_Cleanup();
}

}  // namespace
