// String helpers, lists of strings in expandable arrays, the workspace mode and
// the positional-format scanner.
//
// Divisions, in order:
//   1. names and texts        stems, trims, bounded copies, formatted duplicates
//   2. display texts          dots, shortened fronts, integer lists, joins
//   3. matching               wildcard tests and star matches
//   4. lists of texts         copies, searches, insertion, sorts
//   5. lists and streams      reading, writing, words, printing
//   6. workspace and messages the workspace mode, the older product's name, statuses,
//                             the positional-format scanner

#include "coretools/strlist.h"

#include "coretools/casemap.h"
#include "coretools/dirsearch.h"
#include "coretools/fileversions.h"
#include "coretools/match.h"
#include "coretools/pfa.h"
#include "coretools/scratch.h"
#include "coretools/text.h"
#include "coretools/tkstatus.h"
#include "coretools/xarutil.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstring>

namespace {

// Most helpers come in a narrow and a 16-bit form, often wrapping one template that picks the
// library call by the size of its character type. Lists are expandable arrays of pointers to
// separately allocated copies, so inserting duplicates the caller's text and refilling a list
// first releases the old ones. The binary search yields the place where a missing text belongs,
// and the sorted insertion uses that place. Reading builds a list from a stream line by line;
// writing puts out one line per entry. The workspace mode is kept between calls in an atomic.
constexpr int kListGrowth = 4;

// Counts code units up to the terminator, not characters: a UTF-16 surrogate pair counts as two.
// There is no null check, so callers test the pointer first.
template <typename C>
int unitLength(const C* s) {
    int n = 0;
    while (s[n])
        ++n;
    return n;
}

// The engine's per-thread text, cut to what a 10,000-byte buffer holds.
char* formatBounded(char* out, const char* format, va_list args) {
    const char* text = mbs_vsprintf(nullptr, format, args);
    if (!text) {
        out[0] = '\0';
        return out;
    }
    std::strncpy(out, text, STRLIST_PRINTF_BUFFER - 1);
    out[STRLIST_PRINTF_BUFFER - 1] = '\0';
    return out;
}

}  // namespace

// ===========================================================================
// 1. Names and texts
// ===========================================================================

int strip_path_version(const char* path, char* out) {
    // Copies the path to out and cuts the version there, so "C:\lib\part.prt.3" becomes
    // "C:\lib\part.prt". The result is 1 on every path, null arguments included, so it does not
    // tell whether anything was cut.
    if (!path || !out)
        return 1;
    // out may be the path itself or overlap it: the same pointer needs no copy, and memmove
    // handles a partial overlap.
    if (out != path)
        std::memmove(out, path, std::strlen(path) + 1);
    // Dots are sought after the last backslash only, so a dot in a directory name is not taken for
    // the start of a type.
    char* last = std::strrchr(out, '\\');
    char* component = last ? last + 1 : out;
    // The first '.' opens the type (a leading one belongs to the name); the next
    // opens the version.
    char* cut = nullptr;
    if (component[0] == '.') {
        cut = std::strchr(component + 1, '.');
    } else if (char* dot = std::strchr(component, '.')) {
        cut = std::strchr(dot + 1, '.');
    }
    if (cut)
        *cut = '\0';
    return 1;
}

// Returns a pointer into s, past leading white space, so a caller that allocated s must keep the
// original pointer to release it. Leading white space goes before the newline cut, which skips
// empty lines in front: "\n  abc \ndef" gives "abc".
char* trim_line(char* s) {
    if (!s)
        return nullptr;
    while (*s && std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    cut_at_newline(s);
    std::size_t n = std::strlen(s);
    while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1])))
        s[--n] = '\0';
    return s;
}

char* cut_at_newline(char* s) {
    if (!s)
        return nullptr;
    if (char* nl = std::strchr(s, '\n'))
        *nl = '\0';
    return s;
}

wchar16* cut_at_newline_w(wchar16* s) {
    if (!s)
        return nullptr;
    if (wchar16* nl = wcs_rchr(s, u'\n'))
        *nl = 0;
    return s;
}

