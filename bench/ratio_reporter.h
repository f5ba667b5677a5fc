#pragma once
// The one way the benchmark programs judge a row: ours beside a comparator,
// each repeated at least kRepetitions times in random interleaved order (so
// a loaded machine's slow spells fall on both sides alike), the ratio taken
// per repetition and printed as its median with its spread, then the goal and
// the verdict ("met", "NOT met", or "informs only" for a row without a goal).
//
// RatioReporter is the console reporter that keeps every repetition's time
// of each benchmark (wall clock and this process's CPU time: on a shared
// machine a single-threaded benchmark's wall time counts other programs'
// turns on the core); initInterleaved() asks Google Benchmark for the
// repetitions. Programs that time by hand (child processes, rounds of their
// own) run their sides with runInterleaved() and print with printJudged().

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Fewer samples than this judge nothing.
inline constexpr int kRepetitions = 5;

// A row's goal: ours / comparator at most (or at least) a value, or none.
struct Goal {
    enum Kind { kNone, kAtMost, kAtLeast };
    Kind kind = kNone;
    double value = 0;
    static Goal atMost(double v) { return {kAtMost, v}; }
    static Goal atLeast(double v) { return {kAtLeast, v}; }
    static Goal none() { return {}; }
};

// Median, least and greatest of a list of samples; n is their count.
struct Spread {
    double median = 0, min = 0, max = 0;
    int n = 0;
};

inline Spread spreadOf(std::vector<double> v) {
    Spread s;
    s.n = static_cast<int>(v.size());
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    s.median = v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
    s.min = v.front();
    s.max = v.back();
    return s;
}

// "12.3 us" and the like, for a time in nanoseconds.
inline std::string formatNs(double ns) {
    char b[32];
    if (ns >= 1e9)
        std::snprintf(b, sizeof b, "%.3g s", ns / 1e9);
    else if (ns >= 1e6)
        std::snprintf(b, sizeof b, "%.3g ms", ns / 1e6);
    else if (ns >= 1e3)
        std::snprintf(b, sizeof b, "%.3g us", ns / 1e3);
    else
        std::snprintf(b, sizeof b, "%.3g ns", ns);
    return b;
}

// Prints one row: its label, our figure, the comparator's name and figure,
// the ratio's median [min-max] over its samples, the goal and the verdict. A
// row with a goal but fewer than kRepetitions samples is not judged.
inline void printJudged(const std::string& label, const std::string& ours,
                        const std::string& comparator, const std::string& theirs,
                        const std::vector<double>& ratios, Goal goal) {
    const Spread s = spreadOf(ratios);
    if (s.n == 0) {
        std::printf("row %-44s did not run\n", label.c_str());
        return;
    }
    std::printf("row %-44s ours %-10s %s %-10s ratio %.2f [%.2f-%.2f] n=%d", label.c_str(),
                ours.c_str(), comparator.c_str(), theirs.c_str(), s.median, s.min, s.max, s.n);
    if (goal.kind == Goal::kNone)
        std::printf("  goal: none  informs only\n");
    else if (s.n < kRepetitions)
        std::printf("  goal %s %.2f  informs only (fewer than %d samples)\n",
                    goal.kind == Goal::kAtMost ? "<=" : ">=", goal.value, kRepetitions);
    else {
        const bool met =
            goal.kind == Goal::kAtMost ? s.median <= goal.value : s.median >= goal.value;
        std::printf("  goal %s %.2f  %s\n", goal.kind == Goal::kAtMost ? "<=" : ">=", goal.value,
                    met ? "met" : "NOT met");
    }
}

// Runs each side once per round, `rounds` rounds, the order of the sides
// rotating from round to round; answers each side's samples (whatever each
// side answers: seconds, CPU time, a rate). A side answering a negative value
// failed: its sample is left out.
inline std::vector<std::vector<double>> runInterleaved(
    int rounds, const std::vector<std::function<double()>>& sides) {
    std::vector<std::vector<double>> out(sides.size());
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(r)) % sides.size();
            const double v = sides[i]();
            if (v >= 0)
                out[i].push_back(v);
        }
    return out;
}

