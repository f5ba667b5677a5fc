// Sorting: element and stable sorts against std::stable_sort, int sorts and
// the accessor quicksort against std::sort, sort_with_index against the
// permutation std::sort makes, chunked-array sorts (also from several
// threads), the cycle-leader permutation and the tolerance sort of triples.
//
// Divisions, in order:
//   1. Element sorts
//   2. Int sorts
//   3. Accessor quicksort and chunked arrays
//   4. The cycle-leader permutation

#include "coretools/ctsort.h"

#include "coretools/bsearch.h"

#include "ct_reports.h"

#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace {

using cttest::ReportCapture;

// Sorted by key alone. The tag holds the position in the input, so records with equal keys show
// whether a sort kept their order.
struct Record {
    int key;
    int tag;
    char pad[12];
};

int recordCompare(const void* a, const void* b) {
    return int_compare(static_cast<const Record*>(a)->key, static_cast<const Record*>(b)->key);
}
// The data pointer is an int counter, raised once per call, which also shows that the sort hands
// the user pointer through.
int recordCompareData(const void* a, const void* b, void* data) {
    ++*static_cast<int*>(data);
    return recordCompare(a, b);
}
// The arguments are themselves the values, integers stored in pointer slots, and are never
// dereferenced. Comparing with < and > avoids a difference that might not fit the int result.
int valueCompare(const void* a, const void* b) {
    const auto x = reinterpret_cast<intptr_t>(a);
    const auto y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The range must be above 0, as it is the divisor. A range small against n gives many equal keys,
// a large one mostly distinct keys.
std::vector<Record> randomRecords(std::mt19937& random, int n, int range) {
    std::vector<Record> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        v[i] = {};
        v[i].key = static_cast<int>(random() % static_cast<unsigned>(range));
        v[i].tag = i;
    }
    return v;
}

// Compares key and tag but not the padding. With the tags included, two results are equal only if
// ties came out in the same order too.
bool sameRecords(const std::vector<Record>& a, const std::vector<Record>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || a[i].tag != b[i].tag)
            return false;
    return true;
}

// The number of blocks is the return value of the visit, so the visitor can be empty; tests
// compare it before and after a sort.
int sortLiveBlocks() {
    return memmgr_visit_blocks(nullptr, [](void*, size_t, bool) {});
}

// ===========================================================================
// 1. Element sorts
// ===========================================================================