// Copies the text to the cursor, moves the cursor past it and returns where the text begins. No
// terminator is written and no size is checked: the caller provides the room and ends the text. A
// null text leaves the cursor in place.
char* append_text_advance(char** cursor, const char* text) {
    char* old = *cursor;
    const std::size_t n = text ? std::strlen(text) : 0;
    std::memcpy(old, text ? text : "", n);
    *cursor = old + n;
    return old;
}

wchar16* append_text_advance_w(wchar16** cursor, const wchar16* text) {
    wchar16* old = *cursor;
    const int n = text ? unitLength(text) : 0;
    if (n > 0)
        std::memcpy(old, text, n * sizeof(wchar16));
    *cursor = old + n;
    return old;
}

namespace {
// Copies at most n units and leaves dst terminated whenever n is positive; unlike strncpy it does
// not fill the rest with zeros. With n = 4, "abcdef" becomes "abc": four units are copied, then
// the last one is overwritten by the terminator. A null src gives an empty text.
template <typename C>
C* ncpyTerminated(C* dst, const C* src, int n) {
    if (!dst || n <= 0)
        return dst;
    int i = 0;
    for (; i < n && src && src[i]; ++i)
        dst[i] = src[i];
    if (i < n)
        dst[i] = 0;
    dst[n - 1] = 0;
    return dst;
}
}  // namespace

char* mbs_ncpy_terminated(char* dst, const char* src, int n) { return ncpyTerminated(dst, src, n); }

wchar16* wcs_ncpy_terminated(wchar16* dst, const wchar16* src, int n) {
    return ncpyTerminated(dst, src, n);
}

// size is the whole capacity of dst in units, terminator included, not the room left. Text that
// does not fit is dropped without a sign, whereas wcs_cat_truncated reports it.
wchar16* wcs_cat_bounded(wchar16* dst, const wchar16* src, int size) {
    if (!dst || !src || size <= 0)
        return dst;
    int at = unitLength(dst);
    for (int i = 0; src[i] && at < size - 1; ++i)
        dst[at++] = src[i];
    if (at < size)
        dst[at] = 0;
    return dst;
}

// Returns 0 when the whole text was appended and 1 when it was cut or an argument was unusable.
// With size 6, "abc" plus "def" gives "abcde" and 1.
int wcs_cat_truncated(wchar16* dst, const wchar16* src, int size) {
    if (!dst || !src || size <= 0)
        return 1;
    const int have = unitLength(dst);
    const int add = unitLength(src);
    if (have + add <= size - 1) {
        std::memcpy(dst + have, src, (add + 1) * sizeof(wchar16));
        return 0;
    }
    // The loop needs no test for the end of src: this branch is reached only when src has more
    // units than the remaining room.
    int at = have;
    for (int i = 0; at < size - 1; ++i)
        dst[at++] = src[i];
    dst[size - 1] = 0;
    return 1;
}

// All or nothing: a null or too long text leaves out empty instead of cut, and returns 1. size
// includes the terminator, so a text of exactly size units does not fit.
int wcs_copy_if_fits(const wchar16* src, unsigned size, wchar16* out) {
    if (!out)
        return 1;
    if (src && static_cast<unsigned>(unitLength(src)) < size) {
        wcs_cpy(out, src);
        return 0;
    }
    if (size > 0)
        out[0] = 0;
    return 1;
}

int wcs_to_mbs_if_fits(const wchar16* src, unsigned size, char* out) {
    if (!out)
        return 1;
    // The converter takes the size as an int, so larger values are refused before the cast could
    // turn them negative.
    if (src && size > 0 && size <= 0x7fffffffu &&
        wcs_to_mbs_buf(src, out, static_cast<int>(size)) == 0)
        return 0;
    if (size > 0)
        out[0] = '\0';
    return 1;
}

// The text is converted into a temporary block first, because size counts 16-bit units and their
// number is known only after the conversion from UTF-8.
int mbs_to_wcs_if_fits(const char* src, unsigned size, wchar16* out) {
    if (!out)
        return 1;
    if (src) {
        coretools::MemBlock<wchar16> wide(wcs_dup_from_utf8(src));
        if (wide && static_cast<unsigned>(unitLength(wide.get())) < size) {
            wcs_cpy(out, wide.get());
            return 0;
        }
    }
    if (size > 0)
        out[0] = 0;
    return 1;
}

