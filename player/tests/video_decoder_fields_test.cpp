// Field-coded standard H.264 (each field a coded picture of its own) on the
// player's video path: the decoder takes a frame's two fields only in one
// call, so the RTP splitter hands on one unit per frame whether the sender
// ends each field with a marker or gives each field its own time stamp, and
// the video decoder wrapper joins a second field to a first that a splitter
// handed on alone. The streams are the decoder tests' field streams (made by
// their generator at test time), sent by GStreamer's rtph264pay; every
// picture equals ffmpeg's decoding in display order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RtpCases.h"
#include "WorkModule/Decoder/XZVDecoder.h"
#include "WorkModule/Splitter/ParseVideoCodeInfo.h"
#include "WrapperSupport.h"
#include <testsupport/MediaPeers.h>

using namespace mp;
using namespace wrappertest;

namespace {

constexpr uint32_t kW = 352;
constexpr uint32_t kH = 288;
constexpr size_t kFrame = kW * kH * 3 / 2;

struct FieldStream {
    std::string name;
    std::string path;
    Bytes bytes;
    std::vector<Bytes> frames;      // ffmpeg's, display order
    std::vector<uint32_t> shownAt;  // per frame in decoding order, its display index
};

// The stream with the parameter sets it starts with repeated ahead of every
// later IDR picture, as cameras send them (a key group brings its sets).
Bytes WithSetsAtEveryIdr(const Bytes& s) {
    size_t first = 0;  // the first slice
    std::vector<size_t> idrs;
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        const size_t at = i > 0 && s[i - 1] == 0 ? i - 1 : i;
        const int type = s[i + 3] & 0x1F;
        if ((type == 1 || type == 5) && first == 0) first = at;
        if (type == 5 && (s[i + 4] & 0x80) != 0 && at > first) idrs.push_back(at);
        i += 2;
    }
    const Bytes sets(s.begin(), s.begin() + static_cast<ptrdiff_t>(first));
    Bytes out;
    size_t from = 0;
    for (const size_t at : idrs) {
        out.insert(out.end(), s.begin() + static_cast<ptrdiff_t>(from),
                   s.begin() + static_cast<ptrdiff_t>(at));
        out.insert(out.end(), sets.begin(), sets.end());
        from = at;
    }
    out.insert(out.end(), s.begin() + static_cast<ptrdiff_t>(from), s.end());
    return out;
}

// A stream of the decoder tests' recipes, with ffmpeg's decoding.
FieldStream MakeFieldStream(const peers::TempDir& dir, const std::string& name) {
    FieldStream s;
    s.name = name;
    EXPECT_TRUE(peers::Run(std::string("/usr/bin/python3 '") + AVC_STREAMS_SCRIPT + "' make '" +
                           AVC_RECIPES + "' '" + dir.Path("") + "' " + name + " >/dev/null"));
    s.path = dir.Path(name + "_sets.264");
    s.bytes = WithSetsAtEveryIdr(peers::ReadFile(dir.Path(name + ".264")));
    peers::WriteFile(s.path, s.bytes);
    // NAME.order: for each displayed frame, its decoding index.
    const Bytes order = peers::ReadFile(dir.Path(name + ".order"));
    std::vector<uint32_t> decodeIndex;
    uint32_t v = 0;
    for (const uint8_t c : order) {
        if (c == '\n') {
            decodeIndex.push_back(v);
            v = 0;
        } else {
            v = 10 * v + (c - '0');
        }
    }
    s.shownAt.resize(decodeIndex.size());
    for (size_t k = 0; k < decodeIndex.size(); ++k)
        if (decodeIndex[k] < s.shownAt.size()) s.shownAt[decodeIndex[k]] = static_cast<uint32_t>(k);
    const Bytes yuv = peers::ReadFile(dir.Path(name + ".yuv"));
    for (size_t at = 0; at + kFrame <= yuv.size(); at += kFrame)
        s.frames.emplace_back(yuv.begin() + static_cast<ptrdiff_t>(at),
                              yuv.begin() + static_cast<ptrdiff_t>(at + kFrame));
    return s;
}

