// Files and dynamic libraries.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qpr_internal.h"

namespace {

// Owner read is in every result: write plus exec gives 0700, while READONLY returns 0400 at once
// even beside those bits. The system applies the mode only when the open creates the file, less
// the bits of the umask.
mode_t ModeOf(uint32_t nPerm) noexcept {
    if ((nPerm & QPR_FILE_PERM_READONLY) != 0) return S_IRUSR;
    mode_t mode = S_IRUSR;
    if ((nPerm & QPR_FILE_PERM_WRITE) != 0) mode |= S_IWUSR;
    if ((nPerm & QPR_FILE_PERM_EXEC) != 0) mode |= S_IXUSR;
    return mode;
}

}  // namespace

int32_t QPR_OpenFile(const char* pPath, uint32_t nFlags, uint32_t nPerm) noexcept {
    if (pPath == nullptr) return -1;
    int oflags = 0;
    const bool rd = (nFlags & QPR_FILE_READ) != 0;
    const bool wr = (nFlags & QPR_FILE_WRITE) != 0;
    // CREATE, APPEND or TRUNCATE without read or write ends in -1 before any system call.
    if (rd && wr)
        oflags = O_RDWR;
    else if (wr)
        oflags = O_WRONLY;
    else if (rd)
        oflags = O_RDONLY;
    else
        return -1;
    // EXCL counts only together with CREATE, where an existing file makes the open fail; without
    // CREATE it is ignored.
    if ((nFlags & QPR_FILE_CREATE) != 0) {
        oflags |= O_CREAT;
        if ((nFlags & QPR_FILE_EXCL) != 0) oflags |= O_EXCL;
    }
    if ((nFlags & QPR_FILE_APPEND) != 0) oflags |= O_APPEND;
    if ((nFlags & QPR_FILE_TRUNCATE) != 0) oflags |= O_TRUNC;
    return open(pPath, oflags, ModeOf(nPerm));
}

// Makes one write call and does not loop: if 60 of 100 bytes are taken the result is still 0, so
// the caller must compare *pWritten with nLen.
int32_t QPR_WriteFile(int32_t hFile, const void* pData, int32_t nLen, uint32_t* pWritten) noexcept {
    if (hFile == -1 || pData == nullptr || nLen < 0) return -1;
    ssize_t n = write(hFile, pData, static_cast<size_t>(nLen));
    if (pWritten != nullptr) *pWritten = static_cast<uint32_t>(n);
    return n < 0 ? -1 : 0;
}

int32_t QPR_CloseFile(int32_t hFile) noexcept {
    if (hFile == -1) return -1;
    return close(hFile);
}

int32_t QPR_FileSeek(int32_t hFile, int64_t nOffset, int32_t nWhence, int64_t* pNewPos) noexcept {
    int whence = SEEK_SET;
    if (nWhence == QPR_SEEK_CUR)
        whence = SEEK_CUR;
    else if (nWhence == QPR_SEEK_END)
        whence = SEEK_END;
    else if (nWhence != QPR_SEEK_SET)
        whence = -1;
    off_t pos = -1;
    if (whence < 0)
        errno = EINVAL;
    else
        pos = lseek(hFile, static_cast<off_t>(nOffset), whence);
    if (pos < 0) {
        // printf may change errno, so the reason is saved first and put back for the caller.
        const int err = errno;
        printf("last error = %d\n", err);
        errno = err;
        return -1;
    }
    if (pNewPos != nullptr) *pNewPos = pos;
    return 0;
}

int32_t QPR_DeleteFile(const char* pPath) noexcept {
    if (pPath == nullptr) return -1;
    // remove also deletes an empty directory.
    return remove(pPath);
}

void* QPR_LoadDSo(const char* pPath) noexcept {
    if (pPath == nullptr) return nullptr;
    return dlopen(pPath, RTLD_NOW | RTLD_GLOBAL);
}
