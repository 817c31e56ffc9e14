// H.264 streams as cameras send them, for the tests that play them through
// the player: x264 streams made at test time, cut into access units with the
// display times the camera gave them, changed the way a sender or the
// network changes them (sets sent once, three-byte start codes, a lost
// picture, joined mid-way), with ffmpeg's decoding of exactly the bytes
// sent; and the program stream and RTP packets they travel in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MediaFixtures.h"
#include <testsupport/VideoPathSupport.h>

namespace avcpath {

using Bytes = std::vector<uint8_t>;

// The NAL units of an access unit, each from its header byte.
std::vector<Bytes> Nals(const Bytes& au);
inline int NalType(const Bytes& nal) {
    return nal[0] & 0x1F;
}

struct AvcStream {
    std::vector<media::Frame> units;  // decoding order
    std::vector<std::string> md5;     // ffmpeg's, one per picture in display order
};

using Edit = std::function<void(std::vector<media::Frame>*)>;

// ffmpeg's MD5 of each picture of a file, in display order.
std::vector<std::string> FrameMd5(const std::string& path);

// x264 (one thread: the same stream on every machine) over `source` (ffmpeg
// input options making 352x288 pictures at 25 per second), then `edit`.
AvcStream MakeStream(const peers::TempDir& dir, const std::string& name, const std::string& source,
                     int frames, const std::string& options, const Edit& edit = nullptr);

// The moving test pattern; four scenes of ten pictures of other moving
// patterns.
std::string Testsrc();
std::string SceneCuts();

// The parameter sets of the first unit only, as many cameras send them.
void SetsOnce(std::vector<media::Frame>* units);
// Every start code of three bytes.
void ShortStartCodes(std::vector<media::Frame>* units);
// The n-th reference P picture (in decoding order) lost.
Edit LoseReferenceP(int n);
// The units from the n-th on: a view started while the camera was sending.
Edit JoinAt(size_t n);

// The stream in a program stream (the tests' muxer).
Bytes ProgramStream(const AvcStream& s);
// RFC 6184 as a camera sends it: a NAL unit alone in a packet, FU-A above
// 1400 bytes, the marker on the last packet of a picture, the display time
// as the RTP time stamp.
std::vector<Bytes> Rtp(const AvcStream& s);

// The MD5 of a drawn picture as I420 (ffmpeg's framemd5 of it).
std::string Md5OfDraw(const videopath::Draw& d);

}  // namespace avcpath
