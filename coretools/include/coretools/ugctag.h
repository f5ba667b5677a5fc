#pragma once
// Area ugc: tagged structures: the write options of a tag and the TOC flags
// they give, the compression ratio stored with a tag, the working-buffer size
// a tag is read through, the tag-name rules, finding a tag's entry, and the
// portion state every tag access records.
//
// Divisions: 1. constants; 2. options, flags, ratios and buffer sizes;
// 3. names and entries; 4. the portion state; 5. writing tags; 6. reading
// tags; 7. binary tags; 8. copies between files; 9. whole-file functions;
// 10. external tag files; 11. packing.
//
// Status answers: 0 success; 4 tag not found; 92 refused name or argument,
// or a call refused while a binary tag's read or write is under way on the
// handle (division 7); 99 bad handle, stream not open, not writable or
// positioning failed, an entry whose area is not inside the file; 100
// failure, paused file or a stale handle (below); 138 vetoed; 9 an external
// tag file not openable; 11 its name not buildable.
//
// A stale handle. A pack that failed after the model began to change
// (division 11) leaves the handle's table stale: it no longer describes the
// file. Such a handle reads and writes nothing: every call that answers a
// status answers 100 (a structure tag's read, an insertion, a deletion, a
// replacement, a copy by bytes or by data from it or to it, a binary tag's
// write, a table write), a binary tag's read -1, and every look-up finds
// nothing (ugc_find_tag null, ugc_tag_exists 0, ugc_binary_tag_size and
// ugc_binary_tag_data_length -1; ugc_get_toc_entries and ugc_list_tag_names
// answer 100 with no entries). Departure from the calls as first made, which
// knew no such state: an insertion, a deletion and the copies answered 99
// there (a stream not open; a copy by data from such a handle 4) and a
// replacement 4 (no such tag); 100 tells the stale table, this library's
// own state, from a handle never opened and from a missing tag.
//
// Threads: a handle is used by one thread at a time.

#include "coretools/ugcfile.h"
#include "coretools/ugctoc.h"

struct dd_entry;

// ===========================================================================
// 1. Constants
// ===========================================================================

constexpr int UGC_E_VETOED = CT_E_VETOED;  // an "ugc_ops" handler vetoed the insertion
constexpr int UGC_E_TAG_FILE =
    CT_E_NOT_OPENABLE;  // a file (a tag file, a new model file) not openable
constexpr int UGC_E_TAG_NAME = CT_E_NAME_NOT_BUILT;  // an external tag file's name not buildable
constexpr int UGC_E_NOT_OPENED = CT_E_NOT_OPENED;    // ugc_read_tagstruct_from_file: no such file
constexpr int UGC_MSG_TRUNCATED = 14962714;          // catalogue message shown for a truncated file

// Write options of a tag.
constexpr int UGC_TAG_COMPRESS = 0x01;     // compress (when a tag setting allows it)
constexpr int UGC_TAG_NO_COMPRESS = 0x02;  // do not compress
constexpr int UGC_TAG_COMPACT = 0x04;      // compact binary lines
constexpr int UGC_TAG_NO_COMPACT = 0x08;   // no compact lines unless compressed
constexpr int UGC_TAG_RAW = 0x20;          // raw bytes
constexpr int UGC_TAG_OWN_FILE = 0x40;     // an external file of its own
constexpr int UGC_TAG_SHARED_FILE = 0x80;  // the shared tag file (wins over 0x40)

// Portion flags: bits 0-1 the portion, 0x04 a read, 0x08 a write.
constexpr int UGC_PORTION_WHOLE = 0;
constexpr int UGC_PORTION_FIRST = 1;
constexpr int UGC_PORTION_MIDDLE = 2;
constexpr int UGC_PORTION_LAST = 3;
constexpr int UGC_PORTION_MASK = 3;
constexpr int UGC_PORTION_READ = 0x04;
constexpr int UGC_PORTION_WRITE = 0x08;
constexpr int UGC_PORTION_NAME_UNITS = 35;  // cur_portion; names cut to 34

