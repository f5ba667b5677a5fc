// Trimming, list search, escaping, quoting and splitting of command-line
// arguments, and the mapping of names between star patterns.
//
// Divisions, in order:
//   1. Trimming
//   2. Searching lists and narrow comparison
//   3. Escaping
//   4. Command-line arguments
//   5. Name patterns

#include "coretools/strpat.h"

#include "coretools/casemap.h"
#include "coretools/scratch.h"
#include "coretools/text.h"

#include "btk/crt.h"
#include "btk/mem.h"
#include "btk/text.h"

#include <atomic>
#include <cctype>
#include <cstring>

using coretools::Scratch;

namespace {

// Process-wide setting, atomic so that it can be read and swapped from several threads.
std::atomic<int> gOption{0};

bool isQuote(wchar16 c) { return c == u'"' || c == u'\''; }

bool hasQuote(const wchar16* set) {
    for (; set && *set; ++set)
        if (isQuote(*set))
            return true;
    return false;
}

// A null set counts as empty, and the terminator is never a member because the loop stops on it.
bool inSet(const wchar16* set, wchar16 c) {
    for (; set && *set; ++set)
        if (*set == c)
            return true;
    return false;
}

}  // namespace

// ===========================================================================
// 1. Trimming
// ===========================================================================

wchar16* wcs_trim_right(wchar16* s) {
    if (!s)
        return nullptr;
    // Only space, tab and newline are removed, so a trailing carriage return ends the trim.
    int n = wcs_len(s);
    while (n > 0 && (s[n - 1] == u' ' || s[n - 1] == u'\t' || s[n - 1] == u'\n'))
        --n;
    s[n] = 0;
    // Returns the new terminator, not the start of the text; wcs_trim takes the remaining length
    // from it.
    return s + n;
}

wchar16* wcs_trim_right_iswspace(wchar16* s) {
    if (!s)
        return nullptr;
    int n = wcs_len(s);
    while (n > 0 && btk_iswspace(s[n - 1]))
        --n;
    s[n] = 0;
    return s + n;
}

// Moves the caller's pointer and leaves the text alone. It stops on the terminator at the latest.
void wcs_skip_ws(wchar16** p) {
    if (!p || !*p)
        return;
    while (**p && btk_iswspace(**p))
        ++*p;
}

// Trims in place and returns s, so a pointer to an allocated block stays valid for release.
wchar16* wcs_trim(wchar16* s) {
    if (!s)
        return nullptr;
    wchar16* start = s;
    wcs_skip_ws(&start);
    wchar16* end = wcs_trim_right(start);
    // The + 1 moves the terminator along. For "  ab " start is s + 2 and end is s + 4, so three
    // units move. Text of blanks only moves just the terminator and becomes empty. The ranges can
    // overlap, hence memmove.
    if (start != s)
        std::memmove(s, start, sizeof(wchar16) * static_cast<size_t>(end - start + 1));
    return s;
}

// Units 1 and 2 switch the replacement on and off and stay in the text, so the length never
// changes. Outside such a span nothing is touched, and a span left open runs to the end of the
// string.
wchar16* wcs_remap_span_chars(wchar16* s) {
    bool inSpan = false;
    for (wchar16* p = s; p && *p; ++p) {
        if (*p == 1) {
            inSpan = true;
            continue;
        }
        if (*p == 2) {
            inSpan = false;
            continue;
        }
        if (!inSpan)
            continue;
        switch (*p) {
            case u't':
                *p = u'"';
                break;
            case u'u':
                *p = u'!';
                break;
            case u' ':
                *p = u'~';
                break;
            case u'b':
                *p = u'l';
                break;
            default:
                break;
        }
    }
    return s;
}

// ===========================================================================
// 2. Searching lists and narrow comparison
// ===========================================================================

int mbs_find(const char* s, const char* needle) {
    if (!s || !needle)
        return -1;
    // An empty needle is found at 0 in non-empty text but not at all in empty text, where strstr
    // alone would report a hit. mbs_ifind keeps the same rule.
    if (!*needle)
        return *s ? 0 : -1;
    const char* hit = std::strstr(s, needle);
    return hit ? static_cast<int>(hit - s) : -1;
}

