// The container's process-wide settings and counters, the notice text and
// tracing. Each TEST runs in a process of its own, so every setting starts
// from its default.

#include "coretools/ugc.h"

#include "coretools/runmode.h"

#include "btk/cthread.h"
#include "btk/mem.h"

#include "ct_reports.h"
#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the container's process-wide state through its public calls: the switches and their
// setters, the write-failed latch, the notice text, the operation counters and the trace output.
// Every test body runs through cttest::inFreshProcess, because it leaves behind counts, settings
// or a trace switch that a later body would otherwise inherit. The settings tests drive tables of
// callables, so one loop can set, read back and compare each row. The trace tests depend on the
// order of the environment variable, the run mode and the first ugc_trace call outside run mode 0.
struct SettingRow {
    const char* name;
    std::function<int()> get;
    std::function<int(int)> set;
    int initial;
};

// Each test of UgcSettings runs in a process of its own: what it checks happens
// once per process.
TEST(UgcSettings, DefaultsAndSettersAnswerThePreviousValue) {
    cttest::inFreshProcess([&] {
        const std::vector<SettingRow> rows = {
            {"thread mode", get_ugc_thread_mode, set_ugc_thread_mode, 1},
            {"meta files", ugc_get_meta_files, ugc_set_meta_files, 0},
            {"tag compress", ugc_get_tag_compress, ugc_set_tag_compress, 1},
            {"tag binary", ugc_get_tag_binary, ugc_set_tag_binary, 1},
            {"unicode override", ugc_get_unicode_override, ugc_set_unicode_override, -1},
            {"list type 23", ugc_get_list_type23, ugc_set_list_type23, 0},
            {"distinguish", get_distinguish_UG_types, set_distinguish_UG_types, 0},
            {"cpi flag", ugc_get_cpi_flag, ugc_set_cpi_flag, 0},
        };
        for (const SettingRow& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(row.get(), row.initial);
            // Picks a value that differs from the default and is valid for each row: a default of
            // 1 gives 0, while 0 and the unicode override's -1 give 1.
            const int other = row.initial == 1 ? 0 : 1;
            EXPECT_EQ(row.set(other), row.initial);
            EXPECT_EQ(row.get(), other);
            EXPECT_EQ(row.set(row.initial), other);
            EXPECT_EQ(row.get(), row.initial);
        }
    });
}

// The rows share one process and run in order, so a row sees what the one before it stored. Mode 3
// answers the default 1 and stores 0, mode -1 therefore answers 0, and mode 2 also answers 0
// before it is stored.
TEST(UgcSettings, EdgeCases) {
    cttest::inFreshProcess([&] {
        cttest::ReportCapture reports;
        struct Row {
            const char* what;
            std::function<int()> act;
            int answer;
            std::function<int()> after;
            int stored;
            // A null reporter leaves reports unchecked for the row; it does not assert that
            // nothing was reported.
            const char* reporter;
            const char* report;
        };
        const std::string longText(300, 'K');
        const std::vector<Row> rows = {
            {"thread mode 3", [] { return set_ugc_thread_mode(3); }, 1, get_ugc_thread_mode, 0,
             "set_ugc_thread_mode", "invalid 3"},
            {"thread mode -1", [] { return set_ugc_thread_mode(-1); }, 0, get_ugc_thread_mode, 0,
             "set_ugc_thread_mode", "invalid -1"},
            {"thread mode 2", [] { return set_ugc_thread_mode(2); }, 0, get_ugc_thread_mode, 2,
             nullptr, nullptr},
            {"non-Boolean switch", [] { return set_distinguish_UG_types(5); }, 0,
             get_distinguish_UG_types, 1, "set_distinguish_UG_types", "non-Boolean"},
            {"negative write version",
             [] {
                 // Two results travel in one int: the answer times 10000 plus the version left in
                 // the handle. A refusal answering -1 with 1400 kept gives -10000 + 1400 = -8600.
                 // The handle is disposed of before the return, so the row's second callable has
                 // nothing to look at and answers 0.
                 ugc_file* h = nullptr;
                 ugc_alloc_handle(&h);
                 h->write_version = 1400;
                 const int answer = ugc_set_write_version(h, -2);
                 const int kept = h->write_version;
                 ugc_dispose(&h, 0);
                 return answer * 10000 + kept;
             },
             -1 * 10000 + 1400, [] { return 0; }, 0, nullptr, nullptr},
            {"300-character notice",
             [&] {
                 ugc_set_banner_text(longText.c_str());
                 return 0;
             },
             0,
             [] {
                 // The area is larger than the 300 characters set, so an answer of 255 comes from
                 // the notice's own limit and not from this buffer.
                 char out[400];
                 return ugc_copy_banner_text(out, sizeof out);
             },
             255, nullptr, nullptr},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            reports.take();
            EXPECT_EQ(row.act(), row.answer);
            EXPECT_EQ(row.after(), row.stored);
            if (row.reporter) {
                EXPECT_TRUE(reports.reported(row.reporter, row.report));
            }
        }
        char out[300];
        ugc_copy_banner_text(out, sizeof out);
        EXPECT_EQ(std::string(out), std::string(255, 'K'));
        // A small area takes what fits.
        char small[4];
        EXPECT_EQ(ugc_copy_banner_text(small, sizeof small), 3);
        EXPECT_STREQ(small, "KKK");
    });
}

