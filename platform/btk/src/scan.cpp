// The base library's scanning engine over a pull stream (btk/format.h).
//
// Divisions, in order:
//   1. the reader, the field readers and the conversion families
//   2. the engine
//   3. strings and standard input
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "btk/format.h"
#include "utf.h"

// ---------------------------------------------------------------------------
// 1. the reader, the field readers and the conversion families
// ---------------------------------------------------------------------------

namespace {

class Reader {
public:
    Reader(btkScanStream* stream, const btkScanCallbacks* callbacks, void* arg)
        : mStream(stream), mCallbacks(callbacks), mArg(arg) {}

    // The next byte without taking it; -1 at the end of the input.
    int peek() {
        if (mStream->pos && mStream->pos < mStream->end)
            return static_cast<unsigned char>(*mStream->pos);
        if (mAtEnd || !mCallbacks || !mCallbacks->refill || mCallbacks->refill(mStream, mArg) < 0 ||
            !mStream->pos || mStream->pos >= mStream->end) {
            mAtEnd = true;
            return -1;
        }
        return static_cast<unsigned char>(*mStream->pos);
    }
    void take() {
        ++mStream->pos;
        ++mCount;
    }
    long count() const { return mCount; }
    void skipSpace() {
        for (int c = peek(); c == ' ' || (c >= '\t' && c <= '\r'); c = peek())
            take();
    }

private:
    btkScanStream* mStream;
    const btkScanCallbacks* mCallbacks;
    void* mArg;
    bool mAtEnd = false;
    long mCount = 0;
};

bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digitValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// Collects an integer's text (at most `width` bytes) in `base` (0: by its
// prefix, as %i); answers false when no digit was read.
bool readInteger(Reader& in, std::size_t width, int base, std::string& text, int& usedBase) {
    auto room = [&] { return text.size() < width; };
    int c = in.peek();
    if (room() && (c == '+' || c == '-')) {
        text += static_cast<char>(c);
        in.take();
        c = in.peek();
    }
    bool digits = false;
    if ((base == 0 || base == 16) && room() && c == '0') {
        text += '0';
        in.take();
        digits = true;
        c = in.peek();
        if (room() && (c == 'x' || c == 'X')) {
            text += static_cast<char>(c);
            in.take();
            c = in.peek();
            base = 16;
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0)
        base = 10;
    while (room() && c >= 0 && digitValue(c) < base) {
        text += static_cast<char>(c);
        in.take();
        digits = true;
        c = in.peek();
    }
    usedBase = base;
    return digits;
}

bool readReal(Reader& in, std::size_t width, std::string& text) {
    auto room = [&] { return text.size() < width; };
    auto digitsRun = [&] {
        bool any = false;
        for (int c = in.peek(); room() && c >= '0' && c <= '9'; c = in.peek()) {
            text += static_cast<char>(c);
            in.take();
            any = true;
        }
        return any;
    };
    int c = in.peek();
    if (room() && (c == '+' || c == '-')) {
        text += static_cast<char>(c);
        in.take();
    }
    bool digits = digitsRun();
    if (room() && in.peek() == '.') {
        text += '.';
        in.take();
        digits = digitsRun() || digits;
    }
    if (!digits)
        return false;
    c = in.peek();
    if (room() && (c == 'e' || c == 'E')) {
        text += static_cast<char>(c);
        in.take();
        c = in.peek();
        if (room() && (c == '+' || c == '-')) {
            text += static_cast<char>(c);
            in.take();
        }
        digitsRun();  // an empty exponent leaves strtod to stop before the 'e'
    }
    return true;
}

void storeSigned(va_list& ap, char len, long long v) {
    switch (len) {
        case 'H':
            *va_arg(ap, signed char*) = static_cast<signed char>(v);
            break;
        case 'h':
            *va_arg(ap, short*) = static_cast<short>(v);
            break;
        case 'l':
            *va_arg(ap, long*) = static_cast<long>(v);
            break;
        case 'q':
        case 'L':
            *va_arg(ap, long long*) = v;
            break;
        case 'j':
            *va_arg(ap, intmax_t*) = static_cast<intmax_t>(v);
            break;
        case 'z':
            *va_arg(ap, std::size_t*) = static_cast<std::size_t>(v);
            break;
        case 't':
            *va_arg(ap, ptrdiff_t*) = static_cast<ptrdiff_t>(v);
            break;
        default:
            *va_arg(ap, int*) = static_cast<int>(v);
            break;
    }
}

// A scan set "[...]" after its '['; p ends after the closing ']'. False for
// one without its ']'.
bool parseSet(const char*& p, bool set[256]) {
    bool negate = false;
    if (*p == '^') {
        negate = true;
        ++p;
    }
    std::memset(set, 0, 256);
    bool first = true;
    while (*p && (first || *p != ']')) {
        const auto c = static_cast<unsigned char>(*p);
        if (!first && p[1] && p[-1] != '[' && c == '-' && p[1] != ']') {
            const auto lo = static_cast<unsigned char>(p[-1]);
            const auto hi = static_cast<unsigned char>(p[1]);
            for (int k = lo; k <= hi; ++k)
                set[k] = true;
            p += 2;
            continue;
        }
        set[c] = true;
        ++p;
        first = false;
    }
    if (*p != ']')
        return false;
    ++p;
    if (negate)
        for (int k = 0; k < 256; ++k)
            set[k] = !set[k];
    return true;
}

void storeText(va_list& ap, bool wide, const std::string& text, bool terminate) {
    if (wide) {
        std::u16string w;
        btk::utf::toUtf16(text, w, true);
        char16_t* out = va_arg(ap, char16_t*);
        std::memcpy(out, w.data(), w.size() * sizeof(char16_t));
        if (terminate)
            out[w.size()] = u'\0';
    } else {
        char* out = va_arg(ap, char*);
        std::memcpy(out, text.data(), text.size());
        if (terminate)
            out[text.size()] = '\0';
    }
}

// One directive of a format text, parsed: %[*][width][length]letter.
struct ScanDirective {
    bool suppress = false;         // '*': read, not stored
    std::size_t width = SIZE_MAX;  // SIZE_MAX: none
    char len = 0;                  // h, H (hh), l, q (ll, I64), j, z, t, L, or 0
    bool wideText = false;         // w
    char conv = 0;                 // the conversion letter (0: the format ended)
};

// Parses the directive after its '%'; p ends after the conversion letter
// (or at the terminating NUL, with conv 0).
ScanDirective parseDirective(const char*& p) {
    ScanDirective d;
    if (*p == '*') {
        d.suppress = true;
        ++p;
    }
    if (*p >= '1' && *p <= '9') {
        d.width = 0;
        while (*p >= '0' && *p <= '9') {
            d.width =
                d.width > 100000000 ? d.width : d.width * 10 + static_cast<std::size_t>(*p - '0');
            ++p;
        }
    }
    for (;;) {
        if (*p == 'h') {
            d.len = d.len == 'h' ? 'H' : 'h';
            ++p;
        } else if (*p == 'l') {
            d.len = d.len == 'l' ? 'q' : 'l';
            ++p;
        } else if (*p == 'j' || *p == 'z' || *p == 't' || *p == 'L') {
            d.len = *p++;
        } else if (*p == 'w') {
            d.wideText = true;
            ++p;
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            d.len = 'q';
            p += 3;
        } else {
            break;
        }
    }
    d.conv = *p;
    if (*p)
        ++p;
    return d;
}

// The conversion families. Each reads its field from `in`, stores it through
// the next argument of ap unless suppressed (counting it in `assigned`), and
// answers false when the field does not match.

// Stores a matched text field through the next argument unless the
// directive suppresses it; answers true (the field matched).
bool deliverText(const ScanDirective& d, va_list& ap, bool wide, const std::string& text,
                 bool terminate, int& assigned) {
    if (d.suppress)
        return true;
    storeText(ap, wide, text, terminate);
    ++assigned;
    return true;
}

// %d %i %u %o %x %X %p: integers in their base (%i by its prefix).
bool scanInteger(Reader& in, const ScanDirective& d, va_list& ap, int& assigned) {
    const char conv = d.conv;
    const int base = conv == 'd' || conv == 'u' ? 10 : conv == 'o' ? 8 : conv == 'i' ? 0 : 16;
    std::string text;
    int used = 10;
    if (!readInteger(in, d.width, base, text, used))
        return false;
    if (d.suppress)
        return true;
    if (conv == 'p') {
        *va_arg(ap, void**) = reinterpret_cast<void*>(std::strtoull(text.c_str(), nullptr, 16));
    } else if (conv == 'd' || conv == 'i') {
        storeSigned(ap, d.len, std::strtoll(text.c_str(), nullptr, used));
    } else {
        storeSigned(ap, d.len, static_cast<long long>(std::strtoull(text.c_str(), nullptr, used)));
    }
    ++assigned;
    return true;
}

// %e %E %f %F %g %G %a %A: floats, doubles with l, long doubles with L.
bool scanReal(Reader& in, const ScanDirective& d, va_list& ap, int& assigned) {
    std::string text;
    if (!readReal(in, d.width, text))
        return false;
    if (d.suppress)
        return true;
    if (d.len == 'L')
        *va_arg(ap, long double*) = std::strtold(text.c_str(), nullptr);
    else if (d.len == 'l')
        *va_arg(ap, double*) = std::strtod(text.c_str(), nullptr);
    else
        *va_arg(ap, float*) = std::strtof(text.c_str(), nullptr);
    ++assigned;
    return true;
}

// %s %S: a word up to white space, terminated.
bool scanWord(Reader& in, const ScanDirective& d, va_list& ap, int& assigned) {
    std::string text;
    for (int c = in.peek(); c >= 0 && !isSpace(c) && text.size() < d.width; c = in.peek()) {
        text += static_cast<char>(c);
        in.take();
    }
    if (text.empty())
        return false;
    return deliverText(d, ap, d.conv == 'S' ? d.len != 'h' : (d.wideText || d.len == 'l'), text,
                       true, assigned);
}

// %c %C: exactly `width` characters (one without a width), not terminated.
bool scanChars(Reader& in, const ScanDirective& d, va_list& ap, int& assigned) {
    const bool wide = d.conv == 'C' ? d.len != 'h' : (d.wideText || d.len == 'l');
    const std::size_t n = d.width == SIZE_MAX ? 1 : d.width;
    std::string text;
    std::size_t chars = 0;
    while (chars < n) {
        int c = in.peek();
        if (c < 0)
            break;
        text += static_cast<char>(c);
        in.take();
        // A wide target takes whole UTF-8 characters.
        if (wide && c >= 0xC2 && c <= 0xF4) {
            const int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            for (int k = 0; k < more && (in.peek() & 0xC0) == 0x80; ++k) {
                text += static_cast<char>(in.peek());
                in.take();
            }
        }
        ++chars;
    }
    if (chars != n)
        return false;
    return deliverText(d, ap, wide, text, false, assigned);
}

// %[...]: the longest run of bytes of the set, terminated. p is after the
// '['; it ends after the set's ']', or at the format's end for a set
// without one (which fails).
bool scanSet(Reader& in, const ScanDirective& d, const char*& p, va_list& ap, int& assigned) {
    bool set[256];
    if (!parseSet(p, set)) {
        p += std::strlen(p);
        return false;
    }
    std::string text;
    for (int c = in.peek(); c >= 0 && set[c] && text.size() < d.width; c = in.peek()) {
        text += static_cast<char>(c);
        in.take();
    }
    if (text.empty())
        return false;
    return deliverText(d, ap, d.wideText || d.len == 'l', text, true, assigned);
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. the engine
// ---------------------------------------------------------------------------

int btk_scanf_stream_low(btkScanStream* stream, const btkScanCallbacks* callbacks,
                         const char* format, va_list args, void* arg) {
    if (!stream || !format)
        return -1;
    if (callbacks && callbacks->begin)
        callbacks->begin(stream, arg);
    Reader in(stream, callbacks, arg);
    va_list ap;
    va_copy(ap, args);
    int assigned = 0;
    bool converted = false;  // a conversion has completed
    bool inputFailure = false;
    const char* p = format;
    while (*p) {
        if (isSpace(static_cast<unsigned char>(*p))) {
            in.skipSpace();
            ++p;
            continue;
        }
        if (*p != '%' || p[1] == '%') {
            if (*p == '%') {
                ++p;
                in.skipSpace();
            }
            const int c = in.peek();
            if (c < 0) {
                inputFailure = true;
                break;
            }
            if (c != static_cast<unsigned char>(*p))
                break;
            in.take();
            ++p;
            continue;
        }
        ++p;
        const ScanDirective d = parseDirective(p);
        if (!d.conv)
            break;
        if (d.conv != 'c' && d.conv != 'C' && d.conv != '[' && d.conv != 'n')
            in.skipSpace();
        bool ok = true;
        switch (d.conv) {
            case 'n':
                if (!d.suppress)
                    storeSigned(ap, d.len, in.count());
                continue;
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X':
            case 'p':
                ok = scanInteger(in, d, ap, assigned);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                ok = scanReal(in, d, ap, assigned);
                break;
            case 's':
            case 'S':
                ok = scanWord(in, d, ap, assigned);
                break;
            case 'c':
            case 'C':
                ok = scanChars(in, d, ap, assigned);
                break;
            case '[':
                ok = scanSet(in, d, p, ap, assigned);
                break;
            default:
                ok = false;
                break;
        }
        if (!ok) {
            if (in.peek() < 0)
                inputFailure = true;
            break;
        }
        converted = true;
    }
    va_end(ap);
    if (callbacks && callbacks->end)
        callbacks->end(stream, arg);
    return inputFailure && !converted && assigned == 0 ? -1 : assigned;
}

// ---------------------------------------------------------------------------
// 3. strings and standard input
// ---------------------------------------------------------------------------

namespace {

int noMoreInput(btkScanStream*, void*) { return -1; }
const btkScanCallbacks kStringCallbacks = {nullptr, noMoreInput, noMoreInput};

// Standard input one byte at a time; the byte looked at but not used goes
// back to the stream at the end.
struct FileSource {
    FILE* file;
    char byte;
};

int fileRefill(btkScanStream* stream, void* arg) {
    auto* src = static_cast<FileSource*>(arg);
    const int c = std::fgetc(src->file);
    if (c == EOF)
        return -1;
    src->byte = static_cast<char>(c);
    stream->start = stream->pos = &src->byte;
    stream->end = &src->byte + 1;
    return 0;
}

int fileEnd(btkScanStream* stream, void* arg) {
    auto* src = static_cast<FileSource*>(arg);
    if (stream->pos && stream->pos < stream->end)
        std::ungetc(static_cast<unsigned char>(*stream->pos), src->file);
    return 0;
}

const btkScanCallbacks kFileCallbacks = {nullptr, fileRefill, fileEnd};

}  // namespace

int btk_sscanf(const char* text, const char* format, ...) {
    if (!text)
        return -1;
    btkScanStream stream;
    stream.start = stream.pos = text;
    stream.end = text + std::strlen(text);
    va_list ap;
    va_start(ap, format);
    const int n = btk_scanf_stream_low(&stream, &kStringCallbacks, format, ap, nullptr);
    va_end(ap);
    return n;
}

int btk_scanf(const char* format, ...) {
    FileSource src{stdin, 0};
    btkScanStream stream;
    va_list ap;
    va_start(ap, format);
    const int n = btk_scanf_stream_low(&stream, &kFileCallbacks, format, ap, &src);
    va_end(ap);
    return n;
}
