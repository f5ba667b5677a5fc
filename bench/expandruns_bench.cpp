// The file layer's expansion (pfa_uncompress_file) of a stream of runs that
// expands to 1 GB (82 KB of `compress -c` output from a file of zeros),
// beside Debian's `uncompress.real -c` on the same stream, one run each.
// Besides the time, each reports its peak memory: the layer's as the growth
// of this process's peak resident size (reset before the run), the tool's
// as its child's maximum resident size (which counts this process's size at
// the start, as the child begins as its copy: the tool runs first). Before timing, the layer's
// output must have the tool's size and checksum.

#include "coretools/pfa.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int64_t kExpanded = int64_t{1} << 30;

struct Fixture {
    std::string dir;
    std::string stream;
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        char name[] = "/tmp/mhvx-expandruns-XXXXXX";
        x.dir = mkdtemp(name) ? name : "/tmp";
        x.stream = x.dir + "/runs.Z";
        return x;
    }();
    return f;
}

// Runs argv with its standard output to `out`; answers its exit status and
// its maximum resident size in KB.
int runTool(const std::vector<std::string>& argv, const std::string& out, long* maxKb,
            double* seconds) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int status = -1;
    rusage usage{};
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0)
        wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&fa);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *maxKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long peakKb(bool reset) {
    if (reset)
        std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

int layerExpand(const std::string& from, const std::string& to) {
    pfa* src = pfa_open_name(from.c_str(), "rb", 0);
    pfa* dst = pfa_open_name(to.c_str(), "wb", 0);
    int status = -1;
    if (src && dst)
        status = pfa_uncompress_file(src, dst, -1);
    pfa_dispose(&src);
    pfa_dispose(&dst);
    return status;
}

// Size and FNV-1a checksum of a file.
std::pair<int64_t, uint64_t> sizeAndSum(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(1 << 20);
    int64_t size = 0;
    uint64_t sum = 1469598103934665603ull;
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        const auto n = static_cast<size_t>(in.gcount());
        for (size_t i = 0; i < n; ++i)
            sum = (sum ^ static_cast<unsigned char>(piece[i])) * 1099511628211ull;
        size += static_cast<int64_t>(n);
    }
    return {size, sum};
}

void BM_LayerExpandRuns(benchmark::State& state) {
    Fixture& f = fixture();
    long grown = 0;
    for (auto _ : state) {
        const long before = peakKb(true);
        if (layerExpand(f.stream, "/dev/null") != 0)
            state.SkipWithError("pfa_uncompress_file failed");
        grown = peakKb(false) - before;
    }
    state.counters["peak_MB"] = static_cast<double>(grown) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kExpanded);
}

void BM_ClassicExpandRunsProcess(benchmark::State& state) {
    Fixture& f = fixture();
    long maxKb = 0;
    for (auto _ : state) {
        double t = 0;
        peakKb(true);  // the child starts as a copy of this process: its peak from here
        if (runTool({"uncompress.real", "-c", f.stream}, "/dev/null", &maxKb, &t) != 0)
            state.SkipWithError("uncompress.real -c failed");
        state.SetIterationTime(std::max(t, 1e-6));
    }
    state.counters["peak_MB"] = static_cast<double>(maxKb) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kExpanded);
}

BENCHMARK(BM_ClassicExpandRunsProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_LayerExpandRuns)->Unit(benchmark::kMillisecond)->Iterations(1);

// The stream, and the layer's output against the tool's.
bool check() {
    Fixture& f = fixture();
    const std::string zeros = f.dir + "/zeros";
    std::ofstream(zeros).close();
    std::filesystem::resize_file(zeros, static_cast<uintmax_t>(kExpanded));  // sparse
    long kb = 0;
    double t = 0;
    const int packed = runTool({"compress", "-c", zeros}, f.stream, &kb, &t);
    std::filesystem::remove(zeros);
    if (packed != 0) {
        std::fprintf(stderr, "compress -c failed\n");
        return false;
    }
    const std::string ours = f.dir + "/layer.out";
    const std::string theirs = f.dir + "/tool.out";
    bool same = layerExpand(f.stream, ours) == 0 &&
                runTool({"uncompress.real", "-c", f.stream}, theirs, &kb, &t) == 0;
    const auto a = sizeAndSum(ours);
    const auto b = sizeAndSum(theirs);
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
    same = same && a == b && a.first == kExpanded;
    std::printf("stream %ju bytes, expanded %jd bytes, checksum %016jx%s\n",
                static_cast<uintmax_t>(std::filesystem::file_size(f.stream)),
                static_cast<intmax_t>(a.first), static_cast<uintmax_t>(a.second),
                same ? " (as uncompress.real -c)" : " DIFFERS from uncompress.real -c");
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const bool ok = check();
    if (ok)
        benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(fixture().dir);
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
