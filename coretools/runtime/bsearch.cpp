// Binary search, sorted sets, set operations and merges over the base
// library's expandable and chunked arrays.
//
// Divisions, in order:
//   1. Bisection
//   2. Comparison helpers
//   3. Sorted int sets
//   4. Sorted sets of pointer values
//   5. Sorted sets of elements of any size
//   6. Function tables
//   7. Doubles with tolerance
//   8. Merges

#include "coretools/bsearch.h"

#include "coretools/ctsort.h"
#include "coretools/report.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The one bisection: cmp(i) compares the key with element i.
template <typename Cmp>
int bisect(int count, Cmp cmp, int* pos) {
    // An empty range is a miss at position 0, which is where a first element would be inserted.
    // Callers pass a count of 0 to get this result for unusable input.
    if (count < 1) {
        if (pos)
            *pos = 0;
        return 0;
    }
    int lo = 0;
    int hi = count - 1;
    int mid = 0;
    int r = 0;
    do {
        // Written this way, the midpoint cannot overflow as lo + hi could.
        mid = lo + (hi - lo) / 2;
        r = cmp(mid);
        if (r <= 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    } while (r != 0 && lo <= hi);
    // On a miss this is the insertion position that keeps the order. For {10, 20, 30} and key 25,
    // the last probe is 30 with r < 0, so it is 2; for key 35 that probe gives r > 0, so it is 3.
    // On a hit it is the probed element, not necessarily the first of equals: key 2 in {2, 2, 2}
    // gives 1.
    if (pos)
        *pos = r > 0 ? mid + 1 : mid;
    return r == 0;
}

// The index is widened to size_t before the multiplication, so the byte offset is not limited to
// the range of int.
const char* elemAt(const void* base, int index, int elemSize) {
    return static_cast<const char*>(base) + static_cast<size_t>(index) * elemSize;
}

int elemSizeOf(const void* arr) {
    int size = 0;
    xar_params(arr, &size, nullptr, nullptr, nullptr);
    return size;
}

}  // namespace

// ===========================================================================
// 1. Bisection
// ===========================================================================

int binary_search(int count, ct_compare_data_fn compare, int elem_size, const void* key,
                  const void* array, int* pos) {
    return binary_search_data(count, compare, elem_size, key, array, pos, nullptr);
}

// The array must be ascending under compare, which gets the key first and the element second. A
// positive result therefore means that the key lies after the element.
int binary_search_data(int count, ct_compare_data_fn compare, int elem_size, const void* key,
                       const void* array, int* pos, void* data) {
    // Turns a missing comparator or array into an empty search, so pos still gets 0 and neither is
    // used.
    if (!compare || !array)
        count = 0;
    return bisect(
        count, [&](int i) { return compare(key, elemAt(array, i, elem_size), data); }, pos);
}

// Gives up the insertion position: a miss is plain -1. Callers that want to insert need
// binary_search with pos.
int binary_search_index(int count, ct_compare_data_fn compare, int elem_size, const void* key,
                        const void* array) {
    int pos = 0;
    return binary_search(count, compare, elem_size, key, array, &pos) ? pos : -1;
}

// The elements are pointers, and compare gets the stored pointer itself, not the address of its
// slot as binary_search would pass.
int ptr_array_search(int count, ct_compare_fn compare, const void* key, void* const* array,
                     int* pos) {
    if (!compare || !array)
        count = 0;
    return bisect(
        count, [&](int i) { return compare(key, array[i]); }, pos);
}

int ptr_array_index(int count, ct_compare_fn compare, const void* key, void* const* array) {
    int pos = 0;
    return ptr_array_search(count, compare, key, array, &pos) ? pos : -1;
}

// The search key travels in user, which compare gets as its first argument. The result is an
// index, or -1 for a miss or unusable input.
int binary_search_user(int count, ct_compare_user_fn compare, void* user, const void* base,
                       int elem_size) {
    if (count <= 0 || !compare || !base)
        return -1;
    int pos = 0;
    return bisect(
               count, [&](int i) { return compare(user, elemAt(base, i, elem_size)); }, &pos)
               ? pos
               : -1;
}

// Searches ints through a table of pointers sorted by the values they point to, while base itself
// may be in any order.
int ptr_array_search_user(int count, ct_compare_value_fn compare, void* user, const int* base,
                          int* const* ptrs) {
    if (count <= 0 || !compare || !base || !ptrs)
        return -1;
    int pos = 0;
    if (!bisect(
            count, [&](int i) { return compare(user, *ptrs[i]); }, &pos))
        return -1;
    // Converts the position in ptrs into an index in base, so the pointers must point into that
    // array. With base {30, 10, 20} and ptrs ordered as 10, 20, 30, finding 10 stops at pos 0 and
    // returns 1.
    return static_cast<int>(ptrs[pos] - base);
}

int int_bsearch(int count, const int* values, int key) {
    if (!values)
        return -1;
    int pos = 0;
    return bisect(
               count, [&](int i) { return int_compare(key, values[i]); }, &pos)
               ? pos
               : -1;
}

// Takes the array before the count, the reverse of int_bsearch. It needs the unsigned comparison
// because values above INT_MAX would sort as negative ints.
int uint_bsearch(const unsigned* values, int count, unsigned key) {
    if (!values)
        return -1;
    int pos = 0;
    return bisect(
               count, [&](int i) { return uint_compare(key, values[i]); }, &pos)
               ? pos
               : -1;
}

