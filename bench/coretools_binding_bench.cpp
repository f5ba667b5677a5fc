// kdx_call look-ups of bound names beside std::unordered_map with a
// case-insensitive hash and comparison, over the same names in one run;
// prints the ratio.

#include "coretools/binding.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The variadic parameter list lets this stand in for a bound function whatever arguments it is
// called with.
intptr_t bound(...) { return 1; }

struct CaseHash {
    size_t operator()(const std::string& s) const {
        // Folding every byte to lower case before mixing gives names that differ only in case the
        // same hash, which CaseEqual needs to find them in one bucket.
        size_t h = 1469598103934665603ull;
        for (unsigned char c : s)
            h = (h ^ static_cast<size_t>(std::tolower(c))) * 1099511628211ull;
        return h;
    }
};

struct CaseEqual {
    bool operator()(const std::string& a, const std::string& b) const {
        if (a.size() != b.size())
            return false;
        // The sizes are equal here, so one index stays in range for both strings.
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
};

std::vector<std::string> names(int n) {
    std::vector<std::string> out;
    // The step keeps the names distinct: for 40 names the suffixes run 0, 7919, 15838 up to
    // 308841.
    for (int i = 0; i < n; ++i)
        out.push_back("service_name_" + std::to_string(i * 7919));
    return out;
}

void BM_KdxCall(benchmark::State& state) {
    const std::vector<std::string> all = names(static_cast<int>(state.range(0)));
    // Binding happens before the timed loop, so only the calls are measured.
    for (const std::string& n : all)
        kdx_bind(n.c_str(), bound);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kdx_call(all[i].c_str()));
        // Walks the names in turn and wraps, 39 going back to 0, so no single name is favoured.
        i = (i + 1) % all.size();
    }
}
BENCHMARK(BM_KdxCall)->Arg(40);

void BM_UnorderedMap(benchmark::State& state) {
    const std::vector<std::string> all = names(static_cast<int>(state.range(0)));
    std::unordered_map<std::string, kdx_func, CaseHash, CaseEqual> map;
    for (const std::string& n : all)
        map[n] = bound;
    size_t i = 0;
    for (auto _ : state) {
        // The look-up is given a C string, as kdx_call is.
        auto it = map.find(std::string(all[i].c_str()));
        // The pointer found is only kept from being optimized away, not called.
        benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
        i = (i + 1) % all.size();
    }
}
BENCHMARK(BM_UnorderedMap)->Arg(40);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    // The row names must match the registered function plus its Arg, so a change of 40 above has
    // to be repeated here.
    printRow(reporter, "kdx_call / unordered_map 40 names", "BM_KdxCall/40", "unordered_map",
             "BM_UnorderedMap/40", Goal::none(), Clock::kCpu);
    benchmark::Shutdown();
    return 0;
}
