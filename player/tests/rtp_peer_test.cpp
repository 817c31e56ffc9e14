// The RTP splitter on what GStreamer's payloaders send: H.264 (CAVLC, CABAC
// with B frames, FU-A, multi-slice STAP-A, in-band parameter sets) and
// MPEG-4 units decode with ffmpeg exactly like the encoders' streams; JPEG
// in GStreamer's form and in the device's form (Q 1 to 99, no tables)
// decodes with libjpeg to the encoder's pixels; G.711 and MPEG audio come
// out byte for byte; and the player fed one packet per block hands the
// decoders the same units.
#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <chrono>
#include <sstream>

#include <mp/MPlayer.h>
#include "MediaFixtures.h"
#include "RecordingDecoder.h"
#include "RtpCases.h"
#include <streamwriters/StreamWriters.h>

using rtptools::Bytes;
using rtptools::Packets;

namespace {

// Every payloader starts near both wraps: sequence 65530, time stamp 2^32 - 7000.
const std::string kOffsets = " seqnum-offset=65530 timestamp-offset=4294960296 ssrc=4660";

// Decodes a file with ffmpeg and returns one hash per picture. An unreadable file gives an empty
// list, and two empty lists compare equal, so callers check the expected count before comparing.
std::vector<std::string> FrameMd5(const std::string& path, const std::string& format = "") {
    const std::string out = peers::Capture("ffmpeg -v error -threads 1 " + format + " -i '" + path +
                                           "' -f framemd5 - 2>/dev/null");
    std::vector<std::string> md5;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines starting with # are framemd5's own header.
        if (line.empty() || line[0] == '#') continue;
        // Only the text after the last comma, the hash, is kept. The columns before it hold times
        // and sizes, which may differ between a container and a raw stream with the same pictures.
        md5.push_back(line.substr(line.rfind(',') + 1));
    }
    return md5;
}

