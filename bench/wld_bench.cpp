// What the WLD clean-up costs: removeFilesNotInModels over a WLD of 10,000
// files in 100 model folders, 9,000 of them the models' secondary contents
// and 1,000 strays (10 per folder, so no folder empties), beside a bare
// stat(2) of the same 10,000 files.
//
//   BM_RemoveFilesNotInModels  one clean-up (the strays are written again
//                              outside the timing before each)
//   BM_StatEveryFile           stat of every file of the same tree
//   BM_StatAndUnlinkStrays     the same, and unlink(2) of the 1,000 strays:
//                              the system work no clean-up avoids
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "wld/wldeditor.h"
#include "wldtest/testwldadapter.h"

namespace {

namespace fs = std::filesystem;

// prefix, number, suffix (built by appending: g++ 12 warns falsely on
// "text" + std::string at -O3).
std::string numbered(const char* prefix, int n, const char* suffix) {
    std::string s(prefix);
    s.append(std::to_string(n)).append(suffix);
    return s;
}

constexpr int kModels = 100;
constexpr int kKept = 90;
constexpr int kStrays = 10;

struct Tree {
    xrchandle<FakeWLDClient> client{new FakeWLDClient()};
    xrchandle<TestWLDAdapter> adapter{new TestWLDAdapter(testWorkspace())};
    xrchandle<mhvxWLDEditorImpl> editor{new mhvxWLDEditorImpl(adapter)};
    xrchandle<CMDBModelAllContentSeq_X12> models{CMDBModelAllContentSeq_X12::create()};
    std::string root;
    std::vector<std::string> files;
    std::vector<std::string> strays;

    Tree() {
        adapter->setWLDClient(client);
        root = adapter->getCachedPath().str();
        for (int m = 0; m < kModels; ++m) {
            const std::string cadName = numbered("m", m, ".prt");
            const std::string folder = root + "/" + cadName + ".dir";
            fs::create_directories(folder);
            xrchandle<CMDBContentSeq_X12> contents(CMDBContentSeq_X12::create());
            for (int k = 0; k < kKept; ++k) {
                const std::string name = numbered("s", k, ".dat");
                contents->append(testContent(name.c_str(), mhvxCMDBContentRole_Secondary));
                files.push_back(folder + "/" + name);
                std::ofstream(files.back()) << "k";
            }
            for (int s = 0; s < kStrays; ++s) {
                strays.push_back(folder + numbered("/x", s, ".dat"));
                files.push_back(strays.back());
            }
            models->append(xrchandle<CMDBModelAllContent_X12>(
                new CMDBModelAllContent_X12_i(testModel(cadName.c_str()), contents)));
        }
        writeStrays();
    }
    void writeStrays() const {
        for (const std::string& s : strays)
            std::ofstream(s) << "x";
    }
};

Tree& tree() {
    static Tree t;
    return t;
}

void BM_RemoveFilesNotInModels(benchmark::State& state) {
    Tree& t = tree();
    for (auto _ : state) {
        state.PauseTiming();
        t.writeStrays();
        state.ResumeTiming();
        if (!t.editor->removeFilesNotInModels(t.models))
            state.SkipWithError("a file could not be erased");
    }
    if (fs::exists(t.strays.front()) || !fs::exists(t.files.front()))
        state.SkipWithError("wrong files erased");
    t.writeStrays();
}
BENCHMARK(BM_RemoveFilesNotInModels)->Unit(benchmark::kMillisecond);

void BM_StatEveryFile(benchmark::State& state) {
    Tree& t = tree();
    for (auto _ : state) {
        int found = 0;
        struct stat st {};
        for (const std::string& f : t.files)
            found += ::stat(f.c_str(), &st) == 0;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_StatEveryFile)->Unit(benchmark::kMillisecond);

void BM_StatAndUnlinkStrays(benchmark::State& state) {
    Tree& t = tree();
    for (auto _ : state) {
        state.PauseTiming();
        t.writeStrays();
        state.ResumeTiming();
        int found = 0;
        struct stat st {};
        for (const std::string& f : t.files)
            found += ::stat(f.c_str(), &st) == 0;
        for (const std::string& f : t.strays)
            found -= ::unlink(f.c_str()) == 0;
        benchmark::DoNotOptimize(found);
    }
    t.writeStrays();
}
BENCHMARK(BM_StatAndUnlinkStrays)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    printRow(reporter, "removeFilesNotInModels / stat", "BM_RemoveFilesNotInModels", "stat",
             "BM_StatEveryFile", Goal::none());
    printRow(reporter, "removeFilesNotInModels / stat+unlink", "BM_RemoveFilesNotInModels",
             "stat+unlink", "BM_StatAndUnlinkStrays", Goal::none());
    benchmark::Shutdown();
    return 0;
}