int mbs_ifind(const char* s, const char* needle) {
    if (!s || !needle)
        return -1;
    if (!*needle)
        return *s ? 0 : -1;
    // toupper is defined only for unsigned char values and EOF, so a negative char has to be
    // converted first.
    auto up = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
    for (int i = 0; s[i]; ++i) {
        int k = 0;
        // Testing s[i + k] stops the comparison at the end of the text when the needle is longer
        // than what is left.
        while (needle[k] && s[i + k] && up(s[i + k]) == up(needle[k]))
            ++k;
        if (!needle[k])
            return i;
    }
    return -1;
}

int wcs_list_find(wchar16** list, int count, const wchar16* s, int case_sensitive) {
    // The range search takes an inclusive last index, hence count - 1. A count of 0 gives last =
    // -1, which it rejects as not found.
    return wcs_list_find_range(list, 0, count - 1, s, case_sensitive);
}

int wcs_list_find_range(wchar16** list, int first, int last, const wchar16* s, int case_sensitive) {
    if (!list || !s || last < first || first < 0)
        return -1;
    for (int i = first; i <= last; ++i) {
        // Lists may have null gaps; they are skipped and the returned index still counts them.
        if (!list[i])
            continue;
        if ((case_sensitive ? wcs_cmp(list[i], s) : wcs_icmp(list[i], s)) == 0)
            return i;
    }
    return -1;
}

int wcs_list_find_containing(wchar16** list, int count, int first, const wchar16* s,
                             int case_sensitive) {
    // first == count is accepted and finds nothing, so a caller can resume at the last hit + 1
    // without a check of its own.
    if (!list || !s || first < 0 || first > count)
        return -1;
    // Upper-cased copies live in 512-unit local buffers, or on the heap for
    // longer texts, so the answer does not depend on the length.
    const int sLen = wcs_len(s);
    Scratch<wchar16, 512> needle(sLen + 1);
    if (!needle.get())
        return -1;
    if (case_sensitive)
        wcs_cpy(needle.get(), s);
    else
        wcs_to_upper(s, needle.get());
    for (int i = first; i < count; ++i) {
        if (!list[i])
            continue;
        if (case_sensitive) {
            if (wcs_str_find(list[i], needle.get()) >= 0)
                return i;
            continue;
        }
        Scratch<wchar16, 512> entry(wcs_len(list[i]) + 1);
        // Running out of memory gives the same -1 as no match.
        if (!entry.get())
            return -1;
        wcs_to_upper(list[i], entry.get());
        if (wcs_str_find(entry.get(), needle.get()) >= 0)
            return i;
    }
    return -1;
}

int mbs_list_find(char** list, int count, const char* s, int case_sensitive) {
    if (!list || !s)
        return -1;
    for (int i = 0; i < count; ++i) {
        if (!list[i])
            continue;
        if ((case_sensitive ? std::strcmp(list[i], s) : btk_strcasecmp(list[i], s)) == 0)
            return i;
    }
    return -1;
}

// Key and value must both match at the same index, so a key that appears several times is found
// only where its value agrees. Null entries in either list never match.
int mbs_pair_list_find(char** keys, const char* key, char** values, const char* value, int count,
                       int case_sensitive) {
    if (!keys || !key || !values || !value)
        return -1;
    auto same = [case_sensitive](const char* a, const char* b) {
        return a && (case_sensitive ? std::strcmp(a, b) : btk_strcasecmp(a, b)) == 0;
    };
    for (int i = 0; i < count; ++i)
        if (same(keys[i], key) && same(values[i], value))
            return i;
    return -1;
}

// The first unequal pair decides the result, and a count of 0 compares equal. Entries go to
// wcs_cmp without a null check.
int wcs_list_cmp(wchar16** a, wchar16** b, int count) {
    for (int i = 0; i < count; ++i) {
        const int r = wcs_cmp(a[i], b[i]);
        if (r)
            return r;
    }
    return 0;
}

namespace {

// Bytes from 0x80 up are left alone whatever the locale, so parts of multi-byte characters are
// never folded.
int asciiUpper(unsigned char c) { return c < 0x80 && std::islower(c) ? std::toupper(c) : c; }

}  // namespace

int mbs_icmp(const char* a, const char* b) { return mbs_nicmp(a, b, 0); }

// An n of 0 or less means no limit, which is how mbs_icmp gets a full comparison. Neither pointer
// may be null.
int mbs_nicmp(const char* a, const char* b, int n) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (int i = 0; n <= 0 || i < n; ++i) {
        const int d = asciiUpper(x[i]) - asciiUpper(y[i]);
        // With d at 0 both bytes are equal after folding, so testing x alone also catches the end
        // of y and nothing past either terminator is read.
        if (d || !x[i])
            return d;
    }
    return 0;
}

