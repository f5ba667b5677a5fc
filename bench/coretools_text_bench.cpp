// The core's standard converters, wcs_from_utf8 and wcs_to_utf8, beside
// glibc iconv and ICU on the same text in the same run: ASCII, Latin-1-heavy
// and CJK text. The goal is at least the faster comparator's rate; the rates
// and the ratios (ours / the faster of iconv and ICU) are printed last.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "iconv_rate.h"

#include "coretools/text.h"

namespace {

std::u16string repeatWords(const std::vector<std::u16string>& words) {
    std::u16string s;
    for (std::size_t i = 0; s.size() < 300000; ++i)
        s += words[(i * 7 + i / 3) % words.size()];
    return s;
}

struct Sample {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

std::vector<Sample>& samples() {
    static std::vector<Sample> all = [] {
        std::vector<Sample> s = {
            {"Ascii",
             repeatWords({u"model ", u"assembly.prt ", u"C:\\work\\parts\\", u"version 42 ",
                          u"the quick brown fox ", u"\n"}),
             {}},
            {"Latin1",
             repeatWords({u"\u00e9l\u00e8ve ", u"caf\u00e9 ", u"Stra\u00dfe ", u"\u00e0 ",
                          u"fa\u00e7ade ", u"gr\u00fc\u00dfe ", u"ni\u00f1o ", u"d\u00e9j\u00e0 ",
                          u"\u00c9t\u00e9\n"}),
             {}},
            {"Cjk",
             repeatWords({u"\u3053\u308c\u306f", u"\u65e5\u672c\u8a9e", u"\u306e\u6587\u7ae0",
                          u"\u4e2d\u6587\u7b80\u4f53", u"\ud55c\uad6d\uc5b4",
                          u"\u30c6\u30b9\u30c8\u3002", u"\u6f22\u5b57\u3068\u304b\u306a"}),
             {}},
        };
        for (Sample& x : s) {
            std::string out(x.utf16.size() * 3 + 1, '\0');
            wcs_to_utf8(out.data(), x.utf16.c_str());
            x.utf8 = out.c_str();
        }
        return s;
    }();
    return all;
}

void fromUtf8(benchmark::State& state, int which) {
    const Sample& s = samples()[static_cast<std::size_t>(which)];
    std::u16string out(s.utf8.size() + 1, u'\0');
    for (auto _ : state) {
        if (!wcs_from_utf8(out.data(), s.utf8.c_str()))
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.utf8.size()));
}

void fromUtf8Iconv(benchmark::State& state, int which) {
    const Sample& s = samples()[static_cast<std::size_t>(which)];
    iconvRun(state, "UTF-16LE", "UTF-8", s.utf8.data(), s.utf8.size());
}

void toUtf8(benchmark::State& state, int which) {
    const Sample& s = samples()[static_cast<std::size_t>(which)];
    std::string out(s.utf16.size() * 4 + 1, '\0');
    for (auto _ : state) {
        if (!wcs_to_utf8(out.data(), s.utf16.c_str()))
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.utf16.size() * 2));
}

void toUtf8Iconv(benchmark::State& state, int which) {
    const Sample& s = samples()[static_cast<std::size_t>(which)];
    iconvRun(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(s.utf16.data()),
             s.utf16.size() * 2);
}

void fromUtf8Icu(benchmark::State& state, int which) {
    const Sample& s = samples()[static_cast<std::size_t>(which)];
    icuToUtf16Run(state, "UTF-8", s.utf8.data(), s.utf8.size());
}

void toUtf8Icu(benchmark::State& state, int which) {
    const Sample& s = samples()[static_cast<std::size_t>(which)];
    icuFromUtf16Run(state, "UTF-8", s.utf16.data(), s.utf16.size());
}

void printSummary(const RateReporter& reporter) {
    printRateHeader();
    for (const Sample& s : samples()) {
        for (const char* direction : {"wcs_from_utf8", "wcs_to_utf8"}) {
            const std::string ours = std::string(direction) + "/" + s.name;
            printRateLine(ours.c_str(), reporter.rate(ours), reporter.rate(ours + "/iconv"),
                          reporter.rate(ours + "/icu"));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 0; i < static_cast<int>(samples().size()); ++i) {
        const std::string name = samples()[static_cast<std::size_t>(i)].name;
        benchmark::RegisterBenchmark(("wcs_from_utf8/" + name).c_str(), fromUtf8, i);
        benchmark::RegisterBenchmark(("wcs_from_utf8/" + name + "/iconv").c_str(), fromUtf8Iconv,
                                     i);
        benchmark::RegisterBenchmark(("wcs_to_utf8/" + name).c_str(), toUtf8, i);
        benchmark::RegisterBenchmark(("wcs_from_utf8/" + name + "/icu").c_str(), fromUtf8Icu, i);
        benchmark::RegisterBenchmark(("wcs_to_utf8/" + name + "/iconv").c_str(), toUtf8Iconv, i);
        benchmark::RegisterBenchmark(("wcs_to_utf8/" + name + "/icu").c_str(), toUtf8Icu, i);
    }
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
