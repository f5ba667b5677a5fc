#pragma once
// Per-iteration timing for the round-trip benchmarks: each iteration is timed
// on its own (register the benchmark with UseManualTime), so every measure
// has its p50 and p99, kept as the counters "p50_us" and "p99_us".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

// Runs body once per iteration, timing each, after prepare (not timed).
// Either answers false on a failed call, which ends the run with an error.
template <class Body, class Prepare>
void timed(benchmark::State& state, Body&& body, Prepare&& prepare) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> us;
    for (auto _ : state) {
        if (!prepare()) {
            state.SkipWithError("call failed");
            return;
        }
        const auto start = Clock::now();
        if (!body()) {
            state.SkipWithError("call failed");
            return;
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        us.push_back(s * 1e6);
    }
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    auto at = [&](double q) {
        return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

template <class Body>
void timed(benchmark::State& state, Body&& body) {
    timed(state, std::forward<Body>(body), [] { return true; });
}
