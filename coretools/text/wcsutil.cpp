// Wide-string utilities: the C library's string functions for UTF-16,
// case-insensitive and mixed wide/narrow comparison, replacement, temporary
// conversions and the string services' locks.
//
// Divisions, in order:
//   1. Helpers
//   2. The C library's twins
//   3. Comparisons without case
//   4. Searches, tokens and replacement
//   5. Temporary conversions and lengths
//   6. Locks

#include "coretools/casemap.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/text.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

// Going through unsigned keeps the value in 0 to 65535, so the difference of two units fits an int
// and has the sign of their order.
int unit(wchar16 c) { return static_cast<int>(static_cast<unsigned>(c)); }

// Narrow text converted to UTF-16 in a 260-unit buffer, or on the heap when
// it does not fit there.
class WideText {
public:
    explicit WideText(const char* s) {
        mText = mStack;
        mStack[0] = 0;
        if (!s)
            return;
        const std::size_t bytes = std::strlen(s);
        // A UTF-8 byte yields at most one UTF-16 unit, so bytes + 1 units hold the converted text
        // and its zero. With 259 bytes the stack buffer still serves; 260 bytes go to the heap.
        if (bytes >= STR_LEN) {
            mHeap.assign(bytes + 1, 0);
            mText = mHeap.data();
        }
        if (!wcs_from_utf8(mText, s))
            mText[0] = 0;
    }
    // mText can point into the object's own mStack, so a member-wise copy would keep pointing at
    // the source object's buffer.
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;
    const wchar16* get() const { return mText; }

private:
    wchar16 mStack[STR_LEN];
    std::vector<wchar16> mHeap;
    wchar16* mText;
};

// The narrow form of a number's text: a 264-byte buffer holds 65 units at 4
// bytes each, far more than any number needs; a longer text is cut there.
void numberText(const wchar16* s, char (&narrow)[264]) {
    wchar16 head[66];
    int n = 0;
    while (n < 65 && s[n])
        ++n;
    if (n == 65 && (s[n - 1] & 0xFC00) == 0xD800)
        --n;  // never split a surrogate pair
    std::memcpy(head, s, static_cast<std::size_t>(n) * sizeof(wchar16));
    head[n] = 0;
    if (!wcs_to_utf8(narrow, head))
        narrow[0] = '\0';
}

// A wchar_t copy for the C library's wcstol and wcstod.
std::wstring widen(const wchar16* s) {
    // One wchar_t per unit, surrogates included, keeps positions equal in both texts; wcs_strtol
    // and wcs_strtod rely on it to turn an offset in the copy into a pointer into s.
    std::wstring w;
    for (; *s; ++s)
        w.push_back(static_cast<wchar_t>(*s));
    return w;
}

thrMutex* sPlainMutex = nullptr;
thrMutex* sRecursive1 = nullptr;
thrMutex* sRecursive2 = nullptr;

// Where a wcs_tok call with a null text goes on; null once the text is used up. Callers share it,
// so starting a new text drops the position in the previous one.
wchar16* sTokenPosition = nullptr;

}  // namespace

// ===========================================================================
// 2. The C library's twins
// ===========================================================================

int wcs_len(const wchar16* s) {
    int n = 0;
    while (s[n])
        ++n;
    return n;
}

wchar16* wcs_cpy(wchar16* dst, const wchar16* src) {
    wchar16* out = dst;
    while ((*out++ = *src++) != 0) {
    }
    return dst;
}

wchar16* wcs_cat(wchar16* dst, const wchar16* src) {
    wcs_cpy(dst + wcs_len(dst), src);
    return dst;
}

// Fills exactly n units: a short src is padded with zeros and a null src gives n zeros. With n or
// more units in src there is no terminator: n = 3 and "abcd" leave a, b, c.
wchar16* wcs_ncpy(wchar16* dst, const wchar16* src, int n) {
    int i = 0;
    for (; i < n && src && src[i]; ++i)
        dst[i] = src[i];
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}

