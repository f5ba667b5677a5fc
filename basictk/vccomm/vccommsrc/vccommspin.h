#pragma once
// Hand-offs between the channel's threads: a receiver that is about to look
// at a queue spins on it for a short, bounded while before it sleeps, and a
// sender wakes it (a system call) only when it really sleeps. Between two
// busy cores a hand-off is then a cache-line transfer instead of a futex
// wake and a context switch.
//
// The spin is off for a thread that may run on one core only: there it
// would only keep the thread it waits for off the core.

#include <chrono>
#include <cstdint>

namespace vccommspin {

// How long a waiting thread of this process may spin before it sleeps, in
// microseconds: 0 on a single core.
int64_t budgetUs();

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// How one waiter's recent spins went (one per thread and place of waiting).
// After a few spins in a row that ended with nothing to take (the answer
// takes longer than the budget, or the cores are busy), the waiter goes to
// sleep at once and spins again only now and then, to see whether
// hand-offs have become quick again: a spin that never succeeds is only CPU
// taken from the host.
class Gauge {
public:
    bool shouldSpin() noexcept { return mMisses < kMissLimit || ++mSkipped % kProbeEvery == 0; }
    void record(bool hit) noexcept {
        if (hit)
            mMisses = 0;
        else if (mMisses < kMissLimit)
            ++mMisses;
    }

private:
    static constexpr int kMissLimit = 4;
    static constexpr unsigned kProbeEvery = 16;
    int mMisses = 0;
    unsigned mSkipped = 0;
};

// Spins until ready() answers true, for at most `maxUs` (clipped to the
// budget); answers ready()'s last answer. With a gauge, a waiter whose
// recent spins came to nothing does not spin.
template <class Ready>
bool spinUntil(int64_t maxUs, Ready&& ready, Gauge* gauge = nullptr) {
    if (ready())
        return true;
    const int64_t budget = budgetUs();
    const int64_t us = maxUs < budget ? maxUs : budget;
    if (us <= 0 || (gauge != nullptr && !gauge->shouldSpin()))
        return false;
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::microseconds(us);
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            relax();
            if (ready()) {
                if (gauge != nullptr)
                    gauge->record(true);
                return true;
            }
        }
        if (Clock::now() >= end) {
            const bool hit = ready();
            if (gauge != nullptr)
                gauge->record(hit);
            return hit;
        }
    }
}

}  // namespace vccommspin
