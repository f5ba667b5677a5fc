// The LZW codec beside the classic compress(1) of Debian's ncompress, on one
// seeded 100 MB corpus (model-file-like text lines mixed with binary records)
// made at start-up.
//
// In process: our compressor (131,072-byte calls, option 2, as the file layer
// calls it, the stream appended to an area reused between runs, as the
// classic tool's goes to /dev/null) and decoder (128 KB pieces, growing
// output area).
// As processes, timed alike: `compress -c` and `uncompress.real -c`, and our
// codec as the filter lzw_filter, each reading the corpus (or its stream)
// from a file in the page cache and writing to /dev/null; the time of the
// same program on an empty file (start-up) is subtracted.
//
// Before timing, our stream must decode through `uncompress.real -c` and
// `gzip -dc` back to the corpus. Goals: compress at least 1.5x and expand at
// least 2x the classic tool's speed; output at most 2% larger.
//
// Small streams (100 bytes and 4 KB of the same kind of data, one stream per
// iteration, warm): what a stream's start costs. Beside them the classic
// tool as a process on the same bytes (its whole run: a process per stream
// is how the tool is used), and our own large-input rate: a small stream's
// rate should not fall far below it.
//
// Divisions, in order:
//   1. Corpus
//   2. Our codec in process
//   3. Processes
//   4. Benchmarks (bytes processed: the corpus, both directions)
//   5. Small streams

#include "coretools/lzw.h"

#include "btk/mem.h"

#include "ratio_reporter.h"
#include "run_timed.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kCorpusSize = 100u << 20;
constexpr int kPiece = 131072;

using Bytes = std::vector<unsigned char>;

// ===========================================================================
// 1. Corpus
// ===========================================================================

// Text lines of a leveled model file (tags, fields, numbers, names) mixed
// with binary records (counts, ids, doubles near a few values, padding).
Bytes makeCorpus(size_t size, uint64_t seed) {
    std::mt19937_64 rnd(seed);
    static const char* const kTags[] = {"POINT", "LINE", "ARC",        "SPLINE",    "FACE",
                                        "EDGE",  "BODY", "EXPRESSION", "ATTRIBUTE", "FEATURE"};
    static const char* const kFields[] = {"id", "owner", "layer", "color",  "font",
                                          "x",  "y",     "z",     "radius", "name"};
    Bytes out;
    out.reserve(size + 4096);
    char line[256];
    int id = 1;
    while (out.size() < size) {
        if (rnd() % 10 < 7) {  // a block of text lines
            const int lines = 5 + static_cast<int>(rnd() % 40);
            for (int l = 0; l < lines; ++l) {
                int n;
                switch (rnd() % 4) {
                    case 0:
                        n = std::snprintf(line, sizeof line, "%d %s %d\n", 1 + (int)(rnd() % 4),
                                          kTags[rnd() % 10], id++);
                        break;
                    case 1:
                        n = std::snprintf(line, sizeof line, "  %d $%s = %.6f, %.6f, %.6f\n",
                                          2 + (int)(rnd() % 3), kFields[rnd() % 10],
                                          (double)(rnd() % 200000) / 1000.0 - 100.0,
                                          (double)(rnd() % 2000) / 8.0,
                                          (double)(rnd() % 100000) / 100.0);
                        break;
                    case 2:
                        n = std::snprintf(line, sizeof line, "  %d $%s = %d\n",
                                          2 + (int)(rnd() % 3), kFields[rnd() % 10],
                                          (int)(rnd() % 1000));
                        break;
                    default:
                        n = std::snprintf(line, sizeof line, "  3 $name = \"%s_%04d\"\n",
                                          kTags[rnd() % 10], (int)(rnd() % 3000));
                        break;
                }
                out.insert(out.end(), line, line + n);
            }
        } else {  // a run of binary records
            const int records = 2 + static_cast<int>(rnd() % 12);
            for (int r = 0; r < records; ++r) {
                const int32_t head[3] = {id++, static_cast<int32_t>(rnd() % 16), 12};
                out.insert(out.end(), reinterpret_cast<const unsigned char*>(head),
                           reinterpret_cast<const unsigned char*>(head + 3));
                for (int k = 0; k < 12; ++k) {
                    const double v = (double)(rnd() % 64) * 0.25 + (rnd() % 4 == 0 ? 1e-9 : 0.0);
                    const auto* p = reinterpret_cast<const unsigned char*>(&v);
                    out.insert(out.end(), p, p + sizeof v);
                }
                out.insert(out.end(), 4 + rnd() % 12, 0);
            }
        }
    }
    out.resize(size);
    return out;
}

