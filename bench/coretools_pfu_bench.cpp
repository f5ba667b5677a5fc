// The portable file layer's line reads beside the C library's: pfu_fgets over a
// binary stream with a 4 KiB buffer against getline on a FILE of the same file
// (about 8 MB of lines of 20 to 120 bytes). Prints lines per second of both and
// the ratio (ours / getline).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ratio_reporter.h"

#include "coretools/pfu.h"

namespace {

// The file both benchmarks read and the number of lines written to it, which each compares with
// its own count.
struct Sample {
    std::string path;
    long lines = 0;
};

Sample& sample() {
    static Sample s = [] {
        Sample made;
        char name[] = "/tmp/pfu_bench_XXXXXX";
        // mkstemp creates the file and writes the final name into the array. Its descriptor isn't
        // needed, since the text is written through a FILE opened by name.
        const int fd = mkstemp(name);
        if (fd < 0)
            std::abort();
        close(fd);
        made.path = name;
        std::string text;
        for (long i = 0; text.size() < 8000000; ++i) {
            text +=
                "line " + std::to_string(i) + " " + std::string(15 + (i * 37) % 100, 'x') + "\n";
            ++made.lines;
        }
        FILE* f = std::fopen(name, "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size())
            std::abort();
        std::fclose(f);
        return made;
    }();
    return s;
}

void BM_pfu_fgets(benchmark::State& state) {
    const Sample& s = sample();
    char line[256];
    for (auto _ : state) {
        PF_File_Ptr f = nullptr;
        if (pfu_fopen(s.path.c_str(), PFU_READ, PFU_BINARY, 4096, &f) != PFU_SUCCESS)
            state.SkipWithError("open");
        long n = 0;
        // Any status but success ends the loop, so the count below is what tells the end of the
        // file from an early stop.
        while (pfu_fgets(f, line, sizeof line) == PFU_SUCCESS)
            ++n;
        pfu_fclose(&f);
        if (n != s.lines)
            state.SkipWithError("line count");
        benchmark::DoNotOptimize(n);
    }
    state.counters["lines/s"] = benchmark::Counter(
        static_cast<double>(s.lines) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_pfu_fgets)->Unit(benchmark::kMillisecond);

void BM_getline(benchmark::State& state) {
    const Sample& s = sample();
    // getline allocates and enlarges this buffer itself. It is kept across iterations and freed
    // once after the loop, so later passes reuse it.
    char* line = nullptr;
    size_t room = 0;
    for (auto _ : state) {
        FILE* f = std::fopen(s.path.c_str(), "rb");
        long n = 0;
        while (getline(&line, &room, f) > 0)
            ++n;
        std::fclose(f);
        if (n != s.lines)
            state.SkipWithError("line count");
        benchmark::DoNotOptimize(n);
    }
    std::free(line);
    state.counters["lines/s"] = benchmark::Counter(
        static_cast<double>(s.lines) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_getline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    printRow(reporter, "pfu_fgets / getline", "BM_pfu_fgets", "getline", "BM_getline", Goal::none(),
             Clock::kCpu);
    // Must follow the runs, as every iteration reopens the file by its path. If a filter left out
    // both benchmarks, this call would create the file and then remove it.
    std::remove(sample().path.c_str());
    benchmark::Shutdown();
    return 0;
}
