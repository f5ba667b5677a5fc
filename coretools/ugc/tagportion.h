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
// 1 when a binary tag's read is under way on the handle: its first or a
// middle portion read, its last not yet.
int ugc_binary_read_under_way(const ugc_file* handle);
// A call about to make an access of `flags` (UGC_PORTION_READ or
// UGC_PORTION_WRITE, with a portion) to tag `name` refuses when a binary
// tag's read or write is under way on the handle: 1, with the reports
// ugc_set_cur_portion gives for those flags and that name beside the access
// under way, and nothing changed; else 0. Asked before anything is read,
// sought, written or told, so the access under way goes on whole.
int ugc_access_refused_mid_binary(const ugc_file* handle, int flags, const wchar16* name);
// ugc_access_refused_mid_binary for a call about to append tag `name` to
// the model (the reports of a whole tag's write).
int ugc_append_refused_mid_binary(const ugc_file* handle, const wchar16* name);
// Takes back a tag write that ugc_start_write_tagstruct began and no finish
// ended: what the buffer and the coder hold is dropped, a tag in the
// container's body is cut off with the file put back as it was before the
// tag (the end marker after the last whole tag, a saved user-data block
// after it), an own file's new version is deleted, the shared file gets its
// end marker back where the tag began (tagio.cpp).
void ugc_take_back_tag_write(ugc_file* handle);
