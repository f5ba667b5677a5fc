// One structure holding one array of 4,000,000 doubles (32 MB), written
// under one tag of a model file in named lines and in compact form and read
// back by tag, beside a floor for each form read from the same kind of
// file. The array is of each allocated kind in turn: counted, an xarray, and
// chunked with chunks of 1024 and of the default 4 (a block for every four
// values).
//
// The floors: for named lines, the same file's bytes read with fread and
// every value parsed with std::from_chars into an array of the count; for
// compact form, the array's 32 MB read with fread from a file of the raw
// doubles (a copy of the values and nothing more). The array's reader grows
// its storage as the values arrive; these rows show what that costs beside
// parsing alone. Each row is repeated and interleaved; no goal was set for
// them: they inform. The floors are those of the counted array's files
// (the values are the same for every kind).
//
// Many small structures: 100,000 structures, each with an xarray of 16
// doubles and one of 8 ints, held in one xarray under one tag, read back in
// named lines, numbered lines and compact form. A structure's read keeps
// track of the members it was given; the row shows what that costs a read
// of many small ones (no comparator here: compared by hand against older
// builds of the same source).
//
// Divisions, in order:
//   1. The structure and its dictionary
//   2. Files and the floors
//   3. Many small structures
//   4. Benchmarks
//   5. Ratios

#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfile.h"
#include "coretools/ugctag.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// ===========================================================================
// 1. The structure and its dictionary
// ===========================================================================

constexpr int kValues = 4000000;

// Every kind's array in one holder; each kind's dictionary names its own.
struct UabHolder {
    int count;
    double* values;   // counted
    double* xvalues;  // an xarray
    har chunks;       // chunked
};

enum Kind { kCounted, kXarray, kChunked1024, kChunked4, kKinds };
const char* const kKindNames[kKinds] = {"counted", "xarray", "chunked 1024", "chunked 4"};

dd_entry uab_members[kKinds][2];
dd_entry uab_entries[kKinds];

// Chunked arrays' chunk length: the entry's first dimension, 0 the default.
int uabStep(int kind) { return kind == kChunked1024 ? 1024 : 0; }

void uabSetUpDictionary() {
    for (int kind = 0; kind < kKinds; ++kind) {
        dd_entry* m = uab_members[kind];
        m[0] = m[1] = dd_entry{};
        int count = 1;
        m[0].name = "values";
        if (kind == kCounted) {
            m[0].name = "count";
            m[0].flags = DD_INT;
            m[0].offset = offsetof(UabHolder, count);
            m[1].name = "values";
            m[1].flags = DD_DOUBLE | DD_COUNTED;
            m[1].offset = offsetof(UabHolder, values);
            m[1].length_field = "count";
            count = 2;
        } else if (kind == kXarray) {
            m[0].flags = DD_DOUBLE | DD_XARRAY;
            m[0].offset = offsetof(UabHolder, xvalues);
        } else {
            m[0].flags = DD_DOUBLE | DD_CHUNKED;
            m[0].offset = offsetof(UabHolder, chunks);
            m[0].dims[0] = uabStep(kind);
        }
        uab_entries[kind] = dd_entry{};
        uab_entries[kind].name = "UabHolder";
        uab_entries[kind].flags = DD_STRUCT;
        uab_entries[kind].members = m;
        uab_entries[kind].member_count = count;
        uab_entries[kind].size = sizeof(UabHolder);
    }
}

// Values on a grid of eighths with a few small offsets, as a model's
// coordinates lie.
const UabHolder& uabModel() {
    static UabHolder* m = [] {
        uabSetUpDictionary();
        std::mt19937_64 rnd(20261216);
        auto* h = static_cast<UabHolder*>(getmem(sizeof(UabHolder)));
        *h = UabHolder{};
        h->count = kValues;
        h->values = static_cast<double*>(getmem(sizeof(double) * kValues));
        for (int i = 0; i < kValues; ++i)
            h->values[i] = static_cast<double>(rnd() % 4000) * 0.125 +
                           (rnd() % 8 == 0 ? 1e-7 * static_cast<double>(rnd() % 100) : 0);
        return h;
    }();
    return *m;
}

// Equal values; decimal text may drop a few units of the last place.
bool uabSameValue(double v, long long i) {
    const double want = uabModel().values[i];
    return std::fabs(v - want) <= 1e-14 * std::max(1.0, std::fabs(want));
}

bool uabSame(const double* v, long long n) {
    if (!v || n != uabModel().count)
        return false;
    for (long long i = 0; i < n; ++i)
        if (!uabSameValue(v[i], i))
            return false;
    return true;
}

