#pragma once
// Area runtime: shell-style matching of names, blank tests and object-name checks.
//
// The glob matcher knows '*', '?', sets ("[a-c]", "[!x]", a backslash quotes
// one character inside), a backslash escape and brace alternatives
// ("{ab,c}", literal texts tried in order, without backtracking into a later
// one). With no_leading_dot, '*' and '?' do not match a '.' at the string's
// first position. A pattern ending in a lone backslash, or inside a set or
// braces, matches nothing. The narrow form compares set ranges by signed byte
// values; the wide form compares UTF-16 code units.
//
// The simple matcher knows only '*' and '?'.

#include "coretools/cttypes.h"

int kdx_glob_match(const char* pattern, const char* string, int no_leading_dot);
int kdx_glob_match_after_star(const char* pattern, const char* string);
int kdx_glob_match_w(const wchar16* pattern, const wchar16* string, int no_leading_dot);
int kdx_glob_match_after_star_w(const wchar16* pattern, const wchar16* string);
// An unescaped '*', '?', '[' or '{'.
int wcs_has_glob_chars(const wchar16* s);

int wildcard_match(const char* string, const char* pattern);  // 1 for a null argument
int wildcard_match_w(const wchar16* string, const wchar16* pattern);
int has_wildcards(const char* s);
// The first '*', or else the first '?', or null.
char* first_wildcard(const char* s);
wchar16* first_wildcard_w(const wchar16* s);
int is_all_stars(const char* s, int flag);                // flag changes nothing
int wcs_find(const wchar16* hay, const wchar16* needle);  // index; -1 empty needle, -2 absent
// Sort comparison of text pointers: strcmp, nulls first.
int compare_string_ptrs(char** a, char** b);

int wcs_is_blank(const wchar16* s);  // null, or only blanks and tabs
int is_blank(const char* s);         // only white space (isspace); null and empty too
int is_blank_range(const char* first, const char* last);
// Deletes the first character of the first occurrence of pattern until there
// is none; null.
char* squeeze_pattern(char* s, const char* pattern);
int pad_with_blanks(char* s, int size);

// Extra characters valid in names (at most 31) and the generic-part flag,
// which allows one trailing part in '<' and '>'. Process-wide.
constexpr int NAME_EXTRAS_MAX = 31;
int name_extras_set_generic();  // "*?$" and the flag; the previous flag
// previous_out, when given, holds NAME_EXTRAS_MAX + 1 units.
int name_extras_set(const wchar16* extras, wchar16* previous_out);
void name_extras_clear();
int wname_valid_prefix_len(const wchar16* name);
int wname_has_invalid_chars(const wchar16* name);
int name_has_invalid_chars(const char* name);  // UTF-8, the first 259 units checked
int is_name_char(int c);
int wname_needs_quotes(const wchar16* s);
int wname_needs_quotes_tail(const wchar16* s);
int is_quote_char(wchar16 c);
// out holds WCS_UNQUOTE_MAX + 1 units.
constexpr int WCS_UNQUOTE_MAX = 85;
wchar16* wcs_unquote(const wchar16* s, wchar16* out);