// Working buffers of a tag read.
constexpr int UGC_TAG_BUFFER_MAX = 0x400000;   // an uncompressed tag's refill
constexpr int UGC_TAG_ZBUFFER_MIN = 0x20000;   // a compressed tag's, least
constexpr int UGC_TAG_ZBUFFER_MAX = 0xc60000;  // ... and most
constexpr int UGC_TAG_ZBUFFER_SLACK = 1600;    // beyond the announced data length
constexpr int UGC_TAG_COMPACT_SLACK = 12;      // compact lines' look-ahead
constexpr int UGC_TAG_RATIO_MAX = 99;

// ===========================================================================
// 2. Options, flags, ratios and buffer sizes
// ===========================================================================

// What a tag's write options come to.
struct ugc_tag_options {
    int raw;       // raw bytes
    int own_file;  // an external file of its own
    int shared;    // the shared tag file
    int compress;
    int zlib;     // compressed through the bound zlib coder
    int compact;  // compact binary lines
};

// Decodes options (0x01 .. 0x80) for the handle (its modify-value hook; a
// null handle has none) and the process-wide tag and compression settings.
void ugc_decode_tag_options(const ugc_file* handle, int options, ugc_tag_options* out);
// The TOC flags of a tag written with the decoded options.
int ugc_tag_format_flags(const ugc_tag_options* options);
// The ratio stored with a tag: -1 uncompressed; for a compressed one 1 when
// it grew, 99 when it shrank below 1/99, else data / length; best_ratio
// when no data length was counted.
int ugc_tag_ratio(int compressed, int data_bytes, int length, int best_ratio);
// The working buffer an uncompressed tag of `left` bytes is read through.
int ugc_tag_read_buffer(int left, int compact);
// The working buffer a compressed tag is expanded into: from its data
// length when positive ("big tag" reported above the most), else from its
// ratio (1 to 99) times 128 KB.
int ugc_tag_expand_buffer(int data_length, int ratio);

// ===========================================================================
// 3. Names and entries
// ===========================================================================

// 1 when the name may be stored or become part of an external file name:
// 1 to 35 characters, none of "/", "\", ":", a control character, and no
// "..". Else 0, reported under caller.
int ugc_tag_name_ok(const wchar16* name, const char* caller);
// The first entry of that name with a positive length; null when the TOC
// cannot be had or there is none.
ugc_toc_entry* ugc_find_tag(ugc_file* handle, const wchar16* name);
// The TOC's entries and their count (the TOC read when needed): 0; on
// failure null, -1 and the error.
int ugc_get_toc_entries(ugc_file* handle, int* count, ugc_toc_entry** entries);

// ===========================================================================
// 4. The portion state
// ===========================================================================

// Records flags as the TOC's portion state for the tag name, reporting an
// access that does not follow the one under way; nothing for a null handle
// or one without TOC. Flags 0 ends the access. While a binary tag's read or
// write is under way, the public calls do not come here for another access:
// they are refused with the lines this call would give for it, the state
// left as it was (division 7).
void ugc_set_cur_portion(ugc_file* handle, int flags, const wchar16* name);

// ===========================================================================
// 5. Writing tags
// ===========================================================================

