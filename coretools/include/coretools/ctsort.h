#pragma once
// Area runtime: sorting: element sorts through a pointer sort and an in-place permutation,
// stable sorts, shell and insertion sorts of ints, an accessor quicksort and
// sorts of chunked arrays.
//
// Element sorts build an array of element addresses (on the stack for a few
// elements), sort it with the base library's pointer sort (stable) and move
// the elements into that order with ORDER_ARRAY. Their comparisons receive
// two element addresses. Pointer sorts, har_sort and quicksort_accessor sort
// pointer-sized values; their comparisons receive two of the values.
//
// compare_triples_tol (and sort_triples_tol) is not a strict weak order: keep
// it to data whose coordinates are either within the tolerance or clearly
// apart.

#include "coretools/cttypes.h"

#include "btk/xar.h"

using ct_sort_fn = int (*)(const void* a, const void* b);
using ct_sort_data_fn = int (*)(const void* a, const void* b, void* data);
using ct_int_compare_fn = int (*)(int a, int b);
using ct_int_compare_user_fn = int (*)(int a, int b, void* user);
// The address of logical element `index` of the array being sorted.
using ct_accessor_fn = void** (*)(int index);

// Pointer arrays of up to this many entries live on the stack.
constexpr int SORT_DOUBLES_STACK_PTRS = 32;
constexpr int SORT_ELEMENTS_STACK_PTRS = 12;
// ORDER_ARRAY swaps elements up to this size through the stack.
constexpr int ORDER_ARRAY_STACK_ELEM = 512;
// quicksort_accessor sorts ranges of up to this many elements by insertion.
constexpr int QUICKSORT_INSERTION_RANGE = 9;

void sort_elements_with_data(int n, ct_sort_data_fn compare, void* base, int elem_size, void* data);
void sort_elements(int n, ct_sort_fn compare, void* base, int elem_size);
// Equal elements keep their order. A missing comparison ends in crash().
void sort_elements_stable(int n, ct_sort_data_fn compare, void* base, int elem_size, void* user);
void sort_elements_stable_nouser(int n, ct_sort_data_fn compare, void* base, int elem_size);
void sort_int_values_stable(int n, ct_int_compare_user_fn compare, int* base);
void sort_doubles(int n, double* values);

// Records of three doubles, ordered by coordinate with a tolerance. With ptrs
// (n entries) only ptrs is filled and sorted; otherwise data is sorted.
void sort_triples_tol(int n, double* data, const double** ptrs, double tol);
int compare_triples_tol(const void* pa, const void* pb, double tol);

void sort_ints(int* values, int n);  // shell sort
void sort_uints(unsigned* values, int n);
void xar_sort_ints(int* arr);
void insertion_sort_ints(int lo, int hi, int* values);  // values[lo..hi]
// *p_out := the addresses of base[0..n-1] ordered by compare on the values.
void sort_ints_by_value(int n, ct_int_compare_fn compare, int* base, int*** p_out);
// Sorts the pointer array (an expandable array of n entries); with p_index,
// *p_index receives each entry's old position.
void sort_with_index(int n, ct_sort_fn compare, void** ptrs, int** p_index);

void quicksort_accessor(int n, ct_sort_fn compare, ct_accessor_fn accessor);
// Chunked arrays of pointer-sized values. har_sort shares one process-wide
// accessor state (no two at once); har_sort_mt may run on several threads.
void har_sort(har h, ct_sort_fn compare);
void har_sort_mt(har h, ct_sort_fn compare);
// Chunked arrays of elem_size-byte elements; compare receives addresses.
void har_sort_elements(har h, ct_sort_fn compare, int elem_size);

// Moves the n elements so that position i receives the element ptrs[i]
// addressed; afterwards ptrs[i] addresses position i. Pointers that are not
// a permutation of the elements are reported and nothing is moved.
void ORDER_ARRAY(int n, void* data, void** ptrs, int elem_size);