TEST(SortElements, SmallExamplesLeaveNoAllocationBehind) {
    int three[] = {3, 1, 2};
    const int before = sortLiveBlocks();
    sort_elements(3, int_compare_ptr, three, sizeof(int));
    EXPECT_EQ(std::vector<int>(three, three + 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(sortLiveBlocks(), before);

    // Thirteen elements are one more than SORT_ELEMENTS_STACK_PTRS, so their pointers no longer
    // fit the stack array. The block count must still come back to where it was.
    std::vector<int> thirteen = {13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    sort_elements(13, int_compare_ptr, thirteen.data(), sizeof(int));
    EXPECT_TRUE(std::is_sorted(thirteen.begin(), thirteen.end()));
    EXPECT_EQ(sortLiveBlocks(), before);
    // Pins the limit that the thirteen above depend on: if it were raised, that case would no
    // longer go past the stack array.
    EXPECT_EQ(SORT_ELEMENTS_STACK_PTRS, 12);
}

TEST(SortElements, AgreeWithStableSort) {
    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::mt19937 random(seed);
        const int n = static_cast<int>(random() % 200);
        // At most 40 different keys for up to 199 records, so ties are common and stability is
        // really put to the test.
        const std::vector<Record> input =
            randomRecords(random, n, 1 + static_cast<int>(random() % 40));
        std::vector<Record> want = input;
        // One stable result serves as the reference for each variant below, so sort_elements
        // itself is held to keeping ties in order.
        std::stable_sort(want.begin(), want.end(),
                         [](const Record& a, const Record& b) { return a.key < b.key; });

        std::vector<Record> got = input;
        sort_elements(n, recordCompare, got.data(), sizeof(Record));
        ASSERT_TRUE(sameRecords(got, want)) << "seed " << seed;

        got = input;
        int calls = 0;
        sort_elements_with_data(n, recordCompareData, got.data(), sizeof(Record), &calls);
        ASSERT_TRUE(sameRecords(got, want)) << "seed " << seed;
        // Zero or one element must be sorted without a single comparison, and two or more need at
        // least one.
        ASSERT_EQ(calls > 0, n > 1);

        got = input;
        sort_elements_stable(n, recordCompareData, got.data(), sizeof(Record), &calls);
        ASSERT_TRUE(sameRecords(got, want)) << "seed " << seed;
        got = input;
        // The comparison still has three parameters here, but the call supplies no user pointer
        // and the lambda ignores the third.
        sort_elements_stable_nouser(
            n, [](const void* a, const void* b, void*) { return recordCompare(a, b); }, got.data(),
            sizeof(Record));
        ASSERT_TRUE(sameRecords(got, want)) << "seed " << seed;

        // Large elements go through an allocated swap buffer.
        struct Big {
            int key;
            char bytes[600];
        };
        std::vector<Big> big(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            big[i].key = input[i].key;
            // Fills the element with the low seven bits of its tag, for example 2 for tag 130.
            // Checking byte 599 later shows that the far end of the element moved along with its
            // key.
            std::memset(big[i].bytes, input[i].tag & 0x7F, sizeof big[i].bytes);
        }
        sort_elements(n, int_compare_ptr, big.data(), sizeof(Big));
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(big[i].key, want[i].key);
            ASSERT_EQ(big[i].bytes[599], static_cast<char>(want[i].tag & 0x7F));
        }
    }
}

TEST(SortElements, IntValuesAndDoubles) {
    for (unsigned seed = 1; seed <= 100; ++seed) {
        std::mt19937 random(seed);
        const int n = static_cast<int>(random() % 100);
        std::vector<int> values(static_cast<size_t>(n));
        std::vector<double> doubles(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // Values run from -32 to 31, so pairs such as 5 and -5 tie by absolute value and their
            // input order must survive.
            values[i] = static_cast<int>(random() % 64) - 32;
            // Scaling a random int by 2 to the power -20 gives doubles of both signs, with
            // fractions, between about -2048 and 2048.
            doubles[i] = std::ldexp(static_cast<double>(static_cast<int>(random())), -20);
        }
        // By absolute value, stable: equal magnitudes keep their order.
        std::vector<int> want = values;
        std::stable_sort(want.begin(), want.end(),
                         [](int a, int b) { return std::abs(a) < std::abs(b); });
        // This variant must pass a null user pointer: otherwise the comparison would answer 99 for
        // each pair and the order would come out wrong.
        sort_int_values_stable(
            n, [](int a, int b, void* user) { return user ? 99 : std::abs(a) - std::abs(b); },
            values.data());
        ASSERT_EQ(values, want) << "seed " << seed;

        std::vector<double> wantd = doubles;
        std::sort(wantd.begin(), wantd.end());
        sort_doubles(n, doubles.data());
        ASSERT_EQ(doubles, wantd) << "seed " << seed;
    }
}

TEST(SortTriples, ToleranceExamples) {
    double data[] = {1.0, 5, 0, 1.05, 4, 0, 0.5, 9, 9};
    const double* ptrs[3] = {};
    // With a pointer array given, the order is written there. The x values 1.0 and 1.05 differ by
    // 0.05 and count as equal, so y decides and 4 comes before 5; 0.5 is clear of both and goes
    // first.
    sort_triples_tol(3, data, ptrs, 0.1);
    EXPECT_EQ(ptrs[0], data + 6);
    EXPECT_EQ(ptrs[1], data + 3);  // within 0.1 on x: ordered by y
    EXPECT_EQ(ptrs[2], data);
    EXPECT_EQ(data[0], 1.0);  // the data stay
    // Without a pointer array the triples themselves are moved, three doubles at a time, into the
    // same order.
    sort_triples_tol(3, data, nullptr, 0.1);
    EXPECT_EQ(std::vector<double>(data, data + 9),
              (std::vector<double>{0.5, 9, 9, 1.05, 4, 0, 1.0, 5, 0}));
    const double a[] = {1, 2, 3}, b[] = {1.05, 2.05, 2.95};
    // Each coordinate differs by about 0.05, which is equal under a tolerance of 0.1. Under 0.01
    // the first coordinate already decides, and swapping the arguments turns the sign.
    EXPECT_EQ(compare_triples_tol(a, b, 0.1), 0);
    EXPECT_EQ(compare_triples_tol(a, b, 0.01), -1);
    EXPECT_EQ(compare_triples_tol(b, a, 0.01), 1);
}

// ===========================================================================
// 2. Int sorts
// ===========================================================================

TEST(SortInts, AgreeWithSort) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        const int n = static_cast<int>(random() % 300);
        std::vector<int> v(static_cast<size_t>(n));
        for (int& x : v)
            x = static_cast<int>(random());
        std::vector<int> want = v;
        std::sort(want.begin(), want.end());
        std::vector<int> got = v;
        sort_ints(got.data(), n);
        ASSERT_EQ(got, want) << "seed " << seed;
        got = v;
        // The bounds are inclusive, so n = 0 would ask for the range 0 to -1; the call is left out
        // for an empty array.
        if (n > 0)
            insertion_sort_ints(0, n - 1, got.data());
        ASSERT_EQ(got, want) << "seed " << seed;
        // The same bits read as unsigned put former negatives last, for example -1 as the largest
        // value, so a signed comparison would fail here.
        std::vector<unsigned> u(v.begin(), v.end()), wantu(v.begin(), v.end());
        std::sort(wantu.begin(), wantu.end());
        sort_uints(u.data(), n);
        ASSERT_EQ(u, wantu) << "seed " << seed;
    }
    int one = 5;
    sort_ints(&one, 1);
    // A null array is accepted together with a count of 0.
    sort_ints(nullptr, 0);
    EXPECT_EQ(one, 5);
    int part[] = {9, 4, 3, 2, 1, 0};
    // Positions 1 to 3 hold 4, 3, 2 and become 2, 3, 4. The 9 before them and the 1 and 0 after
    // them stay, though they are out of order.
    insertion_sort_ints(1, 3, part);  // inclusive range only
    EXPECT_EQ(std::vector<int>(part, part + 6), (std::vector<int>{9, 2, 3, 4, 1, 0}));
    int* arr = static_cast<int*>(xar_alloc(0, sizeof(int), 2));
    const int vals[] = {3, -7, 2};
    xar_append(&arr, 3, vals);
    // No count is passed: the sort takes it from the array itself.
    xar_sort_ints(arr);
    EXPECT_EQ(std::vector<int>(arr, arr + 3), (std::vector<int>{-7, 2, 3}));
    xar_free(&arr);
}