// Reads four bytes, lowest first; the caller makes sure that at + 3 is inside the buffer. The top
// byte is widened to unsigned before the shift, as shifting it as an int could reach the sign bit.
uint32_t Le32At(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The RTP time stamps of the frames: of each first packet after a marked one.
std::vector<uint32_t> FrameStamps(const Packets& packets, uint8_t payloadType) {
    std::vector<uint32_t> out;
    // Starts true because the first packet opens a frame although no marked packet precedes it.
    bool next = true;
    for (const Bytes& p : packets) {
        const rtptools::Header h = rtptools::Read(p);
        // Packets of other payload types are skipped before next is touched, so sound between two
        // video packets does not split or start a frame.
        if (h.payloadType != payloadType) continue;
        if (next) out.push_back(h.timeStamp);
        next = h.marker;
    }
    return out;
}

// One encoder and payloader setup. The name is more than a label: the test compares it with "FU-A"
// and "multi-slice STAP-A" to decide which packet types to expect, so renaming a case changes what
// is checked.
struct H264Case {
    const char* name;
    std::string encoder;    // x264enc properties
    std::string profile;    // of the caps
    std::string payloader;  // rtph264pay properties
};

// The encoder's stream is split by a tee: one branch goes to a file as the reference, the other
// through the payloader to the splitter. Both are then decoded by ffmpeg and compared picture by
// picture.
TEST(RtpPeers, H264UnitsDecodeLikeTheEncodersStream) {
    // The packet forms are forced by the settings: an mtu of 400 makes larger NAL units be cut
    // into FU-A fragments, and several small slices with max-stap aggregation give STAP-A packets.
    const H264Case cases[] = {
        {"CAVLC", "cabac=false bframes=0", "main", "mtu=1400 config-interval=0"},
        {"CABAC with B frames", "bframes=2 b-adapt=false", "high", "mtu=1400 config-interval=0"},
        {"FU-A", "bframes=2 b-adapt=false", "high", "mtu=400 config-interval=0"},
        {"multi-slice STAP-A", "bframes=0 option-string=slices=6", "main",
         "mtu=1400 aggregate-mode=max-stap config-interval=0"},
        {"in-band SPS and PPS", "bframes=0 key-int-max=12", "main", "mtu=1400 config-interval=1"},
    };
    for (const H264Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory for each case, so no case can read a file left by another.
        peers::TempDir dir;
        const std::string source = dir.Path("source.264");
        const Packets packets = rtptools::Payload(
            dir, "v",
            "videotestsrc num-buffers=40 pattern=ball ! "
            "video/x-raw,width=320,height=240,framerate=25/1,format=I420 ! x264enc " +
                c.encoder +
                " key-int-max=12 ! video/x-h264,stream-format=byte-stream,alignment=au,profile=" +
                c.profile + " ! tee name=t t. ! queue ! filesink location='" + source +
                "' t. ! queue",
            "rtph264pay pt=96 " + c.payloader + kOffsets);
        ASSERT_FALSE(packets.empty());
        bool fu = false;
        bool stap = false;
        for (const Bytes& p : packets) {
            // The low five bits of the first payload byte are the packet's NAL type: 24 is STAP-A
            // and 28 is FU-A.
            const uint8_t type = p[rtptools::Read(p).payloadOffset] & 0x1F;
            fu = fu || type == 28;
            stap = stap || type == 24;
        }
        // Checked in one direction only, as a large picture may be fragmented in the other cases
        // too. Aggregation below is checked both ways: it must appear in its own case and in no
        // other.
        if (std::string(c.name) == "FU-A") {
            EXPECT_TRUE(fu);
        }
        EXPECT_EQ(stap, std::string(c.name) == "multi-slice STAP-A");

        const auto r = rtpcases::Split(rtptools::HeaderBlock(0x100, 0), packets, 1500);
        const std::vector<Bytes> units = r->VideoPayloads();
        const std::vector<peers::Packet> probed = peers::Probe(source);
        // Must hold before the loop below, which uses the same index for units, probed packets and
        // time stamps.
        ASSERT_EQ(units.size(), probed.size()) << "one unit per access unit";
        Bytes joined;
        // The units are joined without anything in between, so they have to form a decodable byte
        // stream by themselves.
        for (const Bytes& u : units) joined.insert(joined.end(), u.begin(), u.end());
        peers::WriteFile(dir.Path("units.264"), joined);
        const auto expected = FrameMd5(source);
        // 40 is num-buffers. Without this check a failed decode of both files would pass as two
        // equal empty lists.
        ASSERT_EQ(expected.size(), 40u);
        EXPECT_EQ(FrameMd5(dir.Path("units.264")), expected);

        // Display times in stream order, from the RTP clock across its wrap.
        const std::vector<uint32_t> rtp = FrameStamps(packets, 96);
        ASSERT_EQ(rtp.size(), units.size());
        const auto video = r->Video();
        for (size_t i = 0; i < video.size(); ++i) {
            SCOPED_TRACE(i);
            const VIDEO_FRAME_PARA& v = video[i]->video;
            // The unsigned subtraction carries across the wrap, and 90 ticks make a millisecond.
            // From 4294960296, a frame 7200 ticks later is stamped 200; the difference is still
            // 7200, which gives 80 ms.
            EXPECT_EQ(v.display.nTimeStamp, static_cast<uint32_t>(rtp[i] - rtp[0]) / 90);
            // Key units are 0x1001 and all others 0x1003, B pictures included; the splitter does
            // not tell them from P pictures.
            EXPECT_EQ(v.display.nType, probed[i].key ? 0x1001u : 0x1003u);
            EXPECT_EQ(v.nBFrameNum, 0u);
            // The picture size is checked on key units only.
            if (probed[i].key) {
                EXPECT_EQ(v.display.nWidth, 320u);
                EXPECT_EQ(v.display.nHeight, 240u);
            }
        }
    }
}

// A server that sets the marker bit on its SPS packet (and its PPS packet):
// the marker ends no frame that holds no slice, so the first GOP decodes
// from its IDR on, picture for picture as ffmpeg decodes the stream.
TEST(RtpPeers, MarkedParameterSetsLoseNoPicture) {
    peers::TempDir dir;
    const std::string source = dir.Path("source.264");
    Packets packets = rtptools::Payload(
        dir, "v",
        "videotestsrc num-buffers=30 pattern=ball ! "
        "video/x-raw,width=320,height=240,framerate=25/1,format=I420 ! x264enc bframes=0 "
        "key-int-max=25 ! video/x-h264,stream-format=byte-stream,alignment=au,profile=main ! "
        "tee name=t t. ! queue ! filesink location='" +
            source + "' t. ! queue",
        "rtph264pay pt=96 mtu=1400 config-interval=1" + kOffsets);
    ASSERT_FALSE(packets.empty());
    int marked = 0;
    for (Bytes& p : packets) {
        // NAL types 7 and 8 are the sequence and picture parameter sets.
        const uint8_t type = p[rtptools::Read(p).payloadOffset] & 0x1F;
        if (type == 7 || type == 8) {
            // The marker is the top bit of the second RTP byte. The payload stays as it was, so
            // the expected pictures are those of the unchanged stream.
            p[1] |= 0x80;
            ++marked;
        }
    }
    // 30 frames with a key frame at least every 25 give two or more IDR pictures, and
    // config-interval=1 puts an SPS and a PPS before each: 2 * 2 = 4.
    ASSERT_GE(marked, 4) << "SPS and PPS before both IDRs";
    const auto r = rtpcases::Split(rtptools::HeaderBlock(0x100, 0), packets, 1500);
    Bytes joined;
    for (const Bytes& u : r->VideoPayloads()) joined.insert(joined.end(), u.begin(), u.end());
    peers::WriteFile(dir.Path("units.264"), joined);
    const auto expected = FrameMd5(source);
    ASSERT_EQ(expected.size(), 30u);
    EXPECT_EQ(FrameMd5(dir.Path("units.264")), expected);
    // A parameter set that closed a unit of its own would raise this count above the 30 pictures
    // even if the decoded hashes still matched.
    EXPECT_EQ(r->Video().size(), 30u);
}

TEST(RtpPeers, Mpeg4UnitsDecodeLikeTheEncodersStream) {
    // The second option set adds B pictures, so that decoding order and display order differ.
    for (const char* options : {"-g 12", "-g 12 -bf 1"}) {
        SCOPED_TRACE(options);
        peers::TempDir dir;
        const std::string y4m = media::MakeY4m(dir, 30);
        const std::string mp4 = dir.Path("m.mp4");
        ASSERT_TRUE(peers::Run("ffmpeg -v error -y -i '" + y4m + "' -c:v mpeg4 " + options + " '" +
                               mp4 + "'"));
        const Packets packets =
            rtptools::Payload(dir, "m", "filesrc location='" + mp4 + "' ! qtdemux",
                              "rtpmp4vpay pt=96 config-interval=1" + kOffsets);
        const auto r = rtpcases::Split(rtptools::HeaderBlock(3, 0), packets, 1500);
        const std::vector<Bytes> units = r->VideoPayloads();
        EXPECT_TRUE(r->drive.results.empty());
        // The payloader may put a small picture in the packet of the next:
        // one unit per marked packet.
        size_t marked = 0;
        for (const Bytes& p : packets) marked += rtptools::Read(p).marker ? 1 : 0;
        // Units are counted against marked packets and not against pictures, while the hashes
        // below still require all 30 pictures.
        ASSERT_EQ(units.size(), marked);
        Bytes joined;
        for (const Bytes& u : units) joined.insert(joined.end(), u.begin(), u.end());
        peers::WriteFile(dir.Path("units.m4v"), joined);
        const auto expected = FrameMd5(mp4);
        ASSERT_EQ(expected.size(), 30u);
        // The reference is the MP4 file and the result a raw stream; the comparison works because
        // FrameMd5 drops the time columns.
        EXPECT_EQ(FrameMd5(dir.Path("units.m4v")), expected);
        const auto video = r->Video();
        EXPECT_EQ(video[0]->video.display.nType, 0x1001u);
        EXPECT_EQ(video[0]->video.display.nWidth, 320u);
        // The second number is the video codec passed to HeaderBlock, here 3; the JPEG test
        // expects its 4 in the same place.
        ASSERT_EQ(r->cap.connects[0], (std::pair<uint32_t, uint16_t>{0, 3}));
    }
}

// Decodes a JPEG with libjpeg into its YCbCr samples.
Bytes DecodeJpeg(const Bytes& jpeg, int* warnings) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // The standard error manager ends the process on a fatal error, so only damage that libjpeg
    // can recover from shows up as a warning count. err has to live as long as d.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    Bytes out;
    // If the header is not accepted the result stays empty, which the caller has to tell apart
    // from a picture.
    if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK) {
        // Set after the header is read, which puts the defaults in place, and before decompression
        // starts. YCbCr output avoids a conversion to RGB, whose rounding could hide small
        // differences.
        d.out_color_space = JCS_YCbCr;
        jpeg_start_decompress(&d);
        // The output dimensions are valid only once decompression has started.
        const size_t row = static_cast<size_t>(d.output_width) * d.output_components;
        out.resize(row * d.output_height);
        while (d.output_scanline < d.output_height) {
            // output_scanline is advanced by jpeg_read_scanlines, so it serves both as loop
            // counter and as the row's position in the buffer.
            JSAMPROW line = out.data() + row * d.output_scanline;
            jpeg_read_scanlines(&d, &line, 1);
        }
        jpeg_finish_decompress(&d);
    }
    *warnings = static_cast<int>(err.num_warnings);
    // Frees what libjpeg allocated; the warning count is read from err before this.
    jpeg_destroy_decompress(&d);
    return out;
}

