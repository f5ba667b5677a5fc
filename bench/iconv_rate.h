#pragma once
// Shared by the text conversion benchmarks: the comparators over the same
// bytes (glibc iconv, and ICU's converters, the faster on many texts), and a
// console reporter that keeps each run's rate in MB/s for a summary printed
// after the runs.

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Converts n bytes at `in` into `out` with the converter's state reset first;
// false when iconv fails.
inline bool iconvOnce(iconv_t cd, const char* in, std::size_t n, std::string& out) {
    char* src = const_cast<char*>(in);
    std::size_t left = n;
    char* dst = out.data();
    std::size_t room = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return iconv(cd, &src, &left, &dst, &room) != static_cast<std::size_t>(-1);
}

inline void iconvRun(benchmark::State& state, const char* to, const char* from, const char* in,
                     std::size_t n) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::string out(n * 4 + 16, '\0');
    for (auto _ : state) {
        if (!iconvOnce(cd, in, n, out))
            state.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// ICU from the charset `from` (ICU's name) to UTF-16; UTF-8 through ICU's
// own UTF-8 fast path.
inline void icuToUtf16Run(benchmark::State& state, const char* from, const char* in,
                          std::size_t n) {
    std::u16string out(n + 16, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = std::string(from) == "UTF-8" ? nullptr : ucnv_open(from, &status);
    if (U_FAILURE(status)) {
        state.SkipWithError("ucnv_open failed");
        return;
    }
    for (auto _ : state) {
        status = U_ZERO_ERROR;
        if (cnv == nullptr) {
            int32_t len = 0;
            u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &len, in,
                          static_cast<int32_t>(n), &status);
        } else {
            ucnv_resetToUnicode(cnv);
            ucnv_toUChars(cnv, out.data(), static_cast<int32_t>(out.size()), in,
                          static_cast<int32_t>(n), &status);
        }
        if (U_FAILURE(status))
            state.SkipWithError("ICU conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    if (cnv != nullptr)
        ucnv_close(cnv);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// ICU from UTF-16 to the charset `to`; UTF-8 through ICU's fast path.
inline void icuFromUtf16Run(benchmark::State& state, const char* to, const char16_t* in,
                            std::size_t n) {
    std::string out(n * 4 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = std::string(to) == "UTF-8" ? nullptr : ucnv_open(to, &status);
    if (U_FAILURE(status)) {
        state.SkipWithError("ucnv_open failed");
        return;
    }
    for (auto _ : state) {
        status = U_ZERO_ERROR;
        if (cnv == nullptr) {
            int32_t len = 0;
            u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, in,
                        static_cast<int32_t>(n), &status);
        } else {
            ucnv_resetFromUnicode(cnv);
            ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()), in,
                            static_cast<int32_t>(n), &status);
        }
        if (U_FAILURE(status))
            state.SkipWithError("ICU conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    if (cnv != nullptr)
        ucnv_close(cnv);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * 2));
}

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (!r.error_occurred && it != r.counters.end())
                mRates[r.benchmark_name()] = it->second.value / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The rate of a run in MB/s, or a negative value when it did not run.
    double rate(const std::string& name) const {
        auto it = mRates.find(name);
        return it == mRates.end() ? -1.0 : it->second;
    }

private:
    std::map<std::string, double> mRates;
};

// One summary line: ours beside iconv and ICU, and the ratio to the faster
// of the two (the fair comparator); a rate that is missing prints as "-".
inline void printRateLine(const char* name, double ours, double iconvRate, double icuRate) {
    const double best = iconvRate > icuRate ? iconvRate : icuRate;
    const char* bestName = iconvRate > icuRate ? "iconv" : "ICU";
    if (ours < 0 || best <= 0)
        return;
    std::printf("%-22s %10.1f %10.1f %10.1f %8.2f  %s\n", name, ours, iconvRate, icuRate,
                ours / best, bestName);
}

inline void printRateHeader() {
    std::printf("\n%-22s %10s %10s %10s %8s  %s\n", "conversion", "ours MB/s", "iconv", "ICU",
                "ratio", "to the faster");
}
