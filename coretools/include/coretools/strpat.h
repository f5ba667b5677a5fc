#pragma once
// Area text: trimming, searching lists of strings, escaping one character,
// quoting and splitting command-line arguments, case-insensitive narrow
// comparison, and mapping a name from one star pattern onto another.
//
// A protected span runs from a unit 0x01 to the next 0x02 (text.h).
// Allocating functions answer getmem blocks (free with rlsmem); null for a
// null source.

#include "coretools/cttypes.h"

// ===========================================================================
// Trimming
// ===========================================================================

// Trailing spaces, tabs and line feeds removed in place; the new terminator.
wchar16* wcs_trim_right(wchar16* s);
// Trailing units that btk_iswspace accepts removed; the new terminator.
wchar16* wcs_trim_right_iswspace(wchar16* s);
void wcs_skip_ws(wchar16** p);
// Leading white space skipped, trailing removed, the rest moved to s; s.
wchar16* wcs_trim(wchar16* s);
// Inside protected spans: t to '"', u to '!', space to '~', b to l. s.
wchar16* wcs_remap_span_chars(wchar16* s);

// ===========================================================================
// Searching
// ===========================================================================

// Index of needle in s, or -1; an empty needle is at 0 (but -1 in an empty s).
int mbs_find(const char* s, const char* needle);
int mbs_ifind(const char* s, const char* needle);  // both upper-cased by toupper
// Index of the first non-null entry equal to s (wcs_cmp, or wcs_icmp without
// case_sensitive), or -1; -1 for a null s or last < first.
int wcs_list_find(wchar16** list, int count, const wchar16* s, int case_sensitive);
int wcs_list_find_range(wchar16** list, int first, int last, const wchar16* s, int case_sensitive);
// Index from first up to count - 1 of the first non-null entry containing s
// (both upper-cased without case_sensitive); -1 when none, first negative or
// above count, or s null. Texts of any length are searched whole.
int wcs_list_find_containing(wchar16** list, int count, int first, const wchar16* s,
                             int case_sensitive);
int mbs_list_find(char** list, int count, const char* s, int case_sensitive);
int mbs_pair_list_find(char** keys, const char* key, char** values, const char* value, int count,
                       int case_sensitive);
int wcs_list_cmp(wchar16** a, wchar16** b, int count);  // first non-zero wcs_cmp, or 0

// Differences after upper-casing ASCII lower-case letters; bytes of 0x80 and
// above as they are. mbs_nicmp: the first n characters (n <= 0: all).
int mbs_icmp(const char* a, const char* b);
int mbs_nicmp(const char* a, const char* b, int n);

// ===========================================================================
// Escaping (new getmem strings)
// ===========================================================================

// Escape: every ch becomes repl; a repl or esc already there is written as
// esc and itself. Unescape: esc and any unit becomes that unit; every ch
// becomes repl.
char* mbs_escape(const char* s, int ch, int repl, int esc);
char* mbs_unescape(const char* s, int ch, int repl, int esc);
wchar16* wcs_escape(const wchar16* s, wchar16 ch, wchar16 repl, wchar16 esc);
wchar16* wcs_unescape(const wchar16* s, wchar16 ch, wchar16 repl, wchar16 esc);
wchar16* wcs_dup_replace_char(const wchar16* s, wchar16 from, wchar16 to);
// Copies the bytes that isspace or isprint accepts; the position of src's end.
const char* mbs_printable_copy(const char* src, char* dst);

// ===========================================================================
// Command-line arguments
// ===========================================================================

enum wcs_arg_status {
    WCS_ARG_DONE = 0,
    WCS_ARG_TOO_LONG = 1,
    WCS_ARG_UNBALANCED = 11,  // a quote left open
    WCS_ARG_BAD = 92,         // null or bad arguments
};

// The next argument of *cursor into dst (size units with the terminator):
// delimiters (null: none) outside quotes end it, quotes group and are
// dropped. *cursor moves to the delimiter after it, or null at the end.
int wcs_next_arg(wchar16** cursor, const wchar16* delims, int size, wchar16* dst);
// src quoted so that wcs_next_arg gives it back whole (size units of room).
int wcs_quote(const wchar16* src, const wchar16* specials, int size, wchar16* dst);

// ===========================================================================
// Name patterns
// ===========================================================================

constexpr int WCS_PATTERN_MAX = 128;      // units of a pattern or name, terminator included
constexpr int WCS_PATTERN_OUT_MAX = 256;  // room wcs_pattern_map's out needs

struct wcs_pattern_rec {
    wchar16 text[WCS_PATTERN_MAX];  // the pattern (plus the '$' that mapping appends)
    int n_stars;
    int stars[WCS_PATTERN_MAX];  // unit index of each '*'
};

// The number of stars, the record filled; -1 (record empty) for a pattern
// that does not fit.
int wcs_pattern_parse(const wchar16* pattern, wcs_pattern_rec* out);
// 1 with out holding to_pattern whose k-th star is what the k-th star of
// from_pattern matched in name (each star the shortest text); 0 when the
// name does not match, the star counts differ, or a text does not fit.
int wcs_pattern_map(const wchar16* from_pattern, const wchar16* to_pattern, const wchar16* name,
                    wchar16* out);

// ===========================================================================
// A process-wide option nothing in the core reads
// ===========================================================================

int strutil_set_option(int value);  // the previous value
int strutil_get_option();
