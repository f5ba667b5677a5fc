#pragma once
// The time a deterministic fuzz run may take, for runs by hand: with
// FUZZ_RUN_SECONDS set to a positive number the run stops at its input count
// or when those seconds of wall time are spent, whichever comes first, and
// says so when the time cut it short. Unset (as in CI and the test suite),
// the run is bounded by its count alone, so one tree always runs the same
// inputs.

#include <chrono>
#include <cstdio>
#include <cstdlib>

class FuzzBudget {
public:
    FuzzBudget() {
        if (const char* text = std::getenv("FUZZ_RUN_SECONDS")) {
            const double asked = std::strtod(text, nullptr);
            if (asked > 0) {
                mBounded = true;
                mEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(asked));
            }
        }
    }
    // Looks at the clock every 16th call only: inputs are short.
    bool spent() {
        if (!mBounded || (++mCalls & 15) != 0 || Clock::now() < mEnd)
            return false;
        mSpent = true;
        return true;
    }
    // After the run: says that the budget, not the count, ended it.
    void report(long done, long asked) const {
        if (mSpent)
            std::printf("stopped by FUZZ_RUN_SECONDS after %ld of %ld inputs\n", done, asked);
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point mEnd;
    unsigned mCalls = 0;
    bool mBounded = false;
    bool mSpent = false;
};
