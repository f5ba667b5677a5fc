// Helpers over expandable arrays: owning pointer and string arrays, callback
// walks, structure arrays with element callbacks, copies, moves and compares.
//
// Divisions, in order:
//   1. Pointer and string arrays
//   2. Callback walks
//   3. Owning pointer arrays
//   4. Structure arrays
//   5. Copies, moves and comparisons

#include "coretools/xarutil.h"

#include "coretools/ctsort.h"
#include "coretools/ctstatus.h"
#include "coretools/memutil.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/mem.h"

#include <cstring>

namespace {

// Adds ownership and callbacks to the expandable arrays of btk: arrays of pointers and strings
// that free what they hold, arrays of structures with per-element release and copy functions, and
// byte-wise copies, moves and comparisons. Functions that may move or free an array take the
// address of the caller's pointer, often as void* so that one function serves all element types.
// The usual order is to release element contents first and change the array afterwards, because a
// removed slot can no longer be reached.
constexpr int kPtrSize = static_cast<int>(sizeof(void*));

int elemSize(const void* arr) {
    // Preset to 0, so the result is defined even if xar_params stores nothing.
    int size = 0;
    xar_params(arr, &size, nullptr, nullptr, nullptr);
    return size;
}

char* byteAt(void* arr, int index, int size) {
    // Both factors are widened before multiplying, so the offset of a large array is not computed
    // in int.
    return static_cast<char*>(arr) + static_cast<size_t>(index) * static_cast<size_t>(size);
}

bool allZero(const char* bytes, int size) {
    for (int i = 0; i < size; ++i)
        if (bytes[i])
            return false;
    return true;
}

// Gives relmem the shape of an element callback, so the walks below can release plain blocks.
void relmemElem(void** elem) { relmem(elem); }

// free_fn on n structure elements from first.
void freeElems(void* arr, int first, int n, xar_str_free_fn free_fn) {
    // The stride comes from the array itself, so the callers need not pass an element size that
    // could disagree.
    const int size = elemSize(arr);
    if (free_fn)
        for (int i = first; i < first + n; ++i)
            free_fn(byteAt(arr, i, size));
}

// A null string stays null, and a failed allocation also gives null.
char* copyString(const char* s) {
    if (!s)
        return nullptr;
    const size_t length = std::strlen(s) + 1;
    char* copy = static_cast<char*>(getmem(length));
    if (copy)
        std::memcpy(copy, s, length);
    return copy;
}

// Fills the destination string array with copies of n strings; every string it
// held is released first.
template <typename Char, typename Dup>
int setStrings(Char** strings, int n, Char*** p_dst, Dup dup) {
    if (!p_dst || n < 0)
        return 0;
    Char** dst = *p_dst;
    // Old strings are released before the new ones are copied, so strings must not point at
    // elements of the destination.
    for (int i = 0; i < xar_count(dst); ++i)
        rlsmem(dst[i]);
    // Empties the array and then sizes it to n. With n equal to 0 the caller is left with an
    // allocated but empty array.
    if (!xar_alloc_or_resize(p_dst, 0, kPtrSize, 2) || xar_resize(p_dst, n) != 0)
        return 0;
    // A null source list still yields n slots, all of them null.
    for (int i = 0; i < n; ++i)
        (*p_dst)[i] = strings ? dup(strings[i]) : nullptr;
    // Failure returns 0 as well, so callers have to look at the array to learn the outcome.
    return 0;
}

}  // namespace

// ===========================================================================
// 1. Pointer and string arrays
// ===========================================================================

int xar_free_ptrs(void*** p) {
    // Releases each element with relmem and then the array. Its string counterpart uses rlsmem, so
    // the choice between the two follows how the elements were allocated.
    if (!p)
        return 0;
    for (int i = 0; i < xar_count(*p); ++i)
        relmem(&(*p)[i]);
    xar_free(p);
    return 0;
}

int xar_free_strings(char*** p) {
    if (!p)
        return 0;
    for (int i = 0; i < xar_count(*p); ++i)
        rlsmem((*p)[i]);
    xar_free(p);
    return 0;
}

