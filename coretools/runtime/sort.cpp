// Element sorts through pointer sorts and the cycle-leader permutation,
// stable sorts, int sorts, the accessor quicksort and chunked-array sorts.
//
// Divisions, in order:
//   1. Helpers: the cycle-leader order and the comparison trampolines
//   2. The in-place permutation
//   3. Element sorts
//   4. Int sorts
//   5. Accessor quicksort and chunked arrays

#include "coretools/ctsort.h"

#include "coretools/memutil.h"
#include "coretools/report.h"
#include "coretools/scratch.h"

#include "ctinternal.h"

#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/xar.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using coretools::detail::lazyMutex;
using coretools::detail::ScopedMutex;

// ===========================================================================
// 1. Helpers: the cycle-leader order and the comparison trampolines
// ===========================================================================

namespace {

// A pointer array of n entries: on the stack up to kStack entries, else from
// getmem; released with the object.
template <int kStack>
using PtrArray = coretools::Scratch<void*, kStack>;

// The cycle-leader permutation over positions reached through functions:
// at(k) is the address of position k, ptr(k) the entry for position k, and
// index(addr) the position at addr. The entries must form a permutation.
template <typename At, typename Ptr, typename Index>
void cycleOrder(int n, int elemSize, At at, Ptr ptr, Index index) {
    // Holds one element, the one whose place is overwritten first in the current cycle. If it
    // can't be had, elements and entries stay as they were.
    coretools::Scratch<unsigned char, ORDER_ARRAY_STACK_ELEM> swapBuffer(elemSize,
                                                                         coretools::kScratchNoFill);
    void* swap = swapBuffer.get();
    if (!swap)
        return;
    const size_t size = static_cast<size_t>(elemSize);
    // With elements A B C and entries {2, 0, 1}, i = 0 saves A, copies C to 0 and B to 2, then
    // puts A in 1, giving C A B. The later i find their entries already home and skip. Each
    // element is copied once to its final place, plus one copy to the buffer per cycle.
    for (int i = 0; i < n; ++i) {
        void* home = at(i);
        if (ptr(i) == home)
            continue;
        std::memcpy(swap, home, size);
        int k = i;
        for (;;) {
            // The source must be read before the entry is reset below, since it also names the
            // next position to fill.
            void* src = ptr(k);
            // The cycle closes when the wanted element is the one that began it. Its place has
            // been overwritten by now, so it has to come from the buffer.
            if (src == home)
                break;
            // Resetting the entry marks the position as done. This is what lets the outer loop
            // skip it, and it leaves the entries in plain array order at the end.
            ptr(k) = at(k);
            std::memcpy(at(k), src, size);
            k = index(src);
        }
        ptr(k) = at(k);
        std::memcpy(at(k), swap, size);
    }
}

// True when every entry addresses a distinct position: index(addr) answers
// the position, or -1 for an address that is no element.
template <typename Ptr, typename Index>
bool isPermutation(int n, Ptr ptr, Index index) {
    // One flag per position. n entries that all hit different positions among n must cover each
    // exactly once, so no separate check for gaps is needed.
    std::vector<unsigned char> seen(static_cast<size_t>(n), 0);
    for (int k = 0; k < n; ++k) {
        const int at = index(ptr(k));
        if (at < 0 || seen[static_cast<size_t>(at)])
            return false;
        seen[static_cast<size_t>(at)] = 1;
    }
    return true;
}

// Carries the caller's comparison and its user pointer through the single data argument of the
// pointer sort.
struct StableCompare {
    ct_sort_data_fn compare;
    void* user;
};

// Breaks ties by address. The elements stay in place while their pointers are sorted, so the lower
// address is the element that came first, and no two different elements compare equal.
int stableTrampoline(const void* a, const void* b, void* data) {
    const auto* s = static_cast<const StableCompare*>(data);
    const int r = s->compare(a, b, s->user);
    if (r != 0)
        return r;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The data argument is taken up by the comparison function itself, so the function gets a null
// user pointer. The values are passed as ints, not as addresses.
int intValuesTrampoline(const void* a, const void* b, void* data) {
    return reinterpret_cast<ct_int_compare_user_fn>(data)(*static_cast<const int*>(a),
                                                          *static_cast<const int*>(b), nullptr);
}

int intByValueTrampoline(const void* a, const void* b, void* data) {
    return reinterpret_cast<ct_int_compare_fn>(data)(*static_cast<const int*>(a),
                                                     *static_cast<const int*>(b));
}

// Compares rather than subtracts: 0.5 - 0.25 cut to an int would be 0 and make the two look equal.
int doubleCompare(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a);
    const double y = *static_cast<const double*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

int triplesTrampoline(const void* a, const void* b, void* data) {
    return compare_triples_tol(a, b, *static_cast<const double*>(data));
}

}  // namespace

// ===========================================================================
// 2. The in-place permutation
// ===========================================================================

void ORDER_ARRAY(int n, void* data, void** ptrs, int elem_size) {
    // The count is checked before the pointers so that an empty array may come with null pointers
    // and is accepted without a message.
    if (n < 0 || elem_size < 1) {
        print_name_message("ORDER_ARRAY", "invalid input");
        return;
    }
    if (n == 0)
        return;
    if (!data || !ptrs) {
        print_name_message("ORDER_ARRAY", "invalid input");
        return;
    }
    char* base = static_cast<char*>(data);
    // Offset of the last element, and so the largest valid one. With 4 elements of 8 bytes it is
    // 24: offset 32 is past the end, and offset 12 is refused because it falls inside an element.
    const intptr_t last = static_cast<intptr_t>(elem_size) * (n - 1);
    auto index = [&](void* addr) -> int {
        // As integers: an address outside the array is no pointer into it.
        const intptr_t offset = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(addr) -
                                                      reinterpret_cast<uintptr_t>(base));
        if (offset < 0 || offset > last || offset % elem_size != 0)
            return -1;
        return static_cast<int>(offset / elem_size);
    };
    auto ptr = [&](int k) -> void*& { return ptrs[k]; };
    // Entries outside the array, between elements or twice the same would
    // make the cycles read or write past it: refuse them before moving.
    if (!isPermutation(n, ptr, index)) {
        print_name_message("ORDER_ARRAY", "invalid data");
        return;
    }
    // On return the data is in the order the entries asked for, and ptrs itself has been rewritten
    // to address the elements from first to last.
    cycleOrder(
        n, elem_size, [&](int k) -> void* { return base + static_cast<ptrdiff_t>(k) * elem_size; },
        ptr, index);
}

