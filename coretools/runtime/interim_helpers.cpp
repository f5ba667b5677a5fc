// The formatter's precision callback, used by the text services before the
// runtime's small helpers are built.

#include "coretools/helpers.h"

#include "coretools/text.h"

#include <cstdlib>
#include <cstring>

// Applies the precision of a "%.Ns" conversion to text in place, counting bytes but cutting only
// between whole characters. With precision 4, three ASCII letters followed by a two-byte character
// keep just the letters.
void cut_string_to_precision(const char* conversion, char* text) {
    if (!conversion || !text)
        return;
    const char* percent = conversion;
    // Steps over each "%%" pair, which prints a percent sign and starts no conversion.
    while ((percent = std::strchr(percent, '%')) && percent[1] == '%')
        percent += 2;
    if (!percent)
        return;
    const char* letter = std::strchr(percent, 's');
    const char* dot = std::strchr(percent, '.');
    // A dot after the 's', as in "%s.", is ordinary text and not a precision.
    if (!dot || (letter && dot > letter))
        return;
    const long precision = std::strtol(dot + 1, nullptr, 10);
    const std::size_t length = std::strlen(text);
    if (precision < 0 || length <= static_cast<std::size_t>(precision))
        return;
    std::size_t keep = 0;
    while (keep < length) {
        std::size_t next =
            keep + static_cast<std::size_t>(mb_char_length(static_cast<unsigned char>(text[keep])));
        if (next > length)
            next = length;
        if (next > static_cast<std::size_t>(precision)) {
            if (keep == 0)
                keep = next;  // the first character stays whole
            break;
        }
        keep = next;
    }
    text[keep] = '\0';
}
