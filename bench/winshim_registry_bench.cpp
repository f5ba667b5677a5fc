// One narrow registry query of a large value file beside reading the same
// bytes with read(2): what the parse and the text conversion cost on top of
// the file itself. Values of 16 MB files: a text value (REG_SZ) and a binary
// one (REG_BINARY, stored as hex). No goal was set for these rows: they
// inform.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "btk/uwin.h"
#include "winshim/registry.h"

#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

// 16777216 bytes. Half of this, 8388608, is the limit used both to recognise the value files and
// to accept a read as complete enough.
constexpr std::size_t kFileBytes = std::size_t{16} << 20;

// Writes both values once into a registry folder of its own, then finds the files that hold them.
// The one buffer receives both queries and plain reads, so the benchmarks must not run at the same
// time.
struct Store {
    std::string root;
    HKEY key = nullptr;
    std::string textFile, binaryFile;  // the value files
    std::vector<BYTE> buffer;

    Store() {
        char tmpl[] = "/tmp/mhvx-regbench-XXXXXX";
        root = mkdtemp(tmpl);
        // Set before the first registry call here, so that the key lands under root, where the
        // walk below looks for its files.
        setenv("MHVX_REGISTRY_DIR", root.c_str(), 1);
        uRegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Bench", 0, nullptr, 0, 0, nullptr, &key,
                        nullptr);
        // "REG_SZ\n" + text + "\n" is the file.
        const std::string text(kFileBytes - 8, 't');
        // The text is 16777208 bytes: the type line takes 7 and the last newline 1. The size
        // passed does not count a terminating NUL.
        uRegSetValueEx(key, "text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                       static_cast<DWORD>(text.size()));
        // Hex pairs with a separator each: three file bytes a data byte.
        const std::vector<BYTE> bytes(kFileBytes / 3, 0xa5);
        // 5592405 data bytes, which take 16777215 bytes as hex with separators.
        uRegSetValueEx(key, "binary", 0, REG_BINARY, bytes.data(),
                       static_cast<DWORD>(bytes.size()));
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file())
                continue;
            // The text value's file is known by its name; the other large file is taken as the
            // binary one. Small files are ignored.
            if (e.file_size() > kFileBytes / 2 && textFile.empty() &&
                e.path().filename().string().find("text") != std::string::npos)
                textFile = e.path();
            else if (e.file_size() > kFileBytes / 2)
                binaryFile = e.path();
        }
        // Large enough for either value. The resize also fills the memory, so its pages are
        // touched before timing starts.
        buffer.resize(kFileBytes);
    }
    ~Store() {
        RegCloseKey(key);
        fs::remove_all(root);
    }
};

// Built on first use. The benchmarks call it before their timed loops, so writing the files is not
// counted.
Store& store() {
    static Store s;
    return s;
}

void query(benchmark::State& state, const char* name) {
    Store& s = store();
    for (auto _ : state) {
        // The size goes in as the buffer's capacity and comes back as the value's length, so it is
        // set again for each query.
        DWORD type = 0, size = static_cast<DWORD>(s.buffer.size());
        if (uRegQueryValueEx(s.key, name, nullptr, &type, s.buffer.data(), &size) !=
            ERROR_SUCCESS) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(s.buffer.data());
    }
}

// Opening and closing are part of the time. A failed open leaves the total at zero, which the
// check below reports.
void readFile(benchmark::State& state, const std::string& path) {
    Store& s = store();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t total = 0;
        // Stops at the end of the file, on an error, or when the buffer is full, since a request
        // for zero bytes returns zero.
        for (ssize_t n; (n = ::read(fd, s.buffer.data() + total, s.buffer.size() - total)) > 0;)
            total += static_cast<std::size_t>(n);
        ::close(fd);
        if (total < kFileBytes / 2) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(s.buffer.data());
    }
}

void BM_QueryText16MB(benchmark::State& state) { query(state, "text"); }
void BM_ReadText16MB(benchmark::State& state) { readFile(state, store().textFile); }
void BM_QueryBinary16MB(benchmark::State& state) { query(state, "binary"); }
void BM_ReadBinary16MB(benchmark::State& state) { readFile(state, store().binaryFile); }

// With a single iteration fixed, the library does no trial runs to choose a count.
BENCHMARK(BM_QueryText16MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ReadText16MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_QueryBinary16MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ReadBinary16MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    // Iterations(1) and UseRealTime both add to the registered name, so the lookups need this
    // suffix.
    const std::string it = "/iterations:1/real_time";
    printRow(reporter, "text value query / read(2)", "BM_QueryText16MB" + it, "read(2)",
             "BM_ReadText16MB" + it, Goal::none());
    // The query yields about a third as many bytes as the file holds, while read(2) copies the hex
    // text as it is.
    printRow(reporter, "binary value query / read(2)", "BM_QueryBinary16MB" + it, "read(2)",
             "BM_ReadBinary16MB" + it, Goal::none());
    benchmark::Shutdown();
    return 0;
}
