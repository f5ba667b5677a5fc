// Glob matching of file names beside glibc's fnmatch, over the same patterns
// and names in one run; prints the ratio.

#include "coretools/match.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <fnmatch.h>

#include <string>
#include <vector>

namespace {

// Each iteration runs these five patterns over the 20 names of fileNames, so a reported time
// covers 100 match calls. By fnmatch's rules "*_[!x]?.*" takes "bolt_m6.prt" but not "nut_x2.prt",
// whose underscore is followed by x.
const char* const kPatterns[] = {"*.prt", "bolt_m[0-9]*.prt", "*_[!x]?.*", "assy*", "*.prt.[0-9]"};

std::vector<std::string> fileNames() {
    std::vector<std::string> names;
    const char* stems[] = {"bolt_m6", "bolt_m10", "assy_top", "nut_x2", "washer_a1"};
    const char* types[] = {".prt", ".prt.3", ".asm", ".drw"};
    for (const char* stem : stems)
        for (const char* type : types)
            names.push_back(std::string(stem) + type);
    return names;
}

// The names are built ahead of the loop, so only matching is timed. Neither benchmark checks its
// results: the row compares speed, not agreement.
void BM_KdxGlob(benchmark::State& state) {
    const std::vector<std::string> names = fileNames();
    for (auto _ : state)
        for (const char* pattern : kPatterns)
            for (const std::string& name : names)
                benchmark::DoNotOptimize(kdx_glob_match(pattern, name.c_str(), 1));
}
BENCHMARK(BM_KdxGlob);

// FNM_PERIOD makes a leading dot match only a literal dot; no name here starts with one.
void BM_Fnmatch(benchmark::State& state) {
    const std::vector<std::string> names = fileNames();
    for (auto _ : state)
        for (const char* pattern : kPatterns)
            for (const std::string& name : names)
                benchmark::DoNotOptimize(fnmatch(pattern, name.c_str(), FNM_PERIOD));
}
BENCHMARK(BM_Fnmatch);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    // The strings must equal the names of the functions registered with BENCHMARK.
    printRow(reporter, "kdx_glob_match / fnmatch", "BM_KdxGlob", "fnmatch", "BM_Fnmatch",
             Goal::none(), Clock::kCpu);
    benchmark::Shutdown();
    return 0;
}
