// Tolerance compare of number files: golden pairs of small files written
// into a temporary folder, each with its result code and report text (one
// table); the number rule against Debian's numdiff on generated files away
// from the tolerance boundaries; tokens, directives and the rules by table.
//
// Divisions, in order:
//   1. Tokens and rules
//   2. Golden pairs
//   3. The number rule against numdiff

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "coretools/math/tolcmp.h"
#include "oracle.h"
#include "tempdir.h"

namespace {

// Runs each test in its own temporary folder, where "dbgfile.dat" goes.
class TolCmp : public ::testing::Test {
protected:
    // The report goes to a relative name, so the whole process moves into the temporary folder.
    // The old directory is recorded before the move, with / as the fallback when getcwd fails. A
    // failed ASSERT here keeps the test body from running and writing files in the wrong place.
    void SetUp() override {
        char buf[4096];
        mOld = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(mDir.path().c_str()), 0);
    }
    // This runs before the fixture's members are destroyed, so the process has left the folder by
    // the time mDir goes away.
    void TearDown() override { EXPECT_EQ(chdir(mOld.c_str()), 0); }
    static void write(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }
    // The report's text; the file layer starts a new file with its
    // encoding's byte-order mark, left out here.
    static std::string report() {
        // A missing file is no error here: the stream yields nothing and the text comes back
        // empty, which the tests take to mean that no report was written.
        std::ifstream f("dbgfile.dat");
        std::stringstream ss;
        ss << f.rdbuf();
        std::string text = ss.str();
        return text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
    }
    TempDir mDir;
    std::string mOld;
};

// ---------------------------------------------------------------------------
// 1. Tokens and rules
// ---------------------------------------------------------------------------

TEST_F(TolCmp, TokensAndKinds) {
    // Kinds are 1 for an integer, 2 for a real, 3 for text and 4 for a lone star. Tokens come back
    // normalised, so 2D-3 is given as 2e-3 and 1e5 as 1e+5. A sign between two numbers splits
    // them, as in 1.5-2.5, but in x-1 it stays inside the text.
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
        std::vector<int> kinds;
    } cases[] = {
        {"1.5-2.5", {"1.5", "-2.5"}, {2, 2}},
        {"  1e5, (2D-3)", {"1e+5", "2e-3"}, {2, 2}},
        {"1.5D+03 abc *", {"1.5e+03", "abc", "*"}, {2, 3, 4}},
        {"-12 +7 x-1 a?c", {"-12", "+7", "x-1", "a?c"}, {1, 1, 3, 3}},
        {"1e5.5", {"1e+", "5.5"}, {2, 2}},  // the dropped 5 starts the next token
        {"1.2.3 ..5 1-", {"1.2.3", "..5", "1-"}, {2, 2, 3}},
        {"\t3\r\n", {"3"}, {1}},
    };
    for (const Case& c : cases) {
        int pos = 0, seps;
        char tok[kTolcmpToken];
        std::vector<std::string> got;
        std::vector<int> kinds;
        while (tolcmp_scan_token(c.line, &pos, tok, &seps) > 0) {
            got.push_back(tok);
            kinds.push_back(tolcmp_token_kind(tok));
        }
        EXPECT_EQ(got, c.tokens) << c.line;
        EXPECT_EQ(kinds, c.kinds) << c.line;
    }
    EXPECT_EQ(tolcmp_token_kind(""), 0);
}