// n excludes the terminator, so dst needs room for its old text plus n + 1 units. With n of 0 or
// less nothing is written.
wchar16* wcs_ncat(wchar16* dst, const wchar16* src, int n) {
    wchar16* out = dst + wcs_len(dst);
    int i = 0;
    for (; i < n && src[i]; ++i)
        out[i] = src[i];
    if (i > 0 || n > 0)
        out[i] = 0;
    return dst;
}

// Orders by UTF-16 unit, not by character: a surrogate pair, whose first unit is at most 0xDBFF,
// sorts before U+E000 to U+FFFF.
int wcs_cmp(const wchar16* a, const wchar16* b) {
    for (;; ++a, ++b) {
        if (*a != *b)
            return unit(*a) - unit(*b);
        if (!*a)
            return 0;
    }
}

int wcs_ncmp(const wchar16* a, const wchar16* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return unit(a[i]) - unit(b[i]);
        if (!a[i])
            return 0;
    }
    return 0;
}

// The match is tested before the end, so a search for 0 returns the terminator's position rather
// than null.
wchar16* wcs_chr(const wchar16* s, wchar16 c) {
    for (;; ++s) {
        if (*s == c)
            return const_cast<wchar16*>(s);
        if (!*s)
            return nullptr;
    }
}

wchar16* wcs_rchr(const wchar16* s, wchar16 c) {
    const wchar16* found = nullptr;
    for (;; ++s) {
        if (*s == c)
            found = s;
        if (!*s)
            return const_cast<wchar16*>(found);
    }
}

// The stop offset in the copy is carried back to s: for "12px" in base 10 it is 2, so *end becomes
// s + 2.
long wcs_strtol(const wchar16* s, wchar16** end, int base) {
    const std::wstring w = widen(s);
    wchar_t* stop = nullptr;
    const long value = std::wcstol(w.c_str(), &stop, base);
    if (end)
        *end = const_cast<wchar16*>(s) + (stop - w.c_str());
    return value;
}

double wcs_strtod(const wchar16* s, wchar16** end) {
    const std::wstring w = widen(s);
    wchar_t* stop = nullptr;
    const double value = std::wcstod(w.c_str(), &stop);
    if (end)
        *end = const_cast<wchar16*>(s) + (stop - w.c_str());
    return value;
}

long wcs_atol(const wchar16* s) {
    char narrow[264];
    numberText(s, narrow);
    return std::strtol(narrow, nullptr, 10);
}

int wcs_atoi(const wchar16* s) { return static_cast<int>(wcs_atol(s)); }

double wcs_atof(const wchar16* s) {
    char narrow[264];
    numberText(s, narrow);
    return std::strtod(narrow, nullptr);
}

// The C function is asked about 0 to 127 alone; anything outside, negative values included, counts
// as printable.
int wcs_isprint(int c) { return c >= 0 && c < 128 ? (std::isprint(c) ? 1 : 0) : 1; }
int wcs_isgraph(int c) { return c >= 0 && c < 128 ? (std::isgraph(c) ? 1 : 0) : 1; }

// ===========================================================================
// 3. Comparisons without case
// ===========================================================================

int wcs_cmp_null(const wchar16* a, const wchar16* b) {
    // Null sorts before any text, the empty one included, and two nulls are equal.
    if (!a && !b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    return wcs_cmp(a, b);
}

int wcs_nicmp(const wchar16* a, const wchar16* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            // Units are folded just where they differ, and the result is the difference of the
            // upper-case forms: '_' (95) sorts after 'a', which folds to 65, by 30.
            const wchar16 ua = wchar_to_upper(a[i]);
            const wchar16 ub = wchar_to_upper(b[i]);
            if (ua != ub)
                return unit(ua) - unit(ub);
        }
        if (!a[i])
            return 0;
    }
    return 0;
}

