/*
 * Wraps C stdio behind an untyped handle: XZ_OpenFile returns a FILE pointer, which the caller
 * writes through and finally closes once.
 */
#include <cstdio>

#include <xzcp/XZ_CrossPlatform.h>

void* XZ_OpenFile(const char* path, int mode) noexcept {
    if (path == nullptr) return nullptr;
    const char* how = nullptr;
    if (mode == XZ_IO_READ) {
        how = "rb";
    } else if (mode == XZ_IO_CREATE) {
        how = "wb+";
    } else {
        return nullptr;
    }
    return std::fopen(path, how);
}

uint32_t XZ_WriteFile(void* file, uint32_t count, const void* bytes) noexcept {
    if (file == nullptr || bytes == nullptr || count == 0) return 0;
    // An element size of 1 makes the result a byte count, so a short write shows as less than
    // count.
    return static_cast<uint32_t>(std::fwrite(bytes, 1, count, static_cast<std::FILE*>(file)));
}

int XZ_CloseFile(void* file) noexcept {
    if (file != nullptr) std::fclose(static_cast<std::FILE*>(file));
    return 0;
}
