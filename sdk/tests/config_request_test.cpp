// Configuration requests end to end against the simulated device: which
// device commands a public command sends by device version, what the
// records hold against the simulator's own packing, size and length
// refusals before and after traffic, the fallbacks, relogin, the ability
// query, one request as tshark sees it, and parallel calls.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "capture_support.h"
#include "config_support.h"
#include "devsim_client.h"
#include "login_support.h"
#include <testsupport/Permission.h>

using devsim::Json;
using Bytes = std::vector<uint8_t>;
using logintest::Sim;

namespace {

using configtest::BE32;
using configtest::BEChannel;
using ConfigRequest = configtest::ConfigFixture;

// ------------------------------------------------------------ compression reads

TEST_F(ConfigRequest, CompressionReadByDeviceVersion) {
    // The commands are the exact sequence one read must cause, so a missing, extra or reordered
    // command fails the case.
    struct Case {
        uint32_t version;
        std::vector<uint32_t> commands;
    };
    // The rows sit on both sides of the version limits. The limits do not follow one rising scale:
    // 0x0200191B is numerically above 0x01061A0E and still gets 0x20210, and 0x020224D1 gets
    // 0x110040 although the higher 0x0300209B does not. A single "version at least" test could not
    // produce this table.
    const Case cases[] = {
        {0x0300209C, {0x110040}},         {0x020224D1, {0x110040}},
        {0x0300209B, {0x20218, 0x20212}}, {0x0200191B, {0x20210, 0x20212}},
        {0x01061A0D, {0x20210, 0x20212}}, {0x01061A0E, {0x20218, 0x20212}},
    };
    // Each round uses a device of its own version. The exact comparison below needs Commands() to
    // hold nothing from earlier rounds.
    for (const Case& c : cases) {
        const LONG u = Device(c.version);
        NET_DVR_COMPRESSIONCFG_V30 cfg{};
        DWORD got = 0;
        ASSERT_TRUE(NET_DVR_GetDVRConfig(u, 1040, 1, &cfg, sizeof cfg, &got))
            << std::hex << c.version << " error " << std::dec << NET_DVR_GetLastError();
        EXPECT_EQ(Commands(), c.commands) << std::hex << c.version;
        for (auto& e : Requests()) {
            EXPECT_EQ(e.body, BEChannel(1)) << "the channel alone, big-endian";
        }
        // The returned length is that of the public record, 116 bytes, even when the answer was
        // put together from two device records.
        EXPECT_EQ(got, 116u);
        EXPECT_EQ(cfg.dwSize, 116u);
    }
}

// Stream types are numbered differently on the two sides: the device's 1 reads as 0 and its 3 as
// 1, while the top bit passes through, so 0x83 becomes 0x81. The test follows these values in both
// directions.
TEST_F(ConfigRequest, CompressionRecordEqualsTheDevicesOwn) {
    const LONG u = Device(0x0300209C);
    // The bitrate has its top bit set, so a conversion that masks or sign-extends the word would
    // show up in the checks below.
    Store("comp_v30",
          Json::object({{"main.stream_type", 3},
                        {"main.resolution", 27},
                        {"main.bitrate", 0x80000800u},
                        {"main.frame_rate", 14},
                        {"event.stream_type", 0x83},
                        {"net.stream_type", 1},
                        {"net.interval", 25}}),
          2);
    NET_DVR_COMPRESSIONCFG_V30 cfg;
    // A non-zero fill makes every checked field prove that the call wrote it; with a zeroed record
    // the expected 0 of struNetPara.byStreamType would pass by itself.
    std::memset(&cfg, 0xCC, sizeof cfg);
    DWORD got = 0;
    ASSERT_TRUE(NET_DVR_GetDVRConfig(u, 1040, 2, &cfg, 116, &got)) << NET_DVR_GetLastError();
    EXPECT_EQ(cfg.struNormHighRecordPara.byStreamType, 1);
    EXPECT_EQ(cfg.struNormHighRecordPara.byResolution, 27);
    EXPECT_EQ(cfg.struNormHighRecordPara.dwVideoBitrate, 0x80000800u);
    EXPECT_EQ(cfg.struNormHighRecordPara.dwVideoFrameRate, 14u);
    EXPECT_EQ(cfg.struEventRecordPara.byStreamType, 0x81);
    EXPECT_EQ(cfg.struNetPara.byStreamType, 0);
    EXPECT_EQ(cfg.struNetPara.wIntervalFrameI, 25);

    // Written back with one change, the device holds its own record again
    // with that change.
    cfg.struNetPara.byResolution = 2;
    // The record from the read is reused, so its dwSize is already 116. A write with dwSize 0 is
    // refused with error 6, as RefusedBeforeAnyTraffic shows.
    ASSERT_TRUE(NET_DVR_SetDVRConfig(u, 1041, 2, &cfg, sizeof cfg)) << NET_DVR_GetLastError();
    const auto reqs = Requests();
    ASSERT_EQ(reqs.back().command, 0x110041u);
    // A write body begins with the channel as four big-endian bytes, and the record comes after
    // it.
    EXPECT_EQ(Bytes(reqs.back().body.begin(), reqs.back().body.begin() + 4), BEChannel(2));
    // The device holds its own numbering again: 1 went back to 3, 0x81 to 0x83 and 0 to 1. Only
    // net.resolution differs from what was stored.
    const Json f = Stored("comp_v30", 2)["fields"];
    EXPECT_EQ(f["main.stream_type"].as_int(), 3);
    EXPECT_EQ(f["event.stream_type"].as_int(), 0x83);
    EXPECT_EQ(f["net.stream_type"].as_int(), 1);
    EXPECT_EQ(f["net.resolution"].as_int(), 2);
    EXPECT_EQ(f["main.bitrate"].as_int(), 0x80000800);
    EXPECT_EQ(f["length"].as_int(), 116);
}

// On this version the public record has no single counterpart. The normal part comes from comp_ex
// and the event part from comp_event, so the two get different resolutions, 19 and 3, to reveal a
// mix-up.
TEST_F(ConfigRequest, OlderDevicesMergeTheirTwoRecords) {
    const LONG u = Device(0x0300209B);
    Store("comp_ex", Json::object({{"record.resolution", 19}, {"record.interval", 75}}));
    Store("comp_event", Json::object({{"record.resolution", 3}, {"record.stream_type", 0x81}}));
    NET_DVR_COMPRESSIONCFG_V30 cfg{};
    DWORD got = 0;
    ASSERT_TRUE(NET_DVR_GetDVRConfig(u, 1040, 1, &cfg, sizeof cfg, &got)) << NET_DVR_GetLastError();
    EXPECT_EQ(cfg.struNormHighRecordPara.byResolution, 19);
    EXPECT_EQ(cfg.struNormHighRecordPara.wIntervalFrameI, 75);
    // The merged record gives 0xFF for the encoding type here and for the resolution in struRes
    // below, not 0, so callers can tell these from an ordinary zero value.
    EXPECT_EQ(cfg.struNormHighRecordPara.byVideoEncType, 0xFF);
    EXPECT_EQ(cfg.struEventRecordPara.byResolution, 3);
    EXPECT_EQ(cfg.struEventRecordPara.byStreamType, 0x80);
    EXPECT_EQ(cfg.struEventRecordPara.wIntervalFrameI, 0);
    EXPECT_EQ(cfg.struRes.byResolution, 0xFF);

    // The write splits into the EX record and the event record.
    cfg.struNormHighRecordPara.byResolution = 27;
    ASSERT_TRUE(NET_DVR_SetDVRConfig(u, 1041, 1, &cfg, sizeof cfg)) << NET_DVR_GetLastError();
    // The log is not cleared between the calls, so the list covers both: the read's two commands,
    // then the write's two, each time with the EX record before the event record.
    const std::vector<uint32_t> expected = {0x20218, 0x20212, 0x20219, 0x20213};
    EXPECT_EQ(Commands(), expected);
    EXPECT_EQ(Stored("comp_ex")["fields"]["record.resolution"].as_int(), 27);
    // The event resolution is still 3, which shows that the changed normal part did not leak into
    // the event record.
    EXPECT_EQ(Stored("comp_event")["fields"]["record.resolution"].as_int(), 3);
}

TEST_F(ConfigRequest, EventRecordRefusedAsUnsupportedStillServes) {
    const LONG u = Device(0x0300209B);
    // Status 13 is the one DeviceStatusesBecomeErrors maps to error 23. Here it is scripted only
    // for the event commands, so the main record is served as usual and the call as a whole
    // succeeds.
    Sim().script(m_dev.id, 0x20212, {Json::object({{"status", 13}})});
    Sim().script(m_dev.id, 0x20213, {Json::object({{"status", 13}})});
    NET_DVR_COMPRESSIONCFG_V30 cfg{};
    DWORD got = 0;
    ASSERT_TRUE(NET_DVR_GetDVRConfig(u, 1040, 1, &cfg, sizeof cfg, &got)) << NET_DVR_GetLastError();
    EXPECT_EQ(cfg.struEventRecordPara.byResolution, 0) << "the event part stays zero";
    // The swallowed error is visible only in the log, since the call itself returns success.
    EXPECT_TRUE(logintest::LogCapture::WaitForLine({"NET_DVR_GET_EVENTCOMPCFG err[23]"}));
    // The write needs the record filled by the read above, because a zero dwSize would be refused
    // before the event command is reached.
    ASSERT_TRUE(NET_DVR_SetDVRConfig(u, 1041, 1, &cfg, sizeof cfg)) << NET_DVR_GetLastError();
    EXPECT_TRUE(logintest::LogCapture::WaitForLine({"NET_DVR_SET_EVENTCOMPCFG err[23]"}));
    // Any other refusal of the event record fails the call.
    Sim().script(m_dev.id, 0x20212, {Json::object({{"status", 23}})});
    EXPECT_FALSE(NET_DVR_GetDVRConfig(u, 1040, 1, &cfg, sizeof cfg, &got));
    EXPECT_EQ(NET_DVR_GetLastError(), 49u);
}

TEST_F(ConfigRequest, FrameRateAboveThirteenIsNotSentToTheOldestDevices) {
    const LONG u = Device(0x0200191B);
    NET_DVR_COMPRESSIONCFG_EX ex{};
    DWORD got = 0;
    ASSERT_TRUE(NET_DVR_GetDVRConfig(u, 204, 1, &ex, sizeof ex, &got)) << NET_DVR_GetLastError();
    // Command 204 reads the main record alone; unlike 1040 it causes no 0x20212 for the event
    // part.
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x20210});
    EXPECT_EQ(ex.struRecordPara.wIntervalFrameI, 0xFFFF);
    // The log is emptied here so that the check at the end speaks of the write only and not of the
    // read that filled the record.
    Sim().clear_log(m_dev.id);
    // 14 is the first value over the limit. It is put in the net part, so the check has to cover
    // more than struRecordPara.
    ex.struNetPara.dwVideoFrameRate = 14;
    EXPECT_FALSE(NET_DVR_SetDVRConfig(u, 205, 1, &ex, sizeof ex));
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_TRUE(Commands().empty());
}

