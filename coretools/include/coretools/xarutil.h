#pragma once
// Area runtime: helpers over the base library's expandable arrays (btk/xar.h) that own,
// copy and free their contents: pointer and string arrays, callback walks,
// owning pointer arrays, structure arrays with element callbacks, two-level
// arrays, and copies, moves and comparisons.
//
// Pointer arrays have pointer-sized elements, each null or the owner of one
// block. Releasing an element means relmem on its slot unless a callback is
// named. Nothing here locks: an array belongs to one caller at a time.
// Argument faults are reported and leave the array unchanged.

#include "coretools/cttypes.h"

#include "btk/xar.h"

using xar_elem_fn = void (*)(void** elem);     // receives the address of a copy
using xar_map_fn = void* (*)(void* value);     // a new element from a value
using xar_free_fn = void (*)(void* object);    // releases what an object owns
using xar_alloc_fn = void* (*)(int unused);    // a new object for a fresh slot
using xar_str_free_fn = void (*)(void* elem);  // releases what one element owns
using xar_str_copy_fn = void (*)(const void* src_elem, void* dst_elem);
using xar_compare_fn = int (*)(const void* a, const void* b, void* user);
using xar_ptr_compare_fn = int (*)(const void* a, const void* b);

// A plain table of {key, value} records ended by the first record whose value
// is 0.
struct kdx_int_pair {
    int key;
    int value;
};

// ===========================================================================
// Pointer and string arrays
// ===========================================================================

int xar_free_ptrs(void*** p);     // relmem on every element, then xar_free; 0
int xar_free_strings(char*** p);  // rlsmem on every element, then xar_free; 0
// Releases the strings from index n on and sets the count to n (growing with
// zero elements); creates the array (growth 1) when it is null and n > 0.
int resize_string_xarray(char*** p, int n);
int xar_set_strings_from_xar(char** src_arr, char*** p_dst);
int xar_set_strings(char** strings, int n, char*** p_dst);
int xar_set_wstrings(wchar16** strings, int n, wchar16*** p_dst);
int xar_append_wstrings_from_utf8(char** strings, int n, wchar16*** p_dst);
int xar_append_strings_from_wide(wchar16** strings, int n, char*** p_dst);
int xar_add_wstring(wchar16*** p, wchar16* s, int copy);
int xar_copy_wstrings(wchar16** src, wchar16*** p_dst, int grow);
// *p_dst := copies of src[first..last] (null elements stay null); a negative
// length leaves *p_dst null.
int xar_copy_wstring_range(wchar16** src, wchar16*** p_dst, int grow, int first, int last);
// Removes the all-zero elements, keeping the order of the others; the new count.
int xar_compact_nulls(void* p);
// Zeroes every element equal to its successor among the first n, then
// compacts; 0.
int xar_unique_adjacent(void* p, int n);
int xar_sort_unique_ptrs(void*** p, xar_ptr_compare_fn compare);  // 0

// ===========================================================================
// Callback walks over pointer arrays (null elements are skipped)
// ===========================================================================

void xar_apply_and_clear(void*** p, xar_elem_fn fn);
void xar_relmem_and_clear(void*** p);
void xar_apply_and_free(void*** p, xar_elem_fn fn);
void xar_relmem_all(void*** p);  // every object and the array
void xar_remove_range_apply(void*** p, int index, unsigned n, xar_elem_fn fn);
void xar_remove_range_relmem(void*** p, int index, unsigned n);
void** xar_dup_apply(void** arr, xar_map_fn dup_fn);
void** xar_append_mapped(void*** p, int n, void** values, xar_map_fn fn);  // first new slot
void xar_concat_mapped(void*** p, void** src_arr, xar_map_fn fn);
void** xar_dup_blocks(void** arr, int size);
void xar2_free_apply(void**** p, xar_elem_fn fn);
void xar2_free_relmem(void**** p);
void*** xar2_dup_apply(void*** arr, xar_map_fn dup_fn);

// ===========================================================================
// Owning pointer arrays with element callbacks
// ===========================================================================

void free_elem(void** slot, xar_free_fn free_fn);
// n elements that own nothing yet: the dropped ones freed, the kept ones
// reset by free_fn, new ones from alloc_fn(0).
void xar_ptr_alloc_or_resize(void*** p, unsigned n, int grow, xar_alloc_fn alloc_fn,
                             xar_free_fn free_fn);
void xar_ptr_free_offsprings(void*** p, xar_free_fn fn);
void xar_ptr_free(void*** p, xar_free_fn free_fn);

// ===========================================================================
// Structure arrays (element size from xar_params)
// ===========================================================================

void xar_str_free(void* p, xar_str_free_fn free_fn);
void xar_str_delete(void* p, unsigned index, unsigned n, xar_str_free_fn free_fn);
void xar_str_alloc_or_resize(void* p, int n, int elem_size, int grow, xar_str_free_fn free_fn);
void* xar_str_copy(void* p_src, void* p_dst, xar_str_free_fn free_fn, xar_str_copy_fn copy_fn);
void* array_to_xar_str_copy(const void* src, void* p_dst, int count, int elem_size, int grow,
                            xar_str_free_fn free_fn, xar_str_copy_fn copy_fn);

// ===========================================================================
// Copies, moves and comparisons
// ===========================================================================

void* array_to_xar_copy(const void* src, int count, int elem_size, int grow, void** out);
void int_array_to_xar(const int* data, int n, int** out, int* out_n);
void xar_dup(const void* src, int elem_size, int grow, void** out);
kdx_int_pair* pair_table_to_xar(const kdx_int_pair* table);  // up to the end record
void* har_slice(const har* p, int first, int n, int grow);
int xar_move_elem(void* p, int from, int to);  // 0, or 92 for an index outside
void xar_swap(void* arr, int i, int j);
int xar_compare(const void* a, const void* b, xar_compare_fn compare, void* user);
int xar_compare_bytes(const void* a, const void* b);
int xar_sort(void* p_arr, xar_ptr_compare_fn compare);  // the count
