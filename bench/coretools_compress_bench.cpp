// The file layer's compressed copy and expansion (pfa_compress_file,
// pfa_uncompress_file) on a 100 MB file, beside the LZW coder on the same
// bytes in memory (both in this process, repeated and interleaved), and
// beside Debian's `compress -c` / `uncompress.real -c`: process against
// process, the layer's copy run as a child of this program (its hidden
// first argument "--layer-copy"), each reading the same file and writing a
// file, judged by the child's CPU time (user + system), in interleaved
// rounds. The files sit in the page cache (written just before). Prints the
// rows: the layer's time over the coder's is the layer's overhead (reads,
// writes, buffers). No goal was set for these rows: they inform.
//
// Before timing, the layer's compressed file must equal the coder's stream
// and expand back to the corpus.
//
// Divisions, in order:
//   1. The coder in memory
//   2. The layer and the classic tools

#include "coretools/lzw.h"
#include "coretools/pfa.h"

#include "btk/mem.h"

#include "ratio_reporter.h"
#include "run_timed.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kCorpusSize = 100u << 20;
constexpr int kPiece = 131072;
constexpr int kExpandArea = 1572864;

using Bytes = std::vector<unsigned char>;

// Model-file-like text lines mixed with binary records.
Bytes makeCorpus(size_t size) {
    std::mt19937_64 rnd(20261213);
    static const char* const kTags[] = {"POINT", "LINE", "ARC", "FACE", "EDGE", "BODY"};
    Bytes out;
    out.reserve(size + 256);
    char line[160];
    int id = 1;
    while (out.size() < size) {
        if (rnd() % 10 < 7) {
            const int n =
                std::snprintf(line, sizeof line, "%d %s %d $x = %.4f, %.4f\n", 1 + (int)(rnd() % 4),
                              kTags[rnd() % 6], id++, (double)(rnd() % 200000) / 1000.0,
                              (double)(rnd() % 2000) / 8.0);
            out.insert(out.end(), line, line + n);
        } else {
            for (int k = 0; k < 6; ++k) {
                const double v = (double)(rnd() % 64) * 0.25;
                const auto* p = reinterpret_cast<const unsigned char*>(&v);
                out.insert(out.end(), p, p + sizeof v);
            }
        }
    }
    out.resize(size);
    return out;
}

struct Fixture {
    std::string dir;
    std::string plain, packed, layerPacked, layerPlain;
    Bytes corpus;
    Bytes stream;  // the coder's stream of the corpus

    Fixture() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "compress_bench_XXXXXX").string();
        dir = mkdtemp(pattern.data()) ? pattern : "/tmp";
        plain = dir + "/plain";
        packed = dir + "/packed.Z";
        layerPacked = dir + "/layer.Z";
        layerPlain = dir + "/layer.out";
        corpus = makeCorpus(kCorpusSize);
        std::ofstream(plain, std::ios::binary)
            .write(reinterpret_cast<const char*>(corpus.data()),
                   static_cast<std::streamsize>(corpus.size()));
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ===========================================================================
// 1. The coder in memory
// ===========================================================================

Bytes coderCompress(const Bytes& in) {
    Bytes out;
    out.reserve(in.size() / 2);
    Bytes area(2 * kPiece + 256);
    lzw_encoder* st = nullptr;
    for (size_t pos = 0; pos < in.size(); pos += kPiece) {
        unsigned char* o = area.data();
        const int n = static_cast<int>(std::min<size_t>(kPiece, in.size() - pos));
        const int w = compress_buffer(&o, in.data() + pos, &st, n, 2);
        out.insert(out.end(), area.data(), area.data() + std::max(w, 0));
    }
    unsigned char* o = area.data();
    const int w = compress_buffer_finish(&o, &st);
    out.insert(out.end(), area.data(), area.data() + std::max(w, 0));
    return out;
}

int roomOf(void* area, void*) { return static_cast<int>(getmem_area_size(area)); }
void* grow(void* area, int size, void*, btkMemMgr* pool) {
    return area ? relocmem(area, static_cast<size_t>(size))
                : memmgr_getmem(pool, static_cast<size_t>(size));
}

size_t coderExpand(const Bytes& stream, Bytes* keep) {
    std::vector<uint32_t> index(LZW_INDEX_AREA_SIZE / 4);
    auto* out = static_cast<unsigned char*>(getmem(kExpandArea));
    void* dict = nullptr;
    lzw_decoder* st = nullptr;
    size_t total = 0;
    for (size_t pos = 0; pos < stream.size(); pos += kPiece) {
        const int n = static_cast<int>(std::min<size_t>(kPiece, stream.size() - pos));
        const int w = uncompress_buffer(stream.data() + pos, n, &out, &st, index.data(), &dict,
                                        roomOf, grow, nullptr, nullptr);
        if (w < 0)
            break;
        if (keep)
            keep->insert(keep->end(), out, out + w);
        total += static_cast<size_t>(w);
    }
    const int w = uncompress_buffer_finish(&out, &st, index.data(), &dict, roomOf, grow, nullptr);
    if (w > 0) {
        if (keep)
            keep->insert(keep->end(), out, out + w);
        total += static_cast<size_t>(w);
    }
    rlsmem(out);
    return total;
}

