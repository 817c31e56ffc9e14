// Loading and holding the SDK's credential constants.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "secrets_store.h"
#include <encrypt/sdk_encrypt.h>

namespace orvo::encrypt {
namespace {

// Reads the SDK's credential constants from an owner-only text file and holds the process-wide
// copy that the helpers draw on. Loading and installing are separate steps: a load fills the
// caller's struct, and the helpers see those values after SetCredentialSecrets has been called
// with them. A load checks the file, reads it whole, parses it line by line into locals and hands
// the result over when every required key was found. The installed copy and its loaded flag are
// shared between threads, so each access to them holds one mutex.
constexpr off_t kMaxFileSize = 64 * 1024;

// Wipes a string's bytes before it goes away.
struct WipedString {
    std::string text;
    // Covers text.size() bytes of the current buffer, so the string must get its full size before
    // secrets are read into it. Growing it later could leave an unwiped copy in the old buffer.
    ~WipedString() { explicit_bzero(text.data(), text.size()); }
};

// Returns a view into the same characters, so no further copy of a secret is made. The carriage
// return is dropped at the end so that files with CRLF line ends parse too.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Reads two digits per byte, high half first: "3f" gives 3 << 4 | 15 = 63. A bad digit stops the
// loop with earlier bytes already written, so the output counts only when this returns true.
bool ParseHex(std::string_view s, std::uint8_t* out, std::size_t bytes) {
    if (s.size() != 2 * bytes) return false;
    for (std::size_t i = 0; i < bytes; ++i) {
        const int hi = HexValue(s[2 * i]);
        const int lo = HexValue(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool ParseDecimalU32(std::string_view s, std::uint32_t* out) {
    // Ten digits are enough for 4294967295, and the largest ten-digit number fits the 64-bit sum,
    // so the range check can wait until after the loop. Leading zeros count towards the ten.
    if (s.empty() || s.size() > 10) return false;
    std::uint64_t v = 0;
    for (const char ch : s) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    if (v > 0xffffffffu) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// Returns -1 so that a caller can set the reason and leave in one statement.
int Fail(std::string* why, std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return -1;
}

// Reads the whole file after checking that only its owner may read it.
bool ReadPrivateFile(const char* path, WipedString* contents, std::string* reason) {
    const std::string where = std::string("credential secrets file ") + path;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = where + ": cannot open: " + std::strerror(errno);
        return false;
    }
    // Closes the descriptor on every return below, including when building a reason string throws.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    // The checks query the open descriptor, not the path, so they describe the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        *reason = where + ": cannot stat: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = where + ": not a regular file";
        return false;
    }
    // One bit for group or others is enough to refuse the file: 0640 fails, while 0600 and 0400
    // pass.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *reason = where + ": open to group or others (mode " + mode +
                  "); it must be accessible by its owner only (chmod 600)";
        return false;
    }
    if (st.st_size > kMaxFileSize) {
        *reason = where + ": larger than 64 KiB";
        return false;
    }

    // The buffer gets its full size once, so the read loop never reallocates it. The extra byte
    // tells a file of exactly 65536 bytes, which passes, from a longer one, which fills the
    // buffer.
    contents->text.resize(static_cast<std::size_t>(kMaxFileSize) + 1);
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, contents->text.data() + used, contents->text.size() - used);
        // A signal interrupted the read before any data arrived, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *reason = where + ": read failed: " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        // Needed besides the fstat check because the file may have grown since then.
        if (used == contents->text.size()) {
            *reason = where + ": larger than 64 KiB";
            return false;
        }
    }
    contents->text.resize(used);
    return true;
}

// Does the work of LoadCredentialSecrets but may throw when a string cannot be allocated. *out and
// *options are written after the last check, so a failed load leaves them as they were.
int Load(const char* path, CredentialSecrets* out, std::string* why,
         CredentialFileOptions* options) {
    if (path == nullptr || out == nullptr) return Fail(why, "credential secrets: null argument");
    std::string reason;
    WipedString contents;
    if (!ReadPrivateFile(path, &contents, &reason)) return Fail(why, std::move(reason));

    const std::string where = std::string("credential secrets file ") + path;
    CredentialSecrets parsed;
    CredentialFileOptions parsed_options;
    // The order must match kNames. Keys before kRequiredKeys are mandatory, and optional ones
    // start at that same value: kClearText is 4 and kKeyCount is 5.
    enum {
        kDesKey,
        kMultiplier,
        kDigits,
        kXor,
        kRequiredKeys,
        kClearText = kRequiredKeys,
        kKeyCount
    };
    static constexpr const char* kNames[kKeyCount] = {"des_key", "magic_multiplier", "magic_digits",
                                                      "simple_xor", "clear_text_login"};
    bool seen[kKeyCount] = {};

    std::string_view rest = contents.text;
    // Blank and comment lines are counted too, so the number in a reason matches what an editor
    // shows.
    for (int line_number = 1; !rest.empty(); ++line_number) {
        const std::size_t end = rest.find('\n');
        // For a last line without a line feed, end is npos and substr takes all that remains.
        const std::string_view line = Trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // A '#' starts a comment only as the first character of a trimmed line; later in the line
        // it belongs to the value, as magic_digits may contain one.
        if (line.empty() || line.front() == '#') continue;

        const std::string at = where + " line " + std::to_string(line_number);
        // The split is at the first '=', so a value may hold further ones:
        // "magic_digits==bcdefghi" gives the value "=bcdefghi".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return Fail(why, at + ": expected key=value");
        const std::string_view key = Trim(line.substr(0, eq));
        const std::string_view value = Trim(line.substr(eq + 1));

        int which = -1;
        for (int k = 0; k < kKeyCount; ++k)
            if (key == kNames[k]) which = k;
        // The reason leaves out the unknown text, since a mistyped line could hold a secret.
        if (which < 0) return Fail(why, at + ": unknown key");
        if (seen[which]) return Fail(why, at + ": " + kNames[which] + " given twice");
        seen[which] = true;

        switch (which) {
            case kDesKey:
                if (!ParseHex(value, parsed.PrivateKey.data(), parsed.PrivateKey.size()))
                    return Fail(why, at + ": des_key must be 32 hex digits");
                break;
            case kMultiplier:
                if (!ParseDecimalU32(value, &parsed.magic_multiplier))
                    return Fail(why, at + ": magic_multiplier must be a decimal number below 2^32");
                break;
            case kDigits:
                if (value.size() != parsed.magic_digits.size())
                    return Fail(why, at + ": magic_digits must be exactly 10 characters");
                for (std::size_t i = 0; i < value.size(); ++i) {
                    // Bytes above 0x7f are refused whether char is signed or not: they are either
                    // negative or greater than '~'.
                    if (value[i] <= ' ' || value[i] > '~')
                        return Fail(
                            why,
                            at + ": magic_digits must be printable non-space ASCII characters");
                    parsed.magic_digits[i] = value[i];
                }
                break;
            case kXor: {
                std::uint8_t bytes[4];
                if (value.size() != 10 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X') ||
                    !ParseHex(value.substr(2), bytes, sizeof bytes))
                    return Fail(why, at + ": simple_xor must be 0x followed by 8 hex digits");
                // The first digit pair is the most significant byte, whatever the host byte order:
                // 0x01020304 is read as the bytes 1, 2, 3, 4 and gives that same number.
                parsed.simple_xor = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                    std::uint32_t{bytes[2]} << 8 | bytes[3];
                break;
            }
            case kClearText:
                if (value != "on" && value != "off")
                    return Fail(why, at + ": clear_text_login must be on or off");
                parsed_options.clear_text_login = value == "on";
                break;
        }
    }

    // Collects all absent keys, so that one failed load names every key still to be added.
    std::string missing;
    for (int k = 0; k < kRequiredKeys; ++k) {
        if (seen[k]) continue;
        if (!missing.empty()) missing += ", ";
        missing += kNames[k];
    }
    if (!missing.empty()) return Fail(why, where + ": missing " + missing);

    *out = parsed;
    if (options != nullptr) *options = parsed_options;
    explicit_bzero(&parsed, sizeof parsed);
    return 0;
}

// The process-wide copy.
std::mutex g_mutex;
CredentialSecrets g_secrets;
// SetCredentialSecrets does not examine the values, so this flag alone tells installed secrets
// from none.
bool g_loaded = false;

}  // namespace