// The frame of a picture the wrapper handed on with its two fields one after
// the other in each plane (top field first).
Bytes Interleaved(const Bytes& i420) {
    Bytes out(i420.size());
    size_t at = 0;
    for (const uint32_t plane : {0u, 1u, 2u}) {
        const size_t w = plane == 0 ? kW : kW / 2;
        const size_t h = plane == 0 ? kH : kH / 2;
        for (size_t r = 0; r < h; ++r) {
            const size_t from = r % 2 == 0 ? r / 2 : h / 2 + r / 2;
            std::memcpy(out.data() + at + r * w, i420.data() + at + from * w, w);
        }
        at += w * h;
    }
    return out;
}

// The coded pictures of a stream, each field on its own, as units a
// splitter that cuts at every picture hands on: both fields of a frame carry
// its display time.
std::vector<Unit> FieldUnits(const Bytes& s, const std::vector<uint32_t>& shownAt) {
    // Each picture starts at the first NAL unit after the last slice before
    // it (the first picture at the stream's start).
    std::vector<size_t> starts;
    size_t next = 0;
    bool slice = false;
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        const size_t at = i > 0 && s[i - 1] == 0 ? i - 1 : i;
        const int type = s[i + 3] & 0x1F;
        if (type == 1 || type == 5) {
            if (slice) next = std::min(next, at);
            if ((s[i + 4] & 0x80) != 0) starts.push_back(starts.empty() ? 0 : next);
            slice = true;
            next = s.size();
        } else if (slice) {
            next = std::min(next, at);
        }
        i += 2;
    }
    std::vector<Unit> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        const Bytes au(s.begin() + static_cast<ptrdiff_t>(starts[k]),
                       s.begin() + static_cast<ptrdiff_t>(end));
        // The unit's type from its first slice.
        int type = -1;
        for (size_t i = 0; i + 4 < au.size() && type < 0; ++i) {
            if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 &&
                ((au[i + 3] & 0x1F) == 1 || (au[i + 3] & 0x1F) == 5))
                type = get_h264_slice_type(au.data() + i, static_cast<uint32_t>(au.size() - i));
        }
        const bool intra = type % 5 == 2;
        const bool b = type % 5 == 1;
        units.push_back(MakeUnit(au,
                                 intra ? 0x1003
                                 : b   ? 0x1005
                                       : 0x1004,
                                 intra ? MP_GROUP_KEY : MP_GROUP_REF, kW, kH,
                                 k / 2 < shownAt.size() ? shownAt[k / 2] : 0));
    }
    return units;
}

// The pictures the wrapper hands on for the units, end of stream included,
// each as a frame; `fields` counts those marked as two separate fields.
std::vector<Bytes> Decode(const std::vector<Unit>& units, size_t* fields) {
    FakeManager m;
    CXZVDecoder d(&m, 0, MP_VIDEO_H264);
    EXPECT_EQ(d.SetDecodeType(3), MP_OK);
    for (const Unit& u : units) {
        const MP_RESULT rc = Feed(d, u);
        EXPECT_TRUE(rc == MP_OK || rc == MP_E_DECODE) << rc;
    }
    EXPECT_EQ(d.DecodeFrame(nullptr, MP_STREAM_END, nullptr), MP_OK);
    std::vector<Bytes> out;
    *fields = 0;
    for (const FakeManager::Out& o : m.outs) {
        if (!o.picture) continue;
        EXPECT_EQ(o.para.nWidth, kW);
        EXPECT_EQ(o.para.nHeight, kH);
        const bool separate = (o.para.nFlags & 1u) != 0;
        *fields += separate ? 1 : 0;
        const Bytes i420 = AsI420(o.bytes, kW, kH);
        out.push_back(separate ? Interleaved(i420) : i420);
    }
    return out;
}

