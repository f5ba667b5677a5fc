// Tolerance compare of number files.
//
//   reading     tolcmp_read_line: data, directive and skipped lines
//   tokens      tolcmp_scan_token, tolcmp_token_kind, directives, reals
//   rules       numbers, text, whole lines
//   reports     the module-wide report file "dbgfile.dat" and the summary
//   comparisons in order, unordered, fixed layout (value and matrix rules)
//
// Module state: the report handle (open while a comparison has found a
// difference) and the cube-root scale of the fixed layout. One comparison
// runs at a time.
//
// Divisions, in order:
//   1. Numbers as the C locale writes them
//   2. Reading
//   3. Reports
//   4. Tokens
//   5. Rules
//   6. Summary
//   7. Comparisons

#include <locale.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "coretools/ctstatus.h"
#include "coretools/match.h"
#include "coretools/math/tolcmp.h"
#include "coretools/pfa.h"
#include "math_internal.h"

namespace {

// Compares two text files of numbers and words under an absolute and a relative tolerance.
// read_line filters the input, tolcmp_scan_token cuts a line into tokens, and tolcmp_token_kind
// decides which rule a pair of tokens gets. Differences go through report_file, which opens the
// shared report on first use; close_report must run before the summary, which appends to the same
// file by name. The in-order and the fixed-layout comparison share one reading loop and differ
// only in the function they pass for a pair of lines. The unordered comparison instead looks up
// each line in the other file.
constexpr int kReadSize = 300;  // bytes per read; a longer line continues
// Reals kept per line by the fixed layout; tolcmp_parse_reals counts further ones without storing
// them.
constexpr int kValueCapacity = 6;

// Non-null means that the report is open and its heading has been written for the current pair of
// files.
pfa* gReport = nullptr;
double gScale = 0;

// ---------------------------------------------------------------------------
// 1. Numbers as the C locale writes them
// ---------------------------------------------------------------------------

locale_t c_locale() {
    // Created on the first call and kept for the rest of the process. It covers number formatting
    // only, so the decimal sign is a point whatever locale the program has selected.
    static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Reads the leading number and ignores what follows. It does not know d as an exponent letter,
// which is why tolcmp_scan_token rewrites such an exponent with e.
double c_atof(const char* s) { return strtod_l(s, nullptr, c_locale()); }

// atoi's value where it is defined; beyond the int range clamped.
int c_atoi(const char* s) {
    errno = 0;
    // strtol stops at the limits of long, and the next line narrows the result to int: 3000000000
    // becomes 2147483647.
    long v = std::strtol(s, nullptr, 10);
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
}

// Parentheses and commas separate tokens just as blanks do, so "(1,2)" holds the tokens 1 and 2.
bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '(' || c == ')'; }
// The terminator counts as a line end, which stops the scanning loops at the end of a buffer.
bool is_line_end(char c) { return c == '\0' || c == '\n' || c == '\r'; }
bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_exponent(char c) { return c == 'e' || c == 'E' || c == 'd' || c == 'D'; }

// ---------------------------------------------------------------------------
// 2. Reading
// ---------------------------------------------------------------------------

const char* skip_blanks(const char* s) {
    while (*s == ' ' || *s == '\t') {
        ++s;
    }
    return s;
}

// 1 data line, 10 directive line, 0 end of file; skipped lines are passed.
int read_line(pfa* h, char* buffer) {
    for (;;) {
        int n = 0;
        // Emptied before the read, so a call that stores nothing cannot be mistaken for a repeat
        // of the previous line.
        buffer[0] = '\0';
        // A nonzero answer ends the reading only if the buffer stayed empty; text delivered along
        // with it is still handled as a line.
        if (pfa_fgets(h, kReadSize, &n, buffer) != 0 && buffer[0] == '\0') {
            return 0;
        }
        const char* s = skip_blanks(buffer);
        if (s[0] == '<' && s[1] == '<') {
            return 10;
        }
        // Passes over lines that start with '!', blank lines, and lines with '<' as the first or
        // second character. The line-end test comes before s[1] is read, so an empty string is not
        // read past its terminator.
        if (s[0] == '!' || is_line_end(s[0]) || s[0] == '<' || s[1] == '<') {
            continue;
        }
        return 1;
    }
}

// A line of exactly one "&" among blanks, tabs, line ends and commas.
bool is_continuation(const char* s) {
    int amps = 0;
    for (; *s; ++s) {
        if (*s == '&') {
            ++amps;
        } else if (!(*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == ',')) {
            return false;
        }
    }
    // A line without '&', or with two of them, is ordinary data.
    return amps == 1;
}

// ---------------------------------------------------------------------------
// 3. Reports
// ---------------------------------------------------------------------------

// The report file, opened (and headed) on the first difference; null when
// it cannot be opened.
pfa* report_file(const char* file1, const char* file2) {
    // File names matter only on the call that opens the report; later calls append to the open
    // file. If opening fails the handle stays null, and the next difference tries again.
    if (gReport == nullptr) {
        gReport = pfa_open_name("dbgfile.dat", "a", 0);
        if (gReport == nullptr) {
            return nullptr;
        }
        pfa_fprintf(gReport, "\n\n\n      ***** Tolerance Compare File *****\n");
        pfa_fprintf(gReport, "\n  File_1: %s     File_2: %s\n", file1, file2);
    }
    return gReport;
}

// Answers a status.
int report_tokens(int line, const char* a, const char* b, const char* file1, const char* file2) {
    pfa* r = report_file(file1, file2);
    if (r == nullptr) {
        return CT_E_NOT_OPENABLE;
    }
    // The text starts with a line break and ends without one, so the next entry or the summary
    // finishes this line.
    pfa_fprintf(r, "\nLine: %d    Differ: %s   %s", line, a, b);
    return 0;
}

// Answers a status.
int report_block(int line, const char* a, const char* b, const char* file1, const char* file2) {
    pfa* r = report_file(file1, file2);
    if (r == nullptr) {
        return CT_E_NOT_OPENABLE;
    }
    pfa_fprintf(r, "\nLine: %d Differ: \n", line);
    // No line break is added after a, so the text passed in must bring its own, as the rows built
    // in compare_matrix3 do.
    pfa_fprintf(r, "  %s", a);
    pfa_fprintf(r, "             VS \n");
    pfa_fprintf(r, "  %s\n", b);
    return 0;
}

// Called before a comparison, so that a handle left open cannot swallow the new heading, and again
// before the summary opens the same file. Without an open report it does nothing.
void close_report() {
    if (gReport != nullptr) {
        pfa_dispose(&gReport);
        gReport = nullptr;
    }
}

}  // namespace

