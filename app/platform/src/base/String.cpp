/*
 * Holds text as UTF-16 units in shared, constant StringObjects and converts it to and from UTF-8
 * and GB18030. A String without an object is nil, which is distinct from an empty text; operations
 * that change text build a new object. Positions and lengths count units, so a character beyond
 * U+FFFF takes two. Malformed bytes give nil from the from... functions, while bad ranges, bad
 * literals and bad formats throw.
 */
#include <orvo/base/String.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <iconv.h>
#include <limits>
#include <locale.h>
#include <mutex>

namespace orvo::base {

ORVO_DEFINE_CLASS(StringObject, Object, [](ClassInfo&) {})

namespace {

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC: the top 4 bits go into the first byte, then 6 bits into each of
        // the following two.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUTF16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // U+1F600 less 0x10000 is 0xF600; its upper part 0x3D gives D83D and its lower 10 bits,
        // 0x200, give DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// Code point at i (a lone surrogate stands for itself); advances i.
char32_t nextCodePoint(const std::u16string& s, std::size_t& i) {
    char16_t a = s[i++];
    // Both halves are checked, and the end of the text as well, so a first half without its
    // partner is returned alone and i moves by one unit.
    if (a >= 0xD800 && a < 0xDC00 && i < s.size() && s[i] >= 0xDC00 && s[i] < 0xE000) {
        char16_t b = s[i++];
        return 0x10000 + ((static_cast<char32_t>(a) - 0xD800) << 10) + (b - 0xDC00);
    }
    return a;
}

std::string toUTF8(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = nextCodePoint(s, i);
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // a lone surrogate has no UTF-8 form
        appendUTF8(out, c);
    }
    return out;
}

bool isBlank(char16_t c) {
    // Unicode space separators (Zs) and the character tabulation.
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Converts the whole input or returns nothing; a partial result is thrown away.
std::optional<std::string> convert(const char* to, const char* from, std::string_view in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::string input(in);
    char* src = input.data();
    std::size_t srcLeft = input.size();
    char buf[1024];
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        // E2BIG only says that buf is full. iconv has already advanced src and srcLeft, so the
        // loop goes on with an empty buffer.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;  // an invalid or incomplete sequence
            break;
        }
    }
    if (ok) {
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        // A call without input makes iconv write out whatever it still keeps back to complete the
        // output.
        if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<std::size_t>(-1)) ok = false;
        out.append(buf, static_cast<std::size_t>(dst - buf));
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

locale_t cLocale() {
    // Made once and kept, because formatArgs() needs it at each call.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

locale_t utf8Locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        // Where C.UTF-8 is not available, the plain C locale takes its place, and upper-casing
        // then covers ASCII letters.
        return l ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
    }();
    return loc;
}

}  // namespace

// Strict decoding: one bad byte anywhere rejects the whole text. Empty input gives an empty text,
// not a failure.
std::optional<std::u16string> decodeUTF8(std::string_view b) {
    std::u16string out;
    out.reserve(b.size());
    std::size_t i = 0;
    while (i < b.size()) {
        auto c0 = static_cast<unsigned char>(b[i]);
        char32_t c;
        std::size_t n;
        if (c0 < 0x80) {
            c = c0;
            // The first byte tells the length. C0 and C1 could only start overlong forms and F5
            // upwards would pass U+10FFFF, so they end in the last branch, as do stray
            // continuation bytes.
            n = 1;
        } else if (c0 >= 0xC2 && c0 <= 0xDF) {
            c = c0 & 0x1F;
            n = 2;
        } else if (c0 >= 0xE0 && c0 <= 0xEF) {
            c = c0 & 0x0F;
            n = 3;
        } else if (c0 >= 0xF0 && c0 <= 0xF4) {
            c = c0 & 0x07;
            n = 4;
        } else {
            return std::nullopt;
        }
        if (i + n > b.size()) return std::nullopt;  // cut inside a character
        for (std::size_t k = 1; k < n; ++k) {
            auto ck = static_cast<unsigned char>(b[i + k]);
            if ((ck & 0xC0) != 0x80) return std::nullopt;
            // Each further byte adds 6 bits. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
            c = (c << 6) | (ck & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c < 0xE000))
            return std::nullopt;
        appendUTF16(out, c);
        i += n;
    }
    return out;
}

// A null pointer makes a nil text. Malformed bytes throw here, as this constructor is meant for
// literals; bytes from outside belong in fromUTF8(), which returns nil.
String::String(const char* utf8) {
    if (!utf8) return;
    auto units = decodeUTF8(utf8);
    if (!units) throw std::invalid_argument("text literal is not UTF-8");
    p_ = std::make_shared<const StringObject>(std::move(*units));
}

