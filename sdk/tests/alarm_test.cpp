// Alarm arming against the device simulator: every record type the device
// pushes reaches the alarm-message callback converted, with its command,
// length and sender record; frames the SDK drops reach no callback; the
// arming command and body by protocol version and support byte, relogin
// at arming, two handles for one login, refusal, bad handles and users,
// and logout disarming.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <thread>

#include "alarm_support.h"
#include "base/usercontrol/CloseLinkProxy.h"
#include "base/usercontrol/UserCtrl.h"
#include "login_support.h"
#include "module/alarm/AlarmRecords.h"

using namespace netsdk;
using namespace alarm_test;

namespace {

// Standard error goes to a file for the whole run; at the end neither the
// login name nor the password may be in it.
const auto* const g_logCapture =
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture({kUser, kPassword}));

// Used on both sides of the comparison: SerialInfo gives it to the device and ExpectedAlarmer
// writes it into the wanted sender record.
const char kSerial[] = "ALARM-SERIAL-0042";

using logintest::LogCapture;

// Bytes seed, seed + 1, ... as hex and as bytes.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // Neighbouring bytes always differ, so an entry copied from one byte too early or too late
        // shows up in the comparison. The cast wraps past 255.
        b[i] = static_cast<uint8_t>(seed + i);
    }
    return b;
}
std::string PatternHex(size_t n, uint8_t seed) {
    // Gives the frame fields the same bytes that the expected records take from Pattern, so both
    // sides come from one length and seed.
    return "hex:" + devsim::to_hex(Pattern(n, seed));
}

// The text the runtime gives an IPv6 address (glibc's, as a reference).
std::string V6(const char* text) {
    // The round trip through binary form leaves the choice of the short spelling to the C library.
    // A text that does not parse fails the expectation but goes on with the zeroed address.
    in6_addr a{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &a), 1) << text;
    char out[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &a, out, sizeof out);
    return out;
}

// The copies carry no terminator; the zero fill in front supplies it. Lengths are not checked, so
// each text must be shorter than its field. Filling an entry a second time leaves nothing of the
// longer earlier text behind.
void SetAddress(NET_DVR_IPADDR& a, const std::string& v4, const std::string& v6) {
    std::memset(&a, 0, sizeof a);
    std::memcpy(a.sIpV4, v4.data(), v4.size());
    std::memcpy(a.byIPv6, v6.data(), v6.size());
}

// The fields are taken by value and moved into the frame. A row names just the fields it needs and
// expects the others as zero in the converted record.
Json Frame(int type, Json fields) {
    return Json::object({{"type", type}, {"fields", std::move(fields)}});
}