// ===========================================================================
// 3. Element sorts
// ===========================================================================

namespace {

// Sorts addresses first and moves the elements afterwards, so the comparison sees elements at
// fixed addresses throughout and large elements are not copied at each exchange. sortPtrs must
// only reorder the array it is given, neither dropping nor repeating an entry.
template <int kStack, typename SortPtrs>
void sortThroughPointers(int n, void* base, int elem_size, SortPtrs sortPtrs) {
    if (n < 2 || !base || elem_size < 1)
        return;
    PtrArray<kStack> ptrs(n, coretools::kScratchNoFill);
    void** p = ptrs.get();
    // Without the pointer array the elements are left in their original order, and the caller is
    // not told.
    if (!p)
        return;
    char* at = static_cast<char*>(base);
    for (int i = 0; i < n; ++i)
        p[i] = at + static_cast<ptrdiff_t>(i) * elem_size;
    sortPtrs(p);
    // A sort only reorders the addresses made above: a permutation by
    // construction, so the checks of ORDER_ARRAY are not needed here.
    cycleOrder(
        n, elem_size, [&](int k) -> void* { return at + static_cast<ptrdiff_t>(k) * elem_size; },
        [&](int k) -> void*& { return p[k]; },
        [&](void* addr) { return static_cast<int>((static_cast<char*>(addr) - at) / elem_size); });
}

}  // namespace

void sort_elements_with_data(int n, ct_sort_data_fn compare, void* base, int elem_size,
                             void* data) {
    if (!compare)
        return;
    sortThroughPointers<SORT_ELEMENTS_STACK_PTRS>(
        n, base, elem_size, [&](void** p) { sort_pointers_with_data(n, compare, p, data); });
}

