// Bisection, sorted sets, set operations and merges: the documented examples
// as tables, and seeded differential runs against the standard library's
// algorithms (the seed is printed on failure).
//
// Divisions, in order:
//   1. The documented examples
//   2. Differential runs

#include "coretools/bsearch.h"

#include "ct_reports.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using cttest::ReportCapture;

// An int array holding the values (freed with the object).
class IntXar {
public:
    // The array starts with no elements and is then filled by appending. Appending takes the
    // address of the pointer because growth may move the array.
    explicit IntXar(const std::vector<int>& values = {}, int growth = 4)
        : mArr(static_cast<int*>(xar_alloc(0, sizeof(int), growth))) {
        // An empty vector may have a null data pointer, so the append is skipped.
        if (!values.empty())
            xar_append(&mArr, static_cast<int>(values.size()), values.data());
    }
    ~IntXar() { xar_free(&mArr); }
    // A copy would hold the same pointer, and the array would be freed twice.
    IntXar(const IntXar&) = delete;
    IntXar& operator=(const IntXar&) = delete;
    // This returns a reference to the pointer itself, so &a.get() can be passed to functions that
    // replace the array, and the destructor then frees the current one.
    int*& get() { return mArr; }
    std::vector<int> values() const { return std::vector<int>(mArr, mArr + xar_count(mArr)); }

private:
    int* mArr;
};

// The library takes comparisons in several shapes: key and element with a user pointer, two
// elements, and two elements with a user pointer. All three here compare ints and ignore the user
// pointer.
int keyCompare(const void* key, const void* elem, void*) { return int_compare_ptr(key, elem); }
int keyCompare2(const void* a, const void* b) { return int_compare_ptr(a, b); }
int keyCompareUser(const void* a, const void* b, void*) { return int_compare_ptr(a, b); }

// Values run from -(range / 3) to range - range / 3 - 1, so a range of 30 gives -10 to 19. The
// range is small beside the usual length, which makes duplicates common. It must be positive
// because it is used as a divisor.
std::vector<int> sortedRandom(std::mt19937& random, int n, int range) {
    std::vector<int> v(static_cast<size_t>(n));
    for (int& x : v)
        x = static_cast<int>(random() % static_cast<unsigned>(range)) - range / 3;
    std::sort(v.begin(), v.end());
    return v;
}

// ===========================================================================
// 1. The documented examples
// ===========================================================================

TEST(Bisection, DocumentedExamples) {
    // The field pos is the index of a match or, when found is 0, the place where the key would
    // have to be inserted.
    struct Row {
        std::vector<int> values;
        int key;
        int found;
        int pos;
    };
    // Key 5 belongs before the 7, so its position is 2, and key 9 gives 3, one past the end. Among
    // three equal values the search answers 1, the middle one it meets first, and not the first of
    // the run.
    const std::vector<Row> rows = {
        {{1, 3, 7}, 5, 0, 2}, {{1, 3, 7}, 0, 0, 0}, {{1, 3, 7}, 9, 0, 3},
        {{1, 3, 7}, 3, 1, 1}, {{2, 2, 2}, 2, 1, 1}, {{}, 4, 0, 0},
    };
    for (const Row& row : rows) {
        // No row expects -9, so a position that was not written is noticed.
        int pos = -9;
        EXPECT_EQ(binary_search(static_cast<int>(row.values.size()), keyCompare, sizeof(int),
                                &row.key, row.values.data(), &pos),
                  row.found)
            << row.key;
        EXPECT_EQ(pos, row.pos) << row.key;
    }
    // The index variants answer -1 for a miss, and a count of zero or below gives the same without
    // touching the null pointers.
    EXPECT_EQ(binary_search_index(-3, keyCompare, sizeof(int), &rows[0].key, nullptr), -1);
    EXPECT_EQ(binary_search_user(0, nullptr, nullptr, nullptr, 4), -1);
}

TEST(Bisection, DoublesWithTolerance) {
    const double values[] = {0.5, 1.0, 2.0};
    int pos = -1;
    // A tolerance of 0.0 stands for a default and not for exact comparison: a difference of 5e-10
    // still matches, while 2e-9 does not and gives the insertion place 2.
    EXPECT_EQ(double_bsearch_tol(3, values, 1.0000000005, 0.0, &pos), 1);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(double_bsearch_tol(3, values, 1.000000002, 0.0, &pos), 0);
    EXPECT_EQ(pos, 2);
    // The key differs from 1.0 by 0.1, which is within the given 0.2.
    EXPECT_EQ(double_bsearch_tol(3, values, 1.1, 0.2, &pos), 1);
    // A tolerance that is not a number matches nothing here, but the insertion place for 1.5 is
    // still worked out.
    EXPECT_EQ(double_bsearch_tol(3, values, 1.5, std::nan(""), &pos), 0);
    EXPECT_EQ(pos, 2);
    const double a = 1.0, b = 1.0 + 5e-10, c = 1.0 + 2e-9;
    EXPECT_EQ(double_compare_1e9(&a, &b), 0);
    EXPECT_EQ(double_compare_1e9(&c, &a), 1);
    EXPECT_EQ(double_compare_1e9(&a, &c), -1);
}