// Each encoder picture is saved as a file and also payloaded. The packets are then split in two
// forms, with tables in-band and with only a Q value, and both must decode to the same samples as
// the saved file.
TEST(RtpPeers, JpegInBothFormsDecodesToTheEncodersPixels) {
    for (const int q : {20, 75, 99}) {
        SCOPED_TRACE(q);
        peers::TempDir dir;
        const Packets q255 = rtptools::Payload(
            dir, "j",
            "videotestsrc num-buffers=6 pattern=smpte ! "
            "video/x-raw,width=320,height=240,framerate=25/1,format=I420 ! jpegenc quality=" +
                std::to_string(q) + " ! tee name=t t. ! queue ! multifilesink location='" +
                dir.Path("f%02d.jpg") + "' t. ! queue",
            "rtpjpegpay pt=26 mtu=1000" + kOffsets);
        // Turns packets that carry their tables into packets that carry only q. A different packet
        // count would mean that the encoder's tables are not the standard ones for q, and the
        // second form would then prove nothing.
        const Packets device = rtptools::ToDeviceJpeg(q255, static_cast<uint8_t>(q));
        ASSERT_EQ(device.size(), q255.size()) << "the tables are the Annex K tables for Q";
        for (const Packets* form : {&q255, &device}) {
            SCOPED_TRACE(form == &q255 ? "Q 255 with tables" : "device form");
            const auto r = rtpcases::Split(rtptools::HeaderBlock(4, 0), *form, 1500);
            const std::vector<Bytes> units = r->VideoPayloads();
            ASSERT_EQ(units.size(), 6u);
            ASSERT_EQ(r->cap.connects[0], (std::pair<uint32_t, uint16_t>{0, 4}));
            for (size_t i = 0; i < units.size(); ++i) {
                SCOPED_TRACE(i);
                char name[32];
                // Must match the f%02d.jpg pattern given to multifilesink above, which numbers the
                // pictures from 0.
                std::snprintf(name, sizeof(name), "f%02zu.jpg", i);
                int warnings = 0;
                const Bytes want = DecodeJpeg(peers::ReadFile(dir.Path(name)), &warnings);
                // Two failed decodes would compare as equal, so an empty reference has to stop the
                // test.
                ASSERT_FALSE(want.empty());
                // This call overwrites the warning count of the reference, so the check below
                // concerns the splitter's JPEG alone.
                const Bytes got = DecodeJpeg(units[i], &warnings);
                EXPECT_EQ(warnings, 0);
                EXPECT_TRUE(got == want) << "pixels differ";
                EXPECT_EQ(r->Video()[i]->video.display.nType, 0x1001u);
                // 25 pictures a second are 40 ms apart, starting from 0 in spite of the time stamp
                // offset.
                EXPECT_EQ(r->Video()[i]->video.display.nTimeStamp, 40 * i);
            }
        }
    }
}