// Sets the number of strings to n, creating the array on first use. A null array with n equal to 0
// stays null.
int resize_string_xarray(char*** p, int n) {
    if (!p || n < 0) {
        dbg_err_crash("resize_string_xarray", "invalid call");
        return 0;
    }
    if (!*p) {
        if (n == 0)
            return 0;
        *p = static_cast<char**>(xar_alloc(0, kPtrSize, 1));
    }
    const int count = xar_count(*p);
    if (n == count)
        return 0;
    // Strings beyond the new end are released before the resize drops their slots; with 5 strings
    // and n equal to 3 these are slots 3 and 4. When growing, the loop does not run.
    for (int i = n; i < count; ++i)
        rlsmem((*p)[i]);
    xar_resize(p, n);
    return 0;
}

// The count is taken from the source array, which must be a different array from the destination.
int xar_set_strings_from_xar(char** src_arr, char*** p_dst) {
    return setStrings(src_arr, xar_count(src_arr), p_dst, copyString);
}

int xar_set_strings(char** strings, int n, char*** p_dst) {
    return setStrings(strings, n, p_dst, copyString);
}

int xar_set_wstrings(wchar16** strings, int n, wchar16*** p_dst) {
    return setStrings(strings, n, p_dst, wcs_dup);
}

// Appends converted copies of n texts; a null text stays null.
template <typename From, typename To>
static int appendConverted(From** strings, int n, To*** p_dst, To* (*convert)(const From*)) {
    if (!p_dst || n <= 0 || !strings)
        return 0;
    // The result points at the first new slot, so added[0] is the first appended element and the
    // elements already there are not touched.
    auto* added = static_cast<To**>(xar_alloc_or_extend(p_dst, n, kPtrSize, 1));
    if (added)
        for (int i = 0; i < n; ++i)
            added[i] = strings[i] ? convert(strings[i]) : nullptr;
    return 0;
}

int xar_append_wstrings_from_utf8(char** strings, int n, wchar16*** p_dst) {
    return appendConverted(strings, n, p_dst, wcs_dup_from_utf8);
}

int xar_append_strings_from_wide(wchar16** strings, int n, char*** p_dst) {
    return appendConverted(strings, n, p_dst, mbs_dup_from_wcs);
}

// Copies s only when copy is exactly 1. Otherwise the array stores the caller's pointer, which
// must then stay valid for as long as the array uses it.
int xar_add_wstring(wchar16*** p, wchar16* s, int copy) {
    if (!p || !s)
        return 0;
    wchar16* elem = copy == 1 ? wcs_dup(s) : s;
    // The element is the pointer itself, so its address is passed, not the text.
    xar_alloc_or_append(p, 1, &elem, kPtrSize, 1);
    return 0;
}

int xar_copy_wstrings(wchar16** src, wchar16*** p_dst, int grow) {
    // An empty source gives the range 0..-1, whose length is 0, and so produces an empty array and
    // no error.
    return xar_copy_wstring_range(src, p_dst, grow, 0, xar_count(src) - 1);
}

int xar_copy_wstring_range(wchar16** src, wchar16*** p_dst, int grow, int first, int last) {
    if (!p_dst)
        return 0;
    // Both ends are included, so 2..4 has length 3. The destination is then set to null without
    // releasing what it held; a caller reusing the variable must free the old array first.
    const int length = last - first + 1;
    *p_dst = nullptr;
    if (length < 0)
        return 0;
    if (first < 0 || last >= xar_count(src)) {
        // Never read outside the source.
        dbg_err_crash("xar_copy_wstring_range", "range %d..%d outside %d elements", first, last,
                      xar_count(src));
        return 0;
    }
    *p_dst = static_cast<wchar16**>(xar_alloc(0, kPtrSize, grow));
    // From here on a failure can leave an array with fewer elements than requested, so its count
    // should be checked.
    if (!*p_dst || xar_resize(p_dst, length) != 0)
        return 0;
    for (int i = 0; i < length; ++i)
        (*p_dst)[i] = src[first + i] ? wcs_dup(src[first + i]) : nullptr;
    return 0;
}

// Removes all-zero elements of any size and keeps the order of the rest. p is the address of the
// array pointer, and the result is the number of elements kept.
int xar_compact_nulls(void* p) {
    auto* holder = static_cast<void**>(p);
    if (!holder || !*holder)
        return 0;
    int size = 0;
    int count = 0;
    xar_params(*holder, &size, &count, nullptr, nullptr);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const char* elem = byteAt(*holder, i, size);
        if (allZero(elem, size))
            continue;
        // With A, 0, B, 0 the element B moves from 2 to 1 and the array shrinks to 2. Source and
        // target are at least one whole element apart, so memcpy cannot overlap.
        if (kept != i)
            std::memcpy(byteAt(*holder, kept, size), elem, static_cast<size_t>(size));
        ++kept;
    }
    if (kept != count)
        xar_resize(p, kept);
    return kept;
}

