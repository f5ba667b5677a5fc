#pragma once
// Area ugc: the table of contents of a model file: fixed-length lines saying where
// each tag lies, how long it is and how it is encoded, in blocks chained
// behind the record banner line; found and read, written for a new file,
// updated in place as tags come and go, and grown by appended blocks; the
// header's TOC-offset field, the end marker and the oldest files' user-data
// block kept consistent with them.
//
// Divisions: 1. constants; 2. the record and its lines; 3. finding and
// reading; 4. the data end and the end marker; 5. writing and maintenance;
// 6. queries, copies and second handles; 7. steps of the open and close
// paths.
//
// Forms in the file: "#UGC_TOC" blocks (versions 1251 and later) with entry
// format 1 (versions to 1413) or 2; every line 81 bytes. Old "Toc" structure
// blocks (versions to 1250) of 128 slots are written through the structure
// writer and read by their geometry: header lines up to the array's
// dimension line, then 128 lines of one length sharing a prefix.
//
// Bounds: a chain of blocks is followed by iteration; a block met twice, or
// more blocks than the file could hold (its size / 81), ends the read with
// UGC_E_BAD_TOC. Entry texts are scanned with widths; an entry whose text
// cannot fit a line is refused when stored.
//
// Threads: a handle is used by one thread at a time.

#include "coretools/ugc.h"

// ===========================================================================
// 1. Constants
// ===========================================================================

constexpr int UGC_E_BAD_TOC = CT_E_BAD_TOC;    // bad block header, looping or over-long chain
constexpr int UGC_E_NO_ROOM = CT_E_NO_ROOM;    // the entries array is full
constexpr int UGC_E_NOT_OPEN = CT_E_NOT_OPEN;  // positioning failed or file not open
constexpr int UGC_E_NOT_WRITABLE = CT_E_NOT_WRITABLE;  // the stream cannot be made writable
constexpr int UGC_E_USER_DATA = CT_USER_DATA_FOUND;    // ugc_find_user_data: the block is there

constexpr int UGC_TOC_LINE_TEXT = 80;          // characters of an entry line's text
constexpr int UGC_TOC_LINE_LEN = 81;           // bytes of a "#UGC_TOC" line
constexpr int UGC_TOC_OLD_SLOTS = 128;         // slots of an old-form block
constexpr int UGC_TOC_R24_SLOTS = 128;         // slots of an appended "#UGC_TOC" block
constexpr int UGC_TOC_HEADER_MAGIC = 17;       // last number of a "#UGC_TOC" header line
constexpr int UGC_TOC_SPECIAL_VERSION = 1420;  // version written into the two special entries
constexpr char UGC_TOC_BANNER[] = "#UGC_TOC";
constexpr char UGC_TOC_OLD_BANNER[] = "@Toc ";
constexpr char UGC_TOC_LINK_NAME[] = "NEXT_TOC_ENTRY";
constexpr char UGC_TOC_SPACE_NAME[] = "EMPTY_SPACE_FOR_REUSE";
constexpr char UGC_END_MARKER[] = "#END_OF_UGC\n";  // 12 bytes
constexpr char UGC_USER_DATA_BEGIN[] = "#UGC_USER_DATA";
constexpr char UGC_USER_DATA_END[] = "#END_OF_USER_DATA";  // 18 bytes with its newline

// Entry flags.
constexpr int UGC_TOC_PLAIN = 1;        // format code: plain lines
constexpr int UGC_TOC_LZW = 2;          // format code: the LZW codec
constexpr int UGC_TOC_BOUND = 5;        // format code: the coder bound by name
constexpr int UGC_TOC_COMPACT = 0x08;   // compact binary encoding
constexpr int UGC_TOC_RAW = 0x10;       // non-ugc data
constexpr int UGC_TOC_OWN_FILE = 0x20;  // in an external file of its own
constexpr int UGC_TOC_SHARED = 0x40;    // in the shared external tag file
constexpr int UGC_TOC_FLAGS_MAX = 512;

// ===========================================================================
// 2. The record and its lines
// ===========================================================================