// The addition is formatted in a separate buffer before dst changes, so dst may itself be one of
// the arguments. dst must have room for the addition, which is at most STRLIST_PRINTF_BUFFER - 1
// bytes.
char* strcat_printf(char* dst, const char* format, ...) {
    if (!dst || !format)
        return dst;
    coretools::Scratch<char, 1> text(STRLIST_PRINTF_BUFFER);
    va_list args;
    va_start(args, format);
    formatBounded(text.get(), format, args);
    va_end(args);
    std::strcat(dst, text.get());
    return dst;
}

char* mbs_dup_printf(const char* format, ...) {
    if (!format)
        return nullptr;
    coretools::Scratch<char, 1> text(STRLIST_PRINTF_BUFFER);
    va_list args;
    va_start(args, format);
    formatBounded(text.get(), format, args);
    va_end(args);
    return mbs_dup(text.get());
}

wchar16* wcs_dup_printf(const char* format, ...) {
    if (!format)
        return nullptr;
    coretools::Scratch<char, 1> text(STRLIST_PRINTF_BUFFER);
    va_list args;
    va_start(args, format);
    formatBounded(text.get(), format, args);
    va_end(args);
    return wcs_dup_from_utf8(text.get());
}

wchar16* wcs_dup_checked(const wchar16* text) { return text ? wcs_dup(text) : nullptr; }

char* mbs_dup_checked(const char* text) { return text ? mbs_dup(text) : nullptr; }

char* mbs_dup_from_wcs_nonempty(const wchar16* text) {
    if (!text || !text[0])
        return nullptr;
    return mbs_dup_from_wcs(text);
}

// ===========================================================================
// 2. Display texts
// ===========================================================================

wchar16* wcs_end_with_dots(wchar16* s) {
    if (!s)
        return s;
    // The length stays the same: the last three units are overwritten, so "abcdef" becomes
    // "abc...", and a text shorter than three turns wholly into dots.
    const int n = unitLength(s);
    for (int i = n < 3 ? 0 : n - 3; i < n; ++i)
        s[i] = u'.';
    return s;
}

// Keeps the end of a text that is too long and puts dots in front. With size 8, "abcdefghij"
// becomes "...ghij": three dots, four units of tail and the terminator.
void wcs_shorten_front(const wchar16* src, wchar16* out, int size) {
    if (!out || size <= 0)
        return;
    if (!src) {
        out[0] = 0;
        return;
    }
    const int n = unitLength(src);
    if (n < size) {
        wcs_cpy(out, src);
        return;
    }
    // Below size 4 the dots alone fill the buffer: size 3 gives "..", and size 1 gives an empty
    // text.
    const int dots = size < 4 ? size - 1 : 3;
    int at = 0;
    for (; at < dots; ++at)
        out[at] = u'.';
    const int tail = size - 1 - dots;
    for (int i = 0; i < tail; ++i)
        out[at++] = src[n - tail + i];
    out[at] = 0;
}

int wcs_contains(const wchar16* hay, const wchar16* needle) {
    if (!hay || !needle)
        return 0;
    const int h = unitLength(hay);
    const int k = unitLength(needle);
    for (int i = 0; i < h; ++i) {
        const int limit = k < h - i ? k : h - i;
        if (std::memcmp(hay + i, needle, limit * sizeof(wchar16)) == 0)
            return 1;
    }
    return 0;
}

// Returns 1 when any text was written and 0 for an empty array. out must hold INT_LIST_TEXT_CUT
// units plus five for ", ..." and the terminator, because that ending is added without counting
// towards the limit.
int format_int_list_w(wchar16* out, const int* xarray) {
    if (!out)
        return 0;
    out[0] = 0;
    int added = 0;
    const int count = xar_count(xarray);
    for (int i = 0; i < count; ++i) {
        wchar16 piece[32];
        wcs_sprintf(piece, added == 0 ? "%d" : ", %d", xarray[i]);
        const int n = unitLength(piece);
        if (added + n > INT_LIST_TEXT_CUT) {
            wcs_cat_utf8(out, ", ...");
            return 1;
        }
        wcs_cat(out, piece);
        added += n;
    }
    return out[0] ? 1 : 0;
}

