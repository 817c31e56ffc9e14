// What a standard RTSP server asks of a client beyond the requests: the
// Session header (RFC 2326 section 12.37: the id up to its first ';', and its
// "timeout" in seconds) and the credentials of a WWW-Authenticate challenge
// (RFC 7617 Basic, RFC 7616 / RFC 2617 Digest with MD5).
#ifndef STC_RTSPAUTH_H
#define STC_RTSPAUTH_H

#include <cstddef>
#include <cstdint>

namespace stc {

// A Session header value: the id (1 to idSize - 1 characters, no control
// character, trimmed of spaces) and the timeout parameter (0 when absent or
// unreadable). false when the value holds no usable id.
bool ReadSessionHeader(const char* value, char* id, size_t idSize, uint32_t* timeoutSec);

// What the challenges of a 401 reply offer.
struct AuthChallenge {
    static constexpr size_t kMaxText = 256;
    bool basic = false;
    bool digest = false;   // a Digest challenge with MD5 (or no algorithm) and a nonce
    bool qopAuth = false;  // its qop list names "auth"
    bool stale = false;    // the nonce ran out, the credentials were right
    char realm[kMaxText + 1] = {};
    char nonce[kMaxText + 1] = {};
    char opaque[kMaxText + 1] = {};
    bool hasOpaque = false;
};

// Adds what one WWW-Authenticate value offers to `out` (a reply may hold
// several). Schemes other than Basic and Digest, Digest with another
// algorithm, and damaged values add nothing.
void ReadAuthChallenge(const char* value, size_t len, AuthChallenge* out);

// Decodes RFC 4648 Base64 (padding optional) into out; the byte count, or -1
// for a character outside the alphabet or an output that does not fit.
int Base64Decode(const char* text, size_t len, uint8_t* out, size_t size);

// Lower-case hexadecimal MD5 (RFC 1321) of data; false when no MD5 is
// available.
bool Md5Hex(const void* data, size_t len, char (&out)[33]);

// The user name and password of a session, taken from the Base64 text of
// "user:password" and kept only to answer Digest challenges; wiped when
// the object goes.
class CDigestCredentials {
public:
    static constexpr size_t kMaxText = 256;
    ~CDigestCredentials() { Clear(); }
    // false when the text is not Base64 of "user:password" or holds a
    // control character.
    bool Set(const char* base64);
    void Clear();
    bool Ready() const { return m_ready; }
    // The challenge to answer from now on.
    void Use(const AuthChallenge& challenge);
    bool HasChallenge() const { return m_haveChallenge; }
    // Writes "Authorization: Digest ...\r\n" for a request; its length, or
    // -1 when it does not fit or no challenge is kept.
    int BuildLine(const char* method, const char* uri, char* out, size_t size);
    // The same with the given client nonce (BuildLine draws a fresh one).
    int BuildLineWith(const char* method, const char* uri, const char* cnonce, char* out,
                      size_t size);

private:
    bool m_ready = false;
    bool m_haveChallenge = false;
    char m_user[kMaxText + 1] = {};
    char m_password[kMaxText + 1] = {};
    AuthChallenge m_challenge;
    uint32_t m_count = 0;  // nonce count of the challenge in use
};

}  // namespace stc

#endif