void ExpectFfmpegsPictures(const std::vector<Bytes>& got, size_t fields, const FieldStream& s) {
    ASSERT_EQ(got.size(), s.frames.size());
    EXPECT_EQ(fields, got.size()) << "every picture delivered as two fields";
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i] == s.frames[i]) << "picture " << i << " differs from ffmpeg's";
    }
}

class FieldPairs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new peers::TempDir();
        // I and P fields; and non-reference B fields between reference
        // pairs (display order differs from decoding order).
        for (const char* name : {"cif_paff_ip", "cif_paff_b_spatial"})
            s_streams.push_back(MakeFieldStream(*s_dir, name));
    }
    static void TearDownTestSuite() {
        s_streams.clear();
        delete s_dir;
    }
    static peers::TempDir* s_dir;
    static std::vector<FieldStream> s_streams;
};
peers::TempDir* FieldPairs::s_dir = nullptr;
std::vector<FieldStream> FieldPairs::s_streams;

// A splitter that hands each field on alone: the wrapper holds a first
// field until the next unit shows that it brings the second.
TEST_F(FieldPairs, TheWrapperJoinsFieldsHandedOnAlone) {
    for (const FieldStream& s : s_streams) {
        SCOPED_TRACE(s.name);
        ASSERT_FALSE(s.frames.empty());
        const std::vector<Unit> units = FieldUnits(s.bytes, s.shownAt);
        ASSERT_EQ(units.size(), 2 * s.frames.size()) << "a unit per field";
        size_t fields = 0;
        const std::vector<Bytes> got = Decode(units, &fields);
        ExpectFfmpegsPictures(got, fields, s);
    }
}

// rtph264pay ends each field with a marker; a sender may also give each
// field its own time stamp. The splitter hands on one unit per frame, and
// the player decodes it as ffmpeg does.
TEST_F(FieldPairs, RtpFromGStreamerComesOutOneUnitPerFrame) {
    struct Case {
        const char* what;
        const char* payloader;
        uint32_t fieldTicks;  // the second field's time stamp after the first's
    };
    const Case cases[] = {
        {"a marker at each field's end", "mtu=1400", 0},
        {"each field its own time stamp", "mtu=1400", 1800},
        {"fields in fragments", "mtu=300", 1800},
    };
    for (const FieldStream& s : s_streams) {
        for (const Case& c : cases) {
            SCOPED_TRACE(s.name + ", " + c.what);
            rtptools::Packets packets =
                rtptools::Payload(*s_dir, s.name, "filesrc location='" + s.path + "' ! h264parse",
                                  std::string("rtph264pay pt=96 config-interval=0 ") + c.payloader);
            // Display times at 25 frames a second; the n-th marker ends field n.
            ASSERT_EQ(s.shownAt.size(), s.frames.size());
            size_t field = 0;
            for (rtptools::Bytes& p : packets) {
                const size_t frame = std::min(field / 2, s.shownAt.size() - 1);
                const uint32_t ts =
                    90000 + s.shownAt[frame] * 3600 + (field % 2 == 1 ? c.fieldTicks : 0);
                for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
                if (rtptools::Read(p).marker) ++field;
            }
            ASSERT_EQ(field, 2 * s.frames.size()) << "a marker at the end of each field";
            const auto r = rtpcases::Split(rtptools::HeaderBlock(0x100, 0), packets, 1500);
            const std::vector<const splitbench::Unit*> video = r->Video();
            ASSERT_EQ(video.size(), s.frames.size()) << "one unit per frame";
            std::vector<Unit> units;
            for (size_t i = 0; i < video.size(); ++i) {
                Unit u;
                u.bytes = video[i]->data;
                u.para = video[i]->video;
                units.push_back(u);
                EXPECT_EQ(u.para.display.nTimeStamp, 40 * s.shownAt[i])
                    << "the first field's time, frame " << i;
            }
            size_t fields = 0;
            const std::vector<Bytes> got = Decode(units, &fields);
            ExpectFfmpegsPictures(got, fields, s);
        }
    }
}

}  // namespace
