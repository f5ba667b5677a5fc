// Glob and simple wildcard matching, blank tests and object-name checks.
//
// Divisions, in order:
//   1. The engines: glob and wildcard matching over narrow and UTF-16 texts
//   2. Glob matching
//   3. Simple matching and small searches
//   4. Blank tests and padding
//   5. Names

#include "coretools/match.h"

#include "coretools/memutil.h"
#include "coretools/procs.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/text.h"

#include <cctype>
#include <cstring>

// ===========================================================================
// 1. The engines: glob and wildcard matching over narrow and UTF-16 texts
// ===========================================================================

namespace {

// Range bounds of a set compare as signed bytes in the narrow form and as
// code units in the wide one.
inline int rangeValue(char c) { return static_cast<signed char>(c); }
inline int rangeValue(char16_t c) { return c; }

// Declared ahead because the two functions call each other: globMatch hands over at a '*', and
// globAfterStar calls back for the candidate positions.
template <typename C>
int globAfterStar(const C* p, const C* s);

// The match proper; `start` is the string's first position, where the
// leading-dot rule applies.
template <typename C>
int globMatch(const C* p, const C* s, const C* start, int no_leading_dot) {
    // Each pass consumes one pattern element. A mismatch returns at once; other positions of the
    // string are tried only behind a '*'.
    for (;;) {
        const C c = *p;
        switch (c) {
            case 0:
                return *s == 0;
            case '*':
                // The rule compares positions, so it applies at the very start of the string and
                // not to a dot further in.
                if (no_leading_dot && s == start && *s == '.')
                    return 0;
                return globAfterStar(p + 1, s);
            case '?':
                if (!*s || (no_leading_dot && s == start && *s == '.'))
                    return 0;
                ++p;
                ++s;
                break;
            case '[': {
                // Without this test [!a] would accept the terminator and step past the end of the
                // string.
                if (!*s)
                    return 0;
                const int ch = rangeValue(*s);
                ++p;
                // Only '!' negates a set; '^' is an ordinary member.
                const bool negate = *p == '!';
                if (negate)
                    ++p;
                bool hit = false;
                // A ']' directly after the opening is a member and not the end: []a] takes ']' or
                // 'a'.
                bool first = true;
                while (!hit) {
                    if (!*p)
                        return 0;  // the pattern ends inside the set
                    if (*p == ']' && !first)
                        break;
                    first = false;
                    // A backslash makes the next character a plain member, ']' included. The
                    // increment runs only when a backslash is there.
                    if (*p == '\\' && !*++p)
                        return 0;
                    const int lo = rangeValue(*p++);
                    int hi = lo;
                    // A '-' just before ']' is a member itself: [a-] takes 'a' or '-', while [a-c]
                    // gives the bounds 'a' and 'c'.
                    if (*p == '-' && p[1] != ']') {
                        if (*++p == '\\')
                            ++p;
                        if (!*p)
                            return 0;  // a range without its end
                        hi = rangeValue(*p++);
                    }
                    hit = ch >= lo && ch <= hi;
                }
                // A hit leaves p inside the set, so the rest is skipped before negation is judged;
                // a set that is never closed fails even after a hit.
                if (hit) {
                    // Skip the rest of the set.
                    while (*p != ']') {
                        // The step over a backslash keeps an escaped ']' from ending the set too
                        // early.
                        if (!*p || (*p == '\\' && !*++p))
                            return 0;
                        ++p;
                    }
                    if (negate)
                        return 0;
                } else if (!negate) {
                    return 0;
                }
                ++p;  // past ']'
                ++s;
                break;
            }
            case '\\':
                if (!p[1] || p[1] != *s)
                    return 0;  // a lone trailing backslash matches nothing
                p += 2;
                ++s;
                break;
            // Alternatives are tried from left to right and the first that fits is final: {a,ab}c
            // does not match abc, because after 'a' the pattern wants 'c' and finds 'b'.
            case '{': {
                ++p;
                for (;;) {
                    // One alternative: a literal text up to ',' or '}'.
                    const C* t = s;
                    bool same = true;
                    for (; *p && *p != ',' && *p != '}'; ++p) {
                        // After a mismatch the loop goes on only to find the end of this
                        // alternative.
                        if (*p == '{' || !same)
                            continue;
                        if (!*t)
                            return 0;  // the string ends inside an alternative
                        if (*p != *t)
                            same = false;
                        else
                            ++t;
                    }
                    if (!*p)
                        return 0;  // unbalanced braces
                    if (same) {
                        while (*p && *p != '}')
                            ++p;
                        if (!*p)
                            return 0;
                        s = t;
                        break;
                    }
                    if (*p == '}')
                        return 0;  // no alternative matched
                    ++p;           // past ','
                }
                ++p;  // past '}'
                break;
            }
            default:
                // Also stops at the end of the string: c is not 0 here, so it differs from the
                // terminator and s cannot run past it.
                if (c != *s)
                    return 0;
                ++p;
                ++s;
                break;
        }
    }
}

// Tries the pattern behind a '*' at each remaining position. Further stars are swallowed first,
// and each '?' costs one character: for ?b against ab the '?' takes 'a', and the 'b' then matches.
template <typename C>
int globAfterStar(const C* p, const C* s) {
    for (; *p == '*' || *p == '?'; ++p)
        if (*p == '?' && !*s++)
            return 0;
    // Nothing behind the star: whatever is left matches, the empty text included.
    if (!*p)
        return 1;
    // The first literal character of the rest lets hopeless positions be passed over without a
    // call; behind a backslash it is the escaped character.
    const C k = *p == '\\' ? p[1] : *p;
    if (!k)
        return 0;
    // A set or a brace group has no single first character, so no position can be ruled out
    // beforehand.
    const bool any = *p == '[' || *p == '{';
    for (; *s; ++s)
        if ((any || k == *s) && globMatch(p, s, s, 0))
            return 1;
    return 0;
}

// The public entries: a null pattern or string matches nothing.
template <typename C>
int globEntry(const C* p, const C* s, int no_leading_dot) {
    return p && s && globMatch(p, s, s, no_leading_dot);
}

template <typename C>
int afterStarEntry(const C* p, const C* s) {
    return p && s && globAfterStar(p, s);
}

// The simpler engine: the string comes first, '*' and '?' are the only special characters, and
// there is no escape. A star is settled by recursion: for abc against a*c the rest c is tried at
// 'b', then at 'c'.
template <typename C>
int wildcardMatch(const C* s, const C* p) {
    for (;;) {
        if (*p == '*') {
            while (*p == '*')
                ++p;
            if (!*p)
                return 1;
            // The end of the string need not be tried, since the pattern left here is not empty
            // and does not begin with a star, so it needs a character.
            for (; *s; ++s)
                if (wildcardMatch(s, p))
                    return 1;
            return 0;
        }
        if (!*p)
            return !*s;
        if (!*s || (*p != '?' && *p != *s))
            return 0;
        ++p;
        ++s;
    }
}

// A '*' wins over a '?' standing before it: for a?b*c the result points at the '*'. The first '?'
// is returned only when there is no '*' at all.
template <typename C>
C* firstWildcard(const C* s) {
    if (!s)
        return nullptr;
    const C* question = nullptr;
    for (const C* q = s; *q; ++q) {
        if (*q == '*')
            return const_cast<C*>(q);
        if (*q == '?' && !question)
            question = q;
    }
    return const_cast<C*>(question);
}

// Process-wide name extras and the generic-part flag.
wchar16 gExtras[NAME_EXTRAS_MAX + 1] = {};
// Non-zero lets wname_valid_prefix_len accept one closing <...> part.
int gGeneric = 0;

// Takes at most NAME_EXTRAS_MAX characters and drops the rest; null gives an empty list.
void setExtras(const wchar16* extras) {
    int n = 0;
    for (; extras && extras[n] && n < NAME_EXTRAS_MAX; ++n)
        gExtras[n] = extras[n];
    gExtras[n] = 0;
}

bool isExtra(wchar16 c) {
    for (const wchar16* e = gExtras; *e; ++e)
        if (*e == c)
            return true;
    return false;
}

// Units from 0x80 up need no quotes, which covers both halves of a surrogate pair.
bool quoteFree(wchar16 c) {
    return btk_iswalpha(c) || btk_iswdigit(c) || c >= 0x80 || c == u'_' || c == u'-';
}

}  // namespace