// Drops repeats among the first n elements, comparing bytes. Only neighbours are compared, so
// equal elements further apart both stay.
int xar_unique_adjacent(void* p, int n) {
    auto* holder = static_cast<void**>(p);
    if (!holder || !*holder)
        return 0;
    int size = 0;
    int count = 0;
    xar_params(*holder, &size, &count, nullptr, nullptr);
    // Keeps the loop inside the array when the caller passes too large an n.
    if (n > count)
        n = count;
    for (int i = 0; i + 1 < n; ++i) {
        char* elem = byteAt(*holder, i, size);
        // The earlier element of a pair is cleared, and the later one stays intact for the next
        // comparison: 3, 3, 3, 5 becomes 0, 0, 3, 5 and then 3, 5.
        if (std::memcmp(elem, byteAt(*holder, i + 1, size), static_cast<size_t>(size)) == 0)
            std::memset(elem, 0, static_cast<size_t>(size));
    }
    // Compaction covers the whole array, so elements that were zero to begin with disappear too,
    // even those beyond n.
    xar_compact_nulls(p);
    return 0;
}

// Repeats are found by pointer value, not by what the pointers refer to. compare therefore has to
// bring identical pointers next to each other, and two distinct blocks with equal contents both
// survive.
int xar_sort_unique_ptrs(void*** p, xar_ptr_compare_fn compare) {
    if (!p || !*p)
        return 0;
    const int count = xar_count(*p);
    sort_pointers(count, compare, *p);
    return xar_unique_adjacent(p, count);
}

// ===========================================================================
// 2. Callback walks
// ===========================================================================

void xar_apply_and_clear(void*** p, xar_elem_fn fn) {
    // Calls fn on each non-null element and then empties the array, which stays allocated for
    // reuse.
    if (!p || !*p)
        return;
    const int count = xar_count(*p);
    for (int i = 0; i < count; ++i) {
        // fn gets the address of a local copy, so whatever it stores there does not reach the
        // array.
        void* copy = (*p)[i];
        if (copy && fn)
            fn(&copy);
    }
    if (count != 0)
        xar_resize(p, 0);
}

void xar_relmem_and_clear(void*** p) { xar_apply_and_clear(p, relmemElem); }

// Same walk as xar_apply_and_clear, but the array itself is released too.
void xar_apply_and_free(void*** p, xar_elem_fn fn) {
    xar_apply_and_clear(p, fn);
    if (p)
        xar_free(p);
}

void xar_relmem_all(void*** p) { xar_apply_and_free(p, relmemElem); }

// Calls fn on n elements from index and then closes the gap. A bad range is reported before any
// element is touched.
void xar_remove_range_apply(void*** p, int index, unsigned n, xar_elem_fn fn) {
    if (!p || !*p)
        return;
    const int count = xar_count(*p);
    // Comparing n with the room left avoids the overflow that index + n could cause. With 5
    // elements and index 3, n may be at most 2; index 5 is accepted only with n equal to 0.
    if (index < 0 || index > count || n > static_cast<unsigned>(count - index)) {
        dbg_err_crash("xar_remove_range_apply", "range %d+%u outside %d elements", index, n, count);
        return;
    }
    for (int i = index; i < index + static_cast<int>(n); ++i) {
        void* copy = (*p)[i];
        if (copy && fn)
            fn(&copy);
    }
    xar_remove(p, index, static_cast<int>(n));
}

void xar_remove_range_relmem(void*** p, int index, unsigned n) {
    xar_remove_range_apply(p, index, n, relmemElem);
}

// Copies the pointers first and then replaces each non-null one with dup_fn's result, so null
// slots keep their positions. dup_fn must be given.
void** xar_dup_apply(void** arr, xar_map_fn dup_fn) {
    void** copy = nullptr;
    xar_cpy(arr, &copy);
    for (int i = 0; i < xar_count(copy); ++i)
        if (copy[i])
            copy[i] = dup_fn(copy[i]);
    return copy;
}