// The frame of a tag write; both calls get the same options. Start puts the
// name line at the data end and switches compression and compact lines on;
// between them the caller writes the tag's bytes; finish ends the stream,
// writes the end marker after the tag and appends the tag's TOC entry.
int ugc_start_write_tagstruct(ugc_file* handle, const wchar16* name, int options);
int ugc_finish_write_tagstruct(ugc_file* handle, const wchar16* name, int options);
// A handle whose version is below 1 takes its version and body offset
// from the file's header; 0, or 100 when the header cannot be read.
int ugc_read_header_for_tags(ugc_file* handle);
// A user-data block (files of version 959 or before) kept in a new
// temporary file while a tag is appended (*saved null when there is none),
// and written back after the end marker; 0 or 100.
int ugc_save_user_data_if_any(ugc_file* handle, pfa** saved);
int ugc_restore_user_data_and_free(ugc_file* handle, pfa** saved);
// The entry at index of a tag in an own file removed and the file's
// newest version (version -1) or that version deleted.
int ugc_delete_own_tag(ugc_file* handle, int index, int version);
// The structure through the structure writer at the handle's write version:
// 0; 92 for an invalid handle (nothing written) or when the tag's lines are
// refused (ugc_insert_tagstruct: its finish takes them back).
int ugc_write_tag_body(ugc_file* handle, dd_entry* table, void* structure);
// Event 1 of "ugc_ops" to each handler in registry order; a handler may
// change the options. 0, or the first non-zero handler result (a veto).
int ugc_notify_tag_insert(ugc_file* handle, const wchar16* name, int* options);
// 138 when a handler vetoes; nothing is written then. 100 for a stale
// handle. 92, before the paused check and before any handler is told,
// while a binary tag's read or write is under way on the handle (division
// 7). A compressed tag whose last compressed piece (or any write of it)
// fails is a failed write: 100, the tag taken back, the model as it was,
// the handle's write counted as failed. 92 when the tag is written as lines
// (not compact; a raw tag, 0x20, is its lines) and the structure holds what
// no line carries (ugcstruct.h rule 15): the tag is refused, the file left
// as it was and nothing entered in the table of contents; the handle's
// lines_refused does not count it, so its close is not failed by it.
int ugc_insert_tagstruct(ugc_file* handle, const wchar16* name, dd_entry* table, void* structure,
                         int options);
// Writes the new version (options 0), then frees the old one's area; a
// failed write leaves the old version in place. 100 for a stale handle; 4
// when there is none; then 92 while a binary tag's read or write is under
// way (division 7).
int ugc_replace_tagstruct(ugc_file* handle, const wchar16* name, dd_entry* table, void* structure);

// ===========================================================================
// 6. Reading tags
// ===========================================================================

// Puts the stream at the tag's data with its decoding on; the entry looked
// up by name when *entry is null. part_left bounds what may be read.
int ugc_tagstruct_begin_read(ugc_file* handle, const wchar16* name, ugc_toc_entry** entry,
                             int* compressed);
int ugc_tagstruct_end_read(ugc_file* handle, int compressed);  // 0
// Reads the structure stored under the tag into *slot. 100 for a paused file
// or a stale handle; then 92, before anything is read, while a binary tag's
// read or write is under way on the handle (division 7).
int ugc_read_tagstruct(ugc_file* handle, void* slot, const wchar16* name, dd_entry* table);
int ugc_start_uncompress(ugc_file* handle, int ratio, int data_length);
int ugc_finish_compress(ugc_file* handle);
// After a failed tag read: 1 when the file is shorter than the tag's end.
int ugc_check_toc_error(ugc_file* handle, const wchar16* name, int error, int from, int to);

// ===========================================================================
// 7. Binary tags
// ===========================================================================

