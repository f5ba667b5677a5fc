// Array helpers: compaction, moves, slices and pair tables by table; owning
// pointer and structure arrays with their free callbacks counted (LSan checks
// that what the helpers release by themselves is gone).
//
// Divisions, in order:
//   1. Int arrays: compaction, uniqueness, moves, swaps
//   2. Pointer arrays of tagged blocks
//   3. String arrays
//   4. Structure arrays

#include "coretools/xarutil.h"

#include "ct_reports.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using cttest::ReportCapture;

// While alive, fatal-error reports go to a file of a temporary folder.
class FatalLog {
public:
    // The file is named before reporting is switched on, so no report is written without a target.
    // The folder already exists, since members are constructed before this body runs.
    FatalLog() {
        set_error_log_file(mDir.file("err.log").c_str());
        set_error_log_flag(1);
    }
    // Undone in reverse: reporting stops before the file name is withdrawn, and both happen before
    // the member's destructor gives up the folder.
    ~FatalLog() {
        set_error_log_flag(0);
        set_error_log_file(nullptr);
    }
    // Reads the whole file on each call, so it finds a message logged at any time since the guard
    // was created.
    bool has(const std::string& text) const {
        return cttest::readFile(mDir.file("err.log")).find(text) != std::string::npos;
    }

private:
    cttest::TempDir mDir;
};

// ===========================================================================
// 1. Int arrays: compaction, uniqueness, moves, swaps
// ===========================================================================

int* intArray(const std::vector<int>& values) {
    // The pointer starts as null, which makes the helper create an array instead of reusing one.
    // The caller frees the result.
    void* arr = nullptr;
    array_to_xar_copy(values.data(), static_cast<int>(values.size()), sizeof(int), 1, &arr);
    return static_cast<int*>(arr);
}

// The length comes from the array itself, so the vector shows exactly what an operation left
// behind.
std::vector<int> intsOf(const int* arr) { return std::vector<int>(arr, arr + xar_count(arr)); }

TEST(XarHelpers, IntArrayOperationsByTable) {
    struct Case {
        const char* what;
        std::vector<int> input;
        // Takes the address of the array pointer, because a helper may move the array when it
        // changes its size.
        std::function<int(int**)> op;
        int result;
        std::vector<int> output;
    };
    // The results differ by helper: compaction and sorting answer the number of elements, while
    // the uniqueness and move helpers answer 0, or 92 for an index outside the array. The
    // uniqueness count limits the work to a prefix: with 2, {3, 3, 4, 4} loses one 3 and keeps
    // both 4s. A move shifts the elements in between by one place, so 0 to 2 turns {10, 11, 12}
    // into {11, 12, 10}.
    const Case cases[] = {
        {"compact", {0, 5, 0, 7}, [](int** p) { return xar_compact_nulls(p); }, 2, {5, 7}},
        {"compact none", {1, 2}, [](int** p) { return xar_compact_nulls(p); }, 2, {1, 2}},
        {"compact all", {0, 0}, [](int** p) { return xar_compact_nulls(p); }, 0, {}},
        {"unique", {1, 1, 2}, [](int** p) { return xar_unique_adjacent(p, 3); }, 0, {1, 2}},
        {"unique prefix",
         {3, 3, 4, 4},
         [](int** p) { return xar_unique_adjacent(p, 2); },
         0,
         {3, 4, 4}},
        {"move 0 to 2",
         {10, 11, 12},
         [](int** p) { return xar_move_elem(p, 0, 2); },
         0,
         {11, 12, 10}},
        {"move 2 to 0",
         {10, 11, 12},
         [](int** p) { return xar_move_elem(p, 2, 0); },
         0,
         {12, 10, 11}},
        {"move 1 to 1",
         {10, 11, 12},
         [](int** p) { return xar_move_elem(p, 1, 1); },
         0,
         {10, 11, 12}},
        {"move from 3",
         {10, 11, 12},
         [](int** p) { return xar_move_elem(p, 3, 0); },
         92,
         {10, 11, 12}},
        {"move to -1",
         {10, 11, 12},
         [](int** p) { return xar_move_elem(p, 0, -1); },
         92,
         {10, 11, 12}},
        {"swap", {1, 2, 3}, [](int** p) { return xar_swap(*p, 0, 2), 0; }, 0, {3, 2, 1}},
        {"sort",
         {3, 1, 2},
         [](int** p) {
             // The comparator gets addresses of elements. Subtracting is fine for these small
             // numbers but could overflow for values far apart.
             return xar_sort(p, [](const void* a, const void* b) {
                 return *static_cast<const int*>(a) - *static_cast<const int*>(b);
             });
         },
         3,
         {1, 2, 3}},
    };
    for (const Case& c : cases) {
        int* arr = intArray(c.input);
        EXPECT_EQ(c.op(&arr), c.result) << c.what;
        EXPECT_EQ(intsOf(arr), c.output) << c.what;
        xar_free(&arr);
    }

    // Created before the call so that the report is caught. Index 2 is one past the end of a
    // two-element array; the swap is reported and the contents stay.
    ReportCapture reports;
    int* arr = intArray({1, 2});
    xar_swap(arr, 0, 2);
    EXPECT_TRUE(reports.reported("xar_swap", "Invalid request"));
    EXPECT_EQ(intsOf(arr), (std::vector<int>{1, 2}));
    xar_free(&arr);
}

