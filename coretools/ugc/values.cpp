// Text forms of values: integers, decimal and hexadecimal reals, texts
// through the handle's transcoding, the decimal point kept independent of the
// C locale, and the copy of one typed value between records.
//
// Divisions: 1. hexadecimal reals; 2. decimal reals and the locale;
// 3. ugc_format; 4. ugc_scan_value; 5. ugc_copy_field.
//
// Decimal reals go through std::to_chars, which writes exactly what printf's
// "%.15f" and "%e" write but never looks at the locale; scanning takes
// std::from_chars where it reads what "%lf" reads, else sscanf on a text
// whose point became the locale's.

#include "coretools/ugcvalue.h"

#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/text.h"
#include "coretools/ugcdd.h"

#include "btk/cthread.h"
#include "btk/mem.h"

#include <atomic>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// ===========================================================================
// 1. Hexadecimal reals
// ===========================================================================

const char kHexDigits[] = "0123456789ABCDEF";

// The digits of bits, most significant first, into d (n digits).
void toDigits(uint64_t bits, int n, char* d) {
    // Filled from the last place backwards, as the lowest four bits come off first; d gets exactly
    // n characters and no terminator.
    for (int i = n - 1; i >= 0; --i) {
        d[i] = kHexDigits[bits & 0xF];
        bits >>= 4;
    }
}

// The format's shortening where it keeps the bits, else the exact form (all
// digits, the last dropped when it is 0). longRun: B below which the
// long-run rules apply; walkEnd: the lowest index the walk may stop at.
void shortenDigits(const char* d, int n, int longRun, int walkEnd, bool nan, char* text) {
    // A NaN keeps all its digits, so no rule below can touch its payload bits.
    if (nan) {
        std::memcpy(text, d, n);
        text[n] = '\0';
        return;
    }
    // The repeated digit is judged by the next-to-last place and the last digit apart from it. 0.1
    // is 3FB999999999999A: r is 9 and z is A, so the run is spoiled at its end and all 16 digits
    // are written.
    const char r = d[n - 2];
    const char z = d[n - 1];
    int b = n - 3;
    // Afterwards b is the last index before the run. A double's walk stops at index 0 without
    // comparing it, so 4444444444444444 becomes "44R"; a float's may go on to -1, so 44444444
    // becomes "4R".
    while (b > walkEnd && d[b] == r)
        --b;
    if (walkEnd < 0 && b == 0 && d[0] == r)
        b = -1;
    int len = 0;
    bool letter = false;
    bool exact = true;
    if (b < longRun) {
        // A run of zeros is simply left out, since fromHex supplies 0 past the end of the text:
        // 1.0 is 3FF0000000000000, b stops at 2 and "3FF" is written.
        if (r == '0') {
            len = b + 1;
            exact = z == '0';
        } else if (r == 'F') {
            exact = false;  // the raised digit drops the run: never the same bits
        } else {
            // One digit of the run stays and the letter R stands for the rest: 1/3 is
            // 3FD5555555555555, b is 2, four digits are kept and the text is "3FD5R".
            len = b + 2;
            letter = true;
            exact = z == r;
        }
    } else if (z == r) {
        // A run that starts late is shortened only when the last digit belongs to it as well:
        // 1234567.0 is 4132D68700000000, b is 7 and "4132D687" is left.
        len = r == '0' ? b + 1 : b + 2;
        letter = r != '0';
    } else {
        len = z == '0' ? n - 1 : n;
    }
    // Whatever would not read back to the same bits is given up here for the full digits; only a
    // final 0 can still go, because the reader puts it back.
    if (!exact) {
        len = z == '0' ? n - 1 : n;
        letter = false;
    }
    // Reached by a float whose digits are all 0: b is -1 and len is 0, and without this the text
    // would be empty.
    if (len <= 0 && !letter) {
        text[0] = '0';
        text[1] = '\0';
        return;
    }
    std::memcpy(text, d, len);
    if (letter)
        text[len++] = 'R';
    text[len] = '\0';
}