// Joins whole entries from first on until one does not fit. Returns 1 when the list was exhausted,
// else 0, and a caller can then go on at *last + 1. For "ab", "cd", "ef" with separator ", " and
// size 9, the result is "ab, cd", *last is 1 and the return value 0.
int join_strings(char** list, int first, const char* separator, int size, char* out, int* last) {
    if (last)
        *last = first - 1;
    if (!out || size <= 0)
        return 0;
    out[0] = '\0';
    const char* sep = separator ? separator : "";
    const std::size_t sepLength = std::strlen(sep);
    const int count = xar_count(list);
    long total = 0;
    int i = first < 0 ? 0 : first;
    char* at = out;
    bool any = false;
    for (; i < count; ++i) {
        const char* text = list[i] ? list[i] : "";
        const std::size_t n = std::strlen(text);
        // Each entry is counted with a separator behind it, even one that turns out to be the
        // last, so slightly more room is asked for than the final text needs. In the example
        // above, size 8 would yield only "ab".
        if (total + static_cast<long>(n + sepLength) >= size)
            break;
        std::memcpy(at, text, n);
        std::memcpy(at + n, sep, sepLength);
        at += n + sepLength;
        total += static_cast<long>(n + sepLength);
        any = true;
        if (last)
            *last = i;
    }
    // The copying leaves a separator after the last entry; stepping back lets the terminator
    // overwrite it. With no entry taken there is nothing to step over.
    if (any)
        at -= sepLength;
    *at = '\0';
    return i >= count ? 1 : 0;
}

// ===========================================================================
// 3. Matching
// ===========================================================================

int has_wildcards_any(const char* s) { return s && std::strpbrk(s, "*?") ? 1 : 0; }

int wildcard_match_simple(const char* string, const char* pattern) {
    return wildcard_match(string, pattern);
}

// Only '*' is special here; '?' matches just itself. The whole string must match, so a pattern
// without stars is a plain comparison. The pattern comes first, unlike in wildcard_match_simple.
int wcs_star_match(const wchar16* pattern, const wchar16* string, unsigned flags) {
    if (!pattern || !string)
        return 0;
    const bool nocase = (flags & STAR_MATCH_NOCASE) != 0;
    auto same = [nocase](wchar16 a, wchar16 b) {
        return a == b || (nocase && wchar_to_lower(a) == wchar_to_lower(b));
    };
    // Greedy with one back-up point: the last '*' seen and where it resumed.
    const wchar16* star = nullptr;
    const wchar16* resume = nullptr;
    while (*string) {
        if (*pattern == u'*') {
            star = pattern++;
            resume = string;
        } else if (*pattern && same(*pattern, *string)) {
            ++pattern;
            ++string;
        } else if (star) {
            // On a mismatch the last star absorbs one more unit and the pattern resumes behind it:
            // "*ab" on "aab" fails at the second 'a', restarts there and matches. Earlier stars
            // need no retry, since the latest can absorb whatever they could.
            pattern = star + 1;
            string = ++resume;
        } else {
            return 0;
        }
    }
    while (*pattern == u'*')
        ++pattern;
    return *pattern ? 0 : 1;
}

// ===========================================================================
// 4. Lists of texts
// ===========================================================================

