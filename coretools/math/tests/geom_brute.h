#pragma once
// Brute-force minimisers and samplers for the geometry tests: a dense grid
// over a rectangle of two parameters refined around its best point, and the
// parameters where a sampled predicate changes along a segment.

#include <cmath>
#include <functional>
#include <vector>

namespace brute {

struct Min2 {
    double s, t, value;
};

// The minimum of f over [s0, s1] x [t0, t1]: a grid of n by n, then five
// refinements of a grid around the best point, each a tenth as wide.
inline Min2 minimize2(const std::function<double(double, double)>& f, double s0, double s1,
                      double t0, double t1, int n = 120) {
    Min2 best{s0, t0, f(s0, t0)};
    double ws = s1 - s0, wt = t1 - t0;
    double cs = (s0 + s1) / 2, ct = (t0 + t1) / 2;
    for (int round = 0; round < 7; ++round) {
        double lo_s = std::fmax(s0, cs - ws / 2), hi_s = std::fmin(s1, cs + ws / 2);
        double lo_t = std::fmax(t0, ct - wt / 2), hi_t = std::fmin(t1, ct + wt / 2);
        for (int i = 0; i <= n; ++i) {
            for (int j = 0; j <= n; ++j) {
                double s = lo_s + (hi_s - lo_s) * i / n, t = lo_t + (hi_t - lo_t) * j / n;
                double v = f(s, t);
                if (v < best.value) {
                    best = {s, t, v};
                }
            }
        }
        cs = best.s, ct = best.t;
        ws = 4 * (hi_s - lo_s) / n, wt = 4 * (hi_t - lo_t) / n;
    }
    return best;
}

// The parameters in [t0, t1] where inside(t) changes, each refined by
// bisection to about 1e-13 of the range.
inline std::vector<double> changes(const std::function<bool(double)>& inside, double t0, double t1,
                                   int n = 20000) {
    std::vector<double> out;
    bool prev = inside(t0);
    double tp = t0;
    for (int i = 1; i <= n; ++i) {
        double t = t0 + (t1 - t0) * i / n;
        bool cur = inside(t);
        if (cur != prev) {
            double a = tp, b = t;
            for (int k = 0; k < 60; ++k) {
                double m = (a + b) / 2;
                (inside(m) == prev ? a : b) = m;
            }
            out.push_back((a + b) / 2);
        }
        prev = cur;
        tp = t;
    }
    return out;
}

}  // namespace brute
