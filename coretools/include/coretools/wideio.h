#pragma once
// Area text: wide (UTF-16) lines and characters on the core's file handles and the
// console, in the core's narrow encoding (UTF-8 in unicode mode).

#include "coretools/cttypes.h"

#include <cstdio>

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

// Single characters through a byte source (the next byte 0..255, or -1 at
// the end) or sink, in the narrow encoding of the current language (EUC-JP
// bytes for Japanese). Readers answer the UTF-16 unit, 0 for a byte pair
// that does not convert, -1 at the end or on failure.
using wc_byte_source_fn = int (*)(void* context);
using wc_byte_sink_fn = void (*)(int byte, void* context);
int fget_unicode_wc(wc_byte_source_fn source, void* context);
int fget_unicode_wc_stream(FILE* stream);
int fget_unicode_wc_pfa(pfa* file);
wchar16 put_unicode_wc(wchar16 unit, wc_byte_sink_fn sink, void* context);
wchar16 put_unicode_wc_stream(wchar16 unit, FILE* stream);
wchar16 fputwc_unicode(wchar16 unit, FILE* stream);
wchar16 put_unicode_wc_pfa(wchar16 unit, pfa* file);
int fgetwc_legacy(FILE* stream);
int pfa_fgetwc_text(pfa* file);

// A unit in the current language's legacy wide form (EUC wide codes for
// Japanese).
int unicode_to_wchar(wchar16 unit);
// Japanese only: the character of four hexadecimal JIS digits, and back.
int jis_hex_to_wchar(wchar16* out, const char* hex);
int wchar_to_jis_hex(char* out, const wchar16* unit);
