// Dates and times: templates, stamps, the portable broken-down time and the
// packed local time.
//
// Divisions, in order:
//   1. Calendar arithmetic and the clock
//   2. Templates and their slots
//   3. Rendering through a template
//   4. Month names
//   5. Stamps of the current time
//   6. ptime conversions and comparison
//   7. The packed local time

#include "coretools/ptime.h"

#include "coretools/lang.h"
#include "coretools/options.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/time.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

// ===========================================================================
// 1. Calendar arithmetic and the clock
// ===========================================================================

namespace {

std::atomic<long long> gClockOffset{0};

// Days from 1970-01-01 to the given civil date (month 1..12), proleptic
// Gregorian; exact for any int year.
long long daysFromCivil(long long y, long long m, long long d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The field-by-field count of seconds, the fields taken as UTC; 0 before 1970.
long long fieldSeconds(int sec, int min, int hour, int mday, int mon, long long year1900) {
    long long year = year1900 + 1900 + mon / 12;
    int month = mon % 12;
    if (month < 0) {
        month += 12;
        --year;
    }
    if (year < 1970)
        return 0;
    const long long days = daysFromCivil(year, month + 1, 1) + mday - 1;
    return days * 86400 + hour * 3600LL + min * 60LL + sec;
}

long long nowSeconds() { return btkTime::Now().GetSeconds() + gClockOffset.load(); }

void toPtime(const struct tm& parts, ptime* out, int local) {
    out->tm_sec = parts.tm_sec;
    out->tm_min = parts.tm_min;
    out->tm_hour = parts.tm_hour;
    out->tm_mday = parts.tm_mday;
    out->tm_mon = parts.tm_mon;
    out->tm_year = parts.tm_year;
    out->tm_is_local = local;
}

// 1 when the seconds fill `out` as the requested kind.
int fromSeconds(long long seconds, ptime* out, int local) {
    const time_t value = static_cast<time_t>(seconds);
    struct tm parts {};
    if (!(local ? localtime_r(&value, &parts) : gmtime_r(&value, &parts)))
        return 0;
    toPtime(parts, out, local);
    return 1;
}

}  // namespace

// ===========================================================================
// 2. Templates and their slots
// ===========================================================================

namespace {

wchar16 gDateTimeFormat[DATE_FORMAT_MAX + 1];
wchar16 gDateStatic[DATE_FORMAT_MAX + 1];
wchar16 gDateTimeStatic[DATE_FORMAT_MAX + 1];

void copyTemplate(wchar16* out, const wchar16* src) {
    int n = 0;
    while (n < DATE_FORMAT_MAX && src[n]) {
        out[n] = src[n];
        ++n;
    }
    out[n] = 0;
}

void copyAscii(wchar16* out, const char* src) {
    int n = 0;
    while (n < DATE_FORMAT_MAX && src[n]) {
        out[n] = static_cast<unsigned char>(src[n]);
        ++n;
    }
    out[n] = 0;
}

}  // namespace

void get_date_format(wchar16* out) {
    if (!out)
        return;
    const wchar16* option = get_date_format_option();
    if (option && option[0])
        copyTemplate(out, option);
    else
        copyAscii(out, DEFAULT_DATE_FORMAT);
}

const wchar16* get_date_format_static() {
    get_date_format(gDateStatic);
    return gDateStatic;
}

void set_datetime_format(void*, const wchar16* format) {
    if (!format) {
        gDateTimeFormat[0] = 0;
        return;
    }
    copyTemplate(gDateTimeFormat, format);
}

void get_datetime_format(wchar16* out) {
    if (!out)
        return;
    if (gDateTimeFormat[0])
        copyTemplate(out, gDateTimeFormat);
    else
        copyAscii(out,
                  lang_get_current() == 1 ? DEFAULT_DATETIME_FORMAT_JA : DEFAULT_DATETIME_FORMAT);
}

const wchar16* get_datetime_format_static() {
    get_datetime_format(gDateTimeStatic);
    return gDateTimeStatic;
}

// ===========================================================================
// 3. Rendering through a template
// ===========================================================================

namespace {

constexpr int kTokensWithoutTime = 4;
constexpr int kTokensWithTime = 8;

// Appends ASCII text to the output, never past capacity - 1 units.
struct Output {
    wchar16* out;
    int capacity;
    int length = 0;