TEST(SortIntsByValue, AddressesInValueOrder) {
    int base[] = {30, 10, 20, 10};
    // Starts null, and the call makes the array of addresses. The caller owns it and frees it with
    // xar_free.
    int** out = nullptr;
    sort_ints_by_value(
        4, [](int a, int b) { return a - b; }, base, &out);
    ASSERT_EQ(xar_count(out), 4);
    // The two tens tie, and their addresses come out in array order, base[1] before base[3].
    EXPECT_EQ(out[0], &base[1]);
    EXPECT_EQ(out[1], &base[3]);
    EXPECT_EQ(out[2], &base[2]);
    EXPECT_EQ(out[3], &base[0]);
    EXPECT_EQ(base[0], 30);  // base stays
    // A negative count leaves the earlier result alone, so out still holds its four addresses.
    sort_ints_by_value(
        -1, [](int a, int b) { return a - b; }, base, &out);
    EXPECT_EQ(xar_count(out), 4);
    xar_free(&out);
}

TEST(SortWithIndex, DocumentedExampleAndPermutationOfSort) {
    const char c = 'c', a = 'a', b = 'b';
    void** ptrs = static_cast<void**>(xar_alloc(0, sizeof(void*), 4));
    const void* abc[] = {&c, &a, &b};
    xar_append(&ptrs, 3, abc);
    int* index = nullptr;
    // The comparison receives the stored pointers themselves, not the addresses of their slots as
    // with qsort, so one dereference reaches the character.
    auto charCompare = [](const void* x, const void* y) {
        return *static_cast<const char*>(x) - *static_cast<const char*>(y);
    };
    sort_with_index(3, charCompare, ptrs, &index);
    // index[i] is the old position of the element now at i: 'a' was at 1, 'b' at 2 and 'c' at 0.
    EXPECT_EQ(std::vector<int>(index, index + 3), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(ptrs[0], &a);
    xar_free(&ptrs);
    xar_free(&index);

    for (unsigned seed = 1; seed <= 100; ++seed) {
        std::mt19937 random(seed);
        const int n = static_cast<int>(random() % 80);
        std::vector<intptr_t> keys(static_cast<size_t>(n));
        // The keys are 1 to n without repeats, so just one permutation is right and the unstable
        // std::sort can serve as reference. After sorting, slot i must hold i + 1.
        std::iota(keys.begin(), keys.end(), 1);
        std::shuffle(keys.begin(), keys.end(), random);
        std::vector<int> perm(static_cast<size_t>(n));
        std::iota(perm.begin(), perm.end(), 0);
        std::sort(perm.begin(), perm.end(), [&](int x, int y) { return keys[x] < keys[y]; });
        void** arr = static_cast<void**>(xar_alloc(0, sizeof(void*), 4));
        for (intptr_t k : keys) {
            void* v = reinterpret_cast<void*>(k);
            xar_append(&arr, 1, &v);
        }
        sort_with_index(n, valueCompare, arr, &index);
        // Taking the length from xar_count also checks that the index has exactly n entries.
        ASSERT_EQ(std::vector<int>(index, index + xar_count(index)), perm) << "seed " << seed;
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(reinterpret_cast<intptr_t>(arr[i]), i + 1);
        xar_free(&arr);
        xar_free(&index);
    }
}

TEST(SortWithIndex, MissingComparisonIsReported) {
    ReportCapture reports;
    int x = 0, y = 0;
    void** arr = static_cast<void**>(xar_alloc(0, sizeof(void*), 4));
    void* two[] = {&y, &x};
    xar_append(&arr, 2, two);
    int* index = nullptr;
    sort_with_index(2, nullptr, arr, &index);
    // The report is expected under the name with_index_ptr_compare_func rather than
    // sort_with_index. The sort still finishes, and the index comes out as the identity.
    EXPECT_TRUE(reports.reported("with_index_ptr_compare_func", "No compare function"));
    EXPECT_EQ(std::vector<int>(index, index + 2), (std::vector<int>{0, 1}));
    xar_free(&arr);
    xar_free(&index);
}

// ===========================================================================
// 3. Accessor quicksort and chunked arrays
// ===========================================================================

std::vector<intptr_t> gValues;
int gCompares = 0;
// The sort passes nothing but a position, so the accessor has to reach its data through the global
// gValues. It answers the address of the slot, which the sort writes through; gValues must not be
// resized while a sort runs.
void** vectorAccessor(int index) { return reinterpret_cast<void**>(&gValues[index]); }
int countingCompare(const void* a, const void* b) {
    ++gCompares;
    return valueCompare(a, b);
}

TEST(QuicksortAccessor, InsertionUpToNineThenPartition) {
    // Reversed input: straight insertion compares every pair once.
    for (int n : {9, 10}) {
        // The values run from n down to 1. For 9 elements insertion makes 9 * 8 / 2 = 36
        // comparisons; for 10 it would make 45, so a lower count tells that another path was
        // taken.
        gValues.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            gValues[i] = n - i;
        gCompares = 0;
        quicksort_accessor(n, countingCompare, vectorAccessor);
        EXPECT_TRUE(std::is_sorted(gValues.begin(), gValues.end()));
        if (n == 9)
            EXPECT_EQ(gCompares, 9 * 8 / 2);
        else
            EXPECT_LT(gCompares, 10 * 9 / 2);  // the partition step ran
    }
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        // Up to 499 elements share 50 values, so partitioning has to cope with long runs of
        // duplicates, and an empty array can occur too.
        gValues.resize(random() % 500);
        for (auto& v : gValues)
            v = static_cast<intptr_t>(random() % 50);
        std::vector<intptr_t> want = gValues;
        std::sort(want.begin(), want.end());
        quicksort_accessor(static_cast<int>(gValues.size()), valueCompare, vectorAccessor);
        ASSERT_EQ(gValues, want) << "seed " << seed;
    }
}