// ===========================================================================
// 4. Tokens
// ===========================================================================

int tolcmp_token_kind(const char* t) {
    // Sorts a token into 0 empty, 1 integer, 2 real, 3 text or 4 for a lone "*". It counts
    // character classes in one pass and remembers the last character that is neither digit, sign
    // nor point, because a real may hold one such character as its exponent letter.
    if (t[0] == '\0') {
        return 0;
    }
    if (std::strcmp(t, "*") == 0) {
        return 4;
    }
    int digits = 0, signs = 0, dots = 0, others = 0;
    char other = 0;
    int otherAt = -1;
    for (int i = 0; t[i]; ++i) {
        char c = t[i];
        if (is_digit(c)) {
            ++digits;
        } else if (is_sign(c)) {
            // A sign may stand first or directly after an exponent letter. Anywhere else, as in
            // "1-2", it makes the token text.
            if (i > 0 && !is_exponent(t[i - 1])) {
                return 3;
            }
            ++signs;
        } else if (c == '.') {
            ++dots;
        } else {
            ++others;
            other = c;
            otherAt = i;
        }
    }
    if (digits == 0 || others > 1 || dots > 2 || signs >= 3) {
        return 3;
    }
    if (others == 0) {
        return dots > 0 ? 2 : 1;
    }
    // An exponent is recognized only with its sign: "1e+5" is a real, but "1e5" is text. Tokens
    // from tolcmp_scan_token meet this rule because the scanner inserts a missing '+'.
    return signs >= 1 && is_exponent(other) && is_sign(t[otherAt + 1]) ? 2 : 3;
}

