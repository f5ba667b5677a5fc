#pragma once
// Area ugc: data dictionaries: a structure type is described by one `dd_entry` of type
// code DD_STRUCT whose `members` point to its table (`DD_TABLE`), one entry
// per member; the container's walkers read, write, copy and compare
// structures through them. The owning modules define the tables as static
// data; the container keeps a few caches inside the entries (default
// images, prepare generations), valid for one top-level operation, which
// runs alone in the process (ugc.h, "One structure operation at a time").
// Field numbers are the writing handle's own, never the entry's.
//
//   flags  = type code (low four bits) | kind bits
//   member place   = locate(entry, handle), else global_address (DD_GLOBAL),
//                    else structure + offset
//   element size   = sizeof(void*) with DD_POINTER, else the type code's size,
//                    else `size`
//   allocated arrays (XARRAY, COUNTED, BOUNDED, CAPPED, CHUNKED) hold a
//   pointer or handle at the place; inline arrays (FIXED, INLINE_COUNTED)
//   hold the elements there.
//
// DD_LONG is 4 bytes, as DD_INT, where `long` is 8: a long member declared
// DD_LONG has its first 4 bytes written (a signed int in lines) and read
// back, the other 4 keeping what the record held, in every form (holding
// 9,223,372,036,854,775,807 it is written -1 and reads back 4,294,967,295
// into a zeroed record).
//
// A text held in the record (DD_STRING or DD_WSTRING without DD_POINTER)
// has its units (characters and the closing zero) as its last dimension; an
// array of such texts gives the array's dimensions first: FIXED {3, 8} holds
// three texts of 8 units, XARRAY and CHUNKED {step, 8} grow by step texts,
// COUNTED {0 or any, 8} and CAPPED or INLINE_COUNTED {room, 8} hold their
// length member's count. A single held text is {units}.
//
// An entry with DD_ALIAS stands for the entry its `members` point to; every
// operation here replaces it by that target before looking at anything else.
// A structure entry whose table holds one structure entry of its size at
// offset 0, no array (as a list's link names its node), has that entry's
// members: the walkers, the defaults and the length members look through.
// Reports go to dbg_err_crash under the operation's name and never stop it.

#include "coretools/ugc.h"

#include <cstdint>

struct dd_entry;
using DD_TABLE = dd_entry*;

// Type codes.
constexpr uint32_t DD_STRUCT = 0;
constexpr uint32_t DD_INT = 1;
constexpr uint32_t DD_DOUBLE = 2;
constexpr uint32_t DD_STRING = 3;
constexpr uint32_t DD_CHAR = 4;
constexpr uint32_t DD_SHORT = 5;
constexpr uint32_t DD_FLOAT = 6;
constexpr uint32_t DD_UCHAR = 7;
constexpr uint32_t DD_USHORT = 8;
constexpr uint32_t DD_UINT = 9;
constexpr uint32_t DD_WSTRING = 10;
constexpr uint32_t DD_LONG = 11;  // 4 bytes, not a long's 8
constexpr uint32_t DD_TYPE_MASK = 0xF;

// Kind bits.
constexpr uint32_t DD_XARRAY = 0x10;           // expandable array
constexpr uint32_t DD_FIXED = 0x20;            // inline array of dims
constexpr uint32_t DD_COUNTED = 0x40;          // allocated; length in length_field
constexpr uint32_t DD_BOUNDED = 0x80;          // allocated array of dims
constexpr uint32_t DD_CAPPED = 0x100;          // allocated dims[0]; length in length_field
constexpr uint32_t DD_INLINE_COUNTED = 0x200;  // inline dims[0]; length in length_field
constexpr uint32_t DD_POINTER = 0x400;         // holds a pointer to its value
constexpr uint32_t DD_NO_DATA = 0x800;         // no values written
constexpr uint32_t DD_GLOBAL = 0x1000;         // value at global_address
constexpr uint32_t DD_POLYMORPHIC = 0x2000;    // concrete entry chosen by resolve / name
constexpr uint32_t DD_MEMBER_HOOK = 0x4000;    // post_read.member after the value
constexpr uint32_t DD_LINKED = 0x8000;         // next node of a list
constexpr uint32_t DD_CHUNKED = 0x10000;       // chunked array
constexpr uint32_t DD_FROM_DEFAULT = 0x20000;  // added while converting a default
constexpr uint32_t DD_HIDDEN = 0x40000;        // not written, copied or compared
constexpr uint32_t DD_ALIAS = 0x80000;         // members points to the entry to use
constexpr uint32_t DD_CONDITIONAL = 0x100000;  // present when resolve.present answers nonzero
constexpr uint32_t DD_NO_DIFF = 0x400000;      // ignored by ugc_diff
constexpr uint32_t DD_FIT_WSTRING = 0x800000;  // a long wide string read is cut to fit
constexpr uint32_t DD_SAME_LEVEL_NEXT = 0x1000000;
constexpr uint32_t DD_PREPARE_ONCE = 0x2000000;
constexpr uint32_t DD_LINE_ID_HOOK = 0x4000000;
constexpr uint32_t DD_XML_LIST_ITEM = 0x8000000;
constexpr uint32_t DD_SKIP_BINARY = 0x10000000;

