#pragma once
// The time a deterministic fuzz run may take: the run stops at its input
// count or when the budget is spent, whichever comes first, so a slow build
// (sanitizers, a loaded machine) runs fewer inputs instead of timing out.
// The budget is 10 s of wall time; FUZZ_RUN_SECONDS sets another.

#include <chrono>
#include <cstdlib>

class FuzzBudget {
public:
    FuzzBudget() {
        double seconds = 10;
        if (const char* text = std::getenv("FUZZ_RUN_SECONDS")) {
            const double asked = std::strtod(text, nullptr);
            if (asked > 0)
                seconds = asked;
        }
        mEnd = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    // Looks at the clock every 16th call only: inputs are short.
    bool spent() { return (++mCalls & 15) == 0 && Clock::now() >= mEnd; }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point mEnd;
    unsigned mCalls = 0;
};