// ------------------------------------------------------------ refusals

TEST_F(ConfigRequest, RefusedBeforeAnyTraffic) {
    // One version is taken from each of the three command sets of CompressionReadByDeviceVersion,
    // so the refusals must hold whichever device command would have been chosen.
    for (uint32_t version : {0x0300209Cu, 0x0300209Bu, 0x0200191Bu}) {
        const LONG u = Device(version);
        // The buffer is larger than any size passed below, and the fill with 0x5A, like the 77 in
        // got, lets the end of the loop prove that no refused call wrote anything.
        uint8_t buf[200000];
        std::memset(buf, 0x5A, sizeof buf);
        DWORD got = 77;
        struct Case {
            uint32_t command;
            uint32_t size;
            uint32_t error;
        };
        // Sizes 115 and 50791 are one byte short of the 116 and 50792 byte records. 1041 has a
        // sufficient size but is the write command, so the read path must turn it down. 293 is the
        // only row that gives 23 instead of 17.
        const Case reads[] = {
            {1040, 115, 17}, {1060, 10659, 17}, {1062, 50791, 17}, {204, 35, 17},  {999, 116, 17},
            {1041, 116, 17}, {1002, 868, 17},   {293, 868, 23},    {6118, 36, 17},
        };
        for (const Case& c : reads) {
            EXPECT_FALSE(NET_DVR_GetDVRConfig(u, c.command, 1, buf, c.size, &got)) << c.command;
            EXPECT_EQ(NET_DVR_GetLastError(), c.error) << c.command;
        }
        EXPECT_FALSE(NET_DVR_GetDVRConfig(u, 1040, 1, nullptr, 116, &got));
        EXPECT_FALSE(NET_DVR_GetDVRConfig(u, 1040, 1, buf, 116, nullptr));
        EXPECT_EQ(NET_DVR_GetLastError(), 17u);
        EXPECT_FALSE(NET_DVR_SetDVRConfig(u, 1041, 1, buf, 115));
        EXPECT_EQ(NET_DVR_GetLastError(), 17u);
        // Here the size argument is right and the record's own dwSize is wrong, which gives 6. A
        // wrong size argument, as in the write just above, gives 17.
        NET_DVR_COMPRESSIONCFG_V30 zero{};
        EXPECT_FALSE(NET_DVR_SetDVRConfig(u, 1041, 1, &zero, sizeof zero));
        EXPECT_EQ(NET_DVR_GetLastError(), 6u) << "dwSize 0";
        EXPECT_TRUE(Commands().empty()) << std::hex << version;
        EXPECT_EQ(got, 77u);
        // ASSERT stops at the first changed byte; EXPECT could print up to 200000 failures.
        for (size_t i = 0; i < sizeof buf; ++i) {
            ASSERT_EQ(buf[i], 0x5A) << i;
        }
    }
    // Null pointers and a zero size would give 17 on a valid login, so the 47 here shows that the
    // user handle is looked at before the other arguments. Handle 5000 gives 17 instead.
    EXPECT_FALSE(NET_DVR_GetDVRConfig(2047, 1040, 1, nullptr, 0, nullptr));
    EXPECT_EQ(NET_DVR_GetLastError(), 47u);
    EXPECT_FALSE(NET_DVR_GetDVRConfig(5000, 1040, 1, nullptr, 0, nullptr));
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
}

