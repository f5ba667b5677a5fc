// The core's standard converters, wcs_from_utf8 and wcs_to_utf8, beside
// glibc iconv and ICU on the same text in the same run: ASCII, Latin-1-heavy,
// CJK and mixed text (paths and names, Japanese among ASCII), as one long
// text and as 2,000 short ones (12 to 60 characters, each converted by its
// own call, as names and messages are).
// The comparators are given each text's length, which our calls measure
// themselves; ICU also converts the short texts by their terminators
// ("ICU term", printed for reading, not judged), and the base library's
// btkStrUtf16ToUtf8 converts them given their lengths ("btk length", for
// reading too). The goal is at least the
// faster comparator's rate; the rates, the ratios (ours / the faster of
// iconv and ICU, repetition by repetition, median and spread) and whether
// the goal is met are printed last. On a loaded machine one process's rates
// of the short texts move by up to 2x from another's (both sides together,
// mostly), so a row is only judged on interleaved repetitions; the short
// texts are made before any run, so that every side meets the same heap.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "iconv_rate.h"

#include "coretools/text.h"

#include "btk/text.h"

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
            {"Mixed",
             repeatWords({u"C:\\work\\\u90e8\u54c1\\", u"assembly_0042.prt ",
                          u"\u8a2d\u8a08\u90e8/", u"\u30c6\u30b9\u30c8\u30e2\u30c7\u30eb.prt ",
                          u"/home/\u5c71\u7530/models/", u"\u56f3\u9762-A3 rev.B ", u"name ",
                          u"\u6a5f\u68b0\u8a2d\u8a08 v2 ", u"\uff8a\uff9e\uff99\uff8c\uff9e_01 ",
                          u"Stra\u00dfe ", u"\n"}),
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

// 2,000 texts of 12 to 60 characters cut from a sample at fixed random
// places, each with its terminator, one after another.
struct ShortTexts {
    std::u16string utf16;
    std::string utf8;
    std::vector<std::size_t> at16, length16, at8, length8;
    std::size_t units = 0, bytes = 0;
};

const ShortTexts& shortTexts(int which) {
    static std::vector<ShortTexts> all = [] {
        std::vector<ShortTexts> out;
        std::mt19937 rng(117);
        for (const Sample& x : samples()) {
            ShortTexts t;
            for (int i = 0; i < 2000; ++i) {
                const std::size_t n = 12 + rng() % 49;
                const std::u16string piece = x.utf16.substr(rng() % (x.utf16.size() - n), n);
                std::string narrow(n * 3 + 1, '\0');
                wcs_to_utf8(narrow.data(), piece.c_str());
                narrow.resize(std::char_traits<char>::length(narrow.c_str()));
                t.at16.push_back(t.utf16.size());
                t.length16.push_back(n);
                t.utf16 += piece;
                t.utf16 += u'\0';
                t.at8.push_back(t.utf8.size());
                t.length8.push_back(narrow.size());
                t.utf8 += narrow;
                t.utf8 += '\0';
                t.units += n;
                t.bytes += narrow.size();
            }
            out.push_back(std::move(t));
        }
        return out;
    }();
    return all[static_cast<std::size_t>(which)];
}

void shortFromUtf8(benchmark::State& state, int which) {
    const ShortTexts& t = shortTexts(which);
    std::u16string out(64, u'\0');
    for (auto _ : state) {
        for (std::size_t at : t.at8) {
            if (!wcs_from_utf8(out.data(), t.utf8.data() + at))
                state.SkipWithError("conversion failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.bytes));
}

void shortToUtf8(benchmark::State& state, int which) {
    const ShortTexts& t = shortTexts(which);
    std::string out(64 * 3 + 1, '\0');
    for (auto _ : state) {
        for (std::size_t at : t.at16) {
            if (!wcs_to_utf8(out.data(), t.utf16.data() + at))
                state.SkipWithError("conversion failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.units * 2));
}

// The base library's converter given each text's length and room.
void shortToUtf8Btk(benchmark::State& state, int which) {
    const ShortTexts& t = shortTexts(which);
    std::string out(64 * 3 + 1, '\0');
    for (auto _ : state) {
        for (std::size_t i = 0; i < t.at16.size(); ++i) {
            if (btkStrUtf16ToUtf8(out.data(), static_cast<int>(out.size()), nullptr,
                                  t.utf16.data() + t.at16[i],
                                  static_cast<int>(t.length16[i])) != BTK_E_OK)
                state.SkipWithError("conversion failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.units * 2));
}

// iconv, one call per text (the converter's state reset before each).
void shortIconv(benchmark::State& state, const char* to, const char* from, const char* base,
                std::size_t unit, const std::vector<std::size_t>& at,
                const std::vector<std::size_t>& length, std::size_t bytes) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::string out(64 * 4, '\0');
    for (auto _ : state) {
        for (std::size_t i = 0; i < at.size(); ++i) {
            if (!iconvOnce(cd, base + at[i] * unit, length[i] * unit, out))
                state.SkipWithError("iconv failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void shortFromUtf8Iconv(benchmark::State& state, int which) {
    const ShortTexts& t = shortTexts(which);
    shortIconv(state, "UTF-16LE", "UTF-8", t.utf8.data(), 1, t.at8, t.length8, t.bytes);
}

void shortToUtf8Iconv(benchmark::State& state, int which) {
    const ShortTexts& t = shortTexts(which);
    shortIconv(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(t.utf16.data()), 2, t.at16,
               t.length16, t.units * 2);
}

// ICU's UTF-8 fast paths, given each text's length, or by its terminator.
void shortFromUtf8Icu(benchmark::State& state, int which, bool terminated) {
    const ShortTexts& t = shortTexts(which);
    std::u16string out(64, u'\0');
    for (auto _ : state) {
        for (std::size_t i = 0; i < t.at8.size(); ++i) {
            UErrorCode status = U_ZERO_ERROR;
            int32_t len = 0;
            u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &len,
                          t.utf8.data() + t.at8[i],
                          terminated ? -1 : static_cast<int32_t>(t.length8[i]), &status);
            if (U_FAILURE(status))
                state.SkipWithError("ICU conversion failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.bytes));
}

void shortToUtf8Icu(benchmark::State& state, int which, bool terminated) {
    const ShortTexts& t = shortTexts(which);
    std::string out(64 * 3 + 1, '\0');
    for (auto _ : state) {
        for (std::size_t i = 0; i < t.at16.size(); ++i) {
            UErrorCode status = U_ZERO_ERROR;
            int32_t len = 0;
            u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len,
                        t.utf16.data() + t.at16[i],
                        terminated ? -1 : static_cast<int32_t>(t.length16[i]), &status);
            if (U_FAILURE(status))
                state.SkipWithError("ICU conversion failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.units * 2));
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

// One row per text and direction: ours beside the faster of iconv and ICU
// (given lengths), repetition by repetition; ICU by terminators is shown on
// its own row where it ran, for reading.
void printSummary(const RateReporter& reporter) {
    printRowsHeader();
    for (const char* length : {"", "Short"}) {
        for (const Sample& s : samples()) {
            for (const char* direction : {"wcs_from_utf8", "wcs_to_utf8"}) {
                const std::string ours = std::string(direction) + "/" + length + s.name;
                printRateRow(reporter, ours + " (rate)", ours,
                             {{"iconv", ours + "/iconv"}, {"ICU", ours + "/icu"}},
                             Goal::atLeast(1.0));
                if (reporter.rate(ours + "/icu_term") > 0)
                    printRateRow(reporter, ours + " (rate)", ours,
                                 {{"ICU term", ours + "/icu_term"}}, Goal::none());
                if (reporter.rate(ours + "/btk") > 0) {
                    printRateRow(reporter, ours + " (rate)", ours, {{"btk length", ours + "/btk"}},
                                 Goal::none());
                    printRateRow(reporter, ours + "/btk length (rate)", ours + "/btk",
                                 {{"iconv", ours + "/iconv"}, {"ICU", ours + "/icu"}},
                                 Goal::none());
                }
            }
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
    // Ours and the comparators interleaved, text by text.
    for (int i = 0; i < static_cast<int>(samples().size()); ++i) {
        const std::string from =
            std::string("wcs_from_utf8/Short") + samples()[static_cast<std::size_t>(i)].name;
        const std::string to =
            std::string("wcs_to_utf8/Short") + samples()[static_cast<std::size_t>(i)].name;
        benchmark::RegisterBenchmark(from.c_str(), shortFromUtf8, i);
        benchmark::RegisterBenchmark((from + "/iconv").c_str(), shortFromUtf8Iconv, i);
        benchmark::RegisterBenchmark((from + "/icu").c_str(), shortFromUtf8Icu, i, false);
        benchmark::RegisterBenchmark((from + "/icu_term").c_str(), shortFromUtf8Icu, i, true);
        benchmark::RegisterBenchmark(to.c_str(), shortToUtf8, i);
        benchmark::RegisterBenchmark((to + "/iconv").c_str(), shortToUtf8Iconv, i);
        benchmark::RegisterBenchmark((to + "/icu").c_str(), shortToUtf8Icu, i, false);
        benchmark::RegisterBenchmark((to + "/icu_term").c_str(), shortToUtf8Icu, i, true);
        benchmark::RegisterBenchmark((to + "/btk").c_str(), shortToUtf8Btk, i);
    }
    initInterleaved(argc, argv);
    for (int i = 0; i < static_cast<int>(samples().size()); ++i)
        shortTexts(i);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
