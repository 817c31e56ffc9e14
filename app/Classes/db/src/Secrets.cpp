/*
 * Protects passwords in two ways: as one-way crypt hashes that can only be checked, and as
 * AES-256-GCM sealed Base64 texts that can be opened again. The sealing key lives in a small file,
 * which is created with random bytes on first use and read into one process-wide variable.
 * LoadDeviceKey must succeed before SealDevicePassword or OpenDevicePassword can work; both fail
 * while no key is loaded. The WithKey variants take their key from the caller and don't touch that
 * shared state.
 */
#include "Secrets.h"

#include <crypt.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace dbstore {
namespace {

constexpr size_t kKeySize = 32;
// Twelve bytes is OpenSSL's default GCM nonce length. The cipher calls below rely on that default
// and set no length, so another value here needs an explicit length call too.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Ties a sealed text to its column: a sealed value copied elsewhere does
// not open as a device password.
constexpr char kAssociated[] = "DeviceInfoEx.chPassWord";

struct DeviceKey {
    std::array<uint8_t, kKeySize> bytes{};
    bool loaded = false;
};
DeviceKey g_deviceKey;

// Gives the 6-bit value of a Base64 character, such as 26 for 'a', or -1 for anything else. '='
// also gives -1, so the caller must handle padding first.
int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A read may return fewer bytes than asked, hence the loop. Reaching the end of the file before
// size bytes counts as failure.
bool ReadAll(int fd, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The directory part of a path: "/a/b.key" gives "/a", "/b.key" gives "/" and "b.key" gives ".".
std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Writes a new key into a private temporary file and links it under the
// final name, so the key file never exists half-written; a key that another
// process linked first wins.
bool CreateKeyFile(const std::string& path, std::string* why) {
    // The temporary name sits beside the final one because a hard link cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        *why = std::string("cannot create the key file: ") + strerror(errno);
        return false;
    }
    std::array<uint8_t, kKeySize> key{};
    // The bytes are synced before the link below, so the final name never points at a key that has
    // not reached the disk.
    bool ok = RAND_bytes(key.data(), static_cast<int>(key.size())) == 1 &&
              WriteAll(fd, key.data(), key.size()) && fsync(fd) == 0;
    OPENSSL_cleanse(key.data(), key.size());
    close(fd);
    // Unlike rename, link never replaces an existing file. EEXIST therefore counts as success: the
    // other process's key stays, and the caller reads that one.
    if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        *why = std::string("cannot link the key file: ") + strerror(errno);
        ok = false;
    } else if (!ok) {
        *why = "cannot write the key file";
    }
    unlink(temp.c_str());
    if (ok) {
        // Syncing the directory makes the new name itself durable. It is best effort and does not
        // change the result.
        const int dir = open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)fsync(dir);
            close(dir);
        }
    }
    return ok;
}

}  // namespace

// The comparison time does not depend on where the texts differ, though unequal lengths return at
// once.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool HashPassword(std::string_view password, std::string* hash) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes passed in, the library draws the salt itself; the count 0 selects its
    // default cost.
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr) {
        return false;
    }
    auto data = std::make_unique<crypt_data>();  // zeroed
    std::string phrase(password);
    const char* out = crypt_r(phrase.c_str(), setting, data.get());
    // On failure crypt_r may return a token starting with '*' instead of null, so the first
    // character is checked too.
    const bool ok = out != nullptr && out[0] == '$';
    if (ok) {
        *hash = out;
    }
    OPENSSL_cleanse(phrase.data(), phrase.size());
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return ok;
}

// The stored hash doubles as the setting: crypt_r takes method, cost and salt from it, so hashes
// made with other '$' methods or costs still verify.
bool VerifyPassword(std::string_view password, const char* hash) {
    if (hash == nullptr || hash[0] != '$') {
        return false;
    }
    auto data = std::make_unique<crypt_data>();
    std::string phrase(password);
    const char* out = crypt_r(phrase.c_str(), hash, data.get());
    // The result points into data, so it must be compared before data is wiped.
    const bool ok = out != nullptr && out[0] == '$' && SameText(out, hash);
    OPENSSL_cleanse(phrase.data(), phrase.size());
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return ok;
}

// A non-empty environment setting wins; otherwise "store.db" gives "store.db.key".
std::string KeyFilePath(const char* dbPath) {
    const char* setting = getenv("ORVO_STORE_KEY_FILE");
    if (setting != nullptr && setting[0] != '\0') {
        return setting;
    }
    return std::string(dbPath) + ".key";
}

bool LoadDeviceKey(const std::string& path, std::string* why) {
    // The old key goes first, so a failed load leaves no key in use rather than the previous one.
    ForgetDeviceKey();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (!CreateKeyFile(path, why)) {
            return false;
        }
        // Opened again by name, because the key now there may be another process's.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        *why = std::string("cannot open the key file: ") + strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = false;
    // The checks use the open descriptor, so they apply to the very file that is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "the key file is not a regular file";
    } else if ((st.st_mode & 077) != 0) {
        *why = "the key file is open to group or others";
    } else if (st.st_size != static_cast<off_t>(kKeySize)) {
        *why = "the key file does not hold 32 bytes";
    } else if (!ReadAll(fd, g_deviceKey.bytes.data(), kKeySize)) {
        *why = "cannot read the key file";
    } else {
        ok = true;
    }
    close(fd);
    g_deviceKey.loaded = ok;
    if (!ok) {
        // Also wipes bytes that a read cut short may have left.
        ForgetDeviceKey();
    }
    return ok;
}