int double_bsearch_tol(int count, const double* values, double key, double tol, int* pos) {
    // The negated test also replaces a NaN tolerance. A minimum is needed because
    // double_compare_tol uses a strict less-than: with a tolerance of 0, even identical values
    // would not match.
    if (!(tol > CT_DOUBLE_TOL))
        tol = CT_DOUBLE_TOL;
    if (!values)
        count = 0;
    return bisect(
        count, [&](int i) { return double_compare_tol(&key, &values[i], &tol); }, pos);
}

// Treats values as ascending interval starts and returns the index of the interval holding x, or
// -1 when x lies before the first start.
int find_interval(int n, const double* values, double x) {
    if (n <= 0 || !values || x < values[0])
        return -1;
    // Only an x beyond the last value gets n - 1 when n > 1. An x equal to the last value falls in
    // the interval before it: for {0, 1, 2}, x = 2 gives 1 and x = 3 gives 2.
    if (x > values[n - 1] || n == 1)
        return n - 1;
    // The last start not after x, among the starts 0..n-2.
    int lo = 0;
    int hi = n - 2;
    while (lo < hi) {
        // Rounds up because lo = mid must make progress. With lo = 0 and hi = 1, rounding down
        // would probe 0 again and again.
        const int mid = lo + (hi - lo + 1) / 2;
        if (values[mid] <= x)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// ===========================================================================
// 2. Comparison helpers
// ===========================================================================

int bytes_compare(const void* a, const void* b, int n) {
    // Bytes compare as signed values, so 0x80 (-128) sorts before 0x01. The order therefore
    // differs from memcmp, and arrays sorted by one must not be searched with the other.
    const auto* x = static_cast<const signed char*>(a);
    const auto* y = static_cast<const signed char*>(b);
    for (int i = 0; i < n; ++i)
        if (x[i] != y[i])
            return x[i] - y[i];
    return 0;
}

int uint_compare(unsigned a, unsigned b) { return a < b ? -1 : (a > b ? 1 : 0); }

int uint_compare_ptr(const void* pa, const void* pb) {
    return uint_compare(*static_cast<const unsigned*>(pa), *static_cast<const unsigned*>(pb));
}

// Compares instead of subtracting, since a difference such as INT_MIN - 1 would overflow.
int int_compare(int a, int b) {
    if (a == b)
        return 0;
    return a > b ? 1 : -1;
}

int int_compare_ptr(const void* pa, const void* pb) {
    return int_compare(*static_cast<const int*>(pa), *static_cast<const int*>(pb));
}

int int_equal(int a, int b) { return a == b; }

int int_equal_ptr(const void* pa, const void* pb) {
    return *static_cast<const int*>(pa) == *static_cast<const int*>(pb);
}

// Matches the comparator signature of the searches, with the tolerance passed through the user
// data pointer. The bound is exclusive: a difference of exactly tol is not a match.
int double_compare_tol(const void* pkey, const void* pelem, void* ptol) {
    const double key = *static_cast<const double*>(pkey);
    const double elem = *static_cast<const double*>(pelem);
    const double tol = *static_cast<const double*>(ptol);
    if (std::fabs(key - elem) < tol)
        return 0;
    return elem < key ? 1 : -1;
}

// The bound is inclusive here, unlike in double_compare_tol. Closeness within a tolerance is not
// transitive: a may equal b and b equal c while a and c differ.
int double_compare_1e9(const void* pa, const void* pb) {
    const double a = *static_cast<const double*>(pa);
    const double b = *static_cast<const double*>(pb);
    if (std::fabs(a - b) <= CT_DOUBLE_TOL)
        return 0;
    return a > b ? 1 : -1;
}

// ===========================================================================
// 3. Sorted int sets
// ===========================================================================

int xar_int_sorted_insert_ex(int** p, int value, int unique, int* pos) {
    // Returns whether the value was there before the call, not whether it was inserted. A null
    // array is created first, and pos gets the place of the found or new element.
    if (!p)
        return 0;
    if (!*p && !xar_alloc_or_resize(p, 0, sizeof(int), 2))
        return 0;
    int at = 0;
    const int found = bisect(
        xar_count(*p), [&](int i) { return int_compare(value, (*p)[i]); }, &at);
    // With unique off, a duplicate goes in at the position of the equal element the bisection hit,
    // which keeps the array sorted.
    if (!(found && unique))
        xar_insert(p, at, 1, &value);
    if (pos)
        *pos = at;
    return found;
}

int xar_int_sorted_insert(int** p, int value) {
    return xar_int_sorted_insert_ex(p, value, 1, nullptr);
}

// Removes a single occurrence, so in an array built with duplicates the others stay.
int xar_int_sorted_remove(int** p, int value) {
    if (!p || !*p)
        return 0;
    const int at = int_bsearch(xar_count(*p), *p, value);
    if (at < 0)
        return 0;
    xar_remove(p, at, 1);
    return 1;
}

int xar_int_sorted_find(const int* arr, int value) {
    return int_bsearch(xar_count(arr), arr, value) >= 0;
}

// Sorts, then compacts in place and returns the number kept. Besides duplicates it drops each -1:
// {3, -1, 3, 1} becomes {1, 3}.
int xar_int_sort_unique(int** p) {
    if (!p || !*p || xar_count(*p) == 0)
        return 0;
    int* v = *p;
    const int n = xar_count(v);
    sort_ints(v, n);
    int kept = 0;
    // kept is at most i, so the writes do not overrun elements still to be read.
    for (int i = 0; i < n; ++i)
        if (v[i] != -1 && (kept == 0 || v[kept - 1] != v[i]))
            v[kept++] = v[i];
    xar_resize(p, kept);
    return kept;
}

// Differs from xar_int_sort_unique in keeping -1 as an ordinary value and in using an insertion
// sort.
int xar_int_sort_unique_adjacent(int** p) {
    if (!p || !*p || xar_count(*p) == 0)
        return 0;
    int* v = *p;
    const int n = xar_count(v);
    insertion_sort_ints(0, n - 1, v);
    int kept = 0;
    for (int i = 0; i < n; ++i)
        if (kept == 0 || v[kept - 1] != v[i])
            v[kept++] = v[i];
    xar_resize(p, kept);
    return kept;
}

// Both arrays must be sorted. Elements cancel one for one: {1, 2, 2, 3} minus {2} leaves {1, 2,
// 3}. The survivors are moved down inside the same array.
void xar_int_sorted_subtract(int** p, const int* b) {
    if (!p || !*p || !b)
        return;
    int* a = *p;
    const int na = xar_count(a);
    const int nb = xar_count(b);
    int i = 0, j = 0, kept = 0;
    while (i < na) {
        if (j < nb && b[j] < a[i]) {
            ++j;
        } else if (j < nb && b[j] == a[i]) {
            ++i;  // one removed for one equal element of b
            ++j;
        } else {
            a[kept++] = a[i++];
        }
    }
    xar_resize(p, kept);
}

// Walks two sorted arrays in step and pairs equal elements one for one, so {1, 2, 2} and {2, 2, 3}
// give {2, 2}.
void xar_int_sorted_intersect(const int* a, const int* b, int** p_out) {
    static int* sCommon = nullptr;  // process-wide, not reentrant
    if (!p_out)
        return;
    if (!sCommon)
        sCommon = static_cast<int*>(xar_alloc(0, sizeof(int), 4));
    // Empties the scratch array left from the last call but keeps it allocated for reuse.
    xar_resize(&sCommon, 0);
    const int na = xar_count(a);
    const int nb = xar_count(b);
    for (int i = 0, j = 0; i < na && j < nb;) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            xar_append(&sCommon, 1, &a[i]);
            ++i;
            ++j;
        }
    }
    const int n = xar_count(sCommon);
    // The output is resized only after both inputs have been read, so p_out may hold one of them.
    if (!xar_alloc_or_resize(p_out, n, sizeof(int), 4))
        return;
    if (n > 0)
        std::memcpy(*p_out, sCommon, sizeof(int) * static_cast<size_t>(n));
}

