// The LZW codec beside the classic compress(1) of Debian's ncompress, judged
// by CPU time on three corpora made at start-up: a seeded 48 MB generated
// corpus (model-file-like text lines mixed with binary records), the
// project's own sources (every source, header, script and document under the
// source tree) and the build's ELF files (libraries, objects, programs under
// the build tree; the first 64 MB).
//
// Each round, per corpus and direction, runs back to back:
//   ours     our codec in this process (compress: 131,072-byte calls, option
//            2, as the file layer calls it; expand: 128 KB pieces into a
//            growing area), this thread's CPU time (no process start);
//   classic  `compress -c` (or `uncompress.real -c` on its own stream) over
//            the same bytes in a file in the page cache, output to
//            /dev/null: the child's user + system CPU time (wait4) less the
//            median of the same program on an empty file (its start-up), so
//            both sides exclude process start;
//   filter   our codec as the process lzw_filter, timed as the classic tool
//            but with start-up included on both sides (a like-for-like check
//            of the first figure).
// Medians of the rounds are printed with the per-round range of the ratio.
// Goals: compress(1)'s CPU time at least 1.5x ours on each corpus; expand at
// least 2x on the generated corpus (the others are printed); our stream at
// most 2% larger than compress(1)'s. Before timing, our stream must decode
// through `uncompress.real -c` and `gzip -dc` back to the corpus.
//
// Small streams (100 bytes and 4 KB of generated data, one stream per
// iteration, warm) show what a stream's start costs; their comparator is our
// own rate on the generated corpus; they have no goal.
//
// Divisions, in order:
//   1. Corpora
//   2. Our codec in process
//   3. Processes and CPU time
//   4. Rounds (one benchmark per corpus and direction)
//   5. Small streams
//   6. Report

#include "coretools/lzw.h"

#include "btk/mem.h"

#include "ratio_reporter.h"
#include "run_timed.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kGeneratedSize = 48u << 20;
constexpr size_t kBinariesCap = 64u << 20;
constexpr int kPiece = 131072;
constexpr int kRounds = 7;

using Bytes = std::vector<unsigned char>;

// ===========================================================================
// 1. Corpora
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