// Nibbles of a hexadecimal form into bits (n nibbles); false at a point.
bool fromHex(const char* text, int n, uint64_t* bits) {
    // Exactly n nibbles are consumed whatever the text's length: a short text is filled up with
    // zeros, characters after the nth are not looked at, and bits is written only on success.
    uint64_t v = 0;
    int taken = 0;
    unsigned last = 0;
    bool repeat = false;
    for (const char* p = text; taken < n; ++taken) {
        unsigned nibble;
        if (repeat) {
            nibble = last;
        } else if (!*p) {
            nibble = 0;
        } else {
            const unsigned char c = static_cast<unsigned char>(*p++);
            // A point cannot occur in the hexadecimal form, so it marks a decimal text; the
            // failure lets ugc_scan_value read the same text again as a decimal.
            if (c == '.')
                return false;
            // R stands for one more copy of the digit before it and for every place after it, so
            // "3FD5R" gives 3FD followed by thirteen 5s.
            if (c == 'R') {
                repeat = true;
                nibble = last;
            } else if (c >= 'A') {
                // Subtracting 55 turns 'A' (65) into 10, and the mask makes lower case work too:
                // 'a' is 97, 97 - 55 is 42, and its low four bits are 10.
                nibble = (c - 55u) & 0xF;
            } else {
                nibble = c & 0xF;
            }
        }
        last = nibble;
        v = v << 4 | nibble;
    }
    *bits = v;
    return true;
}

// ===========================================================================
// 2. Decimal reals and the locale
// ===========================================================================

std::atomic<int> sLocaleFlag{0};
// Means something only while sLocaleFlag is set. Both are relaxed atomics with no order between
// them, so ugc_setup_numeric_locale has to run before threads start scanning.
std::atomic<char> sLocalePoint{'.'};

// printf's "%.15f" with the trailing zero digits removed (the point stays),
// or "%e" above 9.9e30.
int decimalDouble(double v, char* text, int room, bool expForm = true) {
    // to_chars writes no terminator, hence the room - 1 limit in both calls; a value that does not
    // fit leaves an empty text and answers 0.
    std::to_chars_result r;
    expForm = expForm && std::fabs(v) > UGC_REAL_EXP_FORM;
    if (expForm)
        r = std::to_chars(text, text + room - 1, v, std::chars_format::scientific, 6);
    else
        r = std::to_chars(text, text + room - 1, v, std::chars_format::fixed, 15);
    if (r.ec != std::errc()) {
        text[0] = '\0';
        return 0;
    }
    char* end = r.ptr;
    *end = '\0';
    // 2.0 becomes "2.": the kept point tells a decimal text from a hexadecimal one when it is
    // scanned. The exponent form is not trimmed, since the zeros at its end belong to the
    // exponent: 1.000000e+40 would turn into an exponent of 4. Infinity and NaN have no point and
    // stay whole.
    if (!expForm && std::memchr(text, '.', end - text)) {
        while (end > text && end[-1] == '0')
            --end;
        *end = '\0';
    }
    return static_cast<int>(end - text);
}

// sscanf on a copy whose first point became the locale's.
int scanLocale(const char* text, const char* format, void* out) {
    // While the flag is clear the C library expects '.' itself, and the text is scanned without a
    // copy.
    if (!sLocaleFlag.load(std::memory_order_relaxed))
        return std::sscanf(text, format, out);
    std::string copy(text);
    const size_t at = copy.find('.');
    if (at != std::string::npos)
        copy[at] = sLocalePoint.load(std::memory_order_relaxed);
    return std::sscanf(copy.c_str(), format, out);
}

// What "%lf" (or "%f") reads, 1/0.
template <typename Real>
int scanReal(const char* text, Real* out, const char* format) {
    // from_chars does not skip white space as sscanf does, so the same characters are passed over
    // by hand.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    // from_chars takes no '+' and no hexadecimal prefix: those go to sscanf.
    const bool plus = *p == '+';
    const char* q = plus ? p + 1 : p;
    const char* digits = *q == '-' ? q + 1 : q;
    // Without this test from_chars would read the "0" of "0x1p3", stop at the x and report success
    // with the value 0.
    const bool hexText = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    // Once the plus is dropped, "+-5" would read as -5, though "%lf" refuses two signs; sscanf
    // gets such a text whole and rejects it.
    if (!hexText && !(plus && (*q == '+' || *q == '-'))) {
        Real v{};
        const auto r = std::from_chars(q, q + std::strlen(q), v);
        if (r.ec == std::errc()) {
            *out = v;
            return 1;
        }
    }
    // Also taken when from_chars fails, for instance on a number out of the type's range, so
    // sscanf has the last word. It starts from the untouched text, sign and spaces included.
    return scanLocale(text, format, out) == 1 ? 1 : 0;
}