// A reply of the wrong length, or whose record says another length, is a
// version mismatch; the caller's buffer keeps what it held.
TEST_F(ConfigRequest, WrongReplyLengthsGiveSix) {
    const LONG u = Device(0x0300209C);
    // The device's own record is the starting point, so the cut reply is wrong in its length only
    // and not in its contents.
    const Bytes full = devsim::from_hex(Stored("comp_v30")["hex"].as_string());
    // A plan replaces the whole reply for one request, while a fault alters the reply the device
    // builds itself. Each case uses one of them and leaves the other as a null Json.
    struct Case {
        const char* what;
        Json plan;
        Json fault;
    };
    // Padding by 1 and by 3 changes the number of bytes received; length_delta leaves that number
    // alone and shifts the length word inside the record from 116 to 115 or 117. Both kinds must
    // be caught.
    const Case cases[] = {
        {"cut to 112",
         Json::object(
             {{"status", 1}, {"body", devsim::to_hex(Bytes(full.begin(), full.begin() + 112))}}),
         Json()},
        {"padded by 3", Json(), Json::object({{"pad", 3}})},
        {"padded by 1", Json(), Json::object({{"pad", 1}})},
        {"length word 115", Json(), Json::object({{"length_delta", -1}})},
        {"length word 117", Json(), Json::object({{"length_delta", 1}})},
    };
    for (const Case& c : cases) {
        if (!c.plan.is_null()) {
            Sim().script(m_dev.id, 0x110040, {c.plan});
        }
        if (!c.fault.is_null()) {
            // The case table is const, so the fault is copied before the device id and the command
            // are added to it.
            Json f = c.fault;
            f.set("id", m_dev.id);
            f.set("command", 0x110040);
            Sim().call("config_fault", f);
        }
        NET_DVR_COMPRESSIONCFG_V30 cfg;
        std::memset(&cfg, 0xCC, sizeof cfg);
        DWORD got = 0;
        EXPECT_FALSE(NET_DVR_GetDVRConfig(u, 1040, 1, &cfg, sizeof cfg, &got)) << c.what;
        EXPECT_EQ(NET_DVR_GetLastError(), 6u) << c.what;
        const auto* b = reinterpret_cast<const uint8_t*>(&cfg);
        // All 116 bytes must still be 0xCC, so the reply has to be checked before any of it is
        // copied to the caller.
        for (size_t i = 0; i < sizeof cfg; ++i) {
            ASSERT_EQ(b[i], 0xCC) << c.what << " byte " << i;
        }
        // Sending the fault with neither pad nor length_delta takes the last one back, so that it
        // cannot act on the next case.
        Sim().call("config_fault", Json::object({{"id", m_dev.id}, {"command", 0x110040}}));
    }
    // This line belongs to the first case, where 112 bytes arrived instead of 116.
    EXPECT_TRUE(logintest::LogCapture::WaitForLine(
        {"dwCommToDVR[0x110040] dwDVRReturn[112] != dwTempBufSize[116]"}));
}

