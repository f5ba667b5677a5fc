// Memory usage reports under debugging style 0: the increment report of a
// fixed allocation pattern (the difference of two reports, so no other block
// shows), line by line; the "other" entry of a full size table; no output
// under any other style.

#include "coretools/memdebug.h"

#include "btk/mem.h"
#include "btk/memdebug.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the printed memory reports, and the integer snapshot they can be built from, against
// known allocations. Tests of the increment report run it to set a baseline, allocate or release
// blocks, then capture standard output from the next run and compare it line by line. Each run
// becomes the baseline for the one after it, so the order of reports and allocations decides the
// expected numbers. Figures that depend on the allocator are measured by walking its areas. The
// fixture holds the memory manager style at 0 during a test and puts the previous style back
// afterwards.
class MemStat : public ::testing::Test {
protected:
    void SetUp() override { mOld = btkSetMemmgrStyle(0); }
    void TearDown() override { btkSetMemmgrStyle(mOld); }
    static std::string increment() {
        testing::internal::CaptureStdout();
        memstat_increment_report(nullptr);
        return testing::internal::GetCapturedStdout();
    }
    static std::vector<std::string> linesOf(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        // getline drops the line feed, so a blank report line becomes an empty string that still
        // counts in the indexes, while a final line feed adds no extra entry.
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    int mOld = 1;
};

// The opening lines of the increment report after getmem(40), getmem(100),
// getmem(40), getmem(40): the table of plain blocks.
std::vector<std::string> memstatFixedPatternHead() {
    return {
        " *** MEMORY USAGE INCREMENT REPORT *** ",
        "",
        " ************* Memory usage statistics ******** ",
        "",
        " ** Getmem (!xarray & !clump) memory blocks **",
        "|  SIZE     |   COUNT   |   BYTES   |",
        "|       100 |         1 |       100 |",
        "|        40 |         3 |       120 |",
        " 4 objects of 2 sizes tracked.",
    };
}

TEST_F(MemStat, IncrementReportOfAFixedPattern) {
    increment();
    increment();  // every block the reports themselves keep exists by now
    // Three blocks of 40 and one of 100 make 120 + 100 = 220 bytes. The rows come out by block
    // size, largest first, so 100 precedes 40 although its byte total is smaller.
    std::vector<void*> blocks{getmem(40), getmem(100), getmem(40), getmem(40)};
    const std::vector<std::string> lines = linesOf(increment());
    const std::vector<std::string> head = memstatFixedPatternHead();
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The overhead figure after it depends on the allocator and is left open.
    EXPECT_EQ(lines[head.size()].rfind(" ** Subcategory total - 220 bytes; Overhead - ", 0), 0u)
        << lines[head.size()];
    EXPECT_NE(std::find(lines.begin(), lines.end(), " 0 xarrays of 0 object sizes tracked."),
              lines.end());

    // Nothing allocated in between: tables without entries.
    const std::vector<std::string> again = linesOf(increment());
    ASSERT_GT(again.size(), 9u);
    // Index 5 is the column heading. With no size rows after it, the count line moves up to 6 and
    // the subtotal to 7.
    EXPECT_EQ(again[6], " 0 objects of 0 sizes tracked.") << again[6];
    EXPECT_EQ(again[7], " ** Subcategory total - 0 bytes; Overhead - 0 bytes. **");

    // Released blocks show as negative counts and bytes.
    for (void* b : blocks) {
        rlsmem(b);
    }
    // The previous report already counted these blocks as present, so releasing them gives 0 - 1
    // and 0 - 3 in the count column.
    const std::vector<std::string> freed = linesOf(increment());
    ASSERT_GT(freed.size(), 8u);
    EXPECT_EQ(freed[6], "|       100 |        -1 |      -100 |");
    EXPECT_EQ(freed[7], "|        40 |        -3 |      -120 |");
}

// The base library's own facts of an area (its walk, not the report's).
struct AreaFacts {
    size_t size = 0, overhead = 0;
    int isArray = 0, elemSize = 0, count = 0, capacity = 0;
};

// Takes the start of an area, not a pointer inside it. The array fields stay 0 for a plain block.
// The checks are EXPECT because gtest's ASSERT macros can't be used in a function that returns a
// value.
AreaFacts factsOf(void* area) {
    AreaFacts f;
    void* next = nullptr;
    EXPECT_EQ(debug_getmem_area(area, &next, &f.size, &f.overhead, &f.isArray), 0);
    if (f.isArray) {
        EXPECT_EQ(debug_xar_memusage(area, &f.elemSize, &f.count, &f.capacity), 0);
    }
    return f;
}

// The area that holds an expandable array (its pointer lies inside).
void* areaHolding(const void* arr) {
    for (void* area = debug_getmem_chain_start(); area;) {
        void* next = nullptr;
        size_t size = 0, overhead = 0;
        int isArray = 0;
        if (debug_getmem_area(area, &next, &size, &overhead, &isArray) != 0) {
            return nullptr;
        }
        const char* at = static_cast<const char*>(arr);
        // The range is half open: an address equal to the area's start plus its size no longer
        // belongs to it.
        if (isArray && at >= static_cast<char*>(area) && at < static_cast<char*>(area) + size) {
            return area;
        }
        area = next;
    }
    return nullptr;
}

TEST_F(MemStat, IncrementReportOfBlocksAndAnArrayEveryLine) {
    increment();
    increment();
    std::vector<void*> blocks{getmem(40), getmem(100), getmem(40), getmem(40)};
    // Three elements of 8 bytes give the 24 bytes of valid data expected below.
    void* arr = xar_alloc(3, 8, 4);
    const std::vector<std::string> lines = linesOf(increment());

    long long overhead = 0;
    // The overhead per block is read from the allocator, so the expected text doesn't fix a number
    // that may vary with the build.
    for (void* b : blocks) {
        overhead += static_cast<long long>(factsOf(b).overhead);
    }
    void* arrArea = areaHolding(arr);
    ASSERT_NE(arrArea, nullptr);
    const AreaFacts a = factsOf(arrArea);
    ASSERT_EQ(a.elemSize, 8);
    ASSERT_EQ(a.count, 3);
    // The subtotal line counts the array's getmem overhead together with that of the plain blocks,
    // although its 220 bytes cover the plain blocks alone.
    overhead += static_cast<long long>(a.overhead);
    // Room for elements not yet used: a capacity of 5, for example, would give (5 - 3) * 8 = 16
    // bytes.
    const long long reserved = (a.capacity - a.count) * 8LL;
    // What remains of the area's size once storage for the full capacity is taken off, that is,
    // the array's own bookkeeping.
    const long long imposed = static_cast<long long>(a.size) - 8LL * a.capacity;
    const long long useful = 220 + 24;
    const long long allOverhead = overhead + reserved + imposed;
    auto n = [](long long v) { return std::to_string(v); };
    std::vector<std::string> expected = memstatFixedPatternHead();
    expected.insert(
        expected.end(),
        {
            " ** Subcategory total - 220 bytes; Overhead - " + n(overhead) + " bytes. **",
            " **   " + n(static_cast<long long>(a.overhead)) +
                " bytes of getmem overhead are caused by xarrays",
            " **   0 bytes of getmem overhead are caused by clumps",
            "",
            " ** Xarray memory usage",
            "| OBJ_SIZE  | N_ARRAYS  |DATA_BYTES | OBJinARR  |",
            "|         8 |         1 |        24|          3 |",
            " 1 xarrays of 1 object sizes tracked.",
            " Total memory used by valid data in xarrays: 24 bytes",
            " Additional memory reserved for xarray expansions: " + n(reserved) + " bytes",
            " 0 expandable arrays are empty",
            " Overhead imposed by xarrays - " + n(imposed) + " bytes",
            "",
            " ** Clump memory usage",
            "| OBJ_SIZE  | N_OBJECT  |DATA_BYTES |",
            " 0 objects in clumps of 0 object sizes tracked.",
            " Total useful memory in clumps 0 bytes",
            " Total clump overhead is 0 bytes",
            "",
            " ** Memory usage summary: ",
            "            useful = 220 + 24 + 0 = " + n(useful),
            "            overhead = " + n(overhead) + " + " + n(reserved) + " + " + n(imposed) +
                " + 0 = " + n(allOverhead),
            "            total = " + n(useful) + " + " + n(allOverhead) + " = " +
                n(useful + allOverhead),
            "",
            " ********************************************** ",
        });
    // Comparing whole vectors also catches an extra, missing or reordered line.
    EXPECT_EQ(lines, expected);
    xar_free(&arr);
    for (void* b : blocks) {
        rlsmem(b);
    }
}

TEST_F(MemStat, FullTableCountsUnderOther) {
    std::vector<int> s(MEMSTAT_SNAPSHOT_INTS);
    ASSERT_EQ(memstat_gather(s.data()), 0);
    // Entry 0 collects the sizes that found no entry and is included in this count, so one is
    // subtracted to get the sizes with an entry of their own.
    const int used = s[MEMSTAT_BLOCK_SIZES] - 1;
    std::vector<void*> blocks;
    // Enough new sizes to fill every entry and two more.
    for (int k = 0; used + static_cast<int>(blocks.size()) < MEMSTAT_TABLE_ENTRIES + 1; ++k) {
        blocks.push_back(getmem(100000 + 16 * k));
    }
    ASSERT_EQ(memstat_gather_sorted(s.data()), 0);
    // The snapshot is already stored in s, so releasing the blocks here doesn't alter the checks
    // or the printed report.
    for (void* b : blocks) {
        rlsmem(b);
    }
    EXPECT_EQ(s[MEMSTAT_BLOCK_SIZES], MEMSTAT_TABLE_ENTRIES);
    EXPECT_GE(s[MEMSTAT_BLOCK_COUNT], 1);  // the sizes that found no entry
    EXPECT_GT(s[MEMSTAT_BLOCK_TOTAL], 0);
    // Starts at 2 so that the first comparison is between entries 1 and 2; entry 0 takes no part
    // in the sorting.
    for (int i = 2; i < MEMSTAT_TABLE_ENTRIES; ++i) {
        EXPECT_GE(s[MEMSTAT_BLOCK_SIZE + i - 1], s[MEMSTAT_BLOCK_SIZE + i]);  // largest first
    }
    testing::internal::CaptureStdout();
    memstat_report(nullptr, s.data());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("|  other    |"), std::string::npos);
}

// Uses no fixture because it sets style 2 itself. Each report call answers with the style in
// force, hence the expected 2.
TEST(MemStatOtherStyles, AnswerTheStyleWithoutOutput) {
    const int old = btkSetMemmgrStyle(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(memstat_increment_report(nullptr), 2);
    EXPECT_EQ(memstat_current_report(nullptr), 2);
    EXPECT_EQ(memstat_last_report(nullptr), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    btkSetMemmgrStyle(old);
    EXPECT_EQ(memstat_is_watched_pointer(&old), 0);
    EXPECT_EQ(memstat_is_watched_number(0), 0);
}

}  // namespace