// Skips separators from *pos, copies the next token and moves *pos behind it. The answer is the
// token's length, and 0 means that the line has no more tokens. *separators receives the number
// skipped, which the blank check compares. The token buffer needs room for kReadSize + 1
// characters and the terminator, since an exponent may go slightly past the loop's limit.
int tolcmp_scan_token(const char* line, int* pos, char* token, int* separators) {
    int i = *pos, seps = 0;
    while (is_separator(line[i])) {
        ++i;
        ++seps;
    }
    *separators = seps;
    int start = i, len = 0, inserted = 0;
    while (!is_line_end(line[i]) && !is_separator(line[i]) && len < kReadSize) {
        char c = line[i];
        // Splits numbers that were written without a gap. Both neighbours of the sign must look
        // numeric, so the '-' in "ab-5" stays inside its token.
        if (is_sign(c) && len > 0 && (is_digit(token[len - 1]) || token[len - 1] == '.') &&
            (is_digit(line[i + 1]) || line[i + 1] == '.')) {
            break;  // 1.5-2.5: the sign starts the next token
        }
        if (is_exponent(c) && len > 0 &&
            ((is_sign(line[i + 1]) && is_digit(line[i + 2])) || is_digit(line[i + 1]))) {
            // Terminated early so that tolcmp_token_kind can judge the part read so far. The
            // letter starts an exponent only behind a number; in a word it is copied like any
            // other character.
            token[len] = '\0';
            int kind = tolcmp_token_kind(token);
            if (kind == 1 || kind == 2) {
                token[len++] = 'e';
                ++i;
                if (is_sign(line[i])) {
                    token[len++] = line[i++];
                } else {
                    // The '+' exists in the token but not in the line, so it has to be taken off
                    // again when *pos is computed. "1d5" becomes "1e+5" with length 4, and *pos
                    // moves by 4 - 1 = 3.
                    token[len++] = '+';
                    inserted = 1;
                }
                while (is_digit(line[i]) && len < kReadSize + 1) {
                    token[len++] = line[i++];
                }
                // A point cannot belong to an exponent, so the last digit is given back to the
                // following number: "1e12.5" yields "1e+1" and then "2.5".
                if (line[i] == '.') {
                    --len;  // the dropped character starts the next token
                }
                break;
            }
        }
        token[len++] = c;
        ++i;
    }
    token[len] = '\0';
    *pos = start + len - inserted;
    return len;
}

// Collects only tokens of kind 2: "3 1.5 2e3" gives the values 1.5 and 2000 and the count 2, since
// 3 is an integer. The count may exceed capacity, so a caller must limit its loop over the values.
int tolcmp_parse_reals(const char* line, double* values, int capacity) {
    char tok[kTolcmpToken];
    int pos = 0, seps, count = 0;
    while (tolcmp_scan_token(line, &pos, tok, &seps) > 0) {
        if (tolcmp_token_kind(tok) == 2) {
            if (count < capacity) {
                values[count] = c_atof(tok);
            }
            ++count;  // extras are counted, never stored
        }
    }
    return count;
}