    void put(const char* text, int n) {
        for (int i = 0; i < n && length < capacity - 1; ++i)
            out[length++] = static_cast<unsigned char>(text[i]);
        out[length] = 0;
    }
    void put(const wchar16* text, int n) {
        for (int i = 0; i < n && length < capacity - 1; ++i)
            out[length++] = text[i];
        out[length] = 0;
    }
};

bool startsWith(const wchar16* token, int n, const char* keyword) {
    int i = 0;
    for (; keyword[i]; ++i)
        if (i >= n || token[i] != static_cast<unsigned char>(keyword[i]))
            return false;
    return true;
}

// The replacement of one token's keyword: its text and the keyword's length;
// false when the token is not recognised (or a time keyword without time).
bool keyword(const wchar16* token, int n, int year, int month, int day, bool withTime, int hour,
             int minute, int second, char* text, int* used) {
    // "%d" (digits 1) or "%.2d" (digits 2) of the value.
    auto number = [&](int digits, int value, int length) {
        char reversed[16];
        int n = 0;
        unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : value;
        do {
            reversed[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        while (n < digits)
            reversed[n++] = '0';
        char* out = text;
        if (value < 0)
            *out++ = '-';
        while (n)
            *out++ = reversed[--n];
        *out = 0;
        *used = length;
        return true;
    };
    auto word = [&](const char* value, int length) {
        std::strcpy(text, value);
        *used = length;
        return true;
    };
    if (n == 0)
        return false;
    switch (token[0]) {
        case 'y':
            if (startsWith(token, n, "yyyy"))
                return number(1, year, 4);
            if (startsWith(token, n, "yy"))
                return number(2, ((year % 100) + 100) % 100, 2);
            return false;
        case 'M':
            if (startsWith(token, n, "MMM"))
                return word(month_abbrev(month), 3);
            if (startsWith(token, n, "Mmm")) {
                word(month_abbrev(month), 3);
                for (int i = 1; text[i]; ++i)
                    text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
                return true;
            }
            if (startsWith(token, n, "Month")) {
                word(month_name(month), 5);
                for (int i = 1; text[i]; ++i)
                    text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
                return true;
            }
            if (startsWith(token, n, "MONTH"))
                return word(month_name(month), 5);
            return false;
        case 'm':
            if (startsWith(token, n, "mm"))
                return number(2, month, 2);
            if (startsWith(token, n, "mi"))
                return withTime && number(2, minute, 2);
            return number(1, month, 1);
        case 'd':
            if (startsWith(token, n, "dd"))
                return number(2, day, 2);
            return number(1, day, 1);
        case ' ':
            if (startsWith(token, n, " d") || startsWith(token, n, " m")) {
                number(2, token[1] == 'd' ? day : month, 2);
                if (text[0] == '0')
                    text[0] = ' ';
                return true;
            }
            return false;
        case 'h':
            return startsWith(token, n, "hh") && withTime && number(2, hour, 2);
        case 'H':
            return startsWith(token, n, "Hh") && withTime &&
                   number(2, hour % 12 == 0 ? 12 : hour % 12, 2);
        case 's':
            return startsWith(token, n, "ss") && withTime && number(2, second, 2);
        case 'P':
            return startsWith(token, n, "PM") && withTime && word(hour / 12 != 0 ? "PM" : "AM", 2);
        default:
            return false;
    }
}

}  // namespace

int format_date_time(const wchar16* format, int year, int month, int day, int with_time, int hour,
                     int minute, int second, wchar16* out, int capacity) {
    if (out && capacity > 0)
        out[0] = 0;
    if (!format)
        return 0;
    if (!out || capacity <= 0)
        return 1;
    wchar16 copy[DATE_FORMAT_MAX + 1];
    copyTemplate(copy, format);
    Output o{out, capacity};
    const int maxTokens = with_time ? kTokensWithTime : kTokensWithoutTime;
    int tokens = 0;
    const wchar16* p = copy;
    while (*p && tokens < maxTokens) {
        while (*p == '%')
            ++p;
        const wchar16* start = p;
        while (*p && *p != '%')
            ++p;
        const int n = static_cast<int>(p - start);
        if (n == 0)
            break;
        ++tokens;
        char text[32];
        int used = 0;
        if (!keyword(start, n, year, month, day, with_time != 0, hour, minute, second, text, &used))
            continue;
        o.put(text, static_cast<int>(std::strlen(text)));
        o.put(start + used, n - used);
    }
    return 1;
}

int format_date(const wchar16* format, int year, int month, int day, wchar16* out, int capacity) {
    return format_date_time(format, year, month, day, 0, 0, 0, 0, out, capacity);
}

// ===========================================================================
// 4. Month names
// ===========================================================================

namespace {

const char* const kMonthNames[] = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                   "MAY",       "JUNE",     "JULY",     "AUGUST",
                                   "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};
const char* const kMonthAbbrevs[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

const char* month_name(int n) { return n >= 1 && n <= 12 ? kMonthNames[n - 1] : "???"; }

const char* month_abbrev(int n) { return n >= 1 && n <= 12 ? kMonthAbbrevs[n - 1] : "???"; }

int month_from_name(char* text) {
    if (!text)
        return 0;
    for (char* c = text; *c; ++c)
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    switch (text[0]) {
        case 'A':
            return text[1] == 'P' ? 4 : 8;
        case 'D':
            return 12;
        case 'F':
            return 2;
        case 'J':
            if (text[1] == 'A')
                return 1;
            return text[1] && text[2] == 'N' ? 6 : 7;
        case 'M':
            return text[1] && text[2] == 'R' ? 3 : 5;
        case 'N':
            return 11;
        case 'O':
            return 10;
        case 'S':
            return 9;
        default:
            return 0;
    }
}

// ===========================================================================
// 5. Stamps of the current time
// ===========================================================================

namespace {

// The current local time in ctime's layout "Www Mmm dd hh:mm:ss yyyy".
void ctimeNow(char* text, int size) {
    const time_t now = static_cast<time_t>(nowSeconds());
    struct tm parts {};
    if (!localtime_r(&now, &parts)) {
        std::snprintf(text, static_cast<size_t>(size), "%s", "??? ??? ?? ??:??:?? ????");
        return;
    }
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::snprintf(text, static_cast<size_t>(size), "%.3s %.3s%3d %.2d:%.2d:%.2d %d",
                  kDays[parts.tm_wday % 7], kMonths[parts.tm_mon % 12], parts.tm_mday,
                  parts.tm_hour, parts.tm_min, parts.tm_sec, parts.tm_year + 1900);
}

}  // namespace

void date_stamp(char* out) {
    if (!out)
        return;
    char text[64];
    ctimeNow(text, sizeof text);
    const size_t length = std::strlen(text);
    std::sprintf(out, "%2.2s-%3.3s-%2.2s %8.8s", text + 8, text + 4, text + length - 2, text + 11);
}

void compact_time_stamp(char* out) {
    if (!out)
        return;
    const time_t now = static_cast<time_t>(nowSeconds());
    struct tm parts {};
    localtime_r(&now, &parts);
    std::sprintf(out, "%.4d%.2d%.2d.%.2d%.2d%.2d", (parts.tm_year + 1900) % 10000, parts.tm_mon + 1,
                 parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

void get_current_date(int* year_out, int* month_out, int* day_out) {
    const time_t now = static_cast<time_t>(nowSeconds());
    struct tm parts {};
    localtime_r(&now, &parts);
    if (year_out)
        *year_out = parts.tm_year + 1900;
    if (month_out)
        *month_out = parts.tm_mon + 1;
    if (day_out)
        *day_out = parts.tm_mday;
}

void format_packed_time(const packed_time* packed, char* out) {
    if (!out)
        return;
    out[0] = 0;
    if (!packed)
        return;
    char month[4];
    std::snprintf(month, sizeof month, "%s", month_abbrev(packed->mon + 1));
    for (int i = 1; month[i]; ++i)
        month[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(month[i])));
    std::snprintf(out, 32, "%d-%3.3s-%2.2d %2.2d:%2.2d:%2.2d", packed->mday, month,
                  packed->year % 100, packed->hour, packed->min, packed->sec);
}

int parse_packed_time(const char* text, packed_time* packed) {
    if (!text || !packed)
        return 0;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char name[4] = "";
    if (std::sscanf(text, "%2d-%3s-%2d %2d:%2d:%2d", &day, name, &year, &hour, &minute, &second) <
        6)
        return 0;
    const int month = month_from_name(name);
    if (month == 0)
        return 0;
    packed->mday = static_cast<std::uint8_t>(day);
    packed->mon = static_cast<std::uint8_t>(month - 1);
    packed->year = static_cast<std::uint16_t>(year);
    packed->hour = static_cast<std::uint8_t>(hour);
    packed->min = static_cast<std::uint8_t>(minute);
    packed->sec = static_cast<std::uint8_t>(second);
    return 1;
}

// ===========================================================================
// 6. ptime conversions and comparison
// ===========================================================================

namespace {

ptime gNowRecord;

// Before 1970: a year below 70, or 1 January 1970 at any hour.
bool before1970(const ptime* p) {
    return p->tm_year < 70 || (p->tm_year == 70 && p->tm_mon == 0 && p->tm_mday == 1);
}

ptime* now(ptime* p, int local) {
    const long long seconds = nowSeconds();
    if (seconds <= 0)
        return nullptr;
    ptime* record = p ? p : &gNowRecord;
    return fromSeconds(seconds, record, local) ? record : nullptr;
}

// Local fields -> seconds through mktime, which finds the daylight flag.
long long localSeconds(const ptime* p) {
    struct tm parts {};
    parts.tm_sec = p->tm_sec;
    parts.tm_min = p->tm_min;
    parts.tm_hour = p->tm_hour;
    parts.tm_mday = p->tm_mday;
    parts.tm_mon = p->tm_mon;
    parts.tm_year = p->tm_year;
    parts.tm_isdst = -1;
    return static_cast<long long>(mktime(&parts));
}

int convert(const ptime* in, ptime* out, int local) {
    if (!in || !out)
        return 0;
    if (before1970(in) || in->tm_is_local == local) {
        *out = *in;
        out->tm_is_local = local;
        return 1;
    }
    const long long seconds = ptime_to_time_t(in);
    if (seconds < 0)
        return 0;
    return fromSeconds(seconds, out, local);
}

}  // namespace

void ptime_from_gmt(ptime* out, long long t) {
    if (!out)
        return;
    if (!fromSeconds(t, out, 0))
        *out = ptime{};
}

ptime* ptime_now_gmt(ptime* p) { return now(p, 0); }

ptime* ptime_now_local(ptime* p) { return now(p, 1); }

void set_clock_offset(long long seconds) { gClockOffset.store(seconds); }

long long ptime_to_time_t(const ptime* p) {
    if (!p)
        return -1;
    if (p->tm_year < 70)
        return 0;
    if (p->tm_is_local)
        return localSeconds(p);
    return fieldSeconds(p->tm_sec, p->tm_min, p->tm_hour, p->tm_mday, p->tm_mon, p->tm_year);
}

int ptime_to_gmt(const ptime* in, ptime* out) { return convert(in, out, 0); }

int ptime_to_local(const ptime* in, ptime* out) { return convert(in, out, 1); }

int ptime_compare(const ptime* a, const ptime* b) {
    if (!a || !b) {
        log_fatal_error("ptime_compare", "bad parameters");
        return 0;
    }
    ptime first = *a;
    ptime second = *b;
    if (first.tm_is_local != second.tm_is_local) {
        if (first.tm_is_local)
            ptime_to_gmt(a, &first);
        else
            ptime_to_gmt(b, &second);
    }
    if (first.tm_is_local != second.tm_is_local) {
        log_fatal_error("ptime_compare", "tm_is_local should be the same for time1 and time2");
        return 0;
    }
    if (first.tm_year != second.tm_year)
        return first.tm_year - second.tm_year;
    if (first.tm_mon != second.tm_mon)
        return first.tm_mon - second.tm_mon;
    if (first.tm_mday != second.tm_mday)
        return first.tm_mday - second.tm_mday;
    if (first.tm_hour != second.tm_hour)
        return first.tm_hour - second.tm_hour;
    if (first.tm_min != second.tm_min)
        return first.tm_min - second.tm_min;
    return first.tm_sec - second.tm_sec;
}

long long ptime_diff_seconds(const ptime* a, const ptime* b) {
    if (!a || !b)
        return 0;
    return ptime_to_time_t(a) - ptime_to_time_t(b);
}

// ===========================================================================
// 7. The packed local time
// ===========================================================================

int packed_time_now(packed_time* packed, long long* t_inout) {
    if (!packed)
        return 0;
    tzset();
    long long t = t_inout && *t_inout ? *t_inout : nowSeconds();
    const time_t value = static_cast<time_t>(t);
    struct tm parts {};
    if (!localtime_r(&value, &parts) || parts.tm_year < 0 || parts.tm_year > UINT16_MAX)
        return 0;
    packed->sec = static_cast<std::uint8_t>(parts.tm_sec);
    packed->min = static_cast<std::uint8_t>(parts.tm_min);
    packed->hour = static_cast<std::uint8_t>(parts.tm_hour);
    packed->mday = static_cast<std::uint8_t>(parts.tm_mday);
    packed->mon = static_cast<std::uint8_t>(parts.tm_mon);
    packed->isdst = static_cast<std::uint8_t>(parts.tm_isdst > 0 ? 1 : 0);
    packed->year = static_cast<std::uint16_t>(parts.tm_year);
    packed->zone = static_cast<std::int16_t>(PACKED_ZONE_UNKNOWN);
    if (t_inout)
        *t_inout = t;
    return 1;
}

void packed_time_to_tm(const packed_time* packed, struct tm* out) {
    if (!packed || !out)
        return;
    *out = tm{};
    out->tm_sec = packed->sec;
    out->tm_min = packed->min;
    out->tm_hour = packed->hour;
    out->tm_mday = packed->mday;
    out->tm_mon = packed->mon;
    out->tm_year = packed->year;
    out->tm_isdst = packed->isdst;
    out->tm_wday = -1;
    out->tm_yday = -1;
}

long long packed_time_to_seconds(const packed_time* packed) {
    if (!packed)
        return 0;
    long long seconds = fieldSeconds(packed->sec, packed->min, packed->hour, packed->mday,
                                     packed->mon, packed->year);
    if (packed->zone != PACKED_ZONE_UNKNOWN)
        seconds += 60LL * packed->zone;
    return seconds;
}
