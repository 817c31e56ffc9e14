/*
 * Reads what a server's Session and WWW-Authenticate headers say and answers a Digest challenge.
 * ReadAuthChallenge gathers the offers of one reply into an AuthChallenge; CDigestCredentials
 * decodes the user name and password with Set, takes that challenge with Use and then writes one
 * Authorization line per request. Set must have succeeded and Use been given a Digest challenge
 * before a line can be built. The nonce count ties the lines together: it starts again with each
 * Use or Clear and moves up with each line written.
 */
#include "RtspParser/RtspAuth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "UtilityEncapsulate/StcCommon.h"

namespace stc {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// A token character of RFC 7230 section 3.2.6.
bool IsTokenChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) {
        return false;
    }
    return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

// The length test comes first, so that a name which is only a beginning, such as "real" for
// "realm", does not match.
bool SameText(const char* a, size_t n, const char* b) {
    return std::strlen(b) == n && QPR_Strncasecmp(a, b, n) == 0;
}

// Reads the challenges of one header value, one auth-param at a time.
class ChallengeReader {
public:
    ChallengeReader(const char* text, size_t len) : m_p(text), m_end(text + len) {}

    void Read(AuthChallenge* out) {
        // For Digest realm="a", nonce="b" the first token has no '=' behind it and opens a Digest
        // challenge; the two after it do and go to Param as its parameters.
        while (SkipSeparators()) {
            const char* name = m_p;
            const size_t n = Token();
            if (n == 0) {
                return;  // damaged: stop reading
            }
            const char* save = m_p;
            SkipSpaces();
            if (m_p < m_end && *m_p == '=') {
                ++m_p;
                SkipSpaces();
                char value[AuthChallenge::kMaxText + 1] = {};
                if (!Value(value, sizeof value)) {
                    Close(out);
                    return;
                }
                Param(name, n, value);
                continue;
            }
            m_p = save;
            // A token without '=' starts a new challenge.
            Close(out);
            Open(name, n);
        }
        Close(out);
    }

private:
    // Skips spaces and commas; false at the end.
    bool SkipSeparators() {
        while (m_p < m_end && (IsSpace(*m_p) || *m_p == ',')) {
            ++m_p;
        }
        return m_p < m_end;
    }
    void SkipSpaces() {
        while (m_p < m_end && IsSpace(*m_p)) {
            ++m_p;
        }
    }
    size_t Token() {
        const char* from = m_p;
        while (m_p < m_end && IsTokenChar(*m_p)) {
            ++m_p;
        }
        return static_cast<size_t>(m_p - from);
    }
    // A token or a quoted string (RFC 7230 quoted-pair unescaped); false
    // when it is cut, empty as a token, or longer than the room.
    bool Value(char* out, size_t size) {
        // The text stops one short of the room for its terminator: with 257 bytes, 256 characters
        // pass and the next one fails. A comma inside the quotes is plain text here, so it does
        // not end the parameter.
        size_t o = 0;
        if (m_p < m_end && *m_p == '"') {
            ++m_p;
            while (m_p < m_end && *m_p != '"') {
                char c = *m_p++;
                if (c == '\\') {
                    if (m_p == m_end) {
                        return false;
                    }
                    c = *m_p++;
                }
                const unsigned char u = static_cast<unsigned char>(c);
                if (u < 0x20 || u == 0x7F || o + 1 >= size) {
                    return false;
                }
                out[o++] = c;
            }
            if (m_p == m_end) {
                return false;
            }
            ++m_p;
            out[o] = '\0';
            return true;
        }
        const char* from = m_p;
        const size_t n = Token();
        if (n == 0 || n >= size) {
            return false;
        }
        std::memcpy(out, from, n);
        out[n] = '\0';
        return true;
    }
    // Starts from an empty challenge, so nothing of the one before gets into it; MD5 is assumed
    // until an algorithm parameter names another, as a challenge without one means MD5.
    void Open(const char* name, size_t n) {
        m_scheme = SameText(name, n, "Basic")    ? kBasic
                   : SameText(name, n, "Digest") ? kDigest
                                                 : kOther;
        m_current = AuthChallenge{};
        m_md5 = true;
    }
    void Param(const char* name, size_t n, const char* value) {
        // Only Digest needs its parameters; Basic counts by its name alone.
        if (m_scheme != kDigest) {
            return;
        }
        const size_t vn = std::strlen(value);
        if (SameText(name, n, "realm")) {
            CopyText(m_current.realm, sizeof m_current.realm, value, vn);
        } else if (SameText(name, n, "nonce")) {
            CopyText(m_current.nonce, sizeof m_current.nonce, value, vn);
        } else if (SameText(name, n, "opaque")) {
            m_current.hasOpaque = CopyText(m_current.opaque, sizeof m_current.opaque, value, vn);
        } else if (SameText(name, n, "stale")) {
            m_current.stale = QPR_Strcasecmp(value, "true") == 0;
        } else if (SameText(name, n, "algorithm")) {
            m_md5 = QPR_Strcasecmp(value, "MD5") == 0;
        } else if (SameText(name, n, "qop")) {
            // A comma-separated list inside the quotes.
            const char* p = value;
            while (*p != '\0') {
                while (*p == ',' || IsSpace(*p)) {
                    ++p;
                }
                const char* from = p;
                while (*p != '\0' && *p != ',' && !IsSpace(*p)) {
                    ++p;
                }
                // A list such as "auth-int,auth" is compared entry by entry; only a whole entry
                // "auth" sets the flag.
                if (SameText(from, static_cast<size_t>(p - from), "auth")) {
                    m_current.qopAuth = true;
                }
            }
        }
    }
    // Takes over the challenge that ends here, if it is usable. The first usable Digest is kept
    // and later ones are ignored; a Digest without a nonce or with another algorithm is dropped.
    void Close(AuthChallenge* out) {
        if (m_scheme == kBasic) {
            out->basic = true;
        } else if (m_scheme == kDigest && m_md5 && m_current.nonce[0] != '\0' && !out->digest) {
            // The copy below overwrites the whole result, so a Basic offer met earlier is carried
            // across it.
            const bool basic = out->basic;
            *out = m_current;
            out->digest = true;
            out->basic = basic;
        }
        // With no scheme open, a second Close adds nothing.
        m_scheme = kNone;
    }

