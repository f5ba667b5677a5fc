/*
 * Puts a static function in place of "madvise" through winshim; it appends each call to the active
 * recorder and then forwards it to the real function. The active recorder and the real function
 * are static, because a static function has no object of its own to find them through.
 */
#pragma once
// Records the base library's madvise calls (where and how many bytes) while
// it lives, passing each on to the system. One recorder at a time.

#include "winshim/syscall.h"

#include <cstddef>
#include <mutex>
#include <vector>

struct MadviseCall {
    const char* start;
    std::size_t bytes;
};

class MadviseRecorder {
public:
    MadviseRecorder() = default;
    // Clears the pointer while the override member still exists, so a call arriving in between is
    // forwarded but not recorded.
    ~MadviseRecorder() {
        std::lock_guard<std::mutex> lock(sMutex);
        sActive = nullptr;
    }
    MadviseRecorder(const MadviseRecorder&) = delete;
    MadviseRecorder& operator=(const MadviseRecorder&) = delete;

    std::vector<MadviseCall> calls() const {
        std::lock_guard<std::mutex> lock(sMutex);
        return mCalls;
    }
    std::size_t bytes() const {
        std::size_t total = 0;
        for (const MadviseCall& c : calls())
            total += c.bytes;
        return total;
    }

private:
    using Madvise = int(void*, std::size_t, int);

    static int record(void* start, std::size_t bytes, int advice) {
        {
            std::lock_guard<std::mutex> lock(sMutex);
            if (sActive)
                sActive->mCalls.push_back({static_cast<const char*>(start), bytes});
        }
        // Forwarded after the lock is released, so the mutex is not held during the real call.
        return sReal(start, bytes, advice);
    }
    bool install() {
        sReal = reinterpret_cast<Madvise*>(winshim::sys::getSystemCall("madvise"));
        std::lock_guard<std::mutex> lock(sMutex);
        sActive = this;
        return true;
    }

    static inline std::mutex sMutex;
    static inline MadviseRecorder* sActive = nullptr;
    static inline Madvise* sReal = nullptr;
    std::vector<MadviseCall> mCalls;
    // Members initialise in declaration order: install() fills sReal before mOverride exists,
    // otherwise record() could call a null pointer.
    bool mInstalled = install();  // before the override takes the calls
    winshim::sys::ScopedOverride mOverride{"madvise", &record};
};
