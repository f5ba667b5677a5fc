#pragma once
// Area text: strings handed to outside callers in Unicode while the core
// keeps its own wide characters (the units the legacy converters produce).
//
// In unicode mode both are UTF-16 and every operation copies. Otherwise two
// tables, built once per process at first use for the language current then,
// translate: a forward table indexed by a Unicode unit (0 = the language
// cannot hold it) and a reverse table sorted by wide character. A Unicode
// unit the language cannot hold travels in a wide string as a safe-mode run:
// "=%%%", three symbols per unit from the alphabet "-0-9A-Z_a-z" (u / 1024,
// (u >> 5) & 31, u & 31), "%=".
//
// Sizes: a count or n of the sized forms is the room of dst in units. The
// _cast copies write at most that many units, and a terminator when room is
// left; the safe-mode forms always keep the terminator inside the room.
// "Unlimited" is UINT_MAX. The tables are built under one lock; the
// conversions read them without one.

#include "coretools/cttypes.h"
#include "coretools/runmode.h"

#include <cstdint>

constexpr int UNI_FORWARD_SIZE = 65536;   // forward entries, U+0000 to U+FFFF
constexpr wchar16 UNI_EURO = 0x20AC;      // the currency character without display-florin
constexpr wchar16 UNI_CURRENCY = 0x00A4;  // ... with display-florin 1
constexpr int UNI_TRACE_RUN_MODE = RUN_MODE_UNI_TRACE;  // traces, table dumps and code reports
constexpr int UNI_TRACE_RUN_MODE_SHORT = 288642633;     // traces only

// Wide strings to Unicode. Answers: units copied, or -1 for null pointers.
int KdxWstrToUnicode(const wchar16* src, wchar16* dst);
int KdxWstrToUnicode_cast(const wchar16* src, wchar16* dst, unsigned count);
int KdxWstrToUnicode_force(const wchar16* src, wchar16* dst);
int KdxWstrToSizedUnicode(const wchar16* src, wchar16* dst, int count);
int KdxsafeWstrToSizedUnicode(const wchar16* src, wchar16* dst, int count);
// Decodes safe-mode runs (safe_allowed 0 reports a start marker but decodes
// it all the same); answers the units of src read, -1 for null pointers.
int KdxsafeWstrToSizedUnicode_low(const wchar16* src, int safe_allowed, wchar16* dst,
                                  unsigned count);

// Unicode to wide strings. KdxUnicodeToWstr: -1 for a negative count.
int KdxUnicodeToWstr(int count, const wchar16* src, wchar16* dst);
int KdxUnicodeToWstr_cast(const wchar16* src, unsigned src_count, wchar16* dst, unsigned dst_count);
int KdxUnicodeToSizedWstr(const wchar16* src, int count, wchar16* dst, int n);
int KdxsafeUnicodeToSizedWstr(const wchar16* src, int count, wchar16* dst, int n);
// The count units of src (a 0 unit included) into dst; answers the output
// length with the markers, counted even where they did not fit; -1 for null
// pointers. Without safe_allowed a unit the language cannot hold ends it.
int KdxsafeUnicodeToSizedWstr_low(const wchar16* src, unsigned count, int safe_allowed,
                                  wchar16* dst, unsigned n);

// Builds the tables; a second build reports and keeps the first.
void SetUpTables();
int set__display_florin(int flag);  // 0 or 1, answered
int unicode_user_area_offset(int unit);

// The text mode (initially 1) and copies passed through kdx_split_last_field
// (textutil.h) in a mode; mode 3 is a plain copy. getmem blocks; null for null.
int text_mode_set(int mode);  // the previous mode
int text_mode_get();
wchar16* text_dup_in_mode(const wchar16* s, int mode);
wchar16* text_dup_current_mode(const wchar16* s);

// ===========================================================================
// Table loaders: records of three 32-bit columns; the last record of an
// array is an end mark and is skipped. col2 is always the Unicode unit whose
// forward entry is set (the reverse table is not rebuilt). EUC codes become
// wide characters through the core's narrow conversion (EUC-JP for
// Japanese), two-byte codes through the base library's. Each answers the
// codes read (-1 for a null array).
// ===========================================================================

struct unicode_tbl_rec {
    int32_t col0;
    int32_t col1;
    int32_t col2;  // Unicode unit
};

constexpr int32_t UNI_JISX0212_FLAG = 0x10000;  // col0 of the JIS loader: a JIS X 0212 code

// col0 a JIS X 0208 code (or a JIS X 0212 code plus UNI_JISX0212_FLAG); when
// col0 is 0, col1 a Shift_JIS code.
int unicode_parse_jis_tbl(const unicode_tbl_rec* recs, int n);
int unicode_parse_euc_tbl(const unicode_tbl_rec* recs, int n);          // col0 an EUC wide code
int unicode_parse_euc_offset_tbl(const unicode_tbl_rec* recs, int n);   // col0 - 32640
int unicode_parse_single_byte_tbl(const unicode_tbl_rec* recs, int n);  // low byte of col0
int unicode_parse_chinese_tw_tbl(const unicode_tbl_rec* recs, int n);   // two bytes of col0
// The forward entry of a Unicode unit (tables built first); 0 when none.
wchar16 unicode_forward_entry(wchar16 unit);