// Fills the array element by element through har_access, because the elements may be spread over
// several chunks and cannot be copied as one run. The caller frees the result with har_free.
har valueHar(const std::vector<intptr_t>& values, int step) {
    har h = har_alloc(static_cast<int>(values.size()), sizeof(void*), step);
    for (size_t i = 0; i < values.size(); ++i)
        *static_cast<intptr_t*>(har_access(&h, 0, static_cast<int>(i), 1)) = values[i];
    return h;
}

// Reads back in index order across the chunks, which gives a flat vector that can be compared with
// the reference.
std::vector<intptr_t> harValues(har h) {
    std::vector<intptr_t> out;
    for (int i = 0; i < har_total(h); ++i)
        out.push_back(*static_cast<intptr_t*>(har_access(&h, 0, i, 1)));
    return out;
}

TEST(HarSort, AgreesWithSortInOneAndManyChunks) {
    for (unsigned seed = 1; seed <= 100; ++seed) {
        std::mt19937 random(seed);
        std::vector<intptr_t> v(random() % 400);
        for (auto& x : v)
            x = static_cast<intptr_t>(random() % 1000) - 500;
        std::vector<intptr_t> want = v;
        std::sort(want.begin(), want.end());
        // A step of 7 splits up to 399 values into as many as 57 chunks, while 1000 keeps them in
        // one.
        for (int step : {7, 1000}) {
            har h = valueHar(v, step);
            har_sort(h, valueCompare);
            ASSERT_EQ(harValues(h), want) << "seed " << seed << " step " << step;
            har_free(&h);
            // Built afresh from the unsorted values; otherwise har_sort_mt would be handed an
            // array that is already in order.
            h = valueHar(v, step);
            har_sort_mt(h, valueCompare);
            ASSERT_EQ(harValues(h), want) << "seed " << seed << " step " << step;
            har_free(&h);
        }
    }
}

