#pragma once
// What catalogue loading uses of its neighbours.

#include "coretools/dirsearch.h"
#include "coretools/wideio.h"

struct pfa;

int lang_get_lang_text_dirs();     // 1 when the language's own text folders are used
const char* kdx_version_text();    // the build's version text the message files carry
int pfa_dir_cache_enable(int on);  // the previous setting
int pfa_fgets(pfa* handle, int size, int* n_read, char* buffer);
int pfa_fgetc(pfa* handle);
int pfa_rewind_file(pfa* handle);
void lang_set_lang_text_dirs(int on);