// ===========================================================================
// 3. Escaping
// ===========================================================================

namespace {

// Writes ch as repl, and puts esc before each repl or esc already in the text so the step can be
// undone. With ch ' ', repl '_' and esc '\', "a b_c" becomes "a_b\_c". In the worst case the
// output is twice as long as the input.
template <typename C>
C* escapeInto(const C* s, int ch, int repl, int esc, C* out) {
    C* o = out;
    for (; *s; ++s) {
        const int c = static_cast<int>(s[0]);
        if (c == ch) {
            *o++ = static_cast<C>(repl);
        } else if (c == repl || c == esc) {
            *o++ = static_cast<C>(esc);
            *o++ = s[0];
        } else {
            *o++ = s[0];
        }
    }
    *o = 0;
    return out;
}

// Undoes escapeInto when ch and repl are swapped: with ch '_', repl ' ' and esc '\', "a_b\_c"
// turns back into "a b_c". The unit after esc is copied as it stands, without being mapped.
template <typename C>
C* unescapeInto(const C* s, int ch, int repl, int esc, C* out) {
    C* o = out;
    for (; *s; ++s) {
        const int c = static_cast<int>(s[0]);
        // An esc with nothing after it is not treated as an escape, which keeps the loop from
        // stepping over the terminator.
        if (c == esc && s[1]) {
            ++s;
            *o++ = s[0];
        } else if (c == ch) {
            *o++ = static_cast<C>(repl);
        } else {
            *o++ = s[0];
        }
    }
    *o = 0;
    return out;
}

}  // namespace

char* mbs_escape(const char* s, int ch, int repl, int esc) {
    if (!s)
        return nullptr;
    // Room for every character being escaped, plus the terminator.
    auto* out = static_cast<char*>(getmem(2 * std::strlen(s) + 1));
    return out ? escapeInto(s, ch & 0xFF, repl & 0xFF, esc & 0xFF, out) : nullptr;
}

char* mbs_unescape(const char* s, int ch, int repl, int esc) {
    if (!s)
        return nullptr;
    // Unescaping never lengthens the text.
    auto* out = static_cast<char*>(getmem(std::strlen(s) + 1));
    return out ? unescapeInto(s, ch & 0xFF, repl & 0xFF, esc & 0xFF, out) : nullptr;
}

// Characters compare as unsigned bytes above, so the int arguments are cut
// to a byte; wide units keep all 16 bits.
wchar16* wcs_escape(const wchar16* s, wchar16 ch, wchar16 repl, wchar16 esc) {
    if (!s)
        return nullptr;
    auto* out = static_cast<wchar16*>(getmem(4 * static_cast<size_t>(wcs_len(s)) + 2));
    return out ? escapeInto(s, ch, repl, esc, out) : nullptr;
}

wchar16* wcs_unescape(const wchar16* s, wchar16 ch, wchar16 repl, wchar16 esc) {
    if (!s)
        return nullptr;
    auto* out = static_cast<wchar16*>(getmem(2 * static_cast<size_t>(wcs_len(s)) + 2));
    return out ? unescapeInto(s, ch, repl, esc, out) : nullptr;
}

wchar16* wcs_dup_replace_char(const wchar16* s, wchar16 from, wchar16 to) {
    if (!s)
        return nullptr;
    auto* out = static_cast<wchar16*>(getmem(4 * static_cast<size_t>(wcs_len(s)) + 2));
    if (!out)
        return nullptr;
    int i = 0;
    for (; s[i]; ++i)
        out[i] = s[i] == from ? to : s[i];
    out[i] = 0;
    return out;
}

// Drops characters that are neither printable nor white space in the current C locale. dst takes
// no size and needs up to strlen(src) + 1 bytes; it may be src itself, because writing never gets
// ahead of reading.
const char* mbs_printable_copy(const char* src, char* dst) {
    for (; *src; ++src) {
        const auto c = static_cast<unsigned char>(*src);
        if (std::isspace(c) || std::isprint(c))
            *dst++ = *src;
    }
    *dst = 0;
    return src;
}

// ===========================================================================
// 4. Command-line arguments
// ===========================================================================