void sort_elements(int n, ct_sort_fn compare, void* base, int elem_size) {
    if (!compare)
        return;
    sortThroughPointers<SORT_ELEMENTS_STACK_PTRS>(n, base, elem_size,
                                                  [&](void** p) { sort_pointers(n, compare, p); });
}

// Stability comes from the address tie-break in stableTrampoline, not from the pointer sort.
// Unlike the plain element sorts, a null comparison crashes here instead of being ignored.
void sort_elements_stable(int n, ct_sort_data_fn compare, void* base, int elem_size, void* user) {
    if (!compare) {
        crash();
        return;
    }
    // Lives on the stack, which is enough because the sort is finished before this function
    // returns.
    StableCompare s{compare, user};
    sortThroughPointers<SORT_ELEMENTS_STACK_PTRS>(
        n, base, elem_size, [&](void** p) { sort_pointers_with_data(n, stableTrampoline, p, &s); });
}

void sort_elements_stable_nouser(int n, ct_sort_data_fn compare, void* base, int elem_size) {
    sort_elements_stable(n, compare, base, elem_size, nullptr);
}

void sort_int_values_stable(int n, ct_int_compare_user_fn compare, int* base) {
    if (!compare) {
        crash();
        return;
    }
    // The comparison travels in the user slot, and intValuesTrampoline casts it back to the same
    // function type before calling it.
    sort_elements_stable(n, intValuesTrampoline, base, sizeof(int),
                         reinterpret_cast<void*>(compare));
}

void sort_doubles(int n, double* values) {
    sortThroughPointers<SORT_DOUBLES_STACK_PTRS>(
        n, values, sizeof(double), [&](void** p) { sort_pointers(n, doubleCompare, p); });
}

int compare_triples_tol(const void* pa, const void* pb, double tol) {
    const auto* a = static_cast<const double*>(pa);
    const auto* b = static_cast<const double*>(pb);
    for (int c = 0; c < 3; ++c) {
        if (b[c] - tol > a[c])
            return -1;
        if (a[c] > b[c] + tol)
            return 1;
    }
    return 0;
}

// Here n counts triples, so data holds 3 * n doubles. With ptrs, which needs room for n entries,
// only the pointers are ordered and data stays untouched; without it the triples themselves are
// moved.
void sort_triples_tol(int n, double* data, const double** ptrs, double tol) {
    if (n < 1 || !data)
        return;
    if (ptrs) {
        for (int i = 0; i < n; ++i)
            ptrs[i] = data + 3 * static_cast<ptrdiff_t>(i);
        // The tolerance goes by address because the data argument is a pointer; triplesTrampoline
        // reads it back on each comparison.
        sort_pointers_with_data(n, triplesTrampoline,
                                reinterpret_cast<void**>(const_cast<double**>(ptrs)), &tol);
        return;
    }
    sort_elements_with_data(n, triplesTrampoline, data, 3 * sizeof(double), &tol);
}

// ===========================================================================
// 4. Int sorts
// ===========================================================================

namespace {

// Each pass sorts the values that lie gap apart, so far-off values travel in few exchanges. For n
// = 10 the gaps are 5, 2 and 1; the last pass, with gap 1, is a plain insertion sort and
// guarantees the order. A count below 2 runs no pass.
template <typename T>
void shellSort(T* values, int n) {
    if (!values)
        return;
    for (int gap = n / 2; gap > 0; gap /= 2)
        for (int i = gap; i < n; ++i)
            for (int j = i - gap; j >= 0 && values[j] > values[j + gap]; j -= gap) {
                const T t = values[j];
                values[j] = values[j + gap];
                values[j + gap] = t;
            }
}

}  // namespace

void sort_ints(int* values, int n) { shellSort(values, n); }

void sort_uints(unsigned* values, int n) { shellSort(values, n); }

void xar_sort_ints(int* arr) { sort_ints(arr, xar_count(arr)); }

