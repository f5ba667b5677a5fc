#pragma once
// Area runtime: binary search, sorted sets of ints, pointer values, doubles and elements of
// any size, set operations on sorted arrays, merges of expandable and chunked
// arrays, and linear look-ups in plain tables.
//
// Comparisons answer < 0 when the first operand (the key) orders before the
// second (the element), 0 when equal, > 0 after. Every search is the one
// bisection: with a run of equal elements it finds some element of the run,
// not necessarily the first; when nothing is found the position is the
// insertion point.
//
// Arrays are the base library's expandable arrays (btk/xar.h): functions that
// may create or move an array take the address of the variable holding it.
// Pointer values and element addresses are stored at the native pointer size.
//
// Tolerance: double_compare_tol and double_compare_1e9 call values within a
// tolerance equal. They are not strict weak orders (equality does not chain),
// so use them only where said: double_bsearch_tol, xar_double_insert_tol and
// xar_double_merge_tol, and the bisections over arrays whose neighbours lie
// further apart than the tolerance.

#include "coretools/cttypes.h"

#include "btk/xar.h"

#include <cstdint>

using ct_compare_fn = int (*)(const void* key, const void* elem);
using ct_compare_data_fn = int (*)(const void* key, const void* elem, void* data);
using ct_compare_user_fn = int (*)(void* user, const void* elem);
using ct_compare_value_fn = int (*)(void* user, int value);

constexpr double CT_DOUBLE_TOL = 1e-9;

// ===========================================================================
// Bisection
// ===========================================================================

// 1 found / 0; *pos (when given) the found position or the insertion point.
int binary_search(int count, ct_compare_data_fn compare, int elem_size, const void* key,
                  const void* array, int* pos);
int binary_search_data(int count, ct_compare_data_fn compare, int elem_size, const void* key,
                       const void* array, int* pos, void* data);
int binary_search_index(int count, ct_compare_data_fn compare, int elem_size, const void* key,
                        const void* array);  // index or -1
// Over an array of pointers, comparing the key with the pointed objects.
int ptr_array_search(int count, ct_compare_fn compare, const void* key, void* const* array,
                     int* pos);
int ptr_array_index(int count, ct_compare_fn compare, const void* key, void* const* array);
int binary_search_user(int count, ct_compare_user_fn compare, void* user, const void* base,
                       int elem_size);  // index or -1
// Over pointers into base, comparing the pointed ints; the found element's
// index within base, or -1.
int ptr_array_search_user(int count, ct_compare_value_fn compare, void* user, const int* base,
                          int* const* ptrs);
int int_bsearch(int count, const int* values, int key);             // index or -1
int uint_bsearch(const unsigned* values, int count, unsigned key);  // index or -1
// Elements strictly closer than tol to the key are equal; a tol not above
// 1e-9 (or not a number) is 1e-9.
int double_bsearch_tol(int count, const double* values, double key, double tol, int* pos);
// The interval of x among ascending interval starts: -1 before the first,
// n - 1 after the last, else i with values[i] <= x < values[i+1] (the last
// interval also takes x == values[n-1]).
int find_interval(int n, const double* values, double x);

// ===========================================================================
// Comparison helpers
// ===========================================================================

int bytes_compare(const void* a, const void* b, int n);
int uint_compare(unsigned a, unsigned b);
int uint_compare_ptr(const void* pa, const void* pb);
int int_compare(int a, int b);
int int_compare_ptr(const void* pa, const void* pb);
int int_equal(int a, int b);
int int_equal_ptr(const void* pa, const void* pb);
int double_compare_tol(const void* pkey, const void* pelem, void* ptol);  // ptol: double*
int double_compare_1e9(const void* pa, const void* pb);

// ===========================================================================
// Sorted int sets (signed order)
// ===========================================================================

int xar_int_sorted_insert_ex(int** p, int value, int unique, int* pos);  // 1 when present
int xar_int_sorted_insert(int** p, int value);
int xar_int_sorted_remove(int** p, int value);  // 1 when removed
int xar_int_sorted_find(const int* arr, int value);
int xar_int_sort_unique(int** p);           // new count; drops duplicates and -1
int xar_int_sort_unique_adjacent(int** p);  // new count; -1 stays
void xar_int_sorted_subtract(int** p, const int* b);
// Not reentrant: the common elements are collected in one process-wide array.
void xar_int_sorted_intersect(const int* a, const int* b, int** p_out);
int xar_int_sorted_intersects(const int* a, const int* b);

