// The adapter library's load, all its registration included: a fresh child
// process that dlopens libmhvxadapter.so, beside a child that loads only the
// platform libraries it stands on; prints both and the difference. The
// difference is then taken from interleaved loads (one of each side in
// turn, kLoads per side in each of kRounds rounds, the medians of each
// round), so that a busy machine moves both sides alike; its median over
// the rounds is printed with its spread.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ratio_reporter.h"

extern char** environ;

namespace {

// Runs the loading child over `libraries`; false when it failed.
bool runChild(std::vector<std::string> libraries) {
    std::vector<std::string> args = {ND_LOAD_CHILD};
    args.insert(args.end(), libraries.begin(), libraries.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_LoadAdapterLibrary(benchmark::State& state) {
    for (auto _ : state)
        if (!runChild({ADAPTER_LIBRARY}))
            state.SkipWithError("the adapter library did not load");
}
BENCHMARK(BM_LoadAdapterLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadPlatformLibraries(benchmark::State& state) {
    for (auto _ : state)
        if (!runChild({PLATFORM_LIBRARIES}))
            state.SkipWithError("a platform library did not load");
}
BENCHMARK(BM_LoadPlatformLibraries)->Unit(benchmark::kMillisecond)->UseRealTime();

// Milliseconds of one loading child; negative when it failed.
double timedChild(std::vector<std::string> libraries) {
    const auto start = std::chrono::steady_clock::now();
    if (!runChild(std::move(libraries)))
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

constexpr int kRounds = 7;
constexpr int kLoads = 15;

void printInterleavedDifference() {
    std::vector<double> differences, adapterRounds, platformRounds;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<double> adapter, platform;
        for (int i = 0; i < kLoads; ++i) {
            const double a = timedChild({ADAPTER_LIBRARY});
            const double p = timedChild({PLATFORM_LIBRARIES});
            if (a < 0 || p < 0) {
                std::printf("interleaved loads: a child failed\n");
                return;
            }
            adapter.push_back(a);
            platform.push_back(p);
        }
        differences.push_back(median(adapter) - median(platform));
        std::printf("round %d: adapter %.3f ms, platform %.3f ms, difference %.3f ms\n", round + 1,
                    median(adapter), median(platform), differences.back());
        adapterRounds.push_back(median(adapter));
        platformRounds.push_back(median(platform));
    }
    const auto [low, high] = std::minmax_element(differences.begin(), differences.end());
    std::printf(
        "difference, median of %d rounds of %d interleaved loads per side: %.3f ms "
        "(rounds from %.3f to %.3f ms)%s\n",
        kRounds, kLoads, median(differences), *low, *high,
        *low > 0 ? "" : "; not positive in every round");
    // No goal was set for the load: the row informs.
    auto ms = [](const std::vector<double>& v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.2f ms", spreadOf(v).median);
        return std::string(b);
    };
    printRowsHeader();
    printJudged("adapter load / platform libraries' load", ms(adapterRounds), "platform",
                ms(platformRounds), pairedRatios(adapterRounds, platformRounds), Goal::none());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto a = reporter.times.find("BM_LoadAdapterLibrary/real_time");
    const auto p = reporter.times.find("BM_LoadPlatformLibraries/real_time");
    if (a != reporter.times.end() && p != reporter.times.end())
        std::printf("adapter library %.3f ms, platform libraries %.3f ms, difference %.3f ms\n",
                    a->second, p->second, a->second - p->second);
    printInterleavedDifference();
    benchmark::Shutdown();
    return 0;
}