// G.711 from rtppcmupay and rtppcmapay: the units are the payloader's input
// byte for byte (the last packet waits for a packet after it), with the
// media header's parameters and the 8 kHz clock.
TEST(RtpPeers, G711PayloadsByteForByte) {
    struct Case {
        const char* encoder;
        const char* payloader;
        uint16_t codec;
    };
    // The codec value chooses the payload type further down: 0 for mu-law and 8 for A-law, their
    // static RTP numbers.
    const Case cases[] = {{"mulawenc", "rtppcmupay", 0x7110}, {"alawenc", "rtppcmapay", 0x7111}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payloader);
        peers::TempDir dir;
        const std::string raw = dir.Path("raw");
        const Packets packets = rtptools::Payload(
            dir, "a",
            std::string("audiotestsrc num-buffers=25 samplesperbuffer=320 wave=pink-noise ! "
                        "audio/x-raw,rate=8000,channels=1,format=S16LE ! ") +
                c.encoder + " ! tee name=t t. ! queue ! filesink location='" + raw + "' t. ! queue",
            std::string(c.payloader) + " pt=" + (c.codec == 0x7110 ? "0" : "8") + kOffsets);
        ASSERT_GT(packets.size(), 3u);
        const auto r =
            rtpcases::Split(rtptools::HeaderBlock(0, c.codec, 1, 16, 8000, 64000), packets);
        const Bytes input = peers::ReadFile(raw);
        const rtptools::Header last = rtptools::Read(packets.back());
        const Bytes joined = splitbench::Joined(r->Audio());
        // The held-back packet's payload is subtracted. payloadEnd and payloadOffset bound the
        // payload alone, so neither the RTP header nor any padding counts.
        ASSERT_EQ(joined.size(), input.size() - (last.payloadEnd - last.payloadOffset));
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), input.begin()));
        const rtptools::Header first = rtptools::Read(packets.front());
        for (const splitbench::Unit* u : r->Audio()) {
            EXPECT_EQ(u->audio.nChannels, 1u);
            EXPECT_EQ(u->audio.nBitsPerSample, 16u);
            EXPECT_EQ(u->audio.nSampleRate, 8000u);
            EXPECT_EQ(u->audio.nBitRate, 64000u);
        }
        const auto sound = r->Audio();
        const rtptools::Header second = rtptools::Read(packets[1]);
        // At 8 kHz a millisecond is 8 ticks, so a second packet 160 ticks after the first would be
        // at 20 ms. The unsigned difference also holds across the wrap.
        EXPECT_EQ(sound[1]->audio.nTimeStamp,
                  static_cast<uint32_t>(second.timeStamp - first.timeStamp) / 8);
    }
}

