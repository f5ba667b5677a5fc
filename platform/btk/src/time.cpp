/*
 * Keeps second-and-microsecond values normal, reads the current time, splits a time into calendar
 * fields and sleeps. The constructor does the normalising, and the compound operators build their
 * result through it, so carries and borrows are handled in one place. The current time comes from
 * an installed clock if there is one, else from CLOCK_REALTIME; a mutex guards the installed
 * clock, which is shared by the whole process.
 */
#include "btk/time.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

// ---------------------------------------------------------------------------
// btkTimeval
// ---------------------------------------------------------------------------

btkTimeval::btkTimeval(int64_t seconds, int64_t microseconds) {
    // Leaves the microseconds in 0..999999 for negative input too: (0, -1) divides to 0 s and -1
    // us, and the borrow below makes it -1 s and 999999 us.
    mSec = seconds + microseconds / 1000000;
    mUSec = microseconds % 1000000;
    if (mUSec < 0) {
        mUSec += 1000000;
        mSec -= 1;
    }
}

btkTimeval btkTimeval::FromMicroseconds(int64_t us) { return btkTimeval(0, us); }

// Rounds a part of a millisecond up: 1 us gives 1, and -1 us, held as -1 s and 999999 us, gives 0.
int64_t btkTimeval::ToMilliseconds() const { return mSec * 1000 + (mUSec + 999) / 1000; }

btkTimeval& btkTimeval::operator+=(const btkTimeval& o) {
    *this = btkTimeval(mSec + o.mSec, mUSec + o.mUSec);
    return *this;
}

btkTimeval& btkTimeval::operator-=(const btkTimeval& o) {
    *this = btkTimeval(mSec - o.mSec, mUSec - o.mUSec);
    return *this;
}

// ---------------------------------------------------------------------------
// Clock
// ---------------------------------------------------------------------------

namespace {

std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}

btkClock& installedClock() {
    static btkClock c;
    return c;
}

btkTime realNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return btkTime(ts.tv_sec, ts.tv_nsec / 1000);
}

struct tm fields(const btkTime& t, bool utc) {
    time_t secs = static_cast<time_t>(t.GetSeconds());
    struct tm out {};
    if (utc)
        gmtime_r(&secs, &out);
    else
        localtime_r(&secs, &out);
    return out;
}

}  // namespace

btkClock btkSetClock(btkClock clock) {
    std::lock_guard<std::mutex> lock(clockMutex());
    return std::exchange(installedClock(), std::move(clock));
}

btkTime btkTime::GetTickCount() {
    btkClock c;
    {
        std::lock_guard<std::mutex> lock(clockMutex());
        // The clock is copied under the lock but called after it is released, so a clock that
        // itself calls btkSetClock does not deadlock on this non-recursive mutex.
        c = installedClock();
    }
    return c ? c() : realNow();
}

int btkTime::GetYear(bool utc) const { return fields(*this, utc).tm_year + 1900; }
int btkTime::GetMonth(bool utc) const { return fields(*this, utc).tm_mon + 1; }
int btkTime::GetDayOfMonth(bool utc) const { return fields(*this, utc).tm_mday; }
int btkTime::GetHour(bool utc) const { return fields(*this, utc).tm_hour; }
int btkTime::GetMin(bool utc) const { return fields(*this, utc).tm_min; }
int btkTime::GetSec(bool utc) const { return fields(*this, utc).tm_sec; }

void btkSleep(const btkTimeval& span) {
    if (span.ToMicroseconds() > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(span.ToMicroseconds()));
}