    enum Scheme { kNone, kBasic, kDigest, kOther };
    const char* m_p;
    const char* m_end;
    Scheme m_scheme = kNone;
    AuthChallenge m_current;
    bool m_md5 = true;
};

// The 6-bit value, or -1 for a character outside the alphabet; '=' is outside too, so padding in
// the middle of a text makes Base64Decode fail.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Appends a quoted string with '"' and '\' escaped; false when it does not fit.
bool AppendQuoted(char* out, size_t size, size_t* at, const char* text) {
    // One byte is held back at each step for the terminator written at the end.
    if (*at + 1 >= size) {
        return false;
    }
    out[(*at)++] = '"';
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') {
            if (*at + 1 >= size) {
                return false;
            }
            out[(*at)++] = '\\';
        }
        if (*at + 1 >= size) {
            return false;
        }
        out[(*at)++] = *p;
    }
    if (*at + 1 >= size) {
        return false;
    }
    out[(*at)++] = '"';
    out[*at] = '\0';
    return true;
}

bool AppendText(char* out, size_t size, size_t* at, const char* text) {
    const size_t n = std::strlen(text);
    if (*at + n >= size) {
        return false;
    }
    // n + 1 takes the terminator along, which the next append overwrites.
    std::memcpy(out + *at, text, n + 1);
    *at += n;
    return true;
}

void Wipe(void* p, size_t n) {
    // explicit_bzero, because a plain memset of memory that is not read again may be optimised
    // away.
    explicit_bzero(p, n);
}

}  // namespace

bool ReadSessionHeader(const char* value, char* id, size_t idSize, uint32_t* timeoutSec) {
    *timeoutSec = 0;
    if (value == nullptr || idSize == 0) {
        return false;
    }
    // For " 1234 ;timeout=60" the id becomes "1234" and the timeout 60.
    const char* semi = std::strchr(value, ';');
    const char* end = semi != nullptr ? semi : value + std::strlen(value);
    const char* from = value;
    while (from < end && IsSpace(*from)) {
        ++from;
    }
    while (end > from && IsSpace(end[-1])) {
        --end;
    }
    const size_t n = static_cast<size_t>(end - from);
    if (n == 0 || !CopyText(id, idSize, from, n) || HasControlChar(id)) {
        id[0] = '\0';
        return false;
    }
    // The parameters after the id: "timeout=N" counts.
    for (const char* p = semi; p != nullptr; p = std::strchr(p + 1, ';')) {
        const char* a = p + 1;
        while (IsSpace(*a)) {
            ++a;
        }
        if (QPR_Strncasecmp(a, "timeout", 7) != 0) {
            continue;
        }
        a += 7;
        while (IsSpace(*a)) {
            ++a;
        }
        // A longer name that only begins with "timeout" has no '=' here and is passed over.
        if (*a != '=') {
            continue;
        }
        const int32_t t = LeadingInt(a + 1);
        *timeoutSec = t > 0 ? static_cast<uint32_t>(t) : 0;
        // The first timeout parameter with a value decides; later ones are not read.
        break;
    }
    return true;
}