TEST(XarHelpers, CompareOrdersBySizeThenCountThenContents) {
    int* four = intArray({1, 2});
    // Empty, but with wider elements. The result 4 - 8 = -4 proves that the element size is
    // compared first, since the counts alone would order these two the other way.
    auto* eight = static_cast<long long*>(xar_alloc(0, 8, 1));
    EXPECT_EQ(xar_compare_bytes(four, eight), -4);
    // A null array sorts before an existing one, from either side.
    EXPECT_EQ(xar_compare_bytes(four, nullptr), 1);
    EXPECT_EQ(xar_compare_bytes(nullptr, four), -1);
    int* longer = intArray({1, 2, 3});
    // With equal element sizes the difference of the counts decides: 2 - 3 = -1.
    EXPECT_EQ(xar_compare_bytes(four, longer), -1);
    int* same = intArray({1, 2});
    EXPECT_EQ(xar_compare_bytes(four, same), 0);
    same[1] = 5;
    // Only the sign is checked here, as a byte comparison promises no particular number.
    EXPECT_LT(xar_compare_bytes(four, same), 0);
    int calls = 0;
    // The callback sees the elements pair by pair until one pair differs. The first pair is equal,
    // the second gives 2 - 5 = -3, and that number is returned unchanged after two calls. The last
    // argument reaches the callback as its user pointer.
    const int byCallback = xar_compare(
        four, same,
        [](const void* a, const void* b, void* user) {
            ++*static_cast<int*>(user);
            return *static_cast<const int*>(a) - *static_cast<const int*>(b);
        },
        &calls);
    EXPECT_EQ(byCallback, -3);
    EXPECT_EQ(calls, 2);
    xar_free(&four);
    xar_free(&eight);
    xar_free(&longer);
    xar_free(&same);
}

