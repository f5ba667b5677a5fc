// The base library's formatting engine (btk/format.h) and the printers on it.
//
// Divisions, in order:
//   1. engine: parsing, the conversion families, the loop
//   2. strings and buffers
//   3. stdio wrappers
#include "btk/format.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "btk/text.h"
#include "utf.h"

// ---------------------------------------------------------------------------
// 1. engine: parsing, the conversion families, the loop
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

// Null, or the object model's marker pointers 1 and 2 (never real texts).
bool isNullText(const void* p) { return reinterpret_cast<std::uintptr_t>(p) <= 2; }

std::string narrowOf(std::u16string_view w) {
    std::string out;
    btk::utf::toUtf8(w, out, true);
    return out;
}

// One conversion of a format text, parsed: %[flags][width][.precision][length]letter.
struct Conversion {
    std::string flags;  // of "-+ #0'"
    bool widthStar = false;
    int width = -1;  // -1: none
    bool precisionStar = false;
    int precision = -1;     // -1: none
    char len = 0;           // h, H (hh), l, q (ll, I64), j, z (I), t, L, or 0
    bool wideText = false;  // w
    char letter = 0;        // the conversion letter (0: the text ended)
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
// (or at the terminating NUL, with letter 0).
Conversion parseConversion(const char*& p) {
    Conversion cv;
    while (*p && std::strchr("-+ #0'", *p))
        cv.flags += *p++;
    if (*p == '*') {
        cv.widthStar = true;
        ++p;
    } else if (*p >= '0' && *p <= '9') {
        cv.width = readNumber(p);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            cv.precisionStar = true;
            ++p;
        } else {
            cv.precision = readNumber(p);
        }
    }
    // Length modifiers: C99 and the Windows ones (w, I64, I32, I).
    for (;;) {
        if (*p == 'h') {
            cv.len = cv.len == 'h' ? 'H' : 'h';
            ++p;
        } else if (*p == 'l') {
            cv.len = cv.len == 'l' ? 'q' : 'l';
            ++p;
        } else if (*p == 'j' || *p == 'z' || *p == 't' || *p == 'L') {
            cv.len = *p++;
        } else if (*p == 'w') {
            cv.wideText = true;
            ++p;
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            cv.len = 'q';
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            cv.len = 0;
            p += 3;
        } else if (p[0] == 'I') {
            cv.len = 'z';
            ++p;
        } else {
            break;
        }
    }
    cv.letter = *p;
    if (*p)
        ++p;
    return cv;
}

bool isKnownConversion(char c) {
    return c != 0 && std::strchr("sScCdiouxXeEfFgGaApn%", c) != nullptr;
}

// The printf directive for snprintf: "%", flags, width, precision; the caller adds
// the length and the letter.
std::string printfDirective(const Conversion& cv, bool withWidth) {
    std::string directive(1, '%');
    directive += cv.flags;
    if (withWidth && cv.width >= 0)
        directive += std::to_string(cv.width);
    if (cv.precision >= 0) {
        directive += '.';
        directive += std::to_string(cv.precision);
    }
    return directive;
}

// Formats one conversion with the C library.
template <class T>
std::string formatOne(const std::string& directive, T value) {
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, directive.c_str(), value);
    if (n < 0)
        return std::string();
    if (static_cast<std::size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), directive.c_str(), value);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

bool hasFlag(const Conversion& cv, char f) { return cv.flags.find(f) != std::string::npos; }

// Pads or cuts text as %s with the given width and precision would. With
// `whole`, the cut never splits a UTF-8 character.
void formatText(std::string& out, std::string_view text, const Conversion& cv, bool whole) {
    if (cv.precision >= 0 && static_cast<std::size_t>(cv.precision) < text.size()) {
        std::size_t k = static_cast<std::size_t>(cv.precision);
        if (whole)
            while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80)
                --k;
        text = text.substr(0, k);
    }
    const std::size_t pad = cv.width > 0 && static_cast<std::size_t>(cv.width) > text.size()
                                ? cv.width - text.size()
                                : 0;
    const bool left = hasFlag(cv, '-');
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
void formatReal(std::string& out, const Conversion& cv, const char* mod, T value) {
    const bool exponent = std::strchr("eEgG", cv.letter) != nullptr;
    std::string directive = printfDirective(cv, !exponent);
    directive += mod;
    directive += cv.letter;
    std::string text = formatOne(directive, value);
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
    const std::size_t width = cv.width > 0 ? static_cast<std::size_t>(cv.width) : 0;
    if (text.size() < width) {
        const std::size_t pad = width - text.size();
        if (hasFlag(cv, '-')) {
            text.append(pad, ' ');
        } else if (hasFlag(cv, '0') && finite) {
            const std::size_t at = !text.empty() && std::strchr("+- ", text[0]) ? 1 : 0;
            text.insert(at, pad, '0');
        } else {
            text.insert(0, pad, ' ');
        }
    }
    out += text;
}