// Reads tolerances from a line such as "<< REL_EPS = 1e-3 ABS_EPS = 1e-6". Answers 0 when the line
// is well formed and 1 otherwise. Unless the keywords match the number of reals, neither tolerance
// is changed; an unknown word gives 1 but does not stop a matching pair from being stored.
int tolcmp_parse_directive(const char* line, double* abs_eps, double* rel_eps) {
    char tok[kTolcmpToken];
    int pos = 0, seps;
    int faulty = 0, absAt = -1, relAt = -1, n = 0, reals = 0;
    double value[2] = {0, 0};
    const char* s = skip_blanks(line);
    if (s[0] == '<' && s[1] == '<') {
        // '<' is not a separator, so the two marks are stepped over here; otherwise they would
        // become part of the first token.
        pos = static_cast<int>(s - line) + 2;
    }
    while (tolcmp_scan_token(line, &pos, tok, &seps) > 0) {
        // Token positions start at 1, so -1 in absAt and relAt safely means that the keyword did
        // not occur.
        ++n;
        int kind = tolcmp_token_kind(tok);
        if (std::strcmp(tok, "ABS_EPS") == 0 || std::strcmp(tok, "abs_eps") == 0) {
            absAt = n;
        } else if (std::strcmp(tok, "REL_EPS") == 0 || std::strcmp(tok, "rel_eps") == 0 ||
                   std::strcmp(tok, "mp_eps") == 0) {
            relAt = n;
        } else if (std::strcmp(tok, "!!") == 0 || std::strcmp(tok, "=") == 0 || kind == 1) {
            // ignored
        } else if (kind == 2) {
            // Further reals are only counted, which makes the tests on reals below fail for them.
            if (reals < 2) {
                value[reals] = c_atof(tok);
            }
            ++reals;
        } else {
            faulty = 1;
        }
    }
    // With both keywords present, their order decides which value belongs to which. In the example
    // REL_EPS is token 1 and ABS_EPS token 4, so value[0] = 1e-3 is the relative and value[1] =
    // 1e-6 the absolute tolerance.
    if (absAt > 0 && relAt > 0 && reals == 2) {
        *abs_eps = absAt < relAt ? value[0] : value[1];
        *rel_eps = absAt < relAt ? value[1] : value[0];
    } else if (absAt > 0 && relAt < 0 && reals == 1) {
        *abs_eps = value[0];
    } else if (relAt > 0 && absAt < 0 && reals == 1) {
        *rel_eps = value[0];
    } else {
        faulty = 1;
    }
    return faulty;
}

// ===========================================================================
// 5. Rules
// ===========================================================================

int tolcmp_compare_numbers(const char* a, const char* b, int kind_b, double abs_eps,
                           double rel_eps) {
    // Answers 1 for different and 0 for equal. Identical text is equal at once, even with a
    // tolerance of 0. The first argument is read as a real in any case, so a caller with one
    // integer and one real must pass the real first.
    if (std::strcmp(a, b) == 0) {
        return 0;
    }
    double x = c_atof(a);
    double y = kind_b == 2 ? c_atof(b) : c_atoi(b);
    double d = std::fabs(x - y);
    double big = std::fmax(std::fabs(x), std::fabs(y));
    // Written as a negation so that a NaN difference counts as different. The absolute limit is
    // required at any size; passing it is not enough for larger numbers.
    if (!(d < abs_eps)) {
        return 1;
    }
    if (big <= abs_eps) {
        return 0;
    }
    // With abs 0.01 and rel 1e-4, 10.005 against 10.0 differs by 0.005 and passes the absolute
    // limit, but the relative one is only about 0.001, so the pair differs.
    return d > rel_eps * big ? 1 : 0;
}

int tolcmp_compare_text(const char* a, const char* b) {
    int wa = has_wildcards(a) ? 1 : 0, wb = has_wildcards(b) ? 1 : 0;
    // Only when exactly one side has wildcards is it used as a pattern for the other. With
    // wildcards on both sides or on neither, the texts are compared literally.
    if (wa + wb == 1) {
        return wa ? !wildcard_match(b, a) : !wildcard_match(a, b);
    }
    return std::strcmp(a, b);
}

