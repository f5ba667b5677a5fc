// Expandable and chunked arrays, pointer sorts and swaps (btk/xar.h): growth,
// insertion and removal against a vector, refusals of bad counts and indices,
// copies, memory debugging, chunks, stable sorts against std::stable_sort.
//
// Divisions, in order:
//   1. Helpers
//   2. Expandable arrays
//   3. Chunked arrays
//   4. Pointer sorts and swaps
//   5. Managers' lists of arrays

#include "btk/xar.h"

#include "err_crash_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

// Takes the length from the array itself, so a comparison checks the count as well as the
// elements. A null array gives an empty vector.
std::vector<int> contents(const int* arr) { return std::vector<int>(arr, arr + xar_count(arr)); }

// The caller owns the result and releases it with xar_free.
int* intArray(std::vector<int> values, int growth = 1) {
    auto* arr = static_cast<int*>(xar_alloc(static_cast<int>(values.size()), sizeof(int), growth));
    std::copy(values.begin(), values.end(), arr);
    return arr;
}

// Restores the count limit on scope exit.
struct CountLimit {
    // The setter answers the limit it replaces, and that is kept for the destructor. Limits
    // therefore nest.
    explicit CountLimit(int limit) : previous(btkXarSetCountLimit(limit)) {}
    ~CountLimit() { btkXarSetCountLimit(previous); }
    int previous;
};

}  // namespace

// ===========================================================================
// 2. Expandable arrays
// ===========================================================================

TEST(Xar, AllocReadsZeroAndReportsItsParameters) {
    auto* arr = static_cast<double*>(xar_alloc(5, sizeof(double), 3));
    ASSERT_NE(arr, nullptr);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(arr[i], 0.0);
    int elemSize = -1, count = -1, growth = -1, maxCount = -1;
    // The parameters come back through pointers and the result is a status, with 0 for success.
    // The variables start at -1 so that one left unwritten is noticed.
    EXPECT_EQ(xar_params(arr, &elemSize, &count, &growth, &maxCount), 0);
    EXPECT_EQ(elemSize, 8);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(growth, 3);
    EXPECT_EQ(maxCount, xar_max_count_get(8));
    // Each output may be null when the caller does not need it.
    EXPECT_EQ(xar_params(arr, nullptr, nullptr, nullptr, nullptr), 0);
    // Takes the address of the pointer and sets the pointer to null, which is why a second call
    // below has nothing to do.
    xar_free(&arr);
    EXPECT_EQ(arr, nullptr);

    // A null array is empty.
    EXPECT_EQ(xar_count(nullptr), 0);
    // The status is an error, yet the outputs are still written, as zeros, so a caller that
    // ignores the status sees an empty array.
    EXPECT_EQ(xar_params(nullptr, &elemSize, &count, &growth, &maxCount), 92);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(elemSize, 0);
    xar_free(&arr);  // freeing a null array does nothing
    // The whole block, with 32 bytes set aside, has to stay within INT_MAX. For 4-byte elements
    // that gives 536870903.
    EXPECT_EQ(xar_max_count_get(4), (INT_MAX - 32) / 4);
    // An element size of 0 answers 0 instead of dividing by it.
    EXPECT_EQ(xar_max_count_get(0), 0);
}

TEST(Xar, InsertRemoveAndReplicateAtEndsAndMiddle) {
    // One operation on {0, 1, 2, 3, 4} and the expected result. The operation takes the address of
    // the array pointer because it may move the array. Pointer results are mapped so that 0 means
    // success in both kinds of call.
    struct Case {
        const char* what;
        int (*apply)(int** p);  // answers the status or 1 for a non-null pointer
        std::vector<int> expected;
    };
    // Static, so the lambdas can use it without a capture and still convert to plain function
    // pointers.
    static const int two[] = {70, 71};
    // Positions equal to the count are valid targets, as in "insert at the end" with 5. Replicate
    // copies one element in front of the target index: from 0 to 3 gives {0, 1, 2, 0, 3, 4}, and
    // to 5 it appends. Elements gained by "insert zeros" and "resize up" read as zero.
    const Case cases[] = {
        {"insert at 0",
         [](int** p) { return xar_insert(p, 0, 2, two) ? 0 : 1; },
         {70, 71, 0, 1, 2, 3, 4}},
        {"insert in the middle",
         [](int** p) { return xar_insert(p, 2, 2, two) ? 0 : 1; },
         {0, 1, 70, 71, 2, 3, 4}},
        {"insert at the end",
         [](int** p) { return xar_insert(p, 5, 2, two) ? 0 : 1; },
         {0, 1, 2, 3, 4, 70, 71}},
        {"insert zeros",
         [](int** p) { return xar_insert(p, 1, 2, nullptr) ? 0 : 1; },
         {0, 0, 0, 1, 2, 3, 4}},
        {"insert nothing",
         [](int** p) { return xar_insert(p, 1, 0, two) ? 0 : 1; },
         {0, 1, 2, 3, 4}},
        {"remove at 0", [](int** p) { return xar_remove(p, 0, 2); }, {2, 3, 4}},
        {"remove in the middle", [](int** p) { return xar_remove(p, 1, 3); }, {0, 4}},
        {"remove at the end", [](int** p) { return xar_remove(p, 3, 2); }, {0, 1, 2}},
        {"remove all", [](int** p) { return xar_remove(p, 0, 5); }, {}},
        {"replicate forward",
         [](int** p) { return xar_replicate(p, 0, 3) ? 0 : 1; },
         {0, 1, 2, 0, 3, 4}},
        {"replicate backward",
         [](int** p) { return xar_replicate(p, 4, 0) ? 0 : 1; },
         {4, 0, 1, 2, 3, 4}},
        {"replicate to the end",
         [](int** p) { return xar_replicate(p, 2, 5) ? 0 : 1; },
         {0, 1, 2, 3, 4, 2}},
        {"append", [](int** p) { return xar_append(p, 2, two) ? 0 : 1; }, {0, 1, 2, 3, 4, 70, 71}},
        {"shrink", [](int** p) { return xar_shrink(p, 2); }, {0, 1, 2}},
        {"resize down", [](int** p) { return xar_resize(p, 1); }, {0}},
        {"resize up", [](int** p) { return xar_resize(p, 7); }, {0, 1, 2, 3, 4, 0, 0}},
    };
    for (const Case& c : cases) {
        // Each case starts from a new array, so no result depends on the case before it.
        int* arr = intArray({0, 1, 2, 3, 4});
        EXPECT_EQ(c.apply(&arr), 0) << c.what;
        EXPECT_EQ(contents(arr), c.expected) << c.what;
        xar_free(&arr);
    }
}