TEST_F(TolCmp, NumberTextAndLineRules) {
    EXPECT_EQ(tolcmp_compare_numbers("1.0000001", "1.0000002", 2, 1e-6, 1e-4), 0);
    // The relative difference 5e-5 is within 1e-4, but the absolute 0.05 exceeds 1e-6, and that is
    // enough to make the numbers differ. In the next pair the relative difference is large, yet
    // both numbers are themselves below 1e-6 and count as equal.
    EXPECT_EQ(tolcmp_compare_numbers("1000.0", "1000.05", 2, 1e-6, 1e-4), 1);
    EXPECT_EQ(tolcmp_compare_numbers("0.0000001", "0.0000005", 2, 1e-6, 1e-4), 0);
    EXPECT_EQ(tolcmp_compare_numbers("1.5e+3", "1500", 1, 1e-6, 1e-4), 0);
    EXPECT_EQ(tolcmp_compare_numbers("nan", "nan", 3, 1e-6, 1e-4), 0);  // same text
    EXPECT_EQ(tolcmp_compare_text("abc", "a?c"), 0);
    EXPECT_NE(tolcmp_compare_text("a*", "a?c"), 0);  // both patterns: plain text
    EXPECT_NE(tolcmp_compare_text("abc", "abd"), 0);
    auto lines = [](const char* a, const char* b, int mixed = 0) {
        return tolcmp_compare_lines(a, b, 1, 0, mixed, 1e-6, 1e-4, 0, "f1", "f2");
    };
    EXPECT_EQ(lines("1.5e3 x", "1.5D+03 x"), 0);
    EXPECT_EQ(lines("1500.0", "1.5e3"), 0);
    // A star matches the whole token opposite it and ? a single character, while a line whose one
    // token is & matches whatever line it faces.
    EXPECT_EQ(lines("* 2", "anything 2"), 0);
    EXPECT_EQ(lines("abc 1", "a?c 1"), 0);
    EXPECT_EQ(lines("  &  ,", "whatever"), 0);
    EXPECT_EQ(lines("1 2", "1 2 3"), 1);
    EXPECT_EQ(lines("2", "2.0"), 1);     // kinds differ
    EXPECT_EQ(lines("2", "2.0", 1), 0);  // mixed kinds
    EXPECT_EQ(lines("0", "-0"), 0);
    EXPECT_EQ(tolcmp_compare_lines("10 x", "12 x", 1, 0, 1, 3, 0.5, 0, "", ""), 0);
    EXPECT_EQ(tolcmp_compare_lines("10 x", "14 x", 1, 0, 1, 3, 0.5, 0, "", ""), 1);
    // Numbers read as the C locale writes them, whatever the process's.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the storage behind the
    // returned pointer, and it is needed to restore the locale afterwards.
    std::string keep = old ? old : "C";
    // These locales write a decimal comma, so a reader that follows the locale would stop at the
    // point and take both 1.25 and 1.5 as 1, and the second check would fail. When neither locale
    // is installed the checks are skipped.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        EXPECT_EQ(tolcmp_compare_numbers("1.25", "1.2500001", 2, 1e-6, 1e-4), 0);
        EXPECT_EQ(tolcmp_compare_numbers("1.25", "1.5", 2, 1e-6, 1e-4), 1);
    }
    std::setlocale(LC_NUMERIC, keep.c_str());
}

TEST_F(TolCmp, DirectivesAndReals) {
    struct Case {
        const char* line;
        double abs, rel;
    } cases[] = {
        {"<< ABS_EPS = 0.001", 0.001, 9},
        {"<< ABS_EPS = 1", 8, 9},  // an integer sets nothing
        {"<< rel_eps 0.5 abs_eps 0.25", 0.25, 0.5},
        {"<< abs_eps 0.5 mp_eps 0.25", 0.5, 0.25},
        {"<<!! REL_EPS = 1e-3", 8, 1e-3},
        {"<< ABS_EPS = 0.1 0.2", 8, 9},
        {"<< nonsense 0.1", 8, 9},
    };
    for (const Case& c : cases) {
        // 8 and 9 mark a tolerance that the directive left alone, so each row shows which of the
        // two was set. Names work in either case and without the equals sign, mp_eps sets the
        // relative tolerance, and two numbers after one name set nothing.
        double a = 8, r = 9;
        tolcmp_parse_directive(c.line, &a, &r);
        EXPECT_EQ(a, c.abs) << c.line;
        EXPECT_EQ(r, c.rel) << c.line;
    }
    double v[3] = {0, 0, 0};
    // The integer 2 is passed over, which is why v[2] holds 4.5 and the count is 4. The count can
    // exceed the capacity, so a caller must not use it as the number of stored values.
    EXPECT_EQ(tolcmp_parse_reals("1.0 2 3.5 4.5 5.5", v, 3), 4);  // extras counted, not stored
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[2], 4.5);
    // Many numbers on one line never overrun the capacity.
    std::string many;
    for (int i = 0; i < 60; ++i) {
        many += "1.5 ";
    }
    double six[6];
    EXPECT_EQ(tolcmp_parse_reals(many.c_str(), six, 6), 60);
}

