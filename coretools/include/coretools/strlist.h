#pragma once
// Area runtime: small string helpers (stems, trims, bounded copies and
// concatenations, formatted duplicates, shortened display texts, integer-list
// texts, wildcard tests, joins) and lists of strings held in expandable arrays
// of getmem'd texts (narrow: char**, wide UTF-16: wchar16**), with search,
// sorted insertion, sorting, reading and writing through pfu streams and
// printing; the workspace mode, the older product's name and the positional
// format scanner.
//
// strip_path_version is declared in fileversions.h, its callers' header.

#include "coretools/cttypes.h"
#include "coretools/pfu.h"

struct pfa;

// ---------------------------------------------------------------- texts
char* trim_line(char* s);               // the first kept character; null for null
char* cut_at_newline(char* s);          // at the first '\n'
wchar16* cut_at_newline_w(wchar16* s);  // at the last '\n'
char* append_text_advance(char** cursor, const char* text);  // the old cursor
wchar16* append_text_advance_w(wchar16** cursor, const wchar16* text);
// At most n units copied; for n > 0 the unit n - 1 is a terminator.
char* mbs_ncpy_terminated(char* dst, const char* src, int n);
wchar16* wcs_ncpy_terminated(wchar16* dst, const wchar16* src, int n);
wchar16* wcs_cat_bounded(wchar16* dst, const wchar16* src, int size);
int wcs_cat_truncated(wchar16* dst, const wchar16* src, int size);  // 1 when cut
// 0 copied; 1 (out empty) when the text does not have fewer than `size` units.
int wcs_copy_if_fits(const wchar16* src, unsigned size, wchar16* out);
int wcs_to_mbs_if_fits(const wchar16* src, unsigned size, char* out);
int mbs_to_wcs_if_fits(const char* src, unsigned size, wchar16* out);
constexpr int STRLIST_PRINTF_BUFFER = 10000;  // formatted texts keep at most 9,999 bytes
char* strcat_printf(char* dst, const char* format, ...);
char* mbs_dup_printf(const char* format, ...);
wchar16* wcs_dup_printf(const char* format, ...);
wchar16* wcs_dup_checked(const wchar16* text);
char* mbs_dup_checked(const char* text);
char* mbs_dup_from_wcs_nonempty(const wchar16* text);  // null for an empty text
wchar16* wcs_end_with_dots(wchar16* s);
void wcs_shorten_front(const wchar16* src, wchar16* out, int size);
int wcs_contains(const wchar16* hay, const wchar16* needle);
constexpr int INT_LIST_TEXT_UNITS = 180;  // out of format_int_list_w
constexpr int INT_LIST_TEXT_CUT = 171;
int format_int_list_w(wchar16* out, const int* xarray);
int has_wildcards_any(const char* s);
int wildcard_match_simple(const char* string, const char* pattern);
constexpr unsigned STAR_MATCH_NOCASE = 1;
int wcs_star_match(const wchar16* pattern, const wchar16* string, unsigned flags);
int join_strings(char** list, int first, const char* separator, int size, char* out, int* last);

// ---------------------------------------------------------------- lists of texts
wchar16** wcs_list_dup(wchar16** list);
char** mbs_list_dup(char** list);
int wcs_xlist_find(wchar16** list, const wchar16* text);  // index or -1
int mbs_xlist_find(char** list, const char* text);
int wcs_list_bsearch(wchar16** list, const wchar16* text, int* position_out);  // found 1/0
int mbs_list_bsearch(char** list, const char* text, int* position_out);
int wcs_list_insert(wchar16*** list, const wchar16* text, int position);  // -1 appends
int mbs_list_insert(char*** list, const char* text, int position);
int wcs_list_add_sorted_unique(wchar16*** list, const wchar16* text);  // 1 added, 0 present
int mbs_list_add_sorted_unique(char*** list, const char* text);
void wcs_list_sort(wchar16** list);
void wcs_list_sort_nocase(wchar16** list);
void mbs_list_sort(char** list);
constexpr int STRLIST_LINE_MAX = 10000;
wchar16** wcs_list_read(PF_File_Ptr stream);  // null on a read failure
char** mbs_list_read(PF_File_Ptr stream);
int wcs_list_write(wchar16** list, PF_File_Ptr stream);  // 1, or the first failing answer
int mbs_list_write(char** list, PF_File_Ptr stream);
int wcs_list_from_words(const char* text, wchar16*** list);  // words appended
int mbs_list_from_words(const char* text, char*** list);
void dump_wcs_list(wchar16** list, pfa* stream);  // null: standard output
void dump_mbs_list(char** list, pfa* stream);
int dup_string_list_to_wide(char** list, wchar16*** wide_list);

// ---------------------------------------------------------------- workspace and messages
int set_workspace_mode(int mode);  // the previous mode
int get_workspace_mode();          // 0 while no workspace folder is set
int is_solvarr_name(const wchar16* s);
const wchar16* get_solvarr_name();
void status_from_code(int code, int* status);  // a kdx_tk_status (tkstatus.h)

enum positional_arg_type : int {
    POSITIONAL_NONE = 0,
    POSITIONAL_INT = 1,    // %Nd
    POSITIONAL_REAL = 2,   // %Ne, %Nf, %Ng
    POSITIONAL_WIDE = 3,   // %Nw, %NW
    POSITIONAL_NARROW = 4  // %Ns, %NS
};
constexpr int POSITIONAL_ARGS_MAX = 10;
struct positional_args {
    int count;
    struct {
        int type;  // positional_arg_type
        long long value;
    } args[POSITIONAL_ARGS_MAX];
};
// 0, or KDX_TK_MSG_FMT_ERROR (-30) for a '%' not followed by an argument number and a
// known letter.
int scan_positional_format(const char* format, positional_args* out);