// A new empty record (one block of unknown start); one that existed is
// reported and released first. 0, 26 when memory is exhausted, 92.
int ugc_init_toc_struct(ugc_file* handle);
// Releases both arrays and the record and clears *toc; 99 for null.
int ugc_free_toc(ugc_toc** toc);
// Flags 0, or a format code 1, 2 or 5 with at most one of 0x08/0x10 and of
// 0x20/0x40, at most 512.
int ugc_toc_flags_valid(int flags);
// 1 for the link and the freed-space names.
int ugc_is_toc_link_or_space(const wchar16* name);
// The entry's text in the file's entry format into out (room for 128 bytes),
// without prefix; its length, or -1 when it does not fit the 80 characters.
int ugc_format_toc_text(const ugc_file* handle, const ugc_toc_entry* entry, char* out);
// One line into buffer (room for the prefix and 82 bytes): the block's
// prefix (old form, block >= 0), the entry text or nothing, '#' to 80
// characters and a newline; written at the stream's position when write is
// set. The line's length, or -1 (a text that does not fit, a failed write).
int ugc_format_toc_line(ugc_file* handle, char* buffer, int block, const ugc_toc_entry* entry,
                        int write);
// Parses one entry text into a new entry at the end of the entries array.
// Null without error for an empty slot ('#'); null with *error set to 65
// (array full) or 11 (a text that does not parse: a name over 35
// characters, negative or over-long numbers).
ugc_toc_entry* string_to_toc(const char* text, ugc_file* handle, int* error);
// Slots of a new file's first "#UGC_TOC" block by its model type code.
int ugc_toc_initial_lines(const ugc_file* handle);

// ===========================================================================
// 3. Finding and reading
// ===========================================================================

// The banner line: from toc_offset when known and right, else searched from
// the start. line (1024 bytes) receives it when given; the stream stays at
// its start unless stay_after. 0, or 100.
int go_to_ugc_banner_low(ugc_file* handle, char* line, int stay_after);
int go_to_ugc_banner(ugc_file* handle);
int get_ugc_banner(ugc_file* handle, char* line);
// Reads the line at the position as a block header; records the geometry
// in block index (>= 0). 1 valid, 0 not.
int go_from_toc_start_to_entry(ugc_file* handle, int index);
// The prefix of the last block's entry lines: "2 <id> " (1; a non-positive
// id or no TOC: "bad input", 0). The structure reader calls the hook with the
// field number of each member line of a structure whose entry carries
// DD_LINE_ID_HOOK.
int ugc_set_toc_levid_str(ugc_file* handle, int id);
void ugc_toc_levid_hook(ugc_file* handle, int id);
// The first entry line of block 0: 0; 4 no banner or block header; 99.
int ugc_go_to_toc_start(ugc_file* handle);
int go_to_first_entry_with_update(ugc_file* handle);
// Reads every block of the chain; clears UGC_TOC_DIRTY on success.
int read_toc_from_file_low(ugc_file* handle);
int read_R24_toc(ugc_file* handle, int depth);
// 0 at once when the record exists; the stream returns to where it was.
int ugc_read_toc(ugc_file* handle);
int ugc_get_toc(ugc_file* handle, ugc_toc** out);
// The end of block 0: 0, 92, 100.
int ugc_go_to_toc_end(ugc_file* handle);

// ===========================================================================
// 4. The data end and the end marker
// ===========================================================================

int ugc_type_has_toc_end(int type_code);
int ugc_find_data_end(ugc_file* handle, int* end);  // 0, 100
int ugc_go_to_data_end(ugc_file* handle);           // 0, 100
int ugc_write_end_marker(ugc_file* handle, int flush);
int ugc_ensure_end_marker(ugc_file* handle);
// A copy of a file of version 959 or before whose table starts elsewhere
// than its source's: every entry offset of the copy moved by the difference,
// links followed (bounded like a read), each line keeping its length. 0,
// 100 (streams, modes or tables missing).
int ugc_update_file_offsets(ugc_file* source, ugc_file* copy);
// count bytes from one stream's position to the other's; the target is
// wound to its end. 0, 99 for a null stream, 100 when a read or write fails.
int ugc_copy_bytes(pfa* from, pfa* to, int count);