// Raw bytes under a tag, whole (portion 0) or in portions 1 (first, starts
// the tag), 2 (middle) and 3 (last, finishes it), every byte carried as it
// is (never judged as lines are). Options as for structures (compact lines
// refused); 92 for a missing name or data, a read bit, or a portion out of
// order: a middle or last portion with no write of its tag under way, or a
// whole tag or first portion while a read or a write is under way (nothing
// written; the access under way kept); 100 for a stale handle. A portion
// out of order is reported under the name ugc_set_cur_portion with exactly
// the lines that call gives for the access under way and the portion's
// flags (portion | 0x08): "can't start in the middle" (a middle or last
// portion with no access under way, or after a last), "tag mismatch"
// (another name than the access under way's), "supposed to be working" (a
// whole tag or first portion during a write's first or middle portion),
// "writing while reading" (during a read), "supposed to be finishing" (a
// state left at a whole or last access); nothing else is reported and the
// state is not changed (a handle whose table is not read yet has no access
// under way). (Such a portion was once reported as "portion N of NAME out
// of order".)
//
// While a binary tag's read or write is under way on a handle (its first or
// a middle portion taken, its last not), the access owns the handle's
// stream: every other call that would read, seek or write that stream,
// reset its buffer or change the portion state is refused before anything
// changes and before any "ugc_ops" handler is told: a structure tag's read
// (92), a binary tag's read (-1) or write (92) other than the access's own
// next portion, a copy by bytes or by data from the handle or into it (92),
// an insertion, a replacement, a deletion, a table write
// (ugc_write_toc_to_disk) or a pack (92); ugc_pause_file inside a tag
// answers 0.
// Each is reported as ugc_set_cur_portion reports that call's access beside
// the one under way (a structure read, and a copy from the handle, as a
// read of its tag, flags 0x04; an append or a deletion as a whole tag's
// write, 0x08, and a table write or a pack as such a write of no tag; a
// binary portion by its own flags): "tag mismatch" when the names differ,
// then "supposed to be working", "writing while reading" or "reading while
// writing". Nothing is read or written, the table of contents and the
// portion state are unchanged, and the access goes on and reads back whole.
// Look-ups of the table in memory (ugc_find_tag, ugc_tag_exists,
// ugc_binary_tag_size, ugc_binary_tag_data_length, ugc_get_toc_entries)
// answer as at any other time. The closes and releases are not refused: a
// read under way ends with its handle; a close during an unfinished write
// takes the unfinished tag back (ugc_take_back_binary_write: the file ends
// with its end marker after the last whole tag) and answers failure
// (ugc_close_edit 0; an output close -1, the user's file as it was, as
// after any failed write). A model being written is dropped on purpose by
// ugc_abandon_output, not by a close.
// Departure from the calls as first made, where none stops the access under
// way and each call sets the portion state it reports whatever was
// reported: such a call was carried out (a structure read wrote the
// buffered portion into the read tag's row, a copy from the handle dropped
// it, a binary write begun during a read was taken and the read's last
// portion then found nothing), and a close wrote the portion's bytes where
// the end marker stood and answered success. (An append was once written
// between the portions, and it ended the binary write: the first portions'
// bytes stayed in the file, recorded nowhere.)
int ugc_write_binary_tag_low(ugc_file* handle, const wchar16* name, const void* data, int length,
                             int portion, int options);
// Up to length bytes of a raw tag into buffer, whole or in portions; the
// count read, or -1 (no such raw tag, bad arguments, a write bit, a stale
// handle, or a portion out of order: a middle or last portion with no read
// of its tag under way, or a whole tag or first portion while a read or a
// write is under way, nothing read and the access under way kept, reported
// as a write's portion out of order is, with the flags portion | 0x04).
int ugc_read_binary_tag_low(ugc_file* handle, const wchar16* name, void* buffer, int length,
                            int portion);
// A close's first step: a binary tag's write left unfinished on the handle
// (its first or a middle portion written, its last not) is taken back, the
// file as it was before the tag began (in the container's body the end
// marker after the last whole tag; an own file's new version deleted), the
// portion state ended and the handle's write counted as failed, so that its
// close answers failure. 1 when a write was taken back, else 0.
int ugc_take_back_binary_write(ugc_file* handle);
// The entry's length of a raw tag (its name line included), or for one in a
// file of its own that file's size; -1 when absent, not raw or not measured.
int ugc_binary_tag_size(ugc_file* handle, const wchar16* name);
// The data length counted when the raw tag was written; -1 when absent.
int ugc_binary_tag_data_length(ugc_file* handle, const wchar16* name);

// ===========================================================================
// 8. Copies between files
// ===========================================================================

