/*
 * Builds one program or transport stream from two lists of frames, and enciphers H.264 units in
 * place. Mux merges the tracks by decode time and passes a copy of each frame through the optional
 * edit hook before the chosen muxer writes it. EncryptH264 takes one access unit, so it can be
 * applied to the copy that the hook receives.
 */
#include "Mpeg2Mux.h"

namespace mux {

using streamwriters::MuxStream;
using streamwriters::PesOptions;

Bytes Mux(const Track& video, const Track& audio, const Options& o) {
    std::vector<MuxStream> streams;
    // A track with a stream type but no frames is still declared to the muxers.
    if (!video.frames.empty() || video.streamType != 0)
        streams.push_back(MuxStream{video.streamType, 0xE0, 0x101, video.descriptors});
    // This is 0 when no video stream was declared and 1 otherwise.
    const size_t audioIndex = streams.size();
    if (!audio.frames.empty() || audio.streamType != 0)
        streams.push_back(MuxStream{audio.streamType, 0xC0, 0x102, audio.descriptors});
    streamwriters::PsMuxer ps(streams, o.programDescriptors);
    streamwriters::TsMuxer ts(streams, o.programDescriptors);
    size_t v = 0;
    size_t a = 0;
    size_t packets = 0;
    while (v < video.frames.size() || a < audio.frames.size()) {
        // Video wins a tie: with both at dts 3600 the video frame goes first. A track that has run
        // out yields to the other.
        const bool takeVideo =
            a >= audio.frames.size() ||
            (v < video.frames.size() && video.frames[v].dts <= audio.frames[a].dts);
        const media::Frame& f = takeVideo ? video.frames[v] : audio.frames[a];
        const size_t index = takeVideo ? v++ : a++;
        Bytes data = f.data;
        PesOptions opt;
        opt.pts = static_cast<uint64_t>(f.pts);
        if (takeVideo && f.dts != f.pts) opt.dts = static_cast<uint64_t>(f.dts);
        opt.frameFlags = 1;
        if (o.edit) o.edit(takeVideo, index, &data, &opt);
        const size_t stream = takeVideo ? 0 : audioIndex;
        if (o.transport) {
            // The counter covers frames of both tracks, so the tables precede frames 0, 20, 40 and
            // so on.
            if (packets % 20 == 0) {
                ts.Pat();
                ts.Pmt();
            }
            ts.Pes(stream, data, opt, takeVideo ? std::optional<uint64_t>(f.dts) : std::nullopt);
        } else {
            ps.Pack(static_cast<uint64_t>(f.dts),
                    takeVideo ? std::optional<uint32_t>(o.firstCounter + index) : std::nullopt);
            if (packets % 20 == 0) ps.Map();
            ps.Pes(stream, data, opt);
        }
        ++packets;
    }
    if (!o.transport) ps.End();
    return o.transport ? ts.Out() : ps.Out();
}

void EncryptH264(Bytes* au, const uint8_t key[16], int rounds) {
    auto next = [au](size_t from) {
        for (size_t i = from; i + 4 <= au->size(); ++i) {
            if ((*au)[i] == 0 && (*au)[i + 1] == 0 && (*au)[i + 2] == 0 && (*au)[i + 3] == 1)
                return i;
        }
        return au->size();
    };
    for (size_t sc = next(0); sc < au->size();) {
        const size_t nal = sc + 4;
        // The end is found before this unit is enciphered, so cipher bytes that look like a start
        // code can't cut it short.
        const size_t following = next(nal);
        const size_t n = following - nal;
        uint8_t* p = au->data() + nal;
        if (rounds == 10) {
            streamwriters::AesEncrypt(key, p, n, 10);
        } else if (n >= 16) {
            // The type must be read first, since the next call overwrites p[0].
            const uint8_t type = p[0] & 0x1F;
            streamwriters::AesEncrypt(key, p, 16, 3);
            if (type != 1 && type != 5) streamwriters::AesEncrypt(key, p + 16, n - 16, 3);
        }
        sc = following;
    }
}

}  // namespace mux
