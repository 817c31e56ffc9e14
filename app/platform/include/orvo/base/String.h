// Immutable text shared by reference, measured in UTF-16 code units.
//
// A String is a handle: copying it shares one text object, and a default
// String is absent (no text at all, as opposed to the empty text). Lengths,
// ranges and characterAt count UTF-16 units, so a character outside the
// Basic Multilingual Plane counts 2. Conversions that can fail (UTF-8 or
// GB 18030 bytes that do not decode) give an absent String.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <orvo/base/Object.h>

namespace orvo::base {

struct Range {
    static constexpr std::size_t notFound = static_cast<std::size_t>(-1);
    std::size_t location = 0;
    std::size_t length = 0;
    std::size_t end() const { return location + length; }
    bool found() const { return location != notFound; }
    friend bool operator==(const Range&, const Range&) = default;
};

// The shared text behind a String.
class StringObject : public Object {
    ORVO_OBJECT(StringObject, Object)
public:
    explicit StringObject(std::u16string units) : units(std::move(units)) {}
    const std::u16string units;
};

class String;
// One argument of String::format.
using FormatArg = std::variant<long long, unsigned long long, double, const char*, const String*>;

class String {
public:
    String() = default;
    // Text from a UTF-8 literal; throws std::invalid_argument when it is not UTF-8.
    String(const char* utf8);
    String(const char8_t* utf8);

    static String fromUTF8(std::string_view bytes);
    // The bytes of a fixed-size field up to its first zero (or all of them).
    static String fromUTF8Field(const char* field, std::size_t width);
    template <std::size_t N>
    static String fromUTF8Field(const char (&field)[N]) {
        return fromUTF8Field(field, N);
    }
    static String fromUTF16(std::u16string units);
    static String fromGB18030(std::string_view bytes);
    static String fromObject(const Id& object);

    // printf-style formatting in the C locale whatever the process locale;
    // "%@" takes a String (an absent one prints "(null)").
    template <class... A>
    static String format(const char* fmt, const A&... args) {
        const FormatArg list[] = {FormatArg{}, toArg(args)...};
        return formatArgs(fmt, std::span<const FormatArg>(list + 1, sizeof...(A)));
    }
    static String formatArgs(const char* fmt, std::span<const FormatArg> args);

    bool isNil() const { return !p_; }
    bool isEmpty() const { return length() == 0; }
    std::size_t length() const { return p_ ? p_->units.size() : 0; }
    char16_t characterAt(std::size_t index) const;  // throws past the end
    const std::u16string& utf16() const;
    std::string utf8() const;  // "" for an absent text
    std::size_t utf8Length() const;
    // GB 18030 bytes; nullopt for an absent text.
    std::optional<std::string> gb18030() const;

    String substring(Range range) const;  // throws std::out_of_range
    String substringFrom(std::size_t index) const { return substring({index, length() - index}); }
    String substringTo(std::size_t index) const { return substring({0, index}); }
    Range find(const String& what) const;
    bool contains(const String& what) const { return find(what).found(); }
    bool hasPrefix(const String& prefix) const;
    String appending(const String& tail) const;
    String replacing(Range range, const String& with) const;
    // Without Unicode space separators and tabs at both ends (line breaks stay).
    String trimmingWhitespace() const;
    String uppercased() const;
    // The leading decimal integer after optional blanks and a sign, 0 when
    // there is none; values beyond 32 bits saturate.
    int32_t intValue() const;

    // Both present and the same text.
    bool isEqual(const String& other) const {
        return p_ && other.p_ && p_->units == other.p_->units;
    }
    // Same presence and the same text.
    friend bool operator==(const String& a, const String& b) {
        return (!a.p_ && !b.p_) || a.isEqual(b);
    }
    // One shared text object.
    bool sameObject(const String& other) const { return p_ == other.p_; }
    Id object() const { return std::const_pointer_cast<StringObject>(p_); }

private:
    explicit String(std::shared_ptr<const StringObject> p) : p_(std::move(p)) {}
    template <class T>
    static FormatArg toArg(const T& v) {
        if constexpr (std::is_same_v<T, String>) {
            return FormatArg{&v};
        } else if constexpr (std::is_same_v<T, bool>) {
            return FormatArg{static_cast<long long>(v)};
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
            return FormatArg{static_cast<long long>(v)};
        } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
            return FormatArg{static_cast<unsigned long long>(v)};
        } else if constexpr (std::is_floating_point_v<T>) {
            return FormatArg{static_cast<double>(v)};
        } else {
            return FormatArg{static_cast<const char*>(v)};
        }
    }

    std::shared_ptr<const StringObject> p_;
};

// UTF-8 bytes of text that may not be valid: nullopt when they are not.
std::optional<std::u16string> decodeUTF8(std::string_view bytes);

}  // namespace orvo::base