namespace {

template <typename C>
int listCompare(const C* a, const C* b) {
    if constexpr (sizeof(C) == 1)
        return std::strcmp(a, b);
    else
        return wcs_cmp(a, b);
}

template <typename C>
C* dupText(const C* text) {
    if constexpr (sizeof(C) == 1)
        return mbs_dup(text);
    else
        return wcs_dup(text);
}

// Linear, so the list need not be sorted. Null entries are passed over and a null text is not
// found, which keeps nulls away from the comparison.
template <typename C>
int listFind(C** list, const C* text) {
    const int count = xar_count(list);
    for (int i = 0; i < count; ++i)
        if (list[i] && text && listCompare<C>(list[i], text) == 0)
            return i;
    return -1;
}

// The list must be ascending in listCompare order. On a miss *position_out is where the text would
// keep that order: "d" in "a", "c", "e" gives 2. Among equal entries the one hit first is
// reported, which need not be the first in the list.
template <typename C>
int listBsearch(C** list, const C* text, int* position_out) {
    int low = 0;
    int high = xar_count(list);
    int found = 0;
    while (low < high && text) {
        const int mid = low + (high - low) / 2;
        const int c = listCompare<C>(list[mid] ? list[mid] : text, text);
        if (c == 0) {
            low = mid;
            found = 1;
            break;
        }
        if (c < 0)
            low = mid + 1;
        else
            high = mid;
    }
    if (position_out)
        *position_out = low;
    return found;
}

// Stores a copy, so the caller keeps its own text. Returns the index used, or -1 on failure, when
// the copy is released again. A negative position or one beyond the count appends.
template <typename C>
int listInsert(C*** list, const C* text, int position) {
    if (!list || !text)
        return -1;
    if (!*list)
        *list = static_cast<C**>(xar_alloc(0, sizeof(C*), kListGrowth));
    const int count = xar_count(*list);
    C* copy = dupText(text);
    if (position < 0 || position > count) {
        if (!xar_append(list, 1, &copy)) {
            rlsmem(copy);
            return -1;
        }
        return count;
    }
    if (!xar_insert(list, position, 1, &copy)) {
        rlsmem(copy);
        return -1;
    }
    return position;
}

// Returns 1 only when the text was added; 0 stands for a duplicate, a null argument or a failed
// insertion. The list must be in listCompare order: one sorted by wcs_list_sort_nocase can mislead
// the search.
template <typename C>
int listAddSortedUnique(C*** list, const C* text) {
    if (!list || !text)
        return 0;
    int position = 0;
    if (listBsearch(*list, text, &position))
        return 0;
    return listInsert(list, text, position) >= 0 ? 1 : 0;
}

// These comparators receive the texts themselves, not addresses of list slots as qsort would pass.
int compareNarrow(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}
int compareWide(const void* a, const void* b) {
    return wcs_cmp(static_cast<const wchar16*>(a), static_cast<const wchar16*>(b));
}
int compareWideNocase(const void* a, const void* b) {
    return wcs_icmp(static_cast<const wchar16*>(a), static_cast<const wchar16*>(b));
}

template <typename C>
void freeList(C*** list) {
    xar_free_ptrs(reinterpret_cast<void***>(list));
}

}  // namespace

wchar16** wcs_list_dup(wchar16** list) {
    wchar16** copy = nullptr;
    if (list)
        xar_copy_wstrings(list, &copy, kListGrowth);
    return copy;
}

char** mbs_list_dup(char** list) {
    char** copy = nullptr;
    if (list)
        xar_set_strings_from_xar(list, &copy);
    return copy;
}

int wcs_xlist_find(wchar16** list, const wchar16* text) { return listFind(list, text); }
int mbs_xlist_find(char** list, const char* text) { return listFind(list, text); }

int wcs_list_bsearch(wchar16** list, const wchar16* text, int* position_out) {
    return listBsearch(list, text, position_out);
}
int mbs_list_bsearch(char** list, const char* text, int* position_out) {
    return listBsearch(list, text, position_out);
}

int wcs_list_insert(wchar16*** list, const wchar16* text, int position) {
    return listInsert(list, text, position);
}
int mbs_list_insert(char*** list, const char* text, int position) {
    return listInsert(list, text, position);
}

int wcs_list_add_sorted_unique(wchar16*** list, const wchar16* text) {
    return listAddSortedUnique(list, text);
}
int mbs_list_add_sorted_unique(char*** list, const char* text) {
    return listAddSortedUnique(list, text);
}

void wcs_list_sort(wchar16** list) {
    if (list)
        sort_pointers(xar_count(list), compareWide, reinterpret_cast<void**>(list));
}
void wcs_list_sort_nocase(wchar16** list) {
    if (list)
        sort_pointers(xar_count(list), compareWideNocase, reinterpret_cast<void**>(list));
}
void mbs_list_sort(char** list) {
    if (list)
        sort_pointers(xar_count(list), compareNarrow, reinterpret_cast<void**>(list));
}

// ===========================================================================
// 5. Lists and streams
// ===========================================================================