// ===========================================================================
// 2. Our codec in process
// ===========================================================================

// The stream goes into `out`, whose memory a caller reuses between runs (as
// the classic tool's output goes to /dev/null: neither pays for fresh pages).
void ourCompressInto(const Bytes& in, Bytes& out) {
    out.clear();
    Bytes area(2 * kPiece + 256);
    unsigned char* o = area.data();
    lzw_encoder* st = nullptr;
    size_t pos = 0;
    do {
        const int n = static_cast<int>(std::min<size_t>(kPiece, in.size() - pos));
        const int w = compress_buffer(&o, in.data() + pos, &st, n, 2);
        out.insert(out.end(), o, o + w);
        pos += n;
    } while (pos < in.size());
    const int w = compress_buffer_finish(&o, &st);
    out.insert(out.end(), o, o + w);
}

Bytes ourCompress(const Bytes& in) {
    Bytes out;
    ourCompressInto(in, out);
    return out;
}

int roomOf(void* area, void*) { return static_cast<int>(getmem_area_size(area)); }
void* grow(void* area, int size, void*, btkMemMgr* pool) {
    return area ? relocmem(area, static_cast<size_t>(size))
                : memmgr_getmem(pool, static_cast<size_t>(size));
}

// Expands the stream; answers the bytes produced (and their sum as a check).
size_t ourExpand(const Bytes& in, uint64_t* sum) {
    std::vector<uint32_t> index(LZW_INDEX_AREA_SIZE / 4);
    void* dict = nullptr;
    lzw_decoder* st = nullptr;
    auto* out = static_cast<unsigned char*>(getmem(1572864));
    size_t total = 0;
    uint64_t s = 0;
    for (size_t pos = 0; pos < in.size(); pos += kPiece) {
        const int n = static_cast<int>(std::min<size_t>(kPiece, in.size() - pos));
        const int w = uncompress_buffer(in.data() + pos, n, &out, &st, index.data(), &dict, roomOf,
                                        grow, nullptr, nullptr);
        if (w < 0)
            break;
        total += static_cast<size_t>(w);
        s += w > 0 ? out[w - 1] : 0;
    }
    const int w = uncompress_buffer_finish(&out, &st, index.data(), &dict, roomOf, grow, nullptr);
    total += static_cast<size_t>(std::max(w, 0));
    rlsmem(out);
    if (sum)
        *sum = s;
    return total;
}

// ===========================================================================
// 3. Processes
// ===========================================================================

struct Files {
    std::string dir;
    std::string corpus, empty, ours, classic, classicEmpty, check;
    size_t ourSize = 0, classicSize = 0;
    bool ok = false;
};

Bytes& corpus() {
    static Bytes c = makeCorpus(kCorpusSize, 20261212);
    return c;
}
Bytes& ourStream() {
    static Bytes s = ourCompress(corpus());
    return s;
}

bool writeFile(const std::string& name, const Bytes& data) {
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}
Bytes readFile(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

Files& files() {
    static Files f = [] {
        Files x;
        char tmpl[] = "/tmp/lzw_bench.XXXXXX";
        if (!mkdtemp(tmpl))
            return x;
        x.dir = tmpl;
        x.corpus = x.dir + "/corpus";
        x.empty = x.dir + "/empty";
        x.ours = x.dir + "/ours.Z";
        x.classic = x.dir + "/classic.Z";
        x.classicEmpty = x.dir + "/classic-empty.Z";
        x.check = x.dir + "/check";
        if (!writeFile(x.corpus, corpus()) || !writeFile(x.empty, {}) ||
            !writeFile(x.ours, ourStream()))
            return x;
        x.ourSize = ourStream().size();
        if (runTimed({"compress", "-c"}, x.corpus, x.classic) < 0 ||
            runTimed({"compress", "-c"}, x.empty, x.classicEmpty) < 0)
            return x;
        x.classicSize = readFile(x.classic).size();
        // Our stream through both classic readers, back to the corpus.
        for (const char* reader : {"uncompress.real", "gzip"}) {
            const std::vector<std::string> argv =
                reader[0] == 'g' ? std::vector<std::string>{"gzip", "-dc"}
                                 : std::vector<std::string>{"uncompress.real", "-c"};
            if (runTimed(argv, x.ours, x.check) < 0 || readFile(x.check) != corpus()) {
                std::fprintf(stderr, "our stream does not decode through %s\n", reader);
                return x;
            }
        }
        std::remove(x.check.c_str());
        x.ok = true;
        return x;
    }();
    return f;
}

std::string gFilter;  // lzw_filter beside this program

// Median start-up of a program on an empty input.
double startup(const std::vector<std::string>& argv, const std::string& emptyInput) {
    std::vector<double> t;
    for (int i = 0; i < 7; ++i)
        t.push_back(runTimed(argv, emptyInput));
    std::sort(t.begin(), t.end());
    return t[3];
}

void processRun(benchmark::State& state, const std::vector<std::string>& argv,
                const std::string& input, const std::string& emptyInput) {
    Files& f = files();
    if (!f.ok) {
        state.SkipWithError("corpus or classic tool not ready");
        return;
    }
    const double base = startup(argv, emptyInput);
    runTimed(argv, input);  // page cache warm
    for (auto _ : state) {
        const double t = runTimed(argv, input);
        if (t < 0) {
            state.SkipWithError("process failed");
            return;
        }
        state.SetIterationTime(std::max(t - base, 1e-6));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusSize));
}

