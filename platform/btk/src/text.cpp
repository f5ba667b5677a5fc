// Text conversions, byte-order marks, languages, character classes and the
// locale switch (btk/text.h).
//
// Divisions, in order:
//   1. helpers
//   2. strings
//   3. characters
//   4. byte-order marks
//   5. languages
//   6. character classes
//   7. locale
#include "btk/text.h"

#include <unicode/uchar.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <string>
#include <string_view>

#include <strings.h>

#include "btk/mem.h"
#include "btk/uconv.h"
#include "utf.h"
#include "winshim/codepage.h"

// ================================================================ 1. helpers

namespace {

// Process-wide settings: unicode mode starts on and the language starts as number 0. The
// conversions read them at the time of the call, so a change affects the next conversion in any
// thread.
std::atomic<int> gUnicode{1};
std::atomic<int> gLanguage{0};

// Two values mean "up to the terminator"; the callers refuse other negative lengths.
bool terminatedLength(int length) { return length == -1 || length == BTK_LENGTH_TERMINATED; }

// The source as a view; false for a bad length or a null source.
bool narrowSource(const char* src, int length, std::string_view& out) {
    if (!src || (length < 0 && !terminatedLength(length)))
        return false;
    // An explicit length is taken literally: zero is a valid empty text, and zero bytes inside the
    // range are kept as characters.
    out = terminatedLength(length) ? std::string_view(src)
                                   : std::string_view(src, static_cast<std::size_t>(length));
    return true;
}

bool wideSource(const char16_t* src, int length, std::u16string_view& out) {
    if (!src || (length < 0 && !terminatedLength(length)))
        return false;
    out = std::u16string_view(
        src, terminatedLength(length) ? btk::utf::length16(src) : static_cast<std::size_t>(length));
    return true;
}

bool hasLoneSurrogate(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        // A valid pair is skipped as a whole, so D83D DE00 passes. In DE00 D83D the first unit is
        // already lone, and so is a high surrogate at the very end.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

// Copies a result with its terminator; `tooSmall` when it does not fit (the
// target then holds the empty text).
template <class C>
int store(C* dst, int capacity, int* written, const C* data, std::size_t n,
          int tooSmall = BTK_E_BUFFER_OVERFLOW) {
    // The terminator needs a place too, so a capacity of 4 takes at most 3 units. The sign is
    // tested before the cast, which would turn a negative capacity into a huge one. On failure
    // `written` is left alone.
    if (capacity <= 0 || n >= static_cast<std::size_t>(capacity)) {
        if (capacity > 0)
            dst[0] = C();
        return tooSmall;
    }
    std::memcpy(dst, data, n * sizeof(C));
    dst[n] = C();
    if (written)
        *written = static_cast<int>(n);
    return BTK_E_OK;
}

// UTF-16 through a converter of `encoding` (substitute as btkUConv_Create).
int encodeWith(int encoding, std::u16string_view in, std::string& out, int substitute) {
    btkUConv* conv = btkUConv_Create(encoding, substitute);
    if (!conv)
        return BTK_E_UNSUPPORTED_ENCODING;
    // Reserves four bytes a unit plus 8, so 10 units get 48 bytes. The converter moves t forward,
    // and the text is cut to that point afterwards, also after an error, when it may hold a
    // partial result.
    out.resize(in.size() * 4 + 8);
    char* t = out.data();
    const char16_t* s = in.data();
    int st = btkUConv_FromPivot(conv, &t, out.data() + out.size(), &s, in.data() + in.size(), 1);
    btkUConv_Dispose(conv);
    out.resize(static_cast<std::size_t>(t - out.data()));
    return st;
}

int decodeWith(int encoding, std::string_view in, std::u16string& out, int substitute) {
    btkUConv* conv = btkUConv_Create(encoding, substitute);
    if (!conv)
        return BTK_E_UNSUPPORTED_ENCODING;
    // The same scheme in the other direction, with two units reserved a byte plus 2.
    out.resize(in.size() * 2 + 2);
    char16_t* t = out.data();
    const char* s = in.data();
    int st = btkUConv_ToPivot(conv, &t, out.data() + out.size(), &s, in.data() + in.size(), 1);
    btkUConv_Dispose(conv);
    out.resize(static_cast<std::size_t>(t - out.data()));
    return st;
}

// The narrow encoding outside unicode mode.
int legacyEncoding() {
    // Looks up the language on each call, so btkLangSetCurrent takes effect without any converter
    // being kept or refreshed.
    const int enc = btkLangNativeEncoding(btkLangGetCurrent());
    return enc == BTK_ENC_NONE ? BTK_ENC_CP1252 : enc;
}

int allocUtf16(char16_t** out, int* written, const char* src, int length, int flags) {
    if (!out)
        return BTK_E_ILLEGAL_ARGUMENT;
    *out = nullptr;
    std::string_view in;
    if (!narrowSource(src, length, in))
        return BTK_E_ILLEGAL_ARGUMENT;
    std::u16string w;
    // Substitution decides whether a false result counts: without it the text is refused, with it
    // the repaired text in w is used.
    if (!btk::utf::toUtf16(in, w, (flags & BTK_STR_SUBSTITUTE) != 0) &&
        !(flags & BTK_STR_SUBSTITUTE))
        return BTK_E_ILLEGAL_CHAR;
    // The extra unit holds the terminator, so an empty text still yields a block and not null. On
    // success the block belongs to the caller; on failure *out stays null.
    auto* block = static_cast<char16_t*>(getmem_null((w.size() + 1) * sizeof(char16_t)));
    if (!block)
        return BTK_E_ILLEGAL_ARGUMENT;
    std::memcpy(block, w.data(), w.size() * sizeof(char16_t));
    block[w.size()] = u'\0';
    *out = block;
    if (written)
        *written = static_cast<int>(w.size());
    return BTK_E_OK;
}

int copyWide(char16_t* dst, int capacity, int* written, const char16_t* src, int length) {
    std::u16string_view in;
    if (!dst || !wideSource(src, length, in))
        return BTK_E_ILLEGAL_ARGUMENT;
    // A capacity of zero or less counts as no room at all, so even an empty text overflows, its
    // terminator having no place.
    if (in.size() >= static_cast<std::size_t>(capacity > 0 ? capacity : 0)) {
        if (capacity > 0)
            dst[0] = u'\0';
        return BTK_E_BUFFER_OVERFLOW;
    }
    // memmove and not memcpy, so source and target may overlap.
    std::memmove(dst, in.data(), in.size() * sizeof(char16_t));
    dst[in.size()] = u'\0';
    if (written)
        *written = static_cast<int>(in.size());
    return BTK_E_OK;
}

}  // namespace

int btkUnicodeIsEnabled() { return gUnicode.load(); }
// Any nonzero value is stored as 1, so btkUnicodeIsEnabled returns exactly 0 or 1.
void btkSetUnicodeEnabled(int on) { gUnicode.store(on ? 1 : 0); }

// ================================================================ 2. strings

int btkStrUtf8ToUtf16Ex(char16_t* dst, int capacity, int* written, const char* src, int length,
                        int flags) {
    std::string_view in;
    if (!dst || !narrowSource(src, length, in))
        return BTK_E_ILLEGAL_ARGUMENT;
    const bool substitute = (flags & BTK_STR_SUBSTITUTE) != 0;
    bool clean = true;
    if (capacity > 0 && in.size() < static_cast<std::size_t>(capacity)) {
        // Room for the worst case (a unit per byte): straight into dst.
        const std::size_t n = btk::utf::toUtf16(in, dst, substitute, clean);
        // kFailed is a marker and not a length, so it must be turned into index 0 before it is
        // used. A failed conversion thus leaves the empty text.
        dst[n == btk::utf::kFailed ? 0 : n] = u'\0';
        if (n == btk::utf::kFailed)
            return BTK_E_ILLEGAL_CHAR;
        if (written)
            *written = static_cast<int>(n);
        return BTK_E_OK;
    }
    // A text with as many bytes as dst has units, or more, may still fit once converted: two
    // 2-byte characters are 4 bytes but only 2 units, which a capacity of 4 holds. Converting into
    // a temporary first finds the real length.
    std::u16string w;
    if (!btk::utf::toUtf16(in, w, substitute) && !substitute) {
        if (capacity > 0)
            dst[0] = u'\0';
        return BTK_E_ILLEGAL_CHAR;
    }
    return store(dst, capacity, written, w.data(), w.size());
}

int btkStrUtf8ToUtf16(char16_t* dst, int capacity, int* written, const char* src, int length) {
    return btkStrUtf8ToUtf16Ex(dst, capacity, written, src, length, 0);
}

int btkStrUtf8ToUtf16AllocEx(char16_t** out, int* written, const char* src, int length, int flags) {
    return allocUtf16(out, written, src, length, flags);
}

int btkStrUtf8ToUtf16Alloc(char16_t** out, int* written, const char* src, int length) {
    return allocUtf16(out, written, src, length, 0);
}

namespace {

// Both UTF-16 to UTF-8 entries; `substitute` writes each lone surrogate
// as U+FFFD.
int utf16ToUtf8(char* dst, int capacity, int* written, const char16_t* src, int length,
                bool substitute) {
    std::u16string_view in;
    if (!dst || !wideSource(src, length, in))
        return BTK_E_ILLEGAL_ARGUMENT;
    // Dividing the capacity avoids the overflow that multiplying the length could cause. A
    // capacity of 10 gives 3, so up to 2 units go this way: 6 bytes at most, plus the terminator.
    if (capacity > 0 && in.size() < static_cast<std::size_t>(capacity) / 3) {
        // Room for the worst case (3 bytes a unit, U+FFFD's too): straight
        // into dst.
        bool clean = true;
        const std::size_t n = btk::utf::toUtf8(in, dst, substitute, clean);
        dst[n == btk::utf::kFailed ? 0 : n] = '\0';
        if (n == btk::utf::kFailed)
            return BTK_E_ILLEGAL_CHAR;
        if (written)
            *written = static_cast<int>(n);
        return BTK_E_OK;
    }
    // Longer texts may still fit, as 5 ASCII units do in 6 bytes, so the real length is measured
    // on a temporary.
    std::string n;
    if (!btk::utf::toUtf8(in, n, substitute) && !substitute) {
        if (capacity > 0)
            dst[0] = '\0';
        return BTK_E_ILLEGAL_CHAR;
    }
    return store(dst, capacity, written, n.data(), n.size());
}

}  // namespace

int btkStrUtf16ToUtf8Ex(char* dst, int capacity, int* written, const char16_t* src, int length,
                        int flags) {
    return utf16ToUtf8(dst, capacity, written, src, length, (flags & BTK_STR_SUBSTITUTE) != 0);
}

int btkStrUtf16ToUtf8(char* dst, int capacity, int* written, const char16_t* src, int length) {
    return utf16ToUtf8(dst, capacity, written, src, length, false);
}

int btkStrUtf16ToNative(char* dst, int capacity, int* written, const char16_t* src, int length,
                        const char* defaultChar, int* usedDefault) {
    std::u16string_view in;
    // Cleared before any check, so the flag reads 0 after an early failure too.
    if (usedDefault)
        *usedDefault = 0;
    if (!dst || !wideSource(src, length, in))
        return BTK_E_ILLEGAL_ARGUMENT;
    if (hasLoneSurrogate(in)) {
        if (capacity > 0)
            dst[0] = '\0';
        return BTK_E_ILLEGAL_CHAR;
    }
    // WideCharToMultiByte returns 0 for a zero length, which the test below would take for an
    // error, so the empty text is stored here.
    if (in.empty())
        return store(dst, capacity, written, "", 0);
    // WideCharToMultiByte does not accept a default character for UTF-8. None is needed either,
    // since UTF-8 can hold any text that passed the surrogate check, and usedDefault stays 0.
    if (GetACP() == CP_UTF8)
        return btkStrUtf16ToUtf8(dst, capacity, written, in.data(), static_cast<int>(in.size()));
    const int n = static_cast<int>(in.size());
    BOOL used = FALSE;
    const char* def = defaultChar && *defaultChar ? defaultChar : "?";
    // The first call only measures and the second fills a buffer of that size. A null or empty
    // defaultChar becomes "?".
    int need = WideCharToMultiByte(CP_ACP, 0, in.data(), n, nullptr, 0, def, &used);
    if (need <= 0)
        return BTK_E_INVALID_CHAR;
    std::string out(static_cast<std::size_t>(need), '\0');
    WideCharToMultiByte(CP_ACP, 0, in.data(), n, out.data(), need, def, &used);
    if (usedDefault)
        *usedDefault = used ? 1 : 0;
    return store(dst, capacity, written, out.data(), out.size());
}

int btkStrUtf8ToNative(char* dst, int capacity, int* written, const char* src, int length,
                       const char* defaultChar, int* usedDefault) {
    std::string_view in;
    if (usedDefault)
        *usedDefault = 0;
    if (!dst || !narrowSource(src, length, in))
        return BTK_E_ILLEGAL_ARGUMENT;
    std::u16string w;
    // The source must be valid UTF-8: defaultChar stands in for characters the code page lacks,
    // not for malformed input.
    if (!btk::utf::toUtf16(in, w, false)) {
        if (capacity > 0)
            dst[0] = '\0';
        return BTK_E_ILLEGAL_CHAR;
    }
    return btkStrUtf16ToNative(dst, capacity, written, w.data(), static_cast<int>(w.size()),
                               defaultChar, usedDefault);
}

int btkStrUtf16ToEuc(char* dst, int capacity, int* written, const char16_t* src, int length) {
    std::u16string_view in;
    if (!dst || !wideSource(src, length, in))
        return BTK_E_ILLEGAL_ARGUMENT;
    // Refused here because the converter below is created with a substitute, and malformed input
    // must be an error and not a '?'.
    if (hasLoneSurrogate(in)) {
        if (capacity > 0)
            dst[0] = '\0';
        return BTK_E_ILLEGAL_CHAR;
    }
    const int enc = btkLangEucEncoding(btkLangGetCurrent());
    // A language without an EUC encoding takes the native code page route, with its default "?"
    // for characters that do not fit.
    if (enc == BTK_ENC_NONE)
        return btkStrUtf16ToNative(dst, capacity, written, in.data(), static_cast<int>(in.size()),
                                   nullptr, nullptr);
    std::string out;
    int st = encodeWith(enc, in, out, '?');
    if (st != BTK_E_OK)
        return st;
    return store(dst, capacity, written, out.data(), out.size());
}

int btkStrUtf8ToMultibyte(char* dst, int capacity, int* written, const char* src, int length) {
    std::string_view in;
    if (!dst || !narrowSource(src, length, in))
        return BTK_E_ILLEGAL_ARGUMENT;
    std::u16string w;
    if (!btk::utf::toUtf16(in, w, false)) {
        if (capacity > 0)
            dst[0] = '\0';
        return BTK_E_ILLEGAL_CHAR;
    }
    std::string out;
    // Uses the language's narrow encoding even while unicode mode is on. A result that does not
    // fit has its own error code here, BTK_E_MB_BUFFER_TOO_SMALL.
    int st = encodeWith(legacyEncoding(), w, out, '?');
    if (st != BTK_E_OK)
        return st;
    return store(dst, capacity, written, out.data(), out.size(), BTK_E_MB_BUFFER_TOO_SMALL);
}

int btkStrUtf16ToWideLow(char16_t* dst, int capacity, int* written, const char16_t* src,
                         int length) {
    // Both sides are char16_t, so the three wide functions only make a bounded copy. Lone
    // surrogates pass through unchecked.
    return copyWide(dst, capacity, written, src, length);
}

int btkStrUtf16ToWide(char16_t* dst, int capacity, int* written, const char16_t* src, int length) {
    return copyWide(dst, capacity, written, src, length);
}

int btkStrWideToUtf16(char16_t* dst, int capacity, int* written, const char16_t* src, int length) {
    return copyWide(dst, capacity, written, src, length);
}

// ================================================================ 3. characters

int btk_u8tou16(char16_t* dst, const char* src, int size) {
    // Decodes one character and returns its byte count, or 0 at the terminator. Of the failures,
    // -1 is a null or malformed source, -2 means that `size` ends too early, and -3 is a character
    // that needs two units. With a null dst only the count is given.
    if (!src)
        return -1;
    if (size == 0)
        return -2;
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    if (*s == 0) {
        if (dst)
            *dst = u'\0';
        return 0;
    }
    // Without a limit the terminator stops the decoder: it is never a
    // continuation byte.
    const std::size_t n = size < 0 ? 4 : static_cast<std::size_t>(size);
    char32_t cp;
    bool cut = false;
    const std::size_t len = btk::utf::decode8(s, n, cp, &cut);
    // Only a caller's limit can cut a sequence short. Without one, the missing bytes were really a
    // terminator or a wrong byte, so the text is malformed.
    if (len == 0)
        return cut && size >= 0 ? -2 : -1;
    // One char16_t cannot hold it: F0 9F 98 80 is U+1F600 and gives -3, while E2 82 AC is U+20AC
    // and gives 3.
    if (cp >= 0x10000)
        return -3;
    if (dst)
        *dst = static_cast<char16_t>(cp);
    return static_cast<int>(len);
}

int btk_u16tou8(char* dst, char16_t unit) {
    // A surrogate is half a character and has no UTF-8 form of its own. Other units take 1 to 3
    // bytes, and no terminator is added, so the caller must use the returned count.
    if (!dst || (unit >= 0xD800 && unit <= 0xDFFF))
        return -1;
    return static_cast<int>(btk::utf::encode8(unit, reinterpret_cast<unsigned char*>(dst)));
}

int btk_wctomb(char* dst, char16_t unit) {
    if (!dst)
        return -1;
    if (btkUnicodeIsEnabled())
        return btk_u16tou8(dst, unit);
    std::string out;
    // The substitute of -1 asks for strict conversion, so a unit the encoding lacks fails and is
    // not replaced. Empty output also counts as failure, since 0 would look like a character of no
    // bytes.
    if (encodeWith(legacyEncoding(), std::u16string_view(&unit, 1), out, -1) != BTK_E_OK ||
        out.empty())
        return -1;
    // There is no capacity argument: dst must have room for the longest character of the encoding.
    std::memcpy(dst, out.data(), out.size());
    return static_cast<int>(out.size());
}

int btk_mbtowc(char16_t* dst, const char* src, int size) {
    if (!src)
        return -1;
    if (btkUnicodeIsEnabled()) {
        int n = btk_u8tou16(dst, src, size);
        // The separate failure codes of btk_u8tou16 are merged, so callers see only -1 in either
        // mode.
        return n < 0 ? -1 : n;
    }
    if (*src == '\0') {
        if (dst)
            *dst = u'\0';
        return 0;
    }
    btkUConv* conv = btkUConv_Create(legacyEncoding(), -1);
    if (!conv)
        return -1;
    // Feed one byte at a time until a unit comes out, never past the
    // terminator or `size`.
    int answer = -1;
    // At most 4 bytes are tried, fewer when `size` is smaller. A `size` of 0 skips the loop and
    // returns -1.
    const int limit = size < 0 ? 4 : (size < 4 ? size : 4);
    for (int k = 0; k < limit && src[k] != '\0'; ++k) {
        char16_t unit[2];
        char16_t* t = unit;
        const char* s = src + k;
        // The converter keeps its state between rounds. In Shift-JIS, 82 gives no unit yet and A0
        // then completes U+3042, so the answer is 2. The last argument is 0 here, where whole
        // texts pass 1, because more bytes may follow.
        int st = btkUConv_ToPivot(conv, &t, unit + 2, &s, src + k + 1, 0);
        if (st != BTK_E_OK)
            break;
        if (t != unit) {
            // Two units at once form a pair, which one char16_t cannot hold, so the answer stays
            // -1.
            if (t - unit == 1) {
                if (dst)
                    *dst = unit[0];
                answer = k + 1;
            }
            break;
        }
    }
    btkUConv_Dispose(conv);
    return answer;
}

namespace {

// Whole texts by the narrow encoding, strictly.
bool toNarrow(std::u16string_view in, std::string& out) {
    // The two branches signal success differently, one by a bool and one by a status code; the
    // comparison makes them alike.
    return btkUnicodeIsEnabled() ? btk::utf::toUtf8(in, out, false)
                                 : encodeWith(legacyEncoding(), in, out, -1) == BTK_E_OK;
}

bool toWide(std::string_view in, std::u16string& out) {
    return btkUnicodeIsEnabled() ? btk::utf::toUtf16(in, out, false)
                                 : decodeWith(legacyEncoding(), in, out, -1) == BTK_E_OK;
}

}  // namespace

std::size_t btk_wcstombs(char* dst, const char16_t* src, std::size_t n) {
    std::string out;
    // The source is read up to its terminator and converted whole before anything is copied, so an
    // invalid character fails the call even when it lies beyond the first n bytes.
    if (!src || !toNarrow(src, out))
        return static_cast<std::size_t>(-1);
    // A null dst asks for the length only; the terminator is not counted, so the caller must add
    // one.
    if (!dst)
        return out.size();
    // As C's: at most n bytes, whole characters only, terminated when room is left.
    std::size_t k = out.size() <= n ? out.size() : n;
    if (k < out.size()) {
        // Step back to where the kept bytes are whole characters.
        std::u16string back;
        // A strict decode fails on a cut character, so bytes are dropped until the rest decodes.
        // For C3 A9 C3 A9 with n = 3, k = 3 fails and k = 2 passes, giving one whole character and
        // a terminator.
        while (k > 0 && !toWide(std::string_view(out.data(), k), back))
            --k;
    }
    std::memcpy(dst, out.data(), k);
    // A result of exactly n bytes gets no terminator, so the caller must compare the return value
    // with n.
    if (k < n)
        dst[k] = '\0';
    return k;
}

std::size_t btk_mbstowcs(char16_t* dst, const char* src, std::size_t n) {
    std::u16string out;
    if (!src || !toWide(src, out))
        return static_cast<std::size_t>(-1);
    if (!dst)
        return out.size();
    std::size_t k = out.size() <= n ? out.size() : n;
    // With the units 0061 D83D DE00 and n = 2, the second unit opens a pair, so k drops to 1 and
    // the free place takes the terminator. A text that fits whole is left as it is.
    if (k > 0 && k < out.size() && out[k - 1] >= 0xD800 && out[k - 1] <= 0xDBFF)
        --k;  // never half a pair
    std::memcpy(dst, out.data(), k * sizeof(char16_t));
    if (k < n)
        dst[k] = u'\0';
    return k;
}

// ================================================================ 4. byte-order marks

int btkUtfTypeFromBOM(const void* bytes, int length, int* bomLength) {
    // Set before the checks, so "no mark" consistently gives a length of 0 along with the result
    // 0.
    if (bomLength)
        *bomLength = 0;
    if (!bytes || length < 2)
        return 0;
    const auto* b = static_cast<const unsigned char*>(bytes);
    int enc = 0, len = 0;
    // The four-byte marks must be tested first, because FF FE 00 00 also begins with the UTF-16LE
    // mark FF FE. The shorter tests would otherwise claim UTF-32LE texts.
    if (length >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
        enc = BTK_ENC_UTF32LE, len = 4;
    else if (length >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
        enc = BTK_ENC_UTF32BE, len = 4;
    else if (length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        enc = BTK_ENC_UTF8, len = 3;
    else if (b[0] == 0xFF && b[1] == 0xFE)
        enc = BTK_ENC_UTF16LE, len = 2;
    else if (b[0] == 0xFE && b[1] == 0xFF)
        enc = BTK_ENC_UTF16BE, len = 2;
    if (bomLength)
        *bomLength = len;
    return enc;
}

int btkUtfTypeToBOM(int encoding, void* out, int capacity) {
    static const unsigned char utf8[] = {0xEF, 0xBB, 0xBF};
    static const unsigned char le16[] = {0xFF, 0xFE};
    static const unsigned char be16[] = {0xFE, 0xFF};
    static const unsigned char le32[] = {0xFF, 0xFE, 0, 0};
    static const unsigned char be32[] = {0, 0, 0xFE, 0xFF};
    const unsigned char* mark;
    int n;
    switch (encoding) {
        case BTK_ENC_UTF8:
            mark = utf8, n = 3;
            break;
        case BTK_ENC_UTF16LE:
        // BTK_ENC_UNICODE is written with the little-endian mark, so reading that mark back gives
        // BTK_ENC_UTF16LE.
        case BTK_ENC_UNICODE:
            mark = le16, n = 2;
            break;
        case BTK_ENC_UTF16BE:
            mark = be16, n = 2;
            break;
        case BTK_ENC_UTF32LE:
            mark = le32, n = 4;
            break;
        case BTK_ENC_UTF32BE:
            mark = be32, n = 4;
            break;
        default:
            return 0;
    }
    // The mark is written whole or not at all. Zero covers both an encoding without a mark and a
    // target that is null or too small.
    if (!out || capacity < n)
        return 0;
    std::memcpy(out, mark, static_cast<std::size_t>(n));
    return n;
}

int btkUtfTypeUsedAsWide() {
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? BTK_ENC_UTF16LE : BTK_ENC_UTF16BE;
}

// ================================================================ 5. languages

namespace {

// One row of the table below. BTK_ENC_NONE means the language has no encoding of its own: for
// `euc` the caller then takes the native route, for `native` the system code page decides.
struct Language {
    int euc;
    int native;
};

// By language number: 0 English, 1 Japanese, 2 French, 3 German, 4 Russian,
// 5 Italian, 6 generic, 7 Spanish, 8 Korean, 9 Chinese (Taiwan), 10 Chinese
// (PRC), 11 generic single-byte, 12 Hebrew, 13 Greek, 14 Turkish, 15 Czech,
// 16 Polish, 17 Hungarian, 18 Slovenian, 19 Portuguese, 20 Slovak.
constexpr Language kLanguages[] = {
    {BTK_ENC_CP1252, BTK_ENC_CP1252},       {BTK_ENC_EUC_JP, BTK_ENC_SHIFT_JIS},
    {BTK_ENC_CP1252, BTK_ENC_CP1252},       {BTK_ENC_CP1252, BTK_ENC_CP1252},
    {BTK_ENC_CP1251, BTK_ENC_CP1251},       {BTK_ENC_CP1252, BTK_ENC_CP1252},
    {BTK_ENC_NONE, BTK_ENC_NONE},           {BTK_ENC_CP1252, BTK_ENC_CP1252},
    {BTK_ENC_EUC_KR, BTK_ENC_CP949},        {BTK_ENC_EUC_TW, BTK_ENC_CP950},
    {BTK_ENC_EUC_CN, BTK_ENC_CP936},        {BTK_ENC_NONE, BTK_ENC_NONE},
    {BTK_ENC_ISO8859_8, BTK_ENC_ISO8859_8}, {BTK_ENC_CP1253, BTK_ENC_CP1253},
    {BTK_ENC_CP1254, BTK_ENC_CP1254},       {BTK_ENC_CP1250, BTK_ENC_CP1250},
    {BTK_ENC_CP1250, BTK_ENC_CP1250},       {BTK_ENC_CP1250, BTK_ENC_CP1250},
    {BTK_ENC_CP1250, BTK_ENC_CP1250},       {BTK_ENC_CP1252, BTK_ENC_CP1252},
    {BTK_ENC_CP1250, BTK_ENC_CP1250},
};
// Taken from the table, so the range checks below follow when a row is added. Rows are found by
// position, so new ones belong at the end; the 21 rows give numbers 0 to 20.
constexpr int kLanguageCount = static_cast<int>(sizeof kLanguages / sizeof kLanguages[0]);

// The encoding of the native (ANSI) code page.
int nativeCodePageEncoding() {
    const unsigned cp = GetACP();
    // Searches upward and takes the first encoding whose code page matches; when none does, UTF-8
    // is the answer.
    for (int e = 1; e <= BTK_ENC_UNICODE; ++e)
        if (btkEncodingCodePage(e) == cp)
            return e;
    return BTK_ENC_UTF8;
}

}  // namespace

int btkLangGetCurrent() { return gLanguage.load(); }
// The number is stored unchecked. The lookups below check the range, so an unknown language
// behaves like one without encodings.
void btkLangSetCurrent(int lang) { gLanguage.store(lang); }

int btkLangFromKdxLang(int kdxLang) {
    // The numbers are the same on both sides, so only the range is checked: 20 comes back as 20,
    // 21 as -1.
    return kdxLang >= 0 && kdxLang < kLanguageCount ? kdxLang : -1;
}

int btkLangEucEncoding(int lang) {
    return lang >= 0 && lang < kLanguageCount ? kLanguages[lang].euc : BTK_ENC_NONE;
}

int btkLangNativeEncoding(int lang) {
    // The range tests come first because they guard the table access after them.
    if (lang < 0 || lang >= kLanguageCount || kLanguages[lang].native == BTK_ENC_NONE)
        return nativeCodePageEncoding();
    return kLanguages[lang].native;
}

// ================================================================ 6. character classes

int btk_iswalpha(unsigned unit) { return unit <= 0xFFFF && u_isalpha(unit) ? 1 : 0; }
// These tests use ICU's Unicode properties and not the C locale, so digits of other scripts count
// and U+00A0 is white space. Values above 0xFFFF give 0, and any other answer is reduced to 0 or
// 1.
int btk_iswdigit(unsigned unit) { return unit <= 0xFFFF && u_isdigit(unit) ? 1 : 0; }
int btk_iswspace(unsigned unit) { return unit <= 0xFFFF && u_isUWhiteSpace(unit) ? 1 : 0; }
int btk_iswalnum(unsigned unit) { return unit <= 0xFFFF && u_isalnum(unit) ? 1 : 0; }

int btk_iswrtol(unsigned unit) {
    if (unit > 0xFFFF)
        return 0;
    const UCharDirection d = u_charDirection(unit);
    // Unicode gives Hebrew and Arabic letters separate direction classes, so both are tested.
    // Arabic-Indic digits belong to a third class and give 0.
    return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC ? 1 : 0;
}

// ================================================================ 7. locale

namespace {

// Windows locale names and the glibc names tried for them, in order.
struct LocaleAlias {
    const char* windows;
    // Names are tried from left to right, UTF-8 first; null fills the unused places.
    const char* glibc[3];
};
constexpr LocaleAlias kLocaleAliases[] = {
    {"japanese", {"ja_JP.UTF-8", "ja_JP.eucJP", "ja_JP"}},
    {"korean", {"ko_KR.UTF-8", "ko_KR.eucKR", "ko_KR"}},
    {"cht", {"zh_TW.UTF-8", "zh_TW.Big5", "zh_TW"}},
    {"chs", {"zh_CN.UTF-8", "zh_CN.GB2312", "zh_CN"}},
    {"french", {"fr_FR.UTF-8", "fr_FR", nullptr}},
    {"german", {"de_DE.UTF-8", "de_DE", nullptr}},
    {"italian", {"it_IT.UTF-8", "it_IT", nullptr}},
    {"spanish", {"es_ES.UTF-8", "es_ES", nullptr}},
    {"portuguese", {"pt_PT.UTF-8", "pt_PT", nullptr}},
    {"russian", {"ru_RU.UTF-8", "ru_RU", nullptr}},
    {"english", {"en_US.UTF-8", "C.UTF-8", nullptr}},
};

const char* defaultSetLocale(int category, const char* name) {
    // The name is tried as given first, so names the system knows never reach the table. This call
    // also answers a null name, which only asks for the current locale.
    if (const char* r = std::setlocale(category, name))
        return r;
    if (!name)
        return nullptr;
    for (const LocaleAlias& a : kLocaleAliases) {
        // The whole name must match, in any letter case. "Japanese" tries ja_JP.UTF-8, then
        // ja_JP.eucJP, then ja_JP, and the first one installed wins. If none is, the result is
        // null and the locale stays as it was.
        if (strcasecmp(a.windows, name) != 0)
            continue;
        for (const char* g : a.glibc)
            if (g)
                if (const char* r = std::setlocale(category, g))
                    return r;
    }
    return nullptr;
}

// Never null: it starts as the default, and btkSetLocaleFunction puts the default in place of a
// null. btk_setlocale can therefore call it without a check.
std::atomic<btkSetLocaleFn> gSetLocale{defaultSetLocale};

}  // namespace

const char* btk_setlocale(int category, const char* name) {
    return gSetLocale.load()(category, name);
}

btkSetLocaleFn btkSetLocaleFunction(btkSetLocaleFn fn) {
    // The swap is a single atomic step and returns the previous function, which the caller can
    // pass back later to restore it. Passing null reinstates the default.
    return gSetLocale.exchange(fn ? fn : defaultSetLocale);
}
