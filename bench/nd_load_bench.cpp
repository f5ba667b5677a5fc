// The adapter library's load, all its registration included: a fresh child
// process that dlopens libmhvxadapter.so, beside a child that loads only the
// platform libraries it stands on; prints both and the difference.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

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
    benchmark::Shutdown();
    return 0;
}