int wcs_icmp(const wchar16* a, const wchar16* b) { return wcs_nicmp(a, b, 0x7FFFFFFF); }

int wcs_icmp_null(const wchar16* a, const wchar16* b) {
    if (!a || !b)
        return wcs_cmp_null(a, b);
    return wcs_icmp(a, b);
}

namespace {

bool printableAscii(int c) { return c >= 32 && c <= 126; }

// wcs_icmp_mbs over at most n positions (n < 0: no limit).
int compareWideNarrow(const wchar16* a, const char* s, int n) {
    // While both sides are printable ASCII, one unit matches one byte, so a single index walks
    // both texts without a conversion.
    int i = 0;
    for (; n < 0 || i < n; ++i) {
        const int w = unit(a[i]);
        const int c = static_cast<unsigned char>(s[i]);
        if (w == 0 && c == 0)
            return 0;
        // From the first other value on, the end of one text included, units and bytes may not
        // pair up. The bytes before i were ASCII, so a + i and s + i still stand at the same
        // character; the rest is converted and compared as UTF-16, with n - i units left of the
        // limit.
        if (!printableAscii(w) || !printableAscii(c)) {
            const WideText rest(s + i);
            return n < 0 ? wcs_icmp(a + i, rest.get()) : wcs_nicmp(a + i, rest.get(), n - i);
        }
        if (w != c) {
            const int uw = unit(wchar_to_upper(static_cast<wchar16>(w)));
            const int uc = char_to_upper(c) & 0xFF;
            if (uw != uc)
                return uw - uc;
        }
    }
    return 0;
}

}  // namespace

int wcs_icmp_mbs(const wchar16* a, const char* s) { return compareWideNarrow(a, s, -1); }

int wcs_nicmp_mbs(const wchar16* a, const char* s, int n) {
    // A negative n must become 0 here, since compareWideNarrow takes it as no limit.
    return compareWideNarrow(a, s, n < 0 ? 0 : n);
}

int wcs_cmp_utf8(const wchar16* a, const char* s) {
    const WideText wide(s);
    return wcs_cmp(a, wide.get());
}

// n counts UTF-16 units because it applies after the conversion: U+00E9, two bytes in s, uses up
// one.
int wcs_ncmp_utf8(const wchar16* a, const char* s, int n) {
    const WideText wide(s);
    return wcs_ncmp(a, wide.get(), n);
}

wchar16* wcs_cat_utf8(wchar16* dst, const char* s) {
    const WideText wide(s);
    return wcs_cat(dst, wide.get());
}

wchar16* wcs_ncat_utf8(wchar16* dst, const char* s, int n) {
    const WideText wide(s);
    return wcs_ncat(dst, wide.get(), n);
}

// ===========================================================================
// 4. Searches, tokens and replacement
// ===========================================================================

int wcs_str_find(const wchar16* s, const wchar16* needle) {
    // An empty needle is found at the end, not at 0, and the replacement functions below use that
    // to append.
    const int length = wcs_len(s);
    const int needleLength = wcs_len(needle);
    if (needleLength == 0)
        return length;
    for (int i = 0; i + needleLength <= length; ++i)
        if (wcs_ncmp(s + i, needle, needleLength) == 0)
            return i;
    return -1;
}

// When neither character occurs the result points to the terminator, so callers must test the unit
// there; null comes back just for a null s.
wchar16* wcs_chr2(const wchar16* s, wchar16 c1, wchar16 c2) {
    if (!s)
        return nullptr;
    while (*s && *s != c1 && *s != c2)
        ++s;
    return const_cast<wchar16*>(s);
}

