// Model files with one tagged structure, written and read back, beside the
// plain C library on the same data.
//
// One seeded model of about 100 MB in memory (8 million geometry-like
// doubles, a linked list of a million nodes with a weight and a label each)
// is written under one tag as plain lines, compact lines and LZW-compressed
// compact lines, through a model file opened by name and closed (header,
// TOC, temporary and rename included), then opened and read back by tag.
//
// Beside it, in the same run: the same data with fwrite and read back with
// fread (the ceiling: no format at all), and for the compressed form fwrite
// plus `compress -c`, `uncompress.real -c` plus fread, the classic tool's
// processes timed as lzw_bench times them (its start-up on an empty input
// subtracted). Rates are MB/s of structure data (the bytes the model holds);
// the program prints the file sizes and the ratios at the end.
//
// Divisions, in order:
//   1. The model and its dictionary
//   2. Files and processes
//   3. Benchmarks
//   4. Ratios and sizes

#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugctag.h"

#include "btk/mem.h"

#include "ratio_reporter.h"
#include "run_timed.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

// ===========================================================================
// 1. The model and its dictionary
// ===========================================================================

constexpr int kCoords = 8 << 20;
constexpr int kNodes = 1 << 20;

struct UfbNode {
    int id;
    double weight;
    char label[24];
    UfbNode* next;
};

struct UfbModel {
    int ncoords;
    double* coords;
    UfbNode* nodes;
    char title[64];
};

// The structure data: what the model holds, pointers left out.
constexpr double kDataBytes =
    double(kCoords) * sizeof(double) + double(kNodes) * (sizeof(int) + sizeof(double) + 24);

dd_entry ufbEntry(const char* name, uint32_t flags, size_t offset) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    e.offset = static_cast<int32_t>(offset);
    return e;
}

extern dd_entry ufb_node_entry;
dd_entry ufb_node_members[4];
dd_entry ufb_node_entry;
dd_entry ufb_model_members[4];
dd_entry ufb_model_entry;

void ufbSetUpDictionary() {
    ufb_node_members[0] = ufbEntry("id", DD_INT, offsetof(UfbNode, id));
    ufb_node_members[1] = ufbEntry("weight", DD_DOUBLE, offsetof(UfbNode, weight));
    ufb_node_members[2] = ufbEntry("label", DD_STRING, offsetof(UfbNode, label));
    ufb_node_members[2].dims[0] = 24;
    ufb_node_members[3] =
        ufbEntry("next", DD_STRUCT | DD_POINTER | DD_LINKED, offsetof(UfbNode, next));
    ufb_node_members[3].members = &ufb_node_entry;
    ufb_node_members[3].member_count = 1;
    ufb_node_members[3].size = sizeof(UfbNode);
    ufb_node_entry = ufbEntry("UfbNode", DD_STRUCT | DD_SAME_LEVEL_NEXT, 0);
    ufb_node_entry.members = ufb_node_members;
    ufb_node_entry.member_count = 4;
    ufb_node_entry.size = sizeof(UfbNode);

    ufb_model_members[0] = ufbEntry("ncoords", DD_INT, offsetof(UfbModel, ncoords));
    ufb_model_members[1] = ufbEntry("coords", DD_DOUBLE | DD_COUNTED, offsetof(UfbModel, coords));
    ufb_model_members[1].length_field = "ncoords";
    ufb_model_members[2] = ufbEntry("nodes", DD_STRUCT | DD_POINTER, offsetof(UfbModel, nodes));
    ufb_model_members[2].members = &ufb_node_entry;
    ufb_model_members[2].member_count = 1;
    ufb_model_members[2].size = sizeof(UfbNode);
    ufb_model_members[3] = ufbEntry("title", DD_STRING, offsetof(UfbModel, title));
    ufb_model_members[3].dims[0] = 64;
    ufb_model_entry = ufbEntry("UfbModel", DD_STRUCT, 0);
    ufb_model_entry.members = ufb_model_members;
    ufb_model_entry.member_count = 4;
    ufb_model_entry.size = sizeof(UfbModel);
}

