// Broken-down times before the dates-and-times module is built: the UTC
// conversion only, through the C library.

#include "coretools/ptime.h"

#include <ctime>

void ptime_from_gmt(ptime* out, long long t) {
    if (!out)
        return;
    const time_t value = static_cast<time_t>(t);
    struct tm parts {};
    gmtime_r(&value, &parts);
    out->tm_sec = parts.tm_sec;
    out->tm_min = parts.tm_min;
    out->tm_hour = parts.tm_hour;
    out->tm_mday = parts.tm_mday;
    out->tm_mon = parts.tm_mon;
    out->tm_year = parts.tm_year;
    out->tm_is_local = 0;
}