// The kind's array of h holds the model's values.
bool uabSameKind(UabHolder* h, int kind) {
    if (kind == kCounted)
        return uabSame(h->values, h->count);
    if (kind == kXarray)
        return h->xvalues && uabSame(h->xvalues, xar_count(h->xvalues));
    if (!h->chunks || har_total(h->chunks) != kValues)
        return false;
    const int step = uabStep(kind) ? uabStep(kind) : 4;
    for (int i = 0; i < kValues; ++i) {
        const void* v = har_access(&h->chunks, i / step, i % step, 0);
        if (!v || !uabSameValue(*static_cast<const double*>(v), i))
            return false;
    }
    return true;
}

// Frees what a read of the kind put in h, and h.
void uabFree(UabHolder* h) {
    rlsmem(h->values);
    if (h->xvalues)
        xar_free(&h->xvalues);
    if (h->chunks)
        har_free(&h->chunks);
    rlsmem(h);
}

// ===========================================================================
// 2. Files and the floors
// ===========================================================================

// The file layer writes model names in lower case: the folder is named so.
const std::string& uabDir() {
    static const std::string dir = [] {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string d =
                "/tmp/uab_" + std::to_string(getpid()) + "_" + std::to_string(attempt);
            if (::mkdir(d.c_str(), 0700) == 0)
                return d;
        }
        return std::string();
    }();
    return dir;
}

