#pragma once
// Helpers shared by the container's sources (not part of its interface).

#include "coretools/ugcio.h"

#include <cstdint>
#include <string>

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
struct dd_entry;
struct btkMemMgr;

// A whole text from `from`'s encoding to `to`'s, growing the output as
// needed; the converter's status.
int ugc_transcode_whole(btkUConv* to, btkUConv* from, const char* src, int length,
                        std::string* out);
// The environment switches are read again at their next use (tests).
void ugc_forget_environment_switches();
// The handle's own field numbers (fieldnames.cpp). A new set: every field
// takes a new number at its next line, as at each top-level node of a
// numbered write, each compact structure and after a refused numbered
// structure.
void ugc_new_field_numbers(ugc_file* handle);
// 1 with the field's number when the handle gave it one in its current set
// (and the field was not renamed since), else 0; gives none.
int ugc_field_number_given(ugc_file* handle, const dd_entry* field, int* number);
// A field renamed (ugc_replace_entry): every handle gives it a new number.
void ugc_forget_field_number(const dd_entry* field);
// Releases the compact encoding's declarator records.
void ugc22_release_declarators(ugc_file* handle);
// Gives up an output handle whose header could not be written: its stream
// closed, what it wrote deleted (the earlier file stays), the handle released.
void ugc_abandon_output(ugc_file* handle);
// Repairs a file with CR LF line ends into an LF copy the handle reads from;
// 1/0.
int ugc_repair_crlf(ugc_file* handle);
// A new file beside file (a copy of it given a temporary name), created
// exclusively, owner-only, and open with mode; in the process's temporary
// folder when file's folder takes no new file or every name beside it is
// taken; null when none could be made. Its name is "." with as much of
// file's own name as fits in 255 bytes, ".mhvxtmp" and a random part: never
// a model type's extension, never one of file's versions.
pfa* ugc_temp_beside(const pfa* file, int obj_type, const char* mode);
// ugc_place_file's third answer (beside UGC_OK, placed, and UGC_E_FAILED,
// every file as it was): the failure came after the file's bytes began to
// change (a copy in place failed part-way); the whole new content is in the
// temporary, which stays. The fourth, UGC_PLACE_OTHERS_KEPT, is openfiles.h's.
constexpr int UGC_PLACE_CHANGED = -2;
// How ugc_place_file puts a complete temporary in its place.
constexpr int UGC_PLACE_REPLACE = 0;      // the file the target names (links followed)
constexpr int UGC_PLACE_NEW_VERSION = 1;  // the target's version, else the next free one
constexpr int UGC_PLACE_NEW_NAME = 2;     // a name no file had: only where none has it yet
// An output handle whose close places its temporary as a new version (a
// plain name), or copies it through the location's own open (a remote file
// or a location that controls its files); set beside UGC_TEMP_COPY.
constexpr uint32_t UGC_NEW_VERSION = 0x80000000u;
constexpr uint32_t UGC_THROUGH_LOCATION = 0x40000000u;
// An output handle whose named file (a versioned name) had no file when the
// temporary was made beside it: the close places it with
// UGC_PLACE_NEW_NAME, so that a file another writer made there meanwhile
// stays theirs.
constexpr uint32_t UGC_NAME_FREE = 0x20000000u;
// The path a Linux path finally names, links followed (a dangling link: the
// name it holds) and whether a file is there (exists may be null); 0, or an
// errno value (ELOOP for a loop).
int ugc_final_path(const std::string& path, std::string* out, bool* exists);
// Puts the complete, closed temporary temp_name (a name of ugc_temp_beside)
// in target's place; the temporary is synced first. UGC_PLACE_REPLACE: the
// file target finally names is opened for writing without truncating
// (refused, or not a regular file (a pipe, a device): UGC_E_FAILED,
// nothing changed); the temporary is renamed over it when it took the
// file's owner, group, mode and extended attributes, the file has one link
// and both lie in one folder (by identity), else its content is copied over
// the file in place. The rename exchanges the two and checks that the file
// that came out is the one judged: another file put under the name since
// (a save by rename) is given its name back and judged again, at most
// twice more, then UGC_E_FAILED (a save written in place meanwhile is not
// seen). The copy reserves the new length first (a failed reservation
// truncated back to the old length, nothing changed), spoils the file's
// first block (NUL bytes no open or read of the library takes), copies and
// syncs the rest, then writes and syncs the first block. A missing file is
// made with a new file's mode, where no file has taken the name meanwhile
// (else judged again). UGC_PLACE_NEW_NAME: as UGC_PLACE_REPLACE for a name
// that had no file when its write began: a file there now (another
// writer's) answers UGC_E_FAILED and is left as it is.
// UGC_PLACE_NEW_VERSION: the temporary takes a new file's mode and target's
// version, or the next one no file has (target then names it), by renameat2
// without replacing, or a link and an unlink; neither offered: UGC_E_FAILED.
// The folder is synced after a rename (its failure is not answered: the
// rename cannot be taken back). UGC_OK; UGC_E_FAILED with every file as it
// was and the temporary gone; UGC_PLACE_CHANGED when a copy in place failed
// after its first write began (or its reservation could not be given
// back): the file refused by the library's open and read (or its bytes as
// they were), the whole content kept in the temporary; UGC_PLACE_OTHERS_KEPT
// (openfiles.h) when the exchange brought out another program's file that
// could not take its name back: the new content whole under the name, the
// other program's file under the temporary's name.
int ugc_place_file(const char* temp_name, pfa* target, int how);
// The complete temporary temp_name written to target through the location's
// own open (as named, else a new version), then deleted; UGC_OK or
// UGC_E_FAILED.
int ugc_copy_through_location(const char* temp_name, pfa* target);
// Closes, deletes and releases a temporary of ugc_temp_beside (null allowed).
void ugc_drop_temp(pfa** temp);
// Points an output handle's writes at a temporary of ugc_temp_beside (opened
// with mode) made beside the file its pfa finally names, which the close
// places with ugc_place_file once it succeeded and deletes otherwise
// (ugc_close_output_low). With UGC_NEW_VERSION set the temporary must be in
// the pfa's own folder. A local name (not a new version) with no file yet
// sets UGC_NAME_FREE. 1, or 0 with the handle as it was (a link loop, no
// temporary, a new version whose folder takes no new file).
int ugc_write_beside(ugc_file* handle, const char* mode);