// -1 when equal, else the first offset where the records differ (or the
// shorter length).
long FirstDifference(const Bytes& a, const Bytes& b) {
    // The offset in a failure message leads straight to the wrong field. For example, 1 2 3
    // against 1 2 4 gives 2, and 1 2 against 1 2 3 also gives 2, there because of the length. Two
    // empty records are equal.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return static_cast<long>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// One pushed frame and what the callback must receive for it. The length is a literal of its own
// beside the expected bytes: a received record has to match both, so a change in the size of a
// public structure is noticed too.
struct RecordRow {
    std::string name;
    Json frame;
    LONG command;
    DWORD length;
    Bytes expected;
};

// The expected records are filled in field by field and never run through the SDK's conversion, so
// an error there cannot cancel itself out. Each block clears its structure first, because the
// comparison covers every byte.
std::vector<RecordRow> RecordRows() {
    std::vector<RecordRow> rows;
    {
        NET_DVR_ALARMINFO e{};
        e.dwAlarmType = 3;
        e.dwAlarmInputNumber = 1;  // the lowest bit of 0x6
        // 0x19 has bits 0, 3 and 4 set; outputs 0 and 3 are wanted and bit 4 has to vanish.
        e.dwAlarmOutputNumber[0] = e.dwAlarmOutputNumber[3] = 1;
        // 0x18001 has bits 0, 15 and 16 set. Channel 15 is the last one taken, so bit 16 must not
        // leak into the fields behind it.
        e.dwAlarmRelateChannel[0] = e.dwAlarmRelateChannel[15] = 1;
        e.dwChannel[1] = 1;
        // 0x80000001 sets bits 0 and 31, of which only disk 0 may appear.
        e.dwDiskNumber[0] = 1;
        rows.push_back({"type 20: the lowest input bit; bits past the used ones ignored",
                        Frame(20, Json::object({{"alarm_type", 3},
                                                {"input", 6},
                                                {"outputs", 0x19},
                                                {"related", 0x18001},
                                                {"channels", 2},
                                                {"disks", 0x80000001u}})),
                        0x1100, 216, BytesOf(e)});
    }
    {
        NET_DVR_ALARMINFO e{};
        e.dwAlarmType = 9;
        // The same input word 6 gives 1 in the block before, where it is read as a bit mask.
        e.dwAlarmInputNumber = 6;  // alarm type 9 carries the number itself
        for (DWORD& c : e.dwChannel) {
            c = 1;
        }
        rows.push_back(
            {"type 20: alarm type 9 takes the input word as it is",
             Frame(20, Json::object({{"alarm_type", 9}, {"input", 6}, {"channels", 0xFFFF}})),
             0x1100, 216, BytesOf(e)});
    }
    {
        NET_DVR_ALARMINFO e{};
        e.dwAlarmType = 7;
        e.dwAlarmInputNumber = 0;
        // 0x8000 is bit 15, the highest disk bit that is still taken. The frame leaves out the
        // input field, so there is no set bit to find.
        e.dwDiskNumber[15] = 1;
        rows.push_back({"type 20: no input bit gives input number 0",
                        Frame(20, Json::object({{"alarm_type", 7}, {"disks", 0x8000}})), 0x1100,
                        216, BytesOf(e)});
    }
    {
        NET_DVR_ALARMINFO_V30 e{};
        e.dwAlarmType = 3;
        // Bits 9 and 20 are set and the lowest wins. Bit 9 lies in the second input byte as mask
        // 0x02; read from the high end of the byte it would come out as 14, so this value also
        // fixes the bit order.
        e.dwAlarmInputNumber = 9;  // byte 5 of the record, value 0x02
        // Bits 0, 95 and 96 are pushed: the first and last output used, and the first one past
        // them, which must be dropped.
        e.byAlarmOutputNumber[0] = e.byAlarmOutputNumber[95] = 1;
        // Bit 63 is the last related channel; bit 64 is pushed as well and must not spill into
        // byChannel.
        e.byAlarmRelateChannel[63] = 1;
        e.byChannel[0] = e.byChannel[4] = 1;
        e.byDiskNumber[32] = 1;  // byte 88, value 0x01
        rows.push_back({"type 104: bits LSB first; 96 outputs, 64 channels, 33 disks used",
                        Frame(104, Json::object({{"alarm_type", 3},
                                                 {"inputs", Flags({9, 20})},
                                                 {"outputs", Flags({0, 95, 96})},
                                                 {"related", Flags({63, 64})},
                                                 {"channels", Flags({0, 4})},
                                                 {"disks", Flags({32, 33})}})),
                        0x4000, 268, BytesOf(e)});
    }
    {
        NET_DVR_ALARMINFO_V30 e{};
        e.dwAlarmType = 11;
        e.dwAlarmInputNumber = 0;  // only the first 160 input bits are scanned
        rows.push_back({"type 104: an input bit past 160 gives input number 0",
                        Frame(104, Json::object({{"alarm_type", 11}, {"inputs", Flags({200})}})),
                        0x4000, 268, BytesOf(e)});
    }
    {
        auto e = std::make_unique<NET_DVR_IPALARMINFO>();
        // The record is compared as raw bytes, so padding between the fields has to be zero as
        // well as the fields themselves.
        std::memset(e.get(), 0, sizeof *e);
        // Entries the device leaves empty still get address texts: a zero address is converted to
        // its written form, not to an empty field. All entries are set up this way before the two
        // used ones are overwritten.
        for (NET_DVR_IPDEVINFO& dev : e->struIPDevInfo) {
            SetAddress(dev.struIP, "0.0.0.0", V6("::"));
        }
        NET_DVR_IPDEVINFO& d0 = e->struIPDevInfo[0];
        d0.dwEnable = 1;
        std::memcpy(d0.sUserName, "camuser", 7);
        std::memcpy(d0.sPassword, "campw", 5);
        // The address reads differently from back to front, so a missed byte reversal would show
        // as 2.0.0.10.
        SetAddress(d0.struIP, "10.0.0.2", V6("fe80::1:2"));
        d0.wDVRPort = 8000;
        // The 34 reserved bytes are carried over. The four bytes pushed as dev0.gap have no
        // counterpart here, so they must not appear in the record.
        const Bytes res = Pattern(34, 0x40);
        std::memcpy(d0.byres, res.data(), res.size());
        NET_DVR_IPDEVINFO& d31 = e->struIPDevInfo[31];
        // Four different bytes reveal a wrong byte order, which the value 1 in entry 0 would show
        // less plainly. Entry 31 is the last, so the entry stride is checked over the whole table.
        d31.dwEnable = 0x01020304;
        SetAddress(d31.struIP, "203.0.113.5", V6("2001:db8::7"));
        // The largest port shows that the value is not treated as signed on the way.
        d31.wDVRPort = 65535;
        // Each flag bit becomes a byte of its own; 0 and 31 are the two ends of the flag word.
        e->byAnalogChanEnable[0] = e->byAnalogChanEnable[3] = e->byAnalogChanEnable[31] = 1;
        const Bytes chan = Pattern(36, 0x80);
        std::memcpy(&e->struIPChanInfo[0], chan.data(), chan.size());
        const Bytes in = Pattern(20, 0xA0);
        std::memcpy(&e->struIPAlarmInInfo[5], in.data(), in.size());  // taken over whole
        const Bytes out = Pattern(20, 0xC0);
        std::memcpy(&e->struIPAlarmOutInfo[63], out.data(), out.size());
        rows.push_back({"type 105: IPv4 reversed, IPv6 as text, ports; entries taken over",
                        Frame(105, Json::object({{"dev0.enable", 1},
                                                 {"dev0.user", "camuser"},
                                                 {"dev0.password", "campw"},
                                                 {"dev0.ip", "10.0.0.2"},
                                                 {"dev0.ip6", "fe80::1:2"},
                                                 {"dev0.port", 8000},
                                                 {"dev0.gap", "hex:a1a2a3a4"},
                                                 {"dev0.reserved", PatternHex(34, 0x40)},
                                                 {"dev31.enable", 0x01020304},
                                                 {"dev31.ip", "203.0.113.5"},
                                                 {"dev31.ip6", "2001:db8::7"},
                                                 {"dev31.port", 65535},
                                                 {"analog_enable", Flags({0, 3, 31})},
                                                 {"chan0", PatternHex(36, 0x80)},
                                                 {"alarm_in5", PatternHex(20, 0xA0)},
                                                 {"alarm_out63", PatternHex(20, 0xC0)}})),
                        0x4001, 12448, BytesOf(*e)});
    }
    {
        auto e = std::make_unique<NET_DVR_IPALARMINFO_V31>();
        std::memset(e.get(), 0, sizeof *e);
        for (NET_DVR_IPDEVINFO_V31& dev : e->struIPDevInfo) {
            SetAddress(dev.struIP, "0.0.0.0", V6("::"));
        }
        NET_DVR_IPDEVINFO_V31& d2 = e->struIPDevInfo[2];
        // The four bytes 01 02 03 04 land in four separate fields in order, whereas type 105 reads
        // the enable value as one 32-bit number.
        d2.byEnable = 1;
        d2.byProType = 2;
        d2.byEnableQuickAdd = 3;
        d2.byRes1 = 4;
        std::memcpy(d2.sUserName, "v31user", 7);
        std::memcpy(d2.sPassword, "v31pw", 5);
        std::memcpy(d2.byDomain, "cam.example.net", 15);
        SetAddress(d2.struIP, "203.0.113.9", V6("2001:db8::1:9"));
        d2.wDVRPort = 554;
        const Bytes res = Pattern(34, 0x50);
        std::memcpy(d2.byRes2, res.data(), res.size());
        // Bits 1 and 30 mirror each other within 32 bits, so reading the whole word from the other
        // end would go unnoticed; reversal inside a byte would not, as bit 1 would turn into 6.
        e->byAnalogChanEnable[1] = e->byAnalogChanEnable[30] = 1;
        const Bytes chan = Pattern(36, 0x90);
        std::memcpy(&e->struIPChanInfo[3], chan.data(), chan.size());
        // Of the alarm entries only the first two bytes are taken.
        e->struIPAlarmInInfo[0].byIPID = 0xB0;
        // The frame pushes 20 bytes for this entry, 0xB0 onwards; those from 0xB2 on must come out
        // as zero.
        e->struIPAlarmInInfo[0].byAlarmIn = 0xB1;
        e->struIPAlarmOutInfo[63].byIPID = 0xD0;
        e->struIPAlarmOutInfo[63].byAlarmOut = 0xD1;
        rows.push_back({"type 106: the V31 entries; two bytes of each alarm entry",
                        Frame(106, Json::object({{"dev2.bytes", "hex:01020304"},
                                                 {"dev2.user", "v31user"},
                                                 {"dev2.password", "v31pw"},
                                                 {"dev2.domain", "cam.example.net"},
                                                 {"dev2.ip", "203.0.113.9"},
                                                 {"dev2.ip6", "2001:db8::1:9"},
                                                 {"dev2.port", 554},
                                                 {"dev2.reserved", PatternHex(34, 0x50)},
                                                 {"analog_enable", Flags({1, 30})},
                                                 {"chan3", PatternHex(36, 0x90)},
                                                 {"alarm_in0", PatternHex(20, 0xB0)},
                                                 {"alarm_out63", PatternHex(20, 0xD0)}})),
                        0x4002, 14496, BytesOf(*e)});
    }
    return rows;
}

// The sender record of a device at host:port logged in as user.
NET_DVR_ALARMER ExpectedAlarmer(LONG user, uint16_t port, const char* host, BYTE protocol) {
    // Sender records are compared as raw bytes, so everything not set below, padding included, has
    // to be zero. The zero fill also ends the serial number and the address, which are copied
    // without a terminator.
    NET_DVR_ALARMER a;
    std::memset(&a, 0, sizeof a);
    a.byUserIDValid = 1;
    a.lUserID = user;
    a.bySerialValid = 1;
    std::memcpy(a.sSerialNumber, kSerial, std::strlen(kSerial));
    a.byLinkPortValid = 1;
    a.wLinkPort = port;
    a.byDeviceIPValid = 1;
    std::memcpy(a.sDeviceIP, host, std::strlen(host));
    a.byIpProtocol = protocol;
    return a;
}

// Adds the serial number to whatever other login information a test wants to give.
Json SerialInfo(Json more = Json::object()) {
    more.set("serial", kSerial);
    return more;
}

class AlarmTest : public AlarmFixture {};

// ---------------------------------------------------------------- records

TEST_F(AlarmTest, EveryRecordTypeReachesTheCallbackConverted) {
    const devsim::Device d = AddDevice(Json::object({{"info", SerialInfo()}}));
    const LONG user = Login(d);
    ASSERT_GE(user, 0);
    const LONG h = Arm(user);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    // Built once, since every record comes over the same login and must name the same sender.
    const NET_DVR_ALARMER alarmer = ExpectedAlarmer(user, d.port, "127.0.0.1", 0);
    size_t seen = 0;
    for (const RecordRow& row : RecordRows()) {
        SCOPED_TRACE(row.name);
        Push(d, Json::array({row.frame}));
        // The rows go out one at a time and the count rises by one for each, so the last message
        // is the one for this row. A missing message ends the test, as later rows would be
        // compared with the wrong record.
        ASSERT_TRUE(Messages::Get().WaitCount(user, ++seen));
        const Messages::Message m = Messages::Get().Of(user).back();
        EXPECT_EQ(m.command, row.command);
        EXPECT_EQ(m.record.size(), row.length);
        EXPECT_EQ(FirstDifference(m.record, row.expected), -1);
        EXPECT_EQ(FirstDifference(BytesOf(m.alarmer), BytesOf(alarmer)), -1);
    }
    // Each type writes its level-3 line.
    for (const char* text :
         {"]8000 alarm!", "]9000 alarm!", "]Ipc config alarm!", "]Ipc V31 config alarm!"}) {
        // The texts begin with the bracket that closes the handle: handle 0 gives "[0]8000
        // alarm!". This ties each line to the session that received the record.
        EXPECT_TRUE(LogCapture::WaitForLine({"[INF]", "[" + std::to_string(h) + text}));
    }
}

TEST_F(AlarmTest, DroppedFramesReachNoCallbackAndTheNextRecordDoes) {
    const devsim::Device d = AddDevice(Json::object({{"info", SerialInfo()}}));
    const LONG user = Login(d);
    const LONG h = Arm(user);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    // All frames go out in one push with the good one last. Once its record arrives, the ones
    // before it have been dealt with, so no waiting time is needed to show that they stayed
    // silent. The raw frames count four bytes in front of their content: one byte makes 5, three
    // make 7.
    Push(d, Json::array({
                Json::object({{"type", 107}, {"hex", "0102030405060708"}}),
                Json::object({{"type", 2}}),
                Json::object({{"type", 55}, {"hex", "0102"}}),
                Json::object({{"type", 20}, {"cut", 23}}),
                Json::object({{"type", 104}, {"cut", 88}}),
                Json::object({{"type", 105}, {"cut", 8579}}),
                Json::object({{"type", 106}, {"cut", 10627}}),
                Json::object({{"raw", "01"}}),      // a frame of 5 bytes
                Json::object({{"raw", "000000"}}),  // of 7: no whole type word
                Frame(20, Json::object({{"alarm_type", 5}})),
            }));
    ASSERT_TRUE(Messages::Get().WaitCount(user, 1));
    const auto all = Messages::Get().Of(user);
    // The exact count is what shows that none of the earlier frames came through.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].command, 0x1100);
    ASSERT_EQ(all[0].record.size(), 216u);
    // The low byte of the alarm type is 5, which only the last frame carries, so the message is
    // not the shortened type 20 record.
    EXPECT_EQ(all[0].record[0], 5);
    const std::string slot = "[" + std::to_string(h) + "]";
    // Type 107 is recognised and logged like the converted types, yet gives no message; type 55 is
    // reported as unknown.
    EXPECT_TRUE(LogCapture::WaitForLine({"[INF]", slot + "Ipc V40 config alarm!"}));
    EXPECT_TRUE(LogCapture::WaitForLine({"[DBG]", slot + " Unknown alarm type[55]!"}));
    for (const char* part : {" alarm type[20] record of 23 bytes", " alarm type[104] record of 88",
                             " alarm type[105] record of 8579", " alarm type[106] record of 10627",
                             " alarm frame of 5 bytes", " alarm frame of 7 bytes"}) {
        EXPECT_TRUE(LogCapture::WaitForLine({"[DBG]", slot + part})) << part;
    }
    // The heartbeat type writes nothing.
    EXPECT_EQ(LogCapture::Text().find(slot + " Unknown alarm type[2]!"), std::string::npos);
}

TEST_F(AlarmTest, AnIpv6DeviceIsNamedWithItsAddressAndProtocol) {
    const devsim::Device d = AddDevice(Json::object({{"host", "::1"}, {"info", SerialInfo()}}));
    const LONG user = Login(d, "::1");
    ASSERT_GE(user, 0);
    ASSERT_GE(Arm(user), 0) << NET_DVR_GetLastError();
    Push(d, Json::array({Frame(104, Json::object({{"alarm_type", 1}}))}));
    ASSERT_TRUE(Messages::Get().WaitCount(user, 1));
    const NET_DVR_ALARMER a = Messages::Get().Of(user)[0].alarmer;
    // Over IPv6 the protocol byte is 1 and the address is the text the login used; the IPv4 tests
    // expect 0.
    EXPECT_EQ(FirstDifference(BytesOf(a), BytesOf(ExpectedAlarmer(user, d.port, "::1", 1))), -1);
}

TEST_F(AlarmTest, MessageHeaderCarriesCommandUserAddressAndSender) {
    const devsim::Device d = AddDevice(Json::object({{"info", SerialInfo()}}));
    const LONG user = Login(d);
    MSG_HEADER header;
    // The non-zero fill exposes any byte of the sender record that is left unwritten, and a device
    // address without its terminator.
    std::memset(&header, 0xA5, sizeof header);
    ASSERT_TRUE(FormatMsgHeader(user, &header, 0x4000).ok());
    EXPECT_EQ(header.lCommand, 0x4000);
    EXPECT_EQ(header.lUserID, user);
    EXPECT_STREQ(header.sDeviceAddress, "127.0.0.1");
    EXPECT_EQ(header.wDevicePort, d.port);
    EXPECT_EQ(FirstDifference(BytesOf(header.struAlarmer),
                              BytesOf(ExpectedAlarmer(user, d.port, "127.0.0.1", 0))),
              -1);
    EXPECT_EQ(FormatMsgHeader(user, nullptr, 0x4000), Fail(NET_DVR_ERR_PARAMETER));
    EXPECT_EQ(GetAlarmer(user, nullptr), Fail(NET_DVR_ERR_PARAMETER));
}

TEST_F(AlarmTest, AUserWithoutAnAddressTextHasNoPortAndNoDeviceIp) {
    // The user is put straight into the user table without a login, so its record holds a serial
    // number but no address.
    USER_RECORD rec{};
    std::memcpy(rec.userData.serialNumber, kSerial, std::strlen(kSerial));
    int user = -1;
    ASSERT_TRUE(GetUserCtrl()->AddUser(&rec, &user).ok());
    NET_DVR_ALARMER a;
    std::memset(&a, 0xA5, sizeof a);
    EXPECT_TRUE(GetAlarmer(user, &a).ok());
    // The user is removed before the comparison, and the check above does not stop the test on
    // failure, so the entry does not stay in the table for later tests.
    GetUserCtrl()->DelUser(user).Ignore();
    NET_DVR_ALARMER want = ExpectedAlarmer(user, 0, "", 0);
    // ExpectedAlarmer sets both valid flags whatever it is given, so they are cleared here by
    // hand.
    want.byLinkPortValid = 0;
    want.byDeviceIPValid = 0;
    EXPECT_EQ(FirstDifference(BytesOf(a), BytesOf(want)), -1);
}

// ---------------------------------------------------------------- arming

struct ArmCase {
    const char* name;
    uint32_t version;
    // Value of support byte 2 that the device reports at login; only bit 0x04 matters to arming.
    int support2;
    uint32_t command;
    // Expected length of the arming body, whose bytes must all be zero.
    size_t body;
};

TEST_F(AlarmTest, ArmingCommandAndBodyFollowVersionAndSupportByte) {
    // The two versions are neighbours on either side of the switch between the commands. The
    // support byte is varied apart from the version to show that the body does not depend on the
    // command; 0xFB is every bit except 0x04.
    const ArmCase cases[] = {
        {"0x0300209B arms with 0x30400", 0x0300209B, 0, 0x30400, 0},
        {"0x0300209C arms with 0x111020", 0x0300209C, 0, 0x111020, 0},
        {"support byte 2 with 0x04: 1024 zero bytes", 0x0300209C, 0x04, 0x111020, 1024},
        {"the same for the older command", 0x0300209B, 0x04, 0x30400, 1024},
        {"other support bits add no body", 0x0300209C, 0xFB, 0x111020, 0},
    };
    for (const ArmCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Version and support byte reach the SDK through the login, so each case needs a device
        // and a login of its own.
        const devsim::Device d = AddDevice(Json::object(
            {{"info", Json::object({{"protocol_version", c.version}, {"support2", c.support2}})}}));
        const LONG user = Login(d);
        ASSERT_GE(user, 0);
        const LONG h = Arm(user);
        ASSERT_GE(h, 0) << NET_DVR_GetLastError();
        const auto log = Sim().wait_log(d.id, c.command, 1);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status.value_or(0), 1u);
        EXPECT_EQ(log[0].body, Bytes(c.body, 0));
        EXPECT_TRUE(log[0].json["version_ok"].as_bool());
        // The session must also remember the command it was armed with, not just send it.
        EXPECT_EQ(CAlarmModule::SessionManage().Session(h)->LinkCommand(), c.command);
        EXPECT_TRUE(Close(h));
    }
}

