#pragma once
// The portion state's reports for calls that refuse an access: the lines
// ugc_set_cur_portion gives, the state left as it was (tagoptions.cpp).
// Shared by the container's tag sources, not part of its interface.

#include "coretools/ugcio.h"

// Reports, under the name ugc_set_cur_portion, exactly the lines
// ugc_set_cur_portion (handle, flags, name) would give for the access under
// way, and changes nothing; nothing for an invalid handle. A handle whose TOC
// is not read yet has none under way (the lines of state 0).
void ugc_report_cur_portion(const ugc_file* handle, int flags, const wchar16* name);
// 1 when a binary tag's write is under way on the handle: its first or a
// middle portion written, its last not yet.
int ugc_binary_write_under_way(const ugc_file* handle);
// A call about to append tag `name` to the model refuses when a binary tag's
// write is under way: 1, with the reports of a whole tag's write
// (ugc_set_cur_portion's for UGC_PORTION_WRITE and the name) and nothing
// changed; else 0. Asked before the call's handlers are told or anything is
// written, so the binary write goes on whole.
int ugc_append_refused_mid_binary(const ugc_file* handle, const wchar16* name);