// Both bounds are inclusive, and hi must be a valid index, as only lo is checked. A range with hi
// <= lo is left alone.
void insertion_sort_ints(int lo, int hi, int* values) {
    if (!values || lo < 0)
        return;
    for (int i = lo + 1; i <= hi; ++i) {
        // Kept aside because the first shift overwrites this slot. In {3, 1, 2}, 1 is saved, 3
        // moves right and 1 lands at index 0; then 2 is saved, 3 moves again and 2 lands at index
        // 1.
        const int v = values[i];
        int j = i - 1;
        for (; j >= lo && values[j] > v; --j)
            values[j + 1] = values[j];
        values[j + 1] = v;
    }
}

// Leaves base as it is and fills *p_out with pointers into it in sorted order. They stay usable
// only while base is neither freed nor moved.
void sort_ints_by_value(int n, ct_int_compare_fn compare, int* base, int*** p_out) {
    if (n < 0 || !base || !p_out || !compare)
        return;
    if (!xar_alloc_or_resize(p_out, n, sizeof(int*), 1))
        return;
    for (int i = 0; i < n; ++i)
        (*p_out)[i] = base + i;
    sort_pointers_with_data(n, intByValueTrampoline, reinterpret_cast<void**>(*p_out),
                            reinterpret_cast<void*>(compare));
}

// Sorts the first n pointers and reports where each came from: (*p_index)[i] is the old position
// of the pointer now at i. Pointers to 30, 10, 20 sorted upwards give the index {1, 2, 0}.
void sort_with_index(int n, ct_sort_fn compare, void** ptrs, int** p_index) {
    if (!ptrs)
        return;
    const int count = xar_count(ptrs);
    if (n > count)
        n = count;  // never past the array
    if (!p_index) {
        sort_pointers(n, compare, ptrs);
        return;
    }
    // The index covers the whole array, not just the n sorted entries. If it can't be sized, the
    // pointers are left unsorted too.
    if (!xar_alloc_or_resize(p_index, count, sizeof(int), 3))
        return;
    // Entries from n onwards are not moved, so their index stays their own position. This also
    // leaves a usable index when n is below 1.
    for (int i = 0; i < count; ++i)
        (*p_index)[i] = i;
    if (n < 1)
        return;
    struct Record {
        int oldIndex;
        void* ptr;
    };
    // Sized in full before any address is taken, since order points into it and growth would leave
    // those pointers dangling.
    std::vector<Record> records(static_cast<size_t>(n));
    std::vector<void*> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        records[i] = {i, ptrs[i]};
        order[i] = &records[i];
    }
    sort_pointers_with_data(
        n,
        [](const void* a, const void* b, void* data) {
            auto fn = reinterpret_cast<ct_sort_fn>(data);
            if (!fn) {
                dbg_err_crash("with_index_ptr_compare_func", "No compare function");
                return 0;
            }
            return fn(static_cast<const Record*>(a)->ptr, static_cast<const Record*>(b)->ptr);
        },
        order.data(), reinterpret_cast<void*>(compare));
    // The old pointers are read from the records, not from ptrs, so overwriting ptrs on the way
    // loses nothing.
    for (int i = 0; i < n; ++i) {
        const auto* r = static_cast<const Record*>(order[i]);
        ptrs[i] = r->ptr;
        (*p_index)[i] = r->oldIndex;
    }
}

// ===========================================================================
// 5. Accessor quicksort and chunked arrays
// ===========================================================================