int wcs_next_arg(wchar16** cursor, const wchar16* delims, int size, wchar16* dst) {
    // A quote character cannot also be a delimiter, since its meaning below would be ambiguous.
    if (!cursor || !*cursor || !dst || size <= 0 || hasQuote(delims))
        return WCS_ARG_BAD;
    // Works on a copy of the cursor. The caller's cursor moves only on success, so after a
    // too-long or unbalanced argument the call can be repeated from the same place, for example
    // with a larger buffer.
    const wchar16* p = *cursor;
    while (*p && inSet(delims, *p))
        ++p;
    bool inDouble = false;
    bool inSingle = false;
    int n = 0;
    for (; *p; ++p) {
        const wchar16 c = *p;
        // Quotes are removed and only switch the state, so neighbouring parts join: a"b c"d gives
        // the single argument ab cd. Inside one kind of quote the other is ordinary text.
        if (c == u'"' && !inSingle) {
            inDouble = !inDouble;
            continue;
        }
        if (c == u'\'' && !inDouble) {
            inSingle = !inSingle;
            continue;
        }
        if (!inDouble && !inSingle && inSet(delims, c))
            break;
        // Keeps the last unit for the terminator. dst then holds the first size - 1 units of the
        // argument.
        if (n == size - 1) {
            dst[n] = 0;
            return WCS_ARG_TOO_LONG;
        }
        dst[n++] = c;
    }
    dst[n] = 0;
    // On success the cursor is left on the delimiter, which the next call skips, or becomes null
    // at the end of the text. Text of delimiters only yields an empty argument and a null cursor.
    if (inDouble || inSingle)
        return WCS_ARG_UNBALANCED;
    *cursor = *p ? const_cast<wchar16*>(p) : nullptr;
    return WCS_ARG_DONE;
}

// Writes src so that wcs_next_arg, given the same specials as delimiters, reads it back as one
// argument. Text without quotes or specials is copied unchanged; empty text is refused.
int wcs_quote(const wchar16* src, const wchar16* specials, int size, wchar16* dst) {
    if (!src || !*src || !dst || size <= 0 || hasQuote(specials))
        return WCS_ARG_BAD;
    const int len = wcs_len(src);
    if (len >= size)
        return WCS_ARG_BAD;
    int firstDouble = -1;
    int firstSingle = -1;
    bool special = false;
    for (int i = 0; i < len; ++i) {
        if (src[i] == u'"' && firstDouble < 0)
            firstDouble = i;
        else if (src[i] == u'\'' && firstSingle < 0)
            firstSingle = i;
        else if (inSet(specials, src[i]))
            special = true;
    }
    if (firstDouble < 0 && firstSingle < 0 && !special) {
        wcs_cpy(dst, src);
        return WCS_ARG_DONE;
    }
    // Two quotes and the terminator are added, so five units of text need a size of at least 8.
    if (len + 2 >= size)
        return WCS_ARG_TOO_LONG;
    // With one kind of quote present the other kind encloses the text; with specials alone it is
    // the double quote.
    if (firstDouble < 0 || firstSingle < 0) {
        const wchar16 q = firstDouble >= 0 ? u'\'' : u'"';
        dst[0] = q;
        wcs_cpy(dst + 1, src);
        dst[len + 1] = q;
        dst[len + 2] = 0;
        return WCS_ARG_DONE;
    }
    // Both kinds: each quote character of the enclosing kind closes the part
    // and reopens one in the other kind, which then holds that character.
    wchar16 kind = firstDouble < firstSingle ? u'\'' : u'"';
    int n = 0;
    bool full = false;
    // Once dst is full, further units are dropped and noted, so the loop needs no bounds check at
    // each write.
    auto put = [&](wchar16 c) {
        if (n < size)
            dst[n++] = c;
        else
            full = true;
    };
    put(kind);
    for (int i = 0; i < len && !full; ++i) {
        // For a"b'c the double quote comes first, so the single kind opens. At the inner single
        // quote the part closes and a double one opens, giving 'a"b'"'c" in nine units.
        if (src[i] == kind) {
            put(kind);
            kind = kind == u'"' ? u'\'' : u'"';
            put(kind);
        }
        put(src[i]);
    }
    // The closing quote and the terminator still need two places. On overflow dst is emptied, so
    // no half-quoted text is left.
    if (full || size - n < 2) {
        dst[0] = 0;
        return WCS_ARG_TOO_LONG;
    }
    dst[n++] = kind;
    dst[n] = 0;
    return WCS_ARG_DONE;
}