// ===========================================================================
// 4. Benchmarks (bytes processed: the corpus, both directions)
// ===========================================================================

void BM_OurCompress(benchmark::State& state) {
    const Bytes& in = corpus();
    Bytes out;
    ourCompressInto(in, out);  // the output's pages exist before timing
    size_t size = 0;
    for (auto _ : state) {
        ourCompressInto(in, out);
        size = out.size();
    }
    state.counters["out_bytes"] = static_cast<double>(size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_OurExpand(benchmark::State& state) {
    const Bytes& in = ourStream();
    for (auto _ : state) {
        uint64_t sum = 0;
        if (ourExpand(in, &sum) != kCorpusSize) {
            state.SkipWithError("expanded size differs");
            return;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusSize));
}

void BM_ClassicCompressProcess(benchmark::State& state) {
    processRun(state, {"compress", "-c"}, files().corpus, files().empty);
}
void BM_ClassicExpandProcess(benchmark::State& state) {
    processRun(state, {"uncompress.real", "-c"}, files().classic, files().classicEmpty);
}
void BM_FilterCompressProcess(benchmark::State& state) {
    processRun(state, {gFilter, "-c"}, files().corpus, files().empty);
}
void BM_FilterExpandProcess(benchmark::State& state) {
    processRun(state, {gFilter, "-d"}, files().ours, files().classicEmpty);
}

// ---------------------------------------------------------------------------
// 5. Small streams
// ---------------------------------------------------------------------------

struct Small {
    Bytes data, stream;
    std::string file, classicFile;
};

Small& small(int size) {
    static Small s100, s4k;
    Small& s = size == 100 ? s100 : s4k;
    if (s.data.empty()) {
        s.data = makeCorpus(static_cast<size_t>(size), 20261213 + size);
        s.stream = ourCompress(s.data);
        if (files().ok) {
            s.file = files().dir + "/small" + std::to_string(size);
            s.classicFile = s.file + ".Z";
            writeFile(s.file, s.data);
            runTimed({"compress", "-c"}, s.file, s.classicFile);
        }
    }
    return s;
}

void BM_OurCompressSmall(benchmark::State& state) {
    const Small& s = small(static_cast<int>(state.range(0)));
    Bytes area(2 * s.data.size() + 256);
    for (auto _ : state) {
        unsigned char* o = area.data();
        lzw_encoder* st = nullptr;
        int w = compress_buffer(&o, s.data.data(), &st, static_cast<int>(s.data.size()), 2);
        w += compress_buffer_finish(&o, &st);
        benchmark::DoNotOptimize(w);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.data.size()));
}

void BM_OurExpandSmall(benchmark::State& state) {
    const Small& s = small(static_cast<int>(state.range(0)));
    std::vector<uint32_t> index(LZW_INDEX_AREA_SIZE / 4);
    auto* out = static_cast<unsigned char*>(getmem(2 * s.data.size() + 64));
    for (auto _ : state) {
        void* dict = nullptr;
        lzw_decoder* st = nullptr;
        int w = uncompress_buffer(s.stream.data(), static_cast<int>(s.stream.size()), &out, &st,
                                  index.data(), &dict, roomOf, grow, nullptr, nullptr);
        w += uncompress_buffer_finish(&out, &st, index.data(), &dict, roomOf, grow, nullptr);
        if (w != static_cast<int>(s.data.size())) {
            state.SkipWithError("expanded size differs");
            break;
        }
    }
    rlsmem(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.data.size()));
}

