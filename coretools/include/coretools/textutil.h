#pragma once
// Area text: small services of the text layer: escaped fields and quotes, the language
// switches, the build's stamps and release labels, comparisons of value
// lists, decimal fractions and texts assigned into growing buffers.
//
// Results in static buffers are shared and overwritten by the next call.

#include "coretools/cttypes.h"

// ===========================================================================
// Fields and quotes ('|' separates fields, '\' escapes one; '\'' quotes)
// ===========================================================================

// Mode 0: cut at the last unescaped '|' (text answered); 1: a new copy of the
// part after it without leading white space, text released (text itself
// when there is no '|'); 2: as 1, but null (text released) without one.
wchar16* kdx_split_last_field(wchar16* text, int mode);
// "\|" becomes "|" in place; answers the position after the last unescaped
// '|', or text.
wchar16* kdx_unescape_field(wchar16* text);
wchar16* kdx_unquote(wchar16* text);
wchar16* wcs_dup_getmem(const wchar16* s);  // null for null

// ===========================================================================
// Language switches (all on at start) and the extended-types flag (off)
// ===========================================================================

void lang_set_menu_language(int on);
int lang_get_menu_language();
void lang_set_help_language(int on);
int lang_get_help_language();
void lang_set_lang_text_dirs(int on);
int lang_get_lang_text_dirs();
int set_extended_types_flag(int on);  // 0
int get_extended_types_flag();

// ===========================================================================
// Build stamps and release labels
// ===========================================================================

const char* kdx_release_label(const char* date_code);
const char* kdx_build_date_code();  // normalised, or "INVALID"
// A date code of 4 to 7 digits (YYWW, YYWWD, YYYYWW, YYYYWWD) rewritten in
// place as YYYYWWD (room for 8 bytes); "INVALID" for any other text.
const char* kdx_normalize_date_code(char* code);
const char* kdx_version_text();
const char* kdx_build_code();
const char* kdx_build_version();
const char* kdx_build_code_copy();

// ===========================================================================
// Comparisons
// ===========================================================================

using kdx_list_cmp_fn = int (*)(const void* a, const void* b);  // 0 when they agree
using kdx_list_skip_fn = int (*)(const void* element, void* data);

// Elements are blocks of elem_size bytes, or pointers for elem_size 0 (null
// ones ignored). An element of a matches when the first element of b that
// match_fn accepts is equal by equal_fn (without match_fn: any equal one).
// 1 when some element of a has no match.
int kdx_lists_unmatched(const void* a, int na, const void* b, int nb, int elem_size,
                        kdx_list_cmp_fn match_fn, kdx_list_cmp_fn equal_fn,
                        kdx_list_skip_fn skip_fn, void* data);
// Expandable arrays compared as sets: 0 the same, 1 a has an element b lacks,
// -1 only b has one; see the rules for counts and missing arrays.
int kdx_compare_lists(const void* a, const void* b, int elem_size, kdx_list_cmp_fn equal_fn,
                      kdx_list_skip_fn skip_fn);
int kdx_int_lists_equal(const int* a, const int* b);
// Expandable arrays of pointers compared in order.
int kdx_compare_lists_ordered(void* const* a, void* const* b, kdx_list_cmp_fn cmp);
int kdx_compare_ints(const int* a, const int* b);
int kdx_compare_int_pairs(const int* a, const int* b);
int kdx_compare_doubles(double x, double y);
int kdx_compare_doubles_tol(double x, double y, double tol);
int kdx_compare_vec3(const double* a, const double* b);

// ===========================================================================
// Decimal fractions
// ===========================================================================

// Appends "whole num/den" (or a feet-and-inches form through unit and
// unit_mark) to out; 0 exact, 154 approximated, 26 no denominator (out then
// holds "%lf" of x).
int decimal_to_fracstring(double x, int denominator, int unit, const char* unit_mark,
                          const char* suffix, int mode, wchar16* out);
int kdx_decimal_to_fraction(double x, int den, double* whole, int* sign, int* num, int* den_out);
void kdx_format_whole(double whole, int unit, const wchar16* unit_mark, int* shown, int mode,
                      wchar16* out);
int kdx_log2_floor(int n);
int wcs_is_int_text(const wchar16* s);

// ===========================================================================
// Texts assigned into growing buffers (null src releases *p); 0
// ===========================================================================

int wcs_assign_min(wchar16** p, const wchar16* src, int min_len);
int wcs_assign(wchar16** p, const wchar16* src);
int wcs_assign_n(wchar16** p, const wchar16* src, int n);
int mbs_assign_min(char** p, const char* src, int min_len);
int mbs_assign(char** p, const char* src);
int mbs_assign_n(char** p, const char* src, int n);

// Test seam: the switches and flags as at start.
void textutil_reset_for_tests();

// The alternative table: a record of native members that the embedding
// program fills; its third member is the ready structure that the model-file
// container's top-level structure read fills and stores in its slot.
struct kdx_alt_table {
    void* members[4];
};
static_assert(sizeof(kdx_alt_table) == 32);
// The switch (0 at start); when it is on and out is given, *out points at the
// table (read through kdx_alt_table).
int get_alt_table_if_enabled(int** out);
void set_alt_table_enabled(int on);
void set_alt_table(const void* bytes);  // copies one record (32 bytes)
