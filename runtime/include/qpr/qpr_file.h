// Portable runtime: start-up, files, dynamic libraries and strings.
#ifndef QPR_FILE_H
#define QPR_FILE_H

#include <qpr/qpr_base.h>

// Open flags of QPR_OpenFile.
#define QPR_FILE_READ 0x1
#define QPR_FILE_WRITE 0x2
#define QPR_FILE_CREATE 0x4
#define QPR_FILE_APPEND 0x8
#define QPR_FILE_TRUNCATE 0x10
#define QPR_FILE_EXCL 0x40
// Permission bits of QPR_OpenFile (owner only; group and others get nothing).
#define QPR_FILE_PERM_READONLY 0x1000  // 0400, overrides the others
#define QPR_FILE_PERM_WRITE 0x2000     // adds owner write
#define QPR_FILE_PERM_EXEC 0x4000      // adds owner execute

// Whence of QPR_FileSeek.
#define QPR_SEEK_SET 0
#define QPR_SEEK_CUR 1
#define QPR_SEEK_END 2

QPR_BEGIN_DECLS

// Use-counted start-up: 0, or -1 when a facility failed (all taken down).
int32_t QPR_InitEx(void) QPR_NOEXCEPT;
// Lowers the use count; at zero takes every facility down.
int32_t QPR_FiniEx(void) QPR_NOEXCEPT;
int32_t QPR_Fini(void) QPR_NOEXCEPT;

// Descriptor or -1 (null path, neither read nor write, system failure).
int32_t QPR_OpenFile(const char* pPath, uint32_t nFlags, uint32_t nPerm) QPR_NOEXCEPT;
// 0; -1 for descriptor -1, null data or a failing write. *pWritten gets
// the write's result when given.
int32_t QPR_WriteFile(int32_t hFile, const void* pData, int32_t nLen,
                      uint32_t* pWritten) QPR_NOEXCEPT;
int32_t QPR_CloseFile(int32_t hFile) QPR_NOEXCEPT;
int32_t QPR_FileSeek(int32_t hFile, int64_t nOffset, int32_t nWhence,
                     int64_t* pNewPos) QPR_NOEXCEPT;
int32_t QPR_DeleteFile(const char* pPath) QPR_NOEXCEPT;
// Opens a dynamic library (symbols bound at once, made global); null on failure.
void* QPR_LoadDSo(const char* pPath) QPR_NOEXCEPT;

// Copies at most n bytes, zero-filling the rest; no terminator is added
// when the source has n or more bytes. Returns pDst.
char* QPR_Strncpy(char* pDst, const char* pSrc, int32_t n) QPR_NOEXCEPT;
// First position of the character (the terminator is not searched), or null.
char* QPR_Strchr(const char* pText, int32_t nChar) QPR_NOEXCEPT;
char* QPR_Strstr(const char* pText, const char* pPattern) QPR_NOEXCEPT;
// Compare after folding to upper case: difference of the first differing
// folded characters, 0 when equal.
int32_t QPR_Strcasecmp(const char* pA, const char* pB) QPR_NOEXCEPT;
int32_t QPR_Strncasecmp(const char* pA, const char* pB, int32_t n) QPR_NOEXCEPT;
// First case-insensitive occurrence; the text itself for an empty pattern.
char* QPR_Strcasestr(const char* pText, const char* pPattern) QPR_NOEXCEPT;

QPR_END_DECLS

#endif
