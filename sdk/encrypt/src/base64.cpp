// Standard base64 (RFC 4648 section 4 alphabet, "=" padding) through
// OpenSSL's block coding. EVP_DecodeBlock itself skips blanks around the
// text, wants whole groups of four and counts padding as output, so the
// decoder below reads the text's shape itself and hands it whole groups.
#include <openssl/evp.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include <encrypt/sdk_encrypt.h>

namespace {

bool InAlphabet(char ch) noexcept {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           ch == '+' || ch == '/';
}

// Feeds groups of four characters to EVP_DecodeBlock and keeps the bytes
// they stand for in a bounded buffer, leaving room for the zero.
class Sink {
public:
    Sink(unsigned char* out, int size) noexcept : out_(out), limit_(size - 1) {}
    // One character of the group; false once a whole group did not decode
    // or its bytes do not fit.
    bool Put(char ch) noexcept {
        group_[held_++] = ch;
        return held_ < 4 || Flush(3);
    }
    // Closes a group of `sextets` (2 or 3) sextets: padded to four, it
    // stands for sextets - 1 bytes.
    bool Close(int sextets) noexcept {
        while (held_ < 4) group_[held_++] = '=';
        return Flush(sextets - 1);
    }
    int Finish() noexcept {
        out_[count_] = 0;
        return count_;
    }
    int Fail() noexcept {
        out_[0] = 0;
        return -1;
    }

private:
    bool Flush(int bytes) noexcept {
        held_ = 0;
        unsigned char decoded[3];
        if (EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(group_), 4) != 3)
            return false;
        if (bytes > limit_ - count_) return false;
        std::memcpy(out_ + count_, decoded, static_cast<std::size_t>(bytes));
        count_ += bytes;
        return true;
    }

    unsigned char* out_;
    int limit_;
    int count_ = 0;
    char group_[4] = {};
    int held_ = 0;
};

}  // namespace

int Decrypt_Base64(const char* text, void* out, int count, int out_size) noexcept {
    if (out == nullptr || out_size <= 0) return -1;
    Sink sink(static_cast<unsigned char*>(out), out_size);
    if (text == nullptr || count <= 0) return sink.Fail();

    int sextets = 0;    // sextets collected in the current group
    int padded_at = 0;  // sextets of the group that padding closed (0: no padding yet)
    int pads = 0;
    for (int i = 0; i < count; ++i) {
        const char ch = text[i];
        if (ch == '\0') break;
        if (ch == '\r' || ch == '\n') continue;
        if (ch == '=') {
            if (pads == 0) {
                if (sextets < 2) return sink.Fail();
                if (!sink.Close(sextets)) return sink.Fail();
                padded_at = sextets;
            }
            if (padded_at + ++pads > 4) return sink.Fail();
            continue;
        }
        if (!InAlphabet(ch) || pads > 0) return sink.Fail();
        if (!sink.Put(ch)) return sink.Fail();
        sextets = (sextets + 1) % 4;
    }
    if (pads == 0 && sextets > 0) {
        // Unpadded end: two or three sextets still carry whole bytes.
        if (sextets == 1 || !sink.Close(sextets)) return sink.Fail();
    }
    return sink.Finish();
}

char* encode_base64(std::uint32_t length, const std::uint8_t* data) noexcept {
    if (data == nullptr) return nullptr;
    const std::size_t n = length != 0 ? length : std::strlen(reinterpret_cast<const char*>(data));
    if (n > INT_MAX / 4 * 3) return nullptr;  // beyond what EVP_EncodeBlock takes
    // EVP_EncodeBlock writes (n + 2) / 3 * 4 characters and a zero, which
    // this allocation always holds.
    auto* out = static_cast<char*>(std::calloc(n * 4 / 3 + 4, 1));
    if (out == nullptr) return nullptr;
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), data, static_cast<int>(n));
    return out;
}