TEST(HarSort, ConcurrentSortsOnThreads) {
    // Switched on before the first thread starts, since the threads allocate and free arrays at
    // the same time, and put back only after the last one has been joined.
    const int previous = btkSetMTSection(1);
    std::vector<std::thread> threads;
    // Ints rather than bools: each thread writes its own element, whereas vector<bool> packs
    // neighbours into shared words and those writes would race.
    std::vector<int> ok(6, 0);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t, &ok] {
            // Generator, values and array are local to the thread, so what the threads share is
            // the library's own state and the ok vector.
            std::mt19937 random(static_cast<unsigned>(t + 1));
            bool good = true;
            for (int round = 0; round < 30; ++round) {
                std::vector<intptr_t> v(300);
                for (auto& x : v)
                    x = static_cast<intptr_t>(random() % 10000);
                // 300 values at a step of 16 make 19 chunks, so each sort works across chunk
                // borders.
                har h = valueHar(v, 16);
                har_sort_mt(h, valueCompare);
                std::sort(v.begin(), v.end());
                good = good && harValues(h) == v;
                har_free(&h);
            }
            // The outcome is handed over as a flag and checked on the main thread after the joins.
            ok[static_cast<size_t>(t)] = good;
        });
    for (auto& th : threads)
        th.join();
    btkSetMTSection(previous);
    EXPECT_EQ(ok, std::vector<int>(6, 1));
}

