// Memory usage reports under debugging style 0: the increment report of a
// fixed allocation pattern (the difference of two reports, so no other block
// shows), line by line; the "other" entry of a full size table; no output
// under any other style.

#include "coretools/memdebug.h"

#include "btk/mem.h"
#include "btk/memdebug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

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
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    int mOld = 1;
};

TEST_F(MemStat, IncrementReportOfAFixedPattern) {
    increment();
    increment();  // every block the reports themselves keep exists by now
    std::vector<void*> blocks{getmem(40), getmem(100), getmem(40), getmem(40)};
    const std::vector<std::string> lines = linesOf(increment());
    const std::vector<std::string> head{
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
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
    EXPECT_EQ(lines[head.size()].rfind(" ** Subcategory total - 220 bytes; Overhead - ", 0), 0u)
        << lines[head.size()];
    EXPECT_NE(std::find(lines.begin(), lines.end(), " 0 xarrays of 0 object sizes tracked."),
              lines.end());

    // Nothing allocated in between: tables without entries.
    const std::vector<std::string> again = linesOf(increment());
    ASSERT_GT(again.size(), 9u);
    EXPECT_EQ(again[6], " 0 objects of 0 sizes tracked.") << again[6];
    EXPECT_EQ(again[7], " ** Subcategory total - 0 bytes; Overhead - 0 bytes. **");

    // Released blocks show as negative counts and bytes.
    for (void* b : blocks) {
        rlsmem(b);
    }
    const std::vector<std::string> freed = linesOf(increment());
    ASSERT_GT(freed.size(), 8u);
    EXPECT_EQ(freed[6], "|       100 |        -1 |      -100 |");
    EXPECT_EQ(freed[7], "|        40 |        -3 |      -120 |");
}

TEST_F(MemStat, FullTableCountsUnderOther) {
    std::vector<int> s(MEMSTAT_SNAPSHOT_INTS);
    ASSERT_EQ(memstat_gather(s.data()), 0);
    const int used = s[MEMSTAT_BLOCK_SIZES] - 1;
    std::vector<void*> blocks;
    // Enough new sizes to fill every entry and two more.
    for (int k = 0; used + static_cast<int>(blocks.size()) < MEMSTAT_TABLE_ENTRIES + 1; ++k) {
        blocks.push_back(getmem(100000 + 16 * k));
    }
    ASSERT_EQ(memstat_gather_sorted(s.data()), 0);
    for (void* b : blocks) {
        rlsmem(b);
    }
    EXPECT_EQ(s[MEMSTAT_BLOCK_SIZES], MEMSTAT_TABLE_ENTRIES);
    EXPECT_GE(s[MEMSTAT_BLOCK_COUNT], 1);  // the sizes that found no entry
    EXPECT_GT(s[MEMSTAT_BLOCK_TOTAL], 0);
    for (int i = 2; i < MEMSTAT_TABLE_ENTRIES; ++i) {
        EXPECT_GE(s[MEMSTAT_BLOCK_SIZE + i - 1], s[MEMSTAT_BLOCK_SIZE + i]);  // largest first
    }
    testing::internal::CaptureStdout();
    memstat_report(nullptr, s.data());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("|  other    |"), std::string::npos);
}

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
