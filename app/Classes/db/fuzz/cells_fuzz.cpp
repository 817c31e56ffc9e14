// Cell texts as the store reads them back from a file that may be damaged
// or edited by hand: integer cells, text cells cut into their fields, and
// sealed device passwords (Base64, nonce, cipher text, tag).
//
// An input starting with 'S' is sealed and opened again instead, which must
// give it back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Secrets.h"
#include "StoreInternal.h"

namespace {

const uint8_t kKey[32] = {0x3c, 0x91, 0x07, 0xe4, 0x5a, 0x22, 0xb8, 0x6f, 0x10, 0xd3, 0x4e,
                          0x77, 0xa9, 0x05, 0xc1, 0x68, 0x2b, 0xf0, 0x93, 0x4d, 0x16, 0xee,
                          0x81, 0x3a, 0x5c, 0xb7, 0x09, 0x62, 0xd8, 0x24, 0x9f, 0x70};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[0] == 'S') {
        std::string sealed;
        std::string opened;
        if (!dbstore::SealWithKey(kKey, text.substr(1), &sealed) ||
            !dbstore::OpenWithKey(kKey, sealed, &opened) || opened != text.substr(1)) {
            abort();
        }
        return 0;
    }
    // A cell is a zero-terminated text.
    const std::string cell(text);
    (void)dbstore::CellToInt(cell.c_str());

    // A text field takes at most its limit and a terminator, nothing more.
    char field[24];
    memset(field, 0x5A, sizeof field);
    dbstore::CellToText(cell.c_str(), field, 16);
    if (strnlen(field, 17) > 16) abort();
    for (size_t i = 17; i < sizeof field; ++i) {
        if (field[i] != 0x5A) abort();
    }

    // Base64 accepts one text per value: what it decodes encodes back to it.
    std::vector<uint8_t> raw;
    if (dbstore::Base64Decode(text, &raw) &&
        dbstore::Base64Encode(raw.data(), raw.size()) != text) {
        abort();
    }
    std::string plain;
    (void)dbstore::OpenWithKey(kKey, text, &plain);
    return 0;
}