// The tag's stored bytes appended to another file under to_tag (its name
// line rewritten when the names differ), with the end marker after them
// and an entry of that name. A target name of the link or free-space kind
// copies nothing (0). 100 when either handle is stale; 99 for streams not
// open, the same stream or a target not writable; 92 while a binary tag's
// read or write is under way on the source; 4 no such tag; 92 while one is
// under way on the target (division 7); 100 a failed copy (nothing
// appended).
int ugc_copy_tagstruct(ugc_file* from, const wchar16* tag, ugc_file* to, const wchar16* to_tag);
// The tag's data decoded and written again under to_tag with the target's
// encoding (compact lines, LZW and raw kept as the source had them); 100
// when either handle is stale; 92 while a binary tag's read or write is
// under way on the source, then (after 4 for no such tag) on the target
// (division 7).
int ugc_copy_tag_data(ugc_file* from, const wchar16* tag, ugc_file* to, const wchar16* to_tag);

// ===========================================================================
// 9. Whole-file functions
// ===========================================================================

// A new model file of the type holding the structure under tag: 0; 9 when
// the file cannot be opened; 65 when the close fails (the earlier file, if
// any, is kept); else the insertion's status.
int ugc_write_tagstruct_file(const wchar16* name, int type_code, const wchar16* tag,
                             void* structure, dd_entry* entry, ugc_post_header_out_fn post);
// The structure of tag from the named file; from a file older than
// min_version its plain content. -333 (version -1) when the file cannot be
// opened; else the reader's status. *version the file's format version.
int ugc_read_tagstruct_from_file(const wchar16* name, int type_code, const wchar16* tag,
                                 dd_entry* entry, void* structure, ugc_post_header_in_fn post,
                                 int min_version, int* version);