// ===========================================================================
// 3. ugc_format
// ===========================================================================

// Copies a text cut at the value-text room, at a character boundary.
void putText(char* text, const char* src) {
    size_t n = std::strlen(src);
    if (n >= static_cast<size_t>(UGC_VALUE_TEXT_SIZE)) {
        n = UGC_VALUE_TEXT_SIZE - 1;
        // src[n] is the first byte dropped. While it is a UTF-8 continuation byte the cut would
        // split a character, so it moves back to that character's lead byte.
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
            --n;
        dbg_err_crash("ugc_format", "text cut at %d bytes", static_cast<int>(n));
    }
    std::memcpy(text, src, n);
    text[n] = '\0';
}

}  // namespace

int ugc_double_to_hex(double value, char* text) {
    // Tiny values and negative zero are written as plain "0", which fromHex expands to all zero
    // bits.
    if (value > -UGC_REAL_ZERO && value < UGC_REAL_ZERO) {
        std::strcpy(text, "0");
        return 1;
    }
    // Infinities are brought to the clamp as well; a NaN fails every comparison and goes through
    // unchanged.
    if (value > UGC_REAL_CLAMP)
        value = UGC_REAL_CLAMP;
    else if (value < -UGC_REAL_CLAMP)
        value = -UGC_REAL_CLAMP;
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    char d[16];
    toDigits(bits, 16, d);
    // The text may need all 16 digits and the terminator, so the caller's buffer must hold at
    // least 17 bytes.
    shortenDigits(d, 16, 7, 0, std::isnan(value), text);
    return 1;
}

int ugc_float_to_hex(float value, char* text) {
    if (value > -UGC_REAL_ZERO && value < UGC_REAL_ZERO) {
        std::strcpy(text, "0");
        return 1;
    }
    if (value > static_cast<float>(UGC_REAL_CLAMP))
        value = static_cast<float>(UGC_REAL_CLAMP);
    else if (value < -static_cast<float>(UGC_REAL_CLAMP))
        value = -static_cast<float>(UGC_REAL_CLAMP);
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    char d[8];
    toDigits(bits, 8, d);
    // Eight digits and the terminator: at least 9 bytes of room. The -1 lets the walk take in the
    // first digit too, unlike for doubles.
    shortenDigits(d, 8, 3, -1, std::isnan(value), text);
    return 1;
}

int ugc_hex_to_double(const char* text, double* out) {
    uint64_t bits = 0;
    // A null text or a point answers 0 with out untouched, so the caller can still try the decimal
    // reading.
    if (!text || !fromHex(text, 16, &bits))
        return 0;
    std::memcpy(out, &bits, 8);
    return 1;
}

int ugc_hex_to_float(const char* text, float* out) {
    uint64_t bits = 0;
    if (!text || !fromHex(text, 8, &bits))
        return 0;
    // Eight nibbles fill only the low 32 bits, so the narrowing loses nothing.
    const uint32_t b = static_cast<uint32_t>(bits);
    std::memcpy(out, &b, 4);
    return 1;
}

void ugc_setup_numeric_locale() {
    if (thrThread_IsInMTSection() != 0)
        dbg_err_crash("ugc_setup_numeric_locale", "Line %d: Assertion %s failed.", 673,
                      "thrThread_IsInMTSection() == 0");
    // localeconv reports the locale in force at this moment, so a program that calls setlocale
    // must do so before this.
    const lconv* conv = std::localeconv();
    if (conv && conv->decimal_point && conv->decimal_point[0] && conv->decimal_point[0] != '.') {
        sLocalePoint.store(conv->decimal_point[0], std::memory_order_relaxed);
        sLocaleFlag.store(1, std::memory_order_relaxed);
    }
}

