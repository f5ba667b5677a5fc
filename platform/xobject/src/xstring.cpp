// xstring, UTF-8/UTF-16 conversion and the formatter.
#include "xobject/xstring.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xobject/xobject.h"

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16
// ---------------------------------------------------------------------------

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; advances i. Invalid sequences (overlong,
// surrogates, beyond U+10FFFF, truncated) give U+FFFD and consume one byte.
char32_t decodeUtf8(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int n;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        n = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= n; ++k) {
        if (i + static_cast<std::size_t>(k) >= s.size()) {
            ++i;
            return kReplacement;
        }
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<std::size_t>(n) + 1;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string xUtf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = decodeUtf8(text, i);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 | (v >> 10));
            out += static_cast<char16_t>(0xDC00 | (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string xUtf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;  // lone surrogate
        }
        appendUtf8(out, c);
    }
    return out;
}

// ---------------------------------------------------------------------------
// xstring
// ---------------------------------------------------------------------------

xstring::xstring(const char* text) {
    const auto v = reinterpret_cast<std::uintptr_t>(text);
    if (text == nullptr || v == XNULL_TEXT_MARKER) {
        mState = State::Null;
    } else if (v == XUNINIT_TEXT_MARKER) {
        mState = State::Uninit;
    } else {
        mState = State::Text;
        mText = text;
    }
}

xstring::xstring(const char16_t* wide) {
    const auto v = reinterpret_cast<std::uintptr_t>(wide);
    if (wide == nullptr || v == XNULL_TEXT_MARKER) {
        mState = State::Null;
    } else if (v == XUNINIT_TEXT_MARKER) {
        mState = State::Uninit;
    } else {
        mState = State::Text;
        mText = xUtf16ToUtf8(wide);
    }
}

xstring::xstring(std::u16string_view wide) : mState(State::Text), mText(xUtf16ToUtf8(wide)) {}

const char* xstring::c_str() const noexcept {
    switch (mState) {
        case State::Null:
            return reinterpret_cast<const char*>(XNULL_TEXT_MARKER);
        case State::Uninit:
            return reinterpret_cast<const char*>(XUNINIT_TEXT_MARKER);
        case State::Text:
            break;
    }
    return mText.c_str();
}

std::u16string xstring::wide() const { return xUtf8ToUtf16(mText); }

const char16_t* xstring::wstr() const {
    if (mState != State::Text)
        return nullptr;
    if (!mWideValid) {
        mWide = xUtf8ToUtf16(mText);
        mWideValid = true;
    }
    return mWide.c_str();
}

xstring& xstring::operator+=(const xstring& o) {
    mState = State::Text;
    mText += o.mText;
    mWideValid = false;
    return *this;
}

xstring& xstring::operator+=(const char* text) { return *this += xstring(text); }

int xstring::compare(const xstring& o) const noexcept {
    if (mState != o.mState)
        return mState < o.mState ? -1 : 1;
    const int c = mText.compare(o.mText);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

// Splits text into words at any of the separator characters.
std::vector<std::string_view> words(std::string_view text, const char* separators) {
    std::string_view seps = (separators && !xIsMarker(separators)) ? separators : " \t\n";
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && seps.find(text[i]) != std::string_view::npos)
            ++i;
        if (i >= text.size())
            break;
        std::size_t j = i;
        while (j < text.size() && seps.find(text[j]) == std::string_view::npos)
            ++j;
        out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

int xstring::GetNWords(const char* separators) const {
    return static_cast<int>(words(mText, separators).size());
}

xstring xstring::GetWord(int i, const char* separators) const {
    const auto w = words(mText, separators);
    if (i < 0 || static_cast<std::size_t>(i) >= w.size())
        return xstring();
    return xstring(w[static_cast<std::size_t>(i)]);
}

bool xstring::ToInt(int& out) const {
    if (mState != State::Text || mText.empty())
        return false;
    const char* s = mText.c_str();
    if (!(s[0] == '-' || s[0] == '+' || (s[0] >= '0' && s[0] <= '9')))
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    if ((s[0] == '-' || s[0] == '+') && (s[1] < '0' || s[1] > '9'))
        return false;
    out = static_cast<int>(v);
    return true;
}

int xstring::Substitute(const char* from, const char* to) {
    if (mState != State::Text || xIsNullOrMarker(from) || *from == '\0')
        return 0;
    const std::string_view f(from);
    const std::string_view t = xIsNullOrMarker(to) ? std::string_view() : std::string_view(to);
    std::string out;
    int n = 0;
    std::size_t i = 0;
    for (;;) {
        const std::size_t p = mText.find(f, i);
        if (p == std::string::npos)
            break;
        out.append(mText, i, p - i);
        out += t;
        i = p + f.size();
        ++n;
    }
    if (n == 0)
        return 0;
    out.append(mText, i, std::string::npos);
    mText = std::move(out);
    mWideValid = false;
    return n;
}

xstring& xstring::Printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    VPrintf(format, ap);
    va_end(ap);
    return *this;
}

