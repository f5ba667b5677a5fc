// Text to number conversions of the serialisation library (XML Schema forms).

#include "cipsoap/s11ntext.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// Turns message text into int, bool and double values, and tells the caller by the return value
// whether that worked. Each conversion runs in the same order: takeMarker settles the pointer
// markers, trimmed strips XML white space, then come the special words and last the number itself.
// The marker step has to be first, because the marker values 1 and 2 are not addresses that can be
// read. On failure the caller's variable keeps its old value.
constexpr std::uintptr_t kNullTextMarker = 1;
constexpr std::uintptr_t kUninitTextMarker = 2;

enum class Marker { None, Null, Uninit, Invalid };

// Classifies the marker pointers and the marker text.
Marker markerOf(const char* text) {
    const auto v = reinterpret_cast<std::uintptr_t>(text);
    if (text == nullptr)
        return Marker::Invalid;
    if (v == kNullTextMarker)
        return Marker::Null;
    if (v == kUninitTextMarker)
        return Marker::Uninit;
    return Marker::None;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(const char* text) {
    // Finds the length by scanning for the terminating zero, so text has to be a readable string
    // and not one of the markers.
    std::string_view s(text);
    while (!s.empty() && isXmlSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isXmlSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when s is an xsd:double mantissa/exponent form (not INF/NaN).
bool isDecimalForm(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t intDigits = 0, fracDigits = 0;
    while (i < s.size() && isDigit(s[i]))
        ++i, ++intDigits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++fracDigits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while "." and "+" fail
    // here.
    if (intDigits + fracDigits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    // Leftover characters make the form invalid, as in "1.5x" or "1e5 2".
    return i == s.size();
}

// The pointer markers decide the result on their own: null and uninitialised store their
// sentinel. Empty when `text` is a real text, to be parsed by the caller.
template <class T>
std::optional<bool> takeMarker(const char* text, T* out, T nullValue, T uninitValue) {
    switch (markerOf(text)) {
        case Marker::Invalid:
            return false;
        case Marker::Null:
            *out = nullValue;
            return true;
        case Marker::Uninit:
            *out = uninitValue;
            return true;
        case Marker::None:
            break;
    }
    return std::nullopt;
}

}  // namespace

bool cipS11nStringToInt(const char* text, int* out) {
    // The test asks whether a result is present, not whether it is true: a null pointer gives a
    // present false, which is returned as a failure.
    if (const auto marked = takeMarker<int>(text, out, CIPS11N_INT_NULL, CIPS11N_INT_UNINIT))
        return *marked;
    std::string_view s = trimmed(text);
    if (s == CIPS11N_UNINIT_TEXT) {
        *out = CIPS11N_INT_UNINIT;
        return true;
    }
    // std::from_chars takes a minus sign but no plus, so the plus is removed here. " +42 " becomes
    // "42", and a lone "+" becomes empty and is refused below.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && !isDigit(s.front()))
            return false;  // "+-1"
    }
    if (s.empty())
        return false;
    int value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
    // A value outside the range of int sets ec, and trailing characters as in "12x" leave end
    // short of the end of the text.
    if (ec != std::errc() || end != s.data() + s.size())
        return false;
    *out = value;
    return true;
}

bool cipS11nStringToBool(const char* text, unsigned char* out) {
    if (const auto marked =
            takeMarker<unsigned char>(text, out, CIPS11N_BOOL_NULL, CIPS11N_BOOL_UNINIT))
        return *marked;
    const std::string_view s = trimmed(text);
    // The words are compared exactly, so "TRUE" or "01" is refused.
    if (s == "true" || s == "1") {
        *out = 1;
    } else if (s == "false" || s == "0") {
        *out = 0;
    } else if (s == CIPS11N_UNINIT_TEXT) {
        *out = CIPS11N_BOOL_UNINIT;
    } else {
        return false;
    }
    return true;
}

bool cipS11nStringToReal(const char* text, double* out) {
    if (const auto marked = takeMarker<double>(text, out, CIPS11N_REAL_NULL, CIPS11N_REAL_UNINIT))
        return *marked;
    std::string_view s = trimmed(text);
    if (s == CIPS11N_UNINIT_TEXT) {
        *out = CIPS11N_REAL_UNINIT;
        return true;
    }
    if (s == "INF" || s == "+INF") {
        *out = __builtin_huge_val();
        return true;
    }
    if (s == "-INF") {
        *out = -__builtin_huge_val();
        return true;
    }
    if (s == "NaN") {
        *out = __builtin_nan("");
        return true;
    }
    // std::from_chars would also accept spellings such as "inf" and "nan", so the form is checked
    // first. Passing it also means that s has a digit, which makes front() below valid.
    if (!isDecimalForm(s))
        return false;
    if (s.front() == '+')
        s.remove_prefix(1);
    double value = 0;
    auto [end, ec] =
        std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // A number too large for a double, such as "1e999", has a valid form but fails here.
    if (ec != std::errc() || end != s.data() + s.size())
        return false;
    *out = value;
    return true;
}
