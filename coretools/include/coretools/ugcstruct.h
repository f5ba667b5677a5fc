#pragma once
// Area ugc: whole structures through their data dictionaries: written as named or
// numbered lines, read back by member names (unknown fields skipped, missing
// ones keep their defaults) under the read protection, deep-copied and
// compared member by member.
//
// Read protection: a format error of the compact primitives inside a read
// (`ugc_format_error`) ends that read with 26; members read before it keep
// their values and an enclosing read goes on. Nothing catches memory faults:
// input is bounds-checked instead.
#include "coretools/ugc.h"

struct dd_entry;

// How deep pointed structures of one read or write may nest; deeper input is
// a format error.
constexpr int UGC_STRUCT_DEPTH_LIMIT = 256;

// Comparison results of reals.
constexpr int UGC_DIFF_REAL_GREATER = 10;
constexpr int UGC_DIFF_REAL_LESS = -10;

// Writers: the status of the last put (0 when nothing was written).
int ugc_writestruct(ugc_file* handle, int level, dd_entry* entry, void* structure, void* parent);
int ugc_write_structure(ugc_file* handle, int level, dd_entry* entry, void* structure,
                        void* parent);

// Readers: level is that of the member lines. 0, the handle's status, 26
// when the protection ended the read or the handle is raw ("memmap").
int ugc_readstruct(ugc_file* handle, int level, dd_entry* entry, void* slot);
int ugc_readstruct_toplevel(ugc_file* handle, int level, dd_entry* entry, void* slot);
int ugc_read_structure(ugc_file* handle, int level, dd_entry* entry, void* slot, void* memory);

// Copy: 0, 92 without a slot, 100 without memory, 99 when a string or an
// array could not be copied.
int ugc_copystruct(void* source, void* source_parent, dd_entry* entry, void* slot);
int ugc_copystruct_low(ugc_file* handle, void* source, void* source_parent, dd_entry* entry,
                       void* slot);
int ugc_copy_array(ugc_file* handle, void* source, dd_entry* struct_entry, dd_entry* member,
                   void* destination);

// Comparison: 0 when equal, else a signed difference (reals: +-10).
int ugc_diff_structs(dd_entry* entry, void* a, void* b, int deep, int shallow_top);
int ugc_diff(ugc_file* handle, dd_entry* entry, void* a, void* b, void* a_parent, void* b_parent,
             int deep, int level, int shallow_top);
int ugc_diff_value(ugc_file* handle, dd_entry* member, const void* a, const void* b);