TEST_F(AlarmTest, StatusThirtyAtArmingLogsInAgain) {
    const devsim::Device d =
        AddDevice(Json::object({{"alarm", Json::object({{"forget_on_arm", 1}})}}));
    const LONG user = Login(d);
    const LONG h = Arm(user);
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    // arming (30), the session check, a fresh login, arming (1)
    std::vector<std::pair<uint32_t, uint32_t>> seq;
    // Only entries with both a command and a status count as answered requests; others are left
    // out of the sequence.
    for (const devsim::LogEntry& e : Sim().log(d.id)) {
        if (e.command && e.status) {
            seq.emplace_back(*e.command, *e.status);
        }
    }
    // Gives the index of the first match at or after from, or the size of the sequence if there is
    // none. A missing step thus makes the searches that start behind it fail as well.
    const auto at = [&](uint32_t cmd, uint32_t status, size_t from) {
        for (size_t i = from; i < seq.size(); ++i) {
            if (seq[i] == std::make_pair(cmd, status)) {
                return i;
            }
        }
        return seq.size();
    };
    const size_t refused = at(0x111020, 30, 0);
    // The search starts behind the refusal because the test's own first login has the same command
    // and status; from the beginning it would be found instead and prove nothing.
    const size_t login = at(0x10000, 1, refused + 1);
    const size_t armed = at(0x111020, 1, login + 1);
    EXPECT_LT(refused, seq.size());
    EXPECT_LT(login, seq.size());
    EXPECT_LT(armed, seq.size());
    EXPECT_EQ(Sim().state(d.id)["alarm"]["forgotten"].as_int(), 1);

    // A device that keeps answering 30: eight relogins (each checking the
    // session), nine requests, then the start fails.
    Sim().clear_log(d.id);
    // Twelve refusals are more than the nine requests the SDK makes, so it is the SDK's own limit
    // that ends the attempts and not the script running out.
    Sim().script(d.id, 0x111020, std::vector<Json>(12, Json::object({{"status", 30}})));
    EXPECT_EQ(Arm(user), -1);
    EXPECT_EQ(Sim().log(d.id, 0x111020u).size(), 9u);
    EXPECT_EQ(Sim().log(d.id, 0x10200u).size(), 8u);
    // The failed arming has given its slot back, while the handle armed earlier is untouched.
    EXPECT_EQ(CAlarmModule::SessionManage().m_sessionCount.load(), 1);  // h only
    // Three of the twelve scripted replies are still unused and would refuse a later arming of
    // this device.
    Sim().clear_replies(d.id);
}

