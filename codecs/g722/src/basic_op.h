// The 16/32-bit saturating fixed-point operators of the ITU-T software tool
// library, with which G.722.1 is defined bit for bit. Names follow the
// Recommendation's operators; the rounding operator is g722_round.
#pragma once

#include <cstdint>

namespace orvo::codecs::g722 {

using Word16 = int16_t;
using Word32 = int32_t;

constexpr Word32 kMax32 = 0x7fffffff;
constexpr Word32 kMin32 = static_cast<Word32>(0x80000000u);
constexpr Word16 kMax16 = 0x7fff;
constexpr Word16 kMin16 = static_cast<Word16>(0x8000);

inline Word16 saturate(Word32 v) {
    if (v > kMax16) return kMax16;
    if (v < kMin16) return kMin16;
    return static_cast<Word16>(v);
}
inline Word16 add(Word16 a, Word16 b) {
    return saturate(static_cast<Word32>(a) + b);
}
inline Word16 sub(Word16 a, Word16 b) {
    return saturate(static_cast<Word32>(a) - b);
}
inline Word16 negate(Word16 a) {
    return a == kMin16 ? kMax16 : static_cast<Word16>(-a);
}
inline Word16 abs_s(Word16 a) {
    return a == kMin16 ? kMax16 : static_cast<Word16>(a < 0 ? -a : a);
}
inline Word16 extract_l(Word32 v) {
    return static_cast<Word16>(v);
}
inline Word16 extract_h(Word32 v) {
    return static_cast<Word16>(v >> 16);
}
inline Word32 L_deposit_l(Word16 a) {
    return a;
}

// Declared ahead because shl and shr hand negative counts to each other.
inline Word16 shl(Word16 a, Word16 n);
inline Word16 shr(Word16 a, Word16 n) {
    // The count is limited before it is negated, as -(-32768) does not fit a Word16; 16 already
    // shifts everything out.
    if (n < 0) return shl(a, static_cast<Word16>(n < -16 ? 16 : -n));
    if (n >= 15) return static_cast<Word16>(a < 0 ? -1 : 0);
    return static_cast<Word16>(a >> n);
}
inline Word16 shl(Word16 a, Word16 n) {
    if (n < 0) return shr(a, static_cast<Word16>(n < -16 ? 16 : -n));
    // The 64-bit product cannot overflow with the count capped at 31, so the range test below sees
    // the true result: shl(3, 14) is 49152 and saturates to 32767.
    const int64_t r = static_cast<int64_t>(a) * (int64_t{1} << (n > 31 ? 31 : n));
    if ((n > 15 && a != 0) || r != static_cast<Word16>(r)) return a > 0 ? kMax16 : kMin16;
    return static_cast<Word16>(r);
}

inline Word32 L_add(Word32 a, Word32 b) {
    Word32 r;
    // A sum overflows only when both operands have the same sign, so the sign of a tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &r)) return a < 0 ? kMin32 : kMax32;
    return r;
}
inline Word32 L_sub(Word32 a, Word32 b) {
    Word32 r;
    // A difference overflows only when the signs differ, and the result then leaves the range on
    // the side of a.
    if (__builtin_sub_overflow(a, b, &r)) return a < 0 ? kMin32 : kMax32;
    return r;
}
inline Word32 L_mult(Word16 a, Word16 b) {
    const Word32 r = static_cast<Word32>(a) * b;
    // The doubled Q15 product leaves 32 bits in one case only, -32768 times -32768.
    return r == 0x40000000 ? kMax32 : r * 2;
}
inline Word32 L_mult0(Word16 a, Word16 b) {
    return static_cast<Word32>(a) * b;
}
inline Word32 L_mac(Word32 acc, Word16 a, Word16 b) {
    return L_add(acc, L_mult(a, b));
}
inline Word32 L_mac0(Word32 acc, Word16 a, Word16 b) {
    return L_add(acc, L_mult0(a, b));
}

inline Word32 L_shl(Word32 v, Word16 n);
inline Word32 L_shr(Word32 v, Word16 n) {
    if (n < 0) return L_shl(v, static_cast<Word16>(n < -32 ? 32 : -n));
    if (n >= 31) return v < 0 ? -1 : 0;
    return v >> n;
}
inline Word32 L_shl(Word32 v, Word16 n) {
    if (n <= 0) return L_shr(v, static_cast<Word16>(n < -32 ? 32 : -n));
    // Checks before each doubling, so it saturates instead of wrapping; a nonzero value ends the
    // loop within 32 steps whatever the count.
    for (; n > 0; --n) {
        if (v > 0x3fffffff) return kMax32;
        if (v < static_cast<Word32>(0xc0000000u)) return kMin32;
        v *= 2;
    }
    return v;
}

inline Word16 g722_round(Word32 v) {
    // Adds half a unit of the upper word before taking it, so 0x00018000 gives 2. The saturating
    // add keeps values near kMax32 from turning negative.
    return extract_h(L_add(v, 0x8000));
}
inline Word16 mult(Word16 a, Word16 b) {
    return saturate((static_cast<Word32>(a) * b) >> 15);
}
// Counts the left shifts that bring the value to full scale without changing its sign: 1 gives 14,
// -16384 gives 1. The cases 0 and -1 are answered first because both would enter the loop as 0 and
// never leave it.
inline Word16 norm_s(Word16 a) {
    if (a == 0) return 0;
    if (a == -1) return 15;
    Word16 v = a < 0 ? static_cast<Word16>(~a) : a;
    Word16 n = 0;
    while (v < 0x4000) {
        v = static_cast<Word16>(v << 1);
        ++n;
    }
    return n;
}

}  // namespace orvo::codecs::g722
