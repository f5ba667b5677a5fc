#pragma once
// Expandable arrays, chunked arrays, pointer sorts and swaps of the base
// library.
//
// An expandable array is held through a pointer to its first element; its
// count, element size, growth step, capacity and greatest count live in a
// hidden header in front of it. A null array is empty. Operations that may
// move or create the array take the address of the holding variable (an
// `int**`, `char***`, ...), passed as `void*`.
//
// Counts, sizes and indices are always checked: a negative count, an index
// outside the array, or a count or byte size past the array's greatest count
// is reported through err_crash (mem.h) and answered with a failure (null,
// or a status) and no change. Allocation failure is reported through
// _btkAbort and answered the same way.
//
// Status answers: 0 done, 9 bad count or index, 65 no memory, 92 null
// argument.

#include "btk/mem.h"

#include <atomic>
#include <cstdint>
#include <cstring>

// ===========================================================================
// Expandable arrays
// ===========================================================================

// A new array of count zero elements of elem_size bytes; capacity grows in
// steps of at least growth elements (0 counts as 1).
void* xar_alloc(int count, int elem_size, int growth);
void* memmgr_xar_alloc(btkMemMgr* manager, int count, int elem_size, int growth);

int xar_count(const void* arr);  // 0 for null
// Reports elem_size, count, growth (the items per chunk) and max_count (the
// greatest count) of the array; each pointer may be null. 0, or 92 for a
// null array (the values are then 0).
int xar_params(const void* arr, int* elem_size, int* count, int* growth, int* max_count);
int xar_max_count_get(int elem_size);  // 0 for elem_size < 1

// The n new elements at the end (they read as zero here; callers must not
// rely on that); null on failure, or for a null array.
void* xar_extend(void* p_arr, int n);
// Appends n elements copied from elems (zero elements for null elems);
// answers the first appended element.
inline void* xar_append(void* p_arr, int n, const void* elems);
// Inserts n elements before index (0..count); answers the first of them.
void* xar_insert(void* p_arr, int index, int n, const void* elems);
// Inserts a copy of element `from` before index `at` (0..count).
void* xar_replicate(void* p_arr, int from, int at);
int xar_remove(void* p_arr, int index, int n);
int xar_resize(void* p_arr, int count);  // new elements read as zero
int xar_shrink(void* p_arr, int n);      // drops the last n
// *p_dst := a copy of src (null for null src); an array *p_dst held before
// is released. Answers *p_dst.
void* xar_cpy(const void* src, void* p_dst);
// Appends every element of src (same element size; a null *p_arr is made
// with src's size and growth). Answers the first appended element; null when
// src is empty or on failure.
void* xar_concat(void* p_arr, const void* src);
void xar_free(void* p_arr);  // frees and sets the holding variable to null

// Create the array first (with elem_size and growth) when *p_arr is null; an
// existing array of another element size is refused.
void* xar_alloc_or_resize(void* p_arr, int count, int elem_size, int growth);  // answers *p_arr
void* xar_alloc_or_extend(void* p_arr, int n, int elem_size, int growth);
void* xar_alloc_or_append(void* p_arr, int n, const void* elems, int elem_size, int growth);

// Non-zero when arr is not an expandable array. Only the memory-debugging
// configuration keeps the set of live arrays that this needs; otherwise
// every non-null pointer is taken as an array (0). Null is a valid array.
int debug_xar_invalid(const void* arr);
// While on, every growth of an array moves it to a new place, so a stale
// pointer into an array shows at once. Answers the previous setting.
int debug_xar_force_ext_no(int on);

// Test seam: the greatest count of an array of any element size becomes at
// most `limit` (0: only the byte size bounds it). Answers the previous one.
int btkXarSetCountLimit(int limit);

// ===========================================================================
// Chunked arrays: an expandable array of expandable arrays ("chunks") that
// hold `step` items each, the last one possibly fewer
// ===========================================================================

using har = void**;

