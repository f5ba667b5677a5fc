#pragma once
// The sleeping half of a hand-off between the channel's threads: a receiver
// that found nothing after its short spin sleeps here, counted; a sender
// that has published something (in an atomic the receiver's test reads)
// wakes it only when one sleeps, with no lock of the queue held, so the
// woken thread does not wait for a lock its waker still holds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class vcHandoffSleep {
public:
    // Sleeps for at most `microseconds` unless ready() answers true;
    // answers ready() after waking.
    template <class Ready>
    bool sleepFor(int64_t microseconds, Ready&& ready) {
        std::unique_lock<std::mutex> lock(mMutex);
        mSleepers.fetch_add(1);  // before the last test: a sender sees it or we see its work
        if (!ready())
            mWoken.wait_for(lock, std::chrono::microseconds(microseconds));
        mSleepers.fetch_sub(1);
        return ready();
    }
    // After the sender's work is published: wakes the sleepers, if any.
    void wake() {
        if (mSleepers.load() != 0)
            wakeAll();
    }
    // Wakes whoever sleeps now or is about to (stops and wake-ups).
    void wakeAll() {
        { std::lock_guard<std::mutex> lock(mMutex); }  // a sleeper between its test and its wait
        mWoken.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mWoken;
    std::atomic<int> mSleepers{0};
};