String::String(const char8_t* utf8) : String(reinterpret_cast<const char*>(utf8)) {}

String String::fromUTF8(std::string_view bytes) {
    auto units = decodeUTF8(bytes);
    if (!units) return {};
    return String(std::make_shared<const StringObject>(std::move(*units)));
}

// Reads a field of fixed width that is ended by a zero byte only when the text is shorter. With
// width 4, "ab" and a zero give 2 bytes, while "abcd" gives all 4 without reading past the field.
// A character cut off at the width makes the result nil.
String String::fromUTF8Field(const char* field, std::size_t width) {
    if (!field) return {};
    const void* zero = std::memchr(field, 0, width);
    std::size_t n = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : width;
    return fromUTF8(std::string_view(field, n));
}

// The units are not checked. A lone surrogate is kept, and turns into U+FFFD when the text is
// converted to UTF-8.
String String::fromUTF16(std::u16string units) {
    return String(std::make_shared<const StringObject>(std::move(units)));
}

String String::fromGB18030(std::string_view bytes) {
    auto utf8 = convert("UTF-8", "GB18030", bytes);
    if (!utf8) return {};
    return fromUTF8(*utf8);
}

String String::fromObject(const Id& object) {
    // Shares the object instead of copying the text. Null and objects of other classes give nil.
    auto p = std::dynamic_pointer_cast<const StringObject>(object);
    return p ? String(std::move(p)) : String();
}

char16_t String::characterAt(std::size_t index) const {
    if (index >= length()) throw std::out_of_range("character index out of range");
    return p_->units[index];
}

const std::u16string& String::utf16() const {
    // Gives nil texts something to refer to, so callers can take the reference without checking
    // for nil first.
    static const std::u16string empty;
    return p_ ? p_->units : empty;
}

std::string String::utf8() const {
    return p_ ? toUTF8(p_->units) : std::string();
}

std::size_t String::utf8Length() const {
    // Converts the whole text to count its bytes, so the cost grows with the length.
    return utf8().size();
}

std::optional<std::string> String::gb18030() const {
    if (!p_) return std::nullopt;
    // Goes through UTF-8, so lone surrogates arrive as U+FFFD.
    return convert("GB18030", "UTF-8", utf8());
}

String String::substring(Range r) const {
    // Compares with the room left instead of adding location and length, because the sum could
    // wrap around and pass. In a text of 5 units, location 2 allows a length of up to 3; location
    // 5 with length 0 is valid.
    if (r.location > length() || r.length > length() - r.location)
        throw std::out_of_range("text range out of range");
    return fromUTF16(utf16().substr(r.location, r.length));
}

Range String::find(const String& what) const {
    auto pos = utf16().find(what.utf16());
    // A nil text is not found, though its empty units would match at 0. An empty text that is not
    // nil is found at 0 with length 0.
    if (pos == std::u16string::npos || what.isNil()) return {Range::notFound, 0};
    return {pos, what.length()};
}

// An empty prefix does not count as a match.
bool String::hasPrefix(const String& prefix) const {
    return !isNil() && !prefix.isEmpty() && utf16().starts_with(prefix.utf16());
}

// Nil counts as empty here, and the result is not nil even if both parts are.
String String::appending(const String& tail) const {
    return fromUTF16(utf16() + tail.utf16());
}

String String::replacing(Range r, const String& with) const {
    if (r.location > length() || r.length > length() - r.location)
        throw std::out_of_range("text range out of range");
    std::u16string s = utf16();
    s.replace(r.location, r.length, with.utf16());
    return fromUTF16(std::move(s));
}

// Removes what isBlank() accepts, so line breaks at the ends stay. A text of blanks alone becomes
// empty, not nil.
String String::trimmingWhitespace() const {
    if (!p_) return {};
    const auto& s = p_->units;
    std::size_t a = 0, b = s.size();
    while (a < b && isBlank(s[a])) ++a;
    while (b > a && isBlank(s[b - 1])) --b;
    return fromUTF16(s.substr(a, b - a));
}

String String::uppercased() const {
    if (!p_) return {};
    std::u16string out;
    const auto& s = p_->units;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = nextCodePoint(s, i);
        // Maps one code point to one, so a letter whose upper case is two letters does not expand.
        // Pairs are joined first because a single half has no upper case.
        auto u = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8Locale()));
        appendUTF16(out, u);
    }
    return fromUTF16(std::move(out));
}

