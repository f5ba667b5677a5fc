#pragma once
// Shared inside the text services.

#include "coretools/cttypes.h"
#include "coretools/pfa.h"

#include <string>
#include <vector>

// Forgets the language cached by wc16towc32 and unicode_to_euc_wc.
void text_reset_language_caches();
// wcs_from_utf8 of a text whose length in bytes (before its terminator)
// the caller knows: not measured again.
wchar16* text_from_utf8_n(wchar16* dst, const char* src, int length);
// The bytes of wcs_sscanf's shared buffer (0 before its first use).
int text_scan_buffer_size();
// Forgets the program name, the home directory and the standard directories.
void text_reset_standard_dirs();

// A UTF-8 text as a wide one.
std::u16string text_wide_of(const char* s);
// dir and name with one '\' between them unless dir is empty or already
// ends in a separator; a null dir counts as empty.
std::u16string text_joined_path(const wchar16* dir, const wchar16* name);
// The pieces of text between the separators, in order, empty ones included
// (one piece for a text without separators).
std::vector<std::u16string> text_pieces(const std::u16string& text, wchar16 separator);
// Every character of s in lower case, in place.
void text_lower_in_place(wchar16* s);
