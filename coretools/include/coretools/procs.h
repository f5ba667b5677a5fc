#pragma once
// Process and thread records, subprocess waits and the ASCII name test.

#include "coretools/cttypes.h"

// 1 for ASCII letters, digits, '_' and '-'.
int is_ascii_name_char(int ch);
int is_ascii_name_char_w(wchar16 ch);
