// The spin budget of the channel's waiting threads.

#include "vccommspin.h"

#include "vccomm/vconfcommqueue.h"

#include <sched.h>

#include <atomic>

namespace {

constexpr int64_t kDefaultSpinUs = 50;

std::atomic<int64_t> sSpinUs{-1};  // -1: the default

// Whether this thread may run on more than one core; looked up once per
// thread (the threads of a queue or dispatcher inherit their creator's mask).
bool manyCores() {
    thread_local const bool many = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0)
            return false;
        return CPU_COUNT(&set) > 1;
    }();
    return many;
}

}  // namespace

namespace vccommspin {

int64_t budgetUs() {
    const int64_t set = sSpinUs.load(std::memory_order_relaxed);
    const int64_t us = set < 0 ? kDefaultSpinUs : set;
    return us > 0 && manyCores() ? us : 0;
}

}  // namespace vccommspin

void vcCommSetSpinMicroseconds(int microseconds) {
    sSpinUs.store(microseconds < 0 ? -1 : microseconds > 1000 ? 1000 : microseconds);
}

int vcCommGetSpinMicroseconds() { return static_cast<int>(vccommspin::budgetUs()); }
