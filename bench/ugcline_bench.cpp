// The line stream's value reader over one 10 MB text part of leveled value
// lines (in the page cache), beside the same work done plainly: fgets of
// each line and strtol of its level, with the text after the first blank
// located. Prints MB/s of each and the ratio.

#include "coretools/pfa.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Times two ways of walking the same leveled text: ugc_read_value on a library handle, and plain
// stdio with strtol. Both benchmarks take their input from part(), which builds the file once and
// keeps its path, size and line count. Each iteration opens and closes the file inside the timed
// loop and must count exactly the value lines written, or the run is marked as an error.
constexpr size_t kPartSize = 10u << 20;

struct Part {
    std::string path;
    size_t bytes = 0;
    long lines = 0;
};

// The initializer runs on the first call only; each benchmark makes its call before the timing
// loop, so building the file is not timed.
const Part& part() {
    static const Part p = [] {
        Part made;
        char pattern[] = "/tmp/ugcline_bench_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0)
            close(fd);
        made.path = pattern;
        std::string text;
        // The size is tested before a line is added, so the text ends at or just past 10 MB. For i
        // = 100 the line is "3 field3 91879": 100 % 97 is 3, and 791900 % 100003 is 91879.
        for (long i = 0; text.size() < kPartSize; ++i) {
            text +=
                "3 field" + std::to_string(i % 97) + " " + std::to_string(i * 7919 % 100003) + "\n";
            ++made.lines;
        }
        // Counted in bytes but not in lines.
        text += "#END_OF_UGC\n";
        made.bytes = text.size();
        FILE* out = std::fopen(made.path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        std::atexit([] { std::remove(part().path.c_str()); });
        return made;
    }();
    return p;
}

void BM_ValueReader(benchmark::State& state) {
    const Part& p = part();
    char dst[UGC_LINE_BUF_SIZE];
    for (auto _ : state) {
        ugc_file* h = nullptr;
        ugc_alloc_file(&h);
        pfa_parse_name(h->pfa, 1, p.path.c_str());
        ugc_set_open_mode(h, 1);
        pfa_fopen(h->pfa, 0, h->fopen_mode);
        ugc_write_buffer_alloc(h);
        h->version = 1420;
        h->part_left = -1;
        ugc_peek_level(h);
        long n = 0;
        // The 3 matches the level that starts each value line.
        while (ugc_read_value(h, dst, 3))
            ++n;
        if (n != p.lines)
            state.SkipWithError("lines lost");
        pfa_close(h->pfa);
        ugc_release_buffer(h);
        ugc_dispose(&h, 1);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}

void BM_FgetsStrtol(benchmark::State& state) {
    const Part& p = part();
    char line[UGC_LINE_BUF_SIZE];
    for (auto _ : state) {
        FILE* in = std::fopen(p.path.c_str(), "rb");
        long n = 0;
        long sum = 0;
        while (std::fgets(line, sizeof line, in)) {
            // Skipping the end mark keeps n comparable with p.lines.
            if (line[0] == '#')
                continue;
            char* end = nullptr;
            sum += std::strtol(line, &end, 10);
            const char* text = std::strchr(line, ' ');
            // Keeps the compiler from dropping the search, whose result is otherwise unused.
            benchmark::DoNotOptimize(text);
            ++n;
        }
        std::fclose(in);
        benchmark::DoNotOptimize(sum);
        if (n != p.lines)
            state.SkipWithError("lines lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}

BENCHMARK(BM_ValueReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FgetsStrtol)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double mb = static_cast<double>(part().bytes) / (1 << 20);
    // The times are in the benchmarks' unit, milliseconds.
    for (const auto& [name, ms] : reporter.times)
        std::printf("MB/s %-16s %8.1f\n", name.c_str(), mb / (ms / 1e3));
    printRowsHeader();
    // The keys must equal the registered names; an option such as UseRealTime would add a suffix
    // to them.
    printRow(reporter, "value reader / fgets+strtol", "BM_ValueReader", "fgets+strtol",
             "BM_FgetsStrtol", Goal::none());
    benchmark::Shutdown();
    return 0;
}