xstring& xstring::VPrintf(const char* format, va_list args) {
    mText = xvformat(format, args);
    mState = State::Text;
    mWideValid = false;
    return *this;
}

// ---------------------------------------------------------------------------
// Formatter
//
// Each conversion is parsed whole first (flags, width, precision, length,
// conversion letter); only a complete, known conversion takes arguments, so a
// malformed or cut-off one never reads past the caller's arguments. Wide text
// is converted here; every other conversion goes to snprintf alone, with the
// width and precision written out as numbers.
// ---------------------------------------------------------------------------

namespace {

// Widest field a conversion may produce (width, or precision of a number).
// A wider one prints nothing (its arguments are still taken), so a huge
// width from an argument cannot exhaust memory.
constexpr int kMaxField = 1 << 20;

struct Spec {
    std::string flags;  // of "-+ #0'"
    bool widthStar = false;
    int width = -1;  // -1: none
    bool precisionStar = false;
    int precision = -1;     // -1: none
    char len = 0;           // h, H (hh), l, q (ll, I64), j, z (I), t, L, or 0
    bool wideText = false;  // w
    char conv = 0;
};

// Reads decimal digits, saturating at INT_MAX.
int readNumber(const char*& p) {
    int v = 0;
    while (*p >= '0' && *p <= '9') {
        const int d = *p++ - '0';
        v = v > (INT_MAX - d) / 10 ? INT_MAX : v * 10 + d;
    }
    return v;
}

// Parses the conversion after its '%'; p ends after the conversion letter
// (or at the terminating NUL, with conv 0).
Spec parseSpec(const char*& p) {
    Spec s;
    while (*p && std::strchr("-+ #0'", *p))
        s.flags += *p++;
    if (*p == '*') {
        s.widthStar = true;
        ++p;
    } else if (*p >= '0' && *p <= '9') {
        s.width = readNumber(p);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            s.precisionStar = true;
            ++p;
        } else {
            s.precision = readNumber(p);
        }
    }
    // Length modifiers: C99 and the Windows ones (w, I64, I32, I).
    for (;;) {
        if (*p == 'h') {
            s.len = s.len == 'h' ? 'H' : 'h';
            ++p;
        } else if (*p == 'l') {
            s.len = s.len == 'l' ? 'q' : 'l';
            ++p;
        } else if (*p == 'j' || *p == 'z' || *p == 't' || *p == 'L') {
            s.len = *p++;
        } else if (*p == 'w') {
            s.wideText = true;
            ++p;
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            s.len = 'q';
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            s.len = 0;
            p += 3;
        } else if (p[0] == 'I') {
            s.len = 'z';
            ++p;
        } else {
            break;
        }
    }
    s.conv = *p;
    if (*p)
        ++p;
    return s;
}

bool isKnownConversion(char c) {
    return c != 0 && std::strchr("sScCdiouxXeEfFgGaApn%", c) != nullptr;
}

