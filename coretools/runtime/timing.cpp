// Timing, delays, sleeps, random numbers and guarded string copies.

#include "coretools/timing.h"

#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "btk/crt.h"
#include "btk/time.h"
#include "btk/uwin.h"
#include "winshim/process.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

// Takes the wall clock in seconds and microseconds and builds intervals, lap lines, delays and a
// random seed from it. Intervals come from one borrowing subtraction, and process CPU times are
// converted to the same pair. The lap functions share one stored mark: timing_init switches the
// display on and sets the mark, and each timing_lap prints the time since it and moves it forward.
// The sleeping functions each clamp or reject their argument before they block.
constexpr int kMicro = 1000000;

ct_timeval now() {
    // One clock reading supplies both fields; two readings could straddle a second and give a pair
    // that is off by almost a second.
    const btkTime t = btkTime::Now();
    return ct_timeval{t.GetSeconds(), static_cast<int>(t.GetMicroseconds())};
}

// a - b, borrowing a second when the microseconds go negative.
ct_timeval minus(const ct_timeval& a, const ct_timeval& b) {
    // For 10 s 200000 us minus 8 s 700000 us this gives 2 and -500000, which the borrow turns into
    // 1 s 500000 us. One borrow is enough while both inputs keep their microseconds in 0..999999.
    ct_timeval d{a.tv_sec - b.tv_sec, a.tv_usec - b.tv_usec};
    if (d.tv_usec < 0) {
        d.tv_usec += kMicro;
        --d.tv_sec;
    }
    return d;
}

// 100-ns units in the FILETIME layout Windows uses: low word x 1e-7 + high
// word x 429.4967296 seconds.
void fromFileTime(const FILETIME& ft, ct_timeval* tv) {
    // The high word's factor is 2^32 times 1e-7. A low word of 15000000 with a high word of 0
    // gives 1.5, stored as 1 s and 500000 us.
    const double seconds = ft.dwLowDateTime * 1e-7 + ft.dwHighDateTime * 429.4967296;
    tv->tv_sec = static_cast<long long>(seconds);
    tv->tv_usec = static_cast<int>((seconds - static_cast<double>(tv->tv_sec)) * 1e6);
}

int processTime(ct_timeval* tv, bool kernel) {
    if (!tv)
        return 0;
    FILETIME created{}, ended{}, kernelTime{}, userTime{};
    *tv = ct_timeval{0, 0};
    // If the query fails, the caller sees the zeros stored above, because the return value is 0
    // either way.
    if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernelTime, &userTime))
        fromFileTime(kernel ? kernelTime : userTime, tv);
    return 0;
}

// While this is false, timing_lap and timing_print_time do nothing; timing_mark and timing_elapsed
// work regardless.
std::atomic<bool> gTimingOn{false};
std::atomic<long long> gMarkSec{0};
std::atomic<int> gMarkUsec{0};

// Set by the first read_delay_clock call, whose seconds become the zero point for later readings.
std::atomic<bool> gDelayBaseSet{false};
std::atomic<long long> gDelayBase{0};

std::atomic<bool> gSeeded{false};

bool regressionDelayMode(int mode) {
    return mode == RUN_MODE_REGRESSION_A || mode == RUN_MODE_REGRESSION_B ||
           mode == RUN_MODE_REGRESSION_C || mode == RUN_MODE_REGRESSION_D;
}

}  // namespace

int get_time_of_day(ct_timeval* tv) {
    if (tv)
        *tv = now();
    return 0;
}

double time_of_day_seconds() {
    const ct_timeval t = now();
    return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6;
}

// Replaces the start time in tv with the time elapsed since it. The start is gone afterwards, so a
// second call on the same variable would subtract a duration, not a time of day.
int elapsed_since(ct_timeval* tv) {
    if (tv)
        *tv = minus(now(), *tv);
    return 0;
}

// Expects an interval, such as elapsed_since leaves behind, and not a time of day.
void print_elapsed_time(const ct_timeval* tv, const char* label) {
    if (!tv)
        return;
    mbs_printf("elapsed time for %s was %ld seconds, %ld microseconds\n", label ? label : "",
               static_cast<long>(tv->tv_sec), static_cast<long>(tv->tv_usec));
}

