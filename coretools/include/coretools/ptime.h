#pragma once
// Area runtime: dates and times: the portable broken-down time, the packed local time, date
// templates and stamps.
//
// Times are 64-bit seconds since 1970, so dates after January 2038 convert; nothing before
// 1970 is converted. The current time comes from the base library's clock (btkSetClock), plus
// the offset of set_clock_offset. Caches, slots and static records are for one thread at a
// time.

#include "coretools/cttypes.h"

#include <cstdint>
#include <ctime>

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

// A local time with an optional zone offset (ten bytes).
struct packed_time {
    std::uint8_t sec;
    std::uint8_t min;
    std::uint8_t hour;
    std::uint8_t mday;
    std::uint8_t mon;  // 0..11
    std::uint8_t isdst;
    std::uint16_t year;  // years since 1900
    std::int16_t zone;   // minutes; PACKED_ZONE_UNKNOWN when no offset is known
} __attribute__((packed));

constexpr int PACKED_ZONE_UNKNOWN = 9999;
constexpr int DATE_FORMAT_MAX = 80;  // units of a template

// ---------------------------------------------------------------- templates
// Default templates.
constexpr const char* DEFAULT_DATE_FORMAT = "%dd-%Mmm-%yy";
constexpr const char* DEFAULT_DATETIME_FORMAT = "%dd-%Mmm-%yy %Hh:%mi:%ss %PM";
constexpr const char* DEFAULT_DATETIME_FORMAT_JA = "%yyyy/%mm/%dd %hh:%mi:%ss";

// The date template (the date-format option, else the default) into out (81 units).
void get_date_format(wchar16* out);
const wchar16* get_date_format_static();
// Stores up to 80 units of the date-time template; null or empty restores the default.
void set_datetime_format(void* ignored, const wchar16* format);
// The stored date-time template, else the default for the current language.
void get_datetime_format(wchar16* out);
const wchar16* get_datetime_format_static();

// Renders a date (month 1..12, day 1..31) and, with with_time, a time through a template
// (tokens at '%': yyyy yy MMM Mmm Month MONTH mm m dd d " d" " m" and, with time, mi hh Hh ss
// PM). out (capacity units with the terminator) is emptied first; 0 for a null format, else 1.
int format_date_time(const wchar16* format, int year, int month, int day, int with_time, int hour,
                     int minute, int second, wchar16* out, int capacity);
int format_date(const wchar16* format, int year, int month, int day, wchar16* out, int capacity);

const char* month_name(int n);    // "JANUARY".."DECEMBER" for 1..12, else "???"
const char* month_abbrev(int n);  // "JAN".."DEC" for 1..12, else "???"
// Upper-cases `text` in place and answers its month 1..12 by the first letters, 0 when none.
int month_from_name(char* text);

// ---------------------------------------------------------------- stamps (the current time)
void date_stamp(char* out);          // "dd-Mmm-yy hh:mm:ss" as ctime gives its fields (19 bytes)
void compact_time_stamp(char* out);  // "yyyymmdd.hhmmss" (16 bytes)
void get_current_date(int* year_out, int* month_out, int* day_out);  // month 1..12
// "d-Mmm-yy hh:mm:ss"; out holds 32 bytes.
void format_packed_time(const packed_time* packed, char* out);
// Reads "d-Mmm-yy hh:mm:ss": 1 parsed, 0 not (fewer fields, null, an unknown month).
int parse_packed_time(const char* text, packed_time* packed);

// ---------------------------------------------------------------- ptime
// The UTC time of `t` (seconds since 1970) into out.
void ptime_from_gmt(ptime* out, long long t);
// The current time as UTC / local time into p (a static record when null); null when the
// time is not positive.
ptime* ptime_now_gmt(ptime* p);
ptime* ptime_now_local(ptime* p);
void set_clock_offset(long long seconds);
long long ptime_to_time_t(const ptime* p);        // -1 for null; 0 before 1970
int ptime_to_gmt(const ptime* in, ptime* out);    // 1 converted, 0 failure
int ptime_to_local(const ptime* in, ptime* out);  // 1 converted, 0 failure
int ptime_compare(const ptime* a, const ptime* b);
long long ptime_diff_seconds(const ptime* a, const ptime* b);  // 0 when either is null

// `*t_inout` (the current time when null or 0) as local time into packed; the time used is
// written back. 1, or 0 for a null record or a time that does not convert.
int packed_time_now(packed_time* packed, long long* t_inout);
void packed_time_to_tm(const packed_time* packed, struct tm* out);  // weekday, year day -1
long long packed_time_to_seconds(const packed_time* packed);
