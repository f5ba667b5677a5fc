#pragma once
// Area math: tolerance compare of number files: two text files of numbers (a stored
// reference and a new output) compared line by line, in any order, or in a
// fixed layout with per-line rules and two 3 by 3 matrix blocks, within
// absolute and relative tolerances that "<<" directive lines may change.
// Every difference and a summary go to the report file "dbgfile.dat"
// (appended; one module-wide handle, open while a comparison runs), a short
// summary to standard output.
//
// Results: 0 same, 1 different, 9 a file cannot be opened. Numbers are read
// as the C locale writes them, whatever the process's numeric locale. Lines
// are read 300 bytes at a time: a longer line continues in the next read.
//
// Token kinds: 0 empty, 1 integer, 2 real, 3 text, 4 "*".

int tolcmp_compare_files(const char* file1, const char* file2, int blank_check, int mixed_kinds,
                         double abs_eps, double rel_eps);
// Each data line of one file must occur somewhere in the other. Rereads the
// other file for every line: a diagnostic tool, kept simple on purpose.
int tolcmp_compare_files_unordered(const char* file1, const char* file2, int blank_check,
                                   int mixed_kinds, double abs_eps, double rel_eps);
int tolcmp_compare_fixed_layout(const char* file1, const char* file2);

// 1 different, 0 equal; with report on, differences go to the report file.
int tolcmp_compare_lines(const char* a, const char* b, int line_number, int blank_check,
                         int mixed_kinds, double abs_eps, double rel_eps, int report,
                         const char* file1, const char* file2);
// 1 when some data line of the file equals line, 0 when none does, 9 when
// the file cannot be opened.
int tolcmp_line_in_file(const char* file, const char* line, int blank_check, int mixed_kinds,
                        double abs_eps, double rel_eps);
int tolcmp_compare_numbers(const char* a, const char* b, int kind_b, double abs_eps,
                           double rel_eps);
int tolcmp_compare_text(const char* a, const char* b);  // non-zero when different
// The real tokens of a line: their count; the first `capacity` are stored.
int tolcmp_parse_reals(const char* line, double* values, int capacity);
// Sets the tolerances a directive line names; 1 when it was faulty.
int tolcmp_parse_directive(const char* line, double* abs_eps, double* rel_eps);
// The next token from *pos (advanced past it) into token (kTolcmpToken
// bytes); its length, 0 when the line has none. *separators receives the
// number of separators skipped before it.
inline constexpr int kTolcmpToken = 302;
int tolcmp_scan_token(const char* line, int* pos, char* token, int* separators);
int tolcmp_token_kind(const char* token);
void tolcmp_report_summary(const char* file1, const char* file2, int lines1, int lines2,
                           int differing);
