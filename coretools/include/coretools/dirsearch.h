#pragma once
// Files found along search lists: comma-separated names of directory
// variables, walked in order, each directory tried once per search.

#include "coretools/cttypes.h"

struct pfa;

// 1 with the file's full name in out (260 units), 0 when no directory of the
// list has it. `ext` (beginning with '.') is the default extension; `lower`
// lower-cases the name. A name with an absolute directory is answered as is.
int kdx_perform_search_no_ver(const wchar16* name, const wchar16* ext, const char* list, int lower,
                              wchar16* out);
// Opens the handle's file in the first directory of the list where it opens:
// 0, or 1 when none does.
int pfa_search_fopen(pfa* file, const wchar16* list, const char* mode, int version);