int ugc_format(ugc_file* h, char* text, int type_bits, const void* value, int* int_value,
               double* real_value, int* compare_kind) {
    const int kind = type_bits & static_cast<int>(DD_TYPE_MASK);
    text[0] = '\0';
    // The narrower integers and kind 9 are reported as kind 1, because int_value carries their
    // value as an int. The remaining kinds, 11 among them, report their own number.
    if (compare_kind)
        *compare_kind = (kind == 5 || kind == 7 || kind == 8 || kind == 9) ? 1 : kind;
    // The longest 64-bit number takes 20 characters with its sign, so 24 leave room for the
    // terminator, which to_chars does not write.
    auto putInt = [&](long long v) {
        const auto r = std::to_chars(text, text + 24, v);
        *r.ptr = '\0';
        if (int_value)
            *int_value = static_cast<int>(v);
    };
    const bool hex = h && h->hex_doubles == 1;
    switch (kind) {
        case 1:
        case 11:
            putInt(*static_cast<const int32_t*>(value));
            return 1;
        // 4294967295 comes out as "-1", and scanInt turns that back into the same 32 bits.
        case 9:
            // Signed decimal of the 32 bits, as the format has always written them.
            putInt(static_cast<int32_t>(*static_cast<const uint32_t*>(value)));
            return 1;
        case 5:
            putInt(*static_cast<const int16_t*>(value));
            return 1;
        case 7:
            putInt(*static_cast<const uint8_t*>(value));
            return 1;
        case 8:
            putInt(*static_cast<const uint16_t*>(value));
            return 1;
        case 2: {
            double v = *static_cast<const double*>(value);
            // Done before real_value is stored, so that the number handed back and the text agree;
            // in decimal such a value is written as "0.".
            if (v > -UGC_REAL_ZERO && v < UGC_REAL_ZERO)
                v = 0;
            if (real_value)
                *real_value = v;
            if (hex)
                ugc_double_to_hex(v, text);
            else
                decimalDouble(v, text, UGC_VALUE_TEXT_SIZE);
            return 1;
        }
        case 6: {
            // The fixed form is kept at every size here, and real_value is not set. The digits are
            // those of the float widened to double: 0.1f gives "0.100000001490116".
            const float v = *static_cast<const float*>(value);
            if (hex)
                ugc_float_to_hex(v, text);
            else
                decimalDouble(v, text, UGC_VALUE_TEXT_SIZE, false);
            return 1;
        }
        case 3: {
            const char* s = (type_bits & DD_POINTER) ? *static_cast<const char* const*>(value)
                                                     : static_cast<const char*>(value);
            // An empty text held in the record counts as absent and is written as NULL, whereas a
            // pointer to an empty text is written as an empty text: only a pointer can tell the
            // two apart.
            if (!s || (!(type_bits & DD_POINTER) && !*s)) {
                std::strcpy(text, "NULL");
                return 1;
            }
            if (h && h->xcode_on) {
                char converted[UGC_CONV_TEXT_SIZE];
                ugc_conv_strcpy(h, converted, s, UGC_CONV_TO_FILE);
                putText(text, converted);
            } else {
                putText(text, s);
            }
            return 1;
        }
        case 10: {
            const wchar16* w = (type_bits & DD_POINTER) ? *static_cast<const wchar16* const*>(value)
                                                        : static_cast<const wchar16*>(value);
            // Only a null pointer gives NULL here; an empty wide text held in the record goes
            // through the conversion, unlike kind 3.
            if (!w) {
                std::strcpy(text, "NULL");
                return 1;
            }
            char narrow[UGC_CONV_SCRATCH_SIZE];
            ugc_conv_wcs_to_file(h, narrow, w);
            putText(text, narrow);
            return 1;
        }
        case 4:
            text[0] = *static_cast<const char*>(value);
            text[1] = '\0';
            return 1;
        case 0:
            return 0;
        default:
            dbg_err_crash("ugc_format", "Bad type.");
            return 0;
    }
}

// ===========================================================================
// 4. ugc_scan_value
// ===========================================================================