// Walks both lines token by token and stops at the first difference, so a line yields at most one
// report entry. Answers 1 for different and 0 for equal. With report 0 the file names are not used
// and may be null, as tolcmp_line_in_file passes them.
int tolcmp_compare_lines(const char* a, const char* b, int line_number, int blank_check,
                         int mixed_kinds, double abs_eps, double rel_eps, int report,
                         const char* file1, const char* file2) {
    if (is_continuation(a) || is_continuation(b)) {
        return 0;
    }
    char ta[kTolcmpToken], tb[kTolcmpToken];
    int pa = 0, pb = 0, la = 0, lb = 0;
    for (;;) {
        // The positions before the scan are kept so that, when one line ends early, the report can
        // show the whole remainder of the other.
        int restA = pa, restB = pb, sa, sb;
        la = tolcmp_scan_token(a, &pa, ta, &sa);
        lb = tolcmp_scan_token(b, &pb, tb, &sb);
        if (la == 0 || lb == 0) {
            if (report) {
                if (la > 0) {
                    report_tokens(line_number, a + restA, " ", file1, file2);
                } else if (lb > 0) {
                    report_tokens(line_number, " ", b + restB, file1, file2);
                }
            }
            return la > 0 || lb > 0 ? 1 : 0;
        }
        // Separator counts, including those before the first token, are compared only while report
        // is set; a lookup without reports ignores them.
        if (blank_check && report && sa != sb) {
            char ba[32], bb[32];
            std::snprintf(ba, sizeof ba, " %d blanks ", sa);
            std::snprintf(bb, sizeof bb, " %d blanks ", sb);
            report_tokens(line_number, ba, bb, file1, file2);
            return 1;
        }
        int ka = tolcmp_token_kind(ta), kb = tolcmp_token_kind(tb);
        bool differ;
        // A lone "*" on either side matches exactly one token of whatever kind.
        if (ka == 4 || kb == 4) {
            differ = false;
        } else {
            // Without mixed_kinds the two kinds must be the same; with it, an integer may also
            // meet a real.
            bool numeric = (ka == 1 || ka == 2) && (kb == 1 || kb == 2);
            bool fits = mixed_kinds ? numeric || ka == kb : ka == kb;
            if (!fits) {
                differ = true;
            } else if (ka == 2) {
                differ = tolcmp_compare_numbers(ta, tb, kb, abs_eps, rel_eps) != 0;
            } else if (ka == 3) {
                differ = tolcmp_compare_text(ta, tb) != 0;
            } else if (kb == 2) {
                // a holds the integer and b the real here, so the arguments change places to put
                // the real first.
                differ = tolcmp_compare_numbers(tb, ta, ka, abs_eps, rel_eps) != 0;
            } else {
                long x = c_atoi(ta), y = c_atoi(tb);
                double d = std::fabs(static_cast<double>(x - y));
                double big =
                    std::fmax(std::fabs(static_cast<double>(x)), std::fabs(static_cast<double>(y)));
                if (x == 0 && y == 0) {
                    // Integers get a tolerance only when mixed_kinds is set and abs_eps is above
                    // 1, and then both limits must hold. With abs 5 and rel 0.1, 100 against 103
                    // is equal, because 3 is below 5 and below 10.3; under other settings the pair
                    // differs.
                    differ = false;
                } else if (mixed_kinds && abs_eps > 1) {
                    differ = d > abs_eps || d > rel_eps * big;
                } else {
                    differ = x != y;
                }
            }
        }
        if (differ) {
            if (report) {
                report_tokens(line_number, ta, tb, file1, file2);
            }
            return 1;
        }
    }
}

// ===========================================================================
// 6. Summary
// ===========================================================================

void tolcmp_report_summary(const char* file1, const char* file2, int lines1, int lines2,
                           int differing) {
    if (lines1 == lines2 && differing == 0) {
        return;
    }
    pfa* r = pfa_open_name("dbgfile.dat", "a", 0);
    if (r != nullptr) {
        // When lines differed, the heading already came with the first of their reports. It is
        // written here only if there was no such count to announce.
        if (differing == 0) {
            pfa_fprintf(r, "\n\n\n      ***** Tolerance Compare File *****\n");
            pfa_fprintf(r, "\n     File_1: %s     File_2: %s\n", file1, file2);
        }
        pfa_fprintf(r, "\n\n\n      **********************************\n");
        if (lines1 != lines2) {
            pfa_fprintf(r, "     !!! Line Counts Are Different !!!\n");
            pfa_fprintf(r, "     File_1 : %d    File_2 = %d\n", lines1, lines2);
        }
        if (differing > 0) {
            pfa_fprintf(r, "     Total num of diff lines: %d\n", differing);
        }
        pfa_dispose(&r);
    }
    // The console gets the same totals even if the report file could not be opened.
    if (lines1 != lines2) {
        spg_printf("     !!! Line Counts Are Different !!!\n");
        spg_printf("     File_1 : %d    File_2 = %d\n", lines1, lines2);
    }
    if (differing > 0) {
        spg_printf("     Total num of diff lines: %d\n", differing);
    }
}

