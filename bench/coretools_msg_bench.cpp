// Look-up of a message by identifier in the adapter's generated catalogue
// (file, class and number selected, the UTF-8 text converted into the
// look-up's UTF-16 buffer) beside a std::unordered_map of the same UTF-8
// texts whose look-up converts the found text into a caller's UTF-16 buffer
// with the same converter; then a message formatted with two wide
// arguments. Goals: under 1 microsecond per look-up, and at most 1.5 times
// the map's time. Prints both, the ratio and whether each goal is met; the
// ratio is of CPU times (on a shared machine the wall clock also counts the
// other programs' turns), beside the wall-clock one.

#include "coretools/dirvars.h"
#include "coretools/message.h"
#include "coretools/msgfiles.h"
#include "coretools/text.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Entry {
    uint32_t id;
    std::string text;
};

// The identifiers and texts of the adapter's table.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> all = [] {
        std::vector<Entry> out;
        std::ifstream in(MHVX_MSGCAT_TABLE);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            uint32_t id = 0;
            std::string msgClass, name;
            if (!(fields >> id >> msgClass >> name))
                continue;
            std::string text;
            std::getline(fields >> std::ws, text);
            out.push_back({id, text});
        }
        return out;
    }();
    return all;
}

void loadCatalogue() {
    static const bool loaded = [] {
        std::vector<wchar16> dir(sizeof MHVX_MSGCAT_DIR);
        wcs_from_utf8(dir.data(), MHVX_MSGCAT_DIR);
        kdx_dirvar_set(u"KDX_TEXT_DIR", dir.data());
        KdxIDMsgInit(u"q7mhvx.ndx", 0);
        return true;
    }();
    (void)loaded;
}

void BM_CatalogueLookup(benchmark::State& state) {
    loadCatalogue();
    const auto& all = entries();
    size_t i = 0;
    for (auto _ : state) {
        wchar16* text = nullptr;
        benchmark::DoNotOptimize(msg_translate(static_cast<int>(all[i].id), &text));
        benchmark::DoNotOptimize(text);
        i = (i + 1) % all.size();
    }
}
BENCHMARK(BM_CatalogueLookup);

void BM_UnorderedMapLookup(benchmark::State& state) {
    std::unordered_map<uint32_t, std::string> map;
    for (const Entry& e : entries())
        map.emplace(e.id, e.text);
    const auto& all = entries();
    static wchar16 buffer[4096];
    size_t i = 0;
    for (auto _ : state) {
        const auto it = map.find(all[i].id);
        benchmark::DoNotOptimize(it == map.end() ? nullptr
                                                 : wcs_from_utf8(buffer, it->second.c_str()));
        i = (i + 1) % all.size();
    }
}
BENCHMARK(BM_UnorderedMapLookup);

void BM_FormatTwoWideArguments(benchmark::State& state) {
    loadCatalogue();
    wchar16 out[1023];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            msg_id_to_wstr_n(out, 1023, 98848826, u"C:\\work\\a.prt", u"C:\\cache\\a.prt"));
}
BENCHMARK(BM_FormatTwoWideArguments);

}  // namespace

int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRowsHeader();
    // The absolute goal as a ratio to its bound of 1,000 ns.
    const auto lookup = reporter.cpuRuns.find("BM_CatalogueLookup");
    if (lookup != reporter.cpuRuns.end()) {
        std::vector<double> toBound;
        for (double ns : lookup->second)
            toBound.push_back(ns / 1000);
        printJudged("catalogue look-up / 1 us bound", formatNs(spreadOf(lookup->second).median),
                    "bound", "1 us", toBound, Goal::atMost(1.0));
    }
    printRow(reporter, "catalogue / unordered_map look-up", "BM_CatalogueLookup", "unordered_map",
             "BM_UnorderedMapLookup", Goal::atMost(1.5), Clock::kCpu);
    printRow(reporter, "catalogue / unordered_map (wall clock)", "BM_CatalogueLookup",
             "unordered_map", "BM_UnorderedMapLookup", Goal::none());
    benchmark::Shutdown();
    return 0;
}