// ---------------------------------------------------------------------------
// 2. Golden pairs
// ---------------------------------------------------------------------------

enum Mode { kOrdered, kUnordered, kFixed };

struct Golden {
    const char* what;
    Mode mode;
    std::string a, b;
    int blank, mixed;
    int result;
    std::vector<std::string> report;  // substrings in order; empty: no report file
    std::string exact;                // the whole report when given
};

std::string fixed_file(double line2, double line7, double m11) {
    std::string s;
    for (int i = 1; i <= 26; ++i) {
        if (i == 2) {
            s += std::to_string(line2) + "\n";
        } else if (i == 7) {
            s += std::to_string(line7) + " 1.0\n";
        } else if (i == 10 || i == 16) {
            s += std::to_string(m11) + " 0.5 0.0\n";
        } else if (i == 11 || i == 17) {
            s += "0.5 2.0 0.0\n";
        } else if (i == 12 || i == 18) {
            s += "0.0 0.0 3.0\n";
        } else {
            s += std::to_string(i) + ".25 " + std::to_string(i * 2) + ".5\n";
        }
    }
    return s;
}

TEST_F(TolCmp, GoldenPairs) {
    // Heads the report when values differ. A line count mismatch indents the file names further,
    // so that row spells out its whole report instead of using this.
    const std::string header =
        "\n\n\n      ***** Tolerance Compare File *****\n"
        "\n  File_1: a.txt     File_2: b.txt\n";
    const std::vector<Golden> table = {
        {"equal within tolerance",
         kOrdered,
         "1.0000001 2\n! comment\n3.5\n",
         "1.0000002 2\n3.5000001\n",
         0,
         0,
         0,
         {},
         ""},
        {"different values",
         kOrdered,
         "1.0 2.0\n3.0\n",
         "1.0 2.5\n3.0\n",
         0,
         0,
         1,
         {},
         header + "\nLine: 1    Differ: 2.0   2.5"
                  "\n\n\n      **********************************\n"
                  "     Total num of diff lines: 1\n"},
        {"directives set both tolerances",
         kOrdered,
         "<< ABS_EPS = 0.1 REL_EPS = 0.1\n1.0\n",
         "1.05\n",
         0,
         0,
         0,
         {},
         ""},
        // Line 2 would be equal with the first directive's 0.1; the second
        // (in file 2, mid-file) tightens the relative tolerance.
        {"directive mid-file",
         kOrdered,
         "<< ABS_EPS = 0.1 REL_EPS = 0.1\n1.0\n5.0\n",
         "1.05\n<< REL_EPS = 0.001\n5.06\n",
         0,
         0,
         1,
         {"\nLine: 2    Differ: 5.0   5.06"},
         ""},
        {"directive integer sets nothing",
         kOrdered,
         "<< ABS_EPS = 1\n1.0\n",
         "1.5\n",
         0,
         0,
         1,
         {"Line: 1    Differ: 1.0   1.5"},
         ""},
        {"D exponents and split signs",
         kOrdered,
         "1.5D+03 1.0-2.0\n",
         "1500.0 1.0 -2.0\n",
         0,
         0,
         0,
         {},
         ""},
        {"stars and wildcards", kOrdered, "* abc 1.0\n", "42 a?c 1.0\n", 0, 0, 0, {}, ""},
        {"continuation marker", kOrdered, "1.0\n&\n", "1.0\n9 9 9\n", 0, 0, 0, {}, ""},
        {"blank check",
         kOrdered,
         "1.0  2.0\n",
         "1.0 2.0\n",
         1,
         0,
         1,
         {"Line: 1    Differ:  2 blanks     1 blanks "},
         ""},
        {"line counts differ",
         kOrdered,
         "1.0\n2.0\n",
         "1.0\n",
         0,
         0,
         1,
         {"!!! Line Counts Are Different !!!", "File_1 : 2    File_2 = 1"},
         "\n\n\n      ***** Tolerance Compare File *****\n"
         "\n     File_1: a.txt     File_2: b.txt\n"
         "\n\n\n      **********************************\n"
         "     !!! Line Counts Are Different !!!\n"
         "     File_1 : 2    File_2 = 1\n"},
        {"extra tokens reported",
         kOrdered,
         "1.0 2.0 tail\n",
         "1.0\n",
         0,
         0,
         1,
         {"Line: 1    Differ:  2.0 tail\n    "},
         ""},
        {"unordered equal",
         kUnordered,
         "1.0\n2.0\n3.0\n",
         "3.0\n1.0000001\n2.0\n",
         0,
         0,
         0,
         {},
         ""},
        {"unordered different",
         kUnordered,
         "1.0\n2.0\n",
         "2.0\n7.0\n",
         0,
         0,
         1,
         {"Line: 1    Differ: <   1.0\n", "Line: 2    Differ: >   7.0\n",
          "Total num of diff lines: 1"},
         ""},
        {"fixed layout equal",
         kFixed,
         fixed_file(8, 5, 1),
         fixed_file(8, 5.00009, 1),
         0,
         0,
         0,
         {},
         ""},
        {"fixed layout line 7 scaled",
         kFixed,
         fixed_file(8, 5, 1),
         fixed_file(8, 5.00015, 1),
         0,
         0,
         1,
         {"Line: 7 Differ: \n  5.000000 1.0\n             VS \n  5.000150 1.0\n"},
         ""},
        {"fixed layout matrix",
         kFixed,
         fixed_file(1, 5, 1),
         fixed_file(1, 5, 1.001),
         0,
         0,
         1,
         {"Line: 10 Differ: \n  \t\t  1.000000e+00  5.000000e-01  0.000000e+00\n"
          "             VS \n  \t\t  1.001000e+00  5.000000e-01  0.000000e+00\n\n",
          "Line: 16 Differ:", "Total num of diff lines: 2"},
         ""},
    };
    for (const Golden& g : table) {
        // The rows share one folder, so a report left by an earlier row would be read as this
        // row's own.
        std::remove("dbgfile.dat");
        write("a.txt", g.a);
        write("b.txt", g.b);
        int r = g.mode == kOrdered
                    ? tolcmp_compare_files("a.txt", "b.txt", g.blank, g.mixed, 1e-6, 1e-4)
                : g.mode == kUnordered
                    ? tolcmp_compare_files_unordered("a.txt", "b.txt", g.blank, g.mixed, 1e-6, 1e-4)
                    : tolcmp_compare_fixed_layout("a.txt", "b.txt");
        EXPECT_EQ(r, g.result) << g.what;
        std::string rep = report();
        if (!g.exact.empty()) {
            EXPECT_EQ(rep, g.exact) << g.what;
        }
        size_t at = 0;
        for (const std::string& s : g.report) {
            size_t found = rep.find(s, at);
            EXPECT_NE(found, std::string::npos) << g.what << ": " << s << "\n--- in ---\n" << rep;
            // The next search starts after this match, which enforces the order of the substrings.
            // After a miss the position stays put, so the later ones are still checked.
            at = found == std::string::npos ? at : found + s.size();
        }
        if (g.result == 0) {
            EXPECT_EQ(rep, "") << g.what;
        }
    }
}