// The file's format version and auxiliary header numbers: 1, or 0 when an
// argument is missing or the file cannot be opened.
int ugc_get_file_version(pfa* file, int* aux, int* version);
// The structure as the whole of a file (named lines at level 0, the end
// line after them, no header), or on standard output without a name.
//
// Reading it back. No open reads such a file (ugc_read_tagstruct_from_file
// answers -333 for it under either name): it is read back as the writer
// made it, by these steps. A handle of ugc_alloc_file; its pfa given the
// file's name (pfa_parse_name (handle->pfa, 1, name)); ugc_set_open_mode
// (handle, 1); the stream opened with pfa_fopen (handle->pfa,
// PFA_VERSION_NEWEST for a plain name or PFA_VERSION_AS_NAMED for a
// versioned one, handle->fopen_mode); ugc_write_buffer_alloc (handle);
// handle->version set to UGC_CURRENT_VERSION, the format the writer wrote
// (left at 0 the read takes an older format's rules: a counted array's
// length member reads 0 and a row of characters its first character only);
// the name line taken (ugc_peek_level (handle), then ugc_read_value
// (handle, line, 0) into UGC_LINE_BUF_SIZE bytes); then ugc_readstruct
// (handle, 1, entry, structure), which answers 0. Set up no transcoding:
// the writer sets up none, so the file holds UTF-8, and a handle without
// transcoding reads a wide text from UTF-8 whatever the process's locale
// and the base library's Unicode switch (btkSetUnicodeEnabled);
// ugc_setup_transcoding (handle, 0, 1, 0) changes nothing while that
// switch is on and reads non-ASCII characters wrong while it is off. What
// the read allocated is the caller's (rlsmem); the handle is closed with
// pfa_close (handle->pfa), ugc_release_buffer (handle) and ugc_dispose
// (&handle, 1).
//
// Writing. A named file is written into a private temporary (owner-only)
// made beside the file the name finally names (symbolic links followed; a
// loop answers 100), or in the process's temporary folder when that folder
// takes no new file or every temporary name there is taken. Its name is
// "." followed by as much of the file's own name as fits in 255 bytes,
// ".mhvxtmp" and a random part: no listing of versions or of model files
// returns it. setup, when given, sees the handle on that temporary after
// it is made, before the write. Nothing else changes until the structure
// is accepted and the close succeeds; then the temporary is synced and put
// in place:
// - A name with a version (or a type without versions) replaces that file.
//   It is judged writable as an in-place open would judge it (opened for
//   writing, not truncated): a file its owner made read-only answers 100
//   and stays as it was, and so does a name that is not a regular file (a
//   pipe, a device: nothing written, a pipe's reader not waited for). The
//   temporary takes the file's owner and group (where the process may),
//   then its mode, then its extended attributes, and is renamed over the
//   file only when each reads back equal, the file has one link and the
//   two lie in one folder (compared by identity, so a relative link with
//   ".." renames as a plain file does). The rename exchanges the two and
//   checks that what came out is the file judged: a file another program
//   put under the name meanwhile (a save by rename) is given its name back
//   and judged again, at most twice more, then the answer is 100; a save
//   written in place meanwhile is not seen, and is replaced. Where the
//   rename giving the other program's file its name back fails, the name
//   holds the new content whole and the temporary's name the other
//   program's file, which is left there: the answer is 100 (an output
//   close's -1), neither "as it was" nor a partly copied file, and the
//   report and ugc_get_partly_written (below) name both for what they are
//   (UGC_LEFT_OTHERS_FILE). The steps after a partly copied file never
//   apply to it: that temporary is the other program's to take back.
//   Otherwise
//   (another owner, a second hard link, an attribute that cannot be set,
//   no temporary beside the file) the file is written over in place: its
//   new length reserved first where the file system can (blocks past its
//   end, its size unchanged; a failed reservation gives them back, the
//   file as it was); then its first block (4,096 bytes, or the whole file
//   when shorter) becomes a NUL byte, a line feed and NUL bytes: a first
//   line holding only a NUL, which no model open takes for a header and
//   the read of a whole file refuses with 99 (never 0 with an empty
//   structure). The rest of the content is copied from the temporary and
//   synced, then the block's own bytes are written, the second byte and
//   then the first alone last, and synced (a failed sync puts the NUL and
//   the line feed back), so a copy cut anywhere leaves a file both readers
//   refuse. A failure before any byte changed gives back what the
//   reservation took (the file truncated to its old length). The
//   temporary is removed only after the copy; the replaced file's removal
//   after a rename is tried again once at the end of the placing. A
//   missing file (a dangling link's target) is made with a new file's
//   mode. A versioned name that had no file when the write began and has
//   one when it is placed (another writer's) answers 100 and leaves that
//   file, the temporary removed.
// - A plain name makes a new version with a new file's mode. Its number
//   comes from one listing of the folder and is taken only where no file
//   has it (renameat2 without replacing, else a link and an unlink); a
//   number another writer took meanwhile moves it on to the next free one,
//   so two writers of one plain name both answer 0 and make two versions.
//   Where the file system offers neither call, or the folder takes no new
//   file, the answer is 100 and nothing is made.
// - The folder is synced after a rename; a failed sync of it still answers
//   0, with the new file in place (the rename cannot be taken back). A
//   remote file, or a location that controls its files, is written through
//   its own open from the complete temporary.
// 0; 100 when the handle cannot be made, the file cannot be opened,
// judged or placed (every file as it was, but for a copy in place, below),
// a write fails, or the structure's lines cannot be held or cut back
// (ugcstruct.h rule 15: a failed write, whatever the structure's size and
// whatever a hook answered, never 92); 92 when the structure
// holds a value no line carries (ugcstruct.h rule 15), whether the check
// before its first line or the guard refused it (a hook's value): every
// file of the folder as it was, no new one made.
// Standard output (no name) gets a written structure's lines alone, with no
// header and no end line, and nothing of a refused one (its lines are held
// until accepted). The answer is 0 only when every line went out, and 100
// when any byte could not be written (a full device; a pipe whose reader
// has gone, SIGPIPE ignored by the host), the latch then set: such a
// failure may leave part of the lines on standard output. A hooked
// structure past the held bound goes out only once accepted, copied from
// its private file; a failure during that copy leaves the earlier lines and
// a first part of the structure's, in whole units, on standard output
// (ugcstruct.h rule 15), and answers 100. (The call once answered 0 for
// standard output whatever it took.)
// What a failure, a kill or a full disk leaves. Every write of the file
// layer is whole or a failure (a short write is written on, never taken
// for success), so a write that fails answers 100 with the file as it was.
// A kill before the placing leaves every file as it was and the temporary
// (whole or cut) under its own name; the library does not remove
// temporaries left by killed writers. A kill during a rename leaves the old
// or the new file whole under the name (a kill between the exchange and the
// removal may leave the old file under the temporary's name). A failure or
// kill during a copy in place, from its first write on, leaves a file the
// library refuses (its open and a structure's read fail on the first
// block) and the whole new content in the temporary beside it; the call
// answers 100. A failure (not a kill) is reported at the banner level
// (log_level_error, report.h), naming the file and the temporary: a host
// sees it once it has set the error log flag, and a normal run with the
// default flags prints nothing. ugc_get_partly_written (below) gives both
// names without any log. A full disk answers 100 with the file
// byte for byte as it was, no more blocks than before, where the file
// system offers a reservation; where it offers none or copies on write, a
// copy in place may fail part-way as above. A copy in place needs room for
// the temporary and the new length together.
//
// Departures from the call as first made, which wrote the file in place
// ("w+"): the file changes only once the structure is accepted; a plain
// name's version moves on when another writer takes it; a versioned name
// another writer took meanwhile is left theirs (100); a plain name with no
// temporary possible beside the file, and a handle that cannot be made,
// answer 100 (not 0); a refused rename fails the call; the temporary and
// the folder are synced before success is answered; a copy in place failed
// part-way and another program's file that could not be given its name
// back are reported at the banner level (the call once named the
// temporary only in a debugging run mode) and named by
// ugc_get_partly_written.
using ugc_struct_setup_fn = void (*)(ugc_file* handle);
int ugc_write_struct_to_file(const char* name, dd_entry* entry, void* structure,
                             ugc_struct_setup_fn setup);