// Self-insertion is the risky case: if growth moves the block, the source pointer refers to the
// old place, and opening the gap shifts the source elements as well.
TEST(Xar, InsertingFromItsOwnElementsSurvivesAMove) {
    int* arr = intArray({1, 2, 3}, 1);
    // The source lies in the array, which has to grow (and may move).
    ASSERT_NE(xar_insert(&arr, 0, 3, arr), nullptr);
    EXPECT_EQ(contents(arr), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    // Doubles the array from 6 to 12 by appending it to itself, so source and target are the same
    // block.
    ASSERT_NE(xar_concat(&arr, arr), nullptr);
    EXPECT_EQ(xar_count(arr), 12);
    EXPECT_EQ(arr[11], 3);
    xar_free(&arr);
}

// Appends where the room is already there, of every small size, from
// outside the array and from its own last element (the source then runs
// past the old end, into the place being written): a move's result.
TEST(Xar, AppendsIntoRoomCopyEverySmallSizeAsAMove) {
    // Covers the odd sizes too, where a copy by whole words would write too much or too little.
    for (int size = 1; size <= 12; ++size) {
        for (int n = 1; n <= 3; ++n) {
            for (bool own : {false, true}) {
                const int count = 3;
                // Allocates 8 elements more than needed and then shrinks, so the room is there and
                // an append of up to 3 elements has no need to grow.
                auto* arr = static_cast<unsigned char*>(xar_alloc(count + 8, size, 1));
                ASSERT_EQ(xar_resize(&arr, count), 0);
                std::vector<unsigned char> model(static_cast<size_t>(count + n) * size);
                // The array holds the values 1 to 36 at most and the outside buffer starts at 200
                // and counts down. Neither has a zero in the bytes used, so the origin of a wrong
                // byte can be told.
                for (size_t b = 0; b < static_cast<size_t>(count) * size; ++b)
                    arr[b] = model[b] = static_cast<unsigned char>(b + 1);
                unsigned char outside[64];
                for (size_t b = 0; b < sizeof outside; ++b)
                    outside[b] = static_cast<unsigned char>(200 - b);
                const size_t bytes = static_cast<size_t>(n) * size;
                // Byte offset of the last element, the source in the overlapping case. With size 4
                // and n 3 the source is bytes 8 to 19, while the old end is at 12.
                const size_t lastAt = static_cast<size_t>(count - 1) * size;
                // The model reads the source as it was before the append.
                std::vector<unsigned char> source(own ? arr + lastAt : outside,
                                                  (own ? arr + lastAt : outside) + bytes);
                if (own)
                    for (size_t b = size; b < bytes; ++b)
                        source[b] = 0;  // past the old end: the room reads zero
                std::memcpy(model.data() + static_cast<size_t>(count) * size, source.data(), bytes);
                unsigned char* at =
                    static_cast<unsigned char*>(xar_append(&arr, n, own ? arr + lastAt : outside));
                ASSERT_NE(at, nullptr);
                // The append answers the address of the first new element in the array as it
                // stands after the call.
                EXPECT_EQ(at, arr + static_cast<size_t>(count) * size);
                EXPECT_EQ(xar_count(arr), count + n);
                // Compares the old elements along with the new, so damage before the appended part
                // is also found.
                EXPECT_EQ(std::vector<unsigned char>(arr, arr + model.size()), model)
                    << "size " << size << ", " << n << " elements, own " << own;
                xar_free(&arr);
            }
        }
    }
}

// Runs the same random operations on the array and on a std::vector and compares them after each
// step. The fixed seed makes a failing step repeatable.
TEST(Xar, RandomOperationsMatchAVector) {
    std::mt19937 rng(20261212);
    int* arr = static_cast<int*>(xar_alloc(0, sizeof(int), 4));
    std::vector<int> model;
    for (int step = 0; step < 4000; ++step) {
        const int n = static_cast<int>(model.size());
        // Two of the six values append, so the array tends to grow. Removing and shrinking are
        // skipped while it is empty.
        const int op = static_cast<int>(rng() % 6);
        if (op == 0 || op == 1) {  // append
            // Between 0 and 4 values, so an append of nothing occurs as well and must still answer
            // a non-null pointer.
            std::vector<int> values(rng() % 5);
            std::iota(values.begin(), values.end(), step * 10);
            ASSERT_NE(xar_append(&arr, static_cast<int>(values.size()), values.data()), nullptr);
            model.insert(model.end(), values.begin(), values.end());
        } else if (op == 2) {  // insert
            // The range includes n itself, which inserts at the end.
            const int at = static_cast<int>(rng() % (n + 1));
            const int v[] = {-step, -step - 1};
            ASSERT_NE(xar_insert(&arr, at, 2, v), nullptr);
            model.insert(model.begin() + at, v, v + 2);
        } else if (op == 3 && n > 0) {  // remove
            const int at = static_cast<int>(rng() % n);
            // Lies between 0 and n - at, so a removal may reach exactly to the end but not past
            // it.
            const int k = static_cast<int>(rng() % (n - at + 1));
            ASSERT_EQ(xar_remove(&arr, at, k), 0);
            model.erase(model.begin() + at, model.begin() + at + k);
        } else if (op == 4) {  // resize
            // Up to 7 above the current count. The model fills with zeros, so the array has to
            // clear room that earlier elements may have used.
            const int to = static_cast<int>(rng() % (n + 8));
            ASSERT_EQ(xar_resize(&arr, to), 0);
            model.resize(to, 0);
        } else if (op == 5 && n > 0) {  // shrink
            const int k = static_cast<int>(rng() % (n + 1));
            ASSERT_EQ(xar_shrink(&arr, k), 0);
            model.resize(n - k);
        }
        // Checked at each step, so the first wrong operation is the one reported.
        ASSERT_EQ(contents(arr), model) << "step " << step;
    }
    xar_free(&arr);
}

TEST(Xar, GrowthKeepsEveryAppendedElement) {
    // Growth 0 is accepted too; the larger values reserve room for later appends.
    for (int growth : {0, 1, 7, 1000}) {
        // Starts from null: the first append creates the array with the given element size and
        // growth, and later ones extend it.
        int* arr = nullptr;
        for (int i = 0; i < 10000; ++i)
            ASSERT_NE(xar_alloc_or_append(&arr, 1, &i, sizeof(int), growth), nullptr);
        ASSERT_EQ(xar_count(arr), 10000);
        for (int i = 0; i < 10000; ++i)
            ASSERT_EQ(arr[i], i);
        xar_free(&arr);
    }
}

// Values left behind by a shrink must not reappear when the count goes up again.
TEST(Xar, ShrinkThenGrowReadsZero) {
    int* arr = intArray({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ASSERT_EQ(xar_resize(&arr, 3), 0);
    ASSERT_EQ(xar_resize(&arr, 10), 0);
    EXPECT_EQ(contents(arr), (std::vector<int>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}));
    // Drops 5 of the 10 elements, so the 4 added next begin at index 5.
    ASSERT_EQ(xar_shrink(&arr, 5), 0);
    int* fresh = static_cast<int*>(xar_extend(&arr, 4));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh, arr + 5);
    EXPECT_EQ(contents(arr), (std::vector<int>{1, 2, 3, 0, 0, 0, 0, 0, 0}));
    xar_free(&arr);
}

// Growth leaves the new room as the heap gave it: every operation that hands
// out elements past the count zeroes them itself, for every element size.
TEST(Xar, RoomHandedOutAfterGrowthReadsZero) {
    for (int size : {1, 4, 8, 12}) {
        // The four ways of gaining elements: resize, extend, insert without a source, and
        // alloc_or_resize.
        for (int way = 0; way < 4; ++way) {
            // Freed blocks full of ones make the heap's next blocks dirty.
            std::vector<void*> dirty;
            // Thirteen sizes from 16 to 65536 bytes, so that blocks of many sizes are likely to be
            // reused.
            for (size_t bytes = 16; bytes <= 65536; bytes *= 2) {
                dirty.push_back(std::malloc(bytes));
                std::memset(dirty.back(), 0xa5, bytes);
            }
            // Freed in a separate loop: freeing each one straight away could let the next request
            // reuse the same memory.
            for (void* d : dirty)
                std::free(d);
            auto* arr = static_cast<unsigned char*>(xar_alloc(0, size, 1));
            // The kept elements are 0x5a and the stale heap bytes 0xa5, both different from the
            // zero expected in new room.
            std::vector<unsigned char> one(static_cast<size_t>(size), 0x5a);
            for (int i = 0; i < 300; ++i)  // grown by appends, then beyond its room
                ASSERT_NE(xar_append(&arr, 1, one.data()), nullptr);
            const int grown = 2000;
            void* fresh = nullptr;
            if (way == 0) {
                ASSERT_EQ(xar_resize(&arr, grown), 0);
                // Computed after the resize, since the array may have moved.
                fresh = arr + static_cast<size_t>(300) * size;
            } else if (way == 1) {
                fresh = xar_extend(&arr, grown - 300);
            } else if (way == 2) {
                fresh = xar_insert(&arr, 300, grown - 300, nullptr);
            } else {
                // Answers the array itself and not the first new element, so the start of the new
                // part is worked out on the next line.
                fresh = xar_alloc_or_resize(&arr, grown, size, 1);
                fresh = fresh ? arr + static_cast<size_t>(300) * size : nullptr;
            }
            ASSERT_NE(fresh, nullptr);
            ASSERT_EQ(xar_count(arr), grown);
            const auto* bytes = static_cast<const unsigned char*>(fresh);
            const size_t n = static_cast<size_t>(grown - 300) * size;
            // Counts bytes rather than elements, so a partly cleared element fails too. For size
            // 12 that is 1700 * 12 = 20400 zeros.
            EXPECT_EQ(std::count(bytes, bytes + n, 0), static_cast<std::ptrdiff_t>(n))
                << "size " << size << ", way " << way;
            // The 300 appended elements must have come through the growth unchanged.
            EXPECT_EQ(std::count(arr, arr + static_cast<size_t>(300) * size, 0x5a), 300 * size);
            xar_free(&arr);
        }
    }
}

TEST(Xar, TheGreatestCountIsNeverPassed) {
    // Collects the reported errors so that a refusal can be counted and the test goes on.
    ErrCrashRecorder rec;
    // Lowers the limit to 8 elements for this test only, so that the boundary is reached without
    // huge allocations.
    CountLimit limit(8);
    EXPECT_EQ(xar_max_count_get(4), 8);
    EXPECT_EQ(xar_alloc(9, 4, 1), nullptr);
    EXPECT_EQ(rec.count(), 1u);
    int* arr = intArray({1, 2, 3, 4, 5, 6});
    int maxCount = 0;
    xar_params(arr, nullptr, nullptr, nullptr, &maxCount);
    EXPECT_EQ(maxCount, 8);
    const int three[] = {7, 8, 9};
    EXPECT_EQ(xar_append(&arr, 3, three), nullptr);
    EXPECT_EQ(xar_insert(&arr, 0, 3, three), nullptr);
    // The argument is the count asked for and the expected 9 is the status for a bad count; that
    // they are equal here is chance.
    EXPECT_EQ(xar_resize(&arr, 9), 9);
    // One report from the allocation and one from each of the three calls above.
    EXPECT_EQ(rec.count(), 4u);
    // A refused call leaves the elements as they were.
    EXPECT_EQ(contents(arr), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_NE(xar_append(&arr, 2, three), nullptr);  // exactly the greatest count
    EXPECT_EQ(xar_count(arr), 8);
    xar_free(&arr);
}

TEST(Xar, BadCountsSizesAndIndicesAreRefusedWithoutChange) {
    // Has to exist before the table is built, because the refused calls run while its entries are
    // initialised.
    ErrCrashRecorder rec;
    int* arr = intArray({1, 2, 3});
    // Stays null to the end: extending cannot create an array, as the element size would be
    // unknown.
    int* none = nullptr;
    struct Case {
        const char* what;
        bool refused;
    };
    // The calls run in order on the same array, and the table keeps only whether each was refused.
    // Calls that answer a pointer refuse with null; the others give 9 for a bad count or index and
    // 92 for a null address. The range checks must not overflow themselves: removing INT_MAX
    // elements from index 2 has a sum beyond int.
    const Case cases[] = {
        {"alloc negative count", xar_alloc(-1, 4, 1) == nullptr},
        {"alloc element size 0", xar_alloc(1, 0, 1) == nullptr},
        {"alloc negative growth", xar_alloc(1, 4, -1) == nullptr},
        {"alloc past 2 GiB", xar_alloc(INT_MAX / 2, 8, 1) == nullptr},
        {"insert past the end", xar_insert(&arr, 4, 1, nullptr) == nullptr},
        {"insert before the start", xar_insert(&arr, -1, 1, nullptr) == nullptr},
        {"insert negative count", xar_insert(&arr, 0, -2, nullptr) == nullptr},
        {"append negative count", xar_append(&arr, -1, nullptr) == nullptr},
        {"append past INT_MAX", xar_append(&arr, INT_MAX, nullptr) == nullptr},
        {"extend null array", xar_extend(&none, 1) == nullptr},
        {"remove past the end", xar_remove(&arr, 2, 2) == 9},
        {"remove negative index", xar_remove(&arr, -1, 1) == 9},
        {"remove negative count", xar_remove(&arr, 0, -1) == 9},
        {"remove with a sum past INT_MAX", xar_remove(&arr, 2, INT_MAX) == 9},
        {"shrink more than the count", xar_shrink(&arr, 4) == 9},
        {"resize negative", xar_resize(&arr, -1) == 9},
        {"replicate outside", xar_replicate(&arr, 3, 0) == nullptr},
        {"replicate to outside", xar_replicate(&arr, 0, 4) == nullptr},
        {"null address", xar_remove(nullptr, 0, 1) == 92},
        {"alloc_or_resize of another element size", xar_alloc_or_resize(&arr, 5, 8, 1) == nullptr},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.refused) << c.what;
    // Each refusal reports exactly one error, neither silent nor twice.
    EXPECT_EQ(rec.count(), std::size(cases));
    EXPECT_EQ(contents(arr), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(none, nullptr);
    xar_free(&arr);
}

TEST(Xar, CopyConcatAndTheAllocOrFamily) {
    ErrCrashRecorder rec;
    int* src = intArray({5, 6, 7}, 4);
    int* dst = intArray({1});
    // The target's former contents are replaced, and it takes over the source's growth, 4 instead
    // of 1.
    ASSERT_NE(xar_cpy(src, &dst), nullptr);
    EXPECT_NE(dst, src);
    EXPECT_EQ(contents(dst), contents(src));
    int growth = 0;
    xar_params(dst, nullptr, nullptr, &growth, nullptr);
    EXPECT_EQ(growth, 4);
    dst[0] = 50;
    EXPECT_EQ(src[0], 5);  // a copy, not a share
    // Copying a null array empties the target: its array is gone and the pointer is null.
    EXPECT_EQ(xar_cpy(nullptr, &dst), nullptr);
    EXPECT_EQ(dst, nullptr);

    int* joined = nullptr;
    // Concatenating onto null creates the array. The answer is the address of the first element
    // added, here the start of the array and in the next call index 3.
    int* first = static_cast<int*>(xar_concat(&joined, src));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, joined);
    first = static_cast<int*>(xar_concat(&joined, src));
    EXPECT_EQ(first, joined + 3);
    EXPECT_EQ(contents(joined), (std::vector<int>{5, 6, 7, 5, 6, 7}));
    // Null here means that no element was added and is not an error: the recorder still stands at
    // 0 until the mismatch below.
    EXPECT_EQ(xar_concat(&joined, nullptr), nullptr);  // nothing to add
    // Elements of 8 bytes cannot be joined to an array of 4-byte ones.
    auto* wide = static_cast<double*>(xar_alloc(1, sizeof(double), 1));
    EXPECT_EQ(xar_concat(&joined, wide), nullptr);
    EXPECT_EQ(rec.count(), 1u);  // unequal element sizes
    EXPECT_EQ(xar_count(joined), 6);

    int* made = nullptr;
    EXPECT_NE(xar_alloc_or_resize(&made, 4, sizeof(int), 2), nullptr);
    EXPECT_EQ(contents(made), (std::vector<int>{0, 0, 0, 0}));
    // Extends the existing array and answers the first new element, unlike alloc_or_resize, which
    // answers the array.
    int* ext = static_cast<int*>(xar_alloc_or_extend(&made, 2, sizeof(int), 2));
    EXPECT_EQ(ext, made + 4);
    int* extended = nullptr;
    EXPECT_NE(xar_alloc_or_extend(&extended, 3, sizeof(int), 2), nullptr);
    EXPECT_EQ(xar_count(extended), 3);
    // The loop frees through copies of the pointers, so the originals are not set to null and must
    // not be used afterwards.
    for (int* a : {src, joined, made, extended})
        xar_free(&a);
    xar_free(&wide);
}

TEST(Xar, MemoryDebuggingRecognisesForeignPointers) {
    ErrCrashRecorder rec;
    // Switched on before the array is allocated, so that the array is among those being tracked.
    btkSetDbgMemoryConfig(1);
    int* arr = intArray({1, 2});
    std::vector<int> plain(16, 0);
    // Points into the middle of the vector, so that a look at the 32 bytes in front of it stays
    // within memory the test owns.
    int* foreign = plain.data() + 8;
    EXPECT_EQ(debug_xar_invalid(arr), 0);
    EXPECT_EQ(debug_xar_invalid(nullptr), 0);
    EXPECT_EQ(debug_xar_invalid(foreign), 1);
    // An unknown pointer is treated as an empty array.
    EXPECT_EQ(xar_count(foreign), 0);
    EXPECT_EQ(xar_append(&foreign, 1, nullptr), nullptr);
    EXPECT_EQ(xar_remove(&foreign, 0, 1), 92);  // refused: not an array
    // What lies before it reads as a header with room for 4-byte elements;
    // appends of one element of every usual size are refused all the same.
    plain[1] = 4;    // element size
    plain[3] = 100;  // capacity and its copies
    plain[6] = 100;
    plain[7] = 100;
    // A snapshot taken after the false header is written, to show that the refused appends write
    // nothing, neither elements nor a new count.
    const std::vector<int> before = plain;
    const int value[2] = {7, 8};
    EXPECT_EQ(xar_append(&foreign, 1, value), nullptr);
    EXPECT_EQ(xar_append(&foreign, 2, value), nullptr);
    EXPECT_EQ(plain, before);
    EXPECT_GE(rec.count(), 5u);
    EXPECT_EQ(foreign, plain.data() + 8);
    // The set follows arrays that move, and forgets freed ones.
    for (int i = 0; i < 100; ++i)
        xar_append(&arr, 1, &i);
    // The array began with room for few elements, so the 100 appends will have moved it; the new
    // address has to be known.
    EXPECT_EQ(debug_xar_invalid(arr), 0);
    // Keeps only the address. The check below looks it up and the test does not read through it.
    int* stale = arr;
    xar_free(&arr);
    EXPECT_EQ(debug_xar_invalid(stale), 1);
    // Switched off again, because the setting is global and would affect later tests.
    btkSetDbgMemoryConfig(0);
}

TEST(Xar, ForcedExtensionMovesOnEveryGrowth) {
    // A growth of 100 leaves plenty of room, so without the forced moves the appends below would
    // mostly stay in place.
    int* arr = static_cast<int*>(xar_alloc(0, sizeof(int), 100));
    // Answers the previous setting, which is put back below; that second call answers the 1 set
    // here.
    const int before = debug_xar_force_ext_no(1);
    for (int i = 0; i < 5; ++i) {
        int* old = arr;
        ASSERT_NE(xar_append(&arr, 1, &i), nullptr);
        // Moving on each append exposes code that holds on to an old address after the array has
        // grown.
        EXPECT_NE(arr, old);
    }
    EXPECT_EQ(contents(arr), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(debug_xar_force_ext_no(before), 1);
    int* old = arr;
    int five = 5;
    xar_append(&arr, 1, &five);  // room was there: no move
    EXPECT_EQ(arr, old);
    xar_free(&arr);
}

// ===========================================================================
// 3. Chunked arrays
// ===========================================================================

TEST(Har, ChunksOfFixedCount) {
    har h = har_alloc(10, sizeof(double), 4);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(har_total(h), 10);
    // The outer array is itself an expandable array with one entry for each chunk, so its count is
    // the number of chunks.
    EXPECT_EQ(xar_count(h), 3);  // chunks 4, 4, 2
    int perChunk = 0;
    // The outer array's growth parameter holds the number of items in a chunk.
    xar_params(h, nullptr, nullptr, &perChunk, nullptr);
    EXPECT_EQ(perChunk, 4);
    for (int i = 0; i < 10; ++i) {
        // With a last argument of 1 the third argument is the item's index in the whole array.
        // With 0 the second and third are the chunk and the position in it.
        auto* item = static_cast<double*>(har_access(&h, 0, i, 1));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(*item, 0.0);
        *item = i + 0.5;
    }
    // Item i lies in chunk i / 4 at position i % 4.
    for (int i = 0; i < 10; ++i) {
        // Position 0 gives the start of the chunk, and the items of one chunk lie next to each
        // other.
        auto* chunk = static_cast<double*>(har_access(&h, i / 4, 0, 0));
        EXPECT_EQ(chunk[i % 4], i + 0.5);
        EXPECT_EQ(har_access(&h, i / 4, i % 4, 0), &chunk[i % 4]);
    }
    EXPECT_EQ(har_access(&h, 2, 2, 0), nullptr);  // the last chunk holds two
    // The chunks are numbered 0 to 2, so 3 is already outside.
    EXPECT_EQ(har_access(&h, 3, 0, 0), nullptr);
    EXPECT_EQ(har_access(&h, 0, 10, 1), nullptr);
    EXPECT_EQ(har_access(&h, 0, -1, 1), nullptr);

    // Items 10 and 11 fill up the third chunk and item 12 needs a fourth. Earlier items keep their
    // values.
    ASSERT_EQ(har_resize(&h, 13), 0);
    EXPECT_EQ(har_total(h), 13);
    EXPECT_EQ(*static_cast<double*>(har_access(&h, 0, 9, 1)), 9.5);
    for (int i = 10; i < 13; ++i)
        EXPECT_EQ(*static_cast<double*>(har_access(&h, 0, i, 1)), 0.0);

    // The copy has chunks of its own, so writing to it leaves the source alone.
    har copy = nullptr;
    ASSERT_NE(har_copy(h, &copy), nullptr);
    EXPECT_EQ(har_total(copy), 13);
    *static_cast<double*>(har_access(&copy, 0, 0, 1)) = -1;
    EXPECT_EQ(*static_cast<double*>(har_access(&h, 0, 0, 1)), 0.5);

    // Three items fit in one chunk, so the other chunks are released.
    ASSERT_EQ(har_resize(&h, 3), 0);
    EXPECT_EQ(har_total(h), 3);
    EXPECT_EQ(xar_count(h), 1);
    ASSERT_EQ(har_resize(&h, 8), 0);  // grown again: the new items read as zero
    EXPECT_EQ(*static_cast<double*>(har_access(&h, 0, 2, 1)), 2.5);
    // Item 3 held 3.5 before the shrink and its place is in the chunk that was kept, so growing
    // must clear it. Item 2 was kept and still reads 2.5.
    EXPECT_EQ(*static_cast<double*>(har_access(&h, 0, 3, 1)), 0.0);
    // Position 3 of chunk 1 is item 7, the last one, in a chunk that was added again.
    EXPECT_EQ(*static_cast<double*>(har_access(&h, 1, 3, 0)), 0.0);
    har_free(&h);
    har_free(&copy);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(har_total(nullptr), 0);
    // The pointer was set to null by har_free, so this also covers access to a chunked array that
    // does not exist.
    EXPECT_EQ(har_access(&h, 0, 0, 0), nullptr);
}

TEST(Har, BadParametersAndLimits) {
    ErrCrashRecorder rec;
    EXPECT_EQ(har_alloc(4, 8, 0), nullptr);
    EXPECT_EQ(har_alloc(-1, 8, 2), nullptr);
    EXPECT_EQ(har_alloc(4, 0, 2), nullptr);
    CountLimit limit(3);  // at most three chunks of at most three items
    // A single item would do with one chunk, but the chunk size of 4 is itself over the limit.
    EXPECT_EQ(har_alloc(1, 4, 4), nullptr);
    // Three chunks of three items use both limits exactly. A tenth item would need a fourth chunk,
    // so the resize below fails and the total stays 9.
    har h = har_alloc(9, 4, 3);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(har_resize(&h, 10), 0);
    EXPECT_EQ(har_total(h), 9);
    EXPECT_EQ(har_resize(&h, -1), 9);
    EXPECT_EQ(har_resize(nullptr, 1), 92);
    EXPECT_GE(rec.count(), 6u);
    har_free(&h);
}

// ===========================================================================
// 4. Pointer sorts and swaps
// ===========================================================================

namespace {

// Only the key takes part in the ordering; seq notes where the record started.
struct Record {
    int key;
    int seq;
};

// Subtracting cannot overflow here because the keys run from 0 to 16.
int byKey(const void* a, const void* b) {
    return static_cast<const Record*>(a)->key - static_cast<const Record*>(b)->key;
}

// The data points to a factor of 1 or -1. A wrong or lost data pointer would therefore show in the
// order of the result.
int byKeyWithData(const void* a, const void* b, void* data) {
    return *static_cast<int*>(data) * byKey(a, b);
}

}  // namespace

// A stable sort has exactly one right answer, so the whole sequence of pointers can be compared
// with std::stable_sort.
TEST(SortPointers, StableAgainstStdStableSort) {
    std::mt19937 rng(7);
    // Includes the empty array and a single element, where there is nothing to compare.
    for (int n : {0, 1, 2, 13, 100, 5000}) {
        std::vector<Record> records(n);
        for (int i = 0; i < n; ++i)
            records[i] = {static_cast<int>(rng() % 17), i};  // many equal keys
        std::vector<void*> ptrs;
        for (Record& r : records)
            ptrs.push_back(&r);
        std::vector<void*> expected = ptrs;
        // The comparator receives the stored pointers themselves and not their addresses, as it
        // would with qsort.
        std::stable_sort(expected.begin(), expected.end(),
                         [](void* a, void* b) { return byKey(a, b) < 0; });
        sort_pointers(n, byKey, ptrs.data());
        EXPECT_EQ(ptrs, expected) << n;

        std::vector<void*> down;
        for (Record& r : records)
            down.push_back(&r);
        // The descending result is not the ascending one reversed: equal keys keep their original
        // order, since -1 times 0 is still 0.
        std::vector<void*> expectedDown = down;
        std::stable_sort(expectedDown.begin(), expectedDown.end(),
                         [](void* a, void* b) { return byKey(b, a) < 0; });
        int direction = -1;
        sort_pointers_with_data(n, byKeyWithData, down.data(), &direction);
        EXPECT_EQ(down, expectedDown) << n;
    }
}

// Comparators no strict weak ordering: a tolerance window (not
// transitive), NaN (unordered) and an answer drawn from the pair's hash.
int byWindow(const void* a, const void* b) {
    double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    // Not transitive: 0 equals 0.25 and 0.25 equals 0.5, yet 0 is less than 0.5.
    if (std::fabs(x - y) <= 0.3)
        return 0;
    return x < y ? -1 : 1;
}

// Both comparisons are false for a NaN, so it counts as equal to each number while the numbers
// differ among themselves.
int byNanBlind(const void* a, const void* b) {
    double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Each argument has its own multiplier, so the answer for (a, b) says nothing about (b, a). The
// remainder 0 to 2 is shifted to -1, 0 or 1.
int byPairHash(const void* a, const void* b, void*) {
    auto h = (reinterpret_cast<uintptr_t>(a) * 0x9E3779B97F4A7C15ull) ^
             (reinterpret_cast<uintptr_t>(b) * 0xC2B2AE3D27D4EB4Full);
    return static_cast<int>((h >> 29) % 3) - 1;
}

// With such comparators no order is right, but the sort must still end, stay within the array and
// neither lose nor duplicate a pointer.
TEST(SortPointers, InconsistentComparatorsGiveAPermutation) {
    std::mt19937 rng(11);
    for (int n : {2, 17, 33, 1000, 4099}) {
        std::vector<double> values(n);
        for (int i = 0; i < n; ++i)
            values[i] = (i % 5 == 0) ? std::nan("") : std::uniform_real_distribution<>(0, 3)(rng);
        std::vector<void*> input;
        for (double& v : values)
            input.push_back(&v);
        // Each comparator starts again from the same input.
        for (int which = 0; which < 3; ++which) {
            std::vector<void*> out = input;
            if (which == 0)
                sort_pointers(n, byWindow, out.data());
            else if (which == 1)
                sort_pointers(n, byNanBlind, out.data());
            else
                sort_pointers_with_data(n, byPairHash, out.data(), nullptr);
            // Sorting both lists by address takes the order out of the comparison, so only the set
            // of pointers matters.
            std::vector<void*> a = out, b = input;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            EXPECT_EQ(a, b) << n << " " << which;
        }
    }
    // Elements that all compare equal keep their order under any window.
    std::vector<double> close(300);
    std::vector<void*> ptrs;
    for (int i = 0; i < 300; ++i) {
        // 37 and 300 have no common factor, so each remainder from 0 to 299 occurs once. The
        // values run from 1 to 1.299 in mixed order, and no two are further apart than the 0.3
        // window.
        close[i] = 1 + 0.001 * ((i * 37) % 300);
        ptrs.push_back(&close[i]);
    }
    std::vector<void*> kept = ptrs;
    sort_pointers(300, byWindow, ptrs.data());
    EXPECT_EQ(ptrs, kept);
}

TEST(Swap, ObjectsIntsDoublesAndPointers) {
    char a[600], b[600];
    std::memset(a, 'a', sizeof a);
    std::memset(b, 'b', sizeof b);
    swap_objects(a, b, 600);  // more than one pass of the buffer
    EXPECT_EQ(a[0], 'b');
    // The last byte shows that the remainder after the full passes is swapped as well.
    EXPECT_EQ(a[599], 'b');
    EXPECT_EQ(b[599], 'a');
    // A size of 0 leaves both buffers as they are.
    swap_objects(a, b, 0);
    EXPECT_EQ(a[0], 'b');
    int i = 1, j = 2;
    swap_ints(&i, &j);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(j, 1);
    double x = 1.5, y = -2;
    swap_doubles(&x, &y);
    EXPECT_EQ(x, -2);
    EXPECT_EQ(y, 1.5);
    void* p = &i;
    void* q = &j;
    swap_pointers(&p, &q);
    // The pointers change places while the integers they point to stay put.
    EXPECT_EQ(p, &j);
    EXPECT_EQ(q, &i);
}

// ===========================================================================
// 5. Managers' lists of arrays
// ===========================================================================

TEST(Xar, ArraysLiveOnTheirManagersList) {
    btkMemMgr* m = alloc_memmgr(0, -1);
    // With a null visitor the call only answers how many blocks are on the manager's list.
    auto count = [m] { return memmgr_visit_blocks(m, nullptr); };
    int* arr = static_cast<int*>(memmgr_xar_alloc(m, 2, sizeof(int), 1));
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(count(), 1);
    // A block that moved without updating the list would leave a stale entry or be missing, and
    // the count would no longer be 1.
    for (int i = 0; i < 1000; ++i)  // growth may move the block: it stays listed once
        xar_append(&arr, 1, &i);
    EXPECT_EQ(count(), 1);
    int* copy = nullptr;
    xar_cpy(arr, &copy);  // a copy comes from the source's manager
    EXPECT_EQ(count(), 2);
    har h = memmgr_har_alloc(m, 10, sizeof(int), 4);  // the outer array and three chunks
    // Ten items in chunks of 4 need three chunks; with the outer array that is 4 blocks on top of
    // the 2 already listed.
    EXPECT_EQ(count(), 6);
    // Four items fit in one chunk, so two blocks leave the list and 6 becomes 4.
    har_resize(&h, 4);
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(checkmem_chain(), 0);
    har_free(&h);
    xar_free(&copy);
    xar_free(&arr);
    // Freeing takes each block off the list, including the chunks of the chunked array.
    EXPECT_EQ(count(), 0);
    void* block = debug_getmem(24);  // the same as getmem
    // A block requested without naming a manager belongs to the one of the calling thread, not to
    // m.
    EXPECT_EQ(getmem_area_find_memmgr(block), memmgr_for_current_thread());
    EXPECT_EQ(getmem_area_size(block), 24u);
    rlsmem(block);
}