// Returns the first of the new slots, or null if nothing was added. Unlike in xar_dup_apply, fn is
// also called for null values and has to cope with them.
void** xar_append_mapped(void*** p, int n, void** values, xar_map_fn fn) {
    if (!p || n <= 0 || !values)
        return nullptr;
    auto* added = static_cast<void**>(xar_alloc_or_extend(p, n, kPtrSize, 1));
    if (added)
        for (int i = 0; i < n; ++i)
            added[i] = fn(values[i]);
    return added;
}

void xar_concat_mapped(void*** p, void** src_arr, xar_map_fn fn) {
    if (!p)
        return;
    // Appends the raw pointers first; the loop then overwrites those new slots with the mapped
    // values, so the array does not end up sharing the source's elements unless fn returns its
    // argument.
    auto* added = static_cast<void**>(xar_concat(p, src_arr));
    if (added)
        for (int i = 0; i < xar_count(src_arr); ++i)
            added[i] = fn(src_arr[i]);
}

// Duplicates the array and the blocks it points to. One size applies to all of them, so each
// non-null block must have at least size readable bytes.
void** xar_dup_blocks(void** arr, int size) {
    void** copy = nullptr;
    xar_cpy(arr, &copy);
    for (int i = 0; i < xar_count(copy); ++i) {
        if (!copy[i])
            continue;
        void* block = getmem(static_cast<size_t>(size > 0 ? size : 0));
        if (block && size > 0)
            std::memcpy(block, arr[i], static_cast<size_t>(size));
        // Stored even when the allocation failed: a null is better here than the source's pointer,
        // which both arrays would then own.
        copy[i] = block;
    }
    return copy;
}

// Frees an array of pointer arrays from the inside out: the elements of each inner array, the
// inner array, and last the outer one.
void xar2_free_apply(void**** p, xar_elem_fn fn) {
    if (!p || !*p)
        return;
    for (int i = 0; i < xar_count(*p); ++i)
        xar_apply_and_free(&(*p)[i], fn);
    xar_free(p);
}

void xar2_free_relmem(void**** p) { xar2_free_apply(p, relmemElem); }

// After the first copy both outer arrays refer to the same inner arrays; the loop replaces each
// with its own duplicate.
void*** xar2_dup_apply(void*** arr, xar_map_fn dup_fn) {
    void*** copy = nullptr;
    xar_cpy(arr, &copy);
    for (int i = 0; i < xar_count(copy); ++i)
        copy[i] = xar_dup_apply(arr[i], dup_fn);
    return copy;
}

// ===========================================================================
// 3. Owning pointer arrays
// ===========================================================================

void free_elem(void** slot, xar_free_fn free_fn) {
    // Callers need not test for empty slots; those are skipped.
    if (!slot || !*slot)
        return;
    // free_fn releases what the block owns and must not free the block itself, which relmem does
    // next. The order cannot be swapped, since free_fn reads the block.
    if (free_fn)
        free_fn(*slot);
    relmem(slot);
}

// Brings an array of owned blocks to n elements. Going from 5 to 3 frees blocks 3 and 4 and clears
// the contents of 0 to 2; going from 2 to 4 allocates blocks 2 and 3 and clears the contents of 0
// and 1.
void xar_ptr_alloc_or_resize(void*** p, unsigned n, int grow, xar_alloc_fn alloc_fn,
                             xar_free_fn free_fn) {
    if (!p) {
        log_fatal_error("xar_ptr_alloc_or_resize", "bad parameter: p_xar");
        return;
    }
    const int old = xar_count(*p);
    const int count = static_cast<int>(n);
    // Surplus blocks must go before the resize, while their slots still exist.
    for (int i = count; i < old; ++i)
        free_elem(&(*p)[i], free_fn);
    if (!xar_alloc_or_resize(p, count, kPtrSize, grow))
        return;
    // Only the added slots get a new block; alloc_fn is called with 0 for each.
    if (alloc_fn)
        for (int i = old; i < count; ++i)
            (*p)[i] = alloc_fn(0);
    // Blocks that were there before stay allocated but lose their contents. The bound is the
    // smaller count, which keeps the newly allocated blocks out of this pass.
    if (free_fn)
        for (int i = 0; i < (count < old ? count : old); ++i)
            if ((*p)[i])
                free_fn((*p)[i]);
}

// Releases what the blocks own while the blocks, their slots and the array all stay, so the array
// can be filled again.
void xar_ptr_free_offsprings(void*** p, xar_free_fn fn) {
    if (!p) {
        log_fatal_error("xar_ptr_free_offsprings", "bad parameter: p_xar");
        return;
    }
    for (int i = 0; i < xar_count(*p); ++i)
        if ((*p)[i] && fn)
            fn((*p)[i]);
}