// xar_params on a chunked array reports its chunk count as count and its
// step as growth.
har har_alloc(int count, int elem_size, int step);
har memmgr_har_alloc(btkMemMgr* manager, int count, int elem_size, int step);
int har_resize(har* p_har, int total);  // new items read as zero
int har_total(const har h);             // 0 for null
// Address of item `index` of chunk `chunk`; with `logical` non-zero, index
// counts over the whole array and chunk is not used. Null when there is no
// such item.
void* har_access(const har* p_har, int chunk, int index, int logical);
har har_copy(const har src, har* p_dst);  // as xar_cpy
void har_free(har* p_har);

// ===========================================================================
// Pointer sorts and swaps
// ===========================================================================

// Stable sorts of an array of pointers; compare receives two of the
// pointers and answers < 0 when the first belongs before the second.
void sort_pointers(int count, int (*compare)(const void*, const void*), void** array);
void sort_pointers_with_data(int count, int (*compare)(const void*, const void*, void*),
                             void** array, void* data);

void swap_objects(void* a, void* b, int size);
void swap_ints(int* a, int* b);
void swap_doubles(double* a, double* b);
void swap_pointers(void** a, void** b);

// ===========================================================================
// The inline path of xar_append
// ===========================================================================

// Appending where the room is already there is as common as push_back and
// inline like it; everything else (growth, checks, memory debugging, forced
// moves, elements from the array itself) goes through xar_append_general.
void* xar_append_general(void* p_arr, int n, const void* elems);

// Nonzero while an append must take the general path for every array
// (memory debugging or forced moves are on).
extern std::atomic<int> btk_xar_general_only;

// The hidden header in front of the elements.
struct btkXarHead {
    int32_t count;
    int32_t elemSize;
    int32_t growth;
    int32_t capacity;
    int32_t maxCount;  // the greatest count this array may reach
    int32_t itemSize;  // chunked arrays: the size of one item of a chunk (else 0)
    // The capacity again when the elements are 4 (8) bytes, else 0: the
    // inline append of one element tests its room and the element size at
    // once.
    int32_t capacity4;
    int32_t capacity8;
};
constexpr int btkXarHeaderBytes = 32;

// btk_xar_general_only, read as a plain load: the atomic load's form would
// also make the caller read again whatever it holds in memory (the element
// just appended, its loop counter).
inline bool btkXarGeneralOnly() {
#if defined(__x86_64__) && defined(__GNUC__)
    int on;
    asm("movl %1, %0" : "=r"(on) : "m"(btk_xar_general_only));
    return on != 0;
#else
    return btk_xar_general_only.load(std::memory_order_relaxed) != 0;
#endif
}

// The fixed-size copies below run only when `bytes` is their size; GCC
// still warns about them where it sees a smaller source after inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
inline void* xar_append(void* p_arr, int n, const void* elems) {
    char* arr = p_arr ? *static_cast<char**>(p_arr) : nullptr;
    // The room-available case laid out straight (hints), the rest aside.
    if (arr && elems && !btkXarGeneralOnly()) [[likely]] {
        auto* h = reinterpret_cast<btkXarHead*>(arr - btkXarHeaderBytes);
        // Read once: the copy below may write anywhere the compiler cannot
        // rule out, and a count read again would wait for it.
        const int count = h->count;
        char* end;
        // A move: the elements may come from the array itself. One element
        // of the usual sizes is one test, a scaled address and a plain load
        // and store, laid out straight (every further test, taken jump or
        // multiply per append costs about as much as the copy); the rest a
        // library call.
        if (n == 1 && count < h->capacity4) [[likely]] {
            end = arr + static_cast<size_t>(static_cast<unsigned>(count)) * 4;
            std::memmove(end, elems, 4);
        } else if (n == 1 && count < h->capacity8) {
            end = arr + static_cast<size_t>(static_cast<unsigned>(count)) * 8;
            std::memmove(end, elems, 8);
        } else if (static_cast<unsigned>(n) <= static_cast<unsigned>(h->capacity - count)) {
            const size_t size = static_cast<size_t>(h->elemSize);
            end = arr + static_cast<size_t>(count) * size;
            std::memmove(end, elems, static_cast<size_t>(n) * size);
        } else {
            return xar_append_general(p_arr, n, elems);
        }
        h->count = count + n;
        return end;
    }
    return xar_append_general(p_arr, n, elems);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
