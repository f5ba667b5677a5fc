// Thread-count and date-format options.

#include "coretools/options.h"

#include "btk/mem.h"
#include "btk/thread.h"

#include "winshim/sysinfo.h"

#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test of ThreadCount runs in a process of its own: what it checks happens
// once per process.
TEST(ThreadCount, ValuesTable) {
    cttest::inFreshProcess([&] {
        // Comes first because values are ignored while threading is disabled.
        EnableThreading();
        struct Row {
            const char16_t* value;
            int answer;
            int threads;  // get_num_threads afterwards
        };
        // The rows share one setting, so their order matters. 9 is accepted but counts as 4, and
        // the four rejected values after it leave that 4 in place.
        const Row rows[] = {
            {u"3", 0, 3}, {u"9", 0, 4}, {u"0", -1, 4}, {u"-2", -1, 4}, {u"x", -1, 4},
            {u"", -1, 4}, {u"1", 0, 1}, {u" 2", 0, 2}, {u"4", 0, 4},   {nullptr, -1, 4},
        };
        for (const Row& row : rows) {
            EXPECT_EQ(set_thread_count_option(nullptr, row.value), row.answer)
                << (row.value ? std::u16string(row.value).size() : 0);
            EXPECT_EQ(get_num_threads(), row.threads);
        }
    });
}

TEST(ThreadCount, UnsetGivesTheProcessorCount) {
    cttest::inFreshProcess(
        [&] { EXPECT_EQ(get_num_threads(), static_cast<int>(GetNumberOfProcessors())); });
}

TEST(ThreadCount, IgnoredWhileThreadingIsDisabled) {
    cttest::inFreshProcess([&] {
        ASSERT_EQ(IsThreadingEnabled(), 0);
        EXPECT_EQ(set_thread_count_option(nullptr, u"2"), 0);
        // With threading enabled x gives -1; here it gives 0, so the value is not even checked.
        EXPECT_EQ(set_thread_count_option(nullptr, u"x"), 0);
        EXPECT_EQ(get_num_threads(), static_cast<int>(GetNumberOfProcessors()));
    });
}

TEST(ThreadCount, MemoryDebuggingConfigurationGivesOne) {
    cttest::inFreshProcess([&] {
        EnableThreading();
        set_thread_count_option(nullptr, u"4");
        btkSetDbgMemoryConfig(1);
        // The debugging configuration only hides the setting: once it is off again, the 4 is back.
        EXPECT_EQ(get_num_threads(), 1);
        btkSetDbgMemoryConfig(0);
        EXPECT_EQ(get_num_threads(), 4);
    });
}

TEST(DateFormat, KeepsTheFirst80Units) {
    EXPECT_EQ(std::u16string(get_date_format_option()), u"");
    // 100 units, of which the first 80 are kept: all 60 plain letters and 20 accented ones. The
    // limit counts units, not bytes.
    const std::u16string longValue = std::u16string(60, u'a') + std::u16string(40, u'\u00e9');
    EXPECT_EQ(set_date_format_option(nullptr, longValue.c_str()), 0);
    EXPECT_EQ(std::u16string(get_date_format_option()), longValue.substr(0, 80));
    // A shorter value replaces the long one completely, with no tail left behind.
    set_date_format_option(nullptr, u"%d.%m.%Y");
    EXPECT_EQ(std::u16string(get_date_format_option()), u"%d.%m.%Y");
}

}  // namespace