// The most bytes of text, at most `precision`, made of whole characters by
// the core's character lengths.
int cutByCharLength(const std::string& text, int precision, int (*charLength)(const char*)) {
    std::size_t k = 0;
    while (k < text.size()) {
        const int n = charLength(text.c_str() + k);
        if (n <= 0 || k + static_cast<std::size_t>(n) > static_cast<std::size_t>(precision))
            break;
        k += static_cast<std::size_t>(n);
    }
    return static_cast<int>(k);
}

// The conversion families. Each takes its arguments from *ap (a pointer to
// the engine's list, so the engine goes on after them) and, unless the
// conversion is too wide (`tooWide`: its arguments are taken, nothing is
// printed), appends its text to out.

// %s and %S: narrow or UTF-16 text, cut at the precision.
void convertText(std::string& out, const Conversion& cv, bool tooWide, va_list* ap,
                 const btkLegacyFormatCallbacks* legacy) {
    const bool wide = cv.letter == 'S' ? cv.len != 'h' : (cv.wideText || cv.len == 'l');
    std::string utf8;
    bool valid = true;
    // With a precision the text need not end within it: nothing past
    // the precision is read (each UTF-16 unit gives at least one byte).
    const std::size_t limit = cv.precision >= 0 ? static_cast<std::size_t>(cv.precision) : SIZE_MAX;
    if (wide) {
        const auto* w = va_arg(*ap, const char16_t*);
        if (isNullText(w)) {
            valid = false;
        } else if (!tooWide) {
            std::size_t n = 0;
            while (n < limit && w[n] != u'\0')
                ++n;
            if (legacy && legacy->wideToNarrow) {
                const std::u16string copy(w, n);
                std::string buf(4 * n + 1, '\0');
                if (legacy->wideToNarrow(buf.data(), copy.c_str()))
                    utf8.assign(buf.c_str());
            } else {
                utf8 = narrowOf(std::u16string_view(w, n));
            }
        }
    } else {
        const char* t = va_arg(*ap, const char*);
        if (isNullText(t))
            valid = false;
        else if (!tooWide)
            utf8.assign(t, limit == SIZE_MAX ? std::strlen(t) : strnlen(t, limit));
    }
    // Outside unicode mode the core decides where a precision may
    // cut its narrow text.
    if (legacy && valid && !tooWide && cv.precision >= 0 &&
        static_cast<std::size_t>(cv.precision) < utf8.size() + 1) {
        int keep = -1;
        if (legacy->cutForPrecision)
            keep = legacy->cutForPrecision(utf8.c_str(), cv.precision);
        else if (legacy->charLength)
            keep = cutByCharLength(utf8, cv.precision, legacy->charLength);
        if (keep >= 0 && static_cast<std::size_t>(keep) < utf8.size())
            utf8.resize(static_cast<std::size_t>(keep));
    }
    if (tooWide)
        return;
    formatText(out, valid ? std::string_view(utf8) : std::string_view("(null)"), cv,
               wide || legacy);
}

// %c and %C: one narrow or UTF-16 character; a precision does not apply.
void convertChar(std::string& out, const Conversion& cv, bool tooWide, va_list* ap) {
    const int c = va_arg(*ap, int);
    if (tooWide)
        return;
    const bool wide = cv.letter == 'C' ? cv.len != 'h' : (cv.wideText || cv.len == 'l');
    std::string one;
    if (wide)
        one = narrowOf(std::u16string(1, static_cast<char16_t>(c)));
    else
        one.assign(1, static_cast<char>(c));
    Conversion noPrecision = cv;
    noPrecision.precision = -1;
    formatText(out, one, noPrecision, false);
}

// The C length modifier of a parsed length.
const char* integerLength(char len) {
    switch (len) {
        case 'h':
            return "h";
        case 'H':
            return "hh";
        case 'l':
            return "l";
        case 'q':
        case 'L':
            return "ll";
        case 'j':
            return "j";
        case 'z':
            return "z";
        case 't':
            return "t";
        default:
            return "";
    }
}

// Takes an integer argument of type T and formats it unless too wide.
template <class T>
std::string integerArgument(const std::string& directive, bool tooWide, va_list* ap) {
    const auto v = va_arg(*ap, T);
    return tooWide ? std::string() : formatOne(directive, v);
}

