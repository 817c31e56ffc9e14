// What standard servers add to the exchange, row by row: the Session
// header's id and timeout, the challenges of a 401, Digest answers (RFC
// 2617's worked example), Base64 decoding of the credentials, and the
// request text of a standard server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RtspParser/RtspAuth.h"
#include "RtspParser/RtspRequest.h"
#include "RtspParser/RtspResponseParser.h"

namespace {

// Each row goes through stc::ReadSessionHeader, which cuts the value at the first semicolon, trims
// blanks around the id, then looks for timeout among the parameters that follow. An unreadable
// timeout does not spoil the id: "abc;timeout=-3" is accepted with timeout 0, the same result as a
// header that names none.
TEST(SessionHeader, IdUpToTheFirstSemicolonAndTheTimeout) {
    // An empty id or one with a control character is refused. That last literal is split in two
    // because a hex escape takes as many hex digits as follow, so an unsplit c would become part
    // of the escape.
    const struct {
        const char* value;
        bool ok;
        const char* id;
        uint32_t timeout;
    } rows[] = {
        {"1234;timeout=60", true, "1234", 60},
        {"87654321", true, "87654321", 0},
        {" 5ACA8E01 ; timeout = 5", true, "5ACA8E01", 5},
        {"abc;x=1;timeout=7", true, "abc", 7},
        {"abc;timeout=", true, "abc", 0},
        {"abc;timeout=-3", true, "abc", 0},
        {";timeout=60", false, "", 0},
        {"  ", false, "", 0},
        {"ab\x01"
         "c",
         false, "", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        // Both outputs start with values that no row expects, so a refusal must actively reset
        // them to an empty id and 0 rather than leave them untouched.
        char id[256] = "junk";
        uint32_t timeout = 99;
        EXPECT_EQ(stc::ReadSessionHeader(r.value, id, sizeof id, &timeout), r.ok);
        EXPECT_STREQ(id, r.id);
        EXPECT_EQ(timeout, r.timeout);
    }
    // An id of 255 characters fits the session's 256 bytes; 256 does not.
    char id[256];
    uint32_t timeout = 0;
    EXPECT_TRUE(stc::ReadSessionHeader(std::string(255, 'a').c_str(), id, sizeof id, &timeout));
    EXPECT_FALSE(stc::ReadSessionHeader(std::string(256, 'a').c_str(), id, sizeof id, &timeout));
}

TEST(AuthChallenge, SchemesAndParameters) {
    // The realm and nonce columns describe the Digest challenge, so a Basic realm is not reported.
    // Digest counts only with a nonce and with MD5 or no algorithm named, and of two Digest
    // challenges the first is kept. The qop column means that plain auth is offered; auth-int
    // alone does not set it. In the cut string the quote before n closes the realm and the last
    // quote opens a string that never ends, so the whole challenge is dropped.
    const struct {
        const char* name;
        const char* value;
        bool basic;
        bool digest;
        bool qop;
        const char* realm;
        const char* nonce;
    } rows[] = {
        {"device's Basic", "Basic realm=\"device\"", true, false, false, "", ""},
        {"GStreamer's Digest", "Digest realm=\"GStreamer RTSP Server\", nonce=\"0a1b\"", false,
         true, false, "GStreamer RTSP Server", "0a1b"},
        {"qop list", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int, auth\", algorithm=MD5",
         false, true, true, "r", "n"},
        {"only auth-int", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", false, true, false,
         "r", "n"},
        {"other algorithm", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", false, false,
         false, "", ""},
        {"no nonce", "Digest realm=\"r\"", false, false, false, "", ""},
        {"both in one value", "Basic realm=\"a\", Digest realm=\"b\", nonce=\"c\"", true, true,
         false, "b", "c"},
        {"two Digest challenges",
         "Digest realm=\"a\", nonce=\"n1\", Digest realm=\"b\", nonce=\"n2\"", false, true, false,
         "a", "n1"},
        {"escaped quote", "Digest realm=\"a\\\"b\", nonce=n1", false, true, false, "a\"b", "n1"},
        {"cut quoted string", "Digest realm=\"r, nonce=\"n\"", false, false, false, "", ""},
        {"unknown scheme", "Negotiate abc", false, false, false, "", ""},
        {"case of the scheme", "dIgEsT NONCE=\"x\", REALM=\"y\"", false, true, false, "y", "x"},
        {"empty", "", false, false, false, "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The struct is made anew for each row because ReadAuthChallenge adds to what it is given,
        // and a Basic flag from one row would otherwise show up in the next.
        stc::AuthChallenge c;
        stc::ReadAuthChallenge(r.value, std::strlen(r.value), &c);
        EXPECT_EQ(c.basic, r.basic);
        EXPECT_EQ(c.digest, r.digest);
        EXPECT_EQ(c.qopAuth, r.qop);
        EXPECT_STREQ(c.realm, r.realm);
        EXPECT_STREQ(c.nonce, r.nonce);
    }
    stc::AuthChallenge c;
    const char stale[] = "Digest realm=\"r\", nonce=\"n\", opaque=\"o p\", stale=TRUE";
    // The length excludes the terminating null that sizeof counts. The value of stale is matched
    // without regard to case, and the blank inside the quoted opaque must survive.
    stc::ReadAuthChallenge(stale, sizeof stale - 1, &c);
    EXPECT_TRUE(c.stale);
    EXPECT_TRUE(c.hasOpaque);
    EXPECT_STREQ(c.opaque, "o p");
}

// Two challenge headers in one 401: the reply still parses (the header's
// commas and quotes are no parameter list) and both are there.
TEST(AuthChallenge, ReplyWithTwoChallengeHeaders) {
    const std::string reply =
        "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"x;y\"\r\n"
        "WWW-Authenticate: Digest realm=\"x;y\", nonce=\"" +
        std::string(120, 'f') + "\", qop=\"auth\"\r\n\r\n";
    stc::CRtspResponseParser p;
    ASSERT_EQ(p.Parse(reply.data(), reply.size()), 1);
    EXPECT_EQ(p.GetMethodCode(), stc::kStatusUnauthorized);
    // One struct collects both headers: the second call adds the Digest fields and must leave the
    // basic flag of the first call set.
    stc::AuthChallenge c;
    int seen = 0;
    for (int i = 0; i < p.GetHeaderCount(); ++i) {
        const stc::CRtspHeader* h = p.GetHeaderAt(i);
        if (std::strcmp(h->m_name, "WWW-Authenticate") == 0) {
            ++seen;
            stc::ReadAuthChallenge(h->m_value, std::strlen(h->m_value), &c);
        }
    }
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(c.basic);
    EXPECT_TRUE(c.digest);
    EXPECT_TRUE(c.qopAuth);
    EXPECT_EQ(std::strlen(c.nonce), 120u);
    // The reply carries three headers, CSeq and the two challenges, at indexes 0 to 2, so index 3
    // is the first past the end and gives null.
    EXPECT_EQ(p.GetHeaderAt(3), nullptr);
}

TEST(Base64Decode, Rfc4648VectorsAndRefusals) {
    // The last row drops the padding of "Zm9vYg==" and must still decode to the same four bytes.
    const char* rows[][2] = {{"", ""},
                             {"Zg==", "f"},
                             {"Zm8=", "fo"},
                             {"Zm9v", "foo"},
                             {"Zm9vYg==", "foob"},
                             {"Zm9vYmE=", "fooba"},
                             {"Zm9vYmFy", "foobar"},
                             {"Zm9vYg", "foob"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r[0]);
        uint8_t out[16] = {};
        ASSERT_EQ(stc::Base64Decode(r[0], std::strlen(r[0]), out, sizeof out),
                  static_cast<int>(std::strlen(r[1])));
        // The decoded bytes are compared by length, since the result is a byte count and not a
        // terminated string.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), std::strlen(r[1])), r[1]);
    }
    uint8_t out[2];
    // Four characters without padding decode to three bytes, one more than the buffer holds; the
    // call reports -1 instead of a shortened result.
    EXPECT_EQ(stc::Base64Decode("Zm9v", 4, out, sizeof out), -1) << "no room";
    EXPECT_EQ(stc::Base64Decode("Zm*v", 4, out, sizeof out), -1);
}

// RFC 2617 section 3.5: Mufasa's GET of /dir/index.html.
TEST(DigestCredentials, Rfc2617WorkedExample) {
    // The order matters: Set stores the name and password, Use takes over the server's challenge,
    // and only then can a line be built.
    stc::CDigestCredentials d;
    // Base64 of "Mufasa:Circle Of Life".
    ASSERT_TRUE(d.Set("TXVmYXNhOkNpcmNsZSBPZiBMaWZl"));
    stc::AuthChallenge c;
    const char challenge[] =
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
    stc::ReadAuthChallenge(challenge, sizeof challenge - 1, &c);
    ASSERT_TRUE(c.digest);
    d.Use(c);
    char line[1024];
    // The cnonce is passed in here because the response hash depends on it; with a fixed one the
    // line can be compared with the RFC's published answer. The server offers auth and auth-int,
    // and auth is chosen.
    ASSERT_GT(d.BuildLineWith("GET", "/dir/index.html", "0a4f113b", line, sizeof line), 0);
    EXPECT_STREQ(
        line,
        "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
        "response=\"6629fae49393a05397450978507c4ef1\", algorithm=MD5, qop=auth, "
        "nc=00000001, cnonce=\"0a4f113b\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n");
    // Each answer to the same nonce counts up.
    ASSERT_GT(d.BuildLine("GET", "/dir/index.html", line, sizeof line), 0);
    // BuildLineWith used count 1, and BuildLine continues the same counter.
    EXPECT_NE(std::strstr(line, "nc=00000002"), nullptr);
    // The password enters the line only through the MD5 response.
    EXPECT_EQ(std::strstr(line, "Circle"), nullptr) << "the password never goes out";
    // A line that does not fit is refused whole.
    char small[64];
    // The text up to the end of the realm field already takes 69 characters, so 64 bytes cannot
    // hold the line.
    EXPECT_EQ(d.BuildLine("GET", "/dir/index.html", small, sizeof small), -1);
}

TEST(DigestCredentials, RefusedCredentialsAndQuotedNames) {
    stc::CDigestCredentials d;
    EXPECT_FALSE(d.Set(nullptr));
    EXPECT_FALSE(d.Set("YWRtaW4="));  // "admin": no colon
    EXPECT_FALSE(d.Set("YQFiOnA="));  // "a\x01b:p": a control character in the name
    EXPECT_FALSE(d.Set("not base64!"));
    // The name is everything before the colon, here with a quote and a backslash in it, and the
    // password is p.
    ASSERT_TRUE(d.Set("YSJiXDpw"));  // "a\"b\\:p"
    stc::AuthChallenge c;
    const char challenge[] = "Digest realm=\"r\", nonce=\"n\"";
    stc::ReadAuthChallenge(challenge, sizeof challenge - 1, &c);
    char line[512];
    EXPECT_EQ(d.BuildLine("DESCRIBE", "rtsp://h/a", line, sizeof line), -1) << "no challenge yet";
    d.Use(c);
    ASSERT_GT(d.BuildLine("DESCRIBE", "rtsp://h/a", line, sizeof line), 0);
    // Inside the quoted name the quote and the backslash each gain a backslash. Position 22 is the
    // length of "Authorization: Digest ", so username must be the first field.
    EXPECT_EQ(std::string(line).find("username=\"a\\\"b\\\\\""), 22u) << line;
    // Without qop the answer is RFC 2069's: no nc, no cnonce.
    EXPECT_EQ(std::strstr(line, "nc="), nullptr);
    // After Clear the object is no longer ready to answer, although it held both credentials and a
    // challenge.
    d.Clear();
    EXPECT_FALSE(d.Ready());
}

TEST(StandardRequests, Text) {
    char buf[stc::kRequestBufSize];
    // The extra header text brings its own line end and is placed between CSeq and User-Agent. The
    // result is the length of the request, which the comparison below uses, so a wrong count fails
    // as well as wrong text.
    const int n = stc::BuildStandard(buf, sizeof buf, "GET_PARAMETER", "rtsp://h/a", 7,
                                     "Session: 77\r\n", "RVPlayer-1.00.00.081112");
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
              "GET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 7\r\nSession: 77\r\n"
              "User-Agent: RVPlayer-1.00.00.081112\r\n\r\n");
}

}  // namespace