// Coordinates on a few hundred parts of a grid with small offsets (as a
// model's points lie), nodes with weights of a few kinds and short labels.
UfbModel* ufbMakeModel() {
    std::mt19937_64 rnd(20261213);
    auto* m = static_cast<UfbModel*>(getmem(sizeof(UfbModel)));
    std::memset(m, 0, sizeof *m);
    std::snprintf(m->title, sizeof m->title, "bench model");
    m->ncoords = kCoords;
    m->coords = static_cast<double*>(getmem(sizeof(double) * kCoords));
    for (int i = 0; i < kCoords; ++i)
        m->coords[i] =
            static_cast<double>(rnd() % 4000) * 0.125 + (rnd() % 8 == 0 ? 1e-7 * (rnd() % 100) : 0);
    UfbNode** tail = &m->nodes;
    for (int i = 0; i < kNodes; ++i) {
        auto* n = static_cast<UfbNode*>(getmem(sizeof(UfbNode)));
        std::memset(n, 0, sizeof *n);
        n->id = i + 1;
        n->weight = static_cast<double>(rnd() % 64) * 0.5;
        std::snprintf(n->label, sizeof n->label, "node_%d_%c", static_cast<int>(rnd() % 5000),
                      static_cast<char>('a' + rnd() % 26));
        *tail = n;
        tail = &n->next;
    }
    return m;
}

void ufbFreeModel(UfbModel* m) {
    if (!m)
        return;
    rlsmem(m->coords);
    for (UfbNode* n = m->nodes; n;) {
        UfbNode* next = n->next;
        rlsmem(n);
        n = next;
    }
    rlsmem(m);
}

// Equal data; reals within the few units of the last place that the
// text forms may drop.
bool ufbNear(double a, double b) { return std::fabs(a - b) <= 1e-14 * std::max(1.0, std::fabs(a)); }

bool ufbSame(const UfbModel* a, const UfbModel* b) {
    if (a->ncoords != b->ncoords)
        return false;
    for (int i = 0; i < a->ncoords; ++i)
        if (!ufbNear(a->coords[i], b->coords[i]))
            return false;
    const UfbNode* x = a->nodes;
    const UfbNode* y = b->nodes;
    for (; x && y; x = x->next, y = y->next)
        if (x->id != y->id || !ufbNear(x->weight, y->weight) ||
            std::strcmp(x->label, y->label) != 0)
            return false;
    return !x && !y;
}

UfbModel& ufbModel() {
    static UfbModel* m = [] {
        ufbSetUpDictionary();
        return ufbMakeModel();
    }();
    return *m;
}

// ===========================================================================
// 2. Files and processes
// ===========================================================================

// The file layer writes model names in lower case: the folder is named so.
const std::string& ufbDir() {
    static const std::string dir = [] {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string d =
                "/tmp/ufb_" + std::to_string(getpid()) + "_" + std::to_string(attempt);
            if (::mkdir(d.c_str(), 0700) == 0)
                return d;
        }
        return std::string();
    }();
    return dir;
}

