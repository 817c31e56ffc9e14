/*
 * Reads an SDP description into an SdpResult: version, time range, track control values, the
 * device's media header and the H.264 parameter sets. ParseSdp takes the parts in a fixed order
 * and stops at the first one that is malformed, while ReadVideoSets is optional and cannot fail
 * the description. JoinTrackUrl later makes a track's URL from a control value and the version
 * found here. The data need not be zero-terminated, so each search is bounded by the end of the
 * data or of a smaller part of it.
 */
#include "RtspParser/SdpParser.h"

#include <cstdio>
#include <cstring>

#include "RtspParser/RtspAuth.h"
#include "UtilityEncapsulate/StcCommon.h"

namespace stc {

namespace {

// Gives kSdpFailed so that callers can log the point and return in one statement. The point texts
// are the only trace of which check refused the description, so keep them distinct.
int Fail(const char* point) {
    WriteLog(RTSP_LOG_TRACE, "kqm----client CRtspClient ParseSDP failed %s", point);
    return kSdpFailed;
}

// A control value: the text after "a=control" and its colon up to '\r'.
// 0, or the failure point (first: no attribute, second: no '\r', third: bad
// value).
int ReadControl(const char* from, const char* end, char* out, const char* noAttr, const char* noEnd,
                const char* badValue) {
    const char* a = FindText(from, static_cast<size_t>(end - from), "a=control", false);
    if (a == nullptr) {
        return Fail(noAttr);
    }
    const char* cr = FindChar(a, static_cast<size_t>(end - a), '\r');
    if (cr == nullptr) {
        return Fail(noEnd);
    }
    const char* v = a + 9;
    if (v < cr && *v == ':') {
        ++v;
    } else {
        return Fail(badValue);
    }
    const size_t n = static_cast<size_t>(cr - v);
    // The value ends at '\r', so a lone '\n' could still be inside it; the copy is therefore
    // checked with HasControlChar and emptied again when refused.
    if (n < 1 || n > kMaxControlUrl || !CopyText(out, kMaxControlUrl + 1, v, n) ||
        HasControlChar(out)) {
        out[0] = '\0';
        return Fail(badValue);
    }
    return 0;
}

// Sets of a description that a track takes, and the bytes of one.
constexpr size_t kMaxSets = 8;
constexpr size_t kMaxSetBytes = 1024;

// The line from p to its line end (or end).
size_t LineLength(const char* p, const char* end) {
    const char* e = p;
    while (e < end && *e != '\r' && *e != '\n') {
        ++e;
    }
    return static_cast<size_t>(e - p);
}

// The video section (from "m=video" to the next media line): an H.264
// track's payload type and the sets its fmtp gives.
void ReadVideoSets(const char* video, const char* end, SdpResult* out) {
    const char* next = FindText(video + 1, static_cast<size_t>(end - video - 1), "\nm=", false);
    const char* stop = next != nullptr ? next : end;
    // m=video <port> <proto> <payload type> ...
    const size_t line = LineLength(video, stop);
    int field = 0;
    int type = -1;
    // Counts the fields that follow a blank, and a run of blanks counts once because the next
    // character must not be blank. In "m=video 0 RTP/AVP 96" the third one starts at "96" and type
    // becomes 96. "96x" and "1000" are both refused, as no blank or line end follows within three
    // digits.
    for (size_t i = 0; i < line && field < 3; ++i) {
        if (video[i] == ' ' && i + 1 < line && video[i + 1] != ' ' && ++field == 3) {
            // One to three digits up to the next blank or the line's end.
            type = 0;
            size_t k = i + 1;
            for (; k < line && k < i + 4 && video[k] >= '0' && video[k] <= '9'; ++k) {
                type = 10 * type + (video[k] - '0');
            }
            if (k == i + 1 || (k < line && video[k] != ' ')) {
                type = -1;
            }
        }
    }
    // RTP payload types have 7 bits. The -1 for a missing or malformed field also leaves here.
    if (type < 0 || type > 127) {
        return;
    }
    char key[32];
    // The blank at the end of the key matters: without it type 9 would also match "a=rtpmap:96".
    std::snprintf(key, sizeof key, "a=rtpmap:%d ", type);
    const char* map = FindText(video, static_cast<size_t>(stop - video), key, false);
    if (map == nullptr) {
        return;
    }
    // The codec's name within the section: a map at the end of the bytes
    // given may be cut anywhere in it.
    const char* codec = map + std::strlen(key);
    // The length is checked first so that the compare does not run past the section. The '/' keeps
    // out codecs whose names only begin with H264.
    if (stop - codec < 5 || QPR_Strncasecmp(codec, "H264/", 5) != 0) {
        return;
    }
    out->videoPayloadType = type;
    std::snprintf(key, sizeof key, "a=fmtp:%d ", type);
    const char* fmtp = FindText(video, static_cast<size_t>(stop - video), key, false);
    if (fmtp == nullptr) {
        return;
    }
    const size_t fmtpLen = LineLength(fmtp, stop);
    const char* sprop = FindText(fmtp, fmtpLen, "sprop-parameter-sets=", true);
    if (sprop == nullptr) {
        return;
    }
    // 21 is the length of "sprop-parameter-sets=". The value then runs to ';', a blank or the
    // line's end, so the '=' padding of Base64 stays in it.
    const char* v = sprop + 21;
    const char* vend = v;
    while (vend < fmtp + fmtpLen && *vend != ';' && *vend != ' ') {
        ++vend;
    }
    // Each set stands between commas and is decoded alone. The limit counts the sets kept, not the
    // pieces tried.
    while (v < vend && out->videoSets.size() < kMaxSets) {
        const char* comma = FindChar(v, static_cast<size_t>(vend - v), ',');
        const char* e = comma != nullptr ? comma : vend;
        uint8_t nal[kMaxSetBytes];
        const int n = Base64Decode(v, static_cast<size_t>(e - v), nal, sizeof nal);
        // Only sequence and picture parameter sets go in front of pictures.
        if (n > 0 && ((nal[0] & 0x1F) == 7 || (nal[0] & 0x1F) == 8)) {
            out->videoSets.emplace_back(nal, nal + n);
        }
        v = comma != nullptr ? comma + 1 : vend;
    }
}

}  // namespace

// Resets out first, so nothing of an earlier description remains. Only kSdpOk means the result can
// be used; kSdpNoMedia sets apart a readable description that offers neither video nor audio.
// handle serves only for the log.
int ParseSdp(int32_t handle, const char* data, size_t len, SdpResult* out) {
    *out = SdpResult{};
    if (data == nullptr || len == 0) {
        WriteLog(RTSP_LOG_TRACE, "[%d]rtsp ParseSDP data err", handle);
        return kSdpFailed;
    }
    const char* end = data + len;

    // a=appversion:<number>
    const char* av = FindText(data, len, "a=appversion", false);
    if (av != nullptr) {
        const char* cr = FindChar(av, static_cast<size_t>(end - av), '\r');
        const size_t line = cr != nullptr ? static_cast<size_t>(cr - av) : 0;
        if (line < 14 || line > 141) {
            return kSdpFailed;
        }
        const char* v = av + 12;
        if (*v == ':') {
            ++v;
        }
        out->appVersion = LeadingFloat(v, static_cast<size_t>(cr - v));
    }
    // Decides the name and layout of the header attribute below. Exactly 1.0 still counts as old.
    const bool oldVersion = out->appVersion <= 1.0f;

    // t=<start> <end>
    const char* t = FindText(data, len, "t=", false);
    if (t == nullptr) {
        return Fail("1-2");
    }
    const char* tcr = FindChar(t, static_cast<size_t>(end - t), '\r');
    if (tcr == nullptr) {
        return Fail("1-3");
    }
    // The search ends at '\r', so both numbers must stand on this line. "t=0 60" gives n1 = 1 and
    // n2 = 2, and a range from 0 to 60.
    const char* sp = FindChar(t + 2, static_cast<size_t>(tcr - (t + 2)), ' ');
    if (sp == nullptr) {
        return Fail("1-4");
    }
    const size_t n1 = static_cast<size_t>(sp - (t + 2));
    if (n1 < 1 || n1 > 32) {
        return Fail("1-5");
    }
    const size_t n2 = static_cast<size_t>(tcr - (sp + 1));
    if (n2 < 1 || n2 > 32) {
        return Fail("1-6");
    }
    out->info.fRangeStart = LeadingFloat(t + 2, n1);
    out->info.fRangeEnd = LeadingFloat(sp + 1, n2);

    const char* video = FindText(data, len, "m=video", false);
    const char* audio = FindText(data, len, "m=audio", false);
    if (video == nullptr && audio == nullptr) {
        WriteLog(RTSP_LOG_TRACE, "kqm----client CRtspClient ParseSDP failed 2");
        return kSdpNoMedia;
    }

    // The header attribute marks the device's dialect; without it the
    // video section of a standard server reads with an empty media header.
    const char* h = nullptr;
    if (video != nullptr) {
        if (ReadControl(video, end, out->videoControl, "3", "4", "5") != 0) {
            return kSdpFailed;
        }
        const char* key = oldVersion ? "a=Media_header" : "a=header";
        h = FindText(video, static_cast<size_t>(end - video), key, false);
        out->deviceDialect = h != nullptr;
        ReadVideoSets(video, end, out);
    } else {
        // Without video there is no header attribute to look for, so the presence of
        // "a=appversion" decides instead.
        out->deviceDialect = av != nullptr;
    }
    if (h != nullptr) {
        const char* colon = FindChar(h, static_cast<size_t>(end - h), ':');
        if (colon == nullptr) {
            // ReadControl has already filled videoControl, so each failure from here on empties
            // it; a refused description must not leave a track that looks usable.
            out->videoControl[0] = '\0';
            return Fail("7");
        }
        const char* cr = FindChar(colon, static_cast<size_t>(end - colon), '\r');
        if (cr == nullptr) {
            out->videoControl[0] = '\0';
            return Fail("8");
        }
        const char* v = colon + 1;
        const char* comma = FindChar(v, static_cast<size_t>(cr - v), ',');
        // Stays null while all is well. The branches below only note their failure point, so that
        // the clean-up stands in one place after them.
        const char* point = nullptr;
        // With a comma the value is "prefix,header", whatever the version. Without one a newer
        // device sends the header alone, and an old one sends it behind "MEDIAINFO=".
        if (comma != nullptr) {
            const size_t np = static_cast<size_t>(comma - v);
            const size_t nh = static_cast<size_t>(cr - (comma + 1));
            if (np < 1 || np > 64) {
                point = "10";
            } else if (nh < 1 || nh > 256) {
                point = "11";
            } else {
                CopyText(out->info.szHeaderPrefix, sizeof out->info.szHeaderPrefix, v, np);
                CopyText(out->info.szMediaHeader, sizeof out->info.szMediaHeader, comma + 1, nh);
            }
        } else {
            const size_t nv = static_cast<size_t>(cr - v);
            if (nv < 1 || nv > 256) {
                point = "9";
            } else if (!oldVersion) {
                CopyText(out->info.szMediaHeader, sizeof out->info.szMediaHeader, v, nv);
            } else {
                const char* mi = FindText(v, nv, "MEDIAINFO=", false);
                if (mi == nullptr) {
                    point = "9-1";
                } else if (nv <= 10) {
                    point = "9-2";
                } else {
                    // The value ends with one character (';') after the
                    // header; the text never runs past the value.
                    const char* from = mi + 10;
                    // 11 stands for the 10 characters of "MEDIAINFO=" and the one at the end.
                    // "MEDIAINFO=ABCD;" has nv = 15, so 4 characters are taken. If the key starts
                    // one character later, nv is 16 and take is 5, which still fits in the room
                    // left.
                    size_t take = nv - 11;
                    const size_t room = static_cast<size_t>(cr - from);
                    if (take > room) {
                        take = room;
                    }
                    CopyText(out->info.szMediaHeader, sizeof out->info.szMediaHeader, from, take);
                }
            }
        }
        if (point != nullptr) {
            out->videoControl[0] = '\0';
            out->info.szHeaderPrefix[0] = out->info.szMediaHeader[0] = '\0';
            return Fail(point);
        }
    }

    if (audio != nullptr) {
        // A bad audio control refuses the whole description, the good video track included.
        // ReadControl has logged the point already.
        if (ReadControl(audio, end, out->audioControl, "12", "13", "14") != 0) {
            out->videoControl[0] = '\0';
            return kSdpFailed;
        }
    }
    return kSdpOk;
}

// Chooses between three cases: "*" means the session URL itself, a relative control of an old
// version is joined to it with '/', and everything else is used as it stands. A newer device's
// relative control is therefore not joined.
bool JoinTrackUrl(const char* sessionUrl, const char* control, float appVersion, char* out,
                  size_t size) {
    // Standard servers send absolute control URLs; devices relative ones.
    const char* use = control;
    if (std::strcmp(control, "*") == 0) {
        use = sessionUrl;
    } else if (QPR_Strncasecmp(control, "rtsp://", 7) != 0 && appVersion <= 1.0f) {
        const size_t a = std::strlen(sessionUrl);
        const size_t b = std::strlen(control);
        // The joined text may have at most 511 characters and must leave room in out for the zero.
        // A session URL of 30 and a control of 9 characters need 40 and a size of at least 41.
        if (a + 1 + b > 511 || a + 1 + b >= size) {
            return false;
        }
        std::memcpy(out, sessionUrl, a);
        out[a] = '/';
        // b + 1 takes the terminating zero of control along, so out needs no separate one.
        std::memcpy(out + a + 1, control, b + 1);
        return true;
    }
    return CopyText(out, size, use, std::strlen(use));
}

}  // namespace stc
