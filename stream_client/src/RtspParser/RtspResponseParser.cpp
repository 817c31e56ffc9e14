/*
 * Turns the bytes received from an RTSP server into a status index, a header list and a body.
 * CRtspResponseParser::Parse first asks CompleteReplyLength whether a whole reply is there, then
 * reads the status line and gives each further line to CRtspHeader::Parse, which splits the value
 * into CRtspParameter pieces. One bad piece fails its header, and one bad header fails the reply.
 * The results live in fixed arrays inside the parser object, so the pointers its getters return
 * hold only until the next Parse or the end of the object.
 */
#include "RtspParser/RtspResponseParser.h"

#include <cstdint>
#include <cstring>

#include "UtilityEncapsulate/StcCommon.h"

namespace stc {

// RFC 2326 section 7.1.1 in its order; 409 completes the 400 to 415 run so
// that the indexes of the later rows stay where the client's users expect
// them (401 at 11, 454 at 29, 551 at 44).
const RtspStatus kRtspStatusTable[kRtspStatusCount] = {
    {"100", "Continue"},
    {"200", "OK"},
    {"201", "Created"},
    {"250", "Low on Storage Space"},
    {"300", "Multiple Choices"},
    {"301", "Moved Permanently"},
    {"302", "Moved Temporarily"},
    {"303", "See Other"},
    {"304", "Not Modified"},
    {"305", "Use Proxy"},
    {"400", "Bad Request"},
    {"401", "Unauthorized"},
    {"402", "Payment Required"},
    {"403", "Forbidden"},
    {"404", "Not Found"},
    {"405", "Method Not Allowed"},
    {"406", "Not Acceptable"},
    {"407", "Proxy Authentication Required"},
    {"408", "Request Time-out"},
    {"409", "Conflict"},
    {"410", "Gone"},
    {"411", "Length Required"},
    {"412", "Precondition Failed"},
    {"413", "Request Entity Too Large"},
    {"414", "Request-URI Too Large"},
    {"415", "Unsupported Media Type"},
    {"451", "Parameter Not Understood"},
    {"452", "Conference Not Found"},
    {"453", "Not Enough Bandwidth"},
    {"454", "Session Not Found"},
    {"455", "Method Not Valid in This State"},
    {"456", "Header Field Not Valid for Resource"},
    {"457", "Invalid Range"},
    {"458", "Parameter Is Read-Only"},
    {"459", "Aggregate operation not allowed"},
    {"460", "Only aggregate operation allowed"},
    {"461", "Unsupported transport"},
    {"462", "Destination unreachable"},
    {"500", "Internal Server Error"},
    {"501", "Not Implemented"},
    {"502", "Bad Gateway"},
    {"503", "Service Unavailable"},
    {"504", "Gateway Time-out"},
    {"505", "RTSP Version not supported"},
    {"551", "Option not supported"},
};

namespace {

constexpr char kSpace[] = " ";

// Gives false so that a caller can log its failure point and leave in one statement. The number
// tells which check refused the text.
bool ParseFail(const char* what, int n) {
    WriteLog(RTSP_LOG_TRACE, "%s Parse failed %d", what, n);
    return false;
}

}  // namespace

// Finds the empty line first, then adds the body length that the header part announces. A header
// part of 47 bytes with "Content-Length: 5" makes a reply of 52; with 50 bytes received the result
// is 0, and the caller has to try again with more data. Without a readable Content-Length the body
// counts as empty.
size_t CompleteReplyLength(const char* text, size_t len) {
    if (text == nullptr || len <= 11) {
        return 0;
    }
    const char* end = FindText(text, len, "\r\n\r\n", false);
    if (end == nullptr) {
        return 0;
    }
    // The 4 bytes of the empty line's "\r\n\r\n" belong to the header part, so the body starts at
    // text + head.
    const size_t head = static_cast<size_t>(end - text) + 4;
    size_t body = 0;
    const char* cl = FindText(text, head, "Content-Length", true);
    if (cl != nullptr) {
        const size_t from = static_cast<size_t>(cl - text) + 14;
        const char* colon = FindChar(cl + 14, head - from, ':');
        if (colon != nullptr) {
            const size_t at = static_cast<size_t>(colon - text) + 1;
            const char* eol = FindText(colon + 1, head - at, "\r\n", false);
            if (eol != nullptr) {
                // Digits after optional spaces; a number too large for any
                // reply saturates, so such a reply never completes.
                const char* d = colon + 1;
                while (d < eol && (*d == ' ' || *d == '\t')) {
                    ++d;
                }
                while (d < eol && *d >= '0' && *d <= '9') {
                    body = body * 10 + static_cast<size_t>(*d - '0');
                    // The check after each digit keeps body * 10 in the next round, and head +
                    // body further down, from overflowing.
                    if (body > SIZE_MAX / 100) {
                        return 0;
                    }
                    ++d;
                }
            }
        }
    }
    if (len < head + body) {
        return 0;
    }
    return head + body;
}

// Splits at the first '-', so "0-1" gives 0 and 1, while "-5" is refused because nothing stands
// before the sign. The text must be zero-terminated. min and max are written only on success.
bool ReadRangeValues(const char* text, int32_t* min, int32_t* max) {
    if (text == nullptr) {
        return false;
    }
    const char* dash = std::strchr(text, '-');
    if (dash == nullptr) {
        return false;
    }
    const size_t first = static_cast<size_t>(dash - text);
    const size_t second = std::strlen(dash + 1);
    if (first < 1 || first > 127 || second < 1 || second > 128) {
        return false;
    }
    // Holds at most 127 characters and the zero, which is why a longer first part was refused
    // above.
    char a[128] = {};
    CopyText(a, sizeof a, text, first);
    *min = LeadingInt(a);
    *max = LeadingInt(dash + 1);
    return true;
}

// Splits at the first '=', so a later one stays in the value: "interleaved=0-1" gives
// "interleaved" and "0-1". A piece without '=', such as "unicast", fills only m_attr and leaves
// m_value empty, whereas "name=" with nothing behind it is refused. Both texts are emptied first
// because the object is reused from reply to reply.
bool CRtspParameter::Parse(const char* text, size_t len) {
    m_parsed = false;
    m_attr[0] = m_value[0] = '\0';
    if (text == nullptr || len == 0) {
        return ParseFail("CRtspParameter", 1);
    }
    const char* eq = FindChar(text, len, '=');
    if (eq != nullptr) {
        const size_t a = static_cast<size_t>(eq - text);
        const size_t v = len - a - 1;
        if (a < 1) {
            return ParseFail("CRtspParameter", 2);
        }
        if (a > kMaxText) {
            return ParseFail("CRtspParameter", 3);
        }
        if (v < 1) {
            return ParseFail("CRtspParameter", 4);
        }
        if (v > kMaxText) {
            return ParseFail("CRtspParameter", 5);
        }
        CopyText(m_attr, sizeof m_attr, text, a);
        CopyText(m_value, sizeof m_value, eq + 1, v);
        if (RemoveHeadTailChar(m_attr, kSpace) != 0 || RemoveHeadTailChar(m_value, kSpace) != 0) {
            return ParseFail("CRtspParameter", 7);
        }
    } else {
        if (len > kMaxText) {
            return ParseFail("CRtspParameter", 6);
        }
        CopyText(m_attr, sizeof m_attr, text, len);
        if (RemoveHeadTailChar(m_attr, kSpace) != 0) {
            return ParseFail("CRtspParameter", 7);
        }
    }
    m_parsed = true;
    return true;
}

// Splits at the first ':', so a URL in the value keeps its own colons. "Transport:
// RTP/AVP/TCP;unicast;interleaved=0-1" gives three parameters, the last with the value "0-1".
// m_value keeps the whole trimmed text next to the split pieces. An empty value is allowed, an
// empty name is not.
bool CRtspHeader::Parse(const char* line, size_t len) {
    m_parsed = false;
    m_paramCount = 0;
    m_name[0] = m_value[0] = '\0';
    const char* colon = FindChar(line, len, ':');
    if (colon == nullptr) {
        return false;
    }
    const size_t n = static_cast<size_t>(colon - line);
    const size_t v = len - n - 1;
    if (n < 1 || n > kMaxName || v > kMaxValue) {
        return false;
    }
    CopyText(m_name, sizeof m_name, line, n);
    if (RemoveHeadTailChar(m_name, kSpace) != 0) {
        return false;
    }
    CopyText(m_value, sizeof m_value, colon + 1, v);
    // True also for a value of length 0. Nothing but spaces counts as empty and leaves a valid
    // header without parameters.
    size_t vlen = std::strspn(m_value, kSpace) == v ? 0 : v;
    if (vlen == 0) {
        m_value[0] = '\0';
    } else {
        RemoveHeadTailChar(m_value, kSpace);
        // Trimming shortens the text, so the length is taken again; the old one would carry the
        // removed spaces into the last piece.
        vlen = std::strlen(m_value);
    }
    if (QPR_Strcasecmp(m_name, "WWW-Authenticate") == 0) {
        m_parsed = true;
        return true;
    }
    // A single ';' at the very end is allowed.
    size_t plen = vlen;
    if (plen > 0 && m_value[plen - 1] == ';') {
        --plen;
    }
    size_t pos = 0;
    // The test is pos <= plen so that an empty last piece is still seen and refused. "a;b;"
    // passes, since its last ';' was taken off above, but "a;b;;" comes here as "a;b;" and fails
    // at pos 4 with piece 0. "a;;b" fails the same way.
    while (plen > 0 && pos <= plen) {
        const char* semi = FindChar(m_value + pos, plen - pos, ';');
        const size_t piece =
            semi != nullptr ? static_cast<size_t>(semi - (m_value + pos)) : plen - pos;
        // A piece beyond the limit refuses the whole header instead of being dropped.
        if (m_paramCount == kMaxParams || piece == 0) {
            return false;
        }
        if (!m_params[m_paramCount].Parse(m_value + pos, piece)) {
            return false;
        }
        ++m_paramCount;
        if (semi == nullptr) {
            break;
        }
        pos += piece + 1;
    }
    m_parsed = true;
    return true;
}

// Resets the results of the previous reply first and sets m_parsed only at the very end, so the
// header and body getters show nothing of a reply that failed halfway. Result 0 covers both an
// incomplete reply and a malformed one; the logged number tells them apart, 1 being incomplete.
int CRtspResponseParser::Parse(const char* text, size_t len) {
    m_parsed = false;
    m_status = -1;
    m_statusText[0] = '\0';
    m_headerCount = 0;
    m_headLen = m_bodyLen = 0;
    constexpr char kWhat[] = "CRtspResponseParser";
    auto fail = [&](int n) {
        WriteLog(RTSP_LOG_TRACE, "%s Parse failed %d\n", kWhat, n);
        return 0;
    };
    const size_t whole = CompleteReplyLength(text, len);
    if (whole == 0) {
        return fail(1);
    }
    // m_copy has room for kMaxReply bytes and a zero, so this check must come before the copy
    // below.
    if (whole > kMaxReply) {
        return fail(2);
    }
    const char* headEnd = FindText(text, whole, "\r\n\r\n", false);
    const size_t head = static_cast<size_t>(headEnd - text) + 4;
    // Status line.
    const char* eol = FindText(text, head, "\r\n", false);
    if (whole <= 11 || QPR_Strncasecmp(text, "RTSP/", 5) != 0 || eol == nullptr) {
        return fail(3);
    }
    // "RTSP/1.0 " is 9 characters, so the code is expected at index 9, after any further spaces. A
    // status line too short for three more characters leaves m_status at -1.
    size_t at = 9;
    const size_t lineLen = static_cast<size_t>(eol - text);
    while (at < lineLen && text[at] == ' ') {
        ++at;
    }
    if (at + 3 <= lineLen) {
        std::memcpy(m_statusText, text + at, 3);
        m_statusText[3] = '\0';
        // The row index becomes the status, so "200" gives 1 and "401" gives 11. A code that is
        // not in the table does not fail the reply: m_status stays -1 and m_statusText keeps the
        // three characters. The reason phrase is not looked at.
        for (int i = 0; i < kRtspStatusCount; ++i) {
            if (QPR_Strcasecmp(m_statusText, kRtspStatusTable[i].code) == 0) {
                m_status = i;
                break;
            }
        }
    }
    // The status line runs straight into the empty line, so there is no header at all, and such a
    // reply is refused.
    if (eol == headEnd) {
        return fail(6);
    }
    // Header lines up to the empty line.
    size_t pos = lineLen + 2;
    // head - 2 is where the final empty line starts. With a 15-character status line, "CSeq: 1"
    // and "Content-Length: 5", head is 47 and pos goes 17, 26, 45 and stops there.
    while (pos < head - 2) {
        const char* e = FindText(text + pos, head - pos, "\r\n", false);
        if (e == nullptr) {
            return fail(7);
        }
        const size_t n = static_cast<size_t>(e - (text + pos));
        if (n == 0) {
            return fail(11);
        }
        if (m_headerCount == kMaxHeaders) {
            return fail(8);
        }
        if (n > kMaxLine) {
            return fail(9);
        }
        if (!m_headers[m_headerCount].Parse(text + pos, n)) {
            return fail(10);
        }
        ++m_headerCount;
        pos += n + 2;
    }
    // The copy lets GetContent work after the caller reuses its receive buffer. The zero behind it
    // ends the body as a string.
    std::memcpy(m_copy, text, whole);
    m_copy[whole] = '\0';
    m_headLen = head;
    m_bodyLen = whole - head;
    m_parsed = true;
    return 1;
}

// The other lookups by name go through here, so they also find nothing before a successful Parse.
// When a name comes more than once, the later lines are reached only through GetHeaderAt.
const CRtspHeader* CRtspResponseParser::GetHeader(const char* name) const {
    if (!m_parsed || name == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < m_headerCount; ++i) {
        if (QPR_Strcasecmp(m_headers[i].m_name, name) == 0) {
            return &m_headers[i];
        }
    }
    return nullptr;
}

const char* CRtspResponseParser::GetHeaderValueString(const char* name) const {
    const CRtspHeader* h = GetHeader(name);
    return h != nullptr ? h->m_value : nullptr;
}

// out stays untouched when the header is missing, so a default set by the caller survives.
bool CRtspResponseParser::GetHeaderValueInt(const char* name, int32_t* out) const {
    const CRtspHeader* h = GetHeader(name);
    if (h == nullptr) {
        return false;
    }
    *out = LeadingInt(h->m_value);
    return true;
}

bool CRtspResponseParser::GetHeaderValueFloat(const char* name, float* out) const {
    const CRtspHeader* h = GetHeader(name);
    if (h == nullptr) {
        return false;
    }
    *out = LeadingFloat(h->m_value, std::strlen(h->m_value));
    return true;
}

// Finds nothing in a WWW-Authenticate header, because its value is not split into parameters.
const char* CRtspResponseParser::GetParameterValueString(const char* header,
                                                         const char* attr) const {
    const CRtspHeader* h = GetHeader(header);
    if (h == nullptr || attr == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < h->m_paramCount; ++i) {
        if (QPR_Strcasecmp(h->m_params[i].m_attr, attr) == 0) {
            return h->m_params[i].m_value;
        }
    }
    return nullptr;
}

// A missing header or attribute arrives at ReadRangeValues as null and gives false there.
bool CRtspResponseParser::GetParameterValueMinMax(const char* header, const char* attr,
                                                  int32_t* min, int32_t* max) const {
    return ReadRangeValues(GetParameterValueString(header, attr), min, max);
}

// Points into m_copy just behind the header part. Null with length 0 means either an empty body or
// no parsed reply; GetWholeLen tells the two apart.
const char* CRtspResponseParser::GetContent(int32_t* len) const {
    if (!m_parsed || m_bodyLen == 0) {
        if (len != nullptr) {
            *len = 0;
        }
        return nullptr;
    }
    if (len != nullptr) {
        *len = static_cast<int32_t>(m_bodyLen);
    }
    return m_copy + m_headLen;
}

// This is also the offset in the parsed text where the bytes after the reply begin.
int32_t CRtspResponseParser::GetWholeLen() const {
    return m_parsed ? static_cast<int32_t>(m_headLen + m_bodyLen) : -1;
}

}  // namespace stc