TEST_F(ConfigRequest, DeviceStatusesBecomeErrors) {
    const LONG u = Device(0x0300209C);
    struct Case {
        uint32_t status;
        uint32_t error;
    };
    // Device statuses and SDK errors are separate number ranges that overlap: 23 is the error for
    // status 13, but as a status it becomes error 49. Passing a status through unchanged would
    // therefore give a misleading error.
    for (const Case& c : {Case{13, 23}, Case{23, 49}, Case{57, 91}, Case{60, 92}}) {
        Sim().script(m_dev.id, 0x110040, {Json::object({{"status", c.status}})});
        NET_DVR_COMPRESSIONCFG_V30 cfg{};
        DWORD got = 0;
        EXPECT_FALSE(NET_DVR_GetDVRConfig(u, 1040, 1, &cfg, sizeof cfg, &got));
        EXPECT_EQ(NET_DVR_GetLastError(), c.error) << c.status;
    }
    EXPECT_TRUE(logintest::LogCapture::WaitForLine({"dwCommToDVR[0x110040] SimpleCommandToDvr"}));
}

// ------------------------------------------------------------ talk audio

TEST_F(ConfigRequest, TalkAudioCarriesNoChannel) {
    const LONG u = Device(0x0300209C);
    // The first byte is the encoding type. The other seven are 9 and not 0, so the zeros expected
    // in byres cannot have come from the device.
    Sim().call(
        "config_set",
        Json::object({{"id", m_dev.id}, {"record", "talk_audio"}, {"hex", "0109090909090909"}}));
    // With the 0xEE fill the reserved bytes hold neither the caller's nor the device's value
    // afterwards; the call has to clear them itself.
    NET_DVR_COMPRESSION_AUDIO a;
    std::memset(&a, 0xEE, sizeof a);
    DWORD got = 0;
    // Channel 5 is passed only to show that it is dropped: the request body must be empty.
    ASSERT_TRUE(NET_DVR_GetDVRConfig(u, 1058, 5, &a, sizeof a, &got)) << NET_DVR_GetLastError();
    const auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(*reqs[0].command, 0x110042u);
    EXPECT_TRUE(reqs[0].body.empty());
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(a.byAudioEncType, 1);
    for (uint8_t b : a.byres) {
        EXPECT_EQ(b, 0);
    }
}

// ------------------------------------------------------------ IP channels

