// Versioned opens (the newest version of part.prt) in folders of 10, 1,000
// and 10,000 entries through the file layer, with the directory cache on and
// off, beside a scan with opendir/readdir and an open per call in the same
// run; prints the ratios. With the cache on and by hand each size makes a
// fixed number of opens; with the cache off every open reads the whole
// folder through the layer, so that row makes as many opens as fit in its
// time (Google Benchmark's minimum time) and the run stays within seconds.

#include "coretools/pfa.h"
#include "coretools/procs.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int kSizes[] = {10, 1000, 10000};
constexpr int kOpens = 2000;

// A folder of n entries, three of them versions of part.prt, its times set
// back so that its listing can be trusted.
struct Folder {
    std::string path;
    explicit Folder(int n) {
        char pattern[] = "/tmp/mhvx_dirbench_XXXXXX";
        path = mkdtemp(pattern);
        for (int i = 0; i < n - 3; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/f%05d.dat", i);
            close(open((path + name).c_str(), O_CREAT | O_WRONLY, 0600));
        }
        for (int v = 1; v <= 3; ++v)
            close(
                open((path + "/part.prt." + std::to_string(v)).c_str(), O_CREAT | O_WRONLY, 0600));
        const struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
        utimensat(AT_FDCWD, path.c_str(), old, 0);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string winName(const char* file) const {
        std::string name = "C:";
        name.append(path).append("/").append(file);
        for (char& c : name)
            if (c == '/')
                c = '\\';
        return name;
    }
};

// Made on first use; removed when the program ends.
std::unique_ptr<Folder> gFolders[3];

Folder& folder(int n) {
    const int i = n == 10 ? 0 : n == 1000 ? 1 : 2;
    if (!gFolders[i])
        gFolders[i] = std::make_unique<Folder>(n);
    return *gFolders[i];
}

void layerOpens(benchmark::State& state, int mode) {
    Folder& f = folder(static_cast<int>(state.range(0)));
    set_nt_directory_caching(0);
    set_nt_directory_caching(mode);
    pfa* h = pfa_new_from_name(f.winName("part.prt").c_str());
    for (auto _ : state) {
        if (pfa_fopen(h, 1, "r") != 0 || h->version != 3) {
            state.SkipWithError("versioned open failed");
            break;
        }
        pfa_close(h);
        pfa_put_version(h, 0);
    }
    pfa_dispose(&h);
    set_nt_directory_caching(0);
    set_nt_directory_caching(2);
}

void BM_LayerCacheOn(benchmark::State& state) { layerOpens(state, 2); }
void BM_LayerCacheOff(benchmark::State& state) { layerOpens(state, 0); }

// The same work by hand: read the folder, take the highest version, open it.
void BM_ReaddirOpen(benchmark::State& state) {
    Folder& f = folder(static_cast<int>(state.range(0)));
    const std::string prefix = "part.prt.";
    for (auto _ : state) {
        DIR* d = opendir(f.path.c_str());
        int newest = 0;
        while (const dirent* e = readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
                newest = std::max(newest, std::atoi(e->d_name + prefix.size()));
        closedir(d);
        const int fd = open((f.path + "/" + prefix + std::to_string(newest)).c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("open failed");
            break;
        }
        close(fd);
    }
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int n : kSizes)
        b->Arg(n);
    b->Iterations(kOpens)->Unit(benchmark::kMicrosecond);
}

void timedSizes(benchmark::internal::Benchmark* b) {
    for (int n : kSizes)
        b->Arg(n);
    b->MinTime(0.5)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_LayerCacheOn)->Apply(sizes);
BENCHMARK(BM_LayerCacheOff)->Apply(timedSizes);
BENCHMARK(BM_ReaddirOpen)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    for (int n : kSizes) {
        std::string arg = "/";
        arg.append(std::to_string(n)).append("/iterations:").append(std::to_string(kOpens));
        // The timed row's name ends in its minimum time, as the library spells it.
        const std::string offPrefix = "BM_LayerCacheOff/" + std::to_string(n) + "/";
        std::string offName = offPrefix;
        for (const auto& entry : reporter.times)
            if (entry.first.compare(0, offPrefix.size(), offPrefix) == 0)
                offName = entry.first;
        printRow(reporter, std::to_string(n) + " entries: cache on / readdir",
                 "BM_LayerCacheOn" + arg, "readdir+open", "BM_ReaddirOpen" + arg, Goal::none(),
                 Clock::kCpu);
        printRow(reporter, std::to_string(n) + " entries: cache off / readdir", offName,
                 "readdir+open", "BM_ReaddirOpen" + arg, Goal::none(), Clock::kCpu);
        printRow(reporter, std::to_string(n) + " entries: cache off / on", offName, "cache on",
                 "BM_LayerCacheOn" + arg, Goal::none(), Clock::kCpu);
    }
    benchmark::Shutdown();
    return 0;
}
