// The numbers of the player interface that callers store, compare and send:
// result codes, handle kinds, engines, picture formats, the end-of-stream
// mark and the codes that travel along the module chain.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include <mp/MP_ModuleInterface.h>
#include <mp/MPlayer.h>

namespace {

// One row sets a constant as the headers define it against the literal value it must keep. The
// expected side is written out by hand, so renumbering a constant in the header fails here.
struct Number {
    const char* name;
    uint32_t actual;
    uint32_t expected;
};

// The array arrives as a pointer, so its length has to come with it. EXPECT_EQ lets the loop go on
// after a mismatch, so one run reports each wrong row, labelled with its name.
void ExpectAll(const Number* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(rows[i].actual, rows[i].expected) << rows[i].name;
    }
}

// The explicit cast is allowed inside a row's braces, where an implicit narrowing conversion would
// not compile. It keeps the 32-bit pattern: a signed -2147483647 compares as 0x80000001.
uint32_t U(MP_RESULT code) {
    return static_cast<uint32_t>(code);
}

// Success is zero and the failures run without a gap from 0x80000001 to 0x80000010, all with the
// top bit set. The count is hexadecimal, so 0x8000000F is followed by 0x80000010.
TEST(InterfaceNumbers, ResultCodes) {
    const Number rows[] = {
        {"MP_OK", U(MP_OK), 0},
        {"MP_E_HANDLE", U(MP_E_HANDLE), 0x80000001u},
        {"MP_E_NODATA", U(MP_E_NODATA), 0x80000002u},
        {"MP_E_MEMORY", U(MP_E_MEMORY), 0x80000003u},
        {"MP_E_SUPPORT", U(MP_E_SUPPORT), 0x80000004u},
        {"MP_E_STATE", U(MP_E_STATE), 0x80000005u},
        {"MP_E_NEEDMORE", U(MP_E_NEEDMORE), 0x80000006u},
        {"MP_E_BUFFULL", U(MP_E_BUFFULL), 0x80000007u},
        {"MP_E_PARA", U(MP_E_PARA), 0x80000008u},
        {"MP_E_SOUNDINIT", U(MP_E_SOUNDINIT), 0x80000009u},
        {"MP_E_DECODE", U(MP_E_DECODE), 0x8000000Au},
        {"MP_E_PROCESS", U(MP_E_PROCESS), 0x8000000Bu},
        {"MP_E_SOUNDFULL", U(MP_E_SOUNDFULL), 0x8000000Cu},
        {"MP_E_MODULE", U(MP_E_MODULE), 0x8000000Du},
        {"MP_E_VIDEOHOLD", U(MP_E_VIDEOHOLD), 0x8000000Eu},
        {"MP_E_AUDIOHOLD", U(MP_E_AUDIOHOLD), 0x8000000Fu},
        {"MP_E_STREAMEND", U(MP_E_STREAMEND), 0x80000010u},
    };
    // std::size takes the count from the array itself, so a new row is checked without further
    // edits.
    ExpectAll(rows, std::size(rows));
}

// These constants go in without a cast, so each must fit uint32_t as it stands. The end mark has
// all 32 bits set.
TEST(InterfaceNumbers, CallerCodes) {
    const Number rows[] = {
        {"MP_THREAD_REGISTERED", MP_THREAD_REGISTERED, 0},
        {"MP_THREAD_PLAIN", MP_THREAD_PLAIN, 1},
        {"MP_ENGINE_OPENGLES", MP_ENGINE_OPENGLES, 3},
        {"MP_PICTURE_BMP", MP_PICTURE_BMP, 0},
        {"MP_PICTURE_JPEG", MP_PICTURE_JPEG, 1},
        {"MP_STREAM_END", MP_STREAM_END, 0xFFFFFFFFu},
    };
    ExpectAll(rows, std::size(rows));
}

// Values are distinct only within a group: 1 is MP_SYSTEM_OWN, MP_VIDEO_PRIVATE_H264,
// MP_OUTPUT_PCM and MP_NODE_EMPTY_PICTURE alike.
TEST(InterfaceNumbers, ChainCodes) {
    const Number rows[] = {
        {"MP_SYSTEM_OWN", MP_SYSTEM_OWN, 1},
        {"MP_SYSTEM_MPEG2_PS", MP_SYSTEM_MPEG2_PS, 2},
        {"MP_SYSTEM_MPEG2_TS", MP_SYSTEM_MPEG2_TS, 3},
        {"MP_SYSTEM_RTP", MP_SYSTEM_RTP, 4},
        {"MP_VIDEO_PRIVATE_H264", MP_VIDEO_PRIVATE_H264, 1},
        {"MP_VIDEO_MPEG2", MP_VIDEO_MPEG2, 2},
        {"MP_VIDEO_MPEG4", MP_VIDEO_MPEG4, 3},
        {"MP_VIDEO_MJPEG", MP_VIDEO_MJPEG, 4},
        {"MP_VIDEO_H264", MP_VIDEO_H264, 0x100},
        {"MP_AUDIO_LEGACY", MP_AUDIO_LEGACY, 0x1000},
        {"MP_AUDIO_MPEG", MP_AUDIO_MPEG, 0x2000},
        {"MP_AUDIO_3000", MP_AUDIO_3000, 0x3000},
        {"MP_AUDIO_G711U", MP_AUDIO_G711U, 0x7110},
        {"MP_AUDIO_G711A", MP_AUDIO_G711A, 0x7111},
        {"MP_AUDIO_G7221", MP_AUDIO_G7221, 0x7221},
        {"MP_AUDIO_7231", MP_AUDIO_7231, 0x7231},
        {"MP_AUDIO_7260", MP_AUDIO_7260, 0x7260},
        {"MP_AUDIO_7261", MP_AUDIO_7261, 0x7261},
        {"MP_AUDIO_7290", MP_AUDIO_7290, 0x7290},
        {"MP_OUTPUT_PCM", MP_OUTPUT_PCM, 1},
        {"MP_OUTPUT_YUV", MP_OUTPUT_YUV, 3},
        {"MP_NODE_PICTURE", MP_NODE_PICTURE, 0},
        {"MP_NODE_EMPTY_PICTURE", MP_NODE_EMPTY_PICTURE, 1},
        {"MP_NODE_SOUND", MP_NODE_SOUND, 2},
        {"MP_MAX_PORT", MP_MAX_PORT, 8},
        {"MP_MAX_REGION", MP_MAX_REGION, 16},
    };
    ExpectAll(rows, std::size(rows));
}

}  // namespace