// %d %i %o %u %x %X: integers of every length, through snprintf.
void convertInteger(std::string& out, const Conversion& cv, bool tooWide, va_list* ap) {
    std::string directive = printfDirective(cv, true);
    directive += integerLength(cv.len);
    directive += cv.letter;
    if (cv.len == 'q' || cv.len == 'L')
        out += integerArgument<long long>(directive, tooWide, ap);
    else if (cv.len == 'l')
        out += integerArgument<long>(directive, tooWide, ap);
    else if (cv.len == 'z')
        out += integerArgument<std::size_t>(directive, tooWide, ap);
    else if (cv.len == 'j')
        out += integerArgument<intmax_t>(directive, tooWide, ap);
    else if (cv.len == 't')
        out += integerArgument<ptrdiff_t>(directive, tooWide, ap);
    else
        out += integerArgument<int>(directive, tooWide, ap);
}

// %e %E %f %F %g %G %a %A: doubles, or long doubles with L.
void convertReal(std::string& out, const Conversion& cv, bool tooWide, va_list* ap) {
    if (cv.len == 'L') {
        const auto v = va_arg(*ap, long double);
        if (!tooWide)
            formatReal(out, cv, "L", v);
    } else {
        const auto v = va_arg(*ap, double);
        if (!tooWide)
            formatReal(out, cv, "", v);
    }
}

// %p: a pointer as the C library writes it.
void convertPointer(std::string& out, const Conversion& cv, bool tooWide, va_list* ap) {
    void* v = va_arg(*ap, void*);
    if (!tooWide)
        out += formatOne(printfDirective(cv, true) + 'p', v);
}

// Takes the widths and precisions given as arguments ('*'); a negative width
// is a left-justified one, a negative precision none.
void takeStarArguments(Conversion& cv, va_list* ap) {
    if (cv.widthStar) {
        const int w = va_arg(*ap, int);
        if (w < 0) {
            cv.flags += '-';
            cv.width = w == INT_MIN ? INT_MAX : -w;
        } else {
            cv.width = w;
        }
    }
    if (cv.precisionStar) {
        const int pr = va_arg(*ap, int);
        cv.precision = pr < 0 ? -1 : pr;
    }
}

std::string formatEngine(const char* format, va_list args, const btkLegacyFormatCallbacks* legacy) {
    std::string out;
    if (isNullText(format))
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
        Conversion cv = parseConversion(p);
        if (!isKnownConversion(cv.letter)) {
            out.append(start, static_cast<std::size_t>(p - start));  // kept as text, takes nothing
            continue;
        }
        if (cv.letter == '%') {
            out += '%';
            continue;
        }
        takeStarArguments(cv, &ap);
        const bool text =
            cv.letter == 's' || cv.letter == 'S' || cv.letter == 'c' || cv.letter == 'C';
        const bool tooWide = cv.width > kMaxField || (!text && cv.precision > kMaxField);
        switch (cv.letter) {
            case 's':
            case 'S':
                convertText(out, cv, tooWide, &ap, legacy);
                break;
            case 'c':
            case 'C':
                convertChar(out, cv, tooWide, &ap);
                break;
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                convertInteger(out, cv, tooWide, &ap);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                convertReal(out, cv, tooWide, &ap);
                break;
            case 'p':
                convertPointer(out, cv, tooWide, &ap);
                break;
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

}  // namespace

// ---------------------------------------------------------------------------
// 2. strings and buffers
// ---------------------------------------------------------------------------

std::string btkVFormat(const char* format, va_list args) {
    return formatEngine(format, args, nullptr);
}

std::string btkFormat(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = formatEngine(format, ap, nullptr);
    va_end(ap);
    return s;
}

namespace {

// Hands the text out as kdx_vsnprintf_low does; a capacity cuts it at a
// whole character.
char* deliver(char* dst, int size, std::string text, const btkLegacyFormatCallbacks* legacy) {
    if (size >= 0) {
        if (size == 0)
            return dst;
        const std::size_t cap = static_cast<std::size_t>(size) - 1;
        if (text.size() > cap) {
            std::size_t k = cap;
            if (legacy && legacy->charLength) {
                k = static_cast<std::size_t>(
                    cutByCharLength(text, static_cast<int>(cap), legacy->charLength));
            } else {
                while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80)
                    --k;
            }
            text.resize(k);
        }
    }
    if (!dst) {
        static thread_local std::string owned;
        owned = std::move(text);
        return owned.data();
    }
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return dst;
}

}  // namespace

char* kdx_vsnprintf_low(char* dst, int size, const char* format, va_list args) {
    if (isNullText(format))
        return nullptr;
    return deliver(dst, size, formatEngine(format, args, nullptr), nullptr);
}

