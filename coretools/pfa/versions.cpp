// File versions: the version-suffix rule of names.

#include "coretools/pfa.h"

#include <cstdint>

int pfa_parse_version_suffix(const char* text) {
    if (!text)
        return 0;
    const char* p = text;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (*p < '0' || *p > '9' || (!negative && *p == '0'))
        return 0;
    long value = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        value = value * 10 + (*p - '0');
        if (value > 100000)
            return 0;  // past any 16-bit value
    }
    if (negative)
        value = -value;
    return value == static_cast<int16_t>(value) ? static_cast<int>(value) : 0;
}
