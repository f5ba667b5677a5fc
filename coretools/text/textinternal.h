#pragma once
// Shared inside the text services.

#include "coretools/cttypes.h"

struct pfa;

// Forgets the language cached by wc16towc32 and unicode_to_euc_wc.
void text_reset_language_caches();
// The bytes of wcs_sscanf's shared buffer (0 before its first use).
int text_scan_buffer_size();
// Forgets the program name, the home directory and the standard directories.
void text_reset_standard_dirs();
// A line of at most size - 1 bytes from an open file; 5 at its end.
int pfa_fgets(pfa* handle, int size, int* n_read, char* buffer);
