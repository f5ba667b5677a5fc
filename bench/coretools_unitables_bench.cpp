// The Unicode tables outside unicode mode in a Japanese session: Unicode to
// the core's wide characters (KdxsafeUnicodeToSizedWstr) and back
// (KdxsafeWstrToSizedUnicode) beside glibc iconv between UTF-16LE and
// EUC-JP-MS on the same Japanese text, in one run. No goal: the rates (MB of
// UTF-16 text per second) and the ratios (ours / iconv) show what the table
// look-ups cost. Both sides' output is first compared in one form (each
// side's conversion there and back, as UTF-16): the program fails, naming
// the characters, where the two differ.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "iconv_rate.h"

#include "btk/text.h"
#include "coretools/lang.h"
#include "coretools/unitables.h"
#include "winshim/codepage.h"

namespace {

const std::u16string& text() {
    static const std::u16string s = [] {
        const std::u16string words[] = {u"\u3053\u308c\u306f",
                                        u"\u65e5\u672c\u8a9e",
                                        u"\u306e\u6587\u7ae0",
                                        u"\u30c6\u30b9\u30c8\u3002",
                                        u"\u6f22\u5b57\u3068\u304b\u306a",
                                        u"\uff8a\uff9d\uff76\uff78",
                                        u"model.prt ",
                                        u"\u3001\u90e8\u54c1\n"};
        std::u16string t;
        for (std::size_t i = 0; t.size() < 200000; ++i)
            t += words[(i * 7 + i / 3) % 8];
        return t;
    }();
    return s;
}

std::u16string& wideForm() {
    static std::u16string w;
    return w;
}

std::string& eucForm() {
    static std::string e;
    return e;
}

void toWstr(benchmark::State& state) {
    const std::u16string& t = text();
    std::vector<wchar16> out(t.size() * 12 + 8);
    for (auto _ : state) {
        KdxsafeUnicodeToSizedWstr(t.data(), static_cast<int>(t.size()), out.data(),
                                  static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size() * 2));
}

void toUnicode(benchmark::State& state) {
    const std::u16string& w = wideForm();
    std::vector<wchar16> out(w.size() + 8);
    for (auto _ : state) {
        KdxsafeWstrToSizedUnicode(w.c_str(), out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size() * 2));
}

void toEucIconv(benchmark::State& state) {
    iconvRun(state, "EUC-JP-MS", "UTF-16LE", reinterpret_cast<const char*>(text().data()),
             text().size() * 2);
}

void fromEucIconv(benchmark::State& state) {
    iconvRun(state, "UTF-16LE", "EUC-JP-MS", eucForm().data(), eucForm().size());
    // Counted in UTF-16 bytes, as the other runs are.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size() * 2));
}

// No goal: the rows show what the table look-ups cost.
void printSummary(const RateReporter& reporter) {
    printRowsHeader();
    printRateRow(reporter, "Unicode to wide (rate)", "KdxsafeUnicodeToSizedWstr",
                 {{"iconv", "iconv/UTF-16LE-to-EUC-JP-MS"}}, Goal::none());
    printRateRow(reporter, "wide to Unicode (rate)", "KdxsafeWstrToSizedUnicode",
                 {{"iconv", "iconv/EUC-JP-MS-to-UTF-16LE"}}, Goal::none());
}

// `in` through iconv from `from` to `to`; empty when iconv refused.
std::string iconvAll(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string();
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char* dst = out.data();
    std::size_t room = out.size();
    const std::size_t rc = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1))
        return std::string();
    out.resize(out.size() - room);
    return out;
}

// Prints the characters of the text where `ours` and `theirs` differ.
bool agree(const char* what, const std::u16string& ours, const std::u16string& theirs) {
    if (ours == theirs)
        return true;
    const std::u16string& t = text();
    // The first few: after a character one side writes as several units the
    // rest is out of step.
    std::set<std::pair<char16_t, std::pair<int, int>>> seen;
    for (std::size_t i = 0; i < t.size() && seen.size() < 8; ++i) {
        const int o = i < ours.size() ? ours[i] : -1;
        const int g = i < theirs.size() ? theirs[i] : -1;
        if (o != g && seen.insert({t[i], {o, g}}).second)
            std::printf("%s, U+%04X: ours U+%04X, iconv U+%04X\n", what, unsigned(t[i]),
                        unsigned(o), unsigned(g));
    }
    std::printf("%s: the two sides' output differs (ours %zu units, iconv %zu)\n", what,
                ours.size(), theirs.size());
    return false;
}

// Both sides' output in one form, UTF-16: the core's wide characters are
// the text's Unicode characters the language holds (a blank for one it
// cannot convert), iconv's EUC-JP-MS bytes are read back into UTF-16; and
// each side's way back to Unicode.
bool sidesAgree() {
    const std::u16string& t = text();
    const std::string bytes = iconvAll("UTF-16LE", "EUC-JP-MS", eucForm());
    const std::u16string theirs(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    std::vector<wchar16> back(t.size() + 8);
    KdxsafeWstrToSizedUnicode(wideForm().c_str(), back.data(), static_cast<int>(back.size()));
    const bool forward = agree("Unicode to wide", wideForm(), theirs);
    const bool reverse = agree("wide to Unicode", std::u16string(back.data()), theirs);
    if (forward && reverse)
        std::printf("both sides' output agrees (%zu characters)\n", t.size());
    return forward && reverse;
}

}  // namespace

int main(int argc, char** argv) {
    btkSetUnicodeEnabled(0);
    winshim::setNativeCodePage(932);
    lang_set_current(1);
    set__display_florin(1);
    SetUpTables();  // built once, outside the timed runs
    {
        const std::u16string& t = text();
        std::vector<wchar16> w(t.size() * 12 + 8);
        KdxsafeUnicodeToSizedWstr(t.data(), static_cast<int>(t.size()), w.data(),
                                  static_cast<int>(w.size()));
        wideForm() = w.data();
        // The EUC-JP-MS bytes that the reverse iconv run reads.
        iconv_t cd = iconv_open("EUC-JP-MS", "UTF-16LE");
        std::string euc(t.size() * 4, '\0');
        char* src = const_cast<char*>(reinterpret_cast<const char*>(t.data()));
        std::size_t left = t.size() * 2;
        char* dst = euc.data();
        std::size_t room = euc.size();
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            iconv(cd, &src, &left, &dst, &room);
            iconv_close(cd);
        }
        euc.resize(euc.size() - room);
        eucForm() = euc;
    }
    if (!sidesAgree())
        return 1;
    benchmark::RegisterBenchmark("KdxsafeUnicodeToSizedWstr", toWstr);
    benchmark::RegisterBenchmark("iconv/UTF-16LE-to-EUC-JP-MS", toEucIconv);
    benchmark::RegisterBenchmark("KdxsafeWstrToSizedUnicode", toUnicode);
    benchmark::RegisterBenchmark("iconv/EUC-JP-MS-to-UTF-16LE", fromEucIconv);
    initInterleaved(argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