// The printf spec for snprintf: flags, width, precision; the caller adds
// the length and the letter.
std::string cSpec(const Spec& s, bool withWidth) {
    std::string spec(1, '%');
    spec += s.flags;
    if (withWidth && s.width >= 0)
        spec += std::to_string(s.width);
    if (s.precision >= 0) {
        spec += '.';
        spec += std::to_string(s.precision);
    }
    return spec;
}

// Formats one conversion with the C library.
template <class T>
std::string formatOne(const std::string& spec, T value) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
    if (n < 0)
        return std::string();
    if (static_cast<std::size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

bool hasFlag(const Spec& s, char f) { return s.flags.find(f) != std::string::npos; }

// Pads or cuts text as %s with the given width and precision would. With
// `whole`, the cut never splits a UTF-8 character.
void formatText(std::string& out, std::string_view text, const Spec& s, bool whole) {
    if (s.precision >= 0 && static_cast<std::size_t>(s.precision) < text.size()) {
        std::size_t k = static_cast<std::size_t>(s.precision);
        if (whole)
            while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80)
                --k;
        text = text.substr(0, k);
    }
    const std::size_t pad =
        s.width > 0 && static_cast<std::size_t>(s.width) > text.size() ? s.width - text.size() : 0;
    const bool left = hasFlag(s, '-');
    if (!left)
        out.append(pad, ' ');
    out += text;
    if (left)
        out.append(pad, ' ');
}

// A real in the exponent forms of the Windows C library: at least three
// exponent digits ("1.0e+000"). The number is formatted without its width,
// the exponent widened, and the width applied as printf would.
template <class T>
void formatReal(std::string& out, const Spec& s, const char* mod, T value) {
    const bool exponent = std::strchr("eEgG", s.conv) != nullptr;
    std::string spec = cSpec(s, !exponent);
    spec += mod;
    spec += s.conv;
    std::string text = formatOne(spec, value);
    const bool finite = std::isfinite(static_cast<long double>(value));
    if (!exponent) {
        out += text;
        return;
    }
    if (finite) {
        const std::size_t e = text.find_last_of("eE");
        if (e != std::string::npos && e + 2 < text.size() &&
            (text[e + 1] == '+' || text[e + 1] == '-') && text.size() - (e + 2) < 3)
            text.insert(e + 2, 3 - (text.size() - (e + 2)), '0');
    }
    const std::size_t width = s.width > 0 ? static_cast<std::size_t>(s.width) : 0;
    if (text.size() < width) {
        const std::size_t pad = width - text.size();
        if (hasFlag(s, '-')) {
            text.append(pad, ' ');
        } else if (hasFlag(s, '0') && finite) {
            const std::size_t at = !text.empty() && std::strchr("+- ", text[0]) ? 1 : 0;
            text.insert(at, pad, '0');
        } else {
            text.insert(0, pad, ' ');
        }
    }
    out += text;
}

}  // namespace