TEST_F(ConfigRequest, IpChannelsByDeviceVersion) {
    {
        // 0x030125DD is the last version in this test served by the old record; the next block
        // uses the version one higher and must see 0x110152.
        const LONG u = Device(0x030125DD);
        Store("ip_old",
              Json::object({{"analog_enable", Json::array({1, 0, 1, 0})},
                            {"dev0.ip", "10.0.0.2"},
                            {"dev0.port", 8000}}),
              0);
        auto cfg = std::make_unique<NET_DVR_IPPARACFG_V31>();
        std::memset(cfg.get(), 0, sizeof *cfg);
        // The old device record supplies no domain name, so the read must leave this text in the
        // caller's record. Clearing the whole record first would lose it.
        std::memcpy(cfg->struIPDevInfo[0].byDomain, "kept", 4);
        DWORD got = 0;
        ASSERT_TRUE(NET_DVR_GetDVRConfig(u, 1060, 0, cfg.get(), sizeof *cfg, &got))
            << NET_DVR_GetLastError();
        EXPECT_EQ(Commands(), std::vector<uint32_t>{0x110150});
        EXPECT_EQ(cfg->byAnalogChanEnable[0], 1);
        EXPECT_EQ(cfg->byAnalogChanEnable[1], 0);
        EXPECT_EQ(cfg->byAnalogChanEnable[2], 1);
        EXPECT_STREQ(cfg->struIPDevInfo[0].struIP.sIpV4, "10.0.0.2");
        EXPECT_EQ(cfg->struIPDevInfo[0].wDVRPort, 8000);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(cfg->struIPDevInfo[0].byDomain)), "kept");
        // The caller is told the full size of the V31 record, although the smaller old command was
        // the one used.
        EXPECT_EQ(got, sizeof *cfg);
        // Written back, the old record goes out.
        std::strcpy(cfg->struIPDevInfo[1].struIP.sIpV4, "10.0.0.3");
        ASSERT_TRUE(NET_DVR_SetDVRConfig(u, 1061, 0, cfg.get(), sizeof *cfg));
        // Reads and writes choose the record by the same version rule, so 0x110150 is paired with
        // 0x110151, and 0x110152 below with 0x110153.
        EXPECT_EQ(Commands().back(), 0x110151u);
        EXPECT_EQ(Stored("ip_old", 0)["fields"]["dev1.ip"].as_string(), "10.0.0.3");
    }
    {
        const LONG u = Device(0x030125DE);
        Store("ip_v31",
              Json::object({{"analog_enable", Json::array({1, 0, 0, 1})}, {"dev3.ip", "10.0.0.2"}}),
              0);
        auto cfg = std::make_unique<NET_DVR_IPPARACFG_V31>();
        DWORD got = 0;
        ASSERT_TRUE(NET_DVR_GetDVRConfig(u, 1060, 0, cfg.get(), sizeof *cfg, &got));
        EXPECT_EQ(Commands(), std::vector<uint32_t>{0x110152});
        EXPECT_EQ(cfg->byAnalogChanEnable[3], 1);
        EXPECT_STREQ(cfg->struIPDevInfo[3].struIP.sIpV4, "10.0.0.2");
        ASSERT_TRUE(NET_DVR_SetDVRConfig(u, 1061, 0, cfg.get(), sizeof *cfg));
        const auto reqs = Requests();
        ASSERT_EQ(*reqs.back().command, 0x110153u);
        ASSERT_EQ(reqs.back().body.size(), 6792u);
        // Device entries are 176 bytes and start at offset 4, so 32 of them end at 4 + 32 * 176 =
        // 5636. There the analog flags are packed as bits: channels 0 and 3 give 1 + 8 = 0x09.
        EXPECT_EQ(reqs.back().body[5636], 0x09);
        EXPECT_EQ(Bytes(reqs.back().body.begin() + 4 + 176 * 3 + 116,
                        reqs.back().body.begin() + 4 + 176 * 3 + 120),
                  (Bytes{2, 0, 0, 10}));
    }
}

TEST_F(ConfigRequest, LatestIpChannelsByExtendedType) {
    {
        // Extended type 179 is what selects the device's own V40 record here. The second block has
        // the same version and differs in the login description, so the version alone does not
        // decide.
        const LONG u = Device(0x0300209C, Json::object({{"device_type", 0}, {"ext_type", 179}}),
                              Json::object({{"ip_channels", 4}}));
        Store("ip_v40", Json::object({{"head2", 9}, {"mode1.type", 2}}), 33);
        auto cfg = std::make_unique<NET_DVR_IPPARACFG_V40>();
        DWORD got = 0;
        ASSERT_TRUE(NET_DVR_GetDVRConfig(u, 1062, 33, cfg.get(), sizeof *cfg, &got))
            << NET_DVR_GetLastError();
        const auto reqs = Requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(*reqs[0].command, 0x110154u);
        EXPECT_EQ(reqs[0].body, BEChannel(33));
        EXPECT_EQ(cfg->dwSize, 50792u);
        EXPECT_EQ(cfg->dwAChanNum, 4u);
        EXPECT_EQ(cfg->dwDChanNum, 9u);
        EXPECT_EQ(cfg->struStreamMode[1].byGetStreamType, 2);
    }
    {
        // Another extended type: built from the V31 record (itself from the
        // old record on this version) and the login's description.
        const LONG u = Device(
            0x0300209C,
            Json::object({{"device_type", 0}, {"ext_type", 5}, {"byte_b", 7}, {"channels", 6}}));
        // The four bytes are one channel entry of the old record: the first, 01, comes out as
        // byEnable 1 and the third, 03, as byChannel 3.
        Store("ip_old", Json::object({{"chan2", "hex:01000300"}}), 0);
        auto cfg = std::make_unique<NET_DVR_IPPARACFG_V40>();
        DWORD got = 0;
        ASSERT_TRUE(NET_DVR_GetDVRConfig(u, 1062, 33, cfg.get(), sizeof *cfg, &got))
            << NET_DVR_GetLastError();
        EXPECT_EQ(Commands(), std::vector<uint32_t>{0x110150});
        // The old record has no such header, so it is made up: one group, 6 analog channels from
        // the login's channel count, 7 digital ones from byte B, and digital channels starting at
        // 33.
        EXPECT_EQ(cfg->dwGroupNum, 1u);
        EXPECT_EQ(cfg->dwAChanNum, 6u);
        EXPECT_EQ(cfg->dwDChanNum, 7u) << "device byte B";
        EXPECT_EQ(cfg->dwStartDChan, 33u);
        // Channels taken over from the older record get stream type 0, and their data goes into
        // the struChanInfo member of the union.
        EXPECT_EQ(cfg->struStreamMode[2].byGetStreamType, 0);
        EXPECT_EQ(cfg->struStreamMode[2].uGetStream.struChanInfo.byEnable, 1);
        EXPECT_EQ(cfg->struStreamMode[2].uGetStream.struChanInfo.byChannel, 3);
        EXPECT_EQ(got, sizeof *cfg);
    }
}