// Writes a zero over the delimiter, so s must be writable and outlive the scan. Delimiters in a
// row give empty tokens: "a,,b" yields "a", "" and "b". A final one does not: "a," yields "a" and
// then null.
wchar16* wcs_tok(wchar16* s, const wchar16* delims) {
    if (s)
        sTokenPosition = s;
    if (!sTokenPosition || !*sTokenPosition)
        return nullptr;
    wchar16* token = sTokenPosition;
    wchar16* p = token;
    while (*p && !wcs_chr(delims, *p))
        ++p;
    if (*p) {
        *p = 0;
        sTokenPosition = p + 1;
    } else {
        sTokenPosition = nullptr;
    }
    return token;
}

// ---------------------------------------------------------------- replacement

wchar16* wcs_replace_char(const wchar16* src, wchar16* dst, wchar16 from, wchar16 to) {
    if (!dst)
        return nullptr;
    // A null src still leaves a valid empty text in dst, though the result is null.
    if (!src) {
        dst[0] = 0;
        return nullptr;
    }
    int i = 0;
    for (; src[i]; ++i)
        dst[i] = src[i] == from ? to : src[i];
    dst[i] = 0;
    return dst;
}

wchar16* wcs_replace_all(wchar16* dst, const wchar16* src, const wchar16* from, const wchar16* to) {
    if (!dst || !src || !from || !to)
        return nullptr;
    const int length = wcs_len(src);
    if (length >= 520)
        return nullptr;
    wchar16 copy[520];
    // The search runs on a copy, so dst may be src itself.
    wcs_cpy(copy, src);
    dst[0] = 0;
    const int fromLength = wcs_len(from);
    const int toLength = wcs_len(to);
    wchar16* rest = copy;
    if (length + toLength - fromLength <= 519) {
        wchar16* out = dst;
        while (true) {
            const int at = wcs_str_find(rest, from);
            if (at < 0 || (fromLength == 0 && rest != copy))
                break;
            std::memcpy(out, rest, static_cast<std::size_t>(at) * sizeof(wchar16));
            out += at;
            std::memcpy(out, to, static_cast<std::size_t>(toLength) * sizeof(wchar16));
            out += toLength;
            *out = 0;
            // rest moves past the match in the copy and inserted text is not scanned again, so
            // replacing "a" by "aa" comes to an end.
            rest += at + fromLength;
            // An empty from was found at the end of the copy, so to has been appended once;
            // another round would find the same place.
            if (fromLength == 0)
                break;
        }
    }
    wcs_cat(dst, rest);
    return dst;
}

wchar16* wcs_replace_first(wchar16* dst, const wchar16* src, const wchar16* from,
                           const wchar16* to) {
    if (!dst || !src || !from || !to)
        return nullptr;
    const int at = wcs_str_find(src, from);
    if (at < 0)
        return nullptr;
    const int length = wcs_len(src);
    const int fromLength = wcs_len(from);
    const int toLength = wcs_len(to);
    if (length - fromLength + toLength >= 520)
        return nullptr;
    // Built aside, so dst may overlap src, from or to. The test above allows 519 units at most,
    // which leaves room for the terminator.
    wchar16 result[520];
    std::memcpy(result, src, static_cast<std::size_t>(at) * sizeof(wchar16));
    std::memcpy(result + at, to, static_cast<std::size_t>(toLength) * sizeof(wchar16));
    wcs_cpy(result + at + toLength, src + at + fromLength);
    wcs_cpy(dst, result);
    return dst + at;
}

int wcs_to_title(const wchar16* src, wchar16* dst) {
    // A word is a run of alphanumeric units; its first is raised and the others lowered, so
    // "two-WAY" becomes "Two-Way".
    bool wordStart = true;
    for (;; ++src, ++dst) {
        const wchar16 c = *src;
        if (!c) {
            *dst = 0;
            return 0;
        }
        if (!btk_iswalnum(c)) {
            *dst = c;
            wordStart = true;
        } else if (wordStart) {
            *dst = wchar_to_upper(c);
            wordStart = false;
        } else {
            *dst = wchar_to_lower(c);
        }
    }
}

// ===========================================================================
// 5. Temporary conversions and lengths
// ===========================================================================

