#pragma once
// Area text: text services of the core: wide (UTF-16) and narrow text conversion,
// allocating string helpers, formatting and scanning on the base library's
// engines (which take %ws for UTF-16 text), and wide-string utilities.
//
// Narrow text is UTF-8 while the base library's unicode mode is on (the
// default); otherwise it is the legacy encoding of the current language
// (lang.h): a Windows code page, EUC-JP for Japanese, one byte per unit for
// English, or the base library's character functions for the Western
// languages. Converters that take no destination size rely on the caller's
// room: 4 bytes per unit plus 1 to narrow text, one unit per byte plus 1 to
// wide text.
//
// Functions that answer static buffers (str_ret, wcs_from_utf8_tmp, wcs_tok,
// wcs_from_int, lang_sjis_text) are not reentrant: the next call overwrites
// the result. The core calls them from one thread.

#include "coretools/cttypes.h"

#include <cstdarg>
#include <cstdio>

struct btkZone;
struct btkMemMgr;

// ===========================================================================
// Conversion between wide and narrow text
// ===========================================================================

// dst, or null when the text cannot be converted (malformed UTF-8 or UTF-16,
// a failed code-page call; dst is then empty) or an argument is null.
wchar16* wcs_from_utf8(wchar16* dst, const char* src);
char* wcs_to_utf8(char* dst, const wchar16* src);
// to_native 1: the native code page (unicode mode) or Shift_JIS (Japanese).
char* wcs_to_narrow(char* dst, const wchar16* src, int to_native);
// The legacy encoding of the current language. A failed whole-string
// code-page call leaves dst empty and answers null; a character the base
// library cannot convert ends the text there (dst is answered).
char* wstostr(char* dst, const wchar16* src, int to_native);
char* wstostr_euc(char* dst, const wchar16* src);
wchar16* strtows(wchar16* dst, const char* src);
char* unicode_str_to_euc_str(char* dst, const wchar16* src);
char* unicode_str_to_multibyte_str(char* dst, const wchar16* src);
wchar16* euc_str_to_unicode_str(wchar16* dst, const char* src);

// Shift_JIS to EUC-JP into size bytes: 0 done, 1 out of room (dst is
// terminated either way); *n_chars counts the characters converted.
int sjis_to_euc(const char* src, int size, char* dst, int* n_chars);
char* sjis_to_euc_dup(const char* src);  // getmem copy; null for null
int lang_sjis_text(const char* text, const char** out_text, int* out_chars, int* out_bytes);

// One character. kdx_mbtowc: size is the most bytes allowed (-1 no limit).
int kdx_wctomb(char* dst, wchar16 wc);
int kdx_mbtowc(wchar16* dst, const char* src, int size);
int mbtowc_current(wchar16* dst, const char* src, int size);
int mb_char_length(int lead);
int euc_char_length(int lead);

// EUC wide codes: code set 0 the byte, 1 (b1 << 8) | b2, 2 the katakana
// byte, 3 (b1 << 8) | (b2 & 0x7F).
int euc_wc_to_bytes(char* dst, wchar16 code);
int euc_bytes_to_wc(wchar16* dst, const char* src, int size);
int jis_to_euc_wc(int v);
int jisx0212_to_euc_wc(int v);
int euc_wc_to_jis(int v);
int wc16towc32(wchar16* code);
int wc32towc16(wchar16* code);
int unicode_to_euc_wc(wchar16* out, int ch);
void jis_to_sjis(unsigned char* b1, unsigned char* b2);
void sjis_to_jis(unsigned char* b1, unsigned char* b2);

// ===========================================================================
// Allocating helpers: blocks of the base library's memory (free with relmem
// or rlsmem; zone and pool blocks go with their zone or pool). Null for a
// null source. mbs_dup_zone is the base library's (btk/mem.h).
// ===========================================================================

char* mbs_dup(const char* s);
char* mbs_dup_pool(btkMemMgr* pool, const char* s);
char* mbs_dup_upper(const char* s);
wchar16* wcs_dup(const wchar16* s);
wchar16* wcs_dup_zone(btkZone* zone, const wchar16* s);
wchar16* wcs_dup_upper(const wchar16* s);
wchar16* wcs_dup_from_utf8(const char* s);
wchar16* wcs_dup_from_utf8_zone(btkZone* zone, const char* s);
wchar16* wcs_dup_from_utf8_pool(btkMemMgr* pool, const char* s);
char* mbs_dup_from_wcs(const wchar16* s);
char* mbs_dup_from_wcs_mode(const wchar16* s, int to_native);
// Null also for n < 1; at most n - 1 bytes (units) and a terminator.
char* mbs_dup_n(const char* s, int n);
wchar16* wcs_dup_n(const wchar16* s, int n);
wchar16* wcs_replace(wchar16** p, const wchar16* s);
wchar16* wcs_append_alloc(wchar16** p, const wchar16* s);
char* mbs_append_alloc(char** p, const char* s);

// Fields between separators; a non-empty text ending in sep has no empty
// last field. The split list is one copy cut in place plus a pointer array;
// free both with the matching _free.
int mbs_count_fields(const char* s, int sep);
int mbs_split(const char* s, int sep, char*** fields);
void mbs_split_free(char*** fields);
int wcs_count_fields(const wchar16* s, wchar16 sep);
int wcs_split(const wchar16* s, wchar16 sep, wchar16*** fields);
void wcs_split_free(wchar16*** fields);