// ===========================================================================
// 7. Comparisons
// ===========================================================================

namespace {

// The reading loop shared by the in-order and the fixed-layout comparisons:
// compare(a, b, line number, abs, rel) counts the differing lines.
// Answers a status (1 when the files differ).
template <typename Compare>
int compare_in_order(const char* file1, const char* file2, double abs_eps, double rel_eps,
                     Compare compare) {
    PfaHandle a(pfa_open_name(file1, "r", 0));
    PfaHandle b(pfa_open_name(file2, "r", 0));
    if (a.get() == nullptr || b.get() == nullptr) {
        return CT_E_NOT_OPENABLE;
    }
    // Makes sure that the first difference of this pair opens the report anew and writes a heading
    // with these names.
    close_report();
    spg_printf("\n");
    spg_printf("   File_1 is: %s\n", file1);
    spg_printf("   File_2 is: %s\n", file2);
    char la[kReadSize + 2], lb[kReadSize + 2];
    int ra = read_line(a.get(), la), rb = read_line(b.get(), lb);
    int line = 0, differing = 0;
    for (;;) {
        if (ra == 10) {
            // A directive in either file changes the tolerances for both, from the current pair of
            // lines onwards. If both files bring one, that of the second file is applied last.
            tolcmp_parse_directive(la, &abs_eps, &rel_eps);
            ra = read_line(a.get(), la);
        }
        if (rb == 10) {
            tolcmp_parse_directive(lb, &abs_eps, &rel_eps);
            rb = read_line(b.get(), lb);
        }
        if (ra == 0 || rb == 0) {
            break;
        }
        ++line;
        // The function may answer more than 1: the fixed layout compares a whole matrix at its
        // last line and returns the number of differing rows.
        differing += compare(la, lb, line, abs_eps, rel_eps);
        ra = read_line(a.get(), la);
        rb = read_line(b.get(), lb);
    }
    // Only the file that has not ended yet still has lines to read, and they are counted so that
    // the summary can show both totals.
    int c1 = line, c2 = line;
    for (; ra != 0; ra = read_line(a.get(), la)) {
        ++c1;
    }
    for (; rb != 0; rb = read_line(b.get(), lb)) {
        ++c2;
    }
    // The summary opens the report file itself, so this handle has to be closed first.
    close_report();
    int result = differing > 0 || c1 != c2 ? 1 : 0;
    if (result) {
        tolcmp_report_summary(file1, file2, c1, c2, differing);
    }
    return result;
}

// Compares one line of the fixed layout, where the line number selects the tolerance. Once reals
// are present, only they count; a line without any must match as text. Answers 1 if the line
// differs and 0 otherwise.
int compare_value_line(const char* a, const char* b, int line, double t, const char* file1,
                       const char* file2) {
    double va[kValueCapacity], vb[kValueCapacity];
    int na = tolcmp_parse_reals(a, va, kValueCapacity);
    int nb = tolcmp_parse_reals(b, vb, kValueCapacity);
    bool differ = na != nb || (na == 0 && std::strcmp(a, b) != 0);
    if (line == 2) {
        double root = na > 0 ? std::cbrt(std::fabs(va[0])) : 0;
        gScale = root > 1e-9 ? root : t;
    }
    double tl = t;
    if (line == 7) {
        tl = t * gScale;
    } else if (line >= 22 && line <= 24) {
        tl = std::fmax(t, 0.00002);
    } else if (line == 26) {
        // The factor 180 / pi turns a tolerance in radians into degrees. For t = 1e-5 that is
        // about 0.00057, so the lower bound of 0.002 applies.
        tl = std::fmax(t * 180 / ctmath::kPi, 0.002);
    }
    // The parsed count may exceed the arrays, so the loop is limited to the values actually
    // stored.
    int pairs = na < kValueCapacity ? na : kValueCapacity;
    for (int i = 0; !differ && i < pairs; ++i) {
        double d = std::fabs(va[i] - vb[i]);
        // If the smaller magnitude is within tl the difference is judged absolutely, otherwise
        // relative to the larger one. With tl = 1e-5, 0 against 5e-6 is equal, and so is 1000
        // against 1000.005, where the limit is 0.01.
        if (std::fmin(std::fabs(va[i]), std::fabs(vb[i])) <= tl) {
            differ = d > tl;
        } else {
            differ = d > tl * std::fmax(std::fabs(va[i]), std::fabs(vb[i]));
        }
        // Comparisons with NaN are false, so without d != d a NaN would pass as equal.
        differ = differ || d != d;
    }
    if (differ) {
        report_block(line, a, b, file1, file2);
        return 1;
    }
    return 0;
}

// Compares entry (p, q) relative to the square root of the product of diagonal entries p and q.
// Diagonals of 4 and 9 give the scale 6, so with t = 1e-5 the entry between them may differ by
// 6e-5. This needs the complete diagonal, so all three rows must be loaded first. Answers the
// number of differing rows.
int compare_matrix3(const double A[3][3], const double B[3][3], double t, int base,
                    const char* file1, const char* file2) {
    int rows = 0;
    for (int p = 0; p < 3; ++p) {
        bool differ = false;
        for (int q = 0; q < 3; ++q) {
            double sa = std::sqrt(std::fabs(A[p][p] * A[q][q]));
            double sb = std::sqrt(std::fabs(B[p][p] * B[q][q]));
            double d = std::fabs(A[p][q] - B[p][q]);
            // With a scale near 0 on either side a relative limit would demand practically equal
            // values, so t is then used as an absolute limit.
            bool entry = std::fmin(sa, sb) <= 1e-9 ? d > t : d > t * std::fmax(sa, sb);
            differ = differ || entry || d != d;
        }
        if (differ) {
            ++rows;
            char ra[160], rb[160];
            std::snprintf(ra, sizeof ra, "\t\t  %e  %e  %e\n", A[p][0], A[p][1], A[p][2]);
            std::snprintf(rb, sizeof rb, "\t\t  %e  %e  %e\n", B[p][0], B[p][1], B[p][2]);
            // base is the number of the matrix's first line, so the report names the line on which
            // this row stands.
            report_block(base + p, ra, rb, file1, file2);
        }
    }
    return rows;
}

}  // namespace