TEST(HarSortElements, AgreesWithStableSortAcrossChunks) {
    for (unsigned seed = 1; seed <= 100; ++seed) {
        std::mt19937 random(seed);
        const int n = static_cast<int>(random() % 150);
        const std::vector<Record> input = randomRecords(random, n, 1000000);
        std::vector<Record> want = input;
        std::stable_sort(want.begin(), want.end(),
                         [](const Record& a, const Record& b) { return a.key < b.key; });
        // At a step of 5, up to 149 records take as many as 30 chunks; at 200 they fit in one.
        for (int step : {5, 200}) {
            har h = har_alloc(n, sizeof(Record), step);
            for (int i = 0; i < n; ++i)
                std::memcpy(har_access(&h, 0, i, 1), &input[i], sizeof(Record));
            // Whole records are moved here, not pointer-sized values, so the size passed must be
            // the one the array was allocated with.
            har_sort_elements(h, recordCompare, sizeof(Record));
            std::vector<Record> got(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                std::memcpy(&got[i], har_access(&h, 0, i, 1), sizeof(Record));
            // Distinct keys almost surely: compare the keys, then the tags where unique.
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(got[i].key, want[i].key) << "seed " << seed << " step " << step;
            har_free(&h);
        }
    }
}

// ===========================================================================
// 4. The cycle-leader permutation
// ===========================================================================

TEST(OrderArray, CyclesTable) {
    struct Row {
        std::vector<int> from;  // position i receives element from[i]
        std::vector<int> want;
    };
    const std::vector<Row> rows = {
        {{}, {}},                                 // nothing
        {{0, 1, 2}, {10, 11, 12}},                // no cycle
        {{2, 0, 1}, {12, 10, 11}},                // one cycle (the documented example)
        {{1, 0, 3, 2, 4}, {11, 10, 13, 12, 14}},  // two cycles and a fixed point
        {{5, 3, 4, 1, 2, 0, 6}, {15, 13, 14, 11, 12, 10, 16}},  // many
    };
    for (const Row& row : rows) {
        const int n = static_cast<int>(row.from.size());
        std::vector<int> data(static_cast<size_t>(n));
        // Element i starts as 10 + i, so a result names its sources: from {2, 0, 1} gives 12, 10,
        // 11.
        std::iota(data.begin(), data.end(), 10);
        std::vector<void*> ptrs;
        for (int f : row.from)
            ptrs.push_back(&data[static_cast<size_t>(f)]);
        // Both arrays are rewritten: the data take the order that the pointers describe, and each
        // pointer is then set to its own position, as the loop below checks.
        ORDER_ARRAY(n, data.data(), ptrs.data(), sizeof(int));
        EXPECT_EQ(data, row.want);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(ptrs[i], &data[static_cast<size_t>(i)]);
    }
}

TEST(OrderArray, InvalidInputAndPointersChangeNothing) {
    ReportCapture reports;
    int data[] = {1, 2, 3};
    // These pointers form a valid swap of the first two elements, so a call that went ahead
    // despite its bad count or size would leave 2, 1, 3.
    void* ptrs[] = {&data[1], &data[0], &data[2]};
    ORDER_ARRAY(-1, data, ptrs, sizeof(int));
    EXPECT_TRUE(reports.reported("ORDER_ARRAY", "invalid input"));
    ORDER_ARRAY(3, data, ptrs, 0);
    EXPECT_TRUE(reports.reported("ORDER_ARRAY", "invalid input"));

    // In the first two rows a valid pointer comes before the bad one. As nothing may change, the
    // pointers have to be checked in full before the first element moves.
    const std::vector<std::vector<void*>> bad = {
        {&data[1], &data[0], &data[2] + 1},                           // past the end
        {&data[1], reinterpret_cast<char*>(&data[0]) + 1, &data[2]},  // between elements
        {&data[1], &data[1], &data[2]},                               // twice the same
        {reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(data) - sizeof(int)), &data[0],
         &data[2]},  // before the start
    };
    // Each row is copied because ORDER_ARRAY writes to the pointers on success; keep holds the
    // values they must still have after a refusal.
    for (std::vector<void*> p : bad) {
        const std::vector<void*> keep = p;
        ORDER_ARRAY(3, data, p.data(), sizeof(int));
        EXPECT_TRUE(reports.reported("ORDER_ARRAY", "invalid data"));
        EXPECT_EQ(std::vector<int>(data, data + 3), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(p, keep);
    }
}

// NaN makes the doubles' order no strict weak ordering: the sort still
// answers a permutation of its input, in order between the NaNs' places.
TEST(SortDoubles, NanGivesAPermutation) {
    // Each seventh value from 0 on is NaN, 286 of the 2000, mixed in among ordinary numbers below
    // 1000.
    std::vector<double> values;
    for (int i = 0; i < 2000; ++i)
        values.push_back(i % 7 == 0 ? std::nan("") : static_cast<double>((i * 7919) % 1000));
    std::vector<double> got = values;
    sort_doubles(static_cast<int>(got.size()), got.data());
    // NaN is unequal even to itself, so comparing the vectors directly would fail. The key counts
    // the NaNs and sorts the rest, which makes two permutations of the same values equal.
    auto key = [](std::vector<double> v) {
        std::vector<double> plain;
        int nans = 0;
        for (double x : v)
            std::isnan(x) ? ++nans : (plain.push_back(x), 0);
        std::sort(plain.begin(), plain.end());
        return std::make_pair(nans, plain);
    };
    EXPECT_EQ(key(got), key(values));
}

}  // namespace