int xar_int_index(int key, const int* arr);
int xar_int_contains(int key, const int* arr);
int xar_int_subset(const int* a, const int* b);
int xar_int_compare(const int* a, const int* b);
int int_array_compare(const int* a, int na, const int* b, int nb);  // -1/0/1
int xar_int_lex_compare(const int* a, const int* b);
int int_array_is_proper_prefix(const int* a, int na, const int* b, int nb);
void xar_int_fill(int* arr, int value);
int int_array_index(const int* values, int key, int n);
int int_array_contains(const int* values, int key, int n);

// ===========================================================================
// Sorted sets of pointer values (unsigned order)
// ===========================================================================

int ptrset_locate(uintptr_t** p, uintptr_t value, int insert, int* found);
int ptrset_insert(uintptr_t** p, uintptr_t value);    // position
int ptrset_contains(uintptr_t** p, uintptr_t value);  // 1/0
int ptrset_find(uintptr_t** p, uintptr_t value);      // position or -1
int ptrset_add(uintptr_t** p, uintptr_t value);       // 1 when already present
int ptrset_remove(uintptr_t** p, uintptr_t value);    // 1 when removed

// ===========================================================================
// Sorted sets of elements of any size (p: address of the holding variable;
// the element size comes from the array)
// ===========================================================================

// -1 for a null handle, -2 when the array is at its greatest count.
int xar_sorted_locate(void* p, const void* key, ct_compare_data_fn compare, int insert, int* found);
int xar_sorted_insert(void* p, const void* key, ct_compare_data_fn compare);
int xar_sorted_contains(void* p, const void* key, ct_compare_data_fn compare);
int xar_sorted_find(void* p, const void* key, ct_compare_data_fn compare);
int xar_sorted_add(void* p, const void* key, ct_compare_data_fn compare);
int xar_sorted_remove(void* p, const void* key, ct_compare_data_fn compare);
int xar_sorted_insert_new(void* p, const void* key, int elem_size, ct_compare_data_fn compare);

// With a user argument: compare(key, elem, user).
int xar_sorted_find_w_start(const void* arr, ct_compare_data_fn compare, const void* key,
                            void* user, int start, int* pos);
int xar_sorted_find_user(const void* arr, ct_compare_data_fn compare, const void* key, void* user,
                         int* pos);
int xar_sorted_insert_user(void* p, ct_compare_data_fn compare, const void* key, void* user,
                           int allow_dup, int* pos);
int subtract_arrays(void* p, const void* b, ct_compare_data_fn compare);  // count of *p

// ===========================================================================
// Function tables: records {key, function}
// ===========================================================================

using ct_func = void (*)();
struct functab_entry {
    int key;
    ct_func func;
};
ct_func functab_lookup(const functab_entry* table, int key);  // ends at a null function
ct_func get_func_from_functab(const functab_entry* table, int key);

// ===========================================================================
// Doubles with tolerance (ascending arrays)
// ===========================================================================

int xar_double_insert_tol(double x, double** p);                                // 1 inserted
int xar_double_merge_tol(double** p, const double* values, int n, double tol);  // new count

// ===========================================================================
// Merges: equal elements are emitted once, from the first input; duplicates
// inside one input stay.
// ===========================================================================

using ct_compare2_fn = int (*)(const void* ea, const void* eb);
using ct_compare2_user_fn = int (*)(const void* ea, const void* eb, void* user);

// *p_out (an int array) gets the first int of each emitted element.
int merge_sorted_xarrays(const void* a, const void* b, ct_compare2_fn compare, int** p_out);
// *p_out: the emitted elements' addresses; *p_cmp (when given): each step's
// comparison (< 0 only from a, 0 both, > 0 only from b).
int merge_sorted_xarrays_ex(const void* a, const void* b, ct_compare2_user_fn compare, void* user,
                            void*** p_out, int** p_cmp);
int merge_sorted_xarrays_copy(const void* a, const void* b, ct_compare2_user_fn compare, void* user,
                              void* p_out, int** p_cmp);
int xar_merge_into(void* p, const void* b, ct_compare2_user_fn compare);

// Chunked arrays: *p_out holds element addresses, *p_cmp ints.
int merge_sorted_harrays(const har a, const har b, ct_compare2_user_fn compare, void* user,
                         har* p_out, har* p_cmp);
int merge_sorted_harrays_copy(const har a, const har b, ct_compare2_user_fn compare, void* user,
                              har* p_out, har* p_cmp);
// Logical index or -1; *sub and *offset locate the found element.
int har_sorted_find(ct_compare_fn compare, const void* key, const har h, int elem_size, int* sub,
                    int* offset);
