// Small services of the text layer.
//
//   1. escaped fields and quotes
//   2. language switches and flags
//   3. build stamps and release labels
//   4. comparisons of values and lists
//   5. decimal fractions
//   6. texts assigned into growing buffers

#include "coretools/textutil.h"

#include "coretools/binding.h"
#include "coretools/ctstatus.h"
#include "coretools/math/equal.h"
#include "coretools/memutil.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Counts the space and the units from tab to carriage return; a no-break space is not among them.
bool isSpace(wchar16 c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

// ===========================================================================
// 1. Fields and quotes
// ===========================================================================

wchar16* kdx_unescape_field(wchar16* text) {
    if (!text)
        return nullptr;
    // Stays at text when no bare separator is met, and kdx_split_last_field relies on that to tell
    // the two cases apart. For a\|b|c the text becomes a|b|c and the result points at the c,
    // because the escaped bar is not counted.
    wchar16* after = text;
    // Rewriting in place works because out never passes in: each step writes one unit and consumes
    // one or two.
    wchar16* out = text;
    for (const wchar16* in = text; *in; ++in) {
        if (*in == u'\\' && in[1] == u'|') {
            *out++ = u'|';
            ++in;
        } else {
            *out++ = *in;
            if (*in == u'|')
                after = out;
        }
    }
    *out = 0;
    return after;
}

// text must be a block that rlsmem can release, since modes 1 and 2 may free it and return a fresh
// copy; the caller goes on with the result, not with the old pointer. For a|b|c, mode 0 gives a|b
// and modes 1 and 2 give c. Without a separator, mode 1 returns the text itself, and mode 2
// releases it and returns null.
wchar16* kdx_split_last_field(wchar16* text, int mode) {
    if (!text)
        return nullptr;
    wchar16* after = kdx_unescape_field(text);
    const bool found = after != text;
    switch (mode) {
        case 0:
            // A found separator puts after at least one unit past text, so after[-1] is that last
            // separator, and earlier ones stay in the text.
            if (found)
                after[-1] = 0;
            return text;
        case 1:
        case 2: {
            if (!found) {
                if (mode == 1)
                    return text;
                rlsmem(text);
                return nullptr;
            }
            while (isSpace(*after))
                ++after;
            // The copy has to come before the release, because after points into text. If the copy
            // fails the result is null and text is released all the same.
            wchar16* copy = wcs_dup_getmem(after);
            rlsmem(text);
            return copy;
        }
        // Other modes return the whole text, with its escapes already resolved.
        default:
            return text;
    }
}

// Works in place and returns the same pointer. A text whose first non-space unit is not a quote
// comes back untouched, leading spaces included. Otherwise the content moves to the front and
// whatever follows the closing quote is dropped: 'it\'s' x becomes it's.
wchar16* kdx_unquote(wchar16* text) {
    if (!text)
        return nullptr;
    const wchar16* in = text;
    while (isSpace(*in))
        ++in;
    if (*in != u'\'')
        return text;
    wchar16* out = text;
    // A missing closing quote is tolerated: the terminator ends the content as well.
    for (++in; *in && *in != u'\''; ++in) {
        if (*in == u'\\' && in[1] == u'\'')
            ++in;
        *out++ = *in;
    }
    *out = 0;
    return text;
}

// The block comes from getmem and belongs to the caller. The result is null for a null text and
// when the allocation fails.
wchar16* wcs_dup_getmem(const wchar16* s) {
    if (!s)
        return nullptr;
    const size_t n = static_cast<size_t>(wcs_len(s));
    // Two bytes for each unit and two for the terminator: "abc" takes 8 bytes.
    auto* copy = static_cast<wchar16*>(getmem(2 * n + 2));
    if (copy)
        std::memcpy(copy, s, 2 * n + 2);
    return copy;
}

// ===========================================================================
// 2. Language switches and flags
// ===========================================================================

namespace {
// The first three switches start on and the fourth off. textutil_reset_for_tests repeats these
// values, so a changed default has to be changed there too.
int gMenuLanguage = 1;
int gHelpLanguage = 1;
int gLangTextDirs = 1;
int gExtendedTypes = 0;
}  // namespace

void lang_set_menu_language(int on) { gMenuLanguage = on; }
int lang_get_menu_language() { return gMenuLanguage; }
void lang_set_help_language(int on) { gHelpLanguage = on; }
int lang_get_help_language() { return gHelpLanguage; }
void lang_set_lang_text_dirs(int on) { gLangTextDirs = on; }
int lang_get_lang_text_dirs() { return gLangTextDirs; }

// Returns 0 whatever the flag was before; the old value has to be read first with
// get_extended_types_flag.
int set_extended_types_flag(int on) {
    gExtendedTypes = on;
    return 0;
}

int get_extended_types_flag() { return gExtendedTypes; }

// ===========================================================================
// 3. Build stamps and release labels
// ===========================================================================

namespace {

// Stamps "$#" number "#" value; the operations answer the value.
char gDateStamp[] = "$#797307#2008090";
// Kept as a writable array because stampValue takes and returns a plain char pointer.
char gBuildStamp[] = "$#797308#Version L-01-43";

// Starts behind the leading "$#", so the '#' found is the second one, and the value begins right
// after it. A stamp without that second '#' would break the pointer arithmetic.
char* stampValue(char* stamp) { return std::strchr(stamp + 2, '#') + 1; }

// Rows run from the newest code to the oldest, and kdx_release_label depends on that order.
struct ReleaseRow {
    const char* label;
    long code;
};

// Row 0 is the build itself; the rows after the named ones are unreleased.
constexpr int kReleaseRows = 83;
constexpr ReleaseRow kNamedReleases[] = {
    {"", 2008090},     {"M020", 2008020}, {"M010", 2007450}, {"F000", 2007420}, {"C010", 2007310},
    {"C000", 2007150}, {"C010", 2005300}, {"C000", 2005150}, {"B000", 2005070},
};
constexpr int kNamedCount = sizeof kNamedReleases / sizeof kNamedReleases[0];

// Indexes past the named rows give the filler row, whose negative code lies below any date code
// that kdx_normalize_date_code can produce.
ReleaseRow releaseRow(int i) {
    return i < kNamedCount ? kNamedReleases[i] : ReleaseRow{"Unreleased", -100000};
}

}  // namespace

// Brings a code of 4 to 7 digits to the form year, week, day, and writes it back into code, which
// must have room for 8 bytes even when the input is shorter. An odd length carries a day digit;
// the others get day 0. So "0809" becomes "2008090". A rejected code is left as it was, and the
// result is then the constant INVALID instead of code.
const char* kdx_normalize_date_code(char* code) {
    static const char kInvalid[] = "INVALID";
    if (!code)
        return kInvalid;
    const size_t n = std::strlen(code);
    if (n < 4 || n > 7)
        return kInvalid;
    for (size_t i = 0; i < n; ++i)
        if (code[i] < '0' || code[i] > '9')
            return kInvalid;
    unsigned long value = std::strtoul(code, nullptr, 10);
    unsigned day = 0;
    // Lengths 5 and 7 end in a day digit, which is taken off so that the last two digits are the
    // week in every case.
    if (n == 5 || n == 7) {
        day = static_cast<unsigned>(value % 10);
        value /= 10;
    }
    const unsigned week = static_cast<unsigned>(value % 100);
    unsigned year = static_cast<unsigned>(value / 100);
    // Two-digit years from 85 up belong to the 1900s, the others to the 2000s: 85 is 1985 and 84
    // is 2084, the two ends of the accepted range.
    if (n <= 5)
        year += year >= 85 ? 1900 : 2000;
    if (year < 1985 || year > 2084 || week > 53)
        return kInvalid;
    char text[32];
    std::snprintf(text, sizeof text, "%04u%02u%1u", year, week, day);
    // Four year digits, two week digits, one day digit and the terminator make exactly 8 bytes,
    // since the range test above bounds each part.
    std::memcpy(code, text, 8);
    return code;
}

// Normalizes the stamp's value in place. A seven-digit code comes out unchanged, so repeated calls
// give the same text.
const char* kdx_build_date_code() { return kdx_normalize_date_code(stampValue(gDateStamp)); }

// Expects a seven-digit code, as the rows are compared as whole numbers. The first row with a
// smaller code wins: 2008090 gives M020, and 2007450 gives F000 because an equal code does not
// match. Row 0 is skipped. Null and empty codes get the newest label.
const char* kdx_release_label(const char* date_code) {
    if (!date_code || !*date_code)
        return "M020";
    const long code = std::strtol(date_code, nullptr, 10);
    for (int i = 1; i < kReleaseRows; ++i)
        if (releaseRow(i).code < code)
            return releaseRow(i).label;
    return releaseRow(kReleaseRows - 1).label;
}

// Joins 290 and the build's date code into "2902008090". The static buffer is rewritten with the
// same text at each call and must not be freed.
const char* kdx_version_text() {
    static char text[32];
    std::snprintf(text, sizeof text, "%-d%s", static_cast<int>(29.0 * 10), kdx_build_date_code());
    return text;
}

const char* kdx_build_version() { return stampValue(gBuildStamp); }

// Steps over the word and the blank, giving "L-01-43"; the build stamp's value has to keep that
// prefix.
const char* kdx_build_code() { return kdx_build_version() + std::strlen("Version "); }

// The copy is made at the first call and lives until the process ends, so the pointer stays
// usable.
const char* kdx_build_code_copy() {
    static const std::string copy = kdx_build_code();
    return copy.c_str();
}

// ===========================================================================
// 4. Comparisons
// ===========================================================================

namespace {

// A positive elem_size means records stored in line, and the result is the record's address.
// Otherwise the list is an array of pointers, and the result is the stored pointer, which may be
// null.
const void* elementAt(const void* list, int i, int elem_size) {
    if (elem_size > 0)
        return static_cast<const char*>(list) + static_cast<size_t>(i) * elem_size;
    return static_cast<const void* const*>(list)[i];
}

// Null elements are passed over before skip_fn sees them, so the callback need not handle null.
bool ignored(const void* e, kdx_list_skip_fn skip_fn, void* data) {
    return !e || (skip_fn && skip_fn(e, data) != 0);
}

// The callers subtract in long long, where two ints cannot overflow. Clamping keeps the sign:
// INT_MIN minus 1 gives INT_MIN, not a positive number.
int clampDifference(long long d) {
    return d > INT_MAX ? INT_MAX : d < INT_MIN ? INT_MIN : static_cast<int>(d);
}

}  // namespace

// Tests one direction: 1 if some counted element of a has no equal in b, else 0. Order does not
// matter, and one element of b may serve several of a. A null a has nothing to match and gives 0;
// a null b gives 1 as soon as a has a counted element.
int kdx_lists_unmatched(const void* a, int na, const void* b, int nb, int elem_size,
                        kdx_list_cmp_fn match_fn, kdx_list_cmp_fn equal_fn,
                        kdx_list_skip_fn skip_fn, void* data) {
    if (!equal_fn)
        return 0;
    for (int i = 0; a && i < na; ++i) {
        const void* x = elementAt(a, i, elem_size);
        if (ignored(x, skip_fn, data))
            continue;
        bool matched = false;
        for (int j = 0; b && j < nb; ++j) {
            const void* y = elementAt(b, j, elem_size);
            if (ignored(y, skip_fn, data))
                continue;
            if (match_fn) {
                // With a match_fn, the first partner it finds decides alone; later elements of b
                // are not tried even if equal_fn rejects this one.
                if (match_fn(x, y) == 0) {
                    matched = equal_fn(x, y) == 0;
                    break;
                }
            } else if (equal_fn(x, y) == 0) {
                matched = true;
                break;
            }
        }
        if (!matched)
            return 1;
    }
    return 0;
}

int kdx_compare_lists(const void* a, const void* b, int elem_size, kdx_list_cmp_fn equal_fn,
                      kdx_list_skip_fn skip_fn) {
    if (!a || !b)
        return check_pointers(a, b);
    const int na = xar_count(a), nb = xar_count(b);
    // Counts can settle the answer only when nothing may be ignored: in-line records are never
    // null, and there is no skip_fn.
    if (!skip_fn && elem_size > 0 && na != nb)
        return na - nb;
    if (kdx_lists_unmatched(a, na, b, nb, elem_size, nullptr, equal_fn, skip_fn, nullptr))
        return 1;
    // The second pass finds elements that b has and a lacks. Repeats are not counted, so {1,1,2}
    // and {1,2,2} compare as 0.
    if (kdx_lists_unmatched(b, nb, a, na, elem_size, nullptr, equal_fn, skip_fn, nullptr))
        return -1;
    return 0;
}

// Answers 0 for equal lists, like the comparison it calls, and does not look at the order of the
// values.
int kdx_int_lists_equal(const int* a, const int* b) {
    return kdx_compare_lists(a, b, sizeof(int), reinterpret_cast<kdx_list_cmp_fn>(kdx_compare_ints),
                             nullptr);
}

// Compares position by position, and the first nonzero answer of cmp decides. In the longer list's
// tail only non-null entries count, so {p} and {p, null} are equal. With a null cmp the tails
// alone decide.
int kdx_compare_lists_ordered(void* const* a, void* const* b, kdx_list_cmp_fn cmp) {
    const int na = xar_count(a), nb = xar_count(b);
    const int shorter = na < nb ? na : nb;
    for (int i = 0; cmp && i < shorter; ++i)
        if (const int r = cmp(a[i], b[i]))
            return r;
    for (int i = shorter; i < na; ++i)
        if (a[i])
            return 1;
    for (int i = shorter; i < nb; ++i)
        if (b[i])
            return -1;
    return 0;
}

int kdx_compare_ints(const int* a, const int* b) {
    if (!a || !b)
        return check_pointers(a, b);
    return clampDifference(static_cast<long long>(*a) - *b);
}

// The second int is the leading key and the first breaks ties: {5,1} sorts before {1,2}.
int kdx_compare_int_pairs(const int* a, const int* b) {
    if (!a || !b)
        return check_pointers(a, b);
    if (a[1] != b[1])
        return clampDifference(static_cast<long long>(a[1]) - b[1]);
    return clampDifference(static_cast<long long>(a[0]) - b[0]);
}

// A difference of exactly tol still counts as equal. Such equality does not carry over from pair
// to pair: with tol 1, 0 equals 1 and 1 equals 2, but 0 is less than 2.
int kdx_compare_doubles_tol(double x, double y, double tol) {
    if (x - y > tol)
        return 1;
    if (y - x > tol)
        return -1;
    return 0;
}

int kdx_compare_doubles(double x, double y) { return kdx_compare_doubles_tol(x, y, 1e-9); }

// The first component that differs by more than the tolerance decides.
int kdx_compare_vec3(const double* a, const double* b) {
    if (!a || !b)
        return check_pointers(a, b);
    for (int i = 0; i < 3; ++i)
        if (const int r = kdx_compare_doubles(a[i], b[i]))
            return r;
    return 0;
}

// ===========================================================================
// 5. Decimal fractions
// ===========================================================================

namespace {

// Converting a double outside the range of int is undefined in C++, so both ends are cut off
// before the cast.
int wholeToInt(double v) {
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

// Unlike text_wide_of, accepts null, and turns a failed conversion into an empty text.
std::u16string wideOf(const char* s) {
    if (!s)
        return {};
    std::vector<wchar16> w(std::strlen(s) + 1);
    return wcs_from_utf8(w.data(), s) ? std::u16string(w.data()) : std::u16string();
}

}  // namespace

// Splits x into a whole part and a reduced fraction of den, working on the magnitude so that
// negative values do not round down. For 2.375 and 16 the remainder is 6/16, so the outputs are 2
// and 3/8. Each output pointer may be null. Returns 0 if the fraction is exact within the relative
// test, else 154 with the rounded values still stored.
int kdx_decimal_to_fraction(double x, int den, double* whole, int* sign, int* num, int* den_out) {
    const int s = x < 0 ? -1 : 1;
    const double magnitude = std::fabs(x);
    double w = std::floor(magnitude);
    const double f = (magnitude - w) * den;
    int n = 0;
    bool exact = true;
    if (f != 0) {
        const double rounded = std::floor(f + 0.5);
        n = wholeToInt(rounded);
        // Adding 1 to both sides keeps the relative comparison away from values near zero.
        exact = math_equal_rel(f + 1, rounded + 1) != 0;
        // Rounding can fill the fraction up: 0.99 in sixteenths is 15.84, which rounds to 16/16
        // and is carried into the whole part.
        if (n == den) {
            w += 1;
            n = 0;
        }
    }
    int reduced = den;
    if (n > 0) {
        const int g = std::gcd(n, den);
        if (g > 0) {
            n /= g;
            reduced = den / g;
        }
    }
    if (whole)
        *whole = s * w;
    // The sign has its own output because a whole part of zero cannot show it: -0.5 gives whole 0,
    // sign -1 and 1/2.
    if (sign)
        *sign = s;
    if (num)
        *num = n;
    if (den_out)
        *den_out = reduced;
    return exact ? 0 : 154;
}

// Writes whole as larger and smaller units: 30 with unit 12 and mark ' gives 2'6. An even 24 gives
// 2' in mode 1 and 2'0 otherwise. Zero leaves out empty. shown is set when a plain number or a
// remainder was written, and is never cleared, so the caller must start it at 0.
void kdx_format_whole(double whole, int unit, const wchar16* unit_mark, int* shown, int mode,
                      wchar16* out) {
    static const wchar16 kEmpty[1] = {0};
    if (!out)
        return;
    out[0] = 0;
    if (!unit_mark)
        unit_mark = kEmpty;
    const int w = wholeToInt(whole);
    if (w == 0)
        return;
    if (unit <= 1 || w < unit) {
        wcs_sprintf(out, "%d", w);
        if (shown)
            *shown = 1;
        return;
    }
    const int q = w / unit, r = w % unit;
    if (r >= 1) {
        wcs_sprintf(out, "%d%ws%d", q, unit_mark, r);
        if (shown)
            *shown = 1;
    } else if (mode == 1) {
        wcs_sprintf(out, "%d%ws", q, unit_mark);
    } else {
        wcs_sprintf(out, "%d%ws%d", q, unit_mark, 0);
    }
}

// Appends to out, which must hold a terminated text on entry; a zero den instead overwrites it
// with the plain decimal. For 30.5, den 2, unit 12, mark ', suffix " and mode 0 the pieces are
// 2'6, a blank, 1/2 and the suffix. Apart from the early errors, the result is the status of
// kdx_decimal_to_fraction.
int decimal_to_fracstring(double x, int den, int unit, const char* unit_mark, const char* suffix,
                          int mode, wchar16* out) {
    static const char kJoinerHook[] = "is_cur_dwg_version_attr_629843";
    // Looked up once, at the first call, so a hook bound later goes unnoticed for the rest of the
    // process.
    static const bool hookBound = kdx_is_bound(kJoinerHook) != 0;
    if (!out)
        return CT_E_NULL_ARG;
    if (den == 0) {
        wcs_sprintf(out, "%lf", x);
        return CT_E_BAD_INPUT;
    }
    double whole = 0;
    int sign = 1, num = 0, reduced = den;
    const int status = kdx_decimal_to_fraction(x, den, &whole, &sign, &num, &reduced);
    const std::u16string mark = wideOf(unit_mark);
    const std::u16string tail = wideOf(suffix);
    int shown = 0;
    wchar16 text[128];
    if (wholeToInt(whole) != 0 || num != 0) {
        // The sign goes in front of the whole value: a negative whole part
        // formatted on its own would lose it when zero and misplace it in
        // front of the fraction otherwise.
        if (sign < 0)
            wcs_cat(out, u"-");
        kdx_format_whole(std::fabs(whole), unit, mark.c_str(), &shown, mode, text);
    } else {
        // A value that rounds to nothing is written as 0 with its suffix and no sign. shown stays
        // 0, which keeps the suffix from being added a second time at the end.
        text[0] = u'0';
        text[1] = 0;
        if (tail.size() < 120)
            wcs_cat(text, tail.c_str());
    }
    wcs_cat(out, text);
    if (num) {
        // The joiner is needed only between a whole part and a fraction: 0.5 gives 1/2 with
        // nothing in front.
        if (whole != 0) {
            if (mode == 1) {
                intptr_t answer = 1;
                if (hookBound)
                    answer = kdx_call(kJoinerHook)();
                else
                    dbg_err_crash("decimal_to_fracstring", "%s() not bound", kJoinerHook);
                // A hook answer of 0 forces the hyphen. Otherwise it appears only after a written
                // number, so 24.5 with unit 12 gives 2'1/2 and 30.5 gives 2'6-1/2.
                if (answer == 0 || shown)
                    wcs_cat(out, u"-");
            } else {
                wcs_cat(out, u" ");
            }
        }
        wcs_sprintf(text, "%d/%d", num, reduced);
        wcs_cat(out, text);
        shown = 1;
    }
    if (shown)
        wcs_cat(out, tail.c_str());
    return status;
}

// Counts the halvings down to 1: 10 goes to 5, 2 and 1, so the result is 3. Values of 1 and less
// give 0.
int kdx_log2_floor(int n) {
    int count = 0;
    for (; n > 1; n /= 2)
        ++count;
    return count;
}

// Checks the form and not the range. No digit is required, so an empty text and a lone minus also
// give 1; a plus sign gives 0.
int wcs_is_int_text(const wchar16* s) {
    if (!s)
        return 0;
    if (*s == u'-')
        ++s;
    for (; *s; ++s)
        if (*s < u'0' || *s > u'9')
            return 0;
    return 1;
}

// ===========================================================================
// 6. Texts assigned into growing buffers
// ===========================================================================

namespace {

// Stores src in *p and reuses the block when it is large enough; a block is never shrunk. *p must
// be null or come from the getmem family, because its size is asked of the allocator. A null src
// releases the text and counts as success.
template <typename Char>
int assignText(Char** p, const Char* src, size_t length, size_t min_units) {
    if (!p)
        return CT_E_NULL_ARG;
    if (!src) {
        relmem(p);
        return 0;
    }
    // min_units includes the terminator: "abc" with a minimum of 10 asks for 10 units, with a
    // minimum of 2 for 4.
    size_t units = length + 1;
    if (units < min_units)
        units = min_units;
    const size_t bytes = units * sizeof(Char);
    if (!*p) {
        *p = static_cast<Char*>(getmem(bytes));
    } else if (getmem_area_size(*p) < bytes) {
        // The new pointer is stored only on success, so a failed growth does not overwrite *p with
        // null.
        if (Char* grown = static_cast<Char*>(relocmem(*p, bytes)))
            *p = grown;
        else
            return CT_E_ALLOC_FAILED;
    }
    if (!*p)
        return CT_E_ALLOC_FAILED;
    // memmove permits src to be a tail of *p itself, as when a prefix is dropped; that text
    // already fits, so the block stays where it is.
    std::memmove(*p, src, length * sizeof(Char));
    (*p)[length] = 0;
    return 0;
}

// A negative cap means no limit.
template <typename Char>
size_t lengthOf(const Char* s, long cap) {
    size_t n = 0;
    while (s[n] && (cap < 0 || static_cast<long>(n) < cap))
        ++n;
    return n;
}

size_t minUnits(int min_len) { return min_len > 0 ? static_cast<size_t>(min_len) : 0; }

}  // namespace

int wcs_assign_min(wchar16** p, const wchar16* src, int min_len) {
    return assignText(p, src, src ? lengthOf(src, -1) : 0, minUnits(min_len));
}
int wcs_assign(wchar16** p, const wchar16* src) { return wcs_assign_min(p, src, 0); }
// A negative n becomes 0 and stores an empty text; passed on as it is, it would mean no limit to
// lengthOf.
int wcs_assign_n(wchar16** p, const wchar16* src, int n) {
    return assignText(p, src, src ? lengthOf(src, n < 0 ? 0 : n) : 0, 0);
}
int mbs_assign_min(char** p, const char* src, int min_len) {
    return assignText(p, src, src ? lengthOf(src, -1) : 0, minUnits(min_len));
}
int mbs_assign(char** p, const char* src) { return mbs_assign_min(p, src, 0); }
int mbs_assign_n(char** p, const char* src, int n) {
    return assignText(p, src, src ? lengthOf(src, n < 0 ? 0 : n) : 0, 0);
}

// Covers the four switches; the cached hook lookup and the static texts keep their state.
void textutil_reset_for_tests() {
    gMenuLanguage = gHelpLanguage = gLangTextDirs = 1;
    gExtendedTypes = 0;
}