// What the calling thread's last failed placing left besides the file
// (an addition to the calls as first made). Every ugc_write_struct_to_file,
// output close (ugc_close_output*), ugc_close_edit and ugc_pack_ugc_file
// of the thread first forgets it, so after any failure of those an answer
// UGC_LEFT_NOTHING means every file as it was (or, for a pack, one of its
// other states, division 11); the calls' own answers are unchanged (100,
// -1 from an output close, 0 from ugc_close_edit). Each thread has its own
// record: another thread's saves never change it.
// - UGC_LEFT_PARTLY_COPIED: a copy in place failed part-way. `file` is
//   partly written and refused by the library's open and reads; `kept`,
//   the temporary beside it, holds its whole new content. To get the data
//   back, copy kept's bytes over file from its start and cut file to that
//   length (an open for writing with truncation, the bytes written, then
//   synced: this keeps file's hard links, owner, mode and attributes), then
//   remove kept. A save tried again instead makes a new temporary; kept is
//   never removed by the library. For a pack, see division 11.
// - UGC_LEFT_OTHERS_FILE: the placing's exchange brought out a file another
//   program had saved under the name meanwhile and could not give it its
//   name back. `file` holds the new content whole; `kept` holds the other
//   program's file byte for byte. Nothing of the steps above applies: kept
//   is that program's save, to be given back or kept by the host (renamed
//   over file if that save is to win), never copied over file as new
//   content.
// The names are the file system's paths (UTF-8, symbolic links followed
// to the file placed), each written with its NUL into a buffer of
// UGC_LEFT_NAME_BYTES (a null buffer takes nothing; a longer path is cut
// at a character); both empty with UGC_LEFT_NOTHING.
constexpr int UGC_LEFT_NOTHING = 0;
constexpr int UGC_LEFT_PARTLY_COPIED = 1;
constexpr int UGC_LEFT_OTHERS_FILE = 2;
constexpr int UGC_LEFT_NAME_BYTES = 4096;
int ugc_get_partly_written(char* file, char* kept);

// ===========================================================================
// 10. External tag files
// ===========================================================================

