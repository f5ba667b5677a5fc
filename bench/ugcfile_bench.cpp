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
// fread (the ceiling: no format at all), and for the compressed form the
// same bytes through the same LZW coder in this process, in 128 KB pieces,
// written with fwrite and read back with fread (in process against in
// process; the coder beside compress(1) is lzw_bench's row). Each row is
// repeated and interleaved; rates are MB/s of structure data (the bytes the
// model holds); the program prints the file sizes and the rows at the end.
// No goal was set for these rows: they inform.
//
// Divisions, in order:
//   1. The model and its dictionary
//   2. Files and the plain comparators
//   3. Benchmarks
//   4. Ratios and sizes

#include "coretools/lzw.h"
#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugcio.h"
#include "coretools/ugctag.h"

#include "btk/mem.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// 2. Files and the plain comparators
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

// The same image as ufbFwrite through the LZW coder: gathered into pieces
// of 128 KB (the coder's main path takes a first call of 128,000 bytes or
// more), each coded and written with fwrite.
constexpr int kUfbPiece = 131072;

class UfbLzwWriter {
public:
    explicit UfbLzwWriter(FILE* f) : mFile(f), mPiece(kUfbPiece), mArea(2 * kUfbPiece + 256) {}
    void put(const void* p, size_t n) {
        const auto* at = static_cast<const unsigned char*>(p);
        while (n > 0 && mOk) {
            const size_t take = std::min(n, mPiece.size() - mUsed);
            std::memcpy(mPiece.data() + mUsed, at, take);
            mUsed += take;
            at += take;
            n -= take;
            if (mUsed == mPiece.size())
                flush();
        }
    }
    bool finish() {
        flush();
        unsigned char* o = mArea.data();
        const int w = compress_buffer_finish(&o, &mState);
        mOk = mOk && w >= 0 && std::fwrite(mArea.data(), 1, size_t(w), mFile) == size_t(w);
        return mOk;
    }

private:
    void flush() {
        if (mUsed == 0 || !mOk)
            return;
        unsigned char* o = mArea.data();
        const int w = compress_buffer(&o, mPiece.data(), &mState, static_cast<int>(mUsed), 2);
        mOk = w >= 0 && std::fwrite(mArea.data(), 1, size_t(w), mFile) == size_t(w);
        mUsed = 0;
    }
    FILE* mFile;
    std::vector<unsigned char> mPiece, mArea;
    size_t mUsed = 0;
    lzw_encoder* mState = nullptr;
    bool mOk = true;
};

bool ufbFwriteLzw(const UfbModel& m, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    UfbLzwWriter out(f);
    out.put(&m.ncoords, sizeof m.ncoords);
    out.put(m.coords, sizeof(double) * size_t(m.ncoords));
    for (const UfbNode* n = m.nodes; n; n = n->next) {
        out.put(&n->id, sizeof n->id);
        out.put(&n->weight, sizeof n->weight);
        out.put(n->label, sizeof n->label);
    }
    const bool ok = out.finish();
    return std::fclose(f) == 0 && ok;
}

int ufbRoom(void* area, void*) { return static_cast<int>(getmem_area_size(area)); }
void* ufbGrow(void* area, int size, void*, btkMemMgr* pool) {
    return area ? relocmem(area, static_cast<size_t>(size))
                : memmgr_getmem(pool, static_cast<size_t>(size));
}