// Reads leading digits and stops at the first other character: "12ab" gives 12, and a text without
// digits gives 0. Line breaks before the number are skipped too, unlike in trimmingWhitespace().
int32_t String::intValue() const {
    const auto& s = utf16();
    std::size_t i = 0;
    while (i < s.size() && (isBlank(s[i]) || s[i] == u'\n' || s[i] == u'\r')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    long long v = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        v = v * 10 + (s[i] - u'0');
        // Keeps v from overflowing on long runs of digits, since 2^32 times ten still fits.
        // "99999999999" is held at 4294967296 and then limited to 2147483647 below.
        if (v > 1LL << 32) v = 1LL << 32;  // far past either limit
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Goes through fmt one conversion at a time and hands numbers and C texts to snprintf after
// checking the argument's type, so a mismatch throws instead of being read as the wrong type.
// Arguments left over are ignored. The result is nil if fmt is null or the finished bytes are not
// UTF-8.
String String::formatArgs(const char* fmt, std::span<const FormatArg> args) {
    if (!fmt) return {};
    std::string out;
    std::size_t next = 0;
    auto take = [&]() -> const FormatArg& {
        if (next >= args.size()) throw std::invalid_argument("format needs more arguments");
        return args[next++];
    };
    // Numbers are written with a point whatever the user's locale is. uselocale changes the
    // calling thread alone, and the old locale must come back on both ways out, which is why the
    // catch below restores it and throws on.
    locale_t old = uselocale(cLocale());
    try {
        for (const char* p = fmt; *p;) {
            if (*p != '%') {
                out += *p++;
                continue;
            }
            const char* start = p++;
            if (*p == '%') {
                out += '%';
                ++p;
                continue;
            }
            while (*p && std::strchr("-+ #0", *p)) ++p;
            while (*p >= '0' && *p <= '9') ++p;
            if (*p == '.') {
                ++p;
                while (*p >= '0' && *p <= '9') ++p;
            }
            while (*p && std::strchr("hlLqjzt", *p)) ++p;
            char conv = *p;
            // The format ended after the percent sign or a modifier. Without this check, p would
            // step past the terminating zero.
            if (!conv) throw std::invalid_argument("format ends inside a conversion");
            ++p;
            std::string directive(start, static_cast<std::size_t>(p - start));
            // Length modifiers are dropped: every value is passed at full width.
            std::string base;
            for (char ch : directive)
                if (!std::strchr("hlLqjzt", ch)) base += ch;
            char buf[512];
            const FormatArg& a = take();
            if (conv == '@') {
                const String* const* s = std::get_if<const String*>(&a);
                if (!s) throw std::invalid_argument("%@ takes a text");
                // Flags and width before the @ are read but have no effect.
                out += (*s)->isNil() ? std::string("(null)") : (*s)->utf8();
                continue;
            }
            if (std::strchr("diouxXc", conv)) {
                // "%5ld" was cut to "%5d" and becomes "%5lld", matching the long long that is
                // passed. %c keeps its short form because it takes an int.
                std::string f = base.substr(0, base.size() - 1) + "ll" + conv;
                if (conv == 'c') f = base;
                long long v;
                if (auto* i = std::get_if<long long>(&a))
                    v = *i;
                else if (auto* u = std::get_if<unsigned long long>(&a))
                    v = static_cast<long long>(*u);
                else
                    throw std::invalid_argument("integer conversion needs an integer");
                if (conv == 'c')
                    std::snprintf(buf, sizeof buf, f.c_str(), static_cast<int>(v));
                else
                    std::snprintf(buf, sizeof buf, f.c_str(), v);
                out += buf;
            } else if (std::strchr("fFeEgGaA", conv)) {
                double v;
                if (auto* d = std::get_if<double>(&a))
                    v = *d;
                else if (auto* i = std::get_if<long long>(&a))
                    v = static_cast<double>(*i);
                else
                    throw std::invalid_argument("floating conversion needs a number");
                std::snprintf(buf, sizeof buf, base.c_str(), v);
                out += buf;
            } else if (conv == 's') {
                auto* s = std::get_if<const char*>(&a);
                if (!s) throw std::invalid_argument("%s takes a C text");
                std::string f = base;
                // The first call measures and the second writes, so a text of any length fits. The
                // extra byte takes the terminating zero, and resize() removes it again.
                int need = std::snprintf(nullptr, 0, f.c_str(), *s ? *s : "(null)");
                std::string tmp(static_cast<std::size_t>(need) + 1, '\0');
                std::snprintf(tmp.data(), tmp.size(), f.c_str(), *s ? *s : "(null)");
                tmp.resize(static_cast<std::size_t>(need));
                out += tmp;
            } else {
                throw std::invalid_argument("unknown format conversion");
            }
        }
    } catch (...) {
        uselocale(old);
        throw;
    }
    uselocale(old);
    return fromUTF8(out);
}

}  // namespace orvo::base