namespace {

// Sorts the inclusive range lo to hi, reaching entries only through at, so they need not lie side
// by side in memory. Equal entries may change their order.
void quicksortRange(int lo, int hi, ct_sort_fn compare, ct_accessor_fn at) {
    while (hi - lo >= 1) {
        if (hi - lo < QUICKSORT_INSERTION_RANGE) {
            for (int i = lo + 1; i <= hi; ++i) {
                // The entry itself is saved, not its slot, because the shifting below writes over
                // slot i.
                void* v = *at(i);
                int j = i - 1;
                for (; j >= lo && compare(v, *at(j)) < 0; --j)
                    *at(j + 1) = *at(j);
                *at(j + 1) = v;
            }
            return;
        }
        // The pivot is held as an entry, not as a position, since the swaps may move it. The scans
        // compare entries with it first, so it stops them without being compared with itself.
        void* pivot = *at(lo + (hi - lo) / 2);
        int i = lo;
        int j = hi;
        while (i <= j) {
            // The bounds keep a comparison that is no order inside the range.
            while (i < hi && *at(i) != pivot && compare(*at(i), pivot) < 0)
                ++i;
            while (j > lo && *at(j) != pivot && compare(pivot, *at(j)) < 0)
                --j;
            if (i <= j) {
                void* t = *at(i);
                *at(i) = *at(j);
                *at(j) = t;
                // Both sides step past the swapped pair, even when i equals j, so the scan always
                // advances and the loop ends.
                ++i;
                --j;
            }
        }
        // The parts left are lo to j and i to hi; one of a single entry is already in place.
        const bool left = j - lo >= 1;
        const bool right = hi - i >= 1;
        if (left && right) {
            // The smaller part first, by recursion; the larger one by the loop.
            if (j - lo < hi - i) {
                // Recursing into the smaller part keeps the depth near log2 of the count. With lo
                // = 0, hi = 99, j = 19 and i = 20, the call takes 0 to 19 and the loop goes on
                // with 20 to 99.
                quicksortRange(lo, j, compare, at);
                lo = i;
            } else {
                quicksortRange(i, hi, compare, at);
                hi = j;
            }
        } else if (left) {
            hi = j;
        } else if (right) {
            lo = i;
        } else {
            return;
        }
    }
}

// An accessor gets only an index, so the array and its chunk size must reach it through this
// state. per is the count of the first chunk, and the index arithmetic needs all chunks but the
// last to hold that many.
struct AccessorState {
    har array = nullptr;
    int per = 1;
};

// The process-wide accessor state and who holds it for har_sort_mt.
AccessorState gShared;
// A default id, which belongs to no running thread, means the shared state is free. It is checked
// and changed under the mutex from sharedMutex.
std::thread::id gSharedOwner;
std::atomic<thrMutex*> gSharedMutex{nullptr};
std::atomic<thrLocalObject*> gLocalState{nullptr};

// With per = 3, index 7 is slot 1 of chunk 2.
void** sharedAccessor(int index) {
    return static_cast<void**>(gShared.array[index / gShared.per]) + index % gShared.per;
}

AccessorState* localState() {
    // The acquire load pairs with the release store below, so a thread that sees the object also
    // sees it fully set up. Later calls then avoid the lock.
    thrLocalObject* object = gLocalState.load(std::memory_order_acquire);
    if (!object) {
        LockInitializationMutex();
        // Looked up again under the lock, as another thread may have created the object since the
        // first load. The lock already gives the ordering, so relaxed is enough.
        object = gLocalState.load(std::memory_order_relaxed);
        if (!object) {
            object = thrLocalObject_Create();
            gLocalState.store(object, std::memory_order_release);
        }
        UnlockInitializationMutex();
    }
    if (!object)
        return nullptr;
    auto* state = static_cast<AccessorState*>(thrLocalObject_GetValue(object));
    if (!state) {
        // One record per thread, kept for the thread's later sorts.
        state = static_cast<AccessorState*>(getmem(sizeof(AccessorState)));
        if (state)
            thrLocalObject_SetValue(object, state);
    }
    return state;
}

// Relies on localState having succeeded on this same thread, and on har_sort_mt having filled in
// the record; neither is checked here.
void** localAccessor(int index) {
    const AccessorState* s =
        static_cast<AccessorState*>(thrLocalObject_GetValue(gLocalState.load()));
    return static_cast<void**>(s->array[index / s->per]) + index % s->per;
}

int chunkCount(const har h) {
    int chunks = 0;
    xar_params(h, nullptr, &chunks, nullptr, nullptr);
    return chunks;
}

thrMutex* sharedMutex() {
    return thrThread_IsInMTSection() ? lazyMutex(gSharedMutex, false) : nullptr;
}

// Sorts what needs no accessor: a single chunk directly. True when nothing
// is left to do.
bool sortedWithoutAccessor(har h, ct_sort_fn compare) {
    if (!h || !compare)
        return true;
    const int chunks = chunkCount(h);
    if (chunks == 1) {
        sort_pointers(xar_count(h[0]), compare, static_cast<void**>(h[0]));
        return true;
    }
    // An empty first chunk ends the sort here, which also keeps per from being 0 in the accessors'
    // divisions.
    return chunks < 1 || xar_count(h[0]) < 1;
}

}  // namespace

