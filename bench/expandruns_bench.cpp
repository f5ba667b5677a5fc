// The file layer's expansion (pfa_uncompress_file) of a stream of runs that
// expands to 1 GB (82 KB of `compress -c` output from a file of zeros),
// beside Debian's `uncompress.real -c` on the same stream: process against
// process, the layer's expansion run as a child of this program (its hidden
// first argument "--layer-expand"), both writing to /dev/null, judged by the
// child's CPU time (user + system) in interleaved rounds. Besides the time,
// each reports its peak memory, the child's maximum resident size. Before
// timing, the layer's output must have the tool's size and checksum. No
// goal was set for this row: it informs.

#include "coretools/pfa.h"

#include "ratio_reporter.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs argv with its standard output to `out`; answers its exit status, its
// maximum resident size in KB and its CPU time (user + system) in seconds.
int runTool(const std::vector<std::string>& argv, const std::string& out, long* maxKb,
            double* seconds) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int status = -1;
    rusage usage{};
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0)
        wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&fa);
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    *seconds = sec(usage.ru_utime) + sec(usage.ru_stime);
    *maxKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    // The child that expands through the layer as a process: from.
    if (argc == 3 && std::string(argv[1]) == "--layer-expand")
        return layerExpand(argv[2], "/dev/null") == 0 ? 0 : 1;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const bool ok = n > 0 && check();
    if (ok) {
        Fixture& f = fixture();
        const std::string me(exe, static_cast<size_t>(n));
        std::vector<double> peak[2];
        auto side = [&](int which, const std::vector<std::string>& argv) {
            long kb = 0;
            double t = 0;
            if (runTool(argv, "/dev/null", &kb, &t) != 0)
                return -1.0;
            peak[which].push_back(static_cast<double>(kb) / 1024);
            return t;
        };
        const auto s =
            runInterleaved(kRepetitions, {[&] {
                                              return side(0, {me, "--layer-expand", f.stream});
                                          },
                                          [&] {
                                              return side(1, {"uncompress.real", "-c", f.stream});
                                          }});
        auto fig = [&](int which) {
            char b[48];
            std::snprintf(b, sizeof b, "%.0f ms (peak %.0f MB)", spreadOf(s[which]).median * 1e3,
                          spreadOf(peak[which]).median);
            return std::string(b);
        };
        printRowsHeader();
        printJudged("layer expand / uncompress.real -c (processes)", fig(0), "uncompress(1)",
                    fig(1), pairedRatios(s[0], s[1]), Goal::none());
    }
    std::filesystem::remove_all(fixture().dir);
    return ok ? 0 : 1;
}
