// Copies of finished picture rows into a decoder's output and into its
// bordered reference pictures: the portable ones, and ones whose stores go
// past the cache (streaming stores). The caller reads an output picture
// later, after more than the cache holds has gone through it, and the next
// picture's motion compensation a reference; stores that first read each
// line into the cache (for a picture of a few megabytes, from memory) only
// double the traffic. Every set's copies store the same bytes. Only the
// decoders' kernel-set files and the player's copy of a picture into its
// display queue (both built for the baseline instructions) take the
// streaming ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace kernelsets {

// `rows` rows of `width` bytes from src to dst, each with its own stride.
using CopyRowsFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                            ptrdiff_t src_stride, int width, int rows);

// `rows` rows of `width` bytes from src into rows of `border + width +
// border` bytes at dst, each border repeating the row's first or last byte
// (a reference picture's bordered rows).
using CopyRowsBorderedFn = void (*)(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                                    ptrdiff_t src_stride, int width, int border, int rows);

inline void CopyRowsPortable(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                             ptrdiff_t src_stride, int width, int rows) {
    for (int y = 0; y < rows; ++y) {
        std::memcpy(dst + y * dst_stride, src + y * src_stride, static_cast<size_t>(width));
    }
}

inline void CopyRowsBorderedPortable(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                                     ptrdiff_t src_stride, int width, int border, int rows) {
    const size_t b = static_cast<size_t>(border);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * src_stride;
        uint8_t* d = dst + y * dst_stride;
        std::memset(d, s[0], b);
        std::memcpy(d + b, s, static_cast<size_t>(width));
        std::memset(d + b + static_cast<size_t>(width), s[width - 1], b);
    }
}

#if defined(__x86_64__)
// The same copy with streaming stores (SSE2, every x86-64 processor): the
// bytes up to the first 16-byte boundary of each destination row and the
// tail after the last whole 16 bytes are stored plainly.
inline void CopyRowsStreaming(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                              ptrdiff_t src_stride, int width, int rows) {
    for (int y = 0; y < rows; ++y) {
        uint8_t* d = dst + y * dst_stride;
        const uint8_t* s = src + y * src_stride;
        size_t n = static_cast<size_t>(width);
        const size_t head = (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15;
        if (n < head + 16) {
            std::memcpy(d, s, n);
            continue;
        }
        std::memcpy(d, s, head);
        d += head;
        s += head;
        n -= head;
        const auto load = [](const uint8_t* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        const auto stream = [](uint8_t* p, __m128i v) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
        };
        for (; n >= 64; n -= 64, d += 64, s += 64) {
            const __m128i a = load(s);
            const __m128i b = load(s + 16);
            const __m128i c = load(s + 32);
            const __m128i e = load(s + 48);
            stream(d, a);
            stream(d + 16, b);
            stream(d + 32, c);
            stream(d + 48, e);
        }
        for (; n >= 16; n -= 16, d += 16, s += 16) {
            stream(d, load(s));
        }
        std::memcpy(d, s, n);
    }
    // The streamed lines are ordered before whatever the caller stores or
    // signals next.
    _mm_sfence();
}

// The bordered copy with streaming stores, where every part of a row is
// whole 16-byte stores (16-byte aligned rows, width and border multiples of
// 16); other rows as the portable copy.
inline void CopyRowsBorderedStreaming(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src,
                                      ptrdiff_t src_stride, int width, int border, int rows) {
    const bool whole = (width | border) % 16 == 0 && width > 0;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* s = src + y * src_stride;
        uint8_t* d = dst + y * dst_stride;
        if (!whole || (reinterpret_cast<uintptr_t>(d) & 15) != 0) {
            CopyRowsBorderedPortable(d, 0, s, 0, width, border, 1);
            continue;
        }
        const __m128i first = _mm_set1_epi8(static_cast<char>(s[0]));
        const __m128i last = _mm_set1_epi8(static_cast<char>(s[width - 1]));
        const auto stream = [](uint8_t* p, __m128i v) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
        };
        for (int x = 0; x < border; x += 16) {
            stream(d + x, first);
        }
        d += border;
        for (int x = 0; x < width; x += 16) {
            stream(d + x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
        }
        d += width;
        for (int x = 0; x < border; x += 16) {
            stream(d + x, last);
        }
    }
    _mm_sfence();
}
#endif

}  // namespace kernelsets
