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
//
// What a sync-down costs with its data on the disk before its commit: one
// syncDown call adding 200 plain files and one zipped content of 200
// members, in a WLD beside this program (the build folder's disk, where a
// flush is not free as on tmpfs), the tree removed and flushed outside the
// timing before each call; beside it the two ways of flushing as many
// freshly written files, which only inform (no goal).
//
//   BM_SyncDown                the call
//   BM_FsyncEach/n             fsync(2) of n new files and their two folders
//   BM_Syncfs/n                one syncfs(2) after the same writes
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "timed_runs.h"
#include "wld/btkzip.h"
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

constexpr int kPlain = 200;
constexpr int kMembers = 200;

// A folder beside this program, on the build folder's disk.
fs::path besideProgram(const char* name) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::current_path() : exe.parent_path()) / name;
}

// Removes what the folder holds and flushes its file system.
bool emptied(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        fs::remove_all(entry.path(), ec);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return !ec && flushed;
}

struct SyncCase {
    fs::path base = besideProgram("wld_bench_sync");
    fs::path cache = base / "cache";
    std::string archive = (cache / "z.zip").string();
    xrchandle<FakeWLDClient> client{new FakeWLDClient()};
    xrchandle<TestWLDAdapter> adapter;
    xrchandle<mhvxWLDEditorImpl> editor;
    std::string root;
    bool ready = false;

    SyncCase() {
        TestTraits traits;
        traits.zipOnUpsync = true;
        adapter = xrchandle<TestWLDAdapter>(new TestWLDAdapter(testWorkspace(), traits));
        editor = xrchandle<mhvxWLDEditorImpl>(new mhvxWLDEditorImpl(adapter));
        std::error_code ec;
        fs::remove_all(base, ec);
        fs::create_directories(cache / "members");
        client->root = (base / "wld").c_str();
        adapter->setWLDClient(client);
        root = adapter->getCachedPath().str();
        const std::string page(4096, 'x');
        for (int i = 0; i < kPlain; ++i)
            std::ofstream(cache / numbered("p", i, ".cache")) << page;
        for (int i = 0; i < kMembers; ++i)
            std::ofstream(cache / "members" / numbered("m", i, ".txt")) << page;
        ::setenv("ZIP_EXEC", "zip", 0);
        btkZip zip;
        zip.SetWorkDir(btkFSEntry((cache / "members").string()));
        ready = zip.SetZipFile(btkFSEntry(archive)) && zip.AddCurDir(false);
    }
    // A new list each call: its contents' records are the call's own.
    xrchandle<CMDBModificationInfoSeq_X12> additions() const {
        xrchandle<CMDBModificationInfoSeq_X12> list(CMDBModificationInfoSeq_X12::create());
        const auto add = [&](const std::string& cad, const char* name, const std::string& file) {
            list->append(xrchandle<CMDBModificationInfo_X12>(new CMDBModificationInfo_X12_i(
                nullptr,
                testModelContent(testModel(cad.c_str()), testContent(name, 0, file.c_str())))));
        };
        for (int i = 0; i < kPlain; ++i)
            add(numbered("p", i, ".prt"), "{$CAD_NAME}",
                (cache / numbered("p", i, ".cache")).string());
        add("z.prt", "{$CAD_NAME}.zip", archive);
        return list;
    }
};

void BM_SyncDown(benchmark::State& state) {
    static SyncCase c;
    if (!c.ready) {
        state.SkipWithError("the archive could not be made");
        return;
    }
    xrchandle<CMDBModificationInfoSeq_X12> list;
    timed(
        state,
        [&] {
            const xrchandle<CMDBConflictSeq_X12> conflicts = c.editor->syncDown(list);
            return conflicts && conflicts->length() == 0;
        },
        [&] {
            list = c.additions();
            return emptied(c.root);
        });
}
BENCHMARK(BM_SyncDown)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// New files of a page in two folders, as the call writes them.
struct Written {
    int count = kPlain + kMembers;
    fs::path base = besideProgram("wld_bench_flush");
    std::vector<std::string> files;
    std::vector<std::string> folders{(base / "a").string(), (base / "b").string()};
    bool write() {
        if (!emptied(base))
            return false;
        files.clear();
        const std::string page(4096, 'x');
        for (const std::string& folder : folders)
            fs::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            files.push_back(folders[i % 2] + numbered("/f", i, ".dat"));
            std::ofstream(files.back()) << page;
        }
        return true;
    }
};

bool fsyncPath(const std::string& path, int flags, bool wholeFileSystem = false) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    const bool ok = fd >= 0 && (wholeFileSystem ? ::syncfs(fd) : ::fsync(fd)) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

void BM_FsyncEach(benchmark::State& state) {
    Written w;
    w.count = static_cast<int>(state.range(0));
    fs::create_directories(w.base);
    timed(
        state,
        [&] {
            bool ok = true;
            for (const std::string& f : w.files)
                ok = fsyncPath(f, O_RDONLY) && ok;
            for (const std::string& d : w.folders)
                ok = fsyncPath(d, O_RDONLY | O_DIRECTORY) && ok;
            return ok;
        },
        [&] { return w.write(); });
}
BENCHMARK(BM_FsyncEach)
    ->Arg(1)
    ->Arg(6)
    ->Arg(400)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_Syncfs(benchmark::State& state) {
    Written w;
    w.count = static_cast<int>(state.range(0));
    fs::create_directories(w.base);
    timed(
        state, [&] { return fsyncPath(w.base.string(), O_RDONLY | O_DIRECTORY, true); },
        [&] { return w.write(); });
}
BENCHMARK(BM_Syncfs)->Arg(1)->Arg(6)->Arg(400)->UseManualTime()->Iterations(5)->Unit(
    benchmark::kMillisecond);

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
    // Informs only: the two ways of flushing, neither a goal.
    for (const char* n : {"1", "6", "400"})
        printRow(reporter, std::string("fsync each / syncfs, ") + n + " files",
                 std::string("BM_FsyncEach/") + n + "/iterations:5/manual_time", "syncfs",
                 std::string("BM_Syncfs/") + n + "/iterations:5/manual_time", Goal::none());
    benchmark::Shutdown();
    std::error_code ec;
    for (const char* folder : {"wld_bench_sync", "wld_bench_flush"})
        fs::remove_all(besideProgram(folder), ec);
    return 0;
}
