// Text conversion rates of the base library beside glibc iconv and ICU,
// measured on the same text in the same run: UTF-8 and EUC-JP to UTF-16 and
// back. The goal is at least the faster comparator's rate; the ratios (ours
// / the faster of iconv and ICU) are printed last.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "iconv_rate.h"

#include "btk/text.h"
#include "btk/uconv.h"

namespace {

// Japanese prose-like text: kana, kanji, ASCII words and punctuation.
std::u16string sampleText() {
    // Every character lies in the Basic Multilingual Plane, so each is one UTF-16 unit and no
    // surrogate pairs occur. In UTF-8 the Japanese characters take three bytes and the ASCII ones
    // take one.
    const std::u16string words[] = {u"\u3053\u308C\u306F",
                                    u"\u65E5\u672C\u8A9E",
                                    u"\u306E\u6587\u7AE0",
                                    u"part-0042 ",
                                    u"\u30C6\u30B9\u30C8\u3002",
                                    u"\uFF71\uFF72\uFF73",
                                    u"\u6F22\u5B57\u3068\u304B\u306A",
                                    u"model.prt\n"};
    std::u16string s;
    // The i / 3 term shifts the order, so the words repeat after 24 steps and not after 8: the
    // indexes begin 0, 7, 6, 6, 5, 4, 4. The loop ends at the first length of 400000 or more; the
    // longest word has 10 units, so the text is at most 9 units over.
    for (std::size_t i = 0; s.size() < 400000; ++i)
        s += words[(i * 7 + i / 3) % 8];
    return s;
}

// Built on first use and then shared. Callers take data() and size() in separate calls, which
// works because each call returns the same string.
const std::u16string& utf16() {
    static const std::u16string s = sampleText();
    return s;
}

// Encodes the whole sample in one call. Four bytes per UTF-16 unit is more than UTF-8 or EUC-JP
// can need, as neither takes over three for one unit.
std::string encode(int encoding) {
    btkUConv* c = btkUConv_Create(encoding, 26);
    std::string out(utf16().size() * 4, '\0');
    char* t = out.data();
    const char16_t* s = utf16().data();
    // The call moves t past the last byte written, so t minus the start of the buffer is the
    // encoded length that out is cut to below.
    btkUConv_FromPivot(c, &t, out.data() + out.size(), &s, s + utf16().size(), 1);
    btkUConv_Dispose(c);
    out.resize(static_cast<std::size_t>(t - out.data()));
    return out;
}

const std::string& utf8() {
    static const std::string s = encode(BTK_ENC_UTF8);
    return s;
}

// The base library's own encoder makes this input, and the iconv and ICU benchmarks decode these
// same bytes, so the three differ only in the converter.
const std::string& eucJp() {
    static const std::string s = encode(BTK_ENC_EUC_JP);
    return s;
}

void BM_Utf8ToUtf16(benchmark::State& state) {
    // One unit per input byte is enough: ASCII gives one unit for one byte, and longer UTF-8
    // sequences give fewer units than bytes. Allocating before the loop keeps it out of the
    // timing.
    std::u16string out(utf8().size() + 1, u'\0');
    for (auto _ : state) {
        int written = 0;
        if (btkStrUtf8ToUtf16(out.data(), static_cast<int>(out.size()), &written, utf8().data(),
                              static_cast<int>(utf8().size())) != 0)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8().size()));
}
void BM_Utf8ToUtf16_iconv(benchmark::State& state) {
    iconvRun(state, "UTF-16LE", "UTF-8", utf8().data(), utf8().size());
}

void BM_Utf8ToUtf16_icu(benchmark::State& state) {
    icuToUtf16Run(state, "UTF-8", utf8().data(), utf8().size());
}