long long ufbSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::u16string ufbWide(const std::string& s) {
    std::u16string out(s.size() + 1, u'\0');
    wcs_from_utf8(out.data(), s.c_str());
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

// Median start-up of a program on an empty input.
double ufbStartup(const std::vector<std::string>& argv, const std::string& empty) {
    std::vector<double> t;
    for (int i = 0; i < 5; ++i)
        t.push_back(runTimed(argv, empty, "/dev/null"));
    std::sort(t.begin(), t.end());
    return t[2];
}

// The model's data with the C library: the coordinates in one call, the
// nodes' fields (the list walked, as our writer walks it) gathered into
// 1 MB blocks, so that no per-call cost of the library is counted.
constexpr size_t kUfbNodeBytes = sizeof(int) + sizeof(double) + 24;
constexpr size_t kUfbBlock = (1u << 20) / kUfbNodeBytes * kUfbNodeBytes;

bool ufbFwrite(const UfbModel& m, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(&m.ncoords, sizeof m.ncoords, 1, f) == 1 &&
              std::fwrite(m.coords, sizeof(double), m.ncoords, f) == size_t(m.ncoords);
    std::vector<char> block(kUfbBlock);
    size_t used = 0;
    for (const UfbNode* n = m.nodes; ok && n; n = n->next) {
        char* p = block.data() + used;
        std::memcpy(p, &n->id, sizeof n->id);
        std::memcpy(p + sizeof n->id, &n->weight, sizeof n->weight);
        std::memcpy(p + sizeof n->id + sizeof n->weight, n->label, sizeof n->label);
        used += kUfbNodeBytes;
        if (used == block.size() || !n->next) {
            ok = std::fwrite(block.data(), 1, used, f) == used;
            used = 0;
        }
    }
    return std::fclose(f) == 0 && ok;
}

UfbModel* ufbFread(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    auto* m = static_cast<UfbModel*>(getmem(sizeof(UfbModel)));
    std::memset(m, 0, sizeof *m);
    bool ok = std::fread(&m->ncoords, sizeof m->ncoords, 1, f) == 1 && m->ncoords == kCoords;
    if (ok) {
        m->coords = static_cast<double*>(getmem(sizeof(double) * m->ncoords));
        ok = std::fread(m->coords, sizeof(double), m->ncoords, f) == size_t(m->ncoords);
    }
    std::vector<char> block(kUfbBlock);
    UfbNode** tail = &m->nodes;
    int left = kNodes;
    while (ok && left > 0) {
        const size_t want = std::min(block.size(), size_t(left) * kUfbNodeBytes);
        ok = std::fread(block.data(), 1, want, f) == want;
        for (size_t at = 0; ok && at < want; at += kUfbNodeBytes) {
            auto* n = static_cast<UfbNode*>(getmem(sizeof(UfbNode)));
            std::memset(n, 0, sizeof *n);
            const char* p = block.data() + at;
            std::memcpy(&n->id, p, sizeof n->id);
            std::memcpy(&n->weight, p + sizeof n->id, sizeof n->weight);
            std::memcpy(n->label, p + sizeof n->id + sizeof n->weight, sizeof n->label);
            *tail = n;
            tail = &n->next;
            --left;
        }
    }
    std::fclose(f);
    if (!ok) {
        ufbFreeModel(m);
        return nullptr;
    }
    return m;
}

struct UfbForm {
    const char* name;
    int options;
};
const UfbForm kForms[] = {{"plain", 0x0A}, {"compact", 0x06}, {"lzw", 0x05}};

std::string ufbModelPath(int form) { return ufbDir() + "/" + kForms[form].name + ".prt"; }

long long gSizes[3] = {-1, -1, -1};
long long gFwriteSize = -1, gCompressSize = -1;

int ufbWriteModel(int form) {
    const std::string path = ufbModelPath(form);
    // As a named output is opened (field names, exact reals), kept under its name.
    ugc_file* h = ugc_open_output_named_ex(path.c_str(), 49, UGC_CURRENT_VERSION, 0, nullptr,
                                           nullptr, 1, 1, 1);
    if (!h)
        return -1;
    const int inserted =
        ugc_insert_tagstruct(h, u"MODEL", &ufb_model_entry, &ufbModel(), kForms[form].options);
    const int closed = ugc_close_output(h);
    return inserted == UGC_OK && closed == 0 ? 0 : -1;
}

UfbModel* ufbReadModel(int form) {
    auto* m = static_cast<UfbModel*>(getmem(sizeof(UfbModel)));
    std::memset(m, 0, sizeof *m);
    int version = 0;
    if (ugc_read_tagstruct_from_file(ufbWide(ufbModelPath(form)).c_str(), 49, u"MODEL",
                                     &ufb_model_entry, m, nullptr, 0, &version) != UGC_OK) {
        ufbFreeModel(m);
        return nullptr;
    }
    return m;
}

// ===========================================================================
// 3. Benchmarks
// ===========================================================================

struct UfbSettings {
    UfbSettings() {
        ugc_set_tag_compress(1);
        ugc_set_tag_binary(0);
        pfa_set_compress_flag(0);
        pfa_set_compress_level(0);
    }
};

void BM_UgcWrite(benchmark::State& state) {
    static UfbSettings settings;
    const int form = static_cast<int>(state.range(0));
    ufbModel();
    if (ufbDir().empty()) {
        state.SkipWithError("no folder");
        return;
    }
    for (auto _ : state)
        if (ufbWriteModel(form) != 0) {
            state.SkipWithError("write failed");
            return;
        }
    gSizes[form] = ufbSize(ufbModelPath(form));
    state.counters["file_MB"] = static_cast<double>(gSizes[form]) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

void BM_UgcRead(benchmark::State& state) {
    static UfbSettings settings;
    const int form = static_cast<int>(state.range(0));
    if (ufbSize(ufbModelPath(form)) < 0 && ufbWriteModel(form) != 0) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        UfbModel* m = ufbReadModel(form);
        state.PauseTiming();
        const bool same = m && ufbSame(m, &ufbModel());
        ufbFreeModel(m);
        state.ResumeTiming();
        if (!same) {
            state.SkipWithError("read back differs");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

void BM_Fwrite(benchmark::State& state) {
    const std::string path = ufbDir() + "/raw.bin";
    for (auto _ : state)
        if (!ufbFwrite(ufbModel(), path)) {
            state.SkipWithError("fwrite failed");
            return;
        }
    gFwriteSize = ufbSize(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

void BM_Fread(benchmark::State& state) {
    const std::string path = ufbDir() + "/raw.bin";
    if (ufbSize(path) < 0 && !ufbFwrite(ufbModel(), path)) {
        state.SkipWithError("fwrite failed");
        return;
    }
    for (auto _ : state) {
        UfbModel* m = ufbFread(path);
        state.PauseTiming();
        const bool same = m && ufbSame(m, &ufbModel());
        ufbFreeModel(m);
        state.ResumeTiming();
        if (!same) {
            state.SkipWithError("fread differs");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

// fwrite, then `compress -c` of the written file (its start-up subtracted).
void BM_FwriteCompress(benchmark::State& state) {
    const std::string raw = ufbDir() + "/rawz.bin";
    const std::string packed = ufbDir() + "/rawz.bin.Z";
    const std::string empty = ufbDir() + "/empty";
    std::fclose(std::fopen(empty.c_str(), "wb"));
    const double base = ufbStartup({"compress", "-c"}, empty);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!ufbFwrite(ufbModel(), raw)) {
            state.SkipWithError("fwrite failed");
            return;
        }
        const double written =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double t = runTimed({"compress", "-c"}, raw, packed);
        if (t < 0) {
            state.SkipWithError("compress failed");
            return;
        }
        state.SetIterationTime(std::max(written + t - base, 1e-6));
    }
    gCompressSize = ufbSize(packed);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

// `uncompress.real -c` of that file, then fread of what it wrote.
void BM_UncompressFread(benchmark::State& state) {
    const std::string raw = ufbDir() + "/rawz.bin";
    const std::string packed = ufbDir() + "/rawz.bin.Z";
    const std::string back = ufbDir() + "/rawz.back";
    const std::string emptyZ = ufbDir() + "/empty.Z";
    const std::string empty = ufbDir() + "/empty";
    if (ufbSize(packed) < 0 &&
        (!ufbFwrite(ufbModel(), raw) || runTimed({"compress", "-c"}, raw, packed) < 0)) {
        state.SkipWithError("compress failed");
        return;
    }
    std::fclose(std::fopen(empty.c_str(), "wb"));
    runTimed({"compress", "-c"}, empty, emptyZ);
    const double base = ufbStartup({"uncompress.real", "-c"}, emptyZ);
    for (auto _ : state) {
        const double t = runTimed({"uncompress.real", "-c"}, packed, back);
        if (t < 0) {
            state.SkipWithError("uncompress failed");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        UfbModel* m = ufbFread(back);
        const double read =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const bool same = m && ufbSame(m, &ufbModel());
        ufbFreeModel(m);
        if (!same) {
            state.SkipWithError("read back differs");
            return;
        }
        state.SetIterationTime(std::max(t - base + read, 1e-6));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

BENCHMARK(BM_UgcWrite)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_UgcRead)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Fwrite)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fread)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FwriteCompress)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_UncompressFread)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

// ===========================================================================
// 4. Ratios and sizes
// ===========================================================================

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("structure data %.1f MB\n", kDataBytes / 1e6);
    for (int form = 0; form < 3; ++form)
        if (gSizes[form] >= 0)
            std::printf("file %-8s %10.1f MB\n", kForms[form].name,
                        static_cast<double>(gSizes[form]) / 1e6);
    if (gFwriteSize >= 0)
        std::printf("file %-8s %10.1f MB\n", "fwrite", static_cast<double>(gFwriteSize) / 1e6);
    if (gCompressSize >= 0)
        std::printf("file %-8s %10.1f MB\n", "fwrite.Z", static_cast<double>(gCompressSize) / 1e6);
    // Time ratios: above 1, ours takes longer.
    printRatio(reporter, "write plain / fwrite", "BM_UgcWrite/0/iterations:2/real_time",
               "BM_Fwrite/iterations:2/real_time");
    printRatio(reporter, "write compact / fwrite", "BM_UgcWrite/1/iterations:2/real_time",
               "BM_Fwrite/iterations:2/real_time");
    printRatio(reporter, "write lzw / fwrite+compress", "BM_UgcWrite/2/iterations:2/real_time",
               "BM_FwriteCompress/iterations:2/manual_time");
    printRatio(reporter, "read plain / fread", "BM_UgcRead/0/iterations:2/real_time",
               "BM_Fread/iterations:2/real_time");
    printRatio(reporter, "read compact / fread", "BM_UgcRead/1/iterations:2/real_time",
               "BM_Fread/iterations:2/real_time");
    printRatio(reporter, "read lzw / uncompress+fread", "BM_UgcRead/2/iterations:2/real_time",
               "BM_UncompressFread/iterations:2/manual_time");
    if (!ufbDir().empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(ufbDir(), ignored);
    }
    benchmark::Shutdown();
    return 0;
}