int LoadCredentialSecrets(const char* path, CredentialSecrets* out, std::string* why,
                          CredentialFileOptions* options) noexcept {
    // An exception leaving a noexcept function would end the process, so it is turned into -1
    // here.
    try {
        return Load(path, out, why, options);
    } catch (...) {
        // Only allocation can fail here; the reason string may not fit either.
        try {
            // Building this reason may allocate as well, hence the second try; if that fails too,
            // *why stays as it was.
            return Fail(why, "credential secrets: out of memory");
        } catch (...) {
            return -1;
        }
    }
}

int LoadCredentialSecretsFromEnvironment(CredentialSecrets* out, std::string* why,
                                         CredentialFileOptions* options) noexcept {
    const char* path = std::getenv(kCredentialSecretsEnv);
    if (path == nullptr || *path == '\0') {
        try {
            return Fail(why, std::string(kCredentialSecretsEnv) +
                                 " is not set; it must name the credential secrets file");
        } catch (...) {
            return -1;
        }
    }
    return LoadCredentialSecrets(path, out, why, options);
}

// Replaces any earlier set as a whole. A snapshot taken before keeps the old values.
void SetCredentialSecrets(const CredentialSecrets& secrets) noexcept {
    const std::lock_guard lock(g_mutex);
    g_secrets = secrets;
    g_loaded = true;
}

void ClearCredentialSecrets() noexcept {
    const std::lock_guard lock(g_mutex);
    explicit_bzero(&g_secrets, sizeof g_secrets);
    g_loaded = false;
}

// The answer may be out of date once the lock is released, so a helper called afterwards can still
// find no secrets if another thread clears them.
bool HaveCredentialSecrets() noexcept {
    const std::lock_guard lock(g_mutex);
    return g_loaded;
}

// Copies the whole set under the lock, so a reader never gets a mix of two sets. Returns false and
// leaves *out untouched when none is installed.
bool SnapshotCredentialSecrets(CredentialSecrets* out) noexcept {
    const std::lock_guard lock(g_mutex);
    if (!g_loaded) return false;
    *out = g_secrets;
    return true;
}

}  // namespace orvo::encrypt