// 0 converted; 1 did not fit in dst_len bytes (dst empty); 11 not
// convertible; 65 no memory; 92 null argument or dst_len < 1.
int wcs_to_mbs_buf(const wchar16* src, char* dst, int dst_len);
wchar16* wcs_from_mbs(wchar16* dst, const char* src);
char* mbs_from_wcs(char* dst, const wchar16* src);
const wchar16* wcs_from_int(int v);

// ===========================================================================
// Formatting and scanning
// ===========================================================================

// Formats into dst (the caller promises room) or, for a null dst, into the
// engine's per-thread buffer, valid until the thread's next format. Answers
// the text.
char* mbs_vsprintf(char* dst, const char* format, va_list args);
char* mbs_sprintf(char* dst, const char* format, ...);
// Prints through spg_printf; answers the text's length in bytes.
int mbs_printf(const char* format, ...);
int mbs_fprintf(FILE* stream, const char* format, ...);
int mbs_fputs(const char* s, FILE* stream);
// Wide result from a narrow format; answers the units written.
int wcs_sprintf(wchar16* dst, const char* format, ...);

// Scans by a narrow format (%ws stores UTF-16 text); answers the fields
// assigned, -1 when the input ended before the first conversion.
int mbs_vsscanf_low(const char* text, void* stream_arg, const char* format, va_list args);
int mbs_vsscanf(const char* text, const char* format, va_list args);
int mbs_sscanf(const char* text, const char* format, ...);
int wcs_sscanf(const wchar16* text, const char* format, ...);
int mbs_scanf(const char* format, ...);  // one line of standard input; -1 at its end
int mbs_fscanf(FILE* stream, const char* format, ...);

// ===========================================================================
// Wide-string utilities
// ===========================================================================

constexpr int STR_LEN = 260;

int wcs_len(const wchar16* s);
wchar16* wcs_cpy(wchar16* dst, const wchar16* src);
wchar16* wcs_cat(wchar16* dst, const wchar16* src);
// Copies at most n units and pads with zero units up to n; no terminator when
// src has n units or more. Answers dst.
wchar16* wcs_ncpy(wchar16* dst, const wchar16* src, int n);
wchar16* wcs_ncat(wchar16* dst, const wchar16* src, int n);
int wcs_cmp(const wchar16* a, const wchar16* b);
int wcs_ncmp(const wchar16* a, const wchar16* b, int n);
wchar16* wcs_chr(const wchar16* s, wchar16 c);
wchar16* wcs_rchr(const wchar16* s, wchar16 c);
long wcs_strtol(const wchar16* s, wchar16** end, int base);
double wcs_strtod(const wchar16* s, wchar16** end);
long wcs_atol(const wchar16* s);
int wcs_atoi(const wchar16* s);
double wcs_atof(const wchar16* s);
int wcs_isprint(int unit);
int wcs_isgraph(int unit);

int wcs_cmp_null(const wchar16* a, const wchar16* b);
int wcs_icmp(const wchar16* a, const wchar16* b);
int wcs_icmp_null(const wchar16* a, const wchar16* b);
int wcs_nicmp(const wchar16* a, const wchar16* b, int n);
int wcs_icmp_mbs(const wchar16* a, const char* s);
int wcs_nicmp_mbs(const wchar16* a, const char* s, int n);
int wcs_cmp_utf8(const wchar16* a, const char* s);
int wcs_ncmp_utf8(const wchar16* a, const char* s, int n);
wchar16* wcs_cat_utf8(wchar16* dst, const char* s);
wchar16* wcs_ncat_utf8(wchar16* dst, const char* s, int n);
int wcs_str_find(const wchar16* s, const wchar16* needle);
wchar16* wcs_chr2(const wchar16* s, wchar16 c1, wchar16 c2);
// Empty tokens between adjacent delimiters are answered, not skipped.
wchar16* wcs_tok(wchar16* s, const wchar16* delims);
wchar16* wcs_replace_char(const wchar16* src, wchar16* dst, wchar16 from, wchar16 to);
// Results of these two are at most 519 units (see their rules).
wchar16* wcs_replace_all(wchar16* dst, const wchar16* src, const wchar16* from, const wchar16* to);
wchar16* wcs_replace_first(wchar16* dst, const wchar16* src, const wchar16* from,
                           const wchar16* to);
int wcs_to_title(const wchar16* src, wchar16* dst);
// The narrow form in one static buffer; a text over STR_LEN units is
// reported, and one that would not fit the buffer is cut at a character.
const char* str_ret(const wchar16* s);
// One of four rotating buffers; valid until four further calls.
wchar16* wcs_from_utf8_tmp(const char* s);
int wc_narrow_length(wchar16 unit);
int wc_euc_length(wchar16 unit);

// Process-wide locks for the callers' own use.
void strutil_mutexes_create();
void strutil_lock_if_not_main();
void strutil_unlock_if_not_main();
void strutil_lock_1();
void strutil_unlock_1();
int strutil_trylock_1();
void strutil_lock_2();
void strutil_unlock_2();
