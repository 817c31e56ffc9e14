// Calling convention shared by the audio codecs and the video decoders.
//
// A library allocates nothing, starts no threads and keeps no global state.
// The caller asks it how much memory an instance needs (X_GetMemSize), takes
// at least that many bytes starting at a multiple of the stated alignment,
// stores the start in the descriptor's base and lets the library place its
// state there (X_Create). The handle stays valid until the caller frees the
// block; there is no release function. One instance is used by one thread at
// a time; separate instances are independent.
//
// Every function returns CODEC_OK (1) on success; any other value is a
// failure. Each library's header says which of the codes below it uses.
#ifndef CODEC_BASE_H
#define CODEC_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CODEC_BEGIN_DECLS extern "C" {
#define CODEC_END_DECLS }
#define CODEC_NOEXCEPT noexcept
#define CODEC_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define CODEC_BEGIN_DECLS
#define CODEC_END_DECLS
#define CODEC_NOEXCEPT
#define CODEC_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

// Results shared by the libraries.
#define CODEC_OK 1
#define CODEC_E_NULL_POINTER ((int32_t)0x80000000)   // a required pointer is null
#define CODEC_E_SMALL_OR_NULL ((int32_t)0x80000001)  // see each library
#define CODEC_E_PARAMETER ((int32_t)0x80000002)      // bad parameter or input length
#define CODEC_E_NULL_HANDLE ((int32_t)0x80000003)
#define CODEC_E_MEMORY_SMALL ((int32_t)0x80000004)
#define CODEC_E_SAMPLE_RATE ((int32_t)0x80000007)

// Memory descriptor: X_GetMemSize fills size and alignment; the caller sets
// base before X_Create.
typedef struct CODEC_MEM_INFO {
    uint32_t size;       // bytes
    uint32_t alignment;  // bytes; base must be a multiple of it
    void* base;
} CODEC_MEM_INFO;
CODEC_STATIC_ASSERT(offsetof(CODEC_MEM_INFO, size) == 0 &&
                        offsetof(CODEC_MEM_INFO, alignment) == 4 &&
                        offsetof(CODEC_MEM_INFO, base) == 8,
                    "CODEC_MEM_INFO field order: size, alignment, base");

#endif
