#pragma once
// Shared by the text conversion benchmarks: glibc iconv over the same bytes
// as the comparator, and a console reporter that keeps each run's rate in
// MB/s for a summary printed after the runs.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <map>
#include <string>
#include <vector>

inline void iconvRun(benchmark::State& state, const char* to, const char* from, const char* in,
                     std::size_t n) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::string out(n * 4 + 16, '\0');
    for (auto _ : state) {
        char* src = const_cast<char*>(in);
        std::size_t left = n;
        char* dst = out.data();
        std::size_t room = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &src, &left, &dst, &room) == static_cast<std::size_t>(-1))
            state.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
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
