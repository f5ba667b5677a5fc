#pragma once
// Case conversion of narrow and wide texts: ASCII letters always, and the
// Western European letters of the 0xC0 to 0xFE block (without 0xD7 and 0xF7)
// where the text's encoding places them there.

#include "coretools/cttypes.h"

int char_to_upper(int c);
int char_to_lower(int c);
// Source and target may be the same buffer; the target must hold the result.
void string_to_upper(const char* src, char* dst);
wchar16 wchar_to_upper(wchar16 c);
wchar16 wchar_to_lower(wchar16 c);
int wcs_to_upper(const wchar16* src, wchar16* dst);  // 1