// Needs both arrays sorted: the smaller front element is skipped because nothing later in the
// other array can equal it. Stops at the first common value.
int xar_int_sorted_intersects(const int* a, const int* b) {
    const int na = xar_count(a);
    const int nb = xar_count(b);
    for (int i = 0, j = 0; i < na && j < nb;) {
        if (a[i] < b[j])
            ++i;
        else if (b[j] < a[i])
            ++j;
        else
            return 1;
    }
    return 0;
}

// A linear scan, so the array need not be sorted, unlike for xar_int_sorted_find.
int xar_int_index(int key, const int* arr) { return int_array_index(arr, key, xar_count(arr)); }

int xar_int_contains(int key, const int* arr) { return xar_int_index(key, arr) >= 0; }

// The count test makes this exact for arrays without duplicates: {1, 1} is no subset of {1},
// although its values all occur there. Order does not matter, at the cost of one scan of b for
// each element of a.
int xar_int_subset(const int* a, const int* b) {
    const int na = xar_count(a);
    if (xar_count(b) < na)
        return 0;
    for (int i = 0; i < na; ++i)
        if (!xar_int_contains(a[i], b))
            return 0;
    return 1;
}

// Orders by count before content, with the longer array first: {1, 2} against {5} gives 1 - 2 =
// -1. Content is looked at only when the counts are equal.
int xar_int_compare(const int* a, const int* b) {
    const int na = xar_count(a);
    const int nb = xar_count(b);
    if (na != nb)
        return nb - na;
    for (int i = 0; i < na; ++i)
        if (a[i] != b[i])
            return b[i] - a[i];
    return 0;
}