void xar_ptr_free(void*** p, xar_free_fn free_fn) {
    if (!p) {
        log_fatal_error("xar_ptr_free", "bad parameter: p_xar");
        return;
    }
    // Without free_fn only the pointer array is released, and the blocks remain the caller's to
    // free.
    if (free_fn)
        for (int i = 0; i < xar_count(*p); ++i)
            free_elem(&(*p)[i], free_fn);
    xar_free(p);
}

// ===========================================================================
// 4. Structure arrays
// ===========================================================================

void xar_str_free(void* p, xar_str_free_fn free_fn) {
    // p is the address of the array pointer, declared void* because the element type varies. A
    // null p is a fatal error, whereas a null array is simply nothing to do.
    auto* holder = static_cast<void**>(p);
    if (!holder) {
        log_fatal_error("xar_str_free", "bad parameter: xar");
        return;
    }
    if (!*holder)
        return;
    freeElems(*holder, 0, xar_count(*holder), free_fn);
    xar_free(p);
}

void xar_str_delete(void* p, unsigned index, unsigned n, xar_str_free_fn free_fn) {
    auto* holder = static_cast<void**>(p);
    if (!holder) {
        log_fatal_error("xar_str_delete", "bad parameter: xar");
        return;
    }
    if (!*holder)
        return;
    // The sum is made in 64 bits: in 32 bits, index 4294967295 with n equal to 2 would wrap to 1
    // and pass.
    if (static_cast<unsigned long long>(index) + n > static_cast<unsigned>(xar_count(*holder))) {
        log_fatal_error("xar_str_delete", "bad parameters: idx or n_elems");
        return;
    }
    // The elements' contents are released while the elements are still in place; the removal then
    // shifts later ones over them.
    freeElems(*holder, static_cast<int>(index), static_cast<int>(n), free_fn);
    xar_remove(p, static_cast<int>(index), static_cast<int>(n));
}

// Prepares a structure array of n elements. The contents of all old elements are released,
// including those that remain within n, so the caller must fill every element anew.
void xar_str_alloc_or_resize(void* p, int n, int elem_size, int grow, xar_str_free_fn free_fn) {
    auto* holder = static_cast<void**>(p);
    if (!holder) {
        log_fatal_error("xar_str_alloc_or_resize", "bad parameter: xar");
        return;
    }
    if (*holder) {
        int size = 0;
        int count = 0;
        xar_params(*holder, &size, &count, nullptr, nullptr);
        // Refused before anything is freed, because walking the elements with the wrong stride
        // would hand free_fn addresses inside other elements.
        if (size != elem_size) {
            log_fatal_error("xar_str_alloc_or_resize",
                            "inconsistent size: old (%d) != request (%d) - SERIOUS ERROR.", size,
                            elem_size);
            return;
        }
        freeElems(*holder, 0, count, free_fn);
    }
    xar_alloc_or_resize(p, n, elem_size, grow);
}

// Replaces the destination with a copy of the source, using its element size and growth step.
// Returns the destination array, or null if there was nothing to copy or a step failed.
void* xar_str_copy(void* p_src, void* p_dst, xar_str_free_fn free_fn, xar_str_copy_fn copy_fn) {
    auto* src = static_cast<void**>(p_src);
    auto* dst = static_cast<void**>(p_dst);
    // Source and destination must be different arrays, since the destination's contents are freed
    // before copying.
    if (!src || !dst || src == dst || (*src && *src == *dst)) {
        log_fatal_error("xar_str_copy", "bad parameters");
        return nullptr;
    }
    if (!*src)
        return nullptr;
    int size = 0;
    int count = 0;
    int growth = 0;
    xar_params(*src, &size, &count, &growth, nullptr);
    xar_str_alloc_or_resize(dst, count, size, growth, free_fn);
    // The resize returns nothing, so its success is read from the array: a refused element size or
    // a failed allocation shows up here.
    if (!*dst || xar_count(*dst) != count || elemSize(*dst) != size)
        return nullptr;
    if (copy_fn)
        for (int i = 0; i < count; ++i)
            copy_fn(byteAt(*src, i, size), byteAt(*dst, i, size));
    return *dst;
}