TEST_F(TolCmp, MissingFilesAndLongLines) {
    write("a.txt", "1.0\n");
    EXPECT_EQ(tolcmp_compare_files("a.txt", "missing.txt", 0, 0, 1e-6, 1e-4), 9);
    EXPECT_EQ(tolcmp_compare_files("missing.txt", "a.txt", 0, 0, 1e-6, 1e-4), 9);
    EXPECT_EQ(tolcmp_compare_files_unordered("a.txt", "missing.txt", 0, 0, 1e-6, 1e-4), 9);
    EXPECT_EQ(tolcmp_compare_fixed_layout("missing.txt", "a.txt"), 9);
    EXPECT_EQ(tolcmp_line_in_file("missing.txt", "1.0", 0, 0, 1e-6, 1e-4), 9);
    EXPECT_EQ(report(), "");
    // A line longer than one read continues in the next: 700 numbers, and a
    // token longer than the read size.
    std::string longLine, longToken(1000, '7');
    for (int i = 0; i < 700; ++i) {
        longLine += "1.5 ";
    }
    write("a.txt", longLine + "\n" + longToken + "\n");
    write("b.txt", longLine + "\n" + longToken + "\n");
    // The first line is 2800 characters long and the token 1000. With the blank check on, the
    // pieces of a split line must also give the same blank counts in both files.
    EXPECT_EQ(tolcmp_compare_files("a.txt", "b.txt", 1, 1, 1e-6, 1e-4), 0);
    EXPECT_EQ(tolcmp_compare_fixed_layout("a.txt", "b.txt"), 0);
    EXPECT_EQ(tolcmp_compare_files_unordered("a.txt", "b.txt", 0, 0, 1e-6, 1e-4), 0);
    // Malformed numbers and directives: text, compared as text.
    write("a.txt", "<< ABS_EPS = = x 1..2.3\n1.2.3.4 --5 1e 0x1p3\n");
    write("b.txt", "1.2.3.4 --5 1e 0x1p3\n");
    // The malformed directive still counts as a directive and not as data, since b.txt has no line
    // to set against it. The odd tokens pass because their text is identical.
    EXPECT_EQ(tolcmp_compare_files("a.txt", "b.txt", 0, 0, 1e-6, 1e-4), 0);
}