// ===========================================================================
// 5. Name patterns
// ===========================================================================

int wcs_pattern_parse(const wchar16* pattern, wcs_pattern_rec* out) {
    if (!out)
        return -1;
    // Cleared before the checks, so a refused pattern leaves an empty record and not old contents.
    out->text[0] = 0;
    out->n_stars = 0;
    if (!pattern || wcs_len(pattern) >= WCS_PATTERN_MAX)
        return -1;
    wcs_cpy(out->text, pattern);
    for (int i = 0; pattern[i]; ++i)
        if (pattern[i] == u'*')
            out->stars[out->n_stars++] = i;
    // 0 is a valid answer, a pattern without stars; only -1 means failure.
    return out->n_stars;
}

// Matches name against from_pattern and puts what each star covered into to_pattern, in order:
// "*.c" to "*.o" turns "main.c" into "main.o". Returns 1 on a match, else 0 with out untouched.
// out takes no size, so the caller must provide room for the whole result.
int wcs_pattern_map(const wchar16* from_pattern, const wchar16* to_pattern, const wchar16* name,
                    wchar16* out) {
    if (!from_pattern || !to_pattern || !name || !out)
        return 0;
    wcs_pattern_rec from;
    wcs_pattern_rec to;
    const int stars = wcs_pattern_parse(from_pattern, &from);
    // Stars are paired by position, so both patterns need the same number of them.
    if (stars < 0 || wcs_pattern_parse(to_pattern, &to) != stars)
        return 0;
    // Both copies end in '$', so the last segment must reach the name's end.
    const int fromLen = wcs_len(from.text);
    const int nameLen = wcs_len(name);
    // Each copy needs one more unit for the '$' and one for the terminator.
    if (fromLen + 1 >= WCS_PATTERN_MAX || nameLen + 1 >= WCS_PATTERN_MAX)
        return 0;
    wchar16 copy[WCS_PATTERN_MAX];
    wcs_cpy(copy, name);
    copy[nameLen] = u'$';
    copy[nameLen + 1] = 0;
    from.text[fromLen] = u'$';
    from.text[fromLen + 1] = 0;
    const int copyLen = nameLen + 1;

    int segStart[WCS_PATTERN_MAX];
    int segLen[WCS_PATTERN_MAX];
    int pos = 0;
    // Places the fixed text between stars from left to right, each piece at its first hit after
    // the previous one, so earlier stars take as little as possible: "*a*" on "banana" gives "b"
    // and "nana". Without stars the single segment must cover the whole name.
    for (int k = 0; k <= stars; ++k) {
        // Segment k lies between star k - 1 and star k. For "*.c" segment 0 is empty and segment 1
        // is ".c$".
        const int a = k == 0 ? 0 : from.stars[k - 1] + 1;
        const int b = k == stars ? fromLen + 1 : from.stars[k];
        wchar16 segment[WCS_PATTERN_MAX];
        for (int i = a; i < b; ++i)
            segment[i - a] = from.text[i];
        segment[b - a] = 0;
        segLen[k] = b - a;
        // Comes from a leading star or from adjacent ones. Of two adjacent stars the first covers
        // nothing and the second takes the rest.
        if (segLen[k] == 0) {
            segStart[k] = pos;
            continue;
        }
        const int found = wcs_str_find(copy + pos, segment);
        if (found < 0)
            return 0;
        segStart[k] = pos + found;
        // Text before the first star must stand at the start of the name.
        if (k == 0 && segStart[k] != 0)
            return 0;
        if (k == stars && segStart[k] + segLen[k] != copyLen)
            return 0;
        pos = segStart[k] + segLen[k];
    }

    int n = 0;
    int star = 0;
    for (const wchar16* t = to.text; *t; ++t) {
        if (*t != u'*') {
            out[n++] = *t;
            continue;
        }
        // A star's text runs from the end of the segment before it to the start of the one after.
        // In "main.c" that is 0 up to 4, "main". The added '$' belongs to the last segment and so
        // is never copied.
        for (int i = segStart[star] + segLen[star]; i < segStart[star + 1]; ++i)
            out[n++] = copy[i];
        ++star;
    }
    out[n] = 0;
    return 1;
}

// Returns the previous value, so a caller can put it back later.
int strutil_set_option(int value) { return gOption.exchange(value); }

int strutil_get_option() { return gOption.load(); }
