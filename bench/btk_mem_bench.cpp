// Appending to an expandable array beside std::vector::push_back, and a
// getmem/rlsmem pair beside malloc/free; ratios (base library / standard)
// are printed at the end.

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

void BM_VectorPushBack(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<int> v;
        for (int i = 0; i < n; ++i)
            v.push_back(i);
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

void BM_MallocFree(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_MallocFree)->Arg(32)->Arg(4096);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* n : {"16", "1024", "65536"})
        printRatio(reporter, std::string("xar_append / push_back, ") + n,
                   std::string("BM_XarAppend/") + n, std::string("BM_VectorPushBack/") + n);
    for (const char* n : {"32", "4096"})
        printRatio(reporter, std::string("getmem+rlsmem / malloc+free, ") + n,
                   std::string("BM_GetmemRlsmem/") + n, std::string("BM_MallocFree/") + n);
    benchmark::Shutdown();
    return 0;
}