// ===========================================================================
// 5. Writing and maintenance
// ===========================================================================

// Stores a copy of entry at index (-1 appends). 92 (reported) for a null
// entry, no TOC, invalid flags, a bad index or a text that does not fit a
// line; 65 when the array is full (the write-failed latch is set).
int ugc_write_toc_entry(ugc_file* handle, const ugc_toc_entry* entry, int index);
// The whole TOC into the file's blocks, new blocks appended as needed; spare
// slots emptied within each block. A failure to add blocks is answered,
// latches write-failed and keeps UGC_TOC_DIRTY. 100 for a stale handle
// (ugctag.h); 92, nothing written, while a binary tag's read or write is
// under way on the handle (ugctag.h division 7).
int ugc_write_toc_to_disk(ugc_file* handle, int no_fill, int exact_size);
int add_toc_blocks(ugc_file* handle, int first, int end, int exact_size);
void set_toc_consts(ugc_file* handle, int block, int start, int end, int lines);
// The first, empty block right after the banner line of a new file.
int ugc_write_initial_toc(ugc_file* handle);
// Fills the tag's area with '#' lines and renames its entry
// EMPTY_SPACE_FOR_REUSE. 0, 4 unknown name, 99 not writable; 100 for a stale
// handle (ugctag.h); 92, nothing written, while a binary tag's read or
// write is under way on the handle (ugctag.h division 7).
int ugc_delete_tagstruct(ugc_file* handle, const wchar16* name);
// Patches the header's TOC-offset field ("%08lx" after its tenth blank).
int ugc_hdr_update_toc_offset(ugc_file* handle, int set_here);
int ugc_reopen_for_update(ugc_file* handle);
// The user-data block of files of version 959 and before.
int ugc_find_user_data(ugc_file* handle);  // 105 there; -1 not; 99 newer file
int ugc_go_to_user_data(ugc_file* handle);
int ugc_save_user_data(ugc_file* handle, pfa* temporary);
int ugc_restore_user_data(ugc_file* handle, pfa* temporary);
int ugc_prepare_append(ugc_file* handle);

// ===========================================================================
// 6. Queries, copies and second handles
// ===========================================================================

int ugc_has_toc(ugc_file* handle);
int ugc_tag_exists(ugc_file* handle, const wchar16* name);
int ugc_has_toc_entries(ugc_file* handle);
// A new array (xarray of UGC_TOC_NAME_UNITS-unit names, freed with xar_free)
// of the tag names in TOC order without the two special names; null and 0
// when there are none.
int ugc_list_tag_names(ugc_file* handle, int* count, wchar16 (**names)[UGC_TOC_NAME_UNITS]);
int ugc_copy_toc(const ugc_file* from, ugc_file* to);

// A second handle on the same file for reading tagged parts: the source
// valid, of version 960 or later, on its own file (no kept pfa, no local or
// temporary copy), not inside a part, with a table of contents; else null.
ugc_file* ugc_dup_handle(ugc_file* source);
// Kind 3 of the compression probe: whether compressed data follows the
// table of contents (versions 956 and later); *position the start of the
// compressed bytes, else -1.
int ugc_toc_end_compressed(ugc_file* handle, int* position);

// ===========================================================================
// 7. Steps of the open and close paths
// ===========================================================================

// Whether a new file gets the first block after its banner: model types
// with a table of contents, field mode other than 2, version 956 or later
// (type 49 at any version).
int ugc_toc_wanted(int type_code, int version, int field_mode);
// After the header is read (model types with a table of contents, field
// mode other than 2): with tag control the table is read; else, from
// version 956, the stream goes behind the table. 0, or the failure.
int ugc_toc_after_header(ugc_file* handle, int type_code);
// Opening for input, versions 956 to 1250: compressed data behind the
// table is expanded into a temporary copy (ugc_expand_to_temp) and the
// stream put behind the table; otherwise the stream stays where it was.
// 1, or 0 when the expansion failed (the caller closes).
int ugc_toc_open_input_step(ugc_file* handle, int type_code);
// At an output or edit close: the table written when dirty. 0, or the
// write's failure (the write-failed latch set).
int ugc_toc_write_if_dirty(ugc_file* handle);