TEST_F(AlarmTest, OneLoginArmedTwiceHasTwoHandlesAndTwoLinks) {
    const devsim::Device d = AddDevice();
    const LONG user = Login(d);
    const LONG h1 = Arm(user);
    const LONG h2 = Arm(user);
    ASSERT_GE(h1, 0);
    ASSERT_GE(h2, 0);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNumByType(user, 7), 2);
    // The device may see the second link a little after the arming call returns, so the count is
    // waited for before the links are listed.
    ASSERT_TRUE(WaitUntil([&] { return AlarmLinksOpen(d) == 2; }));
    const Json links = Sim().links(d.id);
    ASSERT_EQ(links.size(), 2u);
    for (const Json& l : links.as_array()) {
        // One record is pushed on each link by itself. Messages are counted by user, so two of
        // them show that both links deliver.
        Sim().call("alarm_push",
                   Json::object({{"id", d.id},
                                 {"link", l["link"]},
                                 {"frames", Json::array({Frame(20, Json::object())})}}));
    }
    EXPECT_TRUE(Messages::Get().WaitCount(user, 2));
    EXPECT_TRUE(Close(h1));
    // Closing one handle must leave the other link of the same login in place; closing it a second
    // time is refused with 12, as its slot is no longer in use.
    EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNumByType(user, 7), 1);
    EXPECT_FALSE(Close(h1));
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
}