namespace {
// Null means a null stream or a read error, after which the lines read so far are discarded. A
// stream that ends normally gives its list, even when no line was found.
template <typename C>
C** listRead(PF_File_Ptr stream) {
    if (!stream)
        return nullptr;
    coretools::Scratch<char, 1> line(STRLIST_LINE_MAX);
    auto* list = static_cast<C**>(xar_alloc(0, sizeof(C*), kListGrowth));
    for (;;) {
        // Clearing the buffer lets the next test tell text delivered together with end of file
        // from what the previous line left behind.
        line.get()[0] = '\0';
        const int answer = pfu_fgets(stream, line.get(), STRLIST_LINE_MAX);
        // Text that arrives together with end of file, such as a last line without a newline, is
        // kept in narrow lists only; wide lists take just the lines read with PFU_SUCCESS.
        if (answer == PFU_SUCCESS ||
            (sizeof(C) == 1 && answer == PFU_END_OF_FILE && line.get()[0])) {
            cut_at_newline(line.get());
            C* copy;
            if constexpr (sizeof(C) == 1)
                copy = mbs_dup(line.get());
            else
                copy = wcs_dup_printf("%s", line.get());
            xar_append(&list, 1, &copy);
        }
        if (answer == PFU_SUCCESS)
            continue;
        if (answer == PFU_END_OF_FILE)
            return list;
        freeList(&list);
        return nullptr;
    }
}
}  // namespace

wchar16** wcs_list_read(PF_File_Ptr stream) { return listRead<wchar16>(stream); }
char** mbs_list_read(PF_File_Ptr stream) { return listRead<char>(stream); }

// Stops at the first failure and returns its answer; the lines before it have been handed to the
// stream. A null entry becomes an empty line, so it cannot be told from an empty text when read
// back.
int wcs_list_write(wchar16** list, PF_File_Ptr stream) {
    const int count = xar_count(list);
    for (int i = 0; i < count; ++i) {
        const int answer = pfu_fprintf(stream, "%ws\n", list[i] ? list[i] : u"");
        if (answer != PFU_SUCCESS)
            return answer;
    }
    return PFU_SUCCESS;
}

int mbs_list_write(char** list, PF_File_Ptr stream) {
    const int count = xar_count(list);
    for (int i = 0; i < count; ++i) {
        int answer = pfu_fputs(stream, list[i] ? list[i] : "");
        if (answer == PFU_SUCCESS)
            answer = pfu_fputc(stream, '\n');
        if (answer != PFU_SUCCESS)
            return answer;
    }
    return PFU_SUCCESS;
}

namespace {
template <typename C>
int listFromWords(const char* text, C*** list) {
    if (!text || !list)
        return 0;
    // A word is never longer than the text it comes from.
    coretools::Scratch<C, 256> word(std::strlen(text) + 1);
    const char* format = sizeof(C) == 1 ? "%s%n" : "%ws%n";
    int added = 0;
    for (const char* at = text;;) {
        int used = 0;
        // %n stores the characters consumed, leading blanks included, and does not count in the
        // return value, so one word gives 1. For "ab  cd" used is 2, then 4, and the third scan
        // finds nothing.
        if (mbs_sscanf(at, format, word.get(), &used) != 1 || used <= 0)
            return added;
        listInsert<C>(list, word.get(), -1);
        ++added;
        at += used;
    }
}
}  // namespace

int wcs_list_from_words(const char* text, wchar16*** list) { return listFromWords(text, list); }
int mbs_list_from_words(const char* text, char*** list) { return listFromWords(text, list); }

namespace {
template <typename C>
void dumpList(C** list, pfa* stream, const char* format) {
    if (debug_xar_invalid(list)) {
        if (stream)
            pfa_fprintf(stream, "Bad xarray.\n\n");
        else
            mbs_printf("Bad xarray.\n\n");
        return;
    }
    const int count = xar_count(list);
    for (int i = 0; i < count; ++i) {
        if (stream)
            pfa_fprintf(stream, format, i, list[i]);
        else
            mbs_printf(format, i, list[i]);
    }
}
}  // namespace

void dump_wcs_list(wchar16** list, pfa* stream) { dumpList(list, stream, "%d::%ws\n"); }
void dump_mbs_list(char** list, pfa* stream) { dumpList(list, stream, "%d::%s\n"); }