void print_frame_rate(const ct_timeval* tv, const char* label) {
    if (!tv)
        return;
    // The interval is taken as the length of a single frame, so 0 s 40000 us prints 25.000.
    const double seconds = static_cast<double>(tv->tv_sec) + tv->tv_usec / 1e6;
    mbs_printf("frames per second for %s was %.3lf\n", label ? label : "", 1.0 / seconds);
}

int get_process_kernel_time(ct_timeval* tv) { return processTime(tv, true); }

int get_process_user_time(ct_timeval* tv) { return processTime(tv, false); }

// ---------------------------------------------------------------- timing display

void timing_init() {
    // Only the presence of the variable counts; its value is not looked at.
    if (!btk_getenv("KDX_DISPLAY_TIMING"))
        return;
    // Must come before the timing_print_time call below, which prints nothing while the flag is
    // off.
    gTimingOn.store(true);
    const ct_timeval t = now();
    gMarkSec.store(t.tv_sec);
    gMarkUsec.store(t.tv_usec);
    timing_print_time("\nRunning Application");
}

// With set nonzero, stores the given mark, a null part counting as 0. Otherwise it hands out the
// old mark and then restarts the mark at the current time, so even a plain read changes state.
void timing_mark(int set, long long* seconds, int* microseconds) {
    if (set) {
        gMarkSec.store(seconds ? *seconds : 0);
        gMarkUsec.store(microseconds ? *microseconds : 0);
        return;
    }
    if (seconds)
        *seconds = gMarkSec.load();
    if (microseconds)
        *microseconds = gMarkUsec.load();
    const ct_timeval t = now();
    gMarkSec.store(t.tv_sec);
    gMarkUsec.store(t.tv_usec);
}

// Reports the time since the mark and the reading it was computed from, without moving the mark.
// Each output may be null.
void timing_elapsed(long long* sec_out, int* usec_out, long long* now_sec_out, int* now_usec_out) {
    const ct_timeval t = now();
    const ct_timeval d = minus(t, ct_timeval{gMarkSec.load(), gMarkUsec.load()});
    if (sec_out)
        *sec_out = d.tv_sec;
    if (usec_out)
        *usec_out = d.tv_usec;
    if (now_sec_out)
        *now_sec_out = t.tv_sec;
    if (now_usec_out)
        *now_usec_out = t.tv_usec;
}

void timing_lap(const char* label, const char* note) {
    if (!gTimingOn.load())
        return;
    long long seconds = 0, nowSec = 0;
    int micro = 0, nowUsec = 0;
    timing_elapsed(&seconds, &micro, &nowSec, &nowUsec);
    // Microseconds are cut, not rounded, to milliseconds: 2 s 345678 us prints as 2.345.
    spg_printf("%27s: %3ld.%03ld seconds: %s\n", label ? label : "", static_cast<long>(seconds),
               static_cast<long>(micro / 1000), note ? note : "");
    // The mark moves to the reading used for this lap, not to a fresh one, so the time spent
    // printing falls into the next lap and no time is lost between laps.
    gMarkSec.store(nowSec);
    gMarkUsec.store(nowUsec);
}

void timing_print_time(const char* label) {
    if (!gTimingOn.load())
        return;
    const ct_timeval t = now();
    // Dividing by 10000 leaves hundredths of a second, hence the two digits.
    spg_printf("%s, time is %ld.%02ld seconds.\n", label ? label : "", static_cast<long>(t.tv_sec),
               static_cast<long>(t.tv_usec / 10000));
}

// ---------------------------------------------------------------- delays and sleeps

int read_delay_clock(delay_clock_reading* reading) {
    if (!reading)
        return -1;
    const long long seconds = btkTime::Now().GetSeconds();
    // exchange returns the old flag, so a single caller stores the base. That first reading yields
    // 0 milliseconds.
    if (!gDelayBaseSet.exchange(true))
        gDelayBase.store(seconds);
    const std::clock_t ticks = std::clock();
    if (ticks == static_cast<std::clock_t>(-1))
        return -1;
    // Built from whole seconds, so it moves in steps of 1000: three seconds after the base it is
    // 3000.
    reading->milliseconds = static_cast<int>((seconds - gDelayBase.load()) * 1000);
    reading->ticks = static_cast<int>(ticks / (CLOCKS_PER_SEC / 1000));
    reading->reserved1 = 0;
    reading->reserved2 = 0;
    return reading->milliseconds;
}