TEST_F(ConfigRequest, RecordScheduleThroughTheOlderRecord) {
    const LONG u = Device(0x0300209B);
    // The record type has its own numbering on the device: 9 there is 6 in the public record, and
    // the write must turn it back into 9. The last time byte, 0x2d, is the stop minute 45.
    Store("record", Json::object({{"seg2.1.type", 9}, {"seg2.1.time", "hex:081e112d"}}), 3);
    NET_DVR_RECORD_V30 rec{};
    DWORD got = 0;
    ASSERT_TRUE(NET_DVR_GetDVRConfig(u, 1004, 3, &rec, sizeof rec, &got)) << NET_DVR_GetLastError();
    EXPECT_EQ(Commands(), std::vector<uint32_t>{0x20220});
    EXPECT_EQ(rec.struRecordSched[2][1].byRecordType, 6);
    EXPECT_EQ(rec.struRecordSched[2][1].byStopMin, 0x2D);
    // The duration comes back with all bits set, not 0, so it cannot be mistaken for a real length
    // of zero.
    EXPECT_EQ(rec.dwRecorderDuration, 0xFFFFFFFFu);
    ASSERT_TRUE(NET_DVR_SetDVRConfig(u, 1005, 3, &rec, sizeof rec)) << NET_DVR_GetLastError();
    EXPECT_EQ(Commands().back(), 0x20221u);
    EXPECT_EQ(Stored("record", 3)["fields"]["seg2.1.type"].as_int(), 9);
}

// ------------------------------------------------------------ relogin

TEST_F(ConfigRequest, ForgottenUserLogsInOnceAndRepeats) {
    const LONG u = Device(0x0300209C);
    // The device drops the login while the SDK still believes it is valid, so the next request is
    // the first to find out.
    Sim().forget_user(m_dev.id);
    NET_DVR_COMPRESSIONCFG_V30 cfg{};
    DWORD got = 0;
    ASSERT_TRUE(NET_DVR_GetDVRConfig(u, 1040, 1, &cfg, sizeof cfg, &got)) << NET_DVR_GetLastError();
    std::vector<uint32_t> seen;
    // The raw log is walked so that the login requests between the two attempts are seen too.
    // Entries without a command are skipped before the optional is dereferenced.
    for (auto& e : Sim().log(m_dev.id)) {
        if (e.kind == "request" && e.command) {
            seen.push_back(*e.command);
        }
    }
    // The first 0x110040 is turned down, the login follows, and the same command is sent again.
    // The list has no trace of the original login, so it relies on Device() leaving an empty log.
    const std::vector<uint32_t> expected = {0x110040, 0x10200, 0x10000, 0x110040};
    EXPECT_EQ(seen, expected);
}

// ------------------------------------------------------------ ability

class Ability : public ConfigRequest {
protected:
    // The record takes 160232 bytes and is therefore kept on the heap. This form of new does not
    // clear it, so tests call Fill before they look at contents.
    std::unique_ptr<NET_DVR_COMPRESSIONCFG_ABILITY> a{new NET_DVR_COMPRESSIONCFG_ABILITY};
    void Fill(uint8_t v) { std::memset(a.get(), v, sizeof *a); }
    // The defaults form a valid query for channel 1, so a refusal test changes one argument at a
    // time and knows what caused the error. The input is the 4-byte channel number.
    bool Get(LONG u, DWORD type = 0x400, uint32_t outSize = 160232, DWORD inSize = 4) {
        int32_t ch = 1;
        return NET_DVR_GetDeviceAbility(u, type, &ch, inSize, a.get(), outSize);
    }
    // A description may use all 32 bytes and have no terminating zero, so the length is limited by
    // strnlen instead of trusting the text to end.
    std::string Text(int list, int node) const {
        const auto& d = a->struAbilityNode[list].struDescNode[node].byDescribe;
        return std::string(reinterpret_cast<const char*>(d),
                           strnlen(reinterpret_cast<const char*>(d), 32));
    }
};

TEST_F(Ability, RefusalsBeforeTraffic) {
    const LONG u = Device(0x0300209C);
    Fill(0x33);
    EXPECT_FALSE(Get(u, 0x401));
    EXPECT_EQ(NET_DVR_GetLastError(), 23u);
    // One byte below the record size is refused, and so is an input one byte shorter than the
    // channel number. In both cases nothing may be sent.
    EXPECT_FALSE(Get(u, 0x400, 160231));
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_FALSE(Get(u, 0x400, 160232, 3));
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_FALSE(NET_DVR_GetDeviceAbility(u, 0x400, nullptr, 4, a.get(), 160232));
    EXPECT_EQ(NET_DVR_GetLastError(), 17u);
    EXPECT_TRUE(Commands().empty());
    // dwSize still holds the 0x33 fill, so the refused calls did not start on the output record.
    EXPECT_EQ(a->dwSize, 0x33333333u);
}