void smallProcessRun(benchmark::State& state, const std::vector<std::string>& argv, bool expand) {
    const Small& s = small(static_cast<int>(state.range(0)));
    const std::string& input = expand ? s.classicFile : s.file;
    if (input.empty()) {
        state.SkipWithError("classic tool not ready");
        return;
    }
    for (auto _ : state) {
        const double t = runTimed(argv, input);
        if (t < 0) {
            state.SkipWithError("process failed");
            return;
        }
        state.SetIterationTime(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.data.size()));
}

void BM_ClassicCompressSmallProcess(benchmark::State& state) {
    smallProcessRun(state, {"compress", "-c"}, false);
}
void BM_ClassicExpandSmallProcess(benchmark::State& state) {
    smallProcessRun(state, {"uncompress.real", "-c"}, true);
}

BENCHMARK(BM_OurCompressSmall)->Arg(100)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurExpandSmall)->Arg(100)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassicCompressSmallProcess)
    ->Arg(100)
    ->Arg(4096)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(50);
BENCHMARK(BM_ClassicExpandSmallProcess)
    ->Arg(100)
    ->Arg(4096)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(50);
BENCHMARK(BM_OurCompress)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OurExpand)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ClassicCompressProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FilterCompressProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ClassicExpandProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FilterExpandProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

double mbPerSecond(const RatioReporter& r, const std::string& name) {
    auto it = r.times.find(name);
    if (it == r.times.end() || it->second <= 0)
        return 0;
    // Times are kept in the benchmark's unit (milliseconds).
    return static_cast<double>(kCorpusSize) / 1e6 / (it->second / 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    std::string self = argv[0];
    gFilter = self.substr(0, self.find_last_of('/') + 1) + "lzw_filter";
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const Files& f = files();
    std::printf(
        "\ncorpus %zu bytes; ours %zu bytes, compress(1) %zu bytes: ours/classic %.4f "
        "(goal <= 1.02)\n",
        kCorpusSize, f.ourSize, f.classicSize,
        f.classicSize ? static_cast<double>(f.ourSize) / f.classicSize : 0.0);
    const char* names[] = {"BM_OurCompress/iterations:3",
                           "BM_FilterCompressProcess/iterations:3/manual_time",
                           "BM_ClassicCompressProcess/iterations:3/manual_time",
                           "BM_OurExpand/iterations:5",
                           "BM_FilterExpandProcess/iterations:5/manual_time",
                           "BM_ClassicExpandProcess/iterations:5/manual_time"};
    for (const char* n : names)
        std::printf("MB/s %-52s %8.1f\n", n, mbPerSecond(reporter, n));
    printRatio(reporter, "classic / ours, compress in process (goal >= 1.5)", names[2], names[0]);
    printRatio(reporter, "classic / ours, compress as processes (goal >= 1.5)", names[2], names[1]);
    printRatio(reporter, "classic / ours, expand in process (goal >= 2)", names[5], names[3]);
    printRatio(reporter, "classic / ours, expand as processes (goal >= 2)", names[5], names[4]);
    // Small streams: microseconds per stream, and the rate beside the large one.
    const double largeCompress = mbPerSecond(reporter, names[0]);
    const double largeExpand = mbPerSecond(reporter, names[3]);
    for (int size : {100, 4096}) {
        std::string arg = "/";
        arg += std::to_string(size);
        const std::string oc = "BM_OurCompressSmall" + arg;
        const std::string oe = "BM_OurExpandSmall" + arg;
        const std::string cc =
            "BM_ClassicCompressSmallProcess" + arg + "/iterations:50/manual_time";
        const std::string ce = "BM_ClassicExpandSmallProcess" + arg + "/iterations:50/manual_time";
        printRatio(reporter, "classic process / ours, compress " + std::to_string(size) + " B", cc,
                   oc);
        printRatio(reporter, "classic process / ours, expand " + std::to_string(size) + " B", ce,
                   oe);
        for (const auto& [name, large] :
             {std::pair{oc, largeCompress}, std::pair{oe, largeExpand}}) {
            auto it = reporter.times.find(name);
            if (it == reporter.times.end() || it->second <= 0 || large <= 0)
                continue;
            const double rate = size / (it->second / 1e6) / 1e6;  // times in microseconds
            std::printf("small/large rate %-40s %8.1f MB/s of %8.1f MB/s (%.2f)\n", name.c_str(),
                        rate, large, rate / large);
        }
    }
    if (!f.dir.empty()) {
        for (int size : {100, 4096}) {
            std::remove(small(size).file.c_str());
            std::remove(small(size).classicFile.c_str());
        }
        for (const std::string& n : {f.corpus, f.empty, f.ours, f.classic, f.classicEmpty})
            std::remove(n.c_str());
        rmdir(f.dir.c_str());
    }
    benchmark::Shutdown();
    return 0;
}