Bytes readFile(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

bool writeFile(const std::string& name, const Bytes& data) {
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

// The regular files under root that `take` accepts, in path order (build
// trees and hidden folders skipped), concatenated up to cap bytes.
template <typename Take>
Bytes filesUnder(const std::string& root, Take take, size_t cap) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec) && (name.rfind("build", 0) == 0 || name[0] == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && take(it->path()))
            paths.push_back(it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    Bytes out;
    for (const std::string& p : paths) {
        if (out.size() >= cap)
            break;
        const Bytes b = readFile(p);
        out.insert(out.end(), b.begin(), b.begin() + std::min(b.size(), cap - out.size()));
    }
    return out;
}

Bytes sourcesCorpus() {
    static const char* const kExt[] = {".cpp", ".h",  ".c",  ".hpp", ".cmake", ".txt",
                                       ".md",  ".py", ".sh", ".xml", ".wsdl",  ".json"};
    return filesUnder(
        MHVX_SOURCE_DIR,
        [](const std::filesystem::path& p) {
            const std::string e = p.extension().string();
            return std::find(std::begin(kExt), std::end(kExt), e) != std::end(kExt) ||
                   p.filename() == "CMakeLists.txt";
        },
        size_t{256} << 20);
}

Bytes binariesCorpus() {
    // The build tree itself: the program's own folder's parent.
    return filesUnder(
        MHVX_BINARY_DIR,
        [](const std::filesystem::path& p) {
            std::ifstream f(p, std::ios::binary);
            char magic[4] = {};
            f.read(magic, 4);
            return f && std::memcmp(magic,
                                    "\x7f"
                                    "ELF",
                                    4) == 0;
        },
        kBinariesCap);
}

struct Corpus {
    const char* name = "";
    Bytes data;
    Bytes ours;  // our stream
    std::string file, oursFile, classicFile;
    size_t classicSize = 0;
    bool ok = false;
};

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
// 3. Processes and CPU time
// ===========================================================================

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs argv with standard input from `input` and output to `output`;
// answers the child's user + system CPU time in seconds, negative on failure
// (compress(1) answers 2 when its output is not smaller than its input).
double childCpu(const std::vector<std::string>& argv, const std::string& input,
                const std::string& output = "/dev/null") {
    rusage ru{};
    if (!runChild(argv, input, output, &ru))
        return -1;
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string gFilter;  // lzw_filter beside this program
std::string gDir;     // the run's temporary folder

// Median CPU time of a program on an empty input: its start-up and exit.
double startupCpu(const std::vector<std::string>& argv, const std::string& emptyInput) {
    std::vector<double> t;
    for (int i = 0; i < 15; ++i)
        t.push_back(childCpu(argv, emptyInput));
    return median(t);
}

struct Startups {
    double compress = 0, uncompress = 0;
};

const Startups& startups() {
    static const Startups s = [] {
        Startups x;
        const std::string empty = gDir + "/empty";
        const std::string emptyZ = gDir + "/empty.Z";
        writeFile(empty, {});
        childCpu({"compress", "-c"}, empty, emptyZ);
        x.compress = startupCpu({"compress", "-c"}, empty);
        x.uncompress = startupCpu({"uncompress.real", "-c"}, emptyZ);
        std::remove(empty.c_str());
        std::remove(emptyZ.c_str());
        return x;
    }();
    return s;
}

// The corpora, written to files, our streams checked through both classic
// readers.
bool gCorporaMade = false;  // the report reads them only when a round ran

std::vector<Corpus>& corpora() {
    static std::vector<Corpus> all = [] {
        gCorporaMade = true;
        std::vector<Corpus> c;
        c.resize(3);
        c[0].name = "generated";
        c[0].data = makeCorpus(kGeneratedSize, 20261212);
        c[1].name = "sources";
        c[1].data = sourcesCorpus();
        c[2].name = "binaries";
        c[2].data = binariesCorpus();
        for (Corpus& x : c) {
            if (x.data.empty() || gDir.empty()) {
                std::fprintf(stderr, "corpus %s: no data\n", x.name);
                continue;
            }
            x.file = gDir + "/" + x.name;
            x.oursFile = x.file + ".ours.Z";
            x.classicFile = x.file + ".Z";
            x.ours = ourCompress(x.data);
            const std::string check = x.file + ".check";
            if (!writeFile(x.file, x.data) || !writeFile(x.oursFile, x.ours) ||
                childCpu({"compress", "-c"}, x.file, x.classicFile) < 0)
                continue;
            x.classicSize = readFile(x.classicFile).size();
            bool decodes = true;
            for (const std::vector<std::string>& reader :
                 {std::vector<std::string>{"uncompress.real", "-c"},
                  std::vector<std::string>{"gzip", "-dc"}}) {
                if (childCpu(reader, x.oursFile, check) < 0 || readFile(check) != x.data) {
                    std::fprintf(stderr, "corpus %s: our stream does not decode through %s\n",
                                 x.name, reader[0].c_str());
                    decodes = false;
                }
            }
            std::remove(check.c_str());
            x.ok = decodes;
        }
        return c;
    }();
    return all;
}

// ===========================================================================
// 4. Rounds (one benchmark per corpus and direction)
// ===========================================================================

// CPU seconds of each round, by corpus and direction.
struct Times {
    std::vector<double> ours, classic, filter, classicWhole;  // classic: less start-up
    // One round: the classic tool's time is kept whole and less its start-up.
    void add(double oursSecs, double classicSecs, double startSecs, double filterSecs) {
        ours.push_back(oursSecs);
        classic.push_back(classicSecs - startSecs);
        filter.push_back(filterSecs);
        classicWhole.push_back(classicSecs);
    }
};
std::map<std::string, Times> gTimes;

void BM_Compress(benchmark::State& state) {
    Corpus& c = corpora()[static_cast<size_t>(state.range(0))];
    if (!c.ok) {
        state.SkipWithError("corpus or classic tool not ready");
        return;
    }
    state.SetLabel(c.name);
    const double start = startups().compress;
    Times& t = gTimes[std::string("compress ") + c.name];
    Bytes out;
    ourCompressInto(c.data, out);          // the output's pages exist before timing
    childCpu({"compress", "-c"}, c.file);  // page cache warm
    for (auto _ : state) {
        const double t0 = threadCpu();
        ourCompressInto(c.data, out);
        const double ours = threadCpu() - t0;
        const double classic = childCpu({"compress", "-c"}, c.file);
        const double filter = childCpu({gFilter, "-c"}, c.file);
        if (classic < 0 || filter < 0 || out != c.ours) {
            state.SkipWithError("process failed or stream differs");
            return;
        }
        t.add(ours, classic, start, filter);
        state.SetIterationTime(ours);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
}

void BM_Expand(benchmark::State& state) {
    Corpus& c = corpora()[static_cast<size_t>(state.range(0))];
    if (!c.ok) {
        state.SkipWithError("corpus or classic tool not ready");
        return;
    }
    state.SetLabel(c.name);
    const double start = startups().uncompress;
    Times& t = gTimes[std::string("expand ") + c.name];
    childCpu({"uncompress.real", "-c"}, c.classicFile);  // page cache warm
    for (auto _ : state) {
        uint64_t sum = 0;
        const double t0 = threadCpu();
        const size_t n = ourExpand(c.ours, &sum);
        const double ours = threadCpu() - t0;
        const double classic = childCpu({"uncompress.real", "-c"}, c.classicFile);
        const double filter = childCpu({gFilter, "-d"}, c.oursFile);
        if (classic < 0 || filter < 0 || n != c.data.size()) {
            state.SkipWithError("process failed or expanded size differs");
            return;
        }
        benchmark::DoNotOptimize(sum);
        t.add(ours, classic, start, filter);
        state.SetIterationTime(ours);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.data.size()));
}

BENCHMARK(BM_Compress)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRounds);
BENCHMARK(BM_Expand)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRounds);

// ===========================================================================
// 5. Small streams
// ===========================================================================

struct Small {
    Bytes data, stream;
};