// ===========================================================================
// 2. The layer and the classic tools
// ===========================================================================

int layerCopy(const std::string& from, const std::string& to, bool compress) {
    pfa* src = pfa_open_name(from.c_str(), "rb", 0);
    pfa* dst = pfa_open_name(to.c_str(), "wb", 0);
    int status = -1;
    if (src && dst)
        status = compress ? pfa_compress_file(src, dst) : pfa_uncompress_file(src, dst, -1);
    pfa_dispose(&src);
    pfa_dispose(&dst);
    return status;
}

// A child's CPU time (user + system) in seconds, or -1 when it failed.
double childCpu(const std::vector<std::string>& argv, const std::string& input,
                const std::string& output) {
    rusage use{};
    if (!runChild(argv, input, output, &use))
        return -1;
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return sec(use.ru_utime) + sec(use.ru_stime);
}

void BM_LayerCompress(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        if (layerCopy(f.plain, f.layerPacked, true) != 0)
            state.SkipWithError("pfa_compress_file failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusSize));
}

void BM_CoderCompress(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        Bytes s = coderCompress(f.corpus);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusSize));
}

void BM_LayerExpand(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        if (layerCopy(f.packed, f.layerPlain, false) != 0)
            state.SkipWithError("pfa_uncompress_file failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusSize));
}

void BM_CoderExpand(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(coderExpand(f.stream, nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusSize));
}

BENCHMARK(BM_LayerCompress)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CoderCompress)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LayerExpand)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CoderExpand)->Unit(benchmark::kMillisecond)->Iterations(1);

// The layer's file must be the coder's stream and expand back to the corpus.
bool check() {
    Fixture& f = fixture();
    f.stream = coderCompress(f.corpus);
    std::ofstream(f.packed, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.stream.data()),
               static_cast<std::streamsize>(f.stream.size()));
    if (layerCopy(f.plain, f.layerPacked, true) != 0 || readAll(f.layerPacked) != f.stream) {
        std::fprintf(stderr, "the layer's compressed file is not the coder's stream\n");
        return false;
    }
    if (layerCopy(f.packed, f.layerPlain, false) != 0 || readAll(f.layerPlain) != f.corpus) {
        std::fprintf(stderr, "the layer's expansion is not the corpus\n");
        return false;
    }
    std::printf(
        "corpus %zu bytes, stream %zu bytes (%.1f%%)\n", f.corpus.size(), f.stream.size(),
        100.0 * static_cast<double>(f.stream.size()) / static_cast<double>(f.corpus.size()));
    return true;
}

// Process against process: the layer's copy as a child of this program and
// the classic tool, the same input file and an output file each, in
// kRepetitions interleaved rounds.
void processRows() {
    Fixture& f = fixture();
    const std::string self = "/proc/self/exe";
    char exe[4096];
    const ssize_t n = readlink(self.c_str(), exe, sizeof exe - 1);
    if (n <= 0) {
        std::printf("row %-44s did not run (no path to this program)\n", "layer / compress(1)");
        return;
    }
    const std::string me(exe, static_cast<size_t>(n));
    const std::string classicOut = f.dir + "/classic.out";
    const auto s = runInterleaved(
        kRepetitions,
        {[&] {
             return childCpu({me, "--layer-copy", "c", f.plain, f.layerPacked}, "/dev/null",
                             "/dev/null");
         },
         [&] {
             return childCpu({"compress", "-c", f.plain}, "/dev/null", classicOut);
         },
         [&] {
             return childCpu({me, "--layer-copy", "x", f.packed, f.layerPlain}, "/dev/null",
                             "/dev/null");
         },
         [&] {
             return childCpu({"uncompress.real", "-c", f.packed}, "/dev/null", classicOut);
         }});
    auto ms = [](const std::vector<double>& v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.0f ms", spreadOf(v).median * 1e3);
        return std::string(b);
    };
    printJudged("layer compress / compress -c (processes)", ms(s[0]), "compress(1)", ms(s[1]),
                pairedRatios(s[0], s[1]), Goal::none());
    printJudged("layer expand / uncompress.real -c (processes)", ms(s[2]), "uncompress(1)",
                ms(s[3]), pairedRatios(s[2], s[3]), Goal::none());
}

}  // namespace

int main(int argc, char** argv) {
    // The child that times the layer's copy as a process: from, to.
    if (argc == 5 && std::string(argv[1]) == "--layer-copy")
        return layerCopy(argv[3], argv[4], argv[2][0] == 'c') == 0 ? 0 : 1;
    initInterleaved(argc, argv);
    if (!check())
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string c = "/iterations:1";
    printRowsHeader();
    printRow(reporter, "layer compress / coder (in process)", "BM_LayerCompress" + c, "coder",
             "BM_CoderCompress" + c, Goal::none(), Clock::kCpu);
    printRow(reporter, "layer expand / coder (in process)", "BM_LayerExpand" + c, "coder",
             "BM_CoderExpand" + c, Goal::none(), Clock::kCpu);
    processRows();
    benchmark::Shutdown();
    return 0;
}
