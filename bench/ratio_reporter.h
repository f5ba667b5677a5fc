#pragma once
// Console reporter that keeps each benchmark's time, so a program can print
// the ratio of two benchmarks of the same run after they ran. It keeps the
// CPU time per iteration too: on a shared machine a single-threaded
// benchmark's wall time counts other programs' turns on the core.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
                cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;  // wall clock
    std::map<std::string, double> cpu;
};

// Prints "ratio <label> <a / b>"; nothing when either did not run.
inline void printRatio(const RatioReporter& r, const std::string& label, const std::string& a,
                       const std::string& b) {
    auto ia = r.times.find(a);
    auto ib = r.times.find(b);
    if (ia == r.times.end() || ib == r.times.end() || ib->second <= 0)
        return;
    std::printf("ratio %-34s %8.2f  (%s / %s)\n", label.c_str(), ia->second / ib->second, a.c_str(),
                b.c_str());
}