namespace {

// Integers of kinds 1, 9, 11: atoi after a digit, else strtol with digits.
int scanInt(const char* text, int32_t* out) {
    // A leading digit guarantees a conversion, so no end pointer is needed. In both branches text
    // after the number is ignored: "12abc" gives 12.
    if (*text >= '0' && *text <= '9') {
        *out = static_cast<int32_t>(std::strtol(text, nullptr, 10));
        return 1;
    }
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // No digit was found, and out keeps its old value.
    if (end == text)
        return 0;
    *out = static_cast<int32_t>(v);
    return 1;
}

// A cut text: fine with DD_FIT_WSTRING (the shortened mark), else a format
// error.
int cutResult(ugc_file* h, int type_bits) {
    // The caller has already stored the shortened text; this only decides whether the cut counts
    // as success, flagged in user_value, or as a format error in the handle's status.
    if (type_bits & DD_FIT_WSTRING) {
        if (h)
            h->user_value = 1;
        return 1;
    }
    if (h)
        h->status = UGC_E_FORMAT;
    ugc_trace(h, "E- text longer than its field", nullptr);
    return 0;
}

}  // namespace

int ugc_scan_value(ugc_file* h, const char* text, int type_bits, void* out, int capacity) {
    // A null text is a valid absent value for kinds 3 and 10, which become null or empty and
    // answer 1; for the other kinds it answers 0. Only texts held in the record look at capacity.
    const int kind = type_bits & static_cast<int>(DD_TYPE_MASK);
    const bool pointer = (type_bits & DD_POINTER) != 0;
    btkMemMgr* pool = h ? h->pool : nullptr;
    if (kind == 3) {
        if (pointer) {
            char** slot = static_cast<char**>(out);
            if (!text)
                *slot = nullptr;
            else
                ugc_conv_make_scopy(h, slot, text);
            return 1;
        }
        char* dst = static_cast<char*>(out);
        const int room = capacity > 0 ? capacity : UGC_CONV_TEXT_SIZE;
        if (!text) {
            dst[0] = '\0';
            return 1;
        }
        char converted[UGC_CONV_TEXT_SIZE];
        const char* s = text;
        if (h && h->xcode_on) {
            ugc_conv_strcpy(h, converted, text, UGC_CONV_FROM_FILE);
            s = converted;
        }
        size_t n = std::strlen(s);
        if (n < static_cast<size_t>(room)) {
            std::memcpy(dst, s, n + 1);
            return 1;
        }
        // With room 4, "ab" and a two-byte character make 4 bytes. n starts at 3, on the
        // continuation byte, and steps back to 2, so "ab" is stored and the terminator still fits.
        n = room - 1;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
        std::memcpy(dst, s, n);
        dst[n] = '\0';
        return cutResult(h, type_bits);
    }
    if (kind == 10) {
        if (pointer) {
            wchar16** slot = static_cast<wchar16**>(out);
            if (!text) {
                *slot = nullptr;
                return 1;
            }
            // Sized for one 16-bit unit per byte, with two to spare: "abc" gives units 4, a block
            // of 10 bytes, and a limit of 5 units passed to the conversion.
            const int units = static_cast<int>(std::strlen(text)) + 1;
            auto* block = static_cast<wchar16*>(memmgr_getmem(pool, 2 * units + 2));
            *slot = block;
            if (!block)
                return 0;
            ugc_conv_to_wcs(h, block, text, units + 1);
            return 1;
        }
        wchar16* dst = static_cast<wchar16*>(out);
        if (!text) {
            dst[0] = 0;
            return 1;
        }
        return ugc_conv_to_wcs(h, dst, text, capacity) ? 1 : cutResult(h, type_bits);
    }
    if (!text)
        return 0;
    switch (kind) {
        case 1:
        case 9:
        case 11:
            return scanInt(text, static_cast<int32_t*>(out));
        case 2:
        case 6: {
            // A value flagged DD_FROM_DEFAULT is read as decimal even in a hexadecimal file.
            // Otherwise hexadecimal is tried first: a decimal "2" without a point would be taken
            // as the leading nibble 2, which is why decimalDouble keeps the point.
            if (h && h->hex_doubles == 1 && !(type_bits & DD_FROM_DEFAULT)) {
                const int ok = kind == 2 ? ugc_hex_to_double(text, static_cast<double*>(out))
                                         : ugc_hex_to_float(text, static_cast<float*>(out));
                if (ok)
                    return 1;
                if (!is_normal_run_mode())
                    ugc_trace(h, "find . in unformatted double string", nullptr);
            }
            return kind == 2 ? scanReal(text, static_cast<double*>(out), "%lf")
                             : scanReal(text, static_cast<float*>(out), "%f");
        }
        case 4:
            // A character is written as its byte, the NUL as nothing.
            if (!*text) {
                *static_cast<char*>(out) = '\0';
                return 1;
            }
            // "%c" skips no white space, so a blank is read as the character it is.
            return std::sscanf(text, "%c", static_cast<char*>(out)) == 1;
        case 5:
        case 8:
            return std::sscanf(text, "%hd", static_cast<short*>(out)) == 1;
        case 7: {
            // Read through an int because the target is a single byte that "%d" would overrun; the
            // low eight bits are kept, so 300 gives 44.
            int v = 0;
            if (std::sscanf(text, "%d", &v) != 1)
                return 0;
            *static_cast<unsigned char*>(out) = static_cast<unsigned char>(v);
            return 1;
        }
        default:
            return 0;
    }
}