TEST_F(Ability, DevicesListsInHostOrder) {
    const LONG u = Device(0x0300209C);
    Fill(0x33);
    ASSERT_TRUE(Get(u)) << NET_DVR_GetLastError();
    const auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(*reqs[0].command, 0x1110D0u);
    EXPECT_EQ(reqs[0].body, BEChannel(1));
    EXPECT_EQ(a->dwSize, 160232u);
    EXPECT_EQ(a->dwAbilityNum, 5u);
    EXPECT_EQ(a->struAbilityNode[0].dwAbilityType, 1u);
    EXPECT_EQ(a->struAbilityNode[0].dwNodeNum, 3u);
    EXPECT_EQ(a->struAbilityNode[0].struDescNode[1].iValue, 27);
    EXPECT_EQ(Text(0, 1), "1920*1080");
    // A value of -1 checks that the big-endian word is converted as a signed number.
    EXPECT_EQ(a->struAbilityNode[4].struDescNode[2].iValue, -1);
    EXPECT_EQ(a->struAbilityNode[4].struDescNode[2].dwFreeSpace, 0x10000u);
    // The device sent five lists, so index 5 is the first unused one. It must read 0 and not the
    // 0x33 fill.
    EXPECT_EQ(a->struAbilityNode[5].dwNodeNum, 0u) << "cleared beyond the lists";
    for (uint8_t b : a->struAbilityNode[0].byRes) {
        EXPECT_EQ(b, 0);
    }
}

TEST_F(Ability, UnsupportedQueriesGetTheDefaultTable) {
    const LONG u = Device(0x0300209C);
    auto expected = std::make_unique<NET_DVR_COMPRESSIONCFG_ABILITY>();
    std::memset(expected.get(), 0, sizeof *expected);
    // In a configuration request these statuses would fail with errors 91 and 23. The ability
    // query answers them with a built-in table, reports success and leaves the last error at 0.
    for (uint32_t status : {57u, 13u}) {
        Sim().script(m_dev.id, 0x1110D0, {Json::object({{"status", status}})});
        Fill(0x44);
        ASSERT_TRUE(Get(u)) << status << " " << NET_DVR_GetLastError();
        EXPECT_EQ(NET_DVR_GetLastError(), 0u);
        EXPECT_EQ(a->dwSize, 160232u);
        EXPECT_EQ(a->dwAbilityNum, 7u);
        // There are seven lists in the default table, and the remaining entries must be zero. For
        // the first seven the type equals the index.
        const uint32_t counts[12] = {3, 24, 24, 24, 17, 2, 27, 0, 0, 0, 0, 0};
        for (int k = 0; k < 12; ++k) {
            EXPECT_EQ(a->struAbilityNode[k].dwNodeNum, counts[k]) << k;
            EXPECT_EQ(a->struAbilityNode[k].dwAbilityType, k < 7 ? static_cast<DWORD>(k) : 0u);
        }
        EXPECT_EQ(Text(0, 0), "Main Stream");
        EXPECT_EQ(Text(2, 19), "2448*800");
        EXPECT_EQ(a->struAbilityNode[2].struDescNode[19].iValue, 33);
        EXPECT_EQ(Text(4, 1), "1/16");
        EXPECT_EQ(Text(6, 26), "SelfDef");
        EXPECT_EQ(a->struAbilityNode[6].struDescNode[26].iValue, -1);
        EXPECT_EQ(a->struAbilityNode[7].struDescNode[0].iValue, 0);
    }
    // Status 60 is not one of the two that bring the default table: the call fails with error 92
    // and the output keeps its 0x44 fill.
    Sim().script(m_dev.id, 0x1110D0, {Json::object({{"status", 60}})});
    Fill(0x44);
    EXPECT_FALSE(Get(u));
    EXPECT_EQ(NET_DVR_GetLastError(), 92u);
    EXPECT_EQ(a->dwSize, 0x44444444u);
}