// Refills *wide_list, which must be null or a valid list whose texts may be released. Null entries
// stay null, so an index refers to the same text in both lists.
int dup_string_list_to_wide(char** list, wchar16*** wide_list) {
    if (!wide_list)
        return 0;
    if (*wide_list) {
        const int n = xar_count(*wide_list);
        for (int i = 0; i < n; ++i)
            relmem(&(*wide_list)[i]);
        xar_resize(wide_list, 0);
    } else {
        *wide_list = static_cast<wchar16**>(xar_alloc(0, sizeof(wchar16*), kListGrowth));
    }
    const int count = xar_count(list);
    for (int i = 0; i < count; ++i) {
        wchar16* copy = list[i] ? wcs_dup_from_utf8(list[i]) : nullptr;
        xar_append(wide_list, 1, &copy);
    }
    return count;
}

// ===========================================================================
// 6. Workspace and messages
// ===========================================================================

namespace {
std::atomic<int> gWorkspaceMode{1};
constexpr wchar16 kSolvarrName[] = u"Solvarr";
}  // namespace

int set_workspace_mode(int mode) { return gWorkspaceMode.exchange(mode); }

// The stored mode shows only while a workspace is set. Until then the answer is 0, although
// set_workspace_mode may store and return other values.
int get_workspace_mode() { return is_pdm_workspace_set() ? gWorkspaceMode.load() : 0; }

int is_solvarr_name(const wchar16* s) { return s && wcs_cmp(s, kSolvarrName) == 0 ? 1 : 0; }

const wchar16* get_solvarr_name() { return kSolvarrName; }

void status_from_code(int code, int* status) {
    if (!status)
        return;
    switch (code) {
        case 4:
            *status = KDX_TK_E_NOT_FOUND;
            break;
        case 9:
            *status = KDX_TK_CANT_OPEN;
            break;
        case 105:
            *status = KDX_TK_E_FOUND;
            break;
        default:
            *status = KDX_TK_GENERAL_ERROR;
            break;
    }
}

// Each placeholder is '%', one digit and one type letter: "%0s: %1d" gives a narrow text, an int
// and count 2. On an error the types found so far remain in out, but count is not set.
int scan_positional_format(const char* format, positional_args* out) {
    if (!format || !out)
        return KDX_TK_MSG_FMT_ERROR;
    const char* p = format;
    // "%C" is accepted at the very start only; further on, the missing digit makes it an error.
    if (p[0] == '%' && p[1] == 'C')
        p += 2;
    int highest = -1;
    while (*p) {
        if (*p != '%') {
            ++p;
            continue;
        }
        if (p[1] == '%' || p[1] == 'Q') {
            p += 2;
            continue;
        }
        // This also catches a '%' at the end of the text: the terminator is not a digit, so p[2]
        // is read only while still inside the text or at its terminator.
        if (!std::isdigit(static_cast<unsigned char>(p[1])))
            return KDX_TK_MSG_FMT_ERROR;
        const int number = p[1] - '0';
        int type;
        switch (p[2]) {
            case 'S':
            case 's':
                type = POSITIONAL_NARROW;
                break;
            case 'W':
            case 'w':
                type = POSITIONAL_WIDE;
                break;
            case 'd':
                type = POSITIONAL_INT;
                break;
            case 'e':
            case 'f':
            case 'g':
                type = POSITIONAL_REAL;
                break;
            // This form needs a digit but takes no argument, so it neither sets a type nor raises
            // count.
            case 'q':
                type = POSITIONAL_NONE;
                break;
            default:
                return KDX_TK_MSG_FMT_ERROR;
        }
        if (type != POSITIONAL_NONE) {
            out->args[number].type = type;
            if (number > highest)
                highest = number;
        }
        p += 3;
    }
    // count is one more than the highest number used. The entries above are reset so that an
    // earlier scan leaves no types there.
    out->count = highest + 1;
    for (int i = out->count; i < POSITIONAL_ARGS_MAX; ++i) {
        out->args[i].type = POSITIONAL_NONE;
        out->args[i].value = 0;
    }
    return 0;
}