// fread of the coded file in 128 KB pieces, each decoded, then the model
// filled from the decoded image as ufbFread fills it.
UfbModel* ufbFreadLzw(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    std::vector<unsigned char> image;
    image.reserve(static_cast<size_t>(kDataBytes) + 64);
    std::vector<unsigned char> piece(kUfbPiece);
    std::vector<uint32_t> index(LZW_INDEX_AREA_SIZE / 4);
    auto* out = static_cast<unsigned char*>(getmem(1572864));
    void* dict = nullptr;
    lzw_decoder* st = nullptr;
    bool ok = true;
    for (size_t got; ok && (got = std::fread(piece.data(), 1, piece.size(), f)) > 0;) {
        const int w = uncompress_buffer(piece.data(), static_cast<int>(got), &out, &st,
                                        index.data(), &dict, ufbRoom, ufbGrow, nullptr, nullptr);
        ok = w >= 0;
        if (ok)
            image.insert(image.end(), out, out + w);
    }
    const int w =
        uncompress_buffer_finish(&out, &st, index.data(), &dict, ufbRoom, ufbGrow, nullptr);
    if (ok && w > 0)
        image.insert(image.end(), out, out + w);
    rlsmem(out);
    std::fclose(f);
    const size_t want =
        sizeof(int) + sizeof(double) * size_t(kCoords) + kUfbNodeBytes * size_t(kNodes);
    if (!ok || w < 0 || image.size() != want)
        return nullptr;
    auto* m = static_cast<UfbModel*>(getmem(sizeof(UfbModel)));
    std::memset(m, 0, sizeof *m);
    const unsigned char* p = image.data();
    std::memcpy(&m->ncoords, p, sizeof m->ncoords);
    p += sizeof m->ncoords;
    m->coords = static_cast<double*>(getmem(sizeof(double) * size_t(kCoords)));
    std::memcpy(m->coords, p, sizeof(double) * size_t(kCoords));
    p += sizeof(double) * size_t(kCoords);
    UfbNode** tail = &m->nodes;
    for (int i = 0; i < kNodes; ++i, p += kUfbNodeBytes) {
        auto* n = static_cast<UfbNode*>(getmem(sizeof(UfbNode)));
        std::memset(n, 0, sizeof *n);
        std::memcpy(&n->id, p, sizeof n->id);
        std::memcpy(&n->weight, p + sizeof n->id, sizeof n->weight);
        std::memcpy(n->label, p + sizeof n->id + sizeof n->weight, sizeof n->label);
        *tail = n;
        tail = &n->next;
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

// fwrite through the LZW coder in this process.
void BM_FwriteLzw(benchmark::State& state) {
    const std::string packed = ufbDir() + "/rawz.bin.Z";
    for (auto _ : state)
        if (!ufbFwriteLzw(ufbModel(), packed)) {
            state.SkipWithError("fwrite failed");
            return;
        }
    gCompressSize = ufbSize(packed);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

// fread of that file through the LZW decoder in this process.
void BM_FreadLzw(benchmark::State& state) {
    const std::string packed = ufbDir() + "/rawz.bin.Z";
    if (ufbSize(packed) < 0 && !ufbFwriteLzw(ufbModel(), packed)) {
        state.SkipWithError("fwrite failed");
        return;
    }
    for (auto _ : state) {
        UfbModel* m = ufbFreadLzw(packed);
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

BENCHMARK(BM_UgcWrite)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_UgcRead)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Fwrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fread)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FwriteLzw)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreadLzw)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// ===========================================================================
// 4. Ratios and sizes
// ===========================================================================

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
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
        std::printf("file %-8s %10.1f MB\n", "coder.Z", static_cast<double>(gCompressSize) / 1e6);
    // Time ratios: above 1, ours takes longer.
    printRowsHeader();
    const std::string it = "/iterations:1/real_time";
    const char* rows[][4] = {
        {"write plain / fwrite", "BM_UgcWrite/0", "fwrite", "BM_Fwrite"},
        {"write compact / fwrite", "BM_UgcWrite/1", "fwrite", "BM_Fwrite"},
        {"write lzw / fwrite+coder", "BM_UgcWrite/2", "fwrite+coder", "BM_FwriteLzw"},
        {"read plain / fread", "BM_UgcRead/0", "fread", "BM_Fread"},
        {"read compact / fread", "BM_UgcRead/1", "fread", "BM_Fread"},
        {"read lzw / fread+coder", "BM_UgcRead/2", "fread+coder", "BM_FreadLzw"},
    };
    for (const auto& row : rows)
        printRow(reporter, row[0], row[1] + it, row[2], row[3] + it, Goal::none());
    if (!ufbDir().empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(ufbDir(), ignored);
    }
    benchmark::Shutdown();
    return 0;
}