TEST(FindInterval, DocumentedExamples) {
    const double three[] = {0, 1, 2};
    const double one[] = {4};
    struct Row {
        const double* values;
        int n;
        double x;
        int want;
    };
    // The answer is the index of the last value not above x, or -1 below the first. The last
    // interval also includes its upper end, so x = 2 in {0, 1, 2} gives 1, while 2.5 lies beyond
    // it and gives 2. A single value has no interval before it, so both 4 and 5 give 0.
    const Row rows[] = {
        {three, 3, -0.5, -1}, {three, 3, 2.5, 2}, {three, 3, 2, 1}, {three, 3, 0.5, 0},
        {three, 3, 0, 0},     {three, 3, 1, 1},   {one, 1, 4, 0},   {one, 1, 5, 0},
        {one, 1, 3, -1},      {three, 0, 1, -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(find_interval(row.n, row.values, row.x), row.want) << row.n << " " << row.x;
}

TEST(ComparisonHelpers, Table) {
    // As a signed byte 0x90 is -112 and sorts before 'c', which is 99. An unsigned comparison such
    // as memcmp would order them the other way.
    const char x[] = {'a', 'b', static_cast<char>(0x90)};
    const char y[] = {'a', 'b', 'c'};
    EXPECT_LT(bytes_compare(x, y, 3), 0);  // signed bytes: 0x90 is negative
    EXPECT_EQ(bytes_compare(x, y, 2), 0);
    EXPECT_EQ(uint_compare(0xFFFFFFFFu, 1u), 1);
    EXPECT_EQ(int_compare(-1, 1), -1);
    EXPECT_EQ(int_compare(2, 2), 0);
    EXPECT_EQ(int_equal(3, 3), 1);
    const int m = -1, one = 1;
    // Read as unsigned, the bytes of -1 are 0xFFFFFFFF, so it compares greater than 1; the signed
    // helper below gives the opposite answer for the same memory.
    EXPECT_EQ(uint_compare_ptr(&m, &one), 1);
    EXPECT_EQ(int_compare_ptr(&m, &one), -1);
    EXPECT_EQ(int_equal_ptr(&m, &m), 1);
}

TEST(IntSets, DocumentedExamplesAndEdges) {
    IntXar a({3, -1, 3, 1});
    // This sort drops -1 as well as duplicates, so four values become {1, 3}. The return value is
    // the new count.
    EXPECT_EQ(xar_int_sort_unique(&a.get()), 2);
    EXPECT_EQ(a.values(), (std::vector<int>{1, 3}));
    int* none = nullptr;
    EXPECT_EQ(xar_int_sort_unique(&none), 0);

    IntXar adj({3, -1, 3, 1, -1});
    // The adjacent variant keeps -1 and removes just the repeats.
    EXPECT_EQ(xar_int_sort_unique_adjacent(&adj.get()), 3);
    EXPECT_EQ(adj.values(), (std::vector<int>{-1, 1, 3}));

    int* made = nullptr;
    int pos = -1;
    // The result tells whether the value was already there: 0 for the insertion that also creates
    // the array, then 1 with nothing added.
    EXPECT_EQ(xar_int_sorted_insert_ex(&made, 5, 1, &pos), 0);
    EXPECT_EQ(xar_int_sorted_insert_ex(&made, 5, 1, &pos), 1);
    EXPECT_EQ(xar_count(made), 1);
    // With the third argument 0 the result is still 1, because the value was present, but a second
    // 5 goes in and the count becomes 2.
    EXPECT_EQ(xar_int_sorted_insert_ex(&made, 5, 0, &pos), 1);  // duplicates allowed
    EXPECT_EQ(xar_count(made), 2);
    int growth = 0;
    // Arrays that the insertion creates itself have a growth of 2. Null is passed for the
    // parameters that are not wanted.
    xar_params(made, nullptr, nullptr, &growth, nullptr);
    EXPECT_EQ(growth, 2);
    xar_free(&made);

    IntXar u({1, 2, 2, 3}), v({1, 2, 3});
    EXPECT_EQ(xar_int_subset(v.get(), u.get()), 1);
    EXPECT_EQ(xar_int_subset(u.get(), v.get()), 0);  // b shorter than a
    // The sign runs second minus first, and the counts are compared before the elements: 3 - 4
    // gives -1 here. With equal counts below, the first difference gives 5 - 2 = 3.
    EXPECT_EQ(xar_int_compare(u.get(), v.get()), -1);
    IntXar w({1, 5, 3});
    EXPECT_EQ(xar_int_compare(v.get(), w.get()), 3);
    // Here the elements decide first, in the usual direction: at index 2 the 3 is greater than the
    // 2, although the first array is shorter.
    EXPECT_EQ(xar_int_lex_compare(v.get(), u.get()), 1);
    EXPECT_EQ(int_array_compare(u.get(), 2, u.get(), 3), -1);
    // {1, 2} begins {1, 2, 3}. The next call fails because a proper prefix must be shorter and
    // because {1, 2, 2} differs in its last value.
    EXPECT_EQ(int_array_is_proper_prefix(u.get(), 2, v.get(), 3), 1);
    EXPECT_EQ(int_array_is_proper_prefix(u.get(), 3, v.get(), 3), 0);
    // The array {1, 5, 3} is not sorted, so these two look-ups cannot rely on bisection.
    EXPECT_EQ(xar_int_index(3, w.get()), 2);
    EXPECT_EQ(xar_int_contains(4, w.get()), 0);
    xar_int_fill(w.get(), 7);
    EXPECT_EQ(w.values(), (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(int_array_index(nullptr, 1, 3), -1);
}

TEST(ElementSets, FullArrayAnswersMinusTwo) {
    // Lowering the limit to 3 makes an array of three elements full without allocating a huge one.
    const int previous = btkXarSetCountLimit(3);
    int* arr = static_cast<int*>(xar_alloc(0, sizeof(int), 1));
    const int values[] = {1, 2, 3};
    xar_append(&arr, 3, values);
    int found = -7;
    const int two = 2;
    // The key 2 is present, yet with 0 as the fourth argument the call still needs room for
    // another element. The answer -2 marks a full array, as distinct from -1 for a null one.
    EXPECT_EQ(xar_sorted_locate(&arr, &two, keyCompare, 0, &found), -2);
    EXPECT_EQ(found, -7);  // untouched
    // The limit applies to the whole process, so it must be restored before other tests grow their
    // arrays.
    btkXarSetCountLimit(previous);
    EXPECT_EQ(xar_sorted_locate(nullptr, &two, keyCompare, 1, &found), -1);
    xar_free(&arr);
}

TEST(ElementSets, SubtractArraysAndReports) {
    IntXar a({1, 2, 2, 3}), b({2});
    // Each element of b cancels one equal element of a, so one of the two 2s remains. The return
    // value is the count left.
    EXPECT_EQ(subtract_arrays(&a.get(), b.get(), keyCompare), 3);
    EXPECT_EQ(a.values(), (std::vector<int>{1, 2, 3}));

    ReportCapture reports;
    // A null second array is reported and leaves the first unchanged, so the count is still 3.
    EXPECT_EQ(subtract_arrays(&a.get(), nullptr, keyCompare), 3);
    EXPECT_TRUE(reports.reported("subtract_arrays", "Invalid Input"));
    int pos = 0;
    const int key = 2;
    EXPECT_EQ(xar_sorted_find_w_start(a.get(), keyCompare, &key, nullptr, 5, &pos), 0);
    EXPECT_TRUE(reports.reported("xar_sorted_find_w_start", "invalid start index!"));
    // The search covers {2, 3}, the part from index 1 on, so the key 2 is found at 0; a caller has
    // to add the start to get the index in the whole array.
    EXPECT_EQ(xar_sorted_find_w_start(a.get(), keyCompare, &key, nullptr, 1, &pos), 1);
    EXPECT_EQ(pos, 0);  // relative to the start
}

TEST(FuncTables, LookupAndRepair) {
    ct_func f0 = [] {};
    ct_func f1 = [] {};
    ct_func f2 = [] {};
    // The entry with key -1 ends the table; no length is passed, so a table without it could not
    // be searched. Keys 0 and 1 equal their indexes, but 5 sits at index 2, which separates the
    // two look-ups below.
    const functab_entry table[] = {{0, f0}, {1, f1}, {5, f2}, {-1, nullptr}};
    EXPECT_EQ(functab_lookup(table, 5), f2);
    EXPECT_EQ(functab_lookup(table, 4), nullptr);
    EXPECT_EQ(functab_lookup(nullptr, 4), nullptr);
    ReportCapture reports;
    // This look-up expects the key to be its own index. Key 1 is, so nothing is reported; key 5 is
    // not, so it is reported and then found by searching.
    EXPECT_EQ(get_func_from_functab(table, 1), f1);
    EXPECT_EQ(reports.take(), "");
    EXPECT_EQ(get_func_from_functab(table, 5), f2);
    EXPECT_TRUE(reports.reported("get_func_from_functab", "functable[key].key != key"));
    EXPECT_EQ(get_func_from_functab(table, 9), nullptr);  // never read past the table's end
    EXPECT_EQ(get_func_from_functab(nullptr, 0), nullptr);
}

TEST(DoublesWithTolerance, InsertAndMerge) {
    double* arr = nullptr;
    EXPECT_EQ(xar_double_insert_tol(2.0, &arr), 1);
    EXPECT_EQ(xar_double_insert_tol(1.0, &arr), 1);
    EXPECT_EQ(xar_double_insert_tol(3.0, &arr), 1);
    // The new value lies within the default tolerance of 2.0, so it is refused and the stored
    // value stays exactly 2.
    EXPECT_EQ(xar_double_insert_tol(2.0 + 5e-10, &arr), 0);
    EXPECT_EQ(std::vector<double>(arr, arr + xar_count(arr)), (std::vector<double>{1, 2, 3}));
    xar_free(&arr);

    const double two[] = {1.0, 2.0};
    // Merging into a null array creates it, and the return value is the total count afterwards,
    // not the number added.
    EXPECT_EQ(xar_double_merge_tol(&arr, two, 2, 1e-9), 2);
    EXPECT_EQ(std::vector<double>(arr, arr + 2), (std::vector<double>{1.0, 2.0}));
    const double near[] = {1.0 + 1e-12};
    EXPECT_EQ(xar_double_merge_tol(&arr, near, 1, 1e-9), 2);
    // The value just below 2.0 matches an element and is dropped; the other five are new, so 2 + 5
    // gives 7. Equal values within the input do not cancel each other, which is why both 1.5s go
    // in.
    const double more[] = {0.5, 1.5, 1.5, 2.0 - 1e-12, 4.0, 5.0};
    EXPECT_EQ(xar_double_merge_tol(&arr, more, 6, 1e-9), 7);
    EXPECT_EQ(std::vector<double>(arr, arr + xar_count(arr)),
              (std::vector<double>{0.5, 1.0, 1.5, 1.5, 2.0, 4.0, 5.0}));
    xar_free(&arr);
}

TEST(Merges, DocumentedExampleWithComparisons) {
    IntXar a({1, 3, 5}), b({3, 4});
    int* out = nullptr;
    // The 3 occurs in both inputs but once in the output, so 3 + 2 elements give 4.
    EXPECT_EQ(merge_sorted_xarrays(a.get(), b.get(), keyCompare2, &out), 4);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{1, 3, 4, 5}));
    xar_free(&out);

    void** addresses = nullptr;
    int* cmp = nullptr;
    // This variant gives the addresses of the chosen elements instead of copies, so they are
    // usable only while the inputs stay in place. Each comparison result tells the source: below
    // zero for a alone, zero for both, above zero for b alone.
    EXPECT_EQ(merge_sorted_xarrays_ex(a.get(), b.get(), keyCompareUser, nullptr, &addresses, &cmp),
              4);
    EXPECT_EQ(addresses[1], &a.get()[1]);  // the 3 comes from a
    ASSERT_EQ(xar_count(cmp), 4);
    EXPECT_LT(cmp[0], 0);
    EXPECT_EQ(cmp[1], 0);
    EXPECT_GT(cmp[2], 0);
    EXPECT_LT(cmp[3], 0);
    xar_free(&addresses);
    xar_free(&cmp);

    // The merge changes a and may move it, so it comes after the addresses into a have been used.
    EXPECT_EQ(xar_merge_into(&a.get(), b.get(), keyCompareUser), 4);
    EXPECT_EQ(a.values(), (std::vector<int>{1, 3, 4, 5}));
}

TEST(Merges, UnequalElementSizesAreReportedAndReadNothingPastAnInput) {
    std::vector<std::string> reports;
    // The handler holds a reference to the local vector, so the previous handler must be restored
    // before the test ends.
    btkErrCrashHandler previous = btkSetErrCrashHandler([&](const char* name, const char* text) {
        reports.push_back(std::string(name) + "|" + text);
    });
    // The key comes first so that the int comparison can read the start of a Pair and a plain int
    // alike.
    struct Pair {
        int key;
        int pad;
    };
    Pair* a = static_cast<Pair*>(xar_alloc(0, sizeof(Pair), 1));
    for (int k : {1, 3, 5}) {
        const Pair p{k, 77};
        xar_append(&a, 1, &p);
    }
    IntXar b({2, 4, 6});
    Pair* copy = nullptr;
    // The output takes the element size of the first input, while each input is stepped through by
    // its own size. Stepping b by the size of a Pair would run past its three ints.
    EXPECT_EQ(merge_sorted_xarrays_copy(a, b.get(), keyCompareUser, nullptr, &copy, nullptr), 6);
    EXPECT_EQ(reports, std::vector<std::string>{"merge_sorted_xarrays|unequal size"});
    ASSERT_EQ(xar_count(copy), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(copy[i].key, i + 1);
        // Even places come from a and carry its 77. Odd places come from b, whose four bytes fill
        // the key and leave pad at 0.
        EXPECT_EQ(copy[i].pad, i % 2 == 0 ? 77 : 0);  // b's ints fill only their own bytes
    }
    int* firsts = nullptr;
    // With the inputs swapped the output elements are ints, so of each Pair just the leading key
    // is kept.
    EXPECT_EQ(merge_sorted_xarrays(b.get(), a, keyCompare2, &firsts), 6);
    EXPECT_EQ(std::vector<int>(firsts, firsts + 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    xar_free(&firsts);
    xar_free(&copy);
    xar_free(&a);
    btkSetErrCrashHandler(previous);
}

TEST(BadInput, NullArraysNegativeCountsAndSizeZero) {
    const int key = 1;
    int pos = -1;
    // A null array counts as empty whatever count is passed, so the key is not found and its place
    // is 0. A negative count is treated the same way.
    EXPECT_EQ(binary_search(5, keyCompare, sizeof(int), &key, nullptr, &pos), 0);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(binary_search(-4, keyCompare, sizeof(int), &key, &key, &pos), 0);
    EXPECT_EQ(int_bsearch(3, nullptr, 1), -1);
    EXPECT_EQ(ptr_array_search_user(2, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(find_interval(-2, nullptr, 0.0), -1);
    EXPECT_EQ(xar_sorted_insert_new(nullptr, &key, sizeof(int), keyCompare), 0);
    int* none = nullptr;
    // Without an element size no array can be created, so the pointer stays null.
    EXPECT_EQ(xar_sorted_insert_new(&none, &key, 0, keyCompare), 0);  // element size 0
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ptrset_locate(nullptr, 1, 1, &pos), -1);
    EXPECT_EQ(xar_int_sorted_insert_ex(nullptr, 1, 1, nullptr), 0);
    int* out = nullptr;
    // Merging two null arrays is not an error: it yields a count of 0, and the output is still
    // passed to xar_free.
    EXPECT_EQ(merge_sorted_xarrays(nullptr, nullptr, keyCompare2, &out), 0);
    EXPECT_EQ(xar_count(out), 0);
    xar_free(&out);
    har h = nullptr;
    EXPECT_EQ(merge_sorted_harrays(nullptr, nullptr, keyCompareUser, nullptr, &h, nullptr), 0);
    har_free(&h);
    EXPECT_EQ(har_sorted_find(keyCompare2, &key, nullptr, sizeof(int), nullptr, nullptr), -1);
    EXPECT_EQ(xar_merge_into(nullptr, nullptr, keyCompareUser), 0);
}

// ===========================================================================
// 2. Differential runs
// ===========================================================================

TEST(Bisection, AgreesWithLowerAndUpperBound) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        const int n = static_cast<int>(random() % 40);
        const std::vector<int> v = sortedRandom(random, n, 30);
        std::vector<void*> ptrs;
        std::vector<int*> intPtrs;
        // The pointer arrays refer to the elements of v, which is const and so cannot move them.
        // The casts are needed because the pointer arrays hold non-const pointers.
        for (const int& x : v) {
            ptrs.push_back(const_cast<int*>(&x));
            intPtrs.push_back(const_cast<int*>(&x));
        }
        std::vector<unsigned> u(v.begin(), v.end());
        // Negative values become very large when converted to unsigned, so the copy has to be
        // sorted again.
        std::sort(u.begin(), u.end());
        // The values lie between -10 and 19, so these keys also fall outside at both ends.
        for (int key = -12; key < 24; ++key) {
            // Equal bounds mean that the key is absent, and lo is then its insertion place.
            // Otherwise the matches occupy lo up to but not including hi.
            const auto lo = std::lower_bound(v.begin(), v.end(), key) - v.begin();
            const auto hi = std::upper_bound(v.begin(), v.end(), key) - v.begin();
            int pos = -1;
            const int found = binary_search(n, keyCompare, sizeof(int), &key, v.data(), &pos);
            ASSERT_EQ(found, lo != hi) << "seed " << seed << " key " << key;
            if (found) {
                // Any element of an equal run is a right answer for a hit, whereas a miss has
                // exactly one right place.
                ASSERT_TRUE(pos >= lo && pos < hi) << "seed " << seed << " key " << key;
            } else {
                ASSERT_EQ(pos, lo) << "seed " << seed << " key " << key;
            }
            int ppos = -1;
            ASSERT_EQ(ptr_array_search(n, keyCompare2, &key, ptrs.data(), &ppos), found);
            // The variants must agree even on which duplicate they hit, so they have to bisect in
            // the same steps.
            ASSERT_EQ(ppos, pos);
            const int idx = int_bsearch(n, v.data(), key);
            ASSERT_EQ(idx, found ? pos : -1) << "seed " << seed;
            ASSERT_EQ(binary_search_index(n, keyCompare, sizeof(int), &key, v.data()), idx);
            ASSERT_EQ(ptr_array_index(n, keyCompare2, &key, ptrs.data()), idx);
            // The key travels as the user pointer, and the callback gets the element's value.
            // Subtraction serves as the comparison because these numbers are too small to
            // overflow.
            ASSERT_EQ(ptr_array_search_user(
                          n, [](void* user, int value) { return *static_cast<int*>(user) - value; },
                          const_cast<int*>(&key), v.data(), intPtrs.data()),
                      idx);
            const unsigned ukey = static_cast<unsigned>(key);
            const int uidx = uint_bsearch(u.data(), n, ukey);
            const bool uhit = std::binary_search(u.begin(), u.end(), ukey);
            // Only hit or miss is compared with the standard library, which does not give an
            // index; the element at the answer is checked next.
            ASSERT_EQ(uidx >= 0, uhit) << "seed " << seed;
            if (uhit) {
                ASSERT_EQ(u[static_cast<size_t>(uidx)], ukey);
            }
        }
    }
}

TEST(FindInterval, AgreesWithUpperBound) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        const int n = 1 + static_cast<int>(random() % 20);
        std::vector<double> v;
        for (int i = 0; i < n; ++i)
            v.push_back(static_cast<double>(random() % 50));
        std::sort(v.begin(), v.end());
        // Repeated values would make intervals of zero width, so the list is reduced to strictly
        // increasing values.
        v.erase(std::unique(v.begin(), v.end()), v.end());
        const int m = static_cast<int>(v.size());
        // The values are whole numbers from 0 to 49, so steps of a half land on them, between them
        // and beyond both ends.
        for (double x = -1.5; x < 52; x += 0.5) {
            int want = static_cast<int>(std::upper_bound(v.begin(), v.end(), x) - v.begin()) - 1;
            // For {0, 1, 2} and x = 2 the upper bound gives 3 - 1 = 2, which is lowered to 1. A
            // single value has no earlier interval, so its answer stays 0.
            if (want == m - 1 && x == v[static_cast<size_t>(m - 1)] && m > 1)
                want = m - 2;  // the last interval takes its end
            ASSERT_EQ(find_interval(m, v.data(), x), want) << "seed " << seed << " x " << x;
        }
    }
}

// The comparisons look at the key alone, so the tag reveals which of several equal elements a
// merge has taken.
struct Tagged {
    int key;
    int tag;  // 0 from a, 1 from b, with the index inside
};

int taggedCompare(const void* a, const void* b) {
    return int_compare(static_cast<const Tagged*>(a)->key, static_cast<const Tagged*>(b)->key);
}
int taggedCompareUser(const void* a, const void* b, void*) { return taggedCompare(a, b); }

Tagged* taggedXar(const std::vector<int>& keys, int side) {
    Tagged* arr = static_cast<Tagged*>(xar_alloc(0, sizeof(Tagged), 3));
    for (size_t i = 0; i < keys.size(); ++i) {
        // The second element of side 1 gets tag 1001. Dividing by 1000 gives back the side as long
        // as an array has at most 1000 elements.
        const Tagged t{keys[i], side * 1000 + static_cast<int>(i)};
        xar_append(&arr, 1, &t);
    }
    return arr;
}

TEST(Merges, AgreeWithSetUnion) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        const std::vector<int> ka = sortedRandom(random, static_cast<int>(random() % 25), 20);
        const std::vector<int> kb = sortedRandom(random, static_cast<int>(random() % 25), 20);
        Tagged* a = taggedXar(ka, 0);
        Tagged* b = taggedXar(kb, 1);
        std::vector<Tagged> va(a, a + ka.size()), vb(b, b + kb.size()), want;
        // For equal keys std::set_union takes the elements of the first range and then any surplus
        // from the second, so a key occurring twice in a and three times in b appears three times.
        // Comparing tags holds the merges to the same choice.
        std::set_union(va.begin(), va.end(), vb.begin(), vb.end(), std::back_inserter(want),
                       [](const Tagged& x, const Tagged& y) { return x.key < y.key; });

        Tagged* copy = nullptr;
        const int n = merge_sorted_xarrays_copy(a, b, taggedCompareUser, nullptr, &copy, nullptr);
        ASSERT_EQ(n, static_cast<int>(want.size())) << "seed " << seed;
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(copy[i].key, want[i].key) << "seed " << seed << " at " << i;
            ASSERT_EQ(copy[i].tag, want[i].tag) << "seed " << seed << " at " << i;
        }
        int* firsts = nullptr;
        ASSERT_EQ(merge_sorted_xarrays(a, b, taggedCompare, &firsts), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(firsts[i], want[i].key);

        // The same through chunked arrays.
        har ha = har_alloc(static_cast<int>(ka.size()), sizeof(Tagged), 4);
        har hb = har_alloc(static_cast<int>(kb.size()), sizeof(Tagged), 3);
        // With 0 and a final 1 the index counts through the whole chunked array, so the caller
        // need not know where the chunks end.
        for (size_t i = 0; i < ka.size(); ++i)
            std::memcpy(har_access(&ha, 0, static_cast<int>(i), 1), &va[i], sizeof(Tagged));
        for (size_t i = 0; i < kb.size(); ++i)
            std::memcpy(har_access(&hb, 0, static_cast<int>(i), 1), &vb[i], sizeof(Tagged));
        har hout = nullptr, hcmp = nullptr;
        ASSERT_EQ(merge_sorted_harrays_copy(ha, hb, taggedCompareUser, nullptr, &hout, &hcmp), n);
        ASSERT_EQ(har_total(hout), n);
        ASSERT_EQ(har_total(hcmp), n);
        for (int i = 0; i < n; ++i) {
            const auto* t = static_cast<const Tagged*>(har_access(&hout, 0, i, 1));
            ASSERT_EQ(t->tag, want[i].tag) << "seed " << seed;
            const int r = *static_cast<const int*>(har_access(&hcmp, 0, i, 1));
            // A result of zero means both inputs had the key and the element came from a, so it
            // belongs with side 0.
            ASSERT_EQ(r > 0 ? 1 : 0, want[i].tag / 1000);  // r > 0: only from b
        }
        // Finding each key of a in its chunked array.
        for (size_t i = 0; i < ka.size(); ++i) {
            int sub = -1, offset = -1;
            // Keys repeat, so the search may land on another equal element; the key is compared
            // below, not the index.
            const int at =
                har_sorted_find(taggedCompare, &va[i], ha, sizeof(Tagged), &sub, &offset);
            ASSERT_GE(at, 0) << "seed " << seed;
            ASSERT_EQ(va[static_cast<size_t>(at)].key, va[i].key);
            // The chunk and offset returned by the search must lead to the same address as the
            // overall index.
            ASSERT_EQ(har_access(&ha, sub, offset, 0), har_access(&ha, 0, at, 1));
        }
        // The keys do not go above 13, so 100 is certain to be missing.
        const Tagged missing{100, 0};
        ASSERT_EQ(har_sorted_find(taggedCompare, &missing, ha, sizeof(Tagged), nullptr, nullptr),
                  -1);
        har_free(&ha);
        har_free(&hb);
        har_free(&hout);
        har_free(&hcmp);
        xar_free(&firsts);
        xar_free(&copy);
        xar_free(&a);
        xar_free(&b);
    }
}

