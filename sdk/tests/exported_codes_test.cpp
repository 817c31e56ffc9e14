// Every code the SDK's public headers export, against the numbers of the
// device protocol and the error table: a header that renumbers one breaks
// the app and every peer that speaks to it.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>

namespace {

// Checks constants and struct sizes of the SDK header against literal numbers, one table per test.
// A row carries a name, the value the header gives and the number expected, both as 64-bit
// unsigned; ExpectAll walks the rows and compares the two. The rows share no state and no SDK
// function is called, so the tests need no start-up, login or device and can run in any order. A
// constant is covered only if it has a row, so a new code in the header needs one here.
struct Code {
    const char* name;
    // CODE casts the constant to 64 bits unsigned, so a negative one would show up as a huge
    // number: -1 becomes 18446744073709551615.
    uint64_t value;     // as the header defines it
    // Keep this a literal. If it were taken from the header, both sides would change together and
    // the row could not fail.
    uint64_t expected;  // as the protocol and the error table give it
};

// CODE applies # to its own parameter, which keeps the spelling even when the name is a macro:
// CODE(NET_DVR_ERR_PARAMETER, 17) gives the text "NET_DVR_ERR_PARAMETER" beside the value. Routed
// through a further macro, the name would be expanded first.
constexpr Code MakeCode(const char* name, uint64_t value, uint64_t expected) {
    return Code{name, value, expected};
}

// A header name, its value and the number it must have.
#define CODE(name, expected) MakeCode(#name, static_cast<uint64_t>(name), expected)

// The list's array lives until the call returns, so the rows may be read by reference but must not
// be kept. An empty list passes.
void ExpectAll(std::initializer_list<Code> codes) {
    for (const Code& c : codes) {
        // EXPECT rather than ASSERT, so one run reports every wrong row. Failures all point at
        // this line, and only the streamed name tells which constant differs.
        EXPECT_EQ(c.value, c.expected) << c.name;
    }
}

// The numbers are not contiguous: the rows jump from 49 to 52, 58 to 70 and 77 to 96, so a number
// cannot be inferred from a row's position.
TEST(ExportedCodes, ErrorCodes) {
    ExpectAll({
        CODE(NET_DVR_ERR_NONE, 0),
        CODE(NET_DVR_ERR_USER_OR_PASSWORD, 1),
        CODE(NET_DVR_ERR_NOT_AUTHORIZED, 2),
        CODE(NET_DVR_ERR_NOT_INITIALIZED, 3),
        CODE(NET_DVR_ERR_CHANNEL, 4),
        CODE(NET_DVR_ERR_TOO_MANY_CLIENTS, 5),
        CODE(NET_DVR_ERR_VERSION_MISMATCH, 6),
        CODE(NET_DVR_ERR_CONNECT, 7),
        CODE(NET_DVR_ERR_SEND, 8),
        CODE(NET_DVR_ERR_RECV, 9),
        CODE(NET_DVR_ERR_RECV_TIMEOUT, 10),
        CODE(NET_DVR_ERR_BAD_DATA, 11),
        CODE(NET_DVR_ERR_CALL_ORDER, 12),
        CODE(NET_DVR_ERR_NO_PERMISSION, 13),
        CODE(NET_DVR_ERR_DEVICE_TIMEOUT, 14),
        CODE(NET_DVR_ERR_SERIAL_PORT, 15),
        CODE(NET_DVR_ERR_ALARM_PORT, 16),
        CODE(NET_DVR_ERR_PARAMETER, 17),
        CODE(NET_DVR_ERR_CHANNEL_STATE, 18),
        CODE(NET_DVR_ERR_NO_DISK, 19),
        CODE(NET_DVR_ERR_DISK_NUMBER, 20),
        CODE(NET_DVR_ERR_DISK_FULL, 21),
        CODE(NET_DVR_ERR_DISK, 22),
        CODE(NET_DVR_ERR_NOT_SUPPORTED, 23),
        CODE(NET_DVR_ERR_DEVICE_BUSY, 24),
        CODE(NET_DVR_ERR_MODIFY, 25),
        CODE(NET_DVR_ERR_PASSWORD_FORMAT, 26),
        CODE(NET_DVR_ERR_DISK_FORMATTING, 27),
        CODE(NET_DVR_ERR_DEVICE_RESOURCE, 28),
        CODE(NET_DVR_ERR_DEVICE_OPERATION, 29),
        CODE(NET_DVR_ERR_LOCAL_AUDIO, 30),
        CODE(NET_DVR_ERR_VOICE_OCCUPIED, 31),
        CODE(NET_DVR_ERR_TIME_INPUT, 32),
        CODE(NET_DVR_ERR_NO_PLAYBACK_FILE, 33),
        CODE(NET_DVR_ERR_CREATE_FILE, 34),
        CODE(NET_DVR_ERR_OPEN_FILE, 35),
        CODE(NET_DVR_ERR_NOT_FINISHED, 36),
        CODE(NET_DVR_ERR_PLAY_TIME, 37),
        CODE(NET_DVR_ERR_PLAYBACK_START, 38),
        CODE(NET_DVR_ERR_FILE_FORMAT, 39),
        CODE(NET_DVR_ERR_DIRECTORY, 40),
        CODE(NET_DVR_ERR_RESOURCE, 41),
        CODE(NET_DVR_ERR_SOUND_MODE, 42),
        CODE(NET_DVR_ERR_BUFFER_TOO_SMALL, 43),
        CODE(NET_DVR_ERR_CREATE_SOCKET, 44),
        CODE(NET_DVR_ERR_SET_SOCKET, 45),
        CODE(NET_DVR_ERR_SDK_LIMIT, 46),
        CODE(NET_DVR_ERR_USER_NOT_EXIST, 47),
        CODE(NET_DVR_ERR_WRITE_FLASH, 48),
        CODE(NET_DVR_ERR_UPGRADE, 49),
        CODE(NET_DVR_ERR_DEVICE_USER_LIMIT, 52),
        CODE(NET_DVR_ERR_LOCAL_ADDRESS, 53),
        CODE(NET_DVR_ERR_NOT_ENCODING, 54),
        CODE(NET_DVR_ERR_IP_MISMATCH, 55),
        CODE(NET_DVR_ERR_MAC_MISMATCH, 56),
        CODE(NET_DVR_ERR_UPGRADE_LANGUAGE, 57),
        CODE(NET_DVR_ERR_PLAYER_PORTS, 58),
        CODE(NET_DVR_ERR_JOIN_MULTICAST, 70),
        CODE(NET_DVR_ERR_CREATE_LOG_DIR, 71),
        CODE(NET_DVR_ERR_BIND, 72),
        CODE(NET_DVR_ERR_SOCKET_CLOSED, 73),
        CODE(NET_DVR_ERR_USER_BUSY, 74),
        CODE(NET_DVR_ERR_LISTEN, 75),
        CODE(NET_DVR_ERR_PROGRAM, 76),
        CODE(NET_DVR_ERR_WRITE_FILE, 77),
        CODE(NET_DVR_ERR_DDNS_NOT_REGISTERED, 96),
        CODE(NET_DVR_ERR_DDNS_INTERNAL, 97),
        CODE(NET_DVR_ERR_OS_NOT_SUPPORTED, 98),
    });
}

// Separate number spaces share this table, so equal numbers are no conflict:
// DATATYPE_SYSTEM_HEADER and TRUE are both 1.
TEST(ExportedCodes, ExceptionsAlarmsDataTypesAndCameraCommands) {
    ExpectAll({
        CODE(EXCEPTION_KEEPALIVE_LOST, 0x8000),
        CODE(EXCEPTION_VOICETALK, 0x8001),
        CODE(EXCEPTION_ALARM_LINK, 0x8002),
        CODE(EXCEPTION_PREVIEW_LINK, 0x8003),
        CODE(EXCEPTION_PREVIEW_RECONNECTING, 0x8005),
        CODE(EXCEPTION_ALARM_RECONNECTING, 0x8006),
        CODE(EXCEPTION_PLAYBACK, 0x8010),
        CODE(EXCEPTION_PREVIEW_RECONNECTED, 0x8015),
        CODE(EXCEPTION_ALARM_RECONNECTED, 0x8016),
        CODE(EXCEPTION_KEEPALIVE_RESUMED, 0x8017),
        CODE(NET_DVR_ALARM_MSG, 0x1100),
        CODE(NET_DVR_ALARM_MSG_V30, 0x4000),
        CODE(NET_DVR_ALARM_MSG_IPCHANGE, 0x4001),
        CODE(NET_DVR_ALARM_MSG_IPCHANGE_V31, 0x4002),
        CODE(DATATYPE_SYSTEM_HEADER, 1),
        CODE(DATATYPE_STREAM, 2),
        CODE(DATATYPE_AUDIO_STREAM, 3),
        CODE(DATATYPE_STD_VIDEO, 4),
        CODE(DATATYPE_STD_AUDIO, 5),
        CODE(PTZ_CMD_ZOOMIN, 11),
        CODE(PTZ_CMD_ZOOMOUT, 12),
        CODE(PTZ_CMD_UP, 21),
        CODE(PTZ_CMD_DOWN, 22),
        CODE(PTZ_CMD_LEFT, 23),
        CODE(PTZ_CMD_RIGHT, 24),
        CODE(PRESET_CMD_SAVE, 8),
        CODE(PRESET_CMD_CALL, 39),
        CODE(TRUE, 1),
        CODE(FALSE, 0),
    });
}

// The sizeof rows include padding and compare the total only; two swapped fields of the same type
// would still pass.
TEST(ExportedCodes, LimitsAndRecordSizes) {
    ExpectAll({
        CODE(NET_DVR_MAX_USERS, 2048),
        CODE(NET_DVR_MAX_LONG_LINKS, 4096),
        CODE(NET_DVR_MAX_MODULE_SESSIONS, 512),
        CODE(NET_DVR_SERIAL_LEN, 48),
        CODE(NET_DVR_NAME_LEN, 32),
        CODE(NET_DVR_MAC_LEN, 6),
        Code{"sizeof NET_DVR_ALARMER", sizeof(NET_DVR_ALARMER), 376},
        Code{"sizeof NET_DVR_LOGIN_DEVICEINFO", sizeof(NET_DVR_LOGIN_DEVICEINFO), 80},
    });
}

}  // namespace
