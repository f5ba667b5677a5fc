#pragma once
// Wide (UTF-16) lines and characters on the core's file handles and the
// console, in the core's narrow encoding (UTF-8 in unicode mode).

#include "coretools/cttypes.h"

struct pfa;

// One line (up to and including its line feed) into buf of `size` units,
// terminated; a longer line comes in pieces. Null at the end with nothing
// read, or on a read or conversion failure. Shares one narrow buffer among
// all callers.
wchar16* pfa_fgetws(wchar16* buf, int size, pfa* file);
// Writes the text in the narrow encoding; always 0 (failures are reported).
int pfa_fputws(const wchar16* s, pfa* file);
wchar16 pfa_fputwc(wchar16 unit, pfa* file);
// One line from the console's standard input without echo, at most
// capacity - 1 units and the terminator; buf, or null when standard input
// is not a console or nothing was read.
wchar16* console_read_hidden_line(wchar16* buf, int capacity);

int wcs_is_integer(const wchar16* s);
int wcs_is_real(const wchar16* s);
int wc_equals_char(wchar16 unit, int ch);
int is_korean_full_width_space(int unit, int lang);
