#pragma once
// File access layer.

#include "coretools/cttypes.h"

#include <cstdio>

// Opens a base-library stream; a write-mode open invalidates the cached
// listing of the file's folder.
FILE* pfa_dircache_fopen(const char* path, const char* mode);
// Deletes the file by its name; always 0.
int pfa_delete_by_wname(const wchar16* name);
