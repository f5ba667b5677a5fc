#pragma once
// Area ugc: whole structures through their data dictionaries: written as named or
// numbered lines, read back by member names (unknown fields skipped, missing
// ones keep their defaults) under the read protection, deep-copied and
// compared member by member.
//
// Read protection: a format error inside a read (`ugc_format_error`) ends
// that read with 26; members read before it keep their values and an
// enclosing read goes on. Run mode -151 and the regression run modes switch
// the protection off for the process (decided at the first read): a format
// error then ends the outermost read, reported, with the handle's status
// (99). Nothing catches memory faults: input is bounds-checked instead.
//
// An array member the file gives twice in one structure takes the second;
// what the first read is freed. So for any member given again, in lines and
// in compact form: what its earlier lines or fields stored in this read is
// freed before the new value is stored (an array with what its elements
// hold, a pointer text, a pointed structure with all it holds, a list with
// its nodes), a NULL given again likewise. Only what the read stored: the
// first value given replaces what the defaults or the entry's pre-read hook
// put there without freeing it, as before; an element still holding its
// default text keeps it (the read frees a default only once a value
// replaces it); a structure from an entry's own allocator is walked and its
// block left to that allocator's owner. A member's post-read hook and a
// polymorphic member's hook have seen the value a later line frees: it is
// freed all the same, as an array's always was, so a hook that keeps a
// value past the read keeps a copy. A structure held in its parent (not
// pointed to) given again is read over the first, which is not freed.
// Keeping track takes no heap block for tables of up to 256 members.
//
// Array lengths, one rule for every array kind (counted, capped,
// inline-counted, xarray, chunked) and every form: a negative length, or
// one that cannot be read (a number past an int's range in lines, an
// illegal code in the compact form), is a format error (26, or 99 with the
// protection off); a length of 0 gives an empty array (an xarray or a
// chunked array stays null; arrays of structures in compact form below
// excepted), and one past a capped or inline-counted array's capacity
// counts as that capacity. In lines, brackets whose first
// length is 0 or no number ("[]", "[x]", "[0x4]") give an array with a
// length member a length of 0, the values on the file dropped; without
// brackets such an array takes what its length member holds (its default,
// or what a line before gave it). An xarray or a chunked array with either
// is empty (null), except in old files (an "ugc_xar_len" line before it;
// 999 in files of version 9 or less); fixed and bounded arrays keep their
// shape. When the file's values end before
// the length, named and numbered lines end the array at the values given
// (0, the length member saying how many; a capped or inline-counted array
// keeps its storage), save an allocated array of fixed-length texts, which
// keeps the length given (0); compact values have no separators, so the next
// fields' bytes are read as values until a code is illegal or the part
// ends, a format error. Arrays of structures, whose elements each have a
// line or a field header of their own, end at the elements given in every
// form, compact included (0), with one exception: in compact form an xarray
// or a chunked array of structures given a length of 0 while its elements'
// fields follow ends the read with 26 (the array null, the members after it
// unread), where a counted array of structures given 0 reads empty and the
// read goes on (0). A length shorter than the values on the file keeps
// that length and its values: in lines the surplus values end the
// read with the handle's status 99 whether the protection is on or off
// (the members after the array unread, the array kept), surplus structure
// elements are skipped (0); in compact form the surplus is read as the next
// fields' bytes, a format error when they make no field. An array whose
// read a format error ends is released (null) with its length member 0: no
// length member claims more elements than the array holds from the file.
// Memory is taken as the values come, so a length no values back takes
// none, under a memory limit as without one, with one exception: a length
// of an array of values (not of structures, not chunked) that the bytes
// still ahead in the part could back, a value at one byte in compact form
// and two in lines, takes its whole room at once, out of a budget of the
// bytes ahead when the read began, and gives back what its values did not
// fill when the array's read ends ([400000] doubles given one value in an
// 870 KB part of named lines hold 3.2 MB until then, 8 bytes after); a
// whole room memory refuses leaves the array to grow from a first room; an
// allocated array of fixed-length texts, chunked too, takes the whole room
// of its length at once whatever backs it, and keeps it (an xarray of
// [1000000] texts of 8 characters given one value in named lines holds
// 8 MB after the read). A
// length the values back but memory does not hold ends the read with 26
// and the array released the same way. An allocated array whose elements
// would take 2 GiB or more (doubles from a length of 268435456, ints from
// 536870912) is refused before any value is read, whatever the values on
// the file: the read ends with 26, the array released and the members
// after it unread.
#include "coretools/ugc.h"