// MPEG audio from rtpmpapay (several MP2 frames a packet): whole frames,
// byte for byte as ffprobe lists them, each unit beginning on a frame. The payloader's clock is
// 90 kHz and the splitter reads it at 8 kHz: one 24 ms frame (2160 ticks)
// counts as 270 ms.
TEST(RtpPeers, Mp2FramesByteForByte) {
    peers::TempDir dir;
    const std::string mp2 = media::MakeMp2(dir, 1.0);
    // 2160 is one frame's length in ticks: 24 ms at 90 kHz.
    const std::vector<media::Frame> frames = media::AudioFrames(mp2, 2160);
    ASSERT_GT(frames.size(), 10u);
    const Packets packets =
        rtptools::Payload(dir, "mpa", "filesrc location='" + mp2 + "' ! mpegaudioparse",
                          "rtpmpapay pt=14" + kOffsets);
    const auto r = rtpcases::Split(rtptools::HeaderBlock(0, 0x2000, 1, 16, 48000, 128000), packets);
    const auto sound = r->Audio();
    // Marked packets end their frame; an unmarked last one waits for another.
    ASSERT_EQ(sound.size(), packets.size() - (rtptools::Read(packets.back()).marker ? 0 : 1));
    // Runs on across all units, so a frame that was skipped, repeated or reordered by the splitter
    // breaks the comparison from there on.
    size_t frame = 0;
    for (size_t i = 0; i < sound.size(); ++i) {
        SCOPED_TRACE(i);
        // 2160 ticks divided by the 8 per millisecond of an 8 kHz clock are 270. A unit that
        // follows three frames is therefore stamped 810.
        EXPECT_EQ(sound[i]->audio.nTimeStamp, frame * 270) << "the frames before it, 270 ms each";
        size_t at = 0;
        while (at < sound[i]->data.size() && frame < frames.size()) {
            const Bytes& f = frames[frame++].data;
            // Has to stop the test, because std::equal would otherwise read past the end of the
            // unit.
            ASSERT_LE(at + f.size(), sound[i]->data.size());
            EXPECT_TRUE(std::equal(f.begin(), f.end(),
                                   sound[i]->data.begin() + static_cast<ptrdiff_t>(at)));
            at += f.size();
        }
        // Also catches bytes left over when the list of expected frames runs out first.
        EXPECT_EQ(at, sound[i]->data.size()) << "whole frames only";
    }
}

