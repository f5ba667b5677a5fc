#pragma once
// What catalogue loading uses of its neighbours.

#include "coretools/dirsearch.h"
#include "coretools/textutil.h"
#include "coretools/wideio.h"

struct pfa;

int pfa_dir_cache_enable(int on);  // the previous setting
int pfa_fgets(pfa* handle, int size, int* n_read, char* buffer);
int pfa_fgetc(pfa* handle);
int pfa_rewind_file(pfa* handle);