constexpr uint32_t DD_ARRAY_KINDS =
    DD_XARRAY | DD_FIXED | DD_COUNTED | DD_BOUNDED | DD_CAPPED | DD_INLINE_COUNTED | DD_CHUNKED;
constexpr uint32_t DD_ALLOCATED_ARRAY_KINDS =
    DD_XARRAY | DD_COUNTED | DD_BOUNDED | DD_CAPPED | DD_CHUNKED;
constexpr uint32_t DD_LENGTH_MEMBER_KINDS = DD_COUNTED | DD_CAPPED | DD_INLINE_COUNTED;

// Longest old name ugc_replace_entry takes without a report.
constexpr int DD_ENTRY_NAME_MAX = 41;

// Hook shapes.
using dd_struct_hook_fn = void (*)(void* object, dd_entry* entry, ugc_file* handle, int level);
using dd_member_hook_fn = void (*)(void* member, void* structure, dd_entry* member_entry,
                                   dd_entry* struct_entry, ugc_file* handle, int level);
using dd_poly_hook_fn = void (*)(void* pointer, dd_entry* used, ugc_file* handle, int level);
using dd_prepare_fn = void (*)(dd_entry* entry, ugc_file* handle);
using dd_poly_resolve_fn = dd_entry* (*)(void* object, void* parent);
using dd_present_fn = int (*)(void* object);
using dd_allocate_fn = void* (*)(int size, dd_entry* entry, ugc_file* handle);
using dd_locate_fn = void* (*)(dd_entry* entry, ugc_file* handle);

// post_read: on a structure entry `structure`; on a member with DD_MEMBER_HOOK
// `member`; on a concrete entry of a polymorphic member `polymorphic`.
union dd_post_read {
    dd_struct_hook_fn structure;
    dd_member_hook_fn member;
    dd_poly_hook_fn polymorphic;
};

// resolve: with DD_POLYMORPHIC `concrete`, with DD_CONDITIONAL `present`.
union dd_resolve {
    dd_poly_resolve_fn concrete;
    dd_present_fn present;
};

struct dd_entry {
    const char* name;          // null: passed over by every walker and look-up
    uint32_t flags;            // type code | kind bits
    const char* default_text;  // "NULL" zero or null; null no default
    int32_t dims[4];           // a 0 ends the list
    const char* length_field;  // sibling holding the current length
    dd_struct_hook_fn pre_read;
    dd_post_read post_read;
    dd_struct_hook_fn pre_write;
    dd_struct_hook_fn post_write;
    int32_t size;       // bytes of the structure or of one element
    dd_entry* members;  // the structure's table; with DD_ALIAS the target
    int32_t member_count;
    dd_prepare_fn prepare;
    dd_resolve resolve;
    void* global_address;     // with DD_GLOBAL
    int32_t offset;           // of the member in its structure
    int32_t field_id;         // kept for the layout: field numbers are the handle's (ugc.h)
    int32_t field_id_gen;     // kept for the layout, as field_id
    int32_t default_gen;      // read generation of default_image
    void* default_image;      // a structure holding the defaults, owned by the entry
    int32_t prepare_gen;      // change generation prepare last ran in
    dd_allocate_fn allocate;  // for pointed structures; null: the handle's pool
    dd_locate_fn locate;      // gives the value's place when present
};