TEST(UgcSettings, DefaultNoticeBeginsWithTheRecordBannerPrefix) {
    cttest::inFreshProcess([&] {
        char out[UGC_BANNER_TEXT_MAX + 1];
        ugc_copy_banner_text(out, sizeof out);
        EXPECT_EQ(std::string(out).rfind("Kdx/", 0), 0u) << out;
        EXPECT_NE(std::string(out).find("NX"), std::string::npos);
        EXPECT_STREQ(UGC_RECORD_BANNER, "#UGC");
    });
}

TEST(UgcSettings, WriteFailedLatch) {
    cttest::inFreshProcess([&] {
        EXPECT_EQ(ugc_get_write_failed(), 0);
        ugc_set_write_failed();
        EXPECT_EQ(ugc_get_write_failed(), 1);
        ugc_clear_write_failed();
        EXPECT_EQ(ugc_get_write_failed(), 0);
    });
}

TEST(UgcSettings, CountersFromSeveralThreads) {
    cttest::inFreshProcess([&] {
        // Module locks are taken as soon as a second thread exists.
        constexpr int kThreads = 6;
        // Must stay a multiple of 4 for the exact totals below: 2000 rounds give 1000 copies and
        // 500 diffs per thread, with no remainder lost in the divisions.
        constexpr int kRounds = 2000;
        std::vector<std::thread> threads;
        // Sized before any thread starts, so the outer vector never moves and each thread appends
        // only to its own inner one; no lock is needed.
        std::vector<std::vector<int>> seen(kThreads);
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &seen] {
                for (int i = 0; i < kRounds; ++i) {
                    seen[t].push_back(ugc_count_write());
                    ugc_count_read();
                    if (i % 2 == 0)
                        ugc_count_copy();
                    if (i % 4 == 0)
                        ugc_count_diff();
                    // Even and odd threads write different texts of equal length, so a copy taken
                    // halfway through another thread's write would show up as a mix that equals
                    // neither.
                    ugc_set_banner_text(t % 2 ? "Kdx/one" : "Kdx/two");
                    char out[16];
                    ugc_copy_banner_text(out, sizeof out);
                    EXPECT_TRUE(std::strcmp(out, "Kdx/one") == 0 ||
                                std::strcmp(out, "Kdx/two") == 0);
                    ugc_get_change_gen();
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(ugc_get_write_gen(), kThreads * kRounds);
        EXPECT_EQ(ugc_get_read_gen(), kThreads * kRounds);
        EXPECT_EQ(ugc_get_copy_gen(), kThreads * kRounds / 2);
        EXPECT_EQ(ugc_get_diff_gen(), kThreads * kRounds / 4);
        // The change counter is the sum of the four: 12000 writes + 12000 reads + 6000 copies +
        // 3000 diffs = 33000.
        EXPECT_EQ(ugc_get_change_gen(), kThreads * kRounds * 2 + kThreads * kRounds * 3 / 4);
        // Each increment answered a value no other did.
        std::vector<int> all;
        for (const auto& values : seen)
            all.insert(all.end(), values.begin(), values.end());
        std::sort(all.begin(), all.end());
        // 12000 sorted values without a repeat, the first 1 and the last 12000, can only be 1 to
        // 12000 once each, so no increment was lost or answered twice.
        EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
        EXPECT_EQ(all.front(), 1);
        EXPECT_EQ(all.back(), kThreads * kRounds);
        // This call counts a write itself, so it must follow the totals above; it answers 12001.
        EXPECT_EQ(ugc_count_write(), kThreads * kRounds + 1);
    });
}

TEST(UgcSettings, ObsoleteSetVerNumReportsAndAnswersTheCurrentVersion) {
    cttest::inFreshProcess([&] {
        cttest::ReportCapture reports;
        EXPECT_EQ(set_ver_num(), 1420);
        EXPECT_TRUE(reports.reported("set_ver_num", "obsoleted"));
    });
}

// ===========================================================================
// Tracing (the switch is read once per process: one TEST per environment)
// ===========================================================================

// A handle named `name` at line `line`.
ugc_file* namedHandle(const char16_t* name, int line) {
    ugc_file* h = nullptr;
    ugc_alloc_handle(&h);
    if (name) {
        h->file_name =
            static_cast<wchar16*>(memmgr_getmem(h->pool, UGC_FILE_NAME_UNITS * sizeof(wchar16)));
        std::memcpy(h->file_name, name, (std::char_traits<char16_t>::length(name) + 1) * 2);
    }
    h->line_no = line;
    return h;
}

// Each test of UgcTrace runs in a process of its own: what it checks happens
// once per process.
TEST(UgcTrace, PrintsOutsideTheNormalRunWhenAskedFor) {
    cttest::inFreshProcess([&] {
        // Set before the first trace outside run mode 0, which is when the switch is read and
        // kept.
        setenv("UGC_DEBUG", "yes", 1);
        cttest::CapturedOutput out;
        // The answer is the mode being replaced, kept to be put back at the end. In run mode 0 the
        // trace stays silent even though the switch is on.
        const int runMode = set_run_mode(0);
        ugc_file* h = namedHandle(u"/m/p\u00e4rt.prt", 12);
        EXPECT_EQ(ugc_trace(h, "no level", "x"), 0);
        EXPECT_EQ(out.take(), "");
        set_run_mode(7);
        EXPECT_EQ(ugc_trace(h, "no level", "x"), 1);
        EXPECT_EQ(out.take(), "UGC file /m/p\u00e4rt.prt(12):no level x\n");
        EXPECT_EQ(ugc_trace(nullptr, "bare", nullptr), 1);
        EXPECT_EQ(out.take(), "UGC:bare \n");
        ugc_file* unnamed = namedHandle(nullptr, 3);
        EXPECT_EQ(ugc_trace(unnamed, "m", "more"), 1);
        EXPECT_EQ(out.take(), "UGC file (3):m more\n");
        // A released handle traces as none.
        ugc_free(unnamed);
        EXPECT_EQ(ugc_trace(unnamed, "m", "more"), 1);
        EXPECT_EQ(out.take(), "UGC:m more\n");
        // ugc_free left the handle's own block in place, which the trace above still reads; the
        // block is given back only here.
        rlsmem(unnamed);
        ugc_dispose(&h, 0);
        set_run_mode(runMode);
    });
}

TEST(UgcTrace, FalseInAnyCaseSwitchesItOff) {
    cttest::inFreshProcess([&] {
        setenv("UGC_DEBUG", "fAlSe", 1);
        cttest::CapturedOutput out;
        const int runMode = set_run_mode(7);
        EXPECT_EQ(ugc_trace(nullptr, "m", "x"), 0);
        // The switch is never read again.
        setenv("UGC_DEBUG", "1", 1);
        EXPECT_EQ(ugc_trace(nullptr, "m", "x"), 0);
        EXPECT_EQ(out.take(), "");
        set_run_mode(runMode);
    });
}

TEST(UgcTrace, UnsetMeansOff) {
    cttest::inFreshProcess([&] {
        unsetenv("UGC_DEBUG");
        cttest::CapturedOutput out;
        const int runMode = set_run_mode(7);
        EXPECT_EQ(ugc_trace(nullptr, "m", "x"), 0);
        EXPECT_EQ(out.take(), "");
        set_run_mode(runMode);
    });
}

TEST(UgcTrace, NormalRunDoesNotReadTheSwitch) {
    cttest::inFreshProcess([&] {
        unsetenv("UGC_DEBUG");
        cttest::CapturedOutput out;
        const int runMode = set_run_mode(0);
        // Had this call read the unset variable, tracing would be off for the rest of the process
        // and the later trace would answer 0 instead of 1.
        EXPECT_EQ(ugc_trace(nullptr, "m", "x"), 0);
        // Set only now: the switch was not decided in the normal run.
        setenv("UGC_DEBUG", "on", 1);
        set_run_mode(7);
        EXPECT_EQ(ugc_trace(nullptr, "m", "x"), 1);
        EXPECT_EQ(out.take(), "UGC:m x\n");
        set_run_mode(runMode);
    });
}

}  // namespace