TEST(XarHelpers, PairTablesAndIntCopies) {
    // The record with value 0 ends the table although its key is not 0. The one behind it must not
    // be copied.
    const kdx_int_pair table[] = {{1, 10}, {2, 20}, {3, 0}, {4, 40}};
    kdx_int_pair* pairs = pair_table_to_xar(table);
    ASSERT_EQ(xar_count(pairs), 3);  // up to and including the end record
    EXPECT_EQ(pairs[2].key, 3);
    EXPECT_EQ(pairs[2].value, 0);
    EXPECT_EQ(pair_table_to_xar(nullptr), nullptr);
    xar_free(&pairs);

    const int data[] = {7, 8, 9};
    int* out = nullptr;
    int n = -1;
    int_array_to_xar(data, 3, &out, &n);
    EXPECT_EQ(intsOf(out), (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(n, 3);
    int* wide = nullptr;
    // The copy is an independent array and is freed separately.
    xar_dup(out, 4, 2, reinterpret_cast<void**>(&wide));
    EXPECT_EQ(intsOf(wide), (std::vector<int>{7, 8, 9}));
    xar_free(&wide);
    xar_free(&out);
    // For a count of 0 there is no array at all, not an empty one. The count still holds 3 from
    // the call above, so reading 0 shows that it was written.
    int_array_to_xar(data, 0, &out, &n);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0);
}

TEST(XarHelpers, HierarchicalSlicesCrossOneSubArray) {
    har h = har_alloc(10, sizeof(int), 4);  // sub-arrays of 4, 4 and 2
    for (int i = 0; i < 10; ++i)
        *static_cast<int*>(har_access(&h, 0, i, 1)) = 100 + i;
    // Elements 2 and 3 lie at the end of the first sub-array, 4 and 5 at the start of the second.
    // The slice is a plain array of its own, freed apart from the hierarchical one.
    int* slice = static_cast<int*>(har_slice(&h, 2, 4, 0));
    EXPECT_EQ(intsOf(slice), (std::vector<int>{102, 103, 104, 105}));
    int growth = 0;
    xar_params(slice, nullptr, nullptr, &growth, nullptr);
    EXPECT_EQ(growth, 4);  // n when grow is 0
    xar_free(&slice);
    // This slice ends exactly at the last element, inside the short final sub-array.
    slice = static_cast<int*>(har_slice(&h, 8, 2, 3));
    EXPECT_EQ(intsOf(slice), (std::vector<int>{108, 109}));
    xar_free(&slice);
    EXPECT_EQ(har_slice(&h, 0, 5, 0), nullptr);   // more than one sub-array holds
    EXPECT_EQ(har_slice(&h, 7, 4, 0), nullptr);   // runs past the end
    EXPECT_EQ(har_slice(&h, 10, 1, 0), nullptr);  // no element there
    EXPECT_EQ(har_slice(&h, 0, 0, 0), nullptr);
    har_free(&h);
}

// ===========================================================================
// 2. Pointer arrays of tagged blocks
// ===========================================================================

int gFreed = 0;      // free callbacks: what an object owns
int gAllocated = 0;  // alloc callbacks
int gApplied = 0;    // walk callbacks

// Makes a block that holds only its tag, so a test can tell which object a slot refers to. The
// block comes from getmem and has to be released with relmem or by a helper that does so.
void* tagged(int tag) {
    auto* block = static_cast<int*>(getmem(sizeof(int)));
    *block = tag;
    return block;
}

// Tag 0 stands for a null slot, which lets the tables describe arrays with gaps.
void** ptrArray(const std::vector<int>& tags) {
    auto** arr = static_cast<void**>(xar_alloc(0, sizeof(void*), 1));
    for (int tag : tags) {
        void* block = tag ? tagged(tag) : nullptr;
        xar_append(&arr, 1, &block);
    }
    return arr;
}

// The inverse of the function above: a null slot reads as 0, so input and expected output use the
// same notation.
std::vector<int> tagsOf(void** arr) {
    std::vector<int> tags;
    for (int i = 0; i < xar_count(arr); ++i)
        tags.push_back(arr[i] ? *static_cast<int*>(arr[i]) : 0);
    return tags;
}

// Negating the tag makes the call visible in the object itself. A second call on the same object
// would turn the tag positive again, so a repeated reset shows up too. Releasing the block remains
// the helper's task.
void countFree(void* object) {
    ++gFreed;
    *static_cast<int*>(object) = -*static_cast<int*>(object);  // reset, keep the object
}
// New blocks carry the tag 99, which none of the inputs use. The argument is ignored.
void* countAlloc(int) { return ++gAllocated, tagged(99); }
// Works on the address of the slot, as the walking helpers pass it, and really releases the block,
// unlike the resetting callback above.
void relmemCounted(void** elem) {
    ++gApplied;
    relmem(elem);
}
// Adds 1000 so that a copy can be told from its source; a copy of a copy gains 2000.
void* dupTag(void* value) { return tagged(*static_cast<int*>(value) + 1000); }

void resetCounts() { gFreed = gAllocated = gApplied = 0; }

TEST(XarHelpers, OwningPointerArraysCountTheirCallbacks) {
    struct Case {
        const char* what;
        std::vector<int> input;
        std::function<void(void***)> op;
        std::vector<int> output;  // tags afterwards (reset objects read negative)
        int freed, allocated, applied;
    };
    // Resizing calls the free callback on all existing objects, including those about to be
    // dropped: shrinking 3 to 1 counts 3 calls and keeps one reset block. Null slots are skipped
    // by the callbacks. The range helpers take a start and a number of elements; start 2 with 2
    // elements would need 4 of the 3 present, so nothing is removed and no callback runs.
    const Case cases[] = {
        {"grow 3 to 5",
         {1, 2, 3},
         [](void*** p) { xar_ptr_alloc_or_resize(p, 5, 1, countAlloc, countFree); },
         {-1, -2, -3, 99, 99},
         3,
         2,
         0},
        {"shrink 3 to 1",
         {1, 2, 3},
         [](void*** p) { xar_ptr_alloc_or_resize(p, 1, 1, countAlloc, countFree); },
         {-1},
         3,
         0,
         0},
        {"resize keeps nulls",
         {1, 0, 3},
         [](void*** p) { xar_ptr_alloc_or_resize(p, 3, 1, nullptr, countFree); },
         {-1, 0, -3},
         2,
         0,
         0},
        {"offsprings",
         {1, 0, 2},
         [](void*** p) { xar_ptr_free_offsprings(p, countFree); },
         {-1, 0, -2},
         2,
         0,
         0},
        {"apply and clear",
         {1, 0, 2},
         [](void*** p) { xar_apply_and_clear(p, relmemCounted); },
         {},
         0,
         0,
         2},
        {"remove range",
         {1, 2, 0, 4},
         [](void*** p) { xar_remove_range_apply(p, 1, 2, relmemCounted); },
         {1, 4},
         0,
         0,
         1},
        {"remove range relmem",
         {1, 2, 3},
         [](void*** p) { xar_remove_range_relmem(p, 0, 2); },
         {3},
         0,
         0,
         0},
        {"remove range outside",
         {1, 2, 3},
         [](void*** p) { xar_remove_range_apply(p, 2, 2, relmemCounted); },
         {1, 2, 3},
         0,
         0,
         0},
        {"relmem and clear", {1, 2}, [](void*** p) { xar_relmem_and_clear(p); }, {}, 0, 0, 0},
        {"append mapped",
         {1},
         [](void*** p) {
             int a = 5, b = 6;
             // The sources are local variables. The array receives only the blocks made by the
             // mapping callback, which is why the common clean-up may release its elements.
             void* values[] = {&a, &b};
             void** first = xar_append_mapped(p, 2, values, dupTag);
             // The returned pointer addresses the first new element, here index 1, in the array as
             // it stands after growing.
             EXPECT_EQ(first, *p + 1);
         },
         {1, 1005, 1006},
         0,
         0,
         0},
        {"concat mapped",
         {1},
         [](void*** p) {
             // The source array keeps its own blocks, so it is released here, separately from the
             // target.
             void** src = ptrArray({7, 8});
             xar_concat_mapped(p, src, dupTag);
             xar_relmem_all(&src);
         },
         {1, 1007, 1008},
         0,
         0,
         0},
        {"sort unique",
         {3, 1, 2},
         [](void*** p) {
             void* dup = (*p)[0];  // the same pointer twice is one element
             xar_append(p, 1, &dup);
             // This comparator gets the stored pointers themselves and not the addresses of their
             // slots, so it reads the tags directly. Sorting brings the two equal pointers
             // together and one is dropped; otherwise the clean-up would release the same block
             // twice.
             xar_sort_unique_ptrs(p, [](const void* a, const void* b) {
                 return *static_cast<const int*>(a) - *static_cast<const int*>(b);
             });
         },
         {1, 2, 3},
         0,
         0,
         0},
    };
    // Each row starts with fresh counters and a fresh array. What remains afterwards is released
    // here, and the array pointer must then be null.
    for (const Case& c : cases) {
        resetCounts();
        void** arr = ptrArray(c.input);
        c.op(&arr);
        EXPECT_EQ(tagsOf(arr), c.output) << c.what;
        EXPECT_EQ(gFreed, c.freed) << c.what;
        EXPECT_EQ(gAllocated, c.allocated) << c.what;
        EXPECT_EQ(gApplied, c.applied) << c.what;
        xar_relmem_all(&arr);
        EXPECT_EQ(arr, nullptr) << c.what;
    }

    resetCounts();
    void** arr = ptrArray({1, 0, 2});
    // The callback runs for the two objects and skips the null slot. It does not release the
    // blocks, so the helper has to do that along with the array.
    xar_ptr_free(&arr, countFree);
    EXPECT_EQ(gFreed, 2);
    EXPECT_EQ(arr, nullptr);

    // From here on fatal-error reports go to the file. Both calls pass a null address: nothing is
    // allocated, and the parameter is named in the log.
    FatalLog log;
    xar_ptr_free(nullptr, countFree);
    xar_ptr_alloc_or_resize(nullptr, 1, 1, countAlloc, nullptr);
    EXPECT_EQ(gAllocated, 0);
    EXPECT_TRUE(log.has("bad parameter: p_xar"));
}

TEST(XarHelpers, CopiesOfPointerArraysOwnNewBlocks) {
    void** arr = ptrArray({1, 0, 2});
    // Null slots stay null in the copy and do not reach the mapping callback, which would read
    // through them.
    void** dup = xar_dup_apply(arr, dupTag);
    EXPECT_EQ(tagsOf(dup), (std::vector<int>{1001, 0, 1002}));
    // A plain byte copy: the tags are the same, but each block has a new address.
    void** blocks = xar_dup_blocks(arr, sizeof(int));
    EXPECT_EQ(tagsOf(blocks), (std::vector<int>{1, 0, 2}));
    EXPECT_NE(blocks[0], arr[0]);

    auto*** outer = static_cast<void***>(xar_alloc(0, sizeof(void*), 1));
    // The outer array takes over both inner arrays, so they are no longer freed on their own but
    // go with it at the end.
    xar_append(&outer, 1, &arr);
    xar_append(&outer, 1, &dup);
    // Copies both levels. The second inner array already held mapped tags, so 1001 becomes 2001.
    void*** twice = xar2_dup_apply(outer, dupTag);
    ASSERT_EQ(xar_count(twice), 2);
    EXPECT_EQ(tagsOf(twice[1]), (std::vector<int>{2001, 0, 2002}));
    resetCounts();
    xar2_free_apply(&twice, relmemCounted);
    // Two objects in each of the two inner arrays; the null slots are not counted.
    EXPECT_EQ(gApplied, 4);
    EXPECT_EQ(twice, nullptr);
    xar2_free_relmem(&outer);
    xar_relmem_all(&blocks);
}

// ===========================================================================
// 3. String arrays
// ===========================================================================

std::vector<std::string> stringsOf(char** arr) {
    std::vector<std::string> out;
    for (int i = 0; i < xar_count(arr); ++i)
        out.push_back(arr[i] ? arr[i] : "<null>");
    return out;
}

TEST(XarHelpers, StringArraysResizeAndCopy) {
    char** a = nullptr;
    // Resizing a missing array to 0 leaves the pointer null.
    EXPECT_EQ(resize_string_xarray(&a, 0), 0);
    EXPECT_EQ(a, nullptr);
    const char* three[] = {"one", "two", "three"};
    xar_set_strings(const_cast<char**>(three), 3, &a);
    EXPECT_EQ(stringsOf(a), (std::vector<std::string>{"one", "two", "three"}));
    // The strings are copied, so the array never owns the literals and can release all its
    // elements.
    EXPECT_NE(a[0], three[0]);
    // Shrinking releases the strings that fall away; growing again fills the new place with null.
    resize_string_xarray(&a, 1);
    EXPECT_EQ(stringsOf(a), (std::vector<std::string>{"one"}));
    resize_string_xarray(&a, 2);
    EXPECT_EQ(stringsOf(a), (std::vector<std::string>{"one", "<null>"}));

    char** b = nullptr;
    resize_string_xarray(&b, 1);
    // Allocated the same way the helpers allocate, because the next copy into this array releases
    // the element.
    b[0] = static_cast<char*>(getmem(4));
    std::strcpy(b[0], "old");
    xar_set_strings_from_xar(a, &b);  // "old" is released
    EXPECT_EQ(stringsOf(b), (std::vector<std::string>{"one", "<null>"}));

    const char16_t* wides[] = {u"alpha", nullptr, u"gamma"};
    wchar16** w = nullptr;
    xar_set_wstrings(const_cast<wchar16**>(wides), 3, &w);
    xar_add_wstring(&w, const_cast<wchar16*>(u"delta"), 1);
    // The narrow copies go behind the two elements already there, and the null wide string becomes
    // a null entry, which keeps the positions aligned.
    xar_append_strings_from_wide(w, xar_count(w), &b);
    EXPECT_EQ(stringsOf(b),
              (std::vector<std::string>{"one", "<null>", "alpha", "<null>", "gamma", "delta"}));
    wchar16** range = nullptr;
    // The last two arguments are the first and last index, both included, so the length is last -
    // first + 1. Here 1 to 2 gives two elements; below, 2 to 1 gives 0, 2 to 0 gives -1, and index
    // 4 lies behind the last of the four.
    xar_copy_wstring_range(w, &range, 1, 1, 2);
    ASSERT_EQ(xar_count(range), 2);
    EXPECT_EQ(range[0], nullptr);
    EXPECT_EQ(std::u16string(range[1]), u"gamma");
    xar_free_ptrs(reinterpret_cast<void***>(&range));
    xar_copy_wstring_range(w, &range, 1, 2, 1);  // an empty range: an empty array
    EXPECT_NE(range, nullptr);
    EXPECT_EQ(xar_count(range), 0);
    xar_free(&range);
    xar_copy_wstring_range(w, &range, 1, 2, 0);  // a negative length: none
    EXPECT_EQ(range, nullptr);
    {
        ReportCapture reports;
        xar_copy_wstring_range(w, &range, 1, 2, 4);  // past the end: refused
        EXPECT_EQ(range, nullptr);
        // The missing array is answered with 0 like a successful call; only the report tells them
        // apart.
        EXPECT_EQ(resize_string_xarray(nullptr, 1), 0);
        EXPECT_TRUE(reports.reported("resize_string_xarray", "invalid call"));
    }
    xar_copy_wstrings(w, &range, 2);
    // All four strings arrive, so the 2 passed above does not limit the number copied.
    EXPECT_EQ(xar_count(range), 4);
    // Five bytes of UTF-8 become three wide characters, as each accented letter takes two bytes.
    const char* utf8[] = {"\xc3\xa9t\xc3\xa9", nullptr};
    xar_append_wstrings_from_utf8(const_cast<char**>(utf8), 2, &range);
    ASSERT_EQ(xar_count(range), 6);
    EXPECT_EQ(std::u16string(range[4]), u"\u00e9t\u00e9");
    EXPECT_EQ(range[5], nullptr);

    xar_free_ptrs(reinterpret_cast<void***>(&range));
    xar_free_ptrs(reinterpret_cast<void***>(&w));
    xar_free_strings(&a);
    xar_free_strings(&b);
    EXPECT_EQ(b, nullptr);
}

// ===========================================================================
// 4. Structure arrays
// ===========================================================================

struct Rec {
    int id;
    char* name;  // owned
};

// The callback counters run on through the whole structure test, so each expected number below is
// a running total.
int gRecFreed = 0;
int gRecCopied = 0;
// Releases only what the record owns; the record itself lies inside the array. A record that was
// reset and kept is passed here again later, so relmem must leave the pointer in a state that
// allows a second call.
void freeRec(void* elem) {
    ++gRecFreed;
    relmem(&static_cast<Rec*>(elem)->name);
}
// Makes a deep copy, so both records own their names. The target's old name is overwritten without
// being released: callers must free old contents first. The source name must not be null.
void copyRec(const void* src, void* dst) {
    ++gRecCopied;
    const auto* from = static_cast<const Rec*>(src);
    auto* to = static_cast<Rec*>(dst);
    to->id = from->id;
    to->name = static_cast<char*>(getmem(std::strlen(from->name) + 1));
    std::strcpy(to->name, from->name);
}

TEST(XarHelpers, StructureArraysCopyDeleteAndFreeThroughCallbacks) {
    char n1[] = "a", n2[] = "b", n3[] = "c";
    // These names are local arrays and not heap blocks. The table serves only as a source for
    // copies and must never be given to the free callback.
    const Rec plain[] = {{1, n1}, {2, n2}, {3, n3}};
    Rec* recs = nullptr;
    gRecFreed = gRecCopied = 0;
    // EXPECT_EQ takes its second argument by reference, so the pointer is compared after the call
    // has set it.
    EXPECT_EQ(array_to_xar_str_copy(plain, &recs, 3, sizeof(Rec), 2, freeRec, copyRec), recs);
    EXPECT_EQ(gRecCopied, 3);
    ASSERT_EQ(xar_count(recs), 3);
    EXPECT_STREQ(recs[2].name, "c");

    Rec* copy = nullptr;
    EXPECT_EQ(xar_str_copy(&recs, &copy, freeRec, copyRec), copy);
    EXPECT_EQ(gRecCopied, 6);
    EXPECT_EQ(xar_str_copy(&recs, &copy, freeRec, copyRec), copy);  // old contents freed
    EXPECT_EQ(gRecFreed, 3);
    EXPECT_EQ(gRecCopied, 9);

    // Deletes one element from index 1. The record with id 3 moves down into its place.
    xar_str_delete(&recs, 1, 1, freeRec);
    EXPECT_EQ(gRecFreed, 4);
    ASSERT_EQ(xar_count(recs), 2);
    EXPECT_EQ(recs[1].id, 3);

    FatalLog log;
    xar_str_delete(&recs, 1, 2, freeRec);  // past the end: nothing changes
    EXPECT_EQ(xar_count(recs), 2);
    EXPECT_EQ(gRecFreed, 4);
    // The array holds 16-byte elements, so a request for 4 is refused before any callback runs.
    // The 16 in the message is an int, 4 bytes of padding and an 8-byte pointer.
    xar_str_alloc_or_resize(&recs, 1, 4, 1, freeRec);  // another element size
    EXPECT_EQ(xar_count(recs), 2);
    EXPECT_EQ(gRecFreed, 4);
    // Copying an array onto itself is refused, since freeing the target first would destroy the
    // source.
    EXPECT_EQ(xar_str_copy(&recs, &recs, freeRec, copyRec), nullptr);
    // A second variable holding the same array is refused too, so it is the arrays that are
    // compared and not only the addresses of the variables.
    Rec* alias = recs;
    EXPECT_EQ(xar_str_copy(&recs, &alias, freeRec, copyRec), nullptr);
    // Refused calls must leave the target as it was: its three records are still there for the
    // final count.
    EXPECT_EQ(array_to_xar_str_copy(nullptr, &copy, 1, sizeof(Rec), 1, freeRec, copyRec), nullptr);
    EXPECT_EQ(array_to_xar_str_copy(plain, &copy, -1, sizeof(Rec), 1, freeRec, copyRec), nullptr);
    EXPECT_EQ(gRecCopied, 9);
    EXPECT_TRUE(log.has("bad parameters: idx or n_elems"));
    EXPECT_TRUE(log.has("inconsistent size: old (16) != request (4) - SERIOUS ERROR."));
    EXPECT_TRUE(log.has("bad parameters"));

    xar_str_alloc_or_resize(&recs, 1, sizeof(Rec), 1, freeRec);  // both reset, one kept
    EXPECT_EQ(gRecFreed, 6);
    EXPECT_EQ(xar_count(recs), 1);
    xar_str_free(&recs, freeRec);
    xar_str_free(&copy, freeRec);
    // Six so far, one from the record kept in the first array and three from the copy.
    EXPECT_EQ(gRecFreed, 10);
    EXPECT_EQ(recs, nullptr);
}

}  // namespace
