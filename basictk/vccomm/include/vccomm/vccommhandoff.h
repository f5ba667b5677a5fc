#pragma once
// The sleeping half of a hand-off between the channel's threads: a receiver
// that found nothing after its short spin sleeps here, counted; a sender
// that has published something (in an atomic the receiver's test reads)
// wakes it only when one sleeps.
//
// The sleep is a futex on a wake counter rather than a condition variable:
// a thread woken from a condition variable takes its mutex back marked as
// contended and so makes one more futex call (a wake of nobody) on every
// hand-off. Here a hand-off to a sleeper costs the sleeper's wait and the
// sender's wake, nothing else; the counter closes the gap between a
// sleeper's last test and its wait (a wake in between changes the counter
// and the wait returns at once).

#include <atomic>
#include <cstdint>

class vcHandoffSleep {
public:
    // Sleeps for at most `microseconds` unless ready() answers true;
    // answers ready() after waking (a wake may also come early).
    template <class Ready>
    bool sleepFor(int64_t microseconds, Ready&& ready) {
        mSleepers.fetch_add(1);  // before the last test: a sender sees it or we see its work
        const uint32_t seen = mWakes.load();
        if (!ready())
            waitFor(seen, microseconds);
        mSleepers.fetch_sub(1);
        return ready();
    }
    // After the sender's work is published: wakes the sleepers, if any.
    void wake() {
        if (mSleepers.load() != 0)
            wakeAll();
    }
    // Wakes whoever sleeps now or is about to (stops and wake-ups).
    void wakeAll();

private:
    // Waits while the counter still reads `seen`, for at most `microseconds`.
    void waitFor(uint32_t seen, int64_t microseconds);

    std::atomic<uint32_t> mWakes{0};
    std::atomic<int> mSleepers{0};
};
