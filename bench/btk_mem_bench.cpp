// Appending to an expandable array beside std::vector::push_back into a
// vector that zero-fills its growth (as relocmem does), and a getmem/rlsmem
// pair beside calloc/free (getmem's blocks start zeroed); ratios (base
// library / standard) are printed at the end. The goal is 1.5 or less.

#include "btk/xar.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void BM_XarAppend(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int* arr = static_cast<int*>(xar_alloc(0, sizeof(int), 1));
        for (int i = 0; i < n; ++i)
            xar_append(&arr, 1, &i);
        benchmark::DoNotOptimize(arr);
        xar_free(&arr);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_XarAppend)->Arg(16)->Arg(1024)->Arg(65536);

// push_back whose growth zero-fills the new room first, as the array's
// growth does: the vector grows by resize (doubling) and is written in place.
void BM_VectorPushBack(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<int> v;
        std::size_t count = 0;
        for (int i = 0; i < n; ++i) {
            if (count == v.size())
                v.resize(count ? 2 * count : 1);
            v[count++] = i;
        }
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VectorPushBack)->Arg(16)->Arg(1024)->Arg(65536);

void BM_GetmemRlsmem(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = getmem(size);
        benchmark::DoNotOptimize(p);
        rlsmem(p);
    }
}
BENCHMARK(BM_GetmemRlsmem)->Arg(32)->Arg(4096);

void BM_CallocFree(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::calloc(1, size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_CallocFree)->Arg(32)->Arg(4096);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* n : {"16", "1024", "65536"})
        printRatio(reporter, std::string("xar_append / push_back, ") + n,
                   std::string("BM_XarAppend/") + n, std::string("BM_VectorPushBack/") + n);
    for (const char* n : {"32", "4096"})
        printRatio(reporter, std::string("getmem+rlsmem / calloc+free, ") + n,
                   std::string("BM_GetmemRlsmem/") + n, std::string("BM_CallocFree/") + n);
    benchmark::Shutdown();
    return 0;
}
