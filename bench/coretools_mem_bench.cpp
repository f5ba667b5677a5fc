// mem_move and fill_mem beside memmove and memset, 16 bytes to 4 MB; the
// ratios (core / C library) are printed at the end. mem_move moves within
// one buffer, overlapping by half, as the core's callers do.

#include "coretools/memutil.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// With a multiplier of 16 the sizes run 16, 256, 4096, 65536 and 1048576; the next step would pass
// kMax, so 4194304 closes the list as the upper bound. The list of lengths in main has to name
// these same sizes.
constexpr int kMin = 16;
constexpr int kMax = 4 << 20;

void BM_MemMove(benchmark::State& state) {
    const int len = static_cast<int>(state.range(0));
    // Room for a block that starts at len / 2: for len 16 the buffer has 25 bytes, and the upper
    // range covers bytes 8 to 23.
    std::vector<char> buffer(static_cast<size_t>(len) * 3 / 2 + 1, 'x');
    for (auto _ : state) {
        mem_move(buffer.data() + len / 2, buffer.data(), len);
        // Makes the compiler treat the buffer as read here, so that it can't drop or merge the
        // writes of successive iterations.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * len);
}
BENCHMARK(BM_MemMove)->RangeMultiplier(16)->Range(kMin, kMax);

void BM_Memmove(benchmark::State& state) {
    const int len = static_cast<int>(state.range(0));
    std::vector<char> buffer(static_cast<size_t>(len) * 3 / 2 + 1, 'x');
    for (auto _ : state) {
        // Source bytes 0 to len - 1 overlap the upper half-shifted destination, so a plain forward
        // copy would overwrite bytes it had yet to read; memcpy would not be allowed here.
        std::memmove(buffer.data() + len / 2, buffer.data(), static_cast<size_t>(len));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * len);
}
BENCHMARK(BM_Memmove)->RangeMultiplier(16)->Range(kMin, kMax);

void BM_FillMem(benchmark::State& state) {
    const int len = static_cast<int>(state.range(0));
    // The vector zeroes its bytes, so the memory has been written once before timing starts.
    std::vector<char> buffer(static_cast<size_t>(len));
    for (auto _ : state) {
        fill_mem(buffer.data(), len, 0x5A);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * len);
}
BENCHMARK(BM_FillMem)->RangeMultiplier(16)->Range(kMin, kMax);

void BM_Memset(benchmark::State& state) {
    const int len = static_cast<int>(state.range(0));
    std::vector<char> buffer(static_cast<size_t>(len));
    for (auto _ : state) {
        std::memset(buffer.data(), 0x5A, static_cast<size_t>(len));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * len);
}
BENCHMARK(BM_Memset)->RangeMultiplier(16)->Range(kMin, kMax);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    // Names built with snprintf: g++ 12 at -O3 warns falsely on std::string
    // concatenation here.
    for (int len : {16, 256, 4096, 65536, 1 << 20, kMax}) {
        char label[64], a[64], b[64];
        std::snprintf(label, sizeof label, "mem_move / memmove %d", len);
        // These must spell the names the library gives the runs, function name, slash and
        // argument, such as "BM_MemMove/4096".
        std::snprintf(a, sizeof a, "BM_MemMove/%d", len);
        std::snprintf(b, sizeof b, "BM_Memmove/%d", len);
        printRow(reporter, label, a, "memmove", b, Goal::none(), Clock::kCpu);
        std::snprintf(label, sizeof label, "fill_mem / memset %d", len);
        std::snprintf(a, sizeof a, "BM_FillMem/%d", len);
        std::snprintf(b, sizeof b, "BM_Memset/%d", len);
        printRow(reporter, label, a, "memset", b, Goal::none(), Clock::kCpu);
    }
    benchmark::Shutdown();
    return 0;
}
