// The format check of translated catalogue texts: each '%' must start a
// positional conversion the message formatter can expand.

#include "coretools/msgfiles.h"

#include <cstring>

namespace {

// Scans a text once from left to right and records each place where a '%' does not begin a
// well-formed conversion. msg_check_format stores the problems in a shared table that the next
// call starts over, so a caller reads them through msg_format_problem before checking another
// text. A problem holds a code, which is also the index of its wording in kTexts, and a position
// that counts from 1.
struct Problem {
    int code;
    int position;  // 1-based index of the offending character
};

// Room in the table only: counting goes on past it, so msg_check_format can answer more problems
// than can be read back.
constexpr int kRecorded = 50;
Problem gProblems[kRecorded];
int gCount = 0;

const char* const kTexts[] = {"Use '%%' to display a '%'",
                              "Missing argument index in format",
                              "Missing precision specifier in format",
                              "Missing ')' in format width/precision specifier",
                              "Empty format width/precision specifier",
                              "Missing conversion character",
                              "Illegal conversion character",
                              "Message color spec should start message",
                              "Format is not Kadrix compliant"};

void record(int& count, int code, int index) {
    if (count < kRecorded)
        gProblems[count] = {code, index + 1};
    ++count;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isFormatBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// Answers the number of problems, 0 for a null text. With strict set, a conversion that is well
// formed but not in the plain form (one digit, any format in parentheses, one letter) counts as
// well.
int msg_check_format(const char* text, int strict) {
    int count = 0;
    gCount = 0;
    if (!text)
        return 0;
    for (int i = 0; text[i]; ++i) {
        if (text[i] != '%')
            continue;
        const int percent = i;
        int p = i + 1;
        if (text[p] == '%') {
            i = p;
            continue;
        }
        if (isFormatBlank(text[p])) {
            record(count, 0, percent);
            continue;
        }
        if (text[p] == 'Q') {
            if (percent != 0)
                record(count, 7, percent);
            i = p;
            continue;
        }
        int digits = 0;
        while (isAsciiDigit(text[p + digits]))
            ++digits;
        if (!digits) {
            record(count, 1, p);
            // Steps back one so that the loop's increment lands on p again; if p is the
            // terminating NUL, the loop sees it and ends.
            i = p - 1;
            continue;
        }
        // Two digits or more make a conversion not plain: "%12d" is reported only when strict,
        // with code 8 at position 4.
        bool plain = digits < 2;
        p += digits;
        const bool paren = text[p] == '(';
        bool failed = false;
        if (paren) {
            ++p;
            while (text[p] == ' ')
                ++p;
        }
        const int specStart = p;
        if (text[p] == '-' || text[p] == '+')
            ++p;
        while (isAsciiDigit(text[p]))
            ++p;
        if (text[p] == '.') {
            ++p;
            if (!isAsciiDigit(text[p])) {
                // For "%1(5.)d" the character after the point is ')' at index 5, so code 2 is
                // recorded at position 6. The scan then resumes at that ')'.
                record(count, 2, p);
                failed = true;
            }
            while (isAsciiDigit(text[p]))
                ++p;
        }
        const bool hasSpec = p > specStart;
        if (paren && !failed) {
            while (text[p] == ' ')
                ++p;
            if (!hasSpec) {
                record(count, 4, p);
                failed = true;
            } else if (text[p] != ')') {
                record(count, 3, p);
                failed = true;
            } else {
                ++p;
            }
        } else if (!paren && hasSpec) {
            plain = false;
        }
        if (failed) {
            i = p - 1;
            continue;
        }
        const char c = text[p];
        if (c == ' ') {
            // The NUL has to be ruled out before std::strchr, which finds the terminator of its
            // own list and would take 0 for a legal letter.
            record(count, 5, p);
        } else if (c && !std::strchr("fdswegpSW", c)) {
            record(count, 6, p);
        } else if (c) {
            if (c == 'w' && text[p + 1] == 's') {
                ++p;
                plain = false;
            }
            if (strict && !plain)
                record(count, 8, p);
        }
        // At the end of the text p is the NUL itself, and stepping past it would read beyond the
        // text.
        i = c ? p : p - 1;
    }
    gCount = count;
    return count;
}

int msg_format_problem(int index, int* code, int* position) {
    // Both bounds are needed, since gCount may be larger than the table.
    if (index < 0 || index >= gCount || index >= kRecorded)
        return 0;
    if (code)
        *code = gProblems[index].code;
    if (position)
        *position = gProblems[index].position;
    return 1;
}

const char* msg_format_problem_text(int code) { return code >= 0 && code <= 8 ? kTexts[code] : ""; }
