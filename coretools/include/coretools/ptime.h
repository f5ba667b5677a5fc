#pragma once
// Area runtime: the core's portable broken-down time.

// The first six fields have the meaning and order of struct tm.
struct ptime {
    int tm_sec;
    int tm_min;
    int tm_hour;
    int tm_mday;      // 1..31
    int tm_mon;       // 0..11
    int tm_year;      // years since 1900
    int tm_is_local;  // 1 local time, 0 UTC
};

// The UTC time of `t` (seconds since 1970) into out.
void ptime_from_gmt(ptime* out, long long t);
