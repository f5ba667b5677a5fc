// The spin budget of the channel's waiting threads.

#include "vccommspin.h"

#include "vccomm/vconfcommqueue.h"

#include <sched.h>

#include <atomic>

namespace {

constexpr int64_t kDefaultSpinUs = 50;

std::atomic<int64_t> sSpinUs{-1};       // -1: the default
std::atomic<unsigned> sSpinSetting{0};  // counts the settings, so threads look again

// Whether this thread may run on more than one core; looked up once per
// thread (the threads of a queue or dispatcher inherit their creator's mask)
// and again after each setting of the spin.
bool manyCores() {
    thread_local unsigned seen = ~0u;
    thread_local bool many = false;
    const unsigned setting = sSpinSetting.load(std::memory_order_relaxed);
    if (seen != setting) {
        cpu_set_t set;
        CPU_ZERO(&set);
        many = sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
        seen = setting;
    }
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
    sSpinSetting.fetch_add(1);
}

int vcCommGetSpinMicroseconds() { return static_cast<int>(vccommspin::budgetUs()); }