void quicksort_accessor(int n, ct_sort_fn compare, ct_accessor_fn accessor) {
    if (n < 2 || !compare || !accessor)
        return;
    quicksortRange(0, n - 1, compare, accessor);
}

// Uses the shared state without taking the mutex or becoming its owner, so nothing else may be
// using that state during the call. har_sort_mt is the form for several threads.
void har_sort(har h, ct_sort_fn compare) {
    if (sortedWithoutAccessor(h, compare))
        return;
    gShared.array = h;
    gShared.per = xar_count(h[0]);
    quicksort_accessor(har_total(h), compare, sharedAccessor);
    gShared.array = nullptr;
}

// The first thread to arrive claims the shared state; a thread that finds it taken works from its
// own record instead of waiting.
void har_sort_mt(har h, ct_sort_fn compare) {
    if (sortedWithoutAccessor(h, compare))
        return;
    const std::thread::id self = std::this_thread::get_id();
    ct_accessor_fn accessor = nullptr;
    {
        // Held only for the claim, not for the sort, so threads sort their arrays at the same
        // time.
        ScopedMutex lock(sharedMutex());
        if (gSharedOwner == std::thread::id()) {
            gSharedOwner = self;
            gShared.array = h;
            gShared.per = xar_count(h[0]);
            accessor = sharedAccessor;
        }
    }
    if (!accessor) {
        AccessorState* state = localState();
        // Without a record of its own the thread can't sort, and the array is returned in its old
        // order.
        if (!state)
            return;
        state->array = h;
        state->per = xar_count(h[0]);
        accessor = localAccessor;
    }
    quicksort_accessor(har_total(h), compare, accessor);
    ScopedMutex lock(sharedMutex());
    if (gSharedOwner == self) {
        gShared.array = nullptr;
        gSharedOwner = std::thread::id();
    }
}

// Sorts the elements themselves, where har_sort orders stored pointers. It sorts a chunked array
// of element addresses, then moves the elements along its cycles. As it goes through har_sort, the
// same limit on the shared state applies.
void har_sort_elements(har h, ct_sort_fn compare, int elem_size) {
    if (!h || !compare || elem_size < 1)
        return;
    const int chunks = chunkCount(h);
    if (chunks == 1) {
        sort_elements(xar_count(h[0]), compare, h[0], elem_size);
        return;
    }
    const int total = har_total(h);
    if (chunks < 1 || total < 2)
        return;
    const int per = xar_count(h[0]);
    har addresses = har_alloc(total, sizeof(void*), per);
    if (!addresses)
        return;
    auto at = [&](int k) -> void* { return har_access(&h, 0, k, 1); };
    // Taken before anything moves, so each entry names an element by its original place.
    for (int k = 0; k < total; ++k)
        *static_cast<void**>(har_access(&addresses, 0, k, 1)) = at(k);
    har_sort(addresses, compare);
    auto ptr = [&](int k) -> void*& {
        return *static_cast<void**>(har_access(&addresses, 0, k, 1));
    };
    // The chunk holding an address is found by scanning from the first.
    auto index = [&](void* addr) -> int {
        // Chunks need not follow one another in memory, so the address is tested against each as
        // an integer. With chunks of 4, 4 and 2 elements, the third element of the second chunk
        // gives 4 + 2 = 6.
        const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
        int before = 0;
        for (int s = 0; s < chunks; ++s) {
            const uintptr_t chunk = reinterpret_cast<uintptr_t>(h[s]);
            const int n = xar_count(h[s]);
            if (chunk && a >= chunk && a < chunk + static_cast<uintptr_t>(n) * elem_size)
                return before + static_cast<int>((a - chunk) / elem_size);
            before += n;
        }
        return -1;
    };
    cycleOrder(total, elem_size, at, ptr, index);
    // Frees only the array of addresses; the elements belong to h and stay there.
    har_free(&addresses);
}
