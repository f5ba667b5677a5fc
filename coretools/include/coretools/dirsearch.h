#pragma once
// Area text: files found along search lists: comma-separated names of directory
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

// Sets of the folders one search has tried, from a process-wide stack.
struct PathMatch {
    wchar16 dir[260];
    int kind;
};
struct PathMatchSet {
    PathMatch* entries;  // expandable array
};
// init 1: *p gets the next free set, emptied; 0: gives back *p, which must
// be the most recently handed out.
void init_or_clear_path_match_info(PathMatchSet** p, int init);
// 1 when dir was searched already (also below a searched database of kind
// 6); otherwise, with add, it is recorded.
int add_check_path_match(const wchar16* dir, int kind, int add, PathMatchSet* set);
// Calls fn once for each distinct folder of the list's expansion, in order.
void kdx_for_each_dir(const char* list, void (*fn)(wchar16* dir, int data), int data);