TEST_F(Ability, LyingRepliesStayWithinTheRecordAndTheReply) {
    const LONG u = Device(0x0300209C);
    // Builds a 52-byte wire node: the value as four big-endian bytes, up to 32 bytes of text at
    // offset 4, and 16 zero bytes. The strnlen limit keeps the copy inside the text field.
    auto node = [](int32_t v, const char* text) {
        Bytes n(52, 0);
        for (int s = 0; s < 4; ++s) {
            n[s] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (24 - 8 * s));
        }
        std::memcpy(&n[4], text, strnlen(text, 32));
        return n;
    };
    // Builds the 40-byte head of a list, with the type at offset 0 and the node count at offset
    // 36, both big-endian. The bytes between stay zero.
    auto head = [](uint32_t type, uint32_t count) {
        Bytes h(40, 0);
        for (int s = 0; s < 4; ++s) {
            h[s] = static_cast<uint8_t>(type >> (24 - 8 * s));
            h[36 + s] = static_cast<uint8_t>(count >> (24 - 8 * s));
        }
        return h;
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    // 1000 lists announced, the second with 2^32-1 nodes, the reply ends
    // inside its second node; a 32-byte text without a zero byte.
    const Bytes lying =
        cat({BEChannel(1000), head(4, 1), node(7, "0123456789abcdef0123456789abcdef"),
             head(6, 0xFFFFFFFFu), node(5, "x"), Bytes(20, 0x77)});
    // 300 nodes in one list: 256 are kept, the next list is still found.
    Bytes many = cat({BEChannel(2), head(1, 300)});
    for (int i = 0; i < 300; ++i) {
        const Bytes n = node(i, "n");
        many.insert(many.end(), n.begin(), n.end());
    }
    many = cat({many, head(2, 1), node(99, "last")});
    // The three replies are used up in this order, one for each Get below.
    Sim().script(m_dev.id, 0x1110D0,
                 {Json::object({{"status", 1}, {"body", devsim::to_hex(lying)}}),
                  Json::object({{"status", 1}, {"body", devsim::to_hex(many)}}),
                  Json::object({{"status", 1}, {"body", "0000"}})});
    Fill(0x55);
    ASSERT_TRUE(Get(u));
    // Only the lists really present are counted, 2 and not 1000. The second keeps one node,
    // because the 20 bytes after it are less than the 52 a node needs.
    EXPECT_EQ(a->dwAbilityNum, 2u);
    EXPECT_EQ(a->struAbilityNode[0].dwNodeNum, 1u);
    EXPECT_EQ(a->struAbilityNode[1].dwAbilityType, 6u);
    EXPECT_EQ(a->struAbilityNode[1].dwNodeNum, 1u);
    // All 32 characters come through, and the zero free space after them shows that the
    // unterminated text did not run on into the next field.
    EXPECT_EQ(Text(0, 0), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(a->struAbilityNode[0].struDescNode[0].dwFreeSpace, 0u);
    EXPECT_EQ(a->struAbilityNode[2].dwNodeNum, 0u);
    Fill(0x55);
    ASSERT_TRUE(Get(u));
    EXPECT_EQ(a->dwAbilityNum, 2u);
    EXPECT_EQ(a->struAbilityNode[0].dwNodeNum, 256u);
    EXPECT_EQ(a->struAbilityNode[0].struDescNode[255].iValue, 255);
    // Finding 99 shows that the reader moved past all 300 nodes. Had it stopped after the 256 it
    // keeps, it would have taken node data for the next head.
    EXPECT_EQ(a->struAbilityNode[1].struDescNode[0].iValue, 99);
    Fill(0x55);
    // Two bytes cannot hold the four-byte list count. The call still succeeds, with a valid dwSize
    // and no lists.
    ASSERT_TRUE(Get(u)) << "a reply too short for its list count";
    EXPECT_EQ(a->dwSize, 160232u);
    EXPECT_EQ(a->dwAbilityNum, 0u);
}

// ------------------------------------------------------------ the wire

TEST_F(ConfigRequest, OneRequestAsTsharkSeesIt) {
    // The login comes before the capture starts, so the captured payload holds the one
    // configuration request and nothing of the login.
    const LONG u = Device(0x0300209C);
    capturetest::Capture cap(m_dev.port);
    if (!cap.Ready()) {
        ORVO_SKIP_WITHOUT_PERMISSION("tshark cannot capture on lo: " << cap.Reason());
    }
    NET_DVR_COMPRESSIONCFG_V30 cfg{};
    DWORD got = 0;
    ASSERT_TRUE(NET_DVR_GetDVRConfig(u, 1040, 3, &cfg, sizeof cfg, &got));
    const auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The user id is assigned at login and differs from run to run, so it is taken from the
    // request the device received and put into the expected bytes.
    const uint32_t dvrUser = static_cast<uint32_t>(reqs[0].header["user_id"].as_int());
    const Bytes seen = cap.PayloadTo(m_dev.port);
    EXPECT_EQ(devsim::to_hex(seen),
              devsim::to_hex(capturetest::Expected(0x110040, dvrUser, BEChannel(3), false)));
    EXPECT_EQ(BE32(reqs[0].raw.data() + 12), 0x110040u);
}

// ------------------------------------------------------------ threads

// Reads and writes from several threads while the device forgets the user
// twice: every call succeeds, each relogin is serialised by the SDK.
TEST_F(ConfigRequest, ParallelCallsAcrossARelogin) {
    // This version needs two device commands for each read and two for each write, so a lost login
    // can also strike between the halves of one public call.
    const LONG u = Device(0x0300209B);
    std::atomic<int> failures{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The loop counter is captured by value, since it changes while the threads run. The rest
        // is shared by reference and stays alive until the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                NET_DVR_COMPRESSIONCFG_V30 cfg{};
                DWORD got = 0;
                const LONG ch = 1 + (t % 4);
                // Each thread has its own channel, 1 to 4. If the read fails, the write is
                // skipped, so a round adds at most one failure.
                if (!NET_DVR_GetDVRConfig(u, 1040, ch, &cfg, sizeof cfg, &got) ||
                    !NET_DVR_SetDVRConfig(u, 1041, ch, &cfg, sizeof cfg)) {
                    failures.fetch_add(1);
                }
                done.fetch_add(1);
            }
        });
    }
    // Each read sends one 0x20212, 48 in all. Waiting for 8 puts the first loss of the login in
    // the middle of the traffic, and waiting for a 0x10000 and then for 24 places the second one
    // after the relogin.
    Sim().wait_log(m_dev.id, 0x20212, 8);
    Sim().forget_user(m_dev.id);
    Sim().wait_log(m_dev.id, 0x10000, 1);
    Sim().wait_log(m_dev.id, 0x20212, 24);
    Sim().forget_user(m_dev.id);
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(done.load(), 48);
    EXPECT_EQ(failures.load(), 0);
    // Only a lower limit is checked, because how many logins occur depends on how the threads
    // interleave with the two losses.
    EXPECT_GE(Sim().log(m_dev.id, 0x10000).size(), 1u);
}

}  // namespace

// The WaitForLine checks in the tests need the log capture, so it is registered before the run.
// GoogleTest takes ownership of the environment object and deletes it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture);
    return RUN_ALL_TESTS();
}
