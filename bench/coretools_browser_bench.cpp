// A folder menu list of 1,000 entries for the directory browser (handles,
// full names and display names) built cold (the directory cache and the
// result cache both let go of the folder first) and again from the result
// cache, beside opendir/readdir plus a stat per entry of the same folder, in
// one run; prints the times and the ratios.

#include "coretools/dirresults.h"
#include "coretools/folderbrowse.h"
#include "coretools/pfa.h"
#include "coretools/procs.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 1000;
constexpr int kFlags = MENU_SCAN_FILES | MENU_SCAN_DIRS | MENU_SCAN_SORT;

// 990 files and 10 folders, the folder's times set back so that its listing
// can be trusted.
struct BrowserFolder {
    std::string path;
    pfa* handle = nullptr;
    std::string key;
    BrowserFolder() {
        char pattern[] = "/tmp/mhvx_browserbench_XXXXXX";
        path = mkdtemp(pattern);
        for (int i = 0; i < kEntries - 10; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/p%04d.prt", i);
            close(open((path + name).c_str(), O_CREAT | O_WRONLY, 0600));
        }
        for (int i = 0; i < 10; ++i)
            mkdir((path + "/sub" + std::to_string(i)).c_str(), 0700);
        const struct timespec old[2] = {{1600000000, 0}, {1600000000, 0}};
        utimensat(AT_FDCWD, path.c_str(), old, 0);
        std::string name = "C:" + path + "/";
        for (char& c : name)
            if (c == '/')
                c = '\\';
        handle = pfa_new_dir_from_name(name.c_str());
        char text[PFA_TEXT_CAP] = "";
        pfa_get_location_string(handle, text, nullptr);
        key = text;
    }
    ~BrowserFolder() {
        pfa_dispose(&handle);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::unique_ptr<BrowserFolder> gFolder;

BrowserFolder& folder() {
    if (!gFolder) {
        set_nt_directory_caching(0);
        set_nt_directory_caching(2);
        gFolder = std::make_unique<BrowserFolder>();
    }
    return *gFolder;
}

// One menu list: its slot, entries, full names and display names.
bool menuList(BrowserFolder& f) {
    int count = 0;
    pfa** handles = nullptr;
    char** full = nullptr;
    wchar16** display = nullptr;
    const int slot = kdx_dir_ui_contents(f.handle, kFlags, nullptr, 0, &count, &handles, &full,
                                         &display, nullptr);
    const bool ok = slot >= 0 && count == kEntries && full && display && display[count - 1];
    benchmark::DoNotOptimize(display);
    if (slot >= 0)
        kdx_dir_ui_release_results(slot);
    return ok;
}

void BM_MenuListCold(benchmark::State& state) {
    BrowserFolder& f = folder();
    for (auto _ : state) {
        pfa_dir_cache_invalidate_text(f.key.c_str());
        if (!menuList(f)) {
            state.SkipWithError("menu list incomplete");
            break;
        }
    }
}

void BM_MenuListCached(benchmark::State& state) {
    BrowserFolder& f = folder();
    menuList(f);
    for (auto _ : state) {
        if (!menuList(f)) {
            state.SkipWithError("menu list incomplete");
            break;
        }
    }
}

// The same folder by hand: every name and whether it is a folder.
void BM_ReaddirStat(benchmark::State& state) {
    BrowserFolder& f = folder();
    std::vector<std::string> names;
    names.reserve(kEntries);
    for (auto _ : state) {
        names.clear();
        DIR* d = opendir(f.path.c_str());
        int folders = 0;
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            struct stat st;
            if (fstatat(dirfd(d), e->d_name, &st, 0) != 0)
                continue;
            folders += S_ISDIR(st.st_mode) ? 1 : 0;
            names.emplace_back(e->d_name);
        }
        closedir(d);
        if (int(names.size()) != kEntries || folders != 10) {
            state.SkipWithError("listing incomplete");
            break;
        }
        benchmark::DoNotOptimize(names.data());
    }
}

BENCHMARK(BM_MenuListCold)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_MenuListCached)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_ReaddirStat)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// The row's name as the library spells it (it ends in the minimum time).
std::string rowName(const RatioReporter& r, const std::string& prefix) {
    for (const auto& entry : r.times)
        if (entry.first.compare(0, prefix.size(), prefix) == 0)
            return entry.first;
    return prefix;
}

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string cold = rowName(reporter, "BM_MenuListCold");
    const std::string cached = rowName(reporter, "BM_MenuListCached");
    const std::string by_hand = rowName(reporter, "BM_ReaddirStat");
    printRowsHeader();
    printRow(reporter, "1000 entries: cold / readdir+stat", cold, "readdir+stat", by_hand,
             Goal::none());
    printRow(reporter, "1000 entries: cached / readdir+stat", cached, "readdir+stat", by_hand,
             Goal::none());
    printRow(reporter, "1000 entries: cold / cached", cold, "cached", cached, Goal::none());
    gFolder.reset();
    benchmark::Shutdown();
    return 0;
}