void BM_Utf16ToUtf8(benchmark::State& state) {
    // A unit needs at most three bytes in UTF-8; a surrogate pair takes four for its two units.
    std::string out(utf16().size() * 3 + 1, '\0');
    for (auto _ : state) {
        int written = 0;
        if (btkStrUtf16ToUtf8(out.data(), static_cast<int>(out.size()), &written, utf16().data(),
                              static_cast<int>(utf16().size())) != 0)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counts input bytes, hence the factor 2 for UTF-16 units. Rates are comparable
    // within one direction only if its three benchmarks count the same side.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf16().size() * 2));
}
// iconv works on bytes, so the length is doubled, while the ICU call below passes units. Naming
// the byte order matters: plain "UTF-16" would bring a byte order mark into play. The cast assumes
// a little-endian host.
void BM_Utf16ToUtf8_iconv(benchmark::State& state) {
    iconvRun(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(utf16().data()),
             utf16().size() * 2);
}

void BM_Utf16ToUtf8_icu(benchmark::State& state) {
    icuFromUtf16Run(state, "UTF-8", utf16().data(), utf16().size());
}

void BM_EucJpToUtf16(benchmark::State& state) {
    btkUConv* c = btkUConv_Create(BTK_ENC_EUC_JP, 26);
    std::u16string out(eucJp().size() + 1, u'\0');
    for (auto _ : state) {
        // One converter serves all rounds, so it is reset to its starting state before each. The
        // pointers t and s are also set again, since the conversion advances them.
        btkUConv_Reset(c);
        char16_t* t = out.data();
        const char* s = eucJp().data();
        if (btkUConv_ToPivot(c, &t, out.data() + out.size(), &s, s + eucJp().size(), 1) != 0)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    btkUConv_Dispose(c);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * eucJp().size()));
}
void BM_EucJpToUtf16_iconv(benchmark::State& state) {
    iconvRun(state, "UTF-16LE", "EUC-JP-MS", eucJp().data(), eucJp().size());
}

// ICU's own EUC-JP table: it differs from the base library's (the EUC form
// of code page 932, iconv's "EUC-JP-MS") on a few characters the sample
// does not hold, and converts through ICU's table machinery as a table
// converter does.
constexpr const char* kIcuEucJp = "EUC-JP";

void BM_EucJpToUtf16_icu(benchmark::State& state) {
    icuToUtf16Run(state, kIcuEucJp, eucJp().data(), eucJp().size());
}

void BM_Utf16ToEucJp(benchmark::State& state) {
    btkUConv* c = btkUConv_Create(BTK_ENC_EUC_JP, 26);
    // Three bytes is the longest EUC-JP form of a character; the kana and kanji of the sample take
    // two.
    std::string out(utf16().size() * 3, '\0');
    for (auto _ : state) {
        btkUConv_Reset(c);
        char* t = out.data();
        const char16_t* s = utf16().data();
        if (btkUConv_FromPivot(c, &t, out.data() + out.size(), &s, s + utf16().size(), 1) != 0)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    btkUConv_Dispose(c);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf16().size() * 2));
}
void BM_Utf16ToEucJp_iconv(benchmark::State& state) {
    iconvRun(state, "EUC-JP-MS", "UTF-16LE", reinterpret_cast<const char*>(utf16().data()),
             utf16().size() * 2);
}

void BM_Utf16ToEucJp_icu(benchmark::State& state) {
    icuFromUtf16Run(state, kIcuEucJp, utf16().data(), utf16().size());
}

// The names registered here are looked up as strings by printSummary, so a renamed function must
// be renamed there too. The comparators must keep the suffixes _iconv and _icu.
BENCHMARK(BM_Utf8ToUtf16);
BENCHMARK(BM_Utf8ToUtf16_iconv);
BENCHMARK(BM_Utf8ToUtf16_icu);
BENCHMARK(BM_Utf16ToUtf8);
BENCHMARK(BM_Utf16ToUtf8_iconv);
BENCHMARK(BM_Utf16ToUtf8_icu);
BENCHMARK(BM_EucJpToUtf16);
BENCHMARK(BM_EucJpToUtf16_iconv);
BENCHMARK(BM_EucJpToUtf16_icu);
BENCHMARK(BM_Utf16ToEucJp);
BENCHMARK(BM_Utf16ToEucJp_iconv);
BENCHMARK(BM_Utf16ToEucJp_icu);

void printSummary(const RateReporter& reporter) {
    printRowsHeader();
    for (const char* name : {"Utf8ToUtf16", "Utf16ToUtf8", "EucJpToUtf16", "Utf16ToEucJp"}) {
        // For "Utf8ToUtf16" this gives BM_Utf8ToUtf16, set against BM_Utf8ToUtf16_iconv and
        // BM_Utf8ToUtf16_icu. The goal of 1.0 means no slower than the faster of the two.
        const std::string ours = std::string("BM_") + name;
        printRateRow(reporter, std::string(name) + " (rate)", ours,
                     {{"iconv", ours + "_iconv"}, {"ICU", ours + "_icu"}}, Goal::atLeast(1.0));
    }
}

}  // namespace

// The reporter gathers the rates while the benchmarks run, so the summary can only be printed
// after RunSpecifiedBenchmarks returns.
int main(int argc, char** argv) {
    initInterleaved(argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
