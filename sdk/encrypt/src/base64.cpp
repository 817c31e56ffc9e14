// Standard base64 (RFC 4648 section 4 alphabet, "=" padding).
#include <cstdlib>
#include <cstring>

#include <encrypt/sdk_encrypt.h>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char ch) noexcept {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}

// Collects decoded bytes into a bounded buffer, keeping room for the zero.
class Sink {
public:
    Sink(unsigned char* out, int size) noexcept : out_(out), limit_(size - 1) {}
    bool Put(std::uint32_t byte) noexcept {
        if (count_ >= limit_) return false;
        out_[count_++] = static_cast<unsigned char>(byte);
        return true;
    }
    // Emits the whole bytes held in the first `sextets` sextets of acc.
    bool PutPartial(std::uint32_t acc, int sextets) noexcept {
        if (sextets == 2) return Put(acc >> 4);
        return Put(acc >> 10) && Put((acc >> 2) & 0xff);  // three sextets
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
    unsigned char* out_;
    int limit_;
    int count_ = 0;
};

}  // namespace

int Decrypt_Base64(const char* text, void* out, int count, int out_size) noexcept {
    if (out == nullptr || out_size <= 0) return -1;
    Sink sink(static_cast<unsigned char*>(out), out_size);
    if (text == nullptr || count <= 0) return sink.Fail();

    std::uint32_t acc = 0;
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
                if (!sink.PutPartial(acc, sextets)) return sink.Fail();
                padded_at = sextets;
            }
            if (padded_at + ++pads > 4) return sink.Fail();
            continue;
        }
        const int value = SextetOf(ch);
        if (value < 0 || pads > 0) return sink.Fail();
        acc = (acc << 6) | static_cast<std::uint32_t>(value);
        if (++sextets == 4) {
            if (!sink.Put(acc >> 16) || !sink.Put((acc >> 8) & 0xff) || !sink.Put(acc & 0xff))
                return sink.Fail();
            acc = 0;
            sextets = 0;
        }
    }
    if (pads == 0 && sextets > 0) {
        // Unpadded end: two or three sextets still carry whole bytes.
        if (sextets == 1 || !sink.PutPartial(acc, sextets)) return sink.Fail();
    }
    return sink.Finish();
}

char* encode_base64(std::uint32_t length, const std::uint8_t* data) noexcept {
    if (data == nullptr) return nullptr;
    const std::size_t n = length != 0 ? length : std::strlen(reinterpret_cast<const char*>(data));
    auto* out = static_cast<char*>(std::calloc(n * 4 / 3 + 4, 1));
    if (out == nullptr) return nullptr;

    char* p = out;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v =
            std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
        *p++ = kAlphabet[v >> 18];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        *p++ = kAlphabet[v >> 18];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = '=';
        *p++ = '=';
    } else if (n - i == 2) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8;
        *p++ = kAlphabet[v >> 18];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = '=';
    }
    return out;
}
