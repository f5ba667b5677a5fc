#pragma once
// Helpers shared by the container's sources (not part of its interface).

#include "coretools/ugcio.h"

// A header's language number is the language plus this when the file's text
// is Unicode.
constexpr int UGC_HEADER_UNICODE_LANG = 800;

// The coders' answers with failure kept apart from an empty result: the bytes
// produced, or -1 when the coder failed or is not bound.
int ugc_compress_piece(ugc_file* handle, const unsigned char* in, int count, unsigned char** out);
int ugc_compress_finish_checked(ugc_file* handle, unsigned char** out);

#include <string>

struct ugc_toc_entry;

// ugc_tagstruct_begin_read with the name-line rule taken from the flags the
// tag was stored with (stored -1: the entry's), for reads that change them.
int ugc_tagstruct_begin_read_stored(ugc_file* handle, const wchar16* name, ugc_toc_entry** entry,
                                    int* compressed, int stored);

struct btkUConv;
struct btkMemMgr;

// A whole text from `from`'s encoding to `to`'s, growing the output as
// needed; the converter's status.
int ugc_transcode_whole(btkUConv* to, btkUConv* from, const char* src, int length,
                        std::string* out);
// The environment switches are read again at their next use (tests).
void ugc_forget_environment_switches();
// Releases the compact encoding's declarator records.
void ugc22_release_declarators(ugc_file* handle);
// Gives up an output handle whose header could not be written: its stream
// closed, what it wrote deleted (the earlier file stays), the handle released.
void ugc_abandon_output(ugc_file* handle);
// Repairs a file with CR LF line ends into an LF copy the handle reads from;
// 1/0.
int ugc_repair_crlf(ugc_file* handle);
// A new file beside file (a copy of it given a temporary name of obj_type),
// created exclusively and open with mode; null when none could be made.
pfa* ugc_temp_beside(const pfa* file, int obj_type, const char* mode);
// Closes, deletes and releases a temporary of ugc_temp_beside (null allowed).
void ugc_drop_temp(pfa** temp);
// Points an output handle's writes at a temporary made in its pfa's folder
// (opened with mode), which the close renames to the pfa's name once it
// succeeded and deletes otherwise (ugc_close_output_low); 1, or 0 with the
// handle as it was when none can be made there.
int ugc_write_beside(ugc_file* handle, const char* mode);
