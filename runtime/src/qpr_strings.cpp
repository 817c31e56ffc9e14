// Bounded copy, search and case-insensitive comparison.
#include <ctype.h>
#include <string.h>

#include "qpr_internal.h"

namespace {

// Wraps the C string functions with null checks and adds case-insensitive comparison and search.
// Both comparisons fold bytes through toupper, so they follow the current C locale, and the search
// tries the bounded comparison at successive positions of the text.
int Fold(char c) noexcept {
    return toupper(static_cast<unsigned char>(c));
}

}  // namespace

char* QPR_Strncpy(char* pDst, const char* pSrc, int32_t n) noexcept {
    if (pDst == nullptr || pSrc == nullptr) return nullptr;
    if (n <= 0) return pDst;
    // strncpy fills the rest of the n bytes with zeros, but writes no terminator when the source
    // has n or more characters.
    return strncpy(pDst, pSrc, static_cast<size_t>(n));
}

char* QPR_Strchr(const char* pText, int32_t nChar) noexcept {
    if (pText == nullptr) return nullptr;
    const char c = static_cast<char>(nChar);
    // strchr would return the end of the text for a zero character; here that counts as not found.
    if (c == '\0') return nullptr;
    return const_cast<char*>(strchr(pText, c));
}

char* QPR_Strstr(const char* pText, const char* pPattern) noexcept {
    if (pText == nullptr || pPattern == nullptr) return nullptr;
    return const_cast<char*>(strstr(pText, pPattern));
}

int32_t QPR_Strcasecmp(const char* pA, const char* pB) noexcept {
    // A null sorts before a string, and two nulls are equal.
    if (pA == nullptr || pB == nullptr) return pA == pB ? 0 : (pA == nullptr ? -1 : 1);
    for (;; ++pA, ++pB) {
        const int a = Fold(*pA);
        const int b = Fold(*pB);
        if (a != b || a == 0) return a - b;
    }
}

int32_t QPR_Strncasecmp(const char* pA, const char* pB, int32_t n) noexcept {
    if (n <= 0) return 0;
    if (pA == nullptr || pB == nullptr) return pA == pB ? 0 : (pA == nullptr ? -1 : 1);
    for (int32_t i = 0; i < n; ++i) {
        const int a = Fold(pA[i]);
        const int b = Fold(pB[i]);
        if (a != b || a == 0) return a - b;
    }
    return 0;
}

char* QPR_Strcasestr(const char* pText, const char* pPattern) noexcept {
    if (pText == nullptr || pPattern == nullptr) return nullptr;
    const size_t m = strlen(pPattern);
    if (m == 0) return const_cast<char*>(pText);
    for (const char* p = pText; *p != '\0'; ++p) {
        if (QPR_Strncasecmp(p, pPattern, static_cast<int32_t>(m)) == 0) return const_cast<char*>(p);
    }
    return nullptr;
}