void WipeText(std::string* text) {
    // Must precede clear, which would set the size to 0 and leave nothing to wipe.
    OPENSSL_cleanse(text->data(), text->size());
    text->clear();
}

void ForgetDeviceKey() {
    OPENSSL_cleanse(g_deviceKey.bytes.data(), g_deviceKey.bytes.size());
    g_deviceKey.loaded = false;
}

bool SealDevicePassword(std::string_view password, std::string* sealed) {
    return g_deviceKey.loaded && SealWithKey(g_deviceKey.bytes.data(), password, sealed);
}

bool OpenDevicePassword(std::string_view sealed, std::string* password) {
    return g_deviceKey.loaded && OpenWithKey(g_deviceKey.bytes.data(), sealed, password);
}

std::string Base64Encode(const uint8_t* data, size_t size) {
    // OpenSSL's block encoding: RFC 4648 with padding, no line breaks.
    std::string out((size + 2) / 3 * 4 + 1, '\0');
    // EVP_EncodeBlock also writes a terminating zero, hence the extra byte in the buffer. For 33
    // bytes it holds 45 characters and is cut to the 44 returned.
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>* out) {
    out->clear();
    if (text.size() % 4 != 0 || text.size() > 0x7FFFFFFF) {
        return false;
    }
    // OpenSSL's block decoding does the work; it would skip blanks and take
    // any bits below the last byte, so the text's form is checked here: the
    // alphabet, "=" only at the end of the last group, and one text per value.
    size_t pad = 0;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int s[4];
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding may fill only the third and fourth places of the last group.
            if (c == '=' && last && k >= 2) {
                s[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return false;  // data after padding
            s[k] = Sextet(c);
            if (s[k] < 0) return false;
        }
        // Refuses leftover bits that are not zero. "QQ==" and "QR==" would both decode to 'A'; R
        // is 17, whose low four bits are not zero, so only the first passes.
        if (last && ((pad == 1 && (s[2] & 0x3) != 0) || (pad == 2 && (s[1] & 0xF) != 0))) {
            return false;
        }
    }
    if (text.empty()) return true;
    out->resize(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n != static_cast<int>(out->size())) {
        out->clear();
        return false;
    }
    // "QQ==" decodes to 3 bytes, of which 2 are padding, leaving 1.
    out->resize(out->size() - pad);  // the padding counted as bytes
    return true;
}

// The box is nonce, ciphertext, tag. GCM keeps the length, so a 5-byte password makes 12 + 5 + 16
// = 33 bytes, or 44 characters.
bool SealWithKey(const uint8_t key[32], std::string_view plain, std::string* sealed) {
    if (plain.size() > 4096) {
        return false;
    }
    std::vector<uint8_t> box(kNonceSize + plain.size() + kTagSize);
    // GCM needs a fresh nonce for each message under one key. It also makes equal passwords seal
    // to different texts.
    if (RAND_bytes(box.data(), static_cast<int>(kNonceSize)) != 1) {
        return false;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return false;
    }
    int len = 0;
    int tail = 0;
    // The associated text must go in before the password. It is authenticated but not stored, so
    // opening has to supply the same bytes.
    const bool ok =
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, box.data()) == 1 &&
        EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const uint8_t*>(kAssociated),
                          static_cast<int>(sizeof kAssociated - 1)) == 1 &&
        EVP_EncryptUpdate(ctx, box.data() + kNonceSize, &len,
                          reinterpret_cast<const uint8_t*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, box.data() + kNonceSize + len, &tail) == 1 &&
        static_cast<size_t>(len + tail) == plain.size() &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            box.data() + kNonceSize + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (ok) {
        *sealed = Base64Encode(box.data(), box.size());
    }
    return ok;
}

bool OpenWithKey(const uint8_t key[32], std::string_view sealed, std::string* plain) {
    std::vector<uint8_t> box;
    // The longest password sealed, 4096 bytes, gives 5500 characters, well within this limit. A
    // box of exactly 28 bytes holds an empty password.
    if (sealed.size() > 8192 || !Base64Decode(sealed, &box) || box.size() < kNonceSize + kTagSize) {
        return false;
    }
    const size_t size = box.size() - kNonceSize - kTagSize;
    std::string out(size, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return false;
    }
    int len = 0;
    int tail = 0;
    uint8_t* outBytes = reinterpret_cast<uint8_t*>(out.data());
    // The tag is checked only by the final call, so until then the decrypted bytes are unproven
    // and stay in the local buffer.
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, box.data()) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const uint8_t*>(kAssociated),
                          static_cast<int>(sizeof kAssociated - 1)) == 1 &&
        EVP_DecryptUpdate(ctx, outBytes, &len, box.data() + kNonceSize, static_cast<int>(size)) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            box.data() + kNonceSize + size) == 1 &&
        EVP_DecryptFinal_ex(ctx, outBytes + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        // A wrong key or altered text ends here; the caller's string is left unchanged.
        OPENSSL_cleanse(out.data(), out.size());
        return false;
    }
    *plain = std::move(out);
    return true;
}

}  // namespace dbstore