TEST_F(AlarmTest, ARefusedArmingFreesItsSlot) {
    const devsim::Device d = AddDevice();
    const LONG user = Login(d);
    // The device's own status, 250, must come back as the last error; the refused connection below
    // gives 7 instead.
    Sim().script(d.id, 0x111020, {Json::object({{"status", 250}})});
    EXPECT_EQ(Arm(user), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 250u);
    Sim().set_fault(d.id, Json::object({{"fault", "refuse"}}));
    EXPECT_EQ(Arm(user), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), 7u);
    Sim().clear_fault(d.id);
    // Both failures happen at different stages, so everything an arming takes is checked: the
    // session slot, the long link of the user and the time-out registration.
    EXPECT_EQ(CAlarmModule::SessionManage().m_sessionCount.load(), 0);
    EXPECT_EQ(GetUserCtrl()->GetUserLongLinkNumByType(user, 7), 0);
    EXPECT_EQ(GetTimeoutProxy()->RegisteredCount(), 0);
}

TEST_F(AlarmTest, BadUsersAndHandlesAreRefused) {
    struct Case {
        LONG value;
        uint32_t error;
    };
    // -1 and 2048 lie outside the user range and give 17; 2047 is a valid index without a login
    // and gives 47.
    for (const Case& c : {Case{-1, 17}, Case{2048, 17}, Case{2047, 47}}) {
        EXPECT_EQ(NET_DVR_SetupAlarmChan_V30(c.value), -1);
        EXPECT_EQ(NET_DVR_GetLastError(), c.error) << c.value;
    }
    // With nothing armed every handle is out of order.
    EXPECT_FALSE(NET_DVR_CloseAlarmChan_V30(0));
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    const devsim::Device d = AddDevice();
    const LONG h = Arm(Login(d));
    ASSERT_GE(h, 0) << NET_DVR_GetLastError();
    // Only h is armed, so its neighbour is free. The remainder keeps it in range: 511 wraps to 0.
    // Being a valid but unused handle, it gives 12, while -1 and 512 give 17.
    const LONG free = (h + 1) % 512;
    for (const Case& c : {Case{-1, 17}, Case{512, 17}, Case{free, 12}}) {
        EXPECT_FALSE(NET_DVR_CloseAlarmChan_V30(c.value));
        EXPECT_EQ(NET_DVR_GetLastError(), c.error) << c.value;
    }
}