Small& small(int size) {
    static std::map<int, Small> all;
    Small& s = all[size];
    if (s.data.empty()) {
        s.data = makeCorpus(static_cast<size_t>(size), 20261213 + size);
        s.stream = ourCompress(s.data);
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

BENCHMARK(BM_OurCompressSmall)->Arg(100)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurExpandSmall)->Arg(100)->Arg(4096)->Unit(benchmark::kMicrosecond);

// ===========================================================================
// 6. Report
// ===========================================================================

const char* met(bool ok) { return ok ? "met" : "NOT met"; }

// Prints one direction of one corpus: medians, the ratio and its range.
void printCorpusRow(const std::string& key, size_t bytes, double goal) {
    auto it = gTimes.find(key);
    if (it == gTimes.end() || it->second.ours.empty())
        return;
    const Times& t = it->second;
    std::vector<double> perRound;
    for (size_t r = 0; r < t.ours.size(); ++r)
        perRound.push_back(t.classic[r] / std::max(t.ours[r], 1e-9));
    const double ours = median(t.ours), classic = median(t.classic);
    const double ratio = classic / std::max(ours, 1e-9);
    const double processRatio = median(t.classicWhole) / std::max(median(t.filter), 1e-9);
    std::printf(
        "%-20s %7.1f MB  ours %8.1f ms (%6.1f MB/s)  classic %8.1f ms  classic/ours %5.2f "
        "(rounds %.2f-%.2f)",
        key.c_str(), bytes / 1e6, ours * 1e3, bytes / 1e6 / std::max(ours, 1e-9), classic * 1e3,
        ratio, *std::min_element(perRound.begin(), perRound.end()),
        *std::max_element(perRound.begin(), perRound.end()));
    if (goal > 0)
        std::printf("  goal >= %.1f: %s", goal, met(ratio >= goal));
    else
        std::printf("  goal: none (shown)");
    std::printf(
        "\n%-20s as processes, start-up included both sides: classic %8.1f ms, "
        "lzw_filter %8.1f ms, classic/ours %5.2f\n",
        "", median(t.classicWhole) * 1e3, median(t.filter) * 1e3, processRatio);
}

}  // namespace

int main(int argc, char** argv) {
    std::string self = argv[0];
    gFilter = self.substr(0, self.find_last_of('/') + 1) + "lzw_filter";
    char tmpl[] = "/tmp/lzw_bench.XXXXXX";
    if (mkdtemp(tmpl))
        gDir = tmpl;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    if (gCorporaMade)
        std::printf(
            "\nCPU time, medians of %d interleaved rounds. Comparator: compress(1) / "
            "uncompress(1) of ncompress over the same bytes, its start-up CPU time "
            "(%.2f / %.2f ms, empty input) subtracted; ours in process.\n",
            kRounds, startups().compress * 1e3, startups().uncompress * 1e3);
    for (const Corpus& c : gCorporaMade ? corpora() : std::vector<Corpus>{}) {
        if (!c.ok)
            continue;
        const bool generated = std::strcmp(c.name, "generated") == 0;
        printCorpusRow(std::string("compress ") + c.name, c.data.size(), 1.5);
        printCorpusRow(std::string("expand ") + c.name, c.data.size(), generated ? 2.0 : 0);
        const double size = static_cast<double>(c.ours.size()) / std::max<size_t>(c.classicSize, 1);
        std::printf(
            "%-20s ours %zu bytes, compress(1) %zu bytes: ours/classic %.4f, goal <= "
            "1.02: %s\n",
            (std::string("size ") + c.name).c_str(), c.ours.size(), c.classicSize, size,
            met(size <= 1.02));
    }
    // Small streams: microseconds per stream, their rate beside our rate on
    // the generated corpus.
    auto largeRate = [](const std::string& key) {
        auto it = gTimes.find(key);
        return it == gTimes.end() ? 0.0
                                  : kGeneratedSize / 1e6 / std::max(median(it->second.ours), 1e-9);
    };
    for (int size : {100, 4096}) {
        for (const auto& [name, large] : {std::pair{"BM_OurCompressSmall/" + std::to_string(size),
                                                    largeRate("compress generated")},
                                          std::pair{"BM_OurExpandSmall/" + std::to_string(size),
                                                    largeRate("expand generated")}}) {
            auto it = reporter.times.find(name);
            if (it == reporter.times.end() || it->second <= 0 || large <= 0)
                continue;
            const double rate = size / (it->second / 1e6) / 1e6;  // times in microseconds
            std::printf(
                "small stream %-26s %8.1f MB/s; comparator: ours on the generated corpus "
                "%8.1f MB/s; ratio %.2f; goal: none (a stream's start cost, shown)\n",
                name.c_str(), rate, large, rate / large);
        }
    }
    for (const Corpus& c : gCorporaMade ? corpora() : std::vector<Corpus>{})
        for (const std::string& n : {c.file, c.oursFile, c.classicFile})
            if (!n.empty())
                std::remove(n.c_str());
    if (!gDir.empty())
        rmdir(gDir.c_str());
    benchmark::Shutdown();
    return 0;
}