// ---------------------------------------------------------------------------
// 3. The number rule against numdiff
// ---------------------------------------------------------------------------

TEST_F(TolCmp, NumberRuleAgainstNumdiff) {
    OracleResult probe = runProgram({"numdiff", "--version"});
    if (probe.status != 0) {
        GTEST_SKIP() << "numdiff is not installed";
    }
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> mag(1, 100);
    // One number in 200 gets the large change. With 100 numbers in a file, about 39 percent of the
    // files differ, some 12 of the 30, well inside the bounds checked at the end.
    std::uniform_int_distribution<int> pick(0, 199);
    int differing = 0;
    for (int file = 0; file < 30; ++file) {
        std::ostringstream a, b;
        a.precision(17);
        b.precision(17);
        for (int line = 0; line < 20; ++line) {
            for (int k = 0; k < 5; ++k) {
                // Magnitudes run from 1 to 100, so a 1e-7 change is at most 1e-5, under the
                // absolute 1e-3, and a 1e-2 change is at least 1e-2, over it.
                double x = mag(rng) * (pick(rng) % 2 ? 1 : -1);
                // Far inside (1e-7 relative) or far outside (1e-2) both
                // tolerances: the two tools' boundary rules never matter.
                double y = pick(rng) == 0 ? x * (1 + 1e-2) : x * (1 + 1e-7);
                a << x << (k < 4 ? " " : "\n");
                b << y << (k < 4 ? " " : "\n");
            }
        }
        write("a.txt", a.str());
        write("b.txt", b.str());
        int mine = tolcmp_compare_files("a.txt", "b.txt", 0, 0, 1e-3, 1e-4);
        // The -2 switch has numdiff require both tolerances at once, in line with the rule under
        // test.
        OracleResult nd =
            runProgram({"numdiff", "-q", "-2", "-a", "1e-3", "-r", "1e-4", "a.txt", "b.txt"});
        // numdiff returns 0 for equal and 1 for different. Other codes mean that it could not do
        // the comparison, so there is nothing to hold the result against.
        ASSERT_TRUE(nd.status == 0 || nd.status == 1) << nd.status;
        EXPECT_EQ(mine, nd.status) << "file " << file;
        differing += mine;
    }
    EXPECT_GT(differing, 5);  // both outcomes occur
    EXPECT_LT(differing, 30);
}

}  // namespace