// ===========================================================================
// 2. Glob matching
// ===========================================================================

int kdx_glob_match(const char* pattern, const char* string, int no_leading_dot) {
    return globEntry(pattern, string, no_leading_dot);
}

// The pattern is what follows a '*', so b matches ab here although kdx_glob_match would refuse it.
int kdx_glob_match_after_star(const char* pattern, const char* string) {
    return afterStarEntry(pattern, string);
}

int kdx_glob_match_w(const wchar16* pattern, const wchar16* string, int no_leading_dot) {
    return globEntry(pattern, string, no_leading_dot);
}

int kdx_glob_match_after_star_w(const wchar16* pattern, const wchar16* string) {
    return afterStarEntry(pattern, string);
}

// An escaped character does not count: the text \* gives 0. The backslash and its follower are
// stepped over together.
int wcs_has_glob_chars(const wchar16* s) {
    for (; s && *s; ++s) {
        if (*s == u'\\') {
            if (!*++s)
                return 0;
            continue;
        }
        if (*s == u'*' || *s == u'?' || *s == u'[' || *s == u'{')
            return 1;
    }
    return 0;
}

// ===========================================================================
// 3. Simple matching and small searches
// ===========================================================================

int wildcard_match(const char* string, const char* pattern) {
    // A null string or pattern counts as a match here, the opposite of the glob entries.
    return !string || !pattern || wildcardMatch(string, pattern);
}

