// The hand-off sleep's futex calls (through winshim's call table).

#include "vccomm/vccommhandoff.h"

#include "winshim/syscall.h"

#include <linux/futex.h>

#include <climits>
#include <ctime>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is the atomic's own");

namespace {

uint32_t* word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

}  // namespace

void vcHandoffSleep::wakeAll() {
    mWakes.fetch_add(1);
    winshim::sys::futex(word(mWakes), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

void vcHandoffSleep::waitFor(uint32_t seen, int64_t microseconds) {
    if (microseconds <= 0)
        return;
    timespec t{};
    t.tv_sec = static_cast<time_t>(microseconds / 1000000);
    t.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
    // Woken, timed out, interrupted, or the counter moved before the call:
    // the caller tests again in every case.
    winshim::sys::futex(word(mWakes), FUTEX_WAIT_PRIVATE, seen, &t);
}