// Answers 0 if the files agree, 1 if they differ, or a status if one cannot be opened. Reporting
// is always on, so blank_check takes effect here.
int tolcmp_compare_files(const char* file1, const char* file2, int blank_check, int mixed_kinds,
                         double abs_eps, double rel_eps) {
    return compare_in_order(file1, file2, abs_eps, rel_eps,
                            [&](const char* a, const char* b, int line, double ae, double re) {
                                return tolcmp_compare_lines(a, b, line, blank_check, mixed_kinds,
                                                            ae, re, 1, file1, file2);
                            });
}

// Answers a status.
int tolcmp_line_in_file(const char* file, const char* line, int blank_check, int mixed_kinds,
                        double abs_eps, double rel_eps) {
    pfa* h = pfa_open_name(file, "r", 0);
    if (h == nullptr) {
        return CT_E_NOT_OPENABLE;
    }
    char buf[kReadSize + 2];
    int found = 0;
    // Answers 1 as soon as one line of the file matches and 0 if none does. The tolerances are
    // local copies, so a directive in the file affects only the lines after it in this one search.
    for (int r = read_line(h, buf); r != 0 && !found; r = read_line(h, buf)) {
        if (r == 10) {
            tolcmp_parse_directive(buf, &abs_eps, &rel_eps);
            continue;
        }
        // Reports are off because a mismatch is the normal result while searching.
        found = tolcmp_compare_lines(line, buf, 0, blank_check, mixed_kinds, abs_eps, rel_eps, 0,
                                     nullptr, nullptr) == 0;
    }
    pfa_dispose(&h);
    return found;
}