// The player's built-in factory table makes the RTP splitter for system
// format 4: fed one packet per MP_InputData block (as RTSP links deliver
// them), it hands the decoders what the splitter hands on directly.
TEST(RtpPeers, ThePlayerHandsTheDecodersTheSameUnits) {
    // The same packets go two ways: through the splitter alone, which gives the reference, and
    // through the whole player with a recording decoder at its end.
    peers::TempDir dir;
    const Packets video = rtptools::Payload(
        dir, "v",
        "videotestsrc num-buffers=20 ! video/x-raw,width=320,height=240,framerate=25/1 ! "
        "x264enc bframes=0 key-int-max=10 ! video/x-h264,stream-format=byte-stream,profile=main",
        "rtph264pay pt=96 mtu=600 config-interval=1" + kOffsets);
    rtpcases::Track a(8);
    Packets packets;
    uint32_t sound = 0;
    for (const Bytes& p : video) {
        packets.push_back(p);
        if (rtptools::Read(p).marker) {
            // One sound packet follows each finished picture, so both kinds are interleaved. 160
            // bytes are 20 ms of A-law, and filling them with the running number makes each
            // packet's sound distinguishable.
            packets.push_back(a.Packet(160 * sound, Bytes(160, static_cast<uint8_t>(sound))));
            ++sound;
        }
    }
    const auto direct = rtpcases::Split(rtptools::HeaderBlock(0x100, 0x7111), packets);

    // Resetting first means that f starts as a copy of the built-in table. Only the decoder
    // factory is then replaced, so the splitter under test is still the player's own.
    mp::SetPlayerModuleFactories(nullptr);
    mp::MP_MODULE_FACTORIES f = mp::GetPlayerModuleFactories();
    f.pfnMakeDecoder = &recording::MakeRecordingDecoder;
    mp::SetPlayerModuleFactories(&f);
    // The recorder is shared by the whole process, so units of earlier tests have to be removed
    // before this player starts.
    recording::Recorder::Get().Clear();
    MP_HANDLE h = nullptr;
    ASSERT_EQ(MP_CreateHandle(&h, 1), MP_OK);
    const _MP_STREAM_PARA_ para{1, 0};
    ASSERT_EQ(MP_SetStreamMode(h, &para), MP_OK);
    const Bytes header = streamwriters::MediaInfoHeader(4, 0x100, 0x7111);
    // Block type 0 carries the media header and type 1, used below, the data. head only points
    // into header, which must therefore outlive the call that opens the stream.
    const _MP_STREAM_DATA_ head{0, static_cast<uint32_t>(header.size()), header.data()};
    ASSERT_EQ(MP_OpenStream(h, &head), MP_OK);
    ASSERT_EQ(MP_Play(h), MP_OK);
    for (const Bytes& p : packets) {
        // Each packet is passed without the four-byte prefix that Blocks would add, as the block's
        // own length already bounds it.
        const _MP_STREAM_DATA_ block{1, static_cast<uint32_t>(p.size()), p.data()};
        ASSERT_EQ(MP_InputData(h, &block, 0), MP_OK);
    }
    const size_t wantVideo = direct->Video().size();
    const size_t wantSound = direct->Audio().size();
    // The decoders may still be receiving units when the last MP_InputData returns, so the wait
    // comes before MP_Stop. It is limited to ten seconds, and a missing unit fails the test here
    // instead of hanging it.
    EXPECT_TRUE(recording::Recorder::Get().WaitFor(wantVideo, wantSound, std::chrono::seconds(10)));
    EXPECT_EQ(MP_Stop(h), MP_OK);
    EXPECT_EQ(MP_Close(h), MP_OK);
    EXPECT_EQ(MP_DestroyHandle(h), MP_OK);
    // The factory table is global; without this reset, later tests would create recording decoders
    // too.
    mp::SetPlayerModuleFactories(nullptr);

    // Units(0) is the video and Units(1) the sound.
    const auto got = recording::Recorder::Get().Units(0);
    ASSERT_EQ(got.size(), wantVideo);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].codec, 0x100u);
        EXPECT_EQ(got[i].data, direct->Video()[i]->data) << i;
        EXPECT_EQ(got[i].video.display.nTimeStamp, direct->Video()[i]->video.display.nTimeStamp);
    }
    const auto heard = recording::Recorder::Get().Units(1);
    ASSERT_EQ(heard.size(), wantSound);
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].codec, 0x7111u);
        EXPECT_EQ(heard[i].data, direct->Audio()[i]->data);
    }
    // The first video unit holds, in the four bytes at 16, the number of bytes that follow its
    // first 20: a unit of 1020 bytes would state 1000.
    EXPECT_EQ(Le32At(got[0].data, 16) + 20, got[0].data.size());
}

}  // namespace