// The same as xar_str_copy for a plain C array, with the count, element size and growth step given
// by the caller.
void* array_to_xar_str_copy(const void* src, void* p_dst, int count, int elem_size, int grow,
                            xar_str_free_fn free_fn, xar_str_copy_fn copy_fn) {
    auto* dst = static_cast<void**>(p_dst);
    if (!dst || (src && src == *dst) || (count > 0 && !src) || count < 0 || elem_size < 1 ||
        grow < 0) {
        log_fatal_error("array_to_xar_str_copy", "bad parameters");
        return nullptr;
    }
    // Reached with a null source only when count is 0; the destination is then left as it was.
    if (!src)
        return nullptr;
    xar_str_alloc_or_resize(dst, count, elem_size, grow, free_fn);
    if (!*dst || xar_count(*dst) != count || elemSize(*dst) != elem_size)
        return nullptr;
    if (copy_fn) {
        auto* from = static_cast<const char*>(src);
        for (int i = 0; i < count; ++i)
            copy_fn(from + static_cast<size_t>(i) * static_cast<size_t>(elem_size),
                    byteAt(*dst, i, elem_size));
    }
    return *dst;
}

// ===========================================================================
// 5. Copies, moves and comparisons
// ===========================================================================

void* array_to_xar_copy(const void* src, int count, int elem_size, int grow, void** out) {
    // Builds a new array from count elements copied as bytes. A count of zero or less gives an
    // empty array. The result is both returned and stored in out, so there is one array to free,
    // not two.
    void* arr = xar_alloc(0, elem_size, grow);
    if (arr && count > 0 && xar_append(&arr, count, src) == nullptr)
        xar_free(&arr);
    if (out)
        *out = arr;
    return arr;
}

void int_array_to_xar(const int* data, int n, int** out, int* out_n) {
    if (out) {
        void* arr = nullptr;
        // For n of zero or less the caller gets a null array, while out_n still receives n
        // unchanged.
        if (n > 0)
            array_to_xar_copy(data, n, static_cast<int>(sizeof(int)), 1, &arr);
        *out = static_cast<int*>(arr);
    }
    if (out_n)
        *out_n = n;
}

void xar_dup(const void* src, int elem_size, int grow, void** out) {
    if (!out)
        return;
    const int count = xar_count(src);
    void* arr = xar_alloc(0, elem_size, grow);
    if (arr && count > 0) {
        // The source's bytes, as many as the new elements hold.
        const size_t want = static_cast<size_t>(count) * static_cast<size_t>(elem_size);
        // The smaller of the two byte counts is copied, so neither array is overrun when element
        // sizes differ: 3 elements of 4 bytes going into 8-byte ones give want 24, have 12, and 12
        // are copied.
        const size_t have = static_cast<size_t>(count) * static_cast<size_t>(elemSize(src));
        if (xar_resize(&arr, count) == 0)
            std::memcpy(arr, src, want < have ? want : have);
    }
    *out = arr;
}

// Copies a table that ends with an entry whose value is 0. That entry must exist, or the count
// below runs past the table.
kdx_int_pair* pair_table_to_xar(const kdx_int_pair* table) {
    if (!table)
        return nullptr;
    // Starting at 1 counts the end entry too: values 1, 2, 0 give 3, so the copy carries its own
    // end mark.
    int n = 1;
    while (table[n - 1].value != 0)
        ++n;
    void* arr = nullptr;
    array_to_xar_copy(table, n, static_cast<int>(sizeof(kdx_int_pair)), 1, &arr);
    return static_cast<kdx_int_pair*>(arr);
}