// Returns 0 after the delay or when a regression mode skips it, and -1 for a negative request or
// an unreadable clock. Overlong requests are shortened, not refused.
int spg_delay(int tenths) {
    if (tenths < 0)
        return -1;
    const int mode = get_run_mode();
    if (tenths > SPG_DELAY_MAX_TENTHS) {
        if (mode != 0)
            spg_printf("spg_delay: More than a 3 second delay requested.\n");
        tenths = SPG_DELAY_MAX_TENTHS;
    }
    if (regressionDelayMode(mode))
        return 0;
    delay_clock_reading first{};
    if (read_delay_clock(&first) < 0)
        return -1;
    // In the hundredths mode the same argument counts hundredths of a second, so the wait is ten
    // times shorter.
    const int divisor = mode == RUN_MODE_DELAY_HUNDREDTHS ? 100 : 10;
    // Adding half the divisor rounds to the nearest millisecond. A request of 5 gives 5005 / 10 =
    // 500 ms, or 5050 / 100 = 50 ms in the hundredths mode.
    const long long target = (tenths * 1000LL + divisor / 2) / divisor;
    // Sleeps the span on the monotonic clock instead of spinning on the
    // clock readings.
    std::this_thread::sleep_for(std::chrono::milliseconds(target));
    return 0;
}

int sleep_seconds(int n) {
    if (n > 0)
        Sleep(static_cast<DWORD>(n) * 1000u);
    return n;
}

int sleep_microseconds(long long us) {
    // Whole milliseconds only: 2500 us sleeps 2 ms, and anything below 1000 us returns without
    // sleeping.
    if (us >= 1000)
        Sleep(static_cast<DWORD>(us / 1000));
    return 1;
}

int sleep_time(long long seconds, long long microseconds) {
    if (seconds < 0 || microseconds < 0 || (seconds == 0 && microseconds == 0))
        return 0;
    // The cap keeps the seconds' share at 1000000000 ms, which fits the 32-bit DWORD that Sleep
    // takes.
    if (seconds > 1000000)
        seconds = 1000000;
    long long ms = seconds * 1000 + microseconds / 1000;
    // A request of 1 to 999 us is raised to 1 ms, because Sleep(0) only gives up the time slice.
    if (ms < 1)
        ms = 1;
    Sleep(static_cast<DWORD>(ms));
    return 1;
}

// ---------------------------------------------------------------- random numbers

int random_seed_value() {
    ct_timeval t{};
    get_time_of_day(&t);
    // The remainders keep the sum within an int: at most 99999 * 4096 + 99999 = 409695903.
    return static_cast<int>((t.tv_sec % 100000) * 4096 + (t.tv_usec % 100000));
}

int random_int32() {
    // Seeds on the first call only. Reseeding on each call could repeat values, since calls close
    // together may see the same clock reading.
    if (!gSeeded.exchange(true))
        std::srand(static_cast<unsigned>(random_seed_value()));
    // Unsigned, so that the shift below drops the upper bits instead of overflowing a signed int.
    const unsigned high = static_cast<unsigned>(std::rand());
    const unsigned low = static_cast<unsigned>(std::rand());
    return static_cast<int>((high << 16) | low);
}

// ---------------------------------------------------------------- strings

int copy_string_if_fits(const char* src, int size, char* dst) {
    if (!dst)
        return 1;
    // The length must stay below size to leave room for the terminator: with size 4, "abc" is
    // copied and "abcd" is refused. A refused copy leaves an empty string, never a truncated one,
    // and returns 1.
    if (!src || size <= 0 || std::strlen(src) >= static_cast<size_t>(size)) {
        if (size > 0)
            dst[0] = 0;
        return 1;
    }
    std::memcpy(dst, src, std::strlen(src) + 1);
    return 0;
}