// The entry an alias stands for (the entry itself when it is none).
dd_entry* ugc_dd_resolve_alias(dd_entry* entry);
// Bytes of one value of a type code (0 for DD_STRUCT and invalid codes).
int ugc_dd_type_size(uint32_t flags);

// The member named name, or null. With a valid handle the search is circular
// from the handle's hint for this table, and a hit moves the hint past it;
// "merged_srfs" always starts at 0.
dd_entry* ugc_find_dd_entry(dd_entry* struct_entry, const char* name, ugc_file* handle);

// Row-major index of idx[0..count-1] over dims.
int ugc_linear_index(const int* dims, const int* idx, int count);
// Address of element `index` of a member (-1 for an allocated array: the
// member's own place), or by the index tuple idx over dims (the entry's dims
// when null); null when the array has no storage or no such element.
void* ugc_element_address(ugc_file* handle, dd_entry* member, void* structure, int index,
                          const int* dims, const int* idx, int count);

// Elements to allocate: dims[0] for FIXED, BOUNDED, CAPPED; the length member
// for COUNTED and INLINE_COUNTED; -1 after a report otherwise.
int ugc_get_virtual_length(ugc_file* handle, dd_entry* struct_entry, dd_entry* member,
                           const void* structure);
// The current dimensions into out[4] (zero-terminated when shorter).
void ugc_get_effective_length(ugc_file* handle, dd_entry* struct_entry, dd_entry* member,
                              const void* structure, int* out);
// Stores length into the member's length member.
void ugc_upd_arrl_dd(ugc_file* handle, dd_entry* struct_entry, dd_entry* member, void* structure,
                     int length);
// Storage for count elements of an allocated array member from the handle's
// pool; a negative count stores null.
void ugc_alloc_array(ugc_file* handle, dd_entry* member, int count, void* structure);

// Copies new_entry over the member named name; the replaced entry, or null
// when the name is not found.
dd_entry* ugc_replace_entry(dd_entry* struct_entry, const char* name, const dd_entry* new_entry,
                            const char* new_name, ugc_file* handle);
dd_entry* ugc_replace_entry_and_offset(dd_entry* struct_entry, const char* name,
                                       const dd_entry* new_entry, const char* new_name, int offset,
                                       ugc_file* handle);
// Makes the named member an alias of target; the member, or null.
dd_entry* ugc_alias_entry(dd_entry* struct_entry, const char* name, dd_entry* target);

// Calls the entry's prepare (with DD_PREPARE_ONCE only once per change
// generation).
void ugc_dd_prepare(dd_entry* struct_entry, ugc_file* handle);

// d0 x d1 x ... up to the first 0 (at most four).
int ugc_dims_product(const int32_t* dims);

// Defaults: every named member with a default text that is no allocated
// array gets its default through ugc_scan_value (a fixed array takes the
// plain product of its four dimensions, so one of fewer than four gets
// none); *allocated becomes 1 when a wide-string pointer default was made.
void ugc_set_defaults(ugc_file* handle, dd_entry* struct_entry, void* structure, int* allocated);
// Frees the wide-string defaults the structure no longer holds (saved: the
// copy taken right after ugc_set_defaults, freed too).
void ugc_free_replaced_defaults(ugc_file* handle, dd_entry* struct_entry, void* structure,
                                void* saved);
// The same, saved kept (for ugc_free_kept_defaults).
void ugc_release_replaced_defaults(ugc_file* handle, dd_entry* struct_entry, void* structure,
                                   void* saved);
// Frees the wide-string defaults the structure still holds, leaving them
// null, and saved: what a read made of them, before the structure is read
// again.
void ugc_free_kept_defaults(ugc_file* handle, dd_entry* struct_entry, void* structure, void* saved);
// Gives a structure about to be read its defaults: the entry's image of this
// read generation when there is one, else ugc_set_defaults (and the image is
// made). Answers the copy to pass to ugc_free_replaced_defaults after the
// read when wide-string defaults were made (null otherwise).
void* ugc_apply_defaults(ugc_file* handle, dd_entry* struct_entry, void* structure);