void ReadAuthChallenge(const char* value, size_t len, AuthChallenge* out) {
    if (value == nullptr || out == nullptr) {
        return;
    }
    ChallengeReader(value, len).Read(out);
}

int Base64Decode(const char* text, size_t len, uint8_t* out, size_t size) {
    while (len > 0 && text[len - 1] == '=') {
        --len;
    }
    // OpenSSL's block decoding does the work; it would skip blanks and
    // count padding as bytes, so the text is checked here and its tail
    // handed over as a padded group of its own. A lone sextet at the end
    // carries no whole byte and is dropped.
    for (size_t i = 0; i < len; ++i) {
        if (Base64Value(text[i]) < 0) {
            return -1;
        }
    }
    // "YWJjZA" has 6 characters: whole is 4, rest 2 and tail 1, so 3 + 1 = 4 bytes come out. The
    // count is checked against the room before anything is written.
    const size_t whole = len / 4 * 4;
    const size_t rest = len % 4;
    const size_t tail = rest >= 2 ? rest - 1 : 0;
    const size_t n = whole / 4 * 3 + tail;
    if (n > size || whole > 0x7FFFFFFF) {
        return -1;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    if (whole > 0 &&
        EVP_DecodeBlock(out, in, static_cast<int>(whole)) != static_cast<int>(whole / 4 * 3)) {
        return -1;
    }
    if (tail > 0) {
        // The missing places stay '=': "ZA" is decoded as "ZA==". EVP_DecodeBlock reports 3 bytes
        // for a group even with padding, so only the tail bytes that carry data are copied.
        unsigned char group[4] = {'=', '=', '=', '='};
        std::memcpy(group, in + whole, rest);
        unsigned char bytes[3];
        if (EVP_DecodeBlock(bytes, group, 4) != 3) {
            return -1;
        }
        std::memcpy(out + whole / 4 * 3, bytes, tail);
    }
    return static_cast<int>(n);
}

bool Md5Hex(const void* data, size_t len, char (&out)[33]) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // The digest must be 16 bytes: the loop below reads that many and fills 32 characters.
    if (EVP_Digest(data, len, md, &n, EVP_md5(), nullptr) != 1 || n != 16) {
        out[0] = '\0';
        return false;
    }
    static const char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[md[i] >> 4];
        out[2 * i + 1] = kHex[md[i] & 15];
    }
    out[32] = '\0';
    return true;
}

// Clears first, so a failed Set leaves no earlier credentials usable. "bob:a:b" is cut at its
// first colon into the user "bob" and the password "a:b": a password may hold colons, a user name
// may not.
bool CDigestCredentials::Set(const char* base64) {
    Clear();
    if (base64 == nullptr) {
        return false;
    }
    // Room for 256 + 1 + 256 = 513 bytes, the longest pair that both members can take, plus one
    // spare zero byte.
    uint8_t plain[2 * kMaxText + 2] = {};
    const int n = Base64Decode(base64, std::strlen(base64), plain, sizeof plain - 1);
    const char* text = reinterpret_cast<const char*>(plain);
    const char* colon = n > 0 ? static_cast<const char*>(std::memchr(text, ':', n)) : nullptr;
    bool ok = colon != nullptr;
    if (ok) {
        const size_t un = static_cast<size_t>(colon - text);
        const size_t pn = static_cast<size_t>(n) - un - 1;
        // A zero byte would end the stored strings early. The user name is checked for control
        // characters because it is written into the header line.
        ok = std::memchr(text, '\0', static_cast<size_t>(n)) == nullptr &&
             CopyText(m_user, sizeof m_user, text, un) &&
             CopyText(m_password, sizeof m_password, colon + 1, pn) && !HasControlChar(m_user);
    }
    // The decoded text holds the password, so it is wiped whether or not it was usable.
    Wipe(plain, sizeof plain);
    if (!ok) {
        Clear();
        return false;
    }
    m_ready = true;
    return true;
}

