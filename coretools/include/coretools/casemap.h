#pragma once
// Area runtime: case conversion of narrow and wide texts: ASCII letters always, and the
// Western European letters of the 0xC0 to 0xFE block (without 0xD7 and 0xF7)
// where the text's encoding places them there: narrow texts only in the
// native code page of languages 2, 3, 5, 7 and 19; wide texts in unicode mode
// and for those languages.
//
// The two kinds are worked out on first use and again only when the language
// or unicode mode changes. Source and target may be the same buffer; the
// target must hold the result.

#include "coretools/cttypes.h"

// The case table: first, last and excluded small letter; first, last and
// excluded capital. A small letter and its capital differ by 32.
constexpr unsigned char CASE_TABLE[6] = {0xE0, 0xFE, 0xF7, 0xC0, 0xDE, 0xD7};

int char_to_upper(int c);
int char_to_lower(int c);
void string_to_upper(const char* src, char* dst);
void string_to_lower(const char* src, char* dst);
// Unicode mode with a high byte: through UTF-16 (a failed conversion copies
// src and is reported); otherwise byte by byte.
void ConvertCase_BothEncodings(const char* src, char* dst, int upper);
void string_to_upper_bytes(const char* src, char* dst);
void string_to_lower_bytes(const char* src, char* dst);
void kdx_cnvrt_to_title(const char* src, char* dst);
int string_has_capitals(const char* s);
int has_high_byte(const char* s);

wchar16 wchar_to_upper(wchar16 c);
wchar16 wchar_to_lower(wchar16 c);
int wcs_to_upper(const wchar16* src, wchar16* dst);  // 1
int wcs_to_lower(const wchar16* src, wchar16* dst);  // 1
// At most size - 1 characters, always terminated (size above 0); 1.
int wcs_to_upper_n(const wchar16* src, wchar16* dst, int size);
int wcs_to_lower_n(const wchar16* src, wchar16* dst, int size);
int wcs_capitalize_words(const wchar16* src, wchar16* dst);  // 1
// A text all in small or all in capital letters as a new copy (getmem) with
// the first character and every one after a blank or '/' in capitals, the
// others small; null for mixed case or no letters.
wchar16* wcs_normalize_case(const wchar16* s);
void wcs_normalize_case_inplace(wchar16* s);
void wcs_letter_cases(const wchar16* s, int* has_capital, int* has_small);
// Trailing white space removed in place; the first character that is not
// white space.
wchar16* wcs_trim_w(wchar16* s);
