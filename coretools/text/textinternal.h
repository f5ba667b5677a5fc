#pragma once
// Shared inside the text services.

#include "coretools/cttypes.h"

// Forgets the language cached by wc16towc32 and unicode_to_euc_wc.
void text_reset_language_caches();
// The bytes of wcs_sscanf's shared buffer (0 before its first use).
int text_scan_buffer_size();
// Forgets the program name, the home directory and the standard directories.
void text_reset_standard_dirs();