#include <cstdint>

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

// The compact form (the handle's part is binary): the result of the last
// nested call, 0 at the start.
int ugc22_write_structure(ugc_file* handle, int level, dd_entry* entry, void* structure,
                          void* parent);

// Bytes the structure's values take packed: 4 per pointer and per int,
// float or unsigned value, 4 per xarray or chunked length, 8 per double, 1
// per char, 2 per short, none for strings and longs (the packed format's
// sizes, not memory). Without a handle a temporary one is used. 0.
int ugc_packed_data_size(ugc_file* handle, int level, dd_entry* entry, void* structure,
                         void* parent, int* size);

// Readers: level is that of the member lines. 0, the handle's status, 26
// when the protection ended the read or the handle is raw ("memmap").
int ugc_readstruct(ugc_file* handle, int level, dd_entry* entry, void* slot);
int ugc_readstruct_toplevel(ugc_file* handle, int level, dd_entry* entry, void* slot);
int ugc_read_structure(ugc_file* handle, int level, dd_entry* entry, void* slot, void* memory);
// The compact form: members from the field headers at depth level and
// deeper. The handle's status.
int ugc22_read_struct(ugc_file* handle, int level, dd_entry* entry, void* slot, void* memory);
// Skips the field whose compact header is pending and everything nested in
// it (nesting past UGC_STRUCT_DEPTH_LIMIT is a format error); with first set
// and no header pending, nothing.
void ugc22_skip_field(ugc_file* handle, int level, int first);

// The entry a field line names in the structure entry's table (by number in
// numbered mode, else by its first word and "(" type text): its field-name
// record's page and index, the entry (null when the table has none) and the
// polymorphic member it went through. 1 when it went through one.
int ugc_get_entry_and_name(ugc_file* handle, const char* line, dd_entry* structure, int* page,
                           int* index, dd_entry** entry, dd_entry** polymorphic);
// The same for the next compact field header.
int ugc22_read_field_header(ugc_file* handle, dd_entry* structure, int* page, int* index,
                            dd_entry** entry, dd_entry** polymorphic);
// 1 when the line's field (by number in numbered mode, else its first word)
// is named name.
int ugc_id_line_matches(ugc_file* handle, const char* line, const char* name);
// The member named name (and, for a polymorphic member, its concrete entry
// named by type_text) in the structure entry's table; the polymorphic member
// into *polymorphic (null when none).
dd_entry* ugc_find_field(dd_entry* structure, const char* name, const char* type_text,
                         dd_entry** polymorphic);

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

// The process-wide scratch handle of the comparisons (made on first use).
ugc_file* ugc_scratch_handle();
int ugc_is_scratch_handle(const ugc_file* handle);
// Data slots (notify.h) of the scratch handle and of any handle; the
// handle's slots are released with it.
intptr_t* ugc_scratch_slot_get(int kind, int create);
void ugc_scratch_slot_free(int kind);
intptr_t* ugc_data_slot_get(ugc_file* handle, int kind, int create);
void ugc_data_slot_free(ugc_file* handle, int kind);

// The container's notification application "ugc_ops". Event 1: a tagged
// structure is about to be inserted.
constexpr int UGC_OPS_TAG_INSERT = 1;
// The two data words a listener registered with.
struct ugc_ops_data {
    intptr_t data1;
    intptr_t data2;
};
// A listener: its notify id, the event, the handle, the tag name, the
// options (it may change them) and its data; non-zero vetoes.
using ugc_ops_fn = int (*)(int notify_id, int event, ugc_file* handle, const wchar16* tag,
                           int* options, const ugc_ops_data* data);
int ugc_ops_app();
int ugc_ops_add(int event, ugc_ops_fn callback, intptr_t data1, intptr_t data2);
int ugc_ops_remove(int event, ugc_ops_fn callback);
int ugc_ops_remove_id(int event, int notify_id);
// Calls a listener the registry handed out (function and datum as given by
// kdx_notifications_get_next).
int ugc_ops_call(void (*function)(int, intptr_t), int notify_id, int event, ugc_file* handle,
                 const wchar16* tag, int* options, intptr_t datum);