// Copies n consecutive elements out of an array of sub-arrays into one flat array that the caller
// frees. Returns null if the range is not fully available.
void* har_slice(const har* p, int first, int n, int grow) {
    if ((n == 0 && grow == 0) || !p || !*p || !(*p)[0] || n < 0)
        return nullptr;
    int step = 0;
    int chunks = 0;
    // The outer array's growth step is used as the number of elements per sub-array, which is what
    // turns an element index into a chunk and an offset.
    xar_params(*p, nullptr, &chunks, &step, nullptr);
    const int size = elemSize((*p)[0]);
    // A slice of at most one step touches no more than two sub-arrays, which is all the copying
    // below handles.
    if (n > step)
        return nullptr;
    auto* start = static_cast<char*>(har_access(p, 0, first, 1));
    if (!start)
        return nullptr;
    // With grow equal to 0 the slice length serves as the growth step; the first check rules out
    // both being 0.
    void* out = xar_alloc(0, size, grow ? grow : n);
    if (!out)
        return nullptr;
    // The rest of first's sub-array, then the start of the next one.
    const int chunk = first / step;
    // With step 10, first 7 and n 5, the chunk is 0 and a full sub-array has 3 elements left.
    // Those 3 are taken there and the other 2 from the start of chunk 1.
    const int in_first = xar_count((*p)[chunk]) - first % step;
    const int take = n < in_first ? n : in_first;
    xar_append(&out, take, start);
    if (take < n) {
        void* next = chunk + 1 < chunks ? (*p)[chunk + 1] : nullptr;
        // A short or absent next sub-array gives up the partial copy, so the caller gets either n
        // elements or null.
        if (!next || xar_count(next) < n - take) {
            xar_free(&out);
            return nullptr;
        }
        xar_append(&out, n - take, next);
    }
    return out;
}

// Answers a status.
int xar_move_elem(void* p, int from, int to) {
    auto* holder = static_cast<void**>(p);
    // A null p counts as empty, so each index is out of range and the call returns the error.
    const int count = holder ? xar_count(*holder) : 0;
    if (from < 0 || from >= count || to < 0 || to >= count)
        return CT_E_OUT_OF_RANGE;
    if (from == to)
        return CT_OK;
    if (to > from) {
        // Moving 0 to 2 in A, B, C, D: the copy goes in before index 3, giving A, B, C, A, D, and
        // removing slot 0 leaves B, C, A, D.
        xar_replicate(p, from, to + 1);
        xar_remove(p, from, 1);
    } else {
        xar_replicate(p, from, to);
        // The copy was inserted before the original and pushed it one place up, hence from + 1.
        // Moving 3 to 1 in A, B, C, D gives A, D, B, C, D and then A, D, B, C.
        xar_remove(p, from + 1, 1);
    }
    return 0;
}

void xar_swap(void* arr, int i, int j) {
    int size = 0;
    int count = 0;
    xar_params(arr, &size, &count, nullptr, nullptr);
    if (!arr || i < 0 || j < 0 || i >= count || j >= count) {
        dbg_err_crash("xar_swap", "Invalid request");
        return;
    }
    // Equal indices are valid but need no work, and swap_objects is not handed the same object
    // twice.
    if (i != j)
        swap_objects(byteAt(arr, i, size), byteAt(arr, j, size), size);
}

// Orders by element size, then by count, then by contents, so a shorter array sorts before a
// longer one whatever they hold. The result is 0 only if all of these agree; user is passed
// through to compare.
int xar_compare(const void* a, const void* b, xar_compare_fn compare, void* user) {
    if (!a || !b)
        return check_pointers(a, b);
    int size_a = 0;
    int size_b = 0;
    int count_a = 0;
    int count_b = 0;
    xar_params(a, &size_a, &count_a, nullptr, nullptr);
    xar_params(b, &size_b, &count_b, nullptr, nullptr);
    if (size_a != size_b)
        return size_a - size_b;
    if (count_a != count_b)
        return count_a - count_b;
    // The byte comparison includes any padding inside structures, and its sign need not follow
    // numeric order for multi-byte integers. Pass compare where either matters.
    if (!compare)
        return std::memcmp(a, b, static_cast<size_t>(count_a) * static_cast<size_t>(size_a));
    auto* pa = static_cast<const char*>(a);
    auto* pb = static_cast<const char*>(b);
    for (int i = 0; i < count_a; ++i) {
        const size_t at = static_cast<size_t>(i) * static_cast<size_t>(size_a);
        // The first differing element decides, and compare's own value is returned.
        if (const int diff = compare(pa + at, pb + at, user))
            return diff;
    }
    return 0;
}

int xar_compare_bytes(const void* a, const void* b) { return xar_compare(a, b, nullptr, nullptr); }

// Sorts in place and returns the number of elements, or 0 if there is no array. p_arr is the
// address of the array pointer, not the array.
int xar_sort(void* p_arr, xar_ptr_compare_fn compare) {
    auto* holder = static_cast<void**>(p_arr);
    if (!holder || !*holder)
        return 0;
    int size = 0;
    int count = 0;
    xar_params(*holder, &size, &count, nullptr, nullptr);
    sort_elements(count, compare, *holder, size);
    return count;
}