int wildcard_match_w(const wchar16* string, const wchar16* pattern) {
    return !string || !pattern || wildcardMatch(string, pattern);
}

int has_wildcards(const char* s) { return s && (std::strchr(s, '*') || std::strchr(s, '?')); }

char* first_wildcard(const char* s) { return firstWildcard(s); }

wchar16* first_wildcard_w(const wchar16* s) { return firstWildcard(s); }

int is_all_stars(const char* s, int) {
    if (!s)
        return 0;
    while (*s == '*')
        ++s;
    return !*s;
}

// Gives the index of the first occurrence, -1 for a missing or empty needle and -2 when it is not
// found, so a caller has to test for a negative result and not for -1 alone.
int wcs_find(const wchar16* hay, const wchar16* needle) {
    if (!needle || !*needle)
        return -1;
    if (!hay)
        return -2;
    const int n = wcs_len(needle);
    for (const wchar16* h = hay; *h; ++h)
        if (wcs_ncmp(h, needle, n) == 0)
            return static_cast<int>(h - hay);
    return -2;
}

// Nulls sort first, at both levels: check_pointers gives -1 when only the left one is null, 1 when
// only the right one is, and 0 for two nulls.
int compare_string_ptrs(char** a, char** b) {
    if (!a || !b)
        return check_pointers(a, b);
    if (!*a || !*b)
        return check_pointers(*a, *b);
    return std::strcmp(*a, *b);
}

// ===========================================================================
// 4. Blank tests and padding
// ===========================================================================

int wcs_is_blank(const wchar16* s) {
    // Only blank and tab count, so a line break makes the text not blank here, though is_blank
    // accepts it. Null and empty texts are blank.
    for (; s && *s; ++s)
        if (*s != u' ' && *s != u'\t')
            return 0;
    return 1;
}

int is_blank(const char* s) {
    // The cast is needed because isspace is undefined for negative values other than EOF.
    for (; s && *s; ++s)
        if (!std::isspace(static_cast<unsigned char>(*s)))
            return 0;
    return 1;
}

// The character at last is included in the test; a terminator before it ends the scan.
int is_blank_range(const char* first, const char* last) {
    if (!first || !last)
        return 1;
    for (const char* p = first; p <= last && *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)))
            return 0;
    return 1;
}

// Each round removes just the first character of the occurrence found and searches again from the
// start. With two blanks as the pattern, three blanks shrink to one. The work is done in place,
// and the result is null in every case.
char* squeeze_pattern(char* s, const char* pattern) {
    if (!s || !pattern || !*pattern)
        return nullptr;
    for (char* at; (at = std::strstr(s, pattern)) != nullptr;)
        std::memmove(at, at + 1, std::strlen(at + 1) + 1);
    return nullptr;
}

// size counts the terminator: ab with size 5 gets two blanks. An empty text, or one as long as
// size or longer, is left alone and gives 0.
int pad_with_blanks(char* s, int size) {
    if (!s)
        return 0;
    const int length = static_cast<int>(std::strlen(s));
    if (length <= 0 || length >= size)
        return 0;
    std::memset(s + length, ' ', static_cast<size_t>(size - 1 - length));
    s[size - 1] = '\0';
    return 1;
}

// ===========================================================================
// 5. Names
// ===========================================================================

int name_extras_set_generic() {
    const int previous = gGeneric;
    setExtras(u"*?$");
    gGeneric = 1;
    return previous;
}

// The old extras are copied out before they are replaced, so previous_out needs room for up to
// NAME_EXTRAS_MAX units and the terminator.
int name_extras_set(const wchar16* extras, wchar16* previous_out) {
    const int previous = gGeneric;
    if (previous_out)
        wcs_cpy(previous_out, gExtras);
    setExtras(extras);
    gGeneric = 1;
    return previous;
}

