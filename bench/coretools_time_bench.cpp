// Date formatting and parsing of the core beside strftime and strptime on the
// same fields (day, month abbreviation, two-digit year, hours, minutes,
// seconds) in one run; prints the ratios.

#include "coretools/ptime.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

void BM_FormatDateTime(benchmark::State& state) {
    char16_t out[64];
    int i = 0;
    for (auto _ : state) {
        // Cycles through days 1 to 28, which exist in every month, so each combination is a real
        // date. The month and hour follow from the day: day 28 gives month 5 and hour 4.
        const int day = 1 + (i++ % 28);
        format_date_time(u"%dd-%Mmm-%yy %hh:%mi:%ss", 2024, 1 + day % 12, day, 1, day % 24, 30, 7,
                         out, 64);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FormatDateTime);

void BM_Strftime(benchmark::State& state) {
    char out[64];
    int i = 0;
    for (auto _ : state) {
        const int day = 1 + (i++ % 28);
        struct tm t {};
        // struct tm counts years from 1900 and months from 0, so 124 is 2024 and day % 12 names
        // the same month as 1 + day % 12 in the other benchmark.
        t.tm_year = 124;
        t.tm_mon = day % 12;
        t.tm_mday = day;
        t.tm_hour = day % 24;
        t.tm_min = 30;
        t.tm_sec = 7;
        std::strftime(out, sizeof out, "%d-%b-%y %H:%M:%S", &t);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Strftime);

// Both parsers take these texts in turn. They include days without a leading zero, a leap day and
// years on both sides of 2000.
const char* const kTexts[] = {"5-Mar-24 07:08:09", "17-Dec-99 23:59:59", "1-Jan-70 00:00:00",
                              "29-Feb-24 12:30:45"};

void BM_ParsePackedTime(benchmark::State& state) {
    packed_time p{};
    int i = 0;
    for (auto _ : state) {
        // Both the result and the filled structure are marked as used, so the compiler cannot drop
        // the parsing.
        benchmark::DoNotOptimize(parse_packed_time(kTexts[i++ % 4], &p));
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_ParsePackedTime);

void BM_Strptime(benchmark::State& state) {
    struct tm t {};
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(strptime(kTexts[i++ % 4], "%d-%b-%y %H:%M:%S", &t));
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_Strptime);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    // The names must equal the registered function names. No goal is set; the ratios are only
    // shown, by CPU time.
    printRow(reporter, "format_date_time / strftime", "BM_FormatDateTime", "strftime",
             "BM_Strftime", Goal::none(), Clock::kCpu);
    printRow(reporter, "parse_packed_time / strptime", "BM_ParsePackedTime", "strptime",
             "BM_Strptime", Goal::none(), Clock::kCpu);
    benchmark::Shutdown();
    return 0;
}
