/*
 * Checks how a Windows command line is split into arguments and joined again. A table pins down
 * the quoting rules, a second test covers refused input and the length limit, and a third compares
 * joinCommandLine with Python's list2cmdline, then splits Python's text to get the arguments back.
 * That last test needs a working Python and a writable /tmp.
 */
#include "winshim/cmdline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Backslashes count only before a quote. Three and a quote give one backslash and a literal quote,
// so a\\\"b becomes a\"b; four and a quote give two backslashes and open a quoted part. Inside
// quotes, a doubled quote yields one quote and the quoted part goes on.
TEST(CommandLine, RuntimeRulesTable) {
    struct Case {
        const char* in;
        Args out;
    } cases[] = {
        {"prog \"a b c\" d e", {"prog", "a b c", "d", "e"}},
        {"prog \"ab\\\"c\" \"\\\\\" d", {"prog", "ab\"c", "\\", "d"}},
        {"prog a\\\\\\b d\"e f\"g h", {"prog", "a\\\\\\b", "de fg", "h"}},
        {"prog a\\\\\\\"b c d", {"prog", "a\\\"b", "c", "d"}},
        {"prog a\\\\\\\\\"b c\" d e", {"prog", "a\\\\b c", "d", "e"}},
        {"prog a\"b\"\" c d", {"prog", "ab\" c d"}},
        {"prog \"unclosed arg", {"prog", "unclosed arg"}},
        {"prog \"\"", {"prog", ""}},
        {"  \t prog\tx", {"prog", "x"}},
        // argv[0]: quotes delimit, backslashes are plain
        {"\"C:\\Program Files\\x\\\" y", {"C:\\Program Files\\x\\", "y"}},
        {"C:\\dir\\a\"b c", {"C:\\dir\\a\"b", "c"}},
        {"\"C:\\NX 4\\ugraf.exe\"-x", {"C:\\NX 4\\ugraf.exe", "-x"}},
        {"\"\" x", {"", "x"}},
    };
    for (const auto& c : cases) {
        Args out;
        ASSERT_TRUE(winshim::splitCommandLine(c.in, out)) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(CommandLine, MalformedIsRefused) {
    // The old content shows that a refused line also empties the output.
    Args out{"stale"};
    EXPECT_FALSE(winshim::splitCommandLine("", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(winshim::splitCommandLine(" \t ", out));
    // The explicit length keeps the NUL inside the string; a plain literal would end at "a".
    EXPECT_FALSE(winshim::splitCommandLine(std::string("a\0b", 3), out));
    // The limit itself is still accepted; one character more is refused.
    EXPECT_FALSE(winshim::splitCommandLine(std::string(winshim::kMaxCommandLine + 1, 'a'), out));
    EXPECT_TRUE(winshim::splitCommandLine(std::string(winshim::kMaxCommandLine, 'a'), out));
}

// Python's subprocess.list2cmdline is the outside oracle: our quoting must
// produce its text, and splitting its text must give the vector back.
TEST(CommandLine, RoundTripsThroughPythonList2cmdline) {
    // The fixed seed gives the same vectors on each run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    // Repeated characters weight the draw: 8 of the 12 are blanks, backslashes or quotes, where
    // quoting goes wrong most easily.
    const std::string alphabet = "ab \t\\\"\\\"x\\ y";
    std::vector<Args> vectors = {
        {"prog", "plain"},
        {"C:\\Program Files\\NX\\ugraf.exe", "-a", ""},
        {"prog", "trailing\\", "sp ace\\", "\\\\\"", "\"", "a\\\\b"},
    };
    for (int n = 0; n < 300; ++n) {
        // Each third program name contains a space and so has to be quoted.
        Args v{"C:\\p\\prog" + std::to_string(n) + (n % 3 ? ".exe" : " x.exe")};
        int count = 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < count; ++k) {
            std::string a;
            int len = static_cast<int>(rng() % 8);
            for (int i = 0; i < len; ++i)
                a += alphabet[rng() % alphabet.size()];
            v.push_back(a);
        }
        vectors.push_back(v);
    }
    // Input: one vector per line, arguments hex-encoded and separated by ",".
    char inName[] = "/tmp/winshim-cmdline-XXXXXX";
    int fd = mkstemp(inName);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream in(inName);
        for (const auto& v : vectors) {
            for (std::size_t k = 0; k < v.size(); ++k) {
                if (k)
                    in << ',';
                for (unsigned char c : v[k]) {
                    char buf[3];
                    std::snprintf(buf, sizeof buf, "%02x", c);
                    in << buf;
                }
                // "-" marks an empty argument. It can't be mistaken for hex, and the Python side
                // removes it before decoding.
                if (v[k].empty())
                    in << "-";
            }
            in << '\n';
        }
    }
    // The shell sees the script inside double quotes, so the script itself uses only single
    // quotes.
    std::string cmd =
        std::string(
            "'" MHVX_PYTHON
            "' -c \"import sys,subprocess\n"
            "for l in open(sys.argv[1]):\n"
            "  a=[bytes.fromhex(x.replace('-','')).decode() for x in l.strip().split(',')]\n"
            "  print(subprocess.list2cmdline(a))\" ") +
        inName;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string l = buf;
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        lines.push_back(l);
    }
    // A nonzero exit status means Python failed, and its output can't be trusted as a reference.
    ASSERT_EQ(pclose(p), 0);
    std::remove(inName);
    // Lines and vectors are paired by index below, so their counts must agree first.
    ASSERT_EQ(lines.size(), vectors.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        EXPECT_EQ(winshim::joinCommandLine(vectors[i]), lines[i]);
        Args back;
        ASSERT_TRUE(winshim::splitCommandLine(lines[i], back)) << lines[i];
        EXPECT_EQ(back, vectors[i]) << lines[i];
    }
}

}  // namespace
