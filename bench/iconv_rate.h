#pragma once
// Shared by the text conversion benchmarks: the comparators over the same
// bytes (glibc iconv, and ICU's converters, the faster on many texts); the
// rows are judged by the shared reporter's rates (ratio_reporter.h).

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.h"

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

// The rates of the runs (MB/s) are kept by the shared reporter.
using RateReporter = RatioReporter;
