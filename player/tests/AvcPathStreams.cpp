#include "AvcPathStreams.h"

#include <sstream>

#include <gtest/gtest.h>

#include "Mpeg2Mux.h"
#include "RtpCases.h"

namespace avcpath {

std::vector<Bytes> Nals(const Bytes& au) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) starts.push_back(i + 3);
    }
    std::vector<Bytes> nals;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : au.size();
        while (end > starts[k] && au[end - 1] == 0) --end;
        nals.emplace_back(au.begin() + static_cast<ptrdiff_t>(starts[k]),
                          au.begin() + static_cast<ptrdiff_t>(end));
    }
    return nals;
}

std::vector<std::string> FrameMd5(const std::string& path) {
    const std::string out =
        peers::Capture("ffmpeg -v error -threads 1 -i '" + path + "' -f framemd5 - 2>/dev/null");
    std::vector<std::string> md5;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::string h = line.substr(line.rfind(',') + 1);
        h.erase(0, h.find_first_not_of(' '));
        md5.push_back(h);
    }
    return md5;
}

AvcStream MakeStream(const peers::TempDir& dir, const std::string& name, const std::string& source,
                     int frames, const std::string& options, const Edit& edit) {
    const std::string y4m = dir.Path(name + ".y4m");
    EXPECT_TRUE(peers::Run("ffmpeg -v error -y " + source + " -frames:v " + std::to_string(frames) +
                           " -pix_fmt yuv420p -f yuv4mpegpipe '" + y4m + "'"));
    const std::string path = media::MakeH264(dir, name, y4m, "--threads 1 " + options);
    AvcStream s;
    // Decoding times three frames ahead of the display times.
    s.units = media::VideoUnits(path, 3);
    if (edit) edit(&s.units);
    Bytes es;
    for (const media::Frame& f : s.units) es.insert(es.end(), f.data.begin(), f.data.end());
    const std::string sent = dir.Path(name + "_sent.264");
    peers::WriteFile(sent, es);
    s.md5 = FrameMd5(sent);
    return s;
}

std::string Testsrc() {
    return "-f lavfi -i testsrc2=size=352x288:rate=25";
}

// Four scenes of ten pictures, each of another lavfi source.
std::string SceneCuts() {
    std::string in;
    std::string graph;
    const char* sources[] = {"testsrc2=", "mandelbrot=", "testsrc=", "cellauto=seed=1:rule=30:"};
    for (int i = 0; i < 4; ++i) {
        in += std::string(" -f lavfi -i ") + sources[i] + "size=352x288:rate=25";
        graph += "[" + std::to_string(i) + ":v]trim=end_frame=10,setpts=PTS-STARTPTS[s" +
                 std::to_string(i) + "];";
    }
    return in + " -filter_complex '" + graph + "[s0][s1][s2][s3]concat=n=4:v=1[v]' -map '[v]'";
}

// ---- what the sender or the network does to the units

// The parameter sets of the first unit only, as many cameras send them.
void SetsOnce(std::vector<media::Frame>* units) {
    for (size_t i = 1; i < units->size(); ++i) {
        Bytes au;
        for (const Bytes& nal : Nals((*units)[i].data)) {
            if (NalType(nal) == 7 || NalType(nal) == 8) continue;
            au.insert(au.end(), {0, 0, 0, 1});
            au.insert(au.end(), nal.begin(), nal.end());
        }
        (*units)[i].data = au;
    }
}

// Every start code of three bytes.
void ShortStartCodes(std::vector<media::Frame>* units) {
    for (media::Frame& f : *units) {
        Bytes au;
        for (const Bytes& nal : Nals(f.data)) {
            au.insert(au.end(), {0, 0, 1});
            au.insert(au.end(), nal.begin(), nal.end());
        }
        f.data = au;
    }
}

namespace {

// The unit of the n-th reference P picture in decoding order (nal_ref_idc
// of its slice not 0).
size_t NthReferenceP(const std::vector<media::Frame>& units, int n) {
    for (size_t i = 0; i < units.size(); ++i) {
        for (const Bytes& nal : Nals(units[i].data)) {
            if (NalType(nal) == 1 && (nal[0] & 0x60) != 0 && units[i].type == 'P' && n-- == 0)
                return i;
        }
    }
    ADD_FAILURE() << "no such P picture";
    return 0;
}

}  // namespace

Edit LoseReferenceP(int n) {
    return [n](std::vector<media::Frame>* units) {
        units->erase(units->begin() + static_cast<ptrdiff_t>(NthReferenceP(*units, n)));
    };
}

// The units from the n-th one on: a live view started while the camera
// was sending.
Edit JoinAt(size_t n) {
    return [n](std::vector<media::Frame>* units) {
        units->erase(units->begin(), units->begin() + static_cast<ptrdiff_t>(n));
    };
}

// ---- the two containers

Bytes ProgramStream(const AvcStream& s) {
    return mux::Mux({s.units, 0x1B, {}}, {}, {});
}

// RFC 6184 as a camera sends it: a NAL unit alone in a packet, FU-A above
// 1400 bytes, the marker on the last packet of a picture, the display time
// as the RTP time stamp.
std::vector<Bytes> Rtp(const AvcStream& s) {
    rtpcases::Track track(96, 40000);
    std::vector<Bytes> packets;
    for (const media::Frame& f : s.units) {
        const std::vector<Bytes> nals = Nals(f.data);
        const auto ts = static_cast<uint32_t>(f.pts);
        for (size_t k = 0; k < nals.size(); ++k) {
            const bool last = k + 1 == nals.size();
            if (nals[k].size() <= 1400) {
                packets.push_back(track.Single(ts, nals[k], last));
            } else {
                const rtptools::Packets fu =
                    track.Fragments(ts, nals[k], (nals[k].size() + 1399) / 1400, false, last);
                packets.insert(packets.end(), fu.begin(), fu.end());
            }
        }
    }
    return packets;
}

std::string Md5OfDraw(const videopath::Draw& d) {
    const size_t a = static_cast<size_t>(d.width) * d.height;
    if (d.yv12.size() != a * 3 / 2) return "";
    Bytes i420(d.yv12.begin(), d.yv12.begin() + static_cast<ptrdiff_t>(a));
    i420.insert(i420.end(), d.yv12.begin() + static_cast<ptrdiff_t>(a + a / 4), d.yv12.end());
    i420.insert(i420.end(), d.yv12.begin() + static_cast<ptrdiff_t>(a),
                d.yv12.begin() + static_cast<ptrdiff_t>(a + a / 4));
    return peers::Md5(i420);
}

}  // namespace avcpath