// m_challenge keeps its old text, but BuildLineWith refuses to use it while m_haveChallenge is
// false.
void CDigestCredentials::Clear() {
    Wipe(m_user, sizeof m_user);
    Wipe(m_password, sizeof m_password);
    m_ready = false;
    m_haveChallenge = false;
    m_count = 0;
}

// A new nonce starts its own count, so the next line carries nc=00000001.
void CDigestCredentials::Use(const AuthChallenge& challenge) {
    m_challenge = challenge;
    m_haveChallenge = challenge.digest;
    m_count = 0;
}

int CDigestCredentials::BuildLine(const char* method, const char* uri, char* out, size_t size) {
    uint8_t r[8] = {};
    if (RAND_bytes(r, sizeof r) != 1) {
        return -1;
    }
    char cnonce[17];
    std::snprintf(cnonce, sizeof cnonce, "%02x%02x%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3],
                  r[4], r[5], r[6], r[7]);
    return BuildLineWith(method, uri, cnonce, out, size);
}

int CDigestCredentials::BuildLineWith(const char* method, const char* uri, const char* cnonce,
                                      char* out, size_t size) {
    if (!m_ready || !m_haveChallenge || out == nullptr || size == 0) {
        return -1;
    }
    const AuthChallenge& c = m_challenge;
    // HA1 = MD5(user:realm:password), HA2 = MD5(method:uri); the response
    // is MD5(HA1:nonce:nc:cnonce:qop:HA2) with qop=auth, else (RFC 2069)
    // MD5(HA1:nonce:HA2).
    char buf[4 * kMaxText + 64];
    char ha1[33];
    char ha2[33];
    char response[33];
    int n = std::snprintf(buf, sizeof buf, "%s:%s:%s", m_user, c.realm, m_password);
    const bool ok1 =
        n > 0 && static_cast<size_t>(n) < sizeof buf && Md5Hex(buf, static_cast<size_t>(n), ha1);
    // buf held the password in clear; it is wiped ahead of the failure return too.
    Wipe(buf, sizeof buf);
    if (!ok1) {
        return -1;
    }
    // The uri hashed here is the one written into the line below; the server computes the same
    // hash from the request, so it must be the request's own uri.
    n = std::snprintf(buf, sizeof buf, "%s:%s", method, uri);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf ||
        !Md5Hex(buf, static_cast<size_t>(n), ha2)) {
        return -1;
    }
    char nc[9];
    // m_count is raised only after the whole line was written, so a line that does not fit uses up
    // no count.
    std::snprintf(nc, sizeof nc, "%08x", static_cast<unsigned>(m_count + 1));
    if (c.qopAuth) {
        n = std::snprintf(buf, sizeof buf, "%s:%s:%s:%s:auth:%s", ha1, c.nonce, nc, cnonce, ha2);
    } else {
        n = std::snprintf(buf, sizeof buf, "%s:%s:%s", ha1, c.nonce, ha2);
    }
    const bool ok3 = n > 0 && static_cast<size_t>(n) < sizeof buf &&
                     Md5Hex(buf, static_cast<size_t>(n), response);
    Wipe(buf, sizeof buf);
    Wipe(ha1, sizeof ha1);
    if (!ok3) {
        return -1;
    }
    size_t at = 0;
    out[0] = '\0';
    bool ok = AppendText(out, size, &at, "Authorization: Digest username=") &&
              AppendQuoted(out, size, &at, m_user) && AppendText(out, size, &at, ", realm=") &&
              AppendQuoted(out, size, &at, c.realm) && AppendText(out, size, &at, ", nonce=") &&
              AppendQuoted(out, size, &at, c.nonce) && AppendText(out, size, &at, ", uri=") &&
              AppendQuoted(out, size, &at, uri) && AppendText(out, size, &at, ", response=") &&
              AppendQuoted(out, size, &at, response);
    if (ok && c.qopAuth) {
        ok = AppendText(out, size, &at, ", algorithm=MD5, qop=auth, nc=") &&
             AppendText(out, size, &at, nc) && AppendText(out, size, &at, ", cnonce=") &&
             AppendQuoted(out, size, &at, cnonce);
    }
    if (ok && c.hasOpaque) {
        ok = AppendText(out, size, &at, ", opaque=") && AppendQuoted(out, size, &at, c.opaque);
    }
    ok = ok && AppendText(out, size, &at, "\r\n");
    // A failed append may leave a part of the line, possibly without a terminator; the caller gets
    // an empty string.
    if (!ok) {
        out[0] = '\0';
        return -1;
    }
    ++m_count;
    return static_cast<int>(at);
}

}  // namespace stc