// Answers a status.
int tolcmp_compare_files_unordered(const char* file1, const char* file2, int blank_check,
                                   int mixed_kinds, double abs_eps, double rel_eps) {
    {
        // Both files are tried before anything is printed or compared; the loop below opens them
        // again one at a time.
        PfaHandle a(pfa_open_name(file1, "r", 0));
        PfaHandle b(pfa_open_name(file2, "r", 0));
        if (a.get() == nullptr || b.get() == nullptr) {
            return CT_E_NOT_OPENABLE;
        }
    }
    close_report();
    spg_printf("\n   File_1 is: %s\n", file1);
    spg_printf("   File_2 is: %s\n", file2);
    int counts[2] = {0, 0}, differences = 0;
    const char* names[2] = {file1, file2};
    // The first pass looks for the lines of file 1 in file 2 and the second does the reverse. Each
    // lookup reads the other file from its start, so the time grows with the product of the two
    // lengths.
    for (int side = 0; side < 2; ++side) {
        pfa* h = pfa_open_name(names[side], "r", 0);
        if (h == nullptr) {
            close_report();
            return CT_E_NOT_OPENABLE;
        }
        // Each pass starts from the caller's tolerances. Directives met on the way change them for
        // the later lookups of the same pass.
        double ae = abs_eps, re = rel_eps;
        char buf[kReadSize + 2];
        for (int r = read_line(h, buf); r != 0; r = read_line(h, buf)) {
            if (r == 10) {
                tolcmp_parse_directive(buf, &ae, &re);
                continue;
            }
            ++counts[side];
            int found = tolcmp_line_in_file(names[1 - side], buf, blank_check, mixed_kinds, ae, re);
            if (found == 0) {
                ++differences;
                // '<' marks a line found only in file 1 and '>' one found only in file 2; the
                // number counts data lines in the file being walked.
                report_tokens(counts[side], side == 0 ? "<" : ">", buf, file1, file2);
            }
        }
        pfa_dispose(&h);
    }
    close_report();
    int result = differences > 0 || counts[0] != counts[1] ? 1 : 0;
    if (result) {
        // A line that was changed is missing once in each pass, so the total is halved to count it
        // as one.
        tolcmp_report_summary(file1, file2, counts[0], counts[1], differences / 2);
    }
    return result;
}

int tolcmp_compare_fixed_layout(const char* file1, const char* file2) {
    // Rows of the two matrices collected over several calls of the lambda, first index the block,
    // then row and column. They live outside it because a matrix can be compared only once its
    // last row has arrived.
    double A[2][3][3] = {}, B[2][3][3] = {};
    return compare_in_order(
        file1, file2, 1e-6, 1e-5, [&](const char* a, const char* b, int line, double, double t) {
            for (int block = 0; block < 2; ++block) {
                int base = block == 0 ? 10 : 16;
                if (line >= base && line <= base + 2) {
                    // Zeroed first, so a row with fewer than three reals is completed with zeros.
                    double va[kValueCapacity] = {}, vb[kValueCapacity] = {};
                    tolcmp_parse_reals(a, va, kValueCapacity);
                    tolcmp_parse_reals(b, vb, kValueCapacity);
                    for (int q = 0; q < 3; ++q) {
                        A[block][line - base][q] = va[q];
                        B[block][line - base][q] = vb[q];
                    }
                    // The first two rows are only stored and answer 0; the third triggers the
                    // comparison for the whole block.
                    return line == base + 2
                               ? compare_matrix3(A[block], B[block], t, base, file1, file2)
                               : 0;
                }
            }
            return compare_value_line(a, b, line, t, file1, file2);
        });
}