std::u16string uabWide(const std::string& s) {
    std::u16string out(s.size() + 1, u'\0');
    wcs_from_utf8(out.data(), s.c_str());
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

enum Form { kLines, kCompact };
std::string uabModelPath(int form, int kind = kCounted) {
    return uabDir() + (form == kLines ? "/lines" : "/compact") + std::to_string(kind) + ".prt";
}
std::string uabRawPath() { return uabDir() + "/raw.bin"; }

// Named lines (field mode 0) with decimal reals, or compact lines; not
// compressed. The model's values in an array of the kind.
bool uabWriteModel(int form, int kind) {
    UabHolder holder = uabModel();
    if (kind == kXarray) {
        holder.xvalues = static_cast<double*>(xar_alloc(kValues, sizeof(double), 4));
        std::memcpy(holder.xvalues, holder.values, sizeof(double) * kValues);
    } else if (kind != kCounted) {
        const int step = uabStep(kind) ? uabStep(kind) : 4;
        holder.chunks = har_alloc(0, sizeof(double), step);
        har_resize(&holder.chunks, kValues);
        for (int i = 0; i < kValues; ++i)
            *static_cast<double*>(har_access(&holder.chunks, i / step, i % step, 0)) =
                holder.values[i];
    }
    ugc_set_tag_compress(0);
    ugc_set_tag_binary(0);
    pfa_set_compress_flag(0);
    ugc_file* h = ugc_open_output_named_ex(uabModelPath(form, kind).c_str(), 49,
                                           UGC_CURRENT_VERSION, 0, nullptr, nullptr, 0, 0, 1);
    const int inserted = h ? ugc_insert_tagstruct(h, u"ARRAY", &uab_entries[kind], &holder,
                                                  form == kLines ? 0x0A : 0x06)
                           : -1;
    const bool written = h && ugc_close_output(h) == 0 && inserted == UGC_OK;
    if (holder.xvalues)
        xar_free(&holder.xvalues);
    if (holder.chunks)
        har_free(&holder.chunks);
    return written;
}

bool uabWriteRaw() {
    FILE* f = std::fopen(uabRawPath().c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(uabModel().values, sizeof(double), kValues, f) == size_t(kValues);
    return std::fclose(f) == 0 && ok;
}

// The counted array's files and the raw doubles; a kind's files when first
// read.
bool uabFiles(int kind = kCounted) {
    static const bool made = !uabDir().empty() && uabWriteModel(kLines, kCounted) &&
                             uabWriteModel(kCompact, kCounted) && uabWriteRaw();
    static bool kindMade[kKinds] = {true};
    if (made && !kindMade[kind])
        kindMade[kind] = uabWriteModel(kLines, kind) && uabWriteModel(kCompact, kind);
    return made && kindMade[kind];
}

std::vector<char> uabSlurp(const std::string& path) {
    std::vector<char> bytes;
    struct stat st {};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || ::fstat(fileno(f), &st) != 0) {
        if (f)
            std::fclose(f);
        return bytes;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    return bytes;
}

// The floor for named lines: the array's values parsed from the file's
// bytes with std::from_chars. After the "1 values [n]" line each line is
// "2 " (and the member's name on the first), then values separated by
// commas; "k*v" repeats v k times. The count parsed, or -1.
long long uabParseLines(const std::vector<char>& bytes, double* out, long long room) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    static const char kHead[] = "\n1 values [";
    const char* at = std::search(p, end, kHead, kHead + sizeof kHead - 1);
    if (at == end)
        return -1;
    at = static_cast<const char*>(std::memchr(at + 1, '\n', static_cast<size_t>(end - at - 1)));
    long long n = 0;
    while (at && at + 3 < end && at[1] == '2' && at[2] == ' ') {
        p = at + 3;
        if (n == 0 && end - p > 7 && std::memcmp(p, "values ", 7) == 0)
            p += 7;
        while (p < end && *p != '\n') {
            double v = 0;
            auto r = std::from_chars(p, end, v);
            if (r.ec != std::errc())
                return -1;
            p = r.ptr;
            long long times = 1;
            if (p < end && *p == '*') {
                times = static_cast<long long>(v);
                r = std::from_chars(p + 1, end, v);
                if (r.ec != std::errc())
                    return -1;
                p = r.ptr;
            }
            for (; times > 0 && n < room; --times)
                out[n++] = v;
            if (p < end && *p == ',')
                ++p;
        }
        at = p < end ? p : nullptr;
    }
    return n;
}

// ===========================================================================
// 3. Many small structures
// ===========================================================================

constexpr int kItems = 100000;
constexpr int kItemReals = 16;
constexpr int kItemInts = 8;

struct UabItem {
    double* reals;  // an xarray of kItemReals
    int* ints;      // an xarray of kItemInts
};
struct UabItems {
    UabItem* items;  // an xarray of kItems
};

dd_entry uab_item_members[2];
dd_entry uab_items_members[1];
dd_entry uab_items_entry;

void uabSetUpItems() {
    uab_item_members[0] = dd_entry{};
    uab_item_members[0].name = "reals";
    uab_item_members[0].flags = DD_DOUBLE | DD_XARRAY;
    uab_item_members[0].offset = offsetof(UabItem, reals);
    uab_item_members[1] = dd_entry{};
    uab_item_members[1].name = "ints";
    uab_item_members[1].flags = DD_INT | DD_XARRAY;
    uab_item_members[1].offset = offsetof(UabItem, ints);
    uab_items_members[0] = dd_entry{};
    uab_items_members[0].name = "items";
    uab_items_members[0].flags = DD_STRUCT | DD_XARRAY;
    uab_items_members[0].offset = offsetof(UabItems, items);
    uab_items_members[0].members = uab_item_members;
    uab_items_members[0].member_count = 2;
    uab_items_members[0].size = sizeof(UabItem);
    uab_items_entry = dd_entry{};
    uab_items_entry.name = "UabItems";
    uab_items_entry.flags = DD_STRUCT;
    uab_items_entry.members = uab_items_members;
    uab_items_entry.member_count = 1;
    uab_items_entry.size = sizeof(UabItems);
}

enum ItemForm { kItemsNamed, kItemsNumbered, kItemsCompact, kItemForms };
const char* const kItemFormNames[kItemForms] = {"named lines", "numbered lines", "compact"};

std::string uabItemsPath(int form) { return uabDir() + "/items" + std::to_string(form) + ".prt"; }

void uabFreeItems(UabItems* s) {
    for (int i = 0; s->items && i < xar_count(s->items); ++i) {
        xar_free(&s->items[i].reals);
        xar_free(&s->items[i].ints);
    }
    if (s->items)
        xar_free(&s->items);
}

bool uabWriteItems(int form) {
    UabItems s{static_cast<UabItem*>(xar_alloc(kItems, sizeof(UabItem), 1024))};
    for (int i = 0; i < kItems; ++i) {
        s.items[i].reals = static_cast<double*>(xar_alloc(kItemReals, sizeof(double), 4));
        s.items[i].ints = static_cast<int*>(xar_alloc(kItemInts, sizeof(int), 4));
        for (int k = 0; k < kItemReals; ++k)
            s.items[i].reals[k] = i + 0.125 * k;
        for (int k = 0; k < kItemInts; ++k)
            s.items[i].ints[k] = i + k;
    }
    ugc_set_tag_compress(0);
    ugc_set_tag_binary(0);
    pfa_set_compress_flag(0);
    ugc_file* h = ugc_open_output_named_ex(uabItemsPath(form).c_str(), 49, UGC_CURRENT_VERSION, 0,
                                           nullptr, nullptr, form == kItemsNumbered ? 1 : 0, 0, 1);
    const int inserted = h ? ugc_insert_tagstruct(h, u"ITEMS", &uab_items_entry, &s,
                                                  form == kItemsCompact ? 0x06 : 0x0A)
                           : -1;
    const bool written = h && ugc_close_output(h) == 0 && inserted == UGC_OK;
    uabFreeItems(&s);
    return written;
}

bool uabItemsFiles(int form) {
    static const bool set = (uabSetUpItems(), true);
    static bool made[kItemForms] = {};
    if (set && !made[form] && !uabDir().empty())
        made[form] = uabWriteItems(form);
    return made[form];
}

// The structures read back hold what was written.
bool uabSameItems(const UabItems& s) {
    if (!s.items || xar_count(s.items) != kItems)
        return false;
    for (int i = 0; i < kItems; ++i) {
        const UabItem& item = s.items[i];
        if (!item.reals || !item.ints || xar_count(item.reals) != kItemReals ||
            xar_count(item.ints) != kItemInts || item.reals[kItemReals - 1] != i + 0.125 * 15 ||
            item.ints[kItemInts - 1] != i + kItemInts - 1)
            return false;
    }
    return true;
}

void BM_UgcManySmallRead(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    if (!uabItemsFiles(form)) {
        state.SkipWithError("write failed");
        return;
    }
    const std::u16string name = uabWide(uabItemsPath(form));
    for (auto _ : state) {
        UabItems s{};
        int version = 0;
        const int status = ugc_read_tagstruct_from_file(name.c_str(), 49, u"ITEMS",
                                                        &uab_items_entry, &s, nullptr, 0, &version);
        state.PauseTiming();
        const bool same = status == UGC_OK && uabSameItems(s);
        uabFreeItems(&s);
        state.ResumeTiming();
        if (!same) {
            state.SkipWithError("read back differs");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kItems);
}

// ===========================================================================
// 4. Benchmarks
// ===========================================================================

void BM_UgcArrayRead(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    if (!uabFiles(kind)) {
        state.SkipWithError("write failed");
        return;
    }
    const std::u16string name = uabWide(uabModelPath(form, kind));
    for (auto _ : state) {
        auto* h = static_cast<UabHolder*>(getmem(sizeof(UabHolder)));
        *h = UabHolder{};
        int version = 0;
        const int status = ugc_read_tagstruct_from_file(
            name.c_str(), 49, u"ARRAY", &uab_entries[kind], h, nullptr, 0, &version);
        state.PauseTiming();
        const bool same = status == UGC_OK && uabSameKind(h, kind);
        uabFree(h);
        state.ResumeTiming();
        if (!same) {
            state.SkipWithError("read back differs");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kValues * 8);
}

void BM_FromChars(benchmark::State& state) {
    if (!uabFiles()) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        const std::vector<char> bytes = uabSlurp(uabModelPath(kLines));
        auto* values = static_cast<double*>(getmem(sizeof(double) * kValues));
        const long long n = uabParseLines(bytes, values, kValues);
        state.PauseTiming();
        const bool same = uabSame(values, n);
        rlsmem(values);
        state.ResumeTiming();
        if (!same) {
            state.SkipWithError("parsed values differ");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kValues * 8);
}

void BM_Fread(benchmark::State& state) {
    if (!uabFiles()) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        FILE* f = std::fopen(uabRawPath().c_str(), "rb");
        auto* values = static_cast<double*>(getmem(sizeof(double) * kValues));
        const bool read = f && std::fread(values, sizeof(double), kValues, f) == size_t(kValues);
        if (f)
            std::fclose(f);
        state.PauseTiming();
        const bool same = read && uabSame(values, kValues);
        rlsmem(values);
        state.ResumeTiming();
        if (!same) {
            state.SkipWithError("fread differs");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kValues * 8);
}

BENCHMARK(BM_UgcArrayRead)
    ->ArgsProduct({{kLines, kCompact}, {kCounted, kXarray, kChunked1024, kChunked4}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_UgcManySmallRead)
    ->DenseRange(kItemsNamed, kItemsCompact)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FromChars)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fread)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// ===========================================================================
// 5. Ratios
// ===========================================================================

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Time ratios: above 1, ours takes longer.
    printRowsHeader();
    const std::string it = "/iterations:1/real_time";
    for (int kind = 0; kind < kKinds; ++kind) {
        const std::string k = std::to_string(kind) + it;
        const std::string what = std::string("read 4M doubles, ") + kKindNames[kind];
        printRatio(reporter, what + ", named lines / from_chars", "BM_UgcArrayRead/0/" + k,
                   "BM_FromChars" + it);
        printRatio(reporter, what + ", compact / fread", "BM_UgcArrayRead/1/" + k, "BM_Fread" + it);
    }
    if (!uabDir().empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(uabDir(), ignored);
    }
    benchmark::Shutdown();
    return 0;
}