// Dictionary order: the first difference decides, and if there is none the shorter array comes
// first. So {1, 9} sorts before {2}, and {1} before {1, 9}.
int int_array_compare(const int* a, int na, const int* b, int nb) {
    const int n = na < nb ? na : nb;
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

int xar_int_lex_compare(const int* a, const int* b) {
    return int_array_compare(a, xar_count(a), b, xar_count(b));
}

// Equal arrays give 0 because a proper prefix must be shorter. An empty a is a proper prefix of
// any b that has elements.
int int_array_is_proper_prefix(const int* a, int na, const int* b, int nb) {
    if (na >= nb)
        return 0;
    for (int i = 0; i < na; ++i)
        if (a[i] != b[i])
            return 0;
    return 1;
}

void xar_int_fill(int* arr, int value) {
    const int n = xar_count(arr);
    for (int i = 0; i < n; ++i)
        arr[i] = value;
}

int int_array_index(const int* values, int key, int n) {
    if (!values)
        return -1;
    for (int i = 0; i < n; ++i)
        if (values[i] == key)
            return i;
    return -1;
}

int int_array_contains(const int* values, int key, int n) {
    return int_array_index(values, key, n) >= 0;
}

// ===========================================================================
// 4. Sorted sets of pointer values
// ===========================================================================

int ptrset_locate(uintptr_t** p, uintptr_t value, int insert, int* found) {
    if (!p) {
        if (found)
            *found = 0;
        return -1;
    }
    int at = 0;
    // Compares explicitly, since an unsigned difference would wrap and could not give a sign.
    const int hit = bisect(
        xar_count(*p), [&](int i) { return value < (*p)[i] ? -1 : (value > (*p)[i] ? 1 : 0); },
        &at);
    if (found)
        *found = hit;
    if (hit)
        return at;
    // The array is created only past this point, so a plain lookup leaves a null array null.
    if (!insert)
        return -1;
    if (!*p && !xar_alloc_or_resize(p, 0, sizeof(uintptr_t), 4))
        return -1;
    return xar_insert(p, at, 1, &value) ? at : -1;
}

// Returns the index whether the value is new or was already there; ptrset_add tells the two apart.
int ptrset_insert(uintptr_t** p, uintptr_t value) { return ptrset_locate(p, value, 1, nullptr); }

int ptrset_contains(uintptr_t** p, uintptr_t value) {
    int found = 0;
    ptrset_locate(p, value, 0, &found);
    return found;
}

int ptrset_find(uintptr_t** p, uintptr_t value) { return ptrset_locate(p, value, 0, nullptr); }

// Returns 1 when the value was already in the set and 0 otherwise, the reverse of a "was added"
// flag.
int ptrset_add(uintptr_t** p, uintptr_t value) {
    int found = 0;
    ptrset_locate(p, value, 1, &found);
    return found;
}

int ptrset_remove(uintptr_t** p, uintptr_t value) {
    const int at = ptrset_find(p, value);
    if (at < 0)
        return 0;
    xar_remove(p, at, 1);
    return 1;
}

// ===========================================================================
// 5. Sorted sets of elements of any size
// ===========================================================================

int xar_sorted_locate(void* p, const void* key, ct_compare_data_fn compare, int insert,
                      int* found) {
    // p is the address of the caller's array pointer, passed as void* so that one function serves
    // all element types. xar_insert gets p, not *holder, because growing may move the array.
    void** holder = static_cast<void**>(p);
    if (!holder || !*holder || !compare)
        return -1;
    int elemSize = 0, count = 0, maxCount = 0;
    xar_params(*holder, &elemSize, &count, nullptr, &maxCount);
    if (count == maxCount)
        return -2;
    // Without a match, at holds the insertion position, which keeps the array sorted when the key
    // is put in. With a match the stored element stays and the key is not copied over it.
    int at = 0;
    const int hit = binary_search(count, compare, elemSize, key, *holder, &at);
    if (found)
        *found = hit;
    if (hit)
        return at;
    if (!insert)
        return -1;
    return xar_insert(p, at, 1, key) ? at : -1;
}

int xar_sorted_insert(void* p, const void* key, ct_compare_data_fn compare) {
    return xar_sorted_locate(p, key, compare, 1, nullptr);
}

int xar_sorted_contains(void* p, const void* key, ct_compare_data_fn compare) {
    int found = 0;
    xar_sorted_locate(p, key, compare, 0, &found);
    return found;
}

int xar_sorted_find(void* p, const void* key, ct_compare_data_fn compare) {
    return xar_sorted_locate(p, key, compare, 0, nullptr);
}

// Like ptrset_add, returns 1 for a key that was already there and 0 otherwise.
int xar_sorted_add(void* p, const void* key, ct_compare_data_fn compare) {
    int found = 0;
    xar_sorted_locate(p, key, compare, 1, &found);
    return found;
}

int xar_sorted_remove(void* p, const void* key, ct_compare_data_fn compare) {
    const int at = xar_sorted_find(p, key, compare);
    if (at < 0)
        return 0;
    xar_remove(p, at, 1);
    return 1;
}

// Takes the element size from the caller because a null array cannot supply one; it is used only
// when the array has to be created.
int xar_sorted_insert_new(void* p, const void* key, int elem_size, ct_compare_data_fn compare) {
    void** holder = static_cast<void**>(p);
    if (!holder || elem_size < 1)
        return 0;
    if (!*holder && !xar_alloc_or_resize(p, 0, elem_size, 2))
        return 0;
    return xar_sorted_add(p, key, compare);
}

// Searches only the elements from start on. The position written to pos counts from start, so
// callers must add start to get an array index.
int xar_sorted_find_w_start(const void* arr, ct_compare_data_fn compare, const void* key,
                            void* user, int start, int* pos) {
    int elemSize = 0, count = 0;
    if (arr)
        xar_params(arr, &elemSize, &count, nullptr, nullptr);
    // Start 0 is accepted even for an empty array. Any other start must name an existing element,
    // so start == count is an error.
    if (start != 0 && (start < 0 || start >= count)) {
        dbg_err_crash("xar_sorted_find_w_start", "invalid start index!");
        if (pos)
            *pos = 0;
        return 0;
    }
    if (!compare)
        count = 0;
    return bisect(
        count - start, [&](int i) { return compare(key, elemAt(arr, start + i, elemSize), user); },
        pos);
}

int xar_sorted_find_user(const void* arr, ct_compare_data_fn compare, const void* key, void* user,
                         int* pos) {
    return xar_sorted_find_w_start(arr, compare, key, user, 0, pos);
}

// Returns 1 only when an element was inserted, unlike xar_sorted_add. pos is written even when a
// duplicate is refused, and then gives the place of the existing element.
int xar_sorted_insert_user(void* p, ct_compare_data_fn compare, const void* key, void* user,
                           int allow_dup, int* pos) {
    void** holder = static_cast<void**>(p);
    if (!holder || !*holder)
        return 0;
    int at = 0;
    const int found = xar_sorted_find_user(*holder, compare, key, user, &at);
    if (pos)
        *pos = at;
    if (found && !allow_dup)
        return 0;
    return xar_insert(p, at, 1, key) ? 1 : 0;
}

// Removes one element of the array for each equal element of b and returns the count left. Both
// must be sorted by compare, because the search resumes at `from` and does not look at what lies
// before it.
int subtract_arrays(void* p, const void* b, ct_compare_data_fn compare) {
    void** holder = static_cast<void**>(p);
    if (!holder || !b) {
        dbg_err_crash("subtract_arrays", "Invalid Input");
        return holder ? xar_count(*holder) : 0;
    }
    if (!*holder || !compare)
        return xar_count(*holder);
    int elemSize = 0, nb = 0;
    xar_params(b, &elemSize, &nb, nullptr, nullptr);
    int from = 0;
    // The count is read again in each round because removals shrink the array. Stopping at from ==
    // count also keeps the start index valid for the next search.
    for (int j = 0; j < nb && from < xar_count(*holder); ++j) {
        int offset = 0;
        const int found = xar_sorted_find_w_start(*holder, compare, elemAt(b, j, elemSize), nullptr,
                                                  from, &offset);
        // The offset counts from `from`. After a miss it is the insertion position, and everything
        // before it is smaller than this element of b and so than the later ones.
        from += offset;
        if (!found)
            continue;
        // Remove the first of a run of equal elements, so that later equal
        // elements of b still find the rest of the run after `from`.
        const char* key = elemAt(b, j, elemSize);
        // The bisection may hit the middle of a run. For {1, 2, 2, 2} minus {2, 2}, the first hit
        // is index 1; removing there leaves {1, 2, 2}, and the second 2 is found from index 1
        // again.
        while (from > 0 && compare(key, elemAt(*holder, from - 1, elemSize), nullptr) == 0)
            --from;
        xar_remove(p, from, 1);
    }
    return xar_count(*holder);
}

// ===========================================================================
// 6. Function tables
// ===========================================================================

ct_func functab_lookup(const functab_entry* table, int key) {
    if (!table)
        return nullptr;
    for (; table->func; ++table)
        if (table->key == key)
            return table->func;
    return nullptr;
}

// Expects record i to have key i, and ends the table at key -1 instead of at a null func as
// functab_lookup does.
ct_func get_func_from_functab(const functab_entry* table, int key) {
    if (!table)
        return nullptr;
    if (key >= 0) {
        // The record at position key is looked at only when no earlier record
        // ends the table, so a short table is never read past its end.
        int i = 0;
        while (i < key && table[i].key != -1)
            ++i;
        if (i == key && table[key].key == key)
            return table[key].func;
    }
    // Reached when the key is not at its own position, which includes negative keys. If the
    // reporter returns, a linear search still finds a misplaced record.
    dbg_err_crash("get_func_from_functab", "functable[key].key != key:  fix the fucntable.");
    for (; table->key != -1; ++table)
        if (table->key == key)
            return table->func;
    return nullptr;
}

// ===========================================================================
// 7. Doubles with tolerance
// ===========================================================================

int xar_double_insert_tol(double x, double** p) {
    if (!p)
        return 0;
    if (!*p && !xar_alloc_or_resize(p, 0, sizeof(double), 8))
        return 0;
    const int n = xar_count(*p);
    int i = 0;
    // Skips the elements at or below x by at least the tolerance, leaving i at the first that is
    // close to x or above it. This is a linear walk, not a bisection.
    while (i < n && !((*p)[i] + CT_DOUBLE_TOL > x))
        ++i;
    if (i < n && !(x < (*p)[i] - CT_DOUBLE_TOL))
        return 0;  // within the tolerance of an element
    // Inserting before the first larger element keeps the array ascending. The result is 1 only if
    // x was added.
    return xar_insert(p, i, 1, &x) ? 1 : 0;
}

// Merges ascending values into an ascending array and returns the new count. For {1, 5}, values
// {1.1, 3, 3} and tol 0.5, 1.1 is skipped as close to 1, while both 3s go in because new values
// are not compared with each other: {1, 3, 3, 5}.
int xar_double_merge_tol(double** p, const double* values, int n, double tol) {
    if (!p)
        return 0;
    if (!values || n <= 0)
        return xar_count(*p);
    if (!*p && !xar_alloc_or_resize(p, 0, sizeof(double), 8))
        return 0;
    const int old = xar_count(*p);
    // The result is built apart because the old elements are read from *p until the walk ends.
    std::vector<double> merged;
    merged.reserve(static_cast<size_t>(old + n));
    int i = 0;
    for (int j = 0; j < n; ++j) {
        const double v = values[j];
        while (i < old && (*p)[i] < v - tol)
            merged.push_back((*p)[i++]);
        // Only the elements that were there before count: a value within tol
        // of one of them is skipped.
        if (i < old && std::fabs((*p)[i] - v) <= tol)
            continue;
        // Matters when a value is lower than the one before it, since the walk may already have
        // passed the old element close to it.
        if (i > 0 && std::fabs((*p)[i - 1] - v) <= tol)
            continue;
        merged.push_back(v);
    }
    while (i < old)
        merged.push_back((*p)[i++]);
    const int total = static_cast<int>(merged.size());
    // A nonzero result means the resize failed; the merged values are then dropped and the current
    // count is returned.
    if (xar_resize(p, total) != 0)
        return xar_count(*p);
    std::memcpy(*p, merged.data(), sizeof(double) * merged.size());
    return total;
}

// ===========================================================================
// 8. Merges
// ===========================================================================

namespace {

// Walks two sorted sequences of na and nb elements; cmp(i, j) compares
// element i of A with element j of B; emit(r, fromA, index) is called once
// per emitted element.
template <typename Cmp, typename Emit>
int mergeWalk(int na, int nb, Cmp cmp, Emit emit) {
    // Equal elements are emitted once, from A, and both sides advance. {1, 2, 2} and {2, 3} give
    // 1, 2, 2, 3: the first 2 of A pairs with the 2 of B, the second stands alone. Four elements
    // are emitted.
    int i = 0, j = 0, emitted = 0;
    while (i < na || j < nb) {
        int r;
        // cmp runs only while both sides have elements. Once one side is used up, a fixed -1 or 1
        // drains the other.
        if (i < na && j < nb)
            r = cmp(i, j);
        else
            r = i < na ? -1 : 1;
        if (r <= 0)
            emit(r, true, i);
        else
            emit(r, false, j);
        ++emitted;
        if (r >= 0)
            ++j;
        if (r <= 0)
            ++i;
    }
    return emitted;
}

// The defaults describe a null array: no elements, and a growth step that is valid for an
// allocation.
struct XarInfo {
    int elemSize = 0;
    int count = 0;
    int growth = 1;
};

XarInfo infoOf(const void* arr) {
    XarInfo info;
    if (arr)
        xar_params(arr, &info.elemSize, &info.count, &info.growth, nullptr);
    if (info.growth < 1)
        info.growth = 1;
    return info;
}

// One merge step's result: the emitted element and the comparison.
struct Emitted {
    // Points into an input array and owns nothing, so it is valid only until that array is resized
    // or freed.
    const void* at;
    int r;  // > 0: from B, else from A
};

// The merge of two expandable arrays. Unequal element sizes are reported;
// each input is still walked with its own size, so nothing is read past it.
std::vector<Emitted> mergeXars(const void* a, const void* b, ct_compare2_user_fn compare,
                               void* user, const char* name) {
    const XarInfo ia = infoOf(a), ib = infoOf(b);
    if (a && b && ia.elemSize != ib.elemSize)
        err_crash(name, "unequal size");
    // Without a comparator the result is empty, even if the arrays have elements.
    std::vector<Emitted> out;
    if (!compare)
        return out;
    out.reserve(static_cast<size_t>(ia.count + ib.count));
    // The lambdas only record addresses and results, so each public merge can decide what to store
    // without walking the inputs again.
    mergeWalk(
        ia.count, ib.count,
        [&](int i, int j) {
            return compare(elemAt(a, i, ia.elemSize), elemAt(b, j, ib.elemSize), user);
        },
        [&](int r, bool fromA, int k) {
            out.push_back({fromA ? elemAt(a, k, ia.elemSize) : elemAt(b, k, ib.elemSize), r});
        });
    return out;
}

// An empty array of elem_size held at p (made, or emptied and kept when its
// element size fits).
bool freshArray(void* p, int elemSize, int growth) {
    // An array of another element size is freed rather than emptied, since its slots would not fit
    // the new elements.
    void** holder = static_cast<void**>(p);
    if (*holder && elemSizeOf(*holder) != elemSize)
        xar_free(p);
    if (*holder)
        return xar_resize(p, 0) == 0;
    return xar_alloc_or_resize(p, 0, elemSize, growth) != nullptr;
}

// Copies `size` bytes from an element of srcSize bytes (zeros past it).
void copyElement(void* dst, const void* src, int size, int srcSize) {
    // The copy stops at the smaller size, so neither src nor dst is overrun. Going from 2 bytes to
    // 4 copies 2 and zeroes 2; from 8 to 4 it copies the first 4.
    const int n = srcSize < size ? srcSize : size;
    if (n > 0)
        std::memcpy(dst, src, static_cast<size_t>(n));
    if (n < size)
        std::memset(static_cast<char*>(dst) + (n > 0 ? n : 0), 0,
                    static_cast<size_t>(size - (n > 0 ? n : 0)));
}

// Carries a comparator without user data through the user pointer, so that mergeXars needs only
// one comparator type. A struct is used because a function pointer does not portably convert to
// void*.
struct TwoCompare {
    ct_compare2_fn compare;
};

int twoCompare(const void* ea, const void* eb, void* user) {
    return static_cast<TwoCompare*>(user)->compare(ea, eb);
}

}  // namespace

// Stores just the first sizeof(int) bytes of each merged element, which suits ints or records that
// begin with an int key. Shorter elements are padded with zero bytes.
int merge_sorted_xarrays(const void* a, const void* b, ct_compare2_fn compare, int** p_out) {
    const XarInfo ia = infoOf(a), ib = infoOf(b);
    TwoCompare two{compare};
    const std::vector<Emitted> merged =
        mergeXars(a, b, compare ? twoCompare : nullptr, &two, "merge_sorted_xarrays");
    if (!p_out || !compare)
        return 0;
    // The merged list still points into a and b here, so p_out must not hold either of them.
    if (!freshArray(p_out, sizeof(int), ia.growth > ib.growth ? ia.growth : ib.growth))
        return 0;
    for (const Emitted& e : merged) {
        int first = 0;
        copyElement(&first, e.at, sizeof(int), e.r > 0 ? ib.elemSize : ia.elemSize);
        xar_append(p_out, 1, &first);
    }
    return static_cast<int>(merged.size());
}

// Outputs the addresses of the merged elements, not copies, so the result is usable only while a
// and b stay unchanged. p_cmp, if given, gets a parallel array: below 0 for an element of A alone,
// above 0 for B, 0 for a pair.
int merge_sorted_xarrays_ex(const void* a, const void* b, ct_compare2_user_fn compare, void* user,
                            void*** p_out, int** p_cmp) {
    const XarInfo ia = infoOf(a), ib = infoOf(b);
    const std::vector<Emitted> merged = mergeXars(a, b, compare, user, "merge_sorted_xarrays");
    if (!p_out || !compare)
        return 0;
    if (!freshArray(p_out, sizeof(void*), ia.growth > ib.growth ? ia.growth : ib.growth))
        return 0;
    if (p_cmp && !freshArray(p_cmp, sizeof(int), 1))
        return 0;
    for (const Emitted& e : merged) {
        xar_append(p_out, 1, &e.at);
        if (p_cmp)
            xar_append(p_cmp, 1, &e.r);
    }
    return static_cast<int>(merged.size());
}

// Outputs copies of the elements, so the result does not depend on a and b afterwards.
int merge_sorted_xarrays_copy(const void* a, const void* b, ct_compare2_user_fn compare, void* user,
                              void* p_out, int** p_cmp) {
    const XarInfo ia = infoOf(a), ib = infoOf(b);
    const std::vector<Emitted> merged = mergeXars(a, b, compare, user, "merge_sorted_xarrays");
    if (!p_out || !compare)
        return 0;
    if (p_cmp && !freshArray(p_cmp, sizeof(int), 1))
        return 0;
    // A's element size decides for the output when a is not null; elements of B are then cut or
    // zero-padded to it by copyElement.
    const int size = a ? ia.elemSize : (b ? ib.elemSize : static_cast<int>(sizeof(int)));
    const int n = static_cast<int>(merged.size());
    void* copy = xar_alloc(0, size, 1);
    if (copy && n > 0 && xar_resize(&copy, n) == 0)
        for (int i = 0; i < n; ++i) {
            const Emitted& e = merged[static_cast<size_t>(i)];
            copyElement(static_cast<char*>(copy) + static_cast<size_t>(i) * size, e.at, size,
                        e.r > 0 ? ib.elemSize : ia.elemSize);
            if (p_cmp)
                xar_append(p_cmp, 1, &e.r);
        }
    *static_cast<void**>(p_out) = copy;
    // The new array replaces the pointer in *p_out without freeing what it held, so a caller with
    // an array there must keep another reference to it.
    return xar_count(copy);
}

int xar_merge_into(void* p, const void* b, ct_compare2_user_fn compare) {
    void** holder = static_cast<void**>(p);
    if (!holder)
        return 0;
    if (!*holder || xar_count(*holder) == 0 || xar_count(b) == 0)
        return xar_count(*holder);
    // The merge goes to a new array because the recorded addresses point into *holder. The old
    // array can be freed only once the elements have been copied.
    void* merged = nullptr;
    const int n = merge_sorted_xarrays_copy(*holder, b, compare, nullptr, &merged, nullptr);
    xar_free(p);
    *holder = merged;
    return n;
}

namespace {

// Properties of a chunked array, which is an array of pointers to chunk arrays. An elemSize of 0
// means that there was no chunk to ask.
struct HarInfo {
    int elemSize = 0;
    int total = 0;
    int step = 1;
};

HarInfo harInfoOf(const har h) {
    HarInfo info;
    if (!h)
        return info;
    int chunks = 0;
    // Called on the outer array, this gives the number of chunks, not of elements; har_total
    // supplies the element count.
    xar_params(h, nullptr, &chunks, &info.step, nullptr);
    if (info.step < 1)
        info.step = 1;
    if (chunks > 0)
        info.elemSize = elemSizeOf(h[chunks - 1]);
    info.total = har_total(h);
    return info;
}

// har_access takes the address of a changeable handle, hence the cast. Callers stay below the
// total, so the index names an existing element.
const void* harAt(const har& h, int index) { return har_access(const_cast<har*>(&h), 0, index, 1); }

// A new chunked array holding the n values of src (elemSize bytes each).
har harFrom(const void* src, int n, int elemSize, int step) {
    // The step is raised to at least 1.
    har out = har_alloc(0, elemSize, step < 1 ? 1 : step);
    if (!out || har_resize(&out, n) != 0)
        return out;
    for (int i = 0; i < n; ++i)
        std::memcpy(har_access(&out, 0, i, 1), static_cast<const char*>(src) + i * elemSize,
                    static_cast<size_t>(elemSize));
    return out;
}

// The merge of two chunked arrays (elements reached through their own
// chunks, so unequal sizes never read past an element's array).
std::vector<Emitted> mergeHars(const har a, const har b, ct_compare2_user_fn compare, void* user) {
    // A size of 0 means an input without chunks, so it does not count as a mismatch.
    const HarInfo ia = harInfoOf(a), ib = harInfoOf(b);
    if (ia.elemSize > 0 && ib.elemSize > 0 && ia.elemSize != ib.elemSize)
        err_crash("merge_sorted_harrays", "unequal size");
    std::vector<Emitted> out;
    if (!compare)
        return out;
    mergeWalk(
        ia.total, ib.total, [&](int i, int j) { return compare(harAt(a, i), harAt(b, j), user); },
        [&](int r, bool fromA, int k) {
            out.push_back({fromA ? harAt(a, k) : harAt(b, k), r});
        });
    return out;
}

}  // namespace

// The chunked counterpart of merge_sorted_xarrays_ex: *p_out gets element addresses that stay tied
// to a and b, and *p_cmp the comparison results.
int merge_sorted_harrays(const har a, const har b, ct_compare2_user_fn compare, void* user,
                         har* p_out, har* p_cmp) {
    const HarInfo ia = harInfoOf(a), ib = harInfoOf(b);
    const std::vector<Emitted> merged = mergeHars(a, b, compare, user);
    if (!p_out || !compare)
        return 0;
    const int n = static_cast<int>(merged.size());
    // The two fields of each entry are split into separate contiguous lists because harFrom copies
    // from a plain array of equal-sized values.
    std::vector<const void*> addresses;
    std::vector<int> results;
    for (const Emitted& e : merged) {
        addresses.push_back(e.at);
        results.push_back(e.r);
    }
    const int step = ia.step > ib.step ? ia.step : ib.step;
    // Frees the previous output first. The addresses collected above point into a and b, so
    // neither may be held by p_out or p_cmp.
    har_free(p_out);
    *p_out = harFrom(addresses.data(), n, sizeof(void*), step);
    if (p_cmp) {
        har_free(p_cmp);
        *p_cmp = harFrom(results.data(), n, sizeof(int), step);
    }
    return n;
}

// Unlike merge_sorted_harrays, copies the elements themselves, so the result outlives the inputs.
int merge_sorted_harrays_copy(const har a, const har b, ct_compare2_user_fn compare, void* user,
                              har* p_out, har* p_cmp) {
    const HarInfo ia = harInfoOf(a), ib = harInfoOf(b);
    const std::vector<Emitted> merged = mergeHars(a, b, compare, user);
    if (!p_out || !compare)
        return 0;
    // An input without chunks has no element size of its own.
    int size = ia.elemSize;
    if (size < 1)
        size = ib.elemSize;
    if (size < 1)
        size = sizeof(int);
    const int n = static_cast<int>(merged.size());
    // The step is the full merged count, or 1 for an empty result because a step of 0 would not be
    // valid.
    har copy = har_alloc(0, size, n > 0 ? n : 1);
    if (copy && har_resize(&copy, n) == 0)
        for (int i = 0; i < n; ++i) {
            const Emitted& e = merged[static_cast<size_t>(i)];
            copyElement(har_access(&copy, 0, i, 1), e.at, size,
                        e.r > 0 ? ib.elemSize : ia.elemSize);
        }
    // Freed only after the copying is done, so p_out may hold one of the inputs.
    har_free(p_out);
    *p_out = copy;
    if (p_cmp) {
        std::vector<int> results;
        for (const Emitted& e : merged)
            results.push_back(e.r);
        har_free(p_cmp);
        *p_cmp = harFrom(results.data(), n, sizeof(int), ia.step > ib.step ? ia.step : ib.step);
    }
    return n;
}

// Searches in two stages: the first elements of the chunks select one chunk, then a bisection runs
// inside it. Returns the index over all chunks, or -1; sub and offset are written only on a hit.
int har_sorted_find(ct_compare_fn compare, const void* key, const har h, int elem_size, int* sub,
                    int* offset) {
    if (!compare || !h || elem_size < 1)
        return -1;
    int chunks = 0;
    xar_params(h, nullptr, &chunks, nullptr, nullptr);
    int candidate = 0;
    int before = 0;  // elements in the chunks before the candidate
    if (chunks > 1 && xar_count(h[0]) > 0) {
        // A chunk's address is that of its first element, so h[0] can go straight to compare.
        if (compare(key, h[0]) == 0) {
            if (sub)
                *sub = 0;
            if (offset)
                *offset = 0;
            return 0;
        }
        int passed = xar_count(h[0]);
        for (int s = 1; s < chunks; ++s) {
            const int n = xar_count(h[s]);
            // An empty chunk has no first element to compare and adds nothing to the index.
            if (n == 0)
                continue;
            const int r = compare(key, h[s]);
            if (r == 0) {
                if (sub)
                    *sub = s;
                if (offset)
                    *offset = 0;
                return passed;
            }
            // The key lies before this chunk's first element, so it can only be in the candidate
            // chosen earlier.
            if (r < 0)
                break;
            // The key lies after this chunk's first element, so this chunk replaces the earlier
            // candidate. passed grows only afterwards, which leaves before as the count ahead of
            // the chunk.
            candidate = s;
            before = passed;
            passed += n;
        }
    }
    if (chunks < 1)
        return -1;
    const void* chunk = h[candidate];
    int at = 0;
    if (!bisect(
            xar_count(chunk), [&](int i) { return compare(key, elemAt(chunk, i, elem_size)); },
            &at))
        return -1;
    if (sub)
        *sub = candidate;
    if (offset)
        *offset = at;
    // For chunks {1, 3}, {5, 7}, {9} and key 7, the walk stops at 9 with candidate 1 and before =
    // 2. The bisection gives at = 1, so the result is 3.
    return before + at;
}
