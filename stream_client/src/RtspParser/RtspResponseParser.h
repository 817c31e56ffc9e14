// Parser of RTSP 1.0 replies (RFC 2326 section 7): status line, header
// lines, ';'-separated header parameters and the body, with fixed limits.
#ifndef STC_RTSPRESPONSEPARSER_H
#define STC_RTSPRESPONSEPARSER_H

#include <cstddef>
#include <cstdint>

namespace stc {

// Rows of the status table: (code text, reason phrase).
struct RtspStatus {
    const char* code;
    const char* reason;
};
constexpr int kRtspStatusCount = 45;
extern const RtspStatus kRtspStatusTable[kRtspStatusCount];
constexpr int kStatusOk = 1;
constexpr int kStatusUnauthorized = 11;

// Length of the first complete reply at the start of text (header part up
// to and including the empty line, plus a Content-Length body), or 0 when
// it is not complete yet. Content-Length is looked for in the header part
// only, so bytes after the reply never lengthen it.
size_t CompleteReplyLength(const char* text, size_t len);

// Two integers joined by a minus sign ("0-1"); false when there is no '-'
// or either side is empty or too long.
bool ReadRangeValues(const char* text, int32_t* min, int32_t* max);

class CRtspParameter {
public:
    static constexpr size_t kMaxText = 128;
    // One piece of a header value: "attr=value" or "attr"; true when parsed.
    bool Parse(const char* text, size_t len);

    char m_attr[kMaxText + 1] = {};
    char m_value[kMaxText + 1] = {};
    bool m_parsed = false;
};

class CRtspHeader {
public:
    static constexpr size_t kMaxName = 32;
    static constexpr size_t kMaxValue = 256;
    static constexpr int kMaxParams = 20;
    // One header line without its line end; true when parsed. The value of
    // a challenge header (WWW-Authenticate) is kept whole, not split at ';':
    // its own syntax (RFC 7235) has commas and quoted strings.
    bool Parse(const char* line, size_t len);

    char m_name[kMaxName + 1] = {};
    char m_value[kMaxValue + 1] = {};
    CRtspParameter m_params[kMaxParams];
    int m_paramCount = 0;
    bool m_parsed = false;
};

class CRtspResponseParser {
public:
    static constexpr size_t kMaxReply = 2048;
    static constexpr int kMaxHeaders = 10;
    static constexpr size_t kMaxLine = 288;

    // Parses the first reply in text; 1 parsed, 0 not (the failure point is
    // logged). Bytes after the reply are ignored.
    int Parse(const char* text, size_t len);
    // Status index into the table (-1 when unknown or not parsed).
    int GetMethodCode() const { return m_parsed ? m_status : -1; }
    // The status code text of the status line ("401"), empty when not parsed.
    const char* GetStatusText() const { return m_statusText; }
    // The first header of that name (ignoring case), or null.
    const CRtspHeader* GetHeader(const char* name) const;
    // Every header line in order (a name may come more than once).
    int GetHeaderCount() const { return m_parsed ? m_headerCount : 0; }
    const CRtspHeader* GetHeaderAt(int i) const {
        return i >= 0 && i < GetHeaderCount() ? &m_headers[i] : nullptr;
    }
    const char* GetHeaderValueString(const char* name) const;
    // The value's leading integer / decimal number; false when no such header.
    bool GetHeaderValueInt(const char* name, int32_t* out) const;
    bool GetHeaderValueFloat(const char* name, float* out) const;
    // The value of the header's first parameter with that attribute
    // (ignoring case); null when none. An attribute-only piece gives "".
    const char* GetParameterValueString(const char* header, const char* attr) const;
    bool GetParameterValueMinMax(const char* header, const char* attr, int32_t* min,
                                 int32_t* max) const;
    // The body and its length; null when the body is empty.
    const char* GetContent(int32_t* len) const;
    // Header part plus body; -1 when not parsed.
    int32_t GetWholeLen() const;

private:
    bool m_parsed = false;
    int m_status = -1;
    char m_statusText[4] = {};
    char m_copy[kMaxReply + 1] = {};
    size_t m_headLen = 0;
    size_t m_bodyLen = 0;
    int m_headerCount = 0;
    CRtspHeader m_headers[kMaxHeaders];
};

}  // namespace stc

#endif
