#pragma once
// Time values of the base library.
//
// `btkTimeval` is a span (whole seconds plus microseconds, always normalised
// so that 0 <= microseconds < 1,000,000); `btkTime` is a moment on the wall
// clock with microsecond resolution. Moment - moment gives a span; moment +/-
// span gives a moment. Seconds are 64-bit, so a "no limit" span of
// 2147483647 s can be added to the current time without overflow.
//
// The current time comes from a replaceable clock (`btkSetClock`) so tests can
// pin deadlines and calendar fields; sleeping always uses the real clock.

#include <cstdint>
#include <functional>

class btkTimeval {
public:
    btkTimeval() = default;
    explicit btkTimeval(int64_t seconds, int64_t microseconds = 0);

    static btkTimeval FromMicroseconds(int64_t us);
    static btkTimeval FromMilliseconds(int64_t ms) { return FromMicroseconds(ms * 1000); }

    int64_t GetSec() const { return mSec; }
    int64_t GetUSec() const { return mUSec; }
    int64_t ToMicroseconds() const { return mSec * 1000000 + mUSec; }
    int64_t ToMilliseconds() const;  // rounded up, so a short wait is never 0 ms

    btkTimeval& operator+=(const btkTimeval& o);
    btkTimeval& operator-=(const btkTimeval& o);
    friend btkTimeval operator+(btkTimeval a, const btkTimeval& b) { return a += b; }
    friend btkTimeval operator-(btkTimeval a, const btkTimeval& b) { return a -= b; }
    friend auto operator<=>(const btkTimeval&, const btkTimeval&) = default;
    friend bool operator==(const btkTimeval&, const btkTimeval&) = default;

private:
    int64_t mSec = 0;   // may be negative for a negative span
    int64_t mUSec = 0;  // 0..999999
};

class btkTime {
public:
    btkTime() = default;  // the epoch (1970-01-01 00:00:00 UTC)
    explicit btkTime(int64_t secondsSinceEpoch, int64_t microseconds = 0)
        : mSinceEpoch(secondsSinceEpoch, microseconds) {}

    // The current time from the installed clock.
    static btkTime GetTickCount();
    static btkTime Now() { return GetTickCount(); }

    int64_t GetSeconds() const { return mSinceEpoch.GetSec(); }  // whole seconds since the epoch
    int64_t GetMicroseconds() const { return mSinceEpoch.GetUSec(); }
    btkTimeval SinceEpoch() const { return mSinceEpoch; }

    // Calendar fields. `utc` false (the form callers use) gives local time,
    // true universal time. Month counts from 1, day of month from 1.
    int GetYear(bool utc = false) const;
    int GetMonth(bool utc = false) const;
    int GetDayOfMonth(bool utc = false) const;
    int GetHour(bool utc = false) const;
    int GetMin(bool utc = false) const;
    int GetSec(bool utc = false) const;

    btkTime& operator+=(const btkTimeval& d) {
        mSinceEpoch += d;
        return *this;
    }
    btkTime& operator-=(const btkTimeval& d) {
        mSinceEpoch -= d;
        return *this;
    }
    friend btkTime operator+(btkTime t, const btkTimeval& d) { return t += d; }
    friend btkTime operator-(btkTime t, const btkTimeval& d) { return t -= d; }
    friend btkTimeval operator-(const btkTime& a, const btkTime& b) {
        return a.mSinceEpoch - b.mSinceEpoch;
    }
    friend auto operator<=>(const btkTime&, const btkTime&) = default;
    friend bool operator==(const btkTime&, const btkTime&) = default;

private:
    btkTimeval mSinceEpoch;
};

// Replaces the clock behind btkTime::GetTickCount; an empty function restores
// the real wall clock. Answers the clock it replaces.
using btkClock = std::function<btkTime()>;
btkClock btkSetClock(btkClock clock);

// Sleeps the calling thread for the span (nothing for a span <= 0).
void btkSleep(const btkTimeval& span);