char* kdx_vsnprintf_low_legacy(char* dst, int size, const char* format,
                               const btkLegacyFormatCallbacks* callbacks, va_list args) {
    if (isNullText(format))
        return nullptr;
    return deliver(dst, size, formatEngine(format, args, callbacks), callbacks);
}

int btk_vsnprintf(char* dst, std::size_t size, const char* format, va_list args) {
    const std::string text = formatEngine(format, args, nullptr);
    if (dst && size > 0) {
        const std::size_t n = text.size() < size ? text.size() : size - 1;
        std::memcpy(dst, text.data(), n);
        dst[n] = '\0';
    }
    return text.size() > INT_MAX ? -1 : static_cast<int>(text.size());
}

int btk_sprintf(char* dst, const char* format, ...) {
    if (!dst)
        return -1;
    va_list ap;
    va_start(ap, format);
    const std::string text = formatEngine(format, ap, nullptr);
    va_end(ap);
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

int btk_vswprintf(char16_t* dst, int size, const char16_t* format, va_list args) {
    if (!dst || isNullText(format) || size == 0)
        return -1;
    std::string narrowFormat;
    btk::utf::toUtf8(std::u16string_view(format), narrowFormat, true);
    std::u16string text;
    btk::utf::toUtf16(formatEngine(narrowFormat.c_str(), args, nullptr), text, true);
    if (size > 0 && text.size() >= static_cast<std::size_t>(size)) {
        std::size_t k = static_cast<std::size_t>(size) - 1;
        if (k > 0 && text[k - 1] >= 0xD800 && text[k - 1] <= 0xDBFF)
            --k;  // never half a pair
        std::memcpy(dst, text.data(), k * sizeof(char16_t));
        dst[k] = u'\0';
        return -1;
    }
    std::memcpy(dst, text.data(), text.size() * sizeof(char16_t));
    dst[text.size()] = u'\0';
    return static_cast<int>(text.size());
}

// ---------------------------------------------------------------------------
// 3. stdio wrappers
// ---------------------------------------------------------------------------

FILE* btk_get_stdin() { return stdin; }
FILE* btk_get_stdout() { return stdout; }
FILE* btk_get_stderr() { return stderr; }

int btk_vfprintf(FILE* stream, const char* format, va_list args) {
    if (!stream)
        return -1;
    const std::string text = formatEngine(format, args, nullptr);
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size())
        return -1;
    return static_cast<int>(text.size());
}

int btk_fprintf(FILE* stream, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = btk_vfprintf(stream, format, ap);
    va_end(ap);
    return n;
}

int btk_fputs(const char* text, FILE* stream) {
    if (!text || !stream)
        return -1;
    return std::fputs(text, stream) < 0 ? -1 : 0;
}

char* btk_fgets(char* buf, int size, FILE* stream) {
    if (!buf || size <= 0 || !stream)
        return nullptr;
    return std::fgets(buf, size, stream);
}

int btk_fgetc(FILE* stream) { return stream ? std::fgetc(stream) : EOF; }

int btk_fflush(FILE* stream) { return std::fflush(stream); }

char16_t* btk_fgetws(char16_t* buf, int size, FILE* stream) {
    if (!buf || size <= 0 || !stream)
        return nullptr;
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    std::size_t n = 0;
    bool any = false;
    while (n < room) {
        int c = std::fgetc(stream);
        if (c == EOF)
            break;
        any = true;
        unsigned char bytes[4] = {static_cast<unsigned char>(c)};
        std::size_t len = 1;
        if (c >= 0xC2 && c <= 0xF4) {
            const std::size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (want == 4 && room - n < 2) {
                std::ungetc(c, stream);  // a pair would not fit
                break;
            }
            while (len < want) {
                int d = std::fgetc(stream);
                if (d == EOF)
                    break;
                if ((d & 0xC0) != 0x80) {
                    std::ungetc(d, stream);
                    break;
                }
                bytes[len++] = static_cast<unsigned char>(d);
            }
        }
        std::u16string units;
        btk::utf::toUtf16(std::string_view(reinterpret_cast<const char*>(bytes), len), units, true);
        for (char16_t u : units)
            if (n < room)
                buf[n++] = u;
        if (c == '\n')
            break;
    }
    buf[n] = u'\0';
    return any ? buf : nullptr;
}

std::size_t btk_strftime_u(char* dst, std::size_t size, const char* format, const std::tm* time) {
    if (!dst || !format || !time || size == 0)
        return 0;
    return std::strftime(dst, size, format, time);
}
