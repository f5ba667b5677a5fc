#pragma once
// Area runtime: timing, delays, sleeps, random numbers and guarded string copies.
//
// The current time comes from the base library's clock (btkSetClock), so tests can pin it;
// sleeps and delays use the real clock. The timing display, the delay clock's base and the
// random seed flag are process-wide values.

// A time value: whole seconds (64-bit, so it holds times past 2038) and microseconds
// 0..999,999.
struct ct_timeval {
    long long tv_sec;
    int tv_usec;
};

// A reading of the delay clock: milliseconds since the first reading (from whole seconds),
// the C runtime's clock() ticks in milliseconds, two zeros.
struct delay_clock_reading {
    int milliseconds;
    int ticks;
    int reserved1;
    int reserved2;
};

constexpr int SPG_DELAY_MAX_TENTHS = 30;

// Seconds and microseconds of one clock reading; 0.
int get_time_of_day(ct_timeval* tv);
double time_of_day_seconds();
// Replaces tv by now minus tv; 0.
int elapsed_since(ct_timeval* tv);
void print_elapsed_time(const ct_timeval* tv, const char* label);
void print_frame_rate(const ct_timeval* tv, const char* label);
int get_process_kernel_time(ct_timeval* tv);  // 0
int get_process_user_time(ct_timeval* tv);    // 0

// The timing display, switched on by KDX_DISPLAY_TIMING.
void timing_init();
void timing_mark(int set, long long* seconds, int* microseconds);
void timing_elapsed(long long* sec_out, int* usec_out, long long* now_sec_out, int* now_usec_out);
void timing_lap(const char* label, const char* note);
void timing_print_time(const char* label);

// Waits `tenths` tenths of a second (at most 3 s); at once in the regression run modes. 0, or
// -1 for a negative argument or a clock failure.
int spg_delay(int tenths);
int read_delay_clock(delay_clock_reading* reading);  // the milliseconds field, or -1

int sleep_seconds(int n);              // n
int sleep_microseconds(long long us);  // 1
// 1 slept (at least 1 ms; seconds above 1,000,000 taken as 1,000,000), 0 for a negative
// argument or both 0.
int sleep_time(long long seconds, long long microseconds);

int random_seed_value();
// Two values of the C runtime's generator (seeded once per process) as one 32-bit number.
int random_int32();

// 0 copied; 1 when src does not fit below `size` bytes (dst emptied).
int copy_string_if_fits(const char* src, int size, char* dst);