// Per-sample ratios a[i] / b[i] of two sides' samples taken in the same
// rounds.
inline std::vector<double> pairedRatios(const std::vector<double>& a,
                                        const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (b[i] > 0)
            r.push_back(a[i] / b[i]);
    return r;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Every repetition is kept; the console shows each benchmark's median
    // and spread once the repetitions ran (or the one run when there is one).
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                const std::string name = r.benchmark_name();
                const double toNs = 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
                wallRuns[name].push_back(r.GetAdjustedRealTime() * toNs);
                cpuRuns[name].push_back(r.GetAdjustedCPUTime() * toNs);
                times[name] = spreadOf(wallRuns[name]).median / toNs;
                cpu[name] = spreadOf(cpuRuns[name]).median / toNs;
                auto bps = r.counters.find("bytes_per_second");
                if (bps != r.counters.end())
                    rateRuns[name].push_back(bps->second.value / 1e6);
            }
            if (r.run_type == Run::RT_Aggregate
                    ? r.aggregate_name == "median" || r.aggregate_name == "cv"
                    : r.repetitions <= 1 || r.error_occurred)
                shown.push_back(r);
        }
        ConsoleReporter::ReportRuns(shown);
    }
    // Medians over the repetitions, in the benchmarks' time unit.
    std::map<std::string, double> times;  // wall clock
    std::map<std::string, double> cpu;
    // Every repetition in nanoseconds, in the order they ran; rates (MB/s)
    // of the benchmarks that count their bytes.
    std::map<std::string, std::vector<double>> wallRuns, cpuRuns, rateRuns;

    // The median rate of a benchmark in MB/s, or a negative value when it did
    // not run.
    double rate(const std::string& name) const {
        auto it = rateRuns.find(name);
        return it == rateRuns.end() ? -1.0 : spreadOf(it->second).median;
    }
};

// Which clock a row is judged by: wall time for rows whose work spans
// threads, processes or waits; CPU time for one thread's work.
enum class Clock { kWall, kCpu };

// Judges ours against theirs, two benchmarks of the same run: the ratio of
// repetition i of one to repetition i of the other, for every i.
inline void printRow(const RatioReporter& r, const std::string& label, const std::string& ours,
                     const std::string& comparator, const std::string& theirs, Goal goal,
                     Clock clock = Clock::kWall) {
    const auto& runs = clock == Clock::kCpu ? r.cpuRuns : r.wallRuns;
    auto a = runs.find(ours);
    auto b = runs.find(theirs);
    if (a == runs.end() || b == runs.end()) {
        std::printf("row %-44s did not run\n", label.c_str());
        return;
    }
    printJudged(label, formatNs(spreadOf(a->second).median), comparator,
                formatNs(spreadOf(b->second).median), pairedRatios(a->second, b->second), goal);
}

// A row without a goal, its comparator named by the label's part after " / "
// (or by its benchmark): printRow with Goal::none(), by wall time.
inline void printRatio(const RatioReporter& r, const std::string& label, const std::string& ours,
                       const std::string& theirs) {
    const std::size_t slash = label.find(" / ");
    printRow(r, label, ours, slash == std::string::npos ? theirs : label.substr(slash + 3), theirs,
             Goal::none());
}

// Judges a rate row: ours beside the faster of its comparators (each a
// display name and a benchmark), repetition by repetition; the ratio is
// ours / the faster's rate (higher is better), and the comparator named is
// the faster by median.
inline void printRateRow(const RatioReporter& r, const std::string& label, const std::string& ours,
                         const std::vector<std::pair<std::string, std::string>>& comparators,
                         Goal goal) {
    auto a = r.rateRuns.find(ours);
    std::vector<double> best;
    std::string bestName;
    double bestMedian = -1;
    for (const auto& [display, bench] : comparators) {
        auto it = r.rateRuns.find(bench);
        if (it == r.rateRuns.end())
            continue;
        if (best.empty())
            best = it->second;
        for (std::size_t i = 0; i < best.size() && i < it->second.size(); ++i)
            best[i] = std::max(best[i], it->second[i]);
        const double m = spreadOf(it->second).median;
        if (m > bestMedian) {
            bestMedian = m;
            bestName = display;
        }
    }
    if (a == r.rateRuns.end() || best.empty()) {
        std::printf("row %-44s did not run\n", label.c_str());
        return;
    }
    char o[32], t[32];
    std::snprintf(o, sizeof o, "%.1f MB/s", spreadOf(a->second).median);
    std::snprintf(t, sizeof t, "%.1f MB/s", spreadOf(best).median);
    printJudged(label, o, bestName, t, pairedRatios(a->second, best), goal);
}

// Initialises Google Benchmark with kRepetitions repetitions in random
// interleaved order and 0.1 s a repetition (the single run's 0.5 s, spread
// over the repetitions); flags given on the command line come later and win.
inline void initInterleaved(int argc, char** argv) {
    static std::vector<std::string> defaults = {
        "--benchmark_repetitions=" + std::to_string(kRepetitions),
        "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.1"};
    static std::vector<char*> args;
    args.push_back(argv[0]);
    for (std::string& d : defaults)
        args.push_back(d.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
}

// The header of the rows, printed once before them.
inline void printRowsHeader() {
    std::printf(
        "\nrows: ours beside its comparator, ratio = ours / comparator (time; a rate "
        "row says so),\nmedian [min-max] over interleaved repetitions\n");
}