TEST_F(AlarmTest, LogoutDisarms) {
    const devsim::Device d = AddDevice();
    const LONG user = Login(d);
    // This count is not tied to one user, so the test compares against the value before arming
    // instead of assuming zero.
    const int before = ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_ALARM);
    const LONG h1 = Arm(user);
    const LONG h2 = Arm(user);
    ASSERT_GE(h1, 0);
    ASSERT_GE(h2, 0);
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_ALARM), before + 2);
    EXPECT_GE(GetTimeoutProxy()->RegisteredCount(), 2);
    // Neither handle is closed first; the logout alone has to release the links, the session slots
    // and the time-out registrations.
    ASSERT_TRUE(Logout(user));
    EXPECT_EQ(ICloseLinkProxy::RetrieveLongLinkNumByUIDType(UID_LINK_ALARM), before);
    EXPECT_EQ(CAlarmModule::SessionManage().m_sessionCount.load(), 0);
    EXPECT_EQ(GetTimeoutProxy()->RegisteredCount(), 0);
    // With the last registration gone the polling thread must have ended by the time the logout
    // returns, so this is checked without waiting.
    EXPECT_FALSE(GetTimeoutProxy()->PollerRunning());
    EXPECT_FALSE(Close(h1));
    EXPECT_EQ(NET_DVR_GetLastError(), 12u);
    // The device notices the closed connections in its own time, so this is the one check after
    // the logout that waits.
    EXPECT_TRUE(WaitUntil([&] { return AlarmLinksOpen(d) == 0; }));
}

}  // namespace