// ===========================================================================
// 5. ugc_copy_field
// ===========================================================================

int ugc_copy_field(ugc_file* h, const void* src, const dd_entry* member, void* dst) {
    if (!src || !member || !dst)
        return 0;
    const uint32_t flags = member->flags;
    const int kind = static_cast<int>(flags & DD_TYPE_MASK);
    const bool pointer = (flags & (DD_POINTER | DD_GLOBAL)) != 0;
    // The member holds a pointer to an array, so one step leads to its first element, the only one
    // copied. A null array answers 0 and leaves dst alone.
    if ((flags & DD_XARRAY) && (flags & DD_POINTER)) {
        src = *static_cast<const void* const*>(src);
        if (!src)
            return 0;
    }
    // Apart from the two text kinds only the width matters, so signed, unsigned and real values of
    // one size share a copy.
    switch (kind) {
        case 1:
        case 6:
        case 9:
        case 11:
            std::memcpy(dst, src, 4);
            return 1;
        case 2:
            std::memcpy(dst, src, 8);
            return 1;
        case 4:
        case 7:
            std::memcpy(dst, src, 1);
            return 1;
        case 5:
        case 8:
            std::memcpy(dst, src, 2);
            return 1;
        case 3:
        case 10:
            break;
        default:
            dbg_err_crash("ugc_copy_field", "Bad type.");
            return 0;
    }
    const int unit = kind == 3 ? 1 : 2;
    // Counted in characters of the member's kind, not bytes; unit converts where sizes are needed.
    const int declared = ugc_dims_product(member->dims);
    auto length = [&](const void* s) -> size_t {
        if (kind == 3)
            return std::strlen(static_cast<const char*>(s));
        // Counted by hand because wcslen works on wchar_t, which is four bytes wide on Linux, not
        // on 16-bit units.
        size_t n = 0;
        for (const wchar16* w = static_cast<const wchar16*>(s); w[n]; ++n) {
        }
        return n;
    };
    if (!pointer) {
        // Held in the record: the member's own room.
        const size_t room = declared > 0 ? static_cast<size_t>(declared) : 1;
        size_t n = length(src);
        // One place is kept for the terminator: a member of 8 given ten characters takes 7.
        // Without a declared size the room is 1 and the result is empty.
        if (n >= room)
            n = room - 1;
        std::memcpy(dst, src, n * unit);
        std::memset(static_cast<char*>(dst) + n * unit, 0, unit);
        return 1;
    }
    const void* s = *static_cast<const void* const*>(src);
    void** slot = static_cast<void**>(dst);
    // A null text is copied as null and counts as success, unlike a null array above.
    if (!s) {
        *slot = nullptr;
        return 1;
    }
    const size_t n = length(s);
    // The block has the declared size when the text fits it, else just the text and one more unit:
    // "abc" gets 32 units in a member declared 32, and 4 where nothing is declared. The copy has
    // its own block from the handle's pool and does not share the source's.
    const size_t room = declared > static_cast<int>(n) ? static_cast<size_t>(declared) : n + 1;
    void* block = memmgr_getmem(h ? h->pool : nullptr, room * unit);
    // On failure dst keeps its previous pointer, as the slot is set only after the copy.
    if (!block)
        return 0;
    std::memcpy(block, s, n * unit);
    *slot = block;
    return 1;
}