// The pfa of a tag's own file ("<model file>.<tag>.tag") or, for a null tag,
// of the shared tag file ("<model file>.tag"), beside the model's own name;
// null when the tag name is refused or the name cannot be built.
pfa* ugc_external_tag_pfa(ugc_file* handle, const wchar16* tag);
// Makes the tag's external file the handle's stream: read opens its newest
// version, write a new version of an own file or the shared file (kept open
// once opened). 0; 11 name not buildable; 9 not openable.
int ugc_create_external_tag_file(ugc_file* handle, const wchar16* tag, int write, int shared);
// Gives the handle its model stream back; an own file is closed, the shared
// file stays open. 0.
int ugc_free_external_tag_file(ugc_file* handle);
// As ugc_free_external_tag_file, deleting the own file's version just
// written (a failed write), so the newest stays the one the TOC describes.
int ugc_abandon_external_tag_file(ugc_file* handle);
// Deletes the newest version of a tag's own file: 0, 11, 100.
int ugc_delete_external_tag_file(ugc_file* handle, const wchar16* tag);
// Deletes one version of a tag's own file: 0, 11, 100.
int ugc_delete_external_tag_version(ugc_file* handle, const wchar16* tag, int version);
// The newest version number of a tag's own file; -1 when there is none.
int ugc_external_tag_version(ugc_file* handle, const wchar16* tag);
// The byte size of the newest version of a tag's own file; -1 when unknown.
int ugc_external_tag_size(ugc_file* handle, const wchar16* tag);
// The newest version of from's tag file copied to a new version of to's:
// 0; 11 when either name cannot be built; 100 a failed copy.
int ugc_copy_external_tag_file(ugc_file* from, ugc_file* to, const wchar16* from_tag,
                               const wchar16* to_tag);

// ===========================================================================
// 11. Packing
// ===========================================================================

// Moves the tags after freed areas down into a packed copy of the model,
// a temporary beside it, which takes the model's place only when every
// step succeeded, placed as ugc_write_struct_to_file places its temporary
// (division 9). 0, also when there is nothing worth packing; else 100, in
// one of four states:
// - failed before or during the placing with the model byte for byte as it
//   was: the temporary is removed and the handle goes on with the model
//   and its table;
// - a copy in place failed part-way: the model is partly new and refused by
//   the library's open and reads, and the whole packed model stays in the
//   temporary (".", the model's name, ".mhvxtmp", a random part) beside
//   it, reported and named by ugc_get_partly_written
//   (UGC_LEFT_PARTLY_COPIED);
// - the packed file took the model's place but the model could not be
//   opened again: the model is the packed file;
// - the placing's exchange brought out another program's file saved under
//   the model's name meanwhile and could not give it its name back: the
//   model's name holds the packed model whole, the temporary's name the
//   other program's file, reported and named by ugc_get_partly_written
//   (UGC_LEFT_OTHERS_FILE).
// In the last three the handle is stale (the paragraph "A stale handle" at
// the top): every later read, insertion, deletion, replacement, copy and
// table write through it answers 100 (a binary tag's read -1) and writes
// nothing, every look-up
// finds nothing, and its
// close fails (ugc_close_edit 0, ugc_close_output -1) writing nothing; the
// write-failed latch stays as it was, the pack's answer being the
// handle's own. Ask ugc_get_partly_written before that close (the close
// forgets it). Open the file again to go on: close the stale handle, then
// open the model's name with a new handle (ugc_pfa_open_edit). After a
// partly copied model that open is refused until the packed content is
// put back over the model as division 9's call says (the temporary's bytes
// over the model, then the temporary removed); the model then holds the
// packed model. In the other two states the name already holds the packed
// model and opens as it is. (The handle once went on with its old table
// over the changed file, reading a tag at status 0 whose rows the file no
// longer held; another program's file not given its name back was taken
// for the model as it was, and the handle's next table write wrote its old
// table into the packed model.)
int ugc_pack_ugc_file(ugc_file* handle);
// Sort order of packing: entries in own files first, then by offset.
int ugc_compare_tag_offsets(const void* a, const void* b);
// 1 when packing pays: more than 51200 bytes free, or fewer than 51200
// bytes of tags to move.
int ugc_worth_packing(int free_bytes, int moved_bytes);