const char* str_ret(const wchar16* s) {
    // One buffer serves all calls, so a result is valid until the next call. Its size makes
    // kMaxUnits 1103 / 4 = 275.
    static char buffer[1104];
    buffer[0] = '\0';
    if (!s)
        return buffer;
    int length = wcs_len(s);
    if (length > STR_LEN)
        log_fatal_error("str_ret", "string \"%ws\" is longer than STR_LEN", s);
    // At most 4 bytes a unit: 275 units always fit; a longer text is cut at
    // a character boundary rather than written past the buffer.
    constexpr int kMaxUnits = (static_cast<int>(sizeof buffer) - 1) / 4;
    if (length <= kMaxUnits) {
        wcs_to_utf8(buffer, s);
        return buffer;
    }
    length = kMaxUnits;
    if ((s[length - 1] & 0xFC00) == 0xD800)
        --length;
    wchar16 head[kMaxUnits + 1];
    std::memcpy(head, s, static_cast<std::size_t>(length) * sizeof(wchar16));
    head[length] = 0;
    wcs_to_utf8(buffer, head);
    return buffer;
}

wchar16* wcs_from_utf8_tmp(const char* s) {
    static std::vector<wchar16> buffers[4];
    static int next = 0;
    std::vector<wchar16>& buffer = buffers[next];
    // The buffers are used in turn, so a result holds until the fourth call after it, and four
    // results can stand in one expression.
    next = (next + 1) % 4;
    const std::size_t need = s ? std::strlen(s) + 1 : 1;
    if (buffer.size() < need || buffer.size() < STR_LEN)
        buffer.assign(need < STR_LEN ? STR_LEN : need, 0);
    buffer[0] = 0;
    if (s)
        wcs_from_utf8(buffer.data(), s);
    return buffer.data();
}

int wc_narrow_length(wchar16 c) {
    char scratch[8];
    return btkUnicodeIsEnabled() ? btk_u16tou8(scratch, c) : btk_wctomb(scratch, c);
}

int wc_euc_length(wchar16 c) {
    char scratch[8];
    int written = 0;
    if (btkStrUtf16ToEuc(scratch, static_cast<int>(sizeof scratch), &written, &c, 1) != 0)
        return -1;
    return written;
}

// ===========================================================================
// 6. Locks
// ===========================================================================

void strutil_mutexes_create() {
    // The initialization mutex makes creation happen once even when several threads call this;
    // sPlainMutex serves as the flag for all three mutexes.
    LockInitializationMutex();
    if (!sPlainMutex) {
        sPlainMutex = thrMutex_Create();
        sRecursive1 = thrMutex_Create_Recursive();
        sRecursive2 = thrMutex_Create_Recursive();
    }
    UnlockInitializationMutex();
}

void strutil_lock_if_not_main() {
    // The main thread passes without locking, so this mutex keeps the other threads apart from one
    // another but not from the main thread. It does nothing before strutil_mutexes_create has run.
    if (sPlainMutex && !thrThread_IsMainThread())
        thrMutex_Lock(sPlainMutex);
}

void strutil_unlock_if_not_main() {
    if (sPlainMutex && !thrThread_IsMainThread())
        thrMutex_Unlock(sPlainMutex);
}

// This mutex is recursive: a thread may lock it again while holding it, and owes one
// strutil_unlock_1 for each lock.
void strutil_lock_1() {
    if (sRecursive1)
        thrMutex_Lock(sRecursive1);
}

void strutil_unlock_1() {
    if (sRecursive1)
        thrMutex_Unlock(sRecursive1);
}

int strutil_trylock_1() { return sRecursive1 ? thrMutex_TryLock(sRecursive1) : 0; }

void strutil_lock_2() {
    if (sRecursive2)
        thrMutex_Lock(sRecursive2);
}

void strutil_unlock_2() {
    if (sRecursive2)
        thrMutex_Unlock(sRecursive2);
}
