// Appending to an expandable array beside std::vector::push_back into a
// vector that zero-fills its growth (as relocmem does), and a getmem/rlsmem
// pair beside calloc/free (getmem's blocks start zeroed); ratios (base
// library / standard) are printed at the end. The goal is 1.5 or less.

#include "btk/xar.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <new>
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

// An allocator whose blocks start zeroed, as the array's growth is: with it,
// push_back is the standard container doing what xar_append does.
template <typename T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
    // malloc and a fill, not calloc: calloc takes fresh pages from the
    // system for large blocks, which then fault in on every growth.
    T* allocate(std::size_t n) {
        if (void* p = std::malloc(n * sizeof(T)))
            return static_cast<T*>(std::memset(p, 0, n * sizeof(T)));
        throw std::bad_alloc();
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

// The goal's comparator: push_back into a vector whose growth is zeroed.
void BM_VectorPushBack(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<int, ZeroedAllocator<int>> v;
        for (int i = 0; i < n; ++i)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VectorPushBack)->Arg(16)->Arg(1024)->Arg(65536);

// A tighter loop than push_back, for reference: the vector grows by resize
// (doubling, zero-filled) and is written in place with its count in a
// register, which no append through a function interface can match.
void BM_VectorInPlace(benchmark::State& state) {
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
BENCHMARK(BM_VectorInPlace)->Arg(16)->Arg(1024)->Arg(65536);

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
    for (const char* n : {"16", "1024", "65536"})
        printRatio(reporter, std::string("xar_append / in-place loop (no goal), ") + n,
                   std::string("BM_XarAppend/") + n, std::string("BM_VectorInPlace/") + n);
    for (const char* n : {"32", "4096"})
        printRatio(reporter, std::string("getmem+rlsmem / calloc+free, ") + n,
                   std::string("BM_GetmemRlsmem/") + n, std::string("BM_CallocFree/") + n);
    benchmark::Shutdown();
    return 0;
}
