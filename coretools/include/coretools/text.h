#pragma once
// Text services of the core: formatting and printing on the base library's
// engine (which takes %ws for UTF-16 text), UTF-8 / UTF-16 conversion and
// wide-string helpers.

#include "coretools/cttypes.h"

#include <cstdarg>

// Formats into dst (the caller promises room) or, for a null dst, into the
// engine's per-thread buffer, valid until the thread's next format. Answers
// the text.
char* mbs_vsprintf(char* dst, const char* format, va_list args);
char* mbs_sprintf(char* dst, const char* format, ...);
// Prints through spg_printf; answers the text's length in bytes.
int mbs_printf(const char* format, ...);

// dst, or null when the text cannot be converted; the caller promises room.
wchar16* wcs_from_utf8(wchar16* dst, const char* src);
char* wcs_to_utf8(char* dst, const wchar16* src);
wchar16* wcs_dup(const wchar16* s);  // a getmem copy; null for null
// Scans the text (as UTF-8) by a narrow format; answers the fields assigned.
int wcs_sscanf(const wchar16* text, const char* format, ...);
// Copies at most n units and pads with zero units up to n; no terminator when
// src has n units or more. Answers dst.
wchar16* wcs_ncpy(wchar16* dst, const wchar16* src, int n);
