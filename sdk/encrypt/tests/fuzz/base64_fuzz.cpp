// libFuzzer target: Decrypt_Base64 on text from a device (the login
// challenge), into output buffers of every small size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <encrypt/sdk_encrypt.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int outSize = data[0] % 80;               // 0 to 79 bytes, the login's 64 among them
    std::vector<char> text(data + 1, data + size);  // exactly the input, no terminator
    std::vector<char> out(static_cast<size_t>(outSize) + 1, '\x5a');
    const int n = Decrypt_Base64(text.data(), out.data(), static_cast<int>(text.size()), outSize);
    if (n >= 0 && (n >= outSize || out[static_cast<size_t>(n)] != '\0')) {
        __builtin_trap();  // the output and its terminating zero must fit
    }
    if (out[static_cast<size_t>(outSize)] != '\x5a') {
        __builtin_trap();  // nothing written past out_size
    }
    return 0;
}