TEST(IntSets, AgreeWithIntersectionDifferenceAndSet) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        const std::vector<int> va = sortedRandom(random, static_cast<int>(random() % 30), 15);
        const std::vector<int> vb = sortedRandom(random, static_cast<int>(random() % 30), 15);
        IntXar a(va), b(vb);
        std::vector<int> inter, diff;
        // With duplicates the intersection keeps the smaller number of copies and the difference
        // keeps the surplus: {2, 2, 2} and {2} give {2} and {2, 2}.
        std::set_intersection(va.begin(), va.end(), vb.begin(), vb.end(),
                              std::back_inserter(inter));
        std::set_difference(va.begin(), va.end(), vb.begin(), vb.end(), std::back_inserter(diff));
        int* out = nullptr;
        xar_int_sorted_intersect(a.get(), b.get(), &out);
        ASSERT_EQ(std::vector<int>(out, out + xar_count(out)), inter) << "seed " << seed;
        ASSERT_EQ(xar_int_sorted_intersects(a.get(), b.get()), !inter.empty()) << "seed " << seed;
        xar_free(&out);
        // Subtraction works in place, so each of the two functions starts from its own fresh copy
        // of va.
        IntXar c(va);
        xar_int_sorted_subtract(&c.get(), b.get());
        ASSERT_EQ(c.values(), diff) << "seed " << seed;
        IntXar d(va);
        ASSERT_EQ(subtract_arrays(&d.get(), b.get(), keyCompare), static_cast<int>(diff.size()));
        ASSERT_EQ(d.values(), diff) << "seed " << seed;

        // Sets built by insertion and removal.
        int* set = nullptr;
        uintptr_t* ptrs = nullptr;
        int* elems = nullptr;
        std::set<int> want;
        // The values lie between -5 and 14, few enough for 60 steps to repeat insertions and
        // removals. The arrays start as null, so a removal in the first step also covers that
        // case.
        for (int step = 0; step < 60; ++step) {
            const int v = static_cast<int>(random() % 20) - 5;
            const bool add = random() % 3 != 0;
            // This must be read before the step changes anything, because insertion and removal
            // both return whether the value was there beforehand.
            const bool present = want.count(v) != 0;
            if (add) {
                ASSERT_EQ(xar_int_sorted_insert(&set, v), present);
                ASSERT_EQ(ptrset_add(&ptrs, static_cast<uintptr_t>(v)), present);
                ASSERT_EQ(xar_sorted_insert_new(&elems, &v, sizeof(int), keyCompare), present);
                want.insert(v);
            } else {
                ASSERT_EQ(xar_int_sorted_remove(&set, v), present);
                ASSERT_EQ(ptrset_remove(&ptrs, static_cast<uintptr_t>(v)), present);
                ASSERT_EQ(xar_sorted_remove(&elems, &v, keyCompare), present);
                want.erase(v);
            }
            ASSERT_EQ(std::vector<int>(set, set + xar_count(set)),
                      std::vector<int>(want.begin(), want.end()))
                << "seed " << seed;
            // After the step the value is present exactly when it was added, whatever the state
            // before.
            ASSERT_EQ(xar_int_sorted_find(set, v), add);
            ASSERT_EQ(ptrset_contains(&ptrs, static_cast<uintptr_t>(v)), add);
            ASSERT_EQ(xar_sorted_contains(&elems, &v, keyCompare), add);
        }
        // Unsigned order: negative values sort after the positive ones.
        std::set<uintptr_t> uwant;
        for (int v : want)
            uwant.insert(static_cast<uintptr_t>(v));
        ASSERT_EQ(std::vector<uintptr_t>(ptrs, ptrs + xar_count(ptrs)),
                  std::vector<uintptr_t>(uwant.begin(), uwant.end()));
        xar_free(&set);
        xar_free(&ptrs);
        xar_free(&elems);
    }
}

TEST(IntSets, SortUniqueAgreesWithSortAndUnique) {
    for (unsigned seed = 1; seed <= 100; ++seed) {
        std::mt19937 random(seed);
        std::vector<int> v(random() % 50);
        // The values run from -2 to 9, so -1 turns up often, and -2 shows that other negative
        // values are kept.
        for (int& x : v)
            x = static_cast<int>(random() % 12) - 2;
        IntXar a(v);
        std::vector<int> want = v;
        std::sort(want.begin(), want.end());
        want.erase(std::unique(want.begin(), want.end()), want.end());
        // The library's sort drops -1, so it is taken out of the expected list too.
        want.erase(std::remove(want.begin(), want.end(), -1), want.end());
        ASSERT_EQ(xar_int_sort_unique(&a.get()), static_cast<int>(want.size()));
        ASSERT_EQ(a.values(), want) << "seed " << seed;
    }
}

}  // namespace
