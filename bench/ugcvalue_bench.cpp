// Reals in the container's value forms on one set of 4,096 doubles of
// geometry (coordinates, unit-vector components, angles, small steps):
//   hex write / read      the exact hexadecimal form (ugc_format and
//                         ugc_scan_value in exact mode)
//   decimal write / read  the decimal form (ugc_format: "%.15f" trimmed;
//                         ugc_scan_value: "%lf")
//   to_chars / from_chars std::to_chars (fixed, 15 digits) and
//                         std::from_chars on the same values: the floor of
//                         any decimal form
//   compact write / read  the compact binary encoding in memory
// Each reports ns per value (items are values); the ratios follow.

#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugcvalue.h"

#include "btk/mem.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Times writing and reading one shared set of doubles in each text and binary form, then prints
// the cost per value and the ratios against the standard library conversions. The value set is
// built once and reused, so all benchmarks convert the same numbers. Each benchmark that needs the
// container sets up its own handle, does its preparation before the timed loop and converts the
// whole set once per iteration. main divides the reported times by the set size and pairs the
// benchmarks by name.
constexpr int kValues = 4096;

// Built on the first call and kept in a static; the fixed seed gives the same random sequence on
// each run.
const std::vector<double>& values() {
    static const std::vector<double> v = [] {
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> coordinate(-500.0, 500.0);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        std::vector<double> out;
        // Each pass adds exactly one value, so i runs from 0 to 4095 and each of the four kinds
        // gets 1,024 values.
        for (int i = 0; out.size() < static_cast<size_t>(kValues); ++i) {
            switch (i % 4) {
                case 0:
                    out.push_back(coordinate(rng));
                    break;
                case 1:
                    out.push_back(unit(rng));
                    break;
                case 2:
                    // Here i % 4 is 2, so i % 12 can only be 2, 6 or 10, which gives pi/3, pi/7
                    // and pi/11 in turn.
                    out.push_back(M_PI / (1 + i % 12));
                    break;
                default:
                    // Here i % 40 takes 3, 7, ... 39, so the steps run from about 0.15 to 1.95 and
                    // repeat after ten values.
                    out.push_back(0.05 * (i % 40));
                    break;
            }
        }
        return out;
    }();
    return v;
}

// Owns one container handle and its write buffer for the length of a benchmark. The buffer goes
// first on destruction, since releasing it still needs the handle.
struct Handle {
    Handle() {
        ugc_alloc_handle(&h);
        ugc_write_buffer_alloc(h);
    }
    ~Handle() {
        ugc_release_buffer(h);
        ugc_dispose(&h, 0);
    }
    ugc_file* h = nullptr;
};

// Formats the set in whichever form the handle is in at the time, so hex_doubles must be set
// before the call.
std::vector<std::string> texts(ugc_file* h) {
    std::vector<std::string> out;
    char text[UGC_VALUE_TEXT_SIZE];
    for (double v : values()) {
        ugc_format(h, text, DD_DOUBLE, &v, nullptr, nullptr, nullptr);
        out.emplace_back(text);
    }
    return out;
}

void writeForm(benchmark::State& state, int hex) {
    Handle h;
    h.h->hex_doubles = hex;
    char text[UGC_VALUE_TEXT_SIZE];
    for (auto _ : state)
        for (double v : values()) {
            ugc_format(h.h, text, DD_DOUBLE, &v, nullptr, nullptr, nullptr);
            benchmark::DoNotOptimize(text);
        }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void readForm(benchmark::State& state, int hex) {
    Handle h;
    h.h->hex_doubles = hex;
    // Prepared before the loop so that formatting is not part of the read time.
    const std::vector<std::string> t = texts(h.h);
    double v = 0;
    for (auto _ : state)
        for (const std::string& s : t) {
            ugc_scan_value(h.h, s.c_str(), DD_DOUBLE, &v);
            benchmark::DoNotOptimize(v);
        }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_HexWrite(benchmark::State& state) { writeForm(state, 1); }
void BM_HexRead(benchmark::State& state) { readForm(state, 1); }
void BM_DecimalWrite(benchmark::State& state) { writeForm(state, 0); }
void BM_DecimalRead(benchmark::State& state) { readForm(state, 0); }

void BM_ToChars(benchmark::State& state) {
    // The longest values, such as -499.5 with 15 decimals, take 20 characters, so 64 leaves ample
    // room.
    char text[64];
    for (auto _ : state)
        for (double v : values()) {
            const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 15);
            benchmark::DoNotOptimize(r.ptr);
        }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_FromChars(benchmark::State& state) {
    Handle h;
    // hex_doubles keeps the value it has after allocation; from_chars in its default format reads
    // decimal text.
    const std::vector<std::string> t = texts(h.h);
    double v = 0;
    for (auto _ : state)
        for (const std::string& s : t) {
            std::from_chars(s.data(), s.data() + s.size(), v);
            benchmark::DoNotOptimize(v);
        }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_CompactWrite(benchmark::State& state) {
    Handle h;
    h.h->flags |= UGC_BINARY;
    for (auto _ : state) {
        // Writing advances bin_ptr, so it goes back to the start on each pass; otherwise
        // successive passes would run on through the buffer.
        h.h->bin_ptr = h.h->buf;
        for (double v : values())
            ugc22_write_double(h.h, v);
        benchmark::DoNotOptimize(h.h->buf);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_CompactRead(benchmark::State& state) {
    Handle h;
    h.h->flags |= UGC_BINARY;
    h.h->bin_ptr = h.h->buf;
    for (double v : values())
        ugc22_write_double(h.h, v);
    // The distance bin_ptr has moved is the number of bytes encoded, and it becomes the length of
    // the data to read back.
    h.h->buf_len = static_cast<int>(h.h->bin_ptr - h.h->buf);
    h.h->part_left = 0;
    double v = 0;
    for (auto _ : state) {
        // Rewinds to the first encoded value so that each pass decodes the same 4,096.
        h.h->bin_ptr = h.h->buf;
        for (int i = 0; i < kValues; ++i) {
            v = ugc22_read_double(h.h);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

BENCHMARK(BM_HexWrite);
BENCHMARK(BM_HexRead);
BENCHMARK(BM_DecimalWrite);
BENCHMARK(BM_DecimalRead);
BENCHMARK(BM_ToChars);
BENCHMARK(BM_FromChars);
BENCHMARK(BM_CompactWrite);
BENCHMARK(BM_CompactRead);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, ns] : reporter.times)
        std::printf("ns/value %-18s %8.2f\n", name.c_str(), ns / kValues);
    printRowsHeader();
    // Each row holds a label and benchmark name for the measured form, then the same for its
    // baseline. The names must match the registered functions.
    const char* rows[][4] = {
        {"hex write / to_chars", "BM_HexWrite", "to_chars", "BM_ToChars"},
        {"decimal write / to_chars", "BM_DecimalWrite", "to_chars", "BM_ToChars"},
        {"hex read / from_chars", "BM_HexRead", "from_chars", "BM_FromChars"},
        {"decimal read / from_chars", "BM_DecimalRead", "from_chars", "BM_FromChars"},
        {"compact write / to_chars", "BM_CompactWrite", "to_chars", "BM_ToChars"},
        {"compact read / from_chars", "BM_CompactRead", "from_chars", "BM_FromChars"},
    };
    for (const auto& row : rows)
        printRow(reporter, row[0], row[1], row[2], row[3], Goal::none(), Clock::kCpu);
    benchmark::Shutdown();
    return 0;
}