std::string xvformat(const char* format, va_list args) {
    std::string out;
    if (xIsNullOrMarker(format))
        return out;
    va_list ap;
    va_copy(ap, args);
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* q = std::strchr(p, '%');
            const std::size_t n = q ? static_cast<std::size_t>(q - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        const char* start = p++;
        Spec s = parseSpec(p);
        if (!isKnownConversion(s.conv)) {
            out.append(start, static_cast<std::size_t>(p - start));  // kept as text, takes nothing
            continue;
        }
        if (s.conv == '%') {
            out += '%';
            continue;
        }
        if (s.widthStar) {
            const int w = va_arg(ap, int);
            if (w < 0) {
                s.flags += '-';
                s.width = w == INT_MIN ? INT_MAX : -w;
            } else {
                s.width = w;
            }
        }
        if (s.precisionStar) {
            const int pr = va_arg(ap, int);
            s.precision = pr < 0 ? -1 : pr;
        }
        const bool text = s.conv == 's' || s.conv == 'S' || s.conv == 'c' || s.conv == 'C';
        const bool tooWide = s.width > kMaxField || (!text && s.precision > kMaxField);
        switch (s.conv) {
            case 's':
            case 'S': {
                const bool wide = s.conv == 'S' ? s.len != 'h' : (s.wideText || s.len == 'l');
                std::string utf8;
                bool valid = true;
                // With a precision the text need not end within it: nothing past
                // the precision is read (each UTF-16 unit gives at least one byte).
                const std::size_t limit =
                    s.precision >= 0 ? static_cast<std::size_t>(s.precision) : SIZE_MAX;
                if (wide) {
                    const auto* w = va_arg(ap, const char16_t*);
                    if (xIsNullOrMarker(w)) {
                        valid = false;
                    } else if (!tooWide) {
                        std::size_t n = 0;
                        while (n < limit && w[n] != u'\0')
                            ++n;
                        utf8 = xUtf16ToUtf8(std::u16string_view(w, n));
                    }
                } else {
                    const char* t = va_arg(ap, const char*);
                    if (xIsNullOrMarker(t))
                        valid = false;
                    else if (!tooWide)
                        utf8.assign(t, limit == SIZE_MAX ? std::strlen(t) : strnlen(t, limit));
                }
                if (tooWide)
                    break;
                formatText(out, valid ? std::string_view(utf8) : std::string_view("(null)"), s,
                           wide);
                break;
            }
            case 'c':
            case 'C': {
                const int c = va_arg(ap, int);
                if (tooWide)
                    break;
                const bool wide = s.conv == 'C' ? s.len != 'h' : (s.wideText || s.len == 'l');
                std::string one;
                if (wide)
                    one = xUtf16ToUtf8(std::u16string(1, static_cast<char16_t>(c)));
                else
                    one.assign(1, static_cast<char>(c));
                Spec noPrecision = s;
                noPrecision.precision = -1;
                formatText(out, one, noPrecision, false);
                break;
            }
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X': {
                std::string spec = cSpec(s, true);
                switch (s.len) {
                    case 'h':
                        spec += "h";
                        break;
                    case 'H':
                        spec += "hh";
                        break;
                    case 'l':
                        spec += "l";
                        break;
                    case 'q':
                    case 'L':
                        spec += "ll";
                        break;
                    case 'j':
                        spec += "j";
                        break;
                    case 'z':
                        spec += "z";
                        break;
                    case 't':
                        spec += "t";
                        break;
                    default:
                        break;
                }
                spec += s.conv;
                std::string one;
                if (s.len == 'q' || s.len == 'L') {
                    const auto v = va_arg(ap, long long);
                    if (!tooWide)
                        one = formatOne(spec, v);
                } else if (s.len == 'l') {
                    const auto v = va_arg(ap, long);
                    if (!tooWide)
                        one = formatOne(spec, v);
                } else if (s.len == 'z') {
                    const auto v = va_arg(ap, std::size_t);
                    if (!tooWide)
                        one = formatOne(spec, v);
                } else if (s.len == 'j') {
                    const auto v = va_arg(ap, intmax_t);
                    if (!tooWide)
                        one = formatOne(spec, v);
                } else if (s.len == 't') {
                    const auto v = va_arg(ap, ptrdiff_t);
                    if (!tooWide)
                        one = formatOne(spec, v);
                } else {
                    const auto v = va_arg(ap, int);
                    if (!tooWide)
                        one = formatOne(spec, v);
                }
                out += one;
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                if (s.len == 'L') {
                    const auto v = va_arg(ap, long double);
                    if (!tooWide)
                        formatReal(out, s, "L", v);
                } else {
                    const auto v = va_arg(ap, double);
                    if (!tooWide)
                        formatReal(out, s, "", v);
                }
                break;
            }
            case 'p': {
                void* v = va_arg(ap, void*);
                if (!tooWide)
                    out += formatOne(cSpec(s, true) + 'p', v);
                break;
            }
            case 'n':
                (void)va_arg(ap, void*);  // refused: it would write through an argument
                break;
            default:
                break;
        }
    }
    va_end(ap);
    return out;
}

std::string xformat(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = xvformat(format, ap);
    va_end(ap);
    return s;
}