void name_extras_clear() {
    gExtras[0] = 0;
    gGeneric = 0;
}

// Counts the leading units that form a valid name; the name is valid when that is its whole
// length. With the generic flag on, part<bolt> gives 10 of 10, part<bolt>x gives 10 of 11 and the
// unclosed part<bolt gives 8 of 9.
int wname_valid_prefix_len(const wchar16* name) {
    if (!name || !*name || *name == u'-')
        return 0;
    // With '<' among the extras it is an ordinary character, and the generic rule is off.
    const bool generic = gGeneric && !isExtra(u'<');
    bool open = false;
    int i = 0;
    for (; name[i]; ++i) {
        const wchar16 c = name[i];
        if (generic && !open && c == u'<' && i > 0) {
            open = true;
            continue;
        }
        if (generic && open && c == u'>')
            return i + 1;  // a generic part comes last: the name ends here or is invalid
        if (!is_ascii_name_char_w(c) && !isExtra(c))
            return i;
    }
    // One less than the length keeps a name with an unclosed '<' from passing as valid.
    return open ? i - 1 : i;
}

// Null and the empty name give 0, the latter because both lengths are 0; a lone '-' gives 1.
int wname_has_invalid_chars(const wchar16* name) {
    return name && wname_valid_prefix_len(name) < wcs_len(name);
}

int name_has_invalid_chars(const char* name) {
    if (!name)
        return 0;
    // The name as it fits a 260-unit buffer. A name that fits is converted
    // on the stack: an exhausted memory must not make a valid name invalid
    // (its file would lose its type, and a model file its versions).
    constexpr size_t kUnits = 260;
    // UTF-8 never has fewer bytes than the UTF-16 units it stands for, so fewer than 260 bytes fit
    // with the terminator.
    if (std::strlen(name) < kUnits) {
        wchar16 own[kUnits] = {};
        wcs_from_utf8(own, name);
        return wname_has_invalid_chars(own);
    }
    wchar16* wide = wcs_dup_from_utf8(name);
    if (!wide)
        return 1;
    // Judges only the first 259 units of a longer name, as many as the buffer of the short path
    // could hold.
    if (wcs_len(wide) > 259)
        wide[259] = 0;
    const int invalid = wname_has_invalid_chars(wide);
    rlsmem(wide);
    return invalid;
}

int is_name_char(int c) {
    // isalnum is defined only for unsigned char values and EOF, so the range is tested first.
    if (c < 0 || c > 255)
        return 0;
    return std::isalnum(c) || c == '_' || c == '-';
}

int wname_needs_quotes(const wchar16* s) {
    if (!s || !*s)
        return 0;
    if (*s == u'-')
        return 1;
    for (; *s; ++s)
        if (!quoteFree(*s))
            return 1;
    return 0;
}

// The first character is tested only for '-', and quotes and dots are accepted after it.
int wname_needs_quotes_tail(const wchar16* s) {
    if (!s || !*s)
        return 0;
    if (*s == u'-')
        return 1;
    for (++s; *s; ++s)
        if (!quoteFree(*s) && *s != u'"' && *s != u'.')
            return 1;
    return 0;
}

int is_quote_char(wchar16 c) { return c == u'"' || c == u'\''; }

// Drops one quote at the front and one at the end; the two need not be the same kind. Blanks at
// the end go only together with a closing quote: "ab" followed by a blank gives ab, while an
// unquoted ab keeps its blank.
wchar16* wcs_unquote(const wchar16* s, wchar16* out) {
    if (!s || !*s || !out)
        return nullptr;
    const wchar16* from = s + (is_quote_char(*s) ? 1 : 0);
    const wchar16* to = s + wcs_len(s);
    const wchar16* last = to;
    // The bound at from makes a lone quote come out as an empty text instead of being counted
    // twice.
    while (last > from && (last[-1] == u' ' || last[-1] == u'\t'))
        --last;
    if (last > from && is_quote_char(last[-1]))
        to = last - 1;
    int n = static_cast<int>(to > from ? to - from : 0);
    if (n > WCS_UNQUOTE_MAX)
        n = WCS_UNQUOTE_MAX;
    // memcpy requires that out does not overlap s; out needs room for WCS_UNQUOTE_MAX units and
    // the terminator.
    std::memcpy(out, from, static_cast<size_t>(n) * sizeof(wchar16));
    out[n] = 0;
    return out;
}
