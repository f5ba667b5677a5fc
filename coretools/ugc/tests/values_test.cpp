// Text forms of values: hexadecimal doubles and floats (the format's cases,
// with the two that would lose bits written exactly), exactness over bit
// patterns with long runs checked by Python, decimal forms against printf and
// Python, the comma-decimal locale, every kind's text and scan, the
// transcoding decision by table and EUC-JP texts against glibc iconv,
// defaults and their image, field numbers and the field-name table.
//
// Divisions, in order:
//   1. Hexadecimal forms
//   2. Decimal forms and the locale
//   3. Transcoding
//   4. Copies and defaults
//   5. Field numbers and names

#include "coretools/ugcvalue.h"

#include "coretools/text.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"

#include "btk/mem.h"
#include "btk/text.h"

#include "ct_reports.h"
#include "oracle.h"
#include "ugc_fixture.h"
#include "ugc_rawhandle.h"
#include "ugc_structparts.h"
#include "ugcinternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// memcpy keeps the exact pattern, so comparing the results tells -0.0 from 0.0 and one NaN payload
// from another, which == on the values cannot do. 1.0 gives 0x3FF0000000000000.
uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}
// The reverse of bitsOf. Any pattern is accepted, NaN and infinities included, so callers feeding
// random bits must filter the values they cannot use.
double doubleOf(uint64_t b) {
    double v;
    std::memcpy(&v, &b, 8);
    return v;
}
// Chosen by the argument's type: both sides of a comparison must be float, since a float widened
// to double would give a 64-bit pattern of another layout. 1.0f gives 0x3F800000.
uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}
float floatOf(uint32_t b) {
    float v;
    std::memcpy(&v, &b, 4);
    return v;
}

// The double overload, at 16 digits; a float must go to the overload below, which writes for 8.
// The returned string is a copy, so it outlives the local buffer.
std::string hexText(double v) {
    char t[UGC_HEX_TEXT_SIZE];
    ugc_double_to_hex(v, t);
    return t;
}
std::string hexText(float v) {
    char t[UGC_HEX_TEXT_SIZE];
    ugc_float_to_hex(v, t);
    return t;
}

// Bit patterns with long runs of 0, F and other digits at the end, and
// random ones.
std::vector<uint64_t> runPatterns(int n, int digits, unsigned seed) {
    // A fixed seed gives the same patterns on each run, so a failing value can be found again.
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> out;
    // Eighteen digits, with 0 and F standing twice; the 18 in the draws below is this string's
    // length and has to change with it.
    const char* runDigits = "0F0F123456789ABCDE";
    for (int i = 0; i < n; ++i) {
        // From 0 to digits inclusive: 0 makes the whole pattern one run, digits leaves no run at
        // all.
        const int prefix = static_cast<int>(rng() % (digits + 1));
        const unsigned run =
            static_cast<unsigned>(runDigits[rng() % 18] <= '9' ? runDigits[rng() % 18] - '0'
                                                               : runDigits[rng() % 18] - 'A' + 10) &
            0xF;
        uint64_t v = 0;
        for (int d = 0; d < digits; ++d) {
            const unsigned nibble = d < prefix ? static_cast<unsigned>(rng() & 0xF) : run;
            // Digits go in from the most significant end, so the random prefix lands in the sign
            // and exponent and the run fills the low end. With 8 digits, prefix 3, E, A and run A
            // the result is 0x3EAAAAAA.
            v = v << 4 | nibble;
        }
        // Draws 2 and 3 fall to the default and keep the run as built, so about half the patterns
        // end in a clean run.
        switch (rng() % 4) {
            case 0:  // the last digit differs
                // A near miss of a run, such as 0x3FD5555555555556: shortening it as if the run
                // were whole would lose the last digit.
                v = (v & ~0xFull) | (rng() & 0xF);
                break;
            case 1:  // a fully random pattern
                // This fills all 64 bits whatever digits is, which is why the 8-digit case is
                // masked to 32 bits afterwards.
                v = rng();
                break;
            default:
                break;
        }
        if (digits == 8)
            v &= 0xFFFFFFFFull;
        out.push_back(v);
    }
    return out;
}

// True for values whose bits the hexadecimal form should keep. Smaller ones are written as 0 and
// larger ones, infinities included, as 1e30 with their sign, so they cannot round-trip. NaN needs
// its own test because both comparisons are false for it.
bool outsideZeroAndClamp(double v) {
    return std::isnan(v) || (std::fabs(v) >= UGC_REAL_ZERO && std::fabs(v) <= UGC_REAL_CLAMP);
}

// ===========================================================================
// 1. Hexadecimal forms
// ===========================================================================

TEST(UgcValueHex, DoubleCasesOfTheFormat) {
    // The text is null for the two values past the clamp: for them only the value read back is
    // checked. readBack differs from bits just where the form changes the value, as 2e30 coming
    // back as 1e30.
    struct Case {
        uint64_t bits;
        const char* text;
        uint64_t readBack;
    } cases[] = {
        {0x3FF0000000000000, "3FF", 0x3FF0000000000000},    // 1.0
        {0x3FE0000000000000, "3FE", 0x3FE0000000000000},    // 0.5
        {0x3FD5555555555555, "3FD5R", 0x3FD5555555555555},  // 1/3
        {0x400921FB54442D18, "400921FB54442D18", 0x400921FB54442D18},
        {0x3FF0000000000010, "3FF000000000001", 0x3FF0000000000010},
        // Written exactly where the short forms lose bits.
        {0x3FEFFFFFFFFFFFFF, "3FEFFFFFFFFFFFFF", 0x3FEFFFFFFFFFFFFF},
        {0x3FD5555555555556, "3FD5555555555556", 0x3FD5555555555556},
        {bitsOf(1e-31), "0", 0},
        {bitsOf(-1e-31), "0", 0},
        {bitsOf(2e30), nullptr, bitsOf(1e30)},
        {bitsOf(-HUGE_VAL), nullptr, bitsOf(-1e30)},
        {0x7FF8000000000001, "7FF8000000000001", 0x7FF8000000000001},  // NaN: all digits
        {0x7FFFFFFFFFFFFFF0, "7FFFFFFFFFFFFFF0", 0x7FFFFFFFFFFFFFF0},
    };
    for (const Case& c : cases) {
        const std::string t = hexText(doubleOf(c.bits));
        if (c.text) {
            EXPECT_EQ(t, c.text) << std::hex << c.bits;
        }
        // None of the cases expects -1, so a reader that answered 1 without storing a value would
        // be caught.
        double back = -1;
        ASSERT_EQ(ugc_hex_to_double(t.c_str(), &back), 1);
        EXPECT_EQ(bitsOf(back), c.readBack) << t;
    }
    // The lossy forms older writers made still read as they always did.
    double v = 0;
    // Without an R the missing digits are zeros: "3FF" is filled up to 3FF0000000000000.
    ASSERT_EQ(ugc_hex_to_double("3FF", &v), 1);
    EXPECT_EQ(v, 1.0);
    // An R with no digit before it repeats zero. v still holds 1.0 from the call above, so the 0.0
    // shows that the reader stored it.
    ASSERT_EQ(ugc_hex_to_double("R", &v), 1);
    EXPECT_EQ(v, 0.0);
    ASSERT_EQ(ugc_hex_to_double("", &v), 1);
    EXPECT_EQ(v, 0.0);
    // R repeats the digit before it up to sixteen: 3FE5 followed by twelve more 5s.
    ASSERT_EQ(ugc_hex_to_double("3FE5R", &v), 1);
    EXPECT_EQ(bitsOf(v), 0x3FE5555555555555u);
    // A point is no hexadecimal digit, so the whole text is refused rather than read up to it.
    EXPECT_EQ(ugc_hex_to_double("1.5", &v), 0);
}

TEST(UgcValueHex, FloatCases) {
    // There is no read-back column, as each case must return to its own bits. 0x3EAAAAAA ends in a
    // clean run and shortens to "3EAR" (3EA, then A five more times), while its neighbour
    // 0x3EAAAAAB has to be written in full.
    struct Case {
        uint32_t bits;
        const char* text;
    } cases[] = {
        {0x3F800000, "3F8"},      {0x3EAAAAAB, "3EAAAAAB"}, {0x3EAAAAAA, "3EAR"},
        {0x3F7FFFFF, "3F7FFFFF"}, {0x40490FDB, "40490FDB"}, {0x3F800010, "3F80001"},
        {0x7FC00001, "7FC00001"}, {0x55555555, "5R"},
    };
    for (const Case& c : cases) {
        const std::string t = hexText(floatOf(c.bits));
        EXPECT_EQ(t, c.text) << std::hex << c.bits;
        float back = -1;
        ASSERT_EQ(ugc_hex_to_float(t.c_str(), &back), 1);
        EXPECT_EQ(bitsOf(back), c.bits) << t;
    }
}

TEST(UgcValueHex, EveryDoubleAndFloatReadsBackToItsBits) {
    // Counts the values that were really compared, so that a filter skipping too much cannot let
    // the test pass on next to nothing.
    int checked = 0;
    for (uint64_t b : runPatterns(200000, 16, 5)) {
        const double v = doubleOf(b);
        // These values lose their bits by the format's own rule, so a round trip says nothing
        // about them.
        if (!outsideZeroAndClamp(v))
            continue;
        double back = 0;
        const std::string t = hexText(v);
        // ASSERT ends the test at the first bad value instead of printing up to hundreds of
        // thousands of failures.
        ASSERT_EQ(ugc_hex_to_double(t.c_str(), &back), 1);
        ASSERT_EQ(bitsOf(back), b) << t;
        ++checked;
    }
    for (uint64_t b : runPatterns(200000, 8, 6)) {
        // The cast loses nothing: runPatterns masks its 8-digit patterns to 32 bits.
        const float v = floatOf(static_cast<uint32_t>(b));
        // The same range as outsideZeroAndClamp. NaN stays in, so its payload has to survive the
        // text as well.
        if (!std::isnan(v) && (std::fabs(v) < UGC_REAL_ZERO || std::fabs(v) > UGC_REAL_CLAMP))
            continue;
        float back = 0;
        const std::string t = hexText(v);
        ASSERT_EQ(ugc_hex_to_float(t.c_str(), &back), 1);
        ASSERT_EQ(bitsOf(back), static_cast<uint32_t>(b)) << t;
        ++checked;
    }
    EXPECT_GT(checked, 150000);
}

// Python reads the texts by the format's rule and compares with the value's
// bits (from float.hex), and formats "%.15f" as printf does.
TEST(UgcValueHex, PythonAgreesOnBitsAndDecimals) {
    // One line for each value: its "%a" text, the hexadecimal form and the decimal form, split at
    // blanks by the script.
    std::ostringstream in;
    int lines = 0;
    ugctest::BareHandle decimal;
    for (uint64_t b : runPatterns(12000, 16, 9)) {
        const double v = doubleOf(b);
        // NaN is left out because "%a" does not carry its payload portably. Values past
        // UGC_REAL_EXP_FORM are left out because ugc_format turns to the exponent form there,
        // while the script compares with "%.15f".
        if (std::isnan(v) || !outsideZeroAndClamp(v) || std::fabs(v) > UGC_REAL_EXP_FORM)
            continue;
        char text[UGC_VALUE_TEXT_SIZE];
        ugc_format(decimal.h, text, DD_DOUBLE, &v, nullptr, nullptr, nullptr);
        char a[64];
        // "%a" is exact, so Python gets the very same double without going through the hexadecimal
        // form under test.
        std::snprintf(a, sizeof a, "%a", v);
        in << a << ' ' << hexText(v) << ' ' << text << '\n';
        ++lines;
    }
    // The script rebuilds sixteen digits from the hexadecimal text, padding with the last digit
    // after an R and with 0 otherwise, and compares them with the value's big-endian bytes. For
    // the decimal text it cuts the trailing zeros but keeps the point, so 1.0 becomes "1.". It
    // prints the first four mismatches and then their total.
    const char* script = R"PY(
import struct, sys
bad = 0
for line in open(sys.argv[1]):
    a, t, dec = line.split()
    x = float.fromhex(a)
    want = struct.pack('>d', x).hex().upper()
    nib, last, rep = [], '0', False
    for c in t:
        if len(nib) == 16: break
        if c == 'R': rep = True; break
        nib.append(c); last = c
    while len(nib) < 16: nib.append(last if rep else '0')
    d = ('%.15f' % x).rstrip('0')
    if ''.join(nib) != want or d != dec:
        bad += 1
        if bad < 5: print('mismatch', a, t, dec, want, d)
print('checked', bad)
)PY";
    const OracleResult r = runOracle({MHVX_PYTHON, "-c", script}, in.str());
    ASSERT_EQ(r.status, 0) << r.out;
    // The whole output is compared, so a printed mismatch fails the test as well as a total other
    // than 0.
    EXPECT_EQ(r.out, "checked 0\n");
    // An empty input would also give "checked 0"; this makes sure that enough values got through
    // the filter.
    EXPECT_GT(lines, 1000);
}

// ===========================================================================
// 2. Decimal forms and the locale
// ===========================================================================

TEST(UgcValueText, EveryKindFormats) {
    ugctest::BareHandle h;
    char text[UGC_VALUE_TEXT_SIZE];
    int iv = 0;
    double dv = 0;
    int kind = 0;
    // compare is the code ugc_format stores through its last argument; it groups the kinds, as the
    // int, short and unsigned cases share 1.
    struct Case {
        int bits;
        const void* value;
        const char* text;
        int compare;
    };
    const int32_t i = -5;
    // The largest unsigned value is expected as "-1": the text is that of a signed int.
    // EveryKindScans reads "-1" back to the same bits.
    const uint32_t u = 0xFFFFFFFFu;
    const int16_t s = -300;
    const uint8_t uc = 200;
    const uint16_t us = 65535;
    const char c = 'x';
    const double d15 = 1.5, d1 = 1.0, big = 1e31, tiny = 1e-31;
    const float f = 0.25f;
    const char empty[4] = "";
    const char* nullText = nullptr;
    const char* emptyText = "";
    const wchar16* nullWide = nullptr;
    const wchar16 emptyWide[2] = {0, 0};
    const wchar16 wide[] = u"abc";
    // The text rows fix how null and empty differ. A null pointer gives "NULL", and so does an
    // empty narrow text held in the record, but an empty text behind a pointer gives "", as does
    // an empty wide text held in the record.
    const Case cases[] = {
        {DD_INT, &i, "-5", 1},
        {DD_LONG, &i, "-5", 11},
        {DD_UINT, &u, "-1", 1},
        {DD_SHORT, &s, "-300", 1},
        {DD_UCHAR, &uc, "200", 1},
        {DD_USHORT, &us, "65535", 1},
        {DD_CHAR, &c, "x", 4},
        {DD_DOUBLE, &d15, "1.5", 2},
        {DD_DOUBLE, &d1, "1.", 2},
        {DD_DOUBLE, &big, "1.000000e+31", 2},
        {DD_DOUBLE, &tiny, "0.", 2},
        {DD_FLOAT, &f, "0.25", 6},
        {DD_STRING, empty, "NULL", 3},
        {DD_STRING | DD_POINTER, &nullText, "NULL", 3},
        {DD_STRING | DD_POINTER, &emptyText, "", 3},
        {DD_WSTRING | DD_POINTER, &nullWide, "NULL", 10},
        {DD_WSTRING, emptyWide, "", 10},
        {DD_WSTRING, wide, "abc", 10},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(ugc_format(h.h, text, k.bits, k.value, &iv, &dv, &kind), 1) << k.text;
        EXPECT_STREQ(text, k.text);
        EXPECT_EQ(kind, k.compare) << k.text;
    }
    // The number handed back is flushed as the text is: for 1e-31 the text is "0." and dv must be
    // 0.0.
    EXPECT_EQ(ugc_format(h.h, text, DD_DOUBLE, &tiny, &iv, &dv, &kind), 1);
    EXPECT_EQ(dv, 0.0);
    // Made only here, so that it catches the report of the bad type below and not what the cases
    // above might report.
    cttest::ReportCapture reports;
    EXPECT_EQ(ugc_format(h.h, text, 12, &i, &iv, &dv, &kind), 0);
    EXPECT_TRUE(reports.reported("ugc_format", "Bad type."));
}

TEST(UgcValueText, DecimalFormsMatchPrintf) {
    std::mt19937_64 rng(3);
    ugctest::BareHandle h;
    for (int n = 0; n < 20000; ++n) {
        // Random bits spread the exponent evenly over its range, so both the "%e" and the "%.15f"
        // branch below come up often.
        const double v = doubleOf(rng());
        if (std::isnan(v) || std::fabs(v) < UGC_REAL_ZERO)
            continue;
        char ours[UGC_VALUE_TEXT_SIZE];
        ugc_format(h.h, ours, DD_DOUBLE, &v, nullptr, nullptr, nullptr);
        char ref[512];
        // The limit decides the form: above it "%e" with its six digits, below it fifteen decimals
        // with the trailing zeros cut.
        if (std::fabs(v) > UGC_REAL_EXP_FORM) {
            std::snprintf(ref, sizeof ref, "%e", v);
        } else {
            std::snprintf(ref, sizeof ref, "%.15f", v);
            size_t len = std::strlen(ref);
            // The point stops the cutting, so zeros before it stay: "10.000000000000000" becomes
            // "10." and not "1".
            while (len > 0 && ref[len - 1] == '0')
                ref[--len] = '\0';
        }
        ASSERT_STREQ(ours, ref);
    }
}

TEST(UgcValueText, EveryTextPercentLfReadsStillReads) {
    // Texts a plain decimal parser could treat differently from sscanf: leading blanks, a plus
    // sign, trailing letters, hexadecimal floats, infinities, overflow and underflow, and texts
    // that hold no number.
    const char* texts[] = {"2.5",   " 2.5", "+2.5",  "2.5abc",  "0x1p3", "-0x1.8p1",
                           "inf",   "-nan", "1e400", "-1e-400", ".5",    "5.",
                           "1e+02", "  -7", "abc",   "",        "+-1",   "1e"};
    ugctest::BareHandle h;
    for (const char* t : texts) {
        double ours = 0, ref = 0;
        const int a = ugc_scan_value(h.h, t, DD_DOUBLE, &ours);
        // sscanf answers EOF, not 0, for the empty text; comparing with 1 turns both into a plain
        // refusal.
        const int b = std::sscanf(t, "%lf", &ref) == 1;
        ASSERT_EQ(a, b) << t;
        // NaN is left out of the comparison of bits. The others are compared by bits, so
        // "-1e-400", which underflows to zero, must keep its minus sign.
        if (a && !std::isnan(ref)) {
            EXPECT_EQ(bitsOf(ours), bitsOf(ref)) << t;
        }
        float of = 0, rf = 0;
        EXPECT_EQ(ugc_scan_value(h.h, t, DD_FLOAT, &of), std::sscanf(t, "%f", &rf) == 1) << t;
        // The float's own reference is tested here, as the double's says nothing about its bits.
        if (a && !std::isnan(rf)) {
            EXPECT_EQ(bitsOf(of), bitsOf(rf)) << t;
        }
    }
}

// In a comma-decimal locale the texts keep the point (run in a child: the
// locale switch holds for the process).
void commaLocaleChild() {
    // Exit 2 means that the locale could not be set, exit 1 below that a text was wrong. Both fail
    // the parent's check for 0, but the code tells which it was.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::localeconv()->decimal_point[0] != ',')
        std::exit(2);
    ugc_setup_numeric_locale();
    ugc_file* h = nullptr;
    ugc_alloc_handle(&h);
    char text[UGC_VALUE_TEXT_SIZE];
    const double v = 2.5;
    ugc_format(h, text, DD_DOUBLE, &v, nullptr, nullptr, nullptr);
    double a = 0, b = 0, c = 0;
    // In this locale the C library's own number parsing would stop at the point and give 2, so 2.5
    // shows that the point is still read as one.
    const int okA = ugc_scan_value(h, "2.5", DD_DOUBLE, &a);
    // 0x1.4p1 is 1.25 times 2, again 2.5, with the point inside a hexadecimal float.
    const int okB = ugc_scan_value(h, "0x1.4p1", DD_DOUBLE, &b);  // through sscanf
    const int okC = ugc_scan_value(h, "1e400", DD_DOUBLE, &c);    // also
    const bool good =
        std::strcmp(text, "2.5") == 0 && okA && a == 2.5 && okB && b == 2.5 && okC && std::isinf(c);
    // The function has to end the process: EXPECT_EXIT counts a plain return as a failure.
    std::exit(good ? 0 : 1);
}

TEST(UgcValueTextDeathTest, CommaLocaleLeavesTextsUnchanged) {
    // In this style the child starts the test program anew and runs this test up to EXPECT_EXIT,
    // so the locale probe and the setup below are repeated in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The system's de_DE.UTF-8 (mhvx.sh generates it), else one made here.
    TempDir dir;
    // A probe only: it switches the parent's locale when it succeeds, so "C" is put back at once.
    const bool installed = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    std::setlocale(LC_NUMERIC, "C");
    if (!installed) {
        const OracleResult made =
            runProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", dir / "de_DE.UTF-8"});
        // localedef exits with 1 when it gave warnings but still wrote the locale, so 1 counts as
        // made.
        if (made.status != 0 && made.status != 1)
            GTEST_SKIP() << "de_DE.UTF-8 is not installed and localedef cannot make it";
        // glibc looks for locales in the folder LOCPATH names. It must be set before EXPECT_EXIT
        // for the child to find the locale made here.
        setenv("LOCPATH", (dir / "").c_str(), 1);
    }
    EXPECT_EXIT(commaLocaleChild(), ::testing::ExitedWithCode(0), "");
    unsetenv("LOCPATH");
}

TEST(UgcValueText, EveryKindScans) {
    ugctest::BareHandle h;
    int32_t i = 0;
    EXPECT_EQ(ugc_scan_value(h.h, "12", DD_INT, &i), 1);
    EXPECT_EQ(i, 12);
    // Scanning stops at the first character that does not belong to the number, so the "x" is
    // ignored and the scan succeeds.
    EXPECT_EQ(ugc_scan_value(h.h, "-7x", DD_LONG, &i), 1);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(ugc_scan_value(h.h, "abc", DD_INT, &i), 0);
    EXPECT_EQ(ugc_scan_value(h.h, nullptr, DD_INT, &i), 0);
    uint32_t u = 0;
    EXPECT_EQ(ugc_scan_value(h.h, "-1", DD_UINT, &u), 1);
    EXPECT_EQ(u, 0xFFFFFFFFu);
    unsigned char uc = 0;
    // There is no range check: 300 is cut to its low byte, 300 - 256 = 44, and the scan still
    // answers 1.
    EXPECT_EQ(ugc_scan_value(h.h, "300", DD_UCHAR, &uc), 1);
    EXPECT_EQ(uc, 44);
    short s = 0;
    EXPECT_EQ(ugc_scan_value(h.h, "-300", DD_SHORT, &s), 1);
    EXPECT_EQ(s, -300);
    char c = 0;
    EXPECT_EQ(ugc_scan_value(h.h, "xy", DD_CHAR, &c), 1);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(ugc_scan_value(h.h, "1", 12, &i), 0);
    // Exact mode: hexadecimal first, decimal when the text holds a point; a
    // default text is always decimal.
    h.h->hex_doubles = 1;
    double d = 0;
    // Read as decimal this would be 3; as hexadecimal digits it is 0x3FF0000000000000, that is
    // 1.0.
    EXPECT_EQ(ugc_scan_value(h.h, "3FF", DD_DOUBLE, &d), 1);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(ugc_scan_value(h.h, "2.5", DD_DOUBLE, &d), 1);
    EXPECT_EQ(d, 2.5);
    // Without DD_FROM_DEFAULT "10" would be taken as the leading hexadecimal digits of a tiny
    // number. Defaults are written in decimal, so the flag must reach the scan.
    EXPECT_EQ(ugc_scan_value(h.h, "10", DD_DOUBLE | DD_FROM_DEFAULT, &d), 1);
    EXPECT_EQ(d, 10.0);
    float f = 0;
    EXPECT_EQ(ugc_scan_value(h.h, "3F8", DD_FLOAT, &f), 1);
    EXPECT_EQ(f, 1.0f);
    // Texts: null, pointers, and a text longer than its field.
    char buf[8];
    char canary[4] = "ok";
    // A null text is a valid value for a string field and empties it, while the null text for an
    // int above is refused.
    EXPECT_EQ(ugc_scan_value(h.h, nullptr, DD_STRING, buf, 8), 1);
    EXPECT_STREQ(buf, "");
    // The size counts the terminator, so seven characters stay. The cut text is stored, yet the
    // scan answers 0 and the handle's status is set.
    EXPECT_EQ(ugc_scan_value(h.h, "abcdefghij", DD_STRING, buf, 8), 0);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(ugc_get_status(h.h), UGC_E_FORMAT);
    EXPECT_STREQ(canary, "ok");
    // A junk address, so that the null below can only come from the scan.
    char* p = reinterpret_cast<char*>(1);
    EXPECT_EQ(ugc_scan_value(h.h, nullptr, DD_STRING | DD_POINTER, &p), 1);
    EXPECT_EQ(p, nullptr);
    // The scan allocates a block for the text, and the caller has to free it with rlsmem.
    EXPECT_EQ(ugc_scan_value(h.h, "hello", DD_STRING | DD_POINTER, &p), 1);
    EXPECT_STREQ(p, "hello");
    rlsmem(p);
    wchar16 w[4];
    // Cleared first, so that the 1 found below comes from this scan: with DD_FIT_WSTRING a cut
    // text is no failure, and user_value tells of the cut instead.
    h.h->user_value = 0;
    EXPECT_EQ(ugc_scan_value(h.h, "abcdef", DD_WSTRING | DD_FIT_WSTRING, w, 4), 1);
    EXPECT_EQ(std::u16string(w), u"abc");
    EXPECT_EQ(h.h->user_value, 1);
    wchar16* wp = nullptr;
    // The three UTF-8 bytes become one 16-bit unit: 6 << 12, 0x17 << 6 and 0x25 add up to 0x65E5.
    EXPECT_EQ(ugc_scan_value(h.h, "\xE6\x97\xA5", DD_WSTRING | DD_POINTER, &wp), 1);
    EXPECT_EQ(std::u16string(wp), u"\u65E5");
    rlsmem(wp);
}

// ===========================================================================
// 3. Transcoding
// ===========================================================================

struct UnicodeMode {
    // Unicode mode and the current language outlive a test, so the old values are saved in the
    // initializers, before the body changes them, and put back at the end of the scope, also when
    // an ASSERT leaves the test early.
    explicit UnicodeMode(int on, int lang)
        : mOn(btkUnicodeIsEnabled()), mLang(btkLangGetCurrent()) {
        btkSetUnicodeEnabled(on);
        btkLangSetCurrent(lang);
    }
    ~UnicodeMode() {
        btkSetUnicodeEnabled(mOn);
        btkLangSetCurrent(mLang);
    }
    int mOn, mLang;
};

TEST(UgcTranscoding, DecisionByTable) {
    // Five inputs, then the three expected results. In these rows a Unicode file gives UTF-8
    // whatever the language; otherwise the file's language picks the encoding, 1 giving EUC-JP for
    // example.
    struct Row {
        int unicodeMode, current, language, unicodeFile, always;
        int fileEncoding, on, wide;
    } rows[] = {
        {1, 0, 0, 1, 0, BTK_ENC_UTF8, 0, 0},       {1, 0, 1, 0, 0, BTK_ENC_EUC_JP, 1, 1},
        {1, 0, 0, 0, 0, BTK_ENC_CP1252, 1, 1},     {1, 0, 6, 0, 0, BTK_ENC_ISO8859_1, 1, 1},
        {1, 0, 11, 0, 0, BTK_ENC_ISO8859_1, 1, 1}, {1, 0, 0, 1, 1, BTK_ENC_UTF8, 1, 1},
        {0, 0, 0, 1, 0, BTK_ENC_UTF8, 1, 0},       {0, 0, 1, 0, 0, BTK_ENC_EUC_JP, 0, 0},
        {0, 0, 0, 0, 0, BTK_ENC_CP1252, 0, 0},     {0, 0, 0, 0, 1, BTK_ENC_CP1252, 1, 0},
        {0, 0, 6, 0, 0, BTK_ENC_ISO8859_1, 0, 0},  {0, 1, 1, 0, 0, BTK_ENC_EUC_JP, 0, 0},
    };
    for (const Row& r : rows) {
        UnicodeMode mode(r.unicodeMode, r.current);
        if (r.always)
            setenv("UGC_ALWAYS_TRANSCODE", "", 1);
        else
            unsetenv("UGC_ALWAYS_TRANSCODE");
        // Comes after the environment was changed and before the handle is set up, so that each
        // row is decided by its own setting and not by the row before.
        ugc_forget_environment_switches();
        ugctest::BareHandle h;
        ugc_setup_transcoding(h.h, r.language, r.unicodeFile, 1);
        EXPECT_EQ(h.h->file_encoding, r.fileEncoding) << r.language;
        EXPECT_EQ(h.h->xcode_on, r.on) << r.language << " " << r.unicodeMode;
        EXPECT_EQ(h.h->conv_wide != nullptr, r.wide != 0) << r.language;
        EXPECT_EQ(h.h->xcode_ready, 1);
        // Made once per handle.
        ugc_setup_transcoding(h.h, 1, 1, 1);
        // The second call asked for a Unicode file; had it counted, the rows with another encoding
        // would now show UTF-8.
        EXPECT_EQ(h.h->file_encoding, r.fileEncoding);
    }
    // Takes back what the last row may have left, so that later tests start without the switch.
    unsetenv("UGC_ALWAYS_TRANSCODE");
    ugc_forget_environment_switches();
}

const char kJapanese[] =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE3\x83\x86\xE3\x82\xAD"
    "\xE3\x82\xB9\xE3\x83\x88 \xE2\x91\xA0\xEF\xBD\x9E";  // incl. NEC, ～

TEST(UgcTranscoding, EucJpFileTextsMatchIconv) {
    // iconv gives the reference bytes. EUC-JP-MS is asked for because it has the NEC characters
    // and the full-width tilde at the end of the sample.
    const OracleResult euc = iconv("UTF-8", "EUC-JP-MS", kJapanese);
    ASSERT_EQ(euc.status, 0);
    ugctest::BareHandle h;
    ugc_setup_transcoding(h.h, 1, 0, 1);
    // Needs Unicode mode on: the table above gives 0 for the same file with the mode off. Without
    // transcoding the checks below would compare untouched copies.
    ASSERT_EQ(h.h->xcode_on, 1);
    char out[UGC_CONV_TEXT_SIZE];
    ugc_conv_strcpy(h.h, out, kJapanese, UGC_CONV_TO_FILE);
    EXPECT_EQ(std::string(out), euc.out);
    char back[UGC_CONV_TEXT_SIZE];
    ugc_conv_strcpy(h.h, back, euc.out.c_str(), UGC_CONV_FROM_FILE);
    EXPECT_STREQ(back, kJapanese);
    // This variant allocates its result, which the caller frees.
    char* copy = nullptr;
    ugc_conv_make_scopy(h.h, &copy, euc.out.c_str());
    EXPECT_STREQ(copy, kJapanese);
    rlsmem(copy);
    wchar16 wide[64];
    EXPECT_EQ(ugc_conv_to_wcs(h.h, wide, euc.out.c_str(), 64), 1);
    // The wide text is checked against a conversion of its own from the file's bytes, not against
    // the narrow result above.
    const OracleResult utf16 = iconv("EUC-JP-MS", "UTF-16LE", euc.out);
    EXPECT_EQ(std::u16string(wide), unitsOf(utf16.out));
    char file[UGC_CONV_SCRATCH_SIZE];
    ugc_conv_wcs_to_file(h.h, file, wide);
    EXPECT_EQ(std::string(file), euc.out);
    // ugc_format and ugc_scan_value go through them.
    char text[UGC_VALUE_TEXT_SIZE];
    ugc_format(h.h, text, DD_STRING, kJapanese, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(text), euc.out);
    char field[64];
    EXPECT_EQ(ugc_scan_value(h.h, euc.out.c_str(), DD_STRING, field, 64), 1);
    EXPECT_STREQ(field, kJapanese);
}

// ===========================================================================
// 4. Copies and defaults
// ===========================================================================

TEST(UgcValueCopy, CopiesEveryKind) {
    ugctest::BareHandle h;
    dd_entry m{};
    double d = 2.5, dd = 0;
    m.flags = DD_DOUBLE;
    EXPECT_EQ(ugc_copy_field(h.h, &d, &m, &dd), 1);
    EXPECT_EQ(dd, 2.5);
    // A null address of the source is refused with 0. That differs from a pointer field whose
    // value is null, which is copied as null with 1 further down.
    EXPECT_EQ(ugc_copy_field(h.h, nullptr, &m, &dd), 0);
    // The target is filled with z, so "abc" comes out only if the terminator is copied too.
    char text[8] = "abc", copy[8] = "zzzzzzz";
    m.flags = DD_STRING;
    m.dims[0] = 8;
    EXPECT_EQ(ugc_copy_field(h.h, text, &m, copy), 1);
    EXPECT_STREQ(copy, "abc");
    // Through a pointer: a block of the declared size or the length + 1,
    // never shorter than the text.
    const char* src = "a longer text than eight";
    // dims[0] is still 8 from the case above, but the text has 24 characters: a block of the
    // declared size would be too short, so at least 25 bytes are expected.
    char* dst = nullptr;
    m.flags = DD_STRING | DD_POINTER;
    EXPECT_EQ(ugc_copy_field(h.h, &src, &m, &dst), 1);
    EXPECT_STREQ(dst, src);
    EXPECT_GE(getmem_area_size(dst), std::strlen(src) + 1);
    rlsmem(dst);
    const wchar16* wsrc = nullptr;
    // Starts as a junk address, so the null expected after the copy must have been stored by it.
    wchar16* wdst = reinterpret_cast<wchar16*>(8);
    m.flags = DD_WSTRING | DD_POINTER;
    EXPECT_EQ(ugc_copy_field(h.h, &wsrc, &m, &wdst), 1);
    EXPECT_EQ(wdst, nullptr);
    cttest::ReportCapture reports;
    m.flags = 13;
    EXPECT_EQ(ugc_copy_field(h.h, &d, &m, &dd), 0);
    EXPECT_TRUE(reports.reported("ugc_copy_field", "Bad type."));
}

// One field for each way defaults are treated: a large fixed array left alone, a small one filled,
// a plain number, a wide pointer that gets an allocated text, a narrow pointer set to null, and a
// text cut to its field.
struct DefaultsRecord {
    int grid[128][81];
    short cube[2][3][4][5];
    double scale;
    wchar16* wname;
    char* note;
    char title[8];
};

// At namespace scope because defaultsEntry's structure keeps a pointer to it for the whole run.
dd_entry gDefaultsMembers[6];

// The dimensions are stored in order and the rest stay 0. Nothing checks their number, so a caller
// must not give more than dd_entry has room for.
dd_entry member(const char* name, uint32_t flags, const char* def, std::initializer_list<int> dims,
                int offset) {
    dd_entry m{};
    m.name = name;
    m.flags = flags;
    m.default_text = def;
    int i = 0;
    for (int d : dims)
        m.dims[i++] = d;
    m.offset = offset;
    return m;
}

// Built once, on the first call, and returned by reference: the tests share one entry, so what a
// library call stores in it, such as default_image, is seen by the later ones.
dd_entry& defaultsEntry() {
    static dd_entry e = [] {
        gDefaultsMembers[0] =
            member("grid", DD_INT | DD_FIXED, "7", {128, 81}, offsetof(DefaultsRecord, grid));
        gDefaultsMembers[1] =
            member("cube", DD_SHORT | DD_FIXED, "3", {2, 3, 4, 5}, offsetof(DefaultsRecord, cube));
        gDefaultsMembers[2] =
            member("scale", DD_DOUBLE, "2.5", {}, offsetof(DefaultsRecord, scale));
        gDefaultsMembers[3] =
            member("wname", DD_WSTRING | DD_POINTER, "wide", {}, offsetof(DefaultsRecord, wname));
        gDefaultsMembers[4] =
            member("note", DD_STRING | DD_POINTER, "ignored", {}, offsetof(DefaultsRecord, note));
        gDefaultsMembers[5] =
            member("title", DD_STRING, "untitled text", {8}, offsetof(DefaultsRecord, title));
        dd_entry s{};
        s.name = "defaults_record";
        s.flags = DD_STRUCT;
        s.size = sizeof(DefaultsRecord);
        s.members = gDefaultsMembers;
        s.member_count = 6;
        return s;
    }();
    return e;
}

TEST(UgcDefaults, FixedArraysOfFourDimensionsOnly) {
    ugctest::BareHandle h;
    auto* r = static_cast<DefaultsRecord*>(getmem(sizeof(DefaultsRecord)));
    // A junk address: the null expected below shows that the defaults clear a narrow pointer and
    // do not apply its text "ignored".
    r->note = reinterpret_cast<char*>(16);
    int allocated = 0;
    ugc_set_defaults(h.h, &defaultsEntry(), r, &allocated);
    EXPECT_EQ(r->grid[0][0], 0);  // (128, 81): no default
    // Counts the elements holding the default 3; 2 * 3 * 4 * 5 = 120 means that none was missed.
    int set = 0;
    for (auto& a : r->cube)
        for (auto& b : a)
            for (auto& c : b)
                for (short v : c)
                    set += v == 3;
    EXPECT_EQ(set, 120);
    EXPECT_EQ(r->scale, 2.5);
    EXPECT_EQ(r->note, nullptr);
    EXPECT_STREQ(r->title, "untitle");  // cut to its field
    ASSERT_NE(r->wname, nullptr);
    EXPECT_EQ(std::u16string(r->wname), u"wide");
    EXPECT_EQ(allocated, 1);
    // The wide default is a block of its own, so it is freed before the record that holds its only
    // pointer.
    rlsmem(r->wname);
    rlsmem(r);
    EXPECT_EQ(ugc_dims_product(gDefaultsMembers[1].dims), 120);
    // The unused dimensions are 0 and must not be multiplied in: the product is 128 * 81 = 10368,
    // not 0.
    EXPECT_EQ(ugc_dims_product(gDefaultsMembers[0].dims), 128 * 81);
}

TEST(UgcDefaults, ImageReusedWithinAReadGenerationAndReplacedWideDefaultsFreed) {
    ugctest::BareHandle h;
    // The fixture's sample has no wide-pointer default: its image is kept.
    auto* a = static_cast<ugctest::FxSample*>(getmem(sizeof(ugctest::FxSample)));
    auto* b = static_cast<ugctest::FxSample*>(getmem(sizeof(ugctest::FxSample)));
    // Starts a read generation. The image made by the next call is stamped with it and serves
    // until the generation changes.
    ugc_count_read();
    EXPECT_EQ(ugc_apply_defaults(h.h, &ugctest::fx_sample_entry, a), nullptr);
    EXPECT_STREQ(a->title, "untitled");
    ASSERT_NE(ugctest::fx_sample_entry.default_image, nullptr);
    EXPECT_EQ(ugctest::fx_sample_entry.default_gen, ugc_get_read_gen());
    dd_entry* title = ugctest::fx_member("title");
    const char* old = title->default_text;
    // Changing the default's text behind the image's back shows where a value comes from:
    // "untitled" means the image, "changed" means that the defaults were worked out again.
    title->default_text = "changed";
    EXPECT_EQ(ugc_apply_defaults(h.h, &ugctest::fx_sample_entry, b), nullptr);
    EXPECT_STREQ(b->title, "untitled");  // from the image
    ugc_count_read();
    EXPECT_EQ(ugc_apply_defaults(h.h, &ugctest::fx_sample_entry, b), nullptr);
    EXPECT_STREQ(b->title, "changed");
    // The fixture's entry is shared with other tests, so its text is put back.
    title->default_text = old;
    rlsmem(a);
    rlsmem(b);

    // A wide-pointer default: no image, a saved copy; the replaced default is
    // freed, the kept one stays.
    auto* r = static_cast<DefaultsRecord*>(getmem(sizeof(DefaultsRecord)));
    void* saved = ugc_apply_defaults(h.h, &defaultsEntry(), r);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(defaultsEntry().default_image, nullptr);
    // Held apart because the second ugc_apply_defaults overwrites r->wname without freeing it;
    // this local is then the only pointer to the block.
    wchar16* kept = r->wname;
    // The record still holds the default it was given, so the block must survive; the next line
    // reads it to see that.
    ugc_free_replaced_defaults(h.h, &defaultsEntry(), r, saved);
    EXPECT_EQ(std::u16string(kept), u"wide");
    saved = ugc_apply_defaults(h.h, &defaultsEntry(), r);
    wchar16* replaced = r->wname;
    ASSERT_NE(replaced, kept);
    r->wname = kept;  // the read put another text there
    // Now the record's pointer differs from the default that was put in, so the default's block is
    // freed here. Only the kept block is left for the rlsmem below.
    ugc_free_replaced_defaults(h.h, &defaultsEntry(), r, saved);
    EXPECT_EQ(std::u16string(r->wname), u"wide");
    rlsmem(r->wname);
    rlsmem(r);
}

// ===========================================================================
// 5. Field numbers and names
// ===========================================================================

TEST(UgcFieldNumbers, ByHandleSetAndPrefix) {
    ugctest::BareHandle h;
    dd_entry a{}, b{};
    a.name = "alpha";
    b.name = "beta";
    ugc_new_field_numbers(h.h);
    int n = 0;
    // The answer is 0 when the number is given for the first time and 1 when the field had it
    // already. A writer can tell from it whether to declare the field.
    EXPECT_EQ(ugc_field_number(h.h, &a, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(ugc_field_number(h.h, &b, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ugc_field_number(h.h, &a, &n), 1);
    EXPECT_EQ(n, 1);
    // Under a prefix the same entry has a number of its own.
    std::strcpy(h.h->name_prefix, "(FxCircle)");
    EXPECT_EQ(ugc_field_number(h.h, &a, &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(ugc_field_number(h.h, &a, &n), 1);
    EXPECT_EQ(n, 3);
    std::strcpy(h.h->name_prefix, "(FxBox)");
    EXPECT_EQ(ugc_field_number(h.h, &a, &n), 0);
    EXPECT_EQ(n, 4);
    h.h->name_prefix[0] = '\0';
    // Answers 4, the last number given. The numbers themselves stay: beta is still known as 2
    // below.
    EXPECT_EQ(ugc_reset_field_numbers(h.h), 4);
    // Another handle's numbers and the process-wide write generation leave
    // this handle's as they are.
    ugctest::BareHandle other;
    EXPECT_EQ(ugc_field_number(other.h, &b, &n), 0);
    EXPECT_EQ(n, 1);
    ugc_new_field_numbers(other.h);
    ugc_count_write();
    EXPECT_EQ(ugc_field_number(h.h, &b, &n), 1);
    EXPECT_EQ(n, 2);
    std::strcpy(h.h->name_prefix, "(FxCircle)");
    EXPECT_EQ(ugc_field_number(h.h, &a, &n), 1);
    EXPECT_EQ(n, 3);
    h.h->name_prefix[0] = '\0';
    // A new set of this handle declares again, prefixed fields too.
    ugc_new_field_numbers(h.h);
    // In a new set the order of asking counts afresh: beta comes first now and takes 1, where it
    // was 2 before.
    EXPECT_EQ(ugc_field_number(h.h, &b, &n), 0);
    EXPECT_EQ(n, 1);
    std::strcpy(h.h->name_prefix, "(FxCircle)");
    EXPECT_EQ(ugc_field_number(h.h, &a, &n), 0);
    EXPECT_EQ(n, 2);
    h.h->name_prefix[0] = '\0';
}

// A field renamed by ugc_replace_entry takes a new number in every handle
// that gave it one; a replacement keeping its name keeps it, and the other
// fields keep theirs.
TEST(UgcFieldNumbers, RenamedFieldTakesANewNumber) {
    ugctest::BareHandle h, other;
    dd_entry members[2] = {};
    members[0].name = "left";
    members[0].flags = DD_INT;
    members[1].name = "right";
    members[1].flags = DD_INT;
    members[1].offset = 4;
    dd_entry entry{};
    entry.name = "Pair";
    entry.flags = DD_STRUCT;
    entry.size = 8;
    entry.members = members;
    entry.member_count = 2;
    int n = 0;
    // Both handles start alike, left with 1 and right with 2, to show that a rename reaches each
    // of them.
    for (ugc_file* f : {h.h, other.h}) {
        ugc_new_field_numbers(f);
        EXPECT_EQ(ugc_field_number(f, &members[0], &n), 0);
        EXPECT_EQ(ugc_field_number(f, &members[1], &n), 0);
    }
    dd_entry same = members[0];
    // The replacement is written in place and its address returned, so the address alone cannot
    // tell a renamed field from the old one; the name decides.
    ASSERT_EQ(ugc_replace_entry(&entry, "left", &same, "left", nullptr), &members[0]);
    EXPECT_EQ(ugc_field_number(h.h, &members[0], &n), 1);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(ugc_replace_entry(&entry, "left", &same, "west", nullptr), &members[0]);
    for (ugc_file* f : {h.h, other.h}) {
        // The renamed field counts as new and takes the next free number, 3; its old number 1 is
        // not used again.
        EXPECT_EQ(ugc_field_number(f, &members[0], &n), 0);
        EXPECT_EQ(n, 3);
        EXPECT_EQ(ugc_field_number(f, &members[0], &n), 1);
        EXPECT_EQ(n, 3);
        EXPECT_EQ(ugc_field_number(f, &members[1], &n), 1);
        EXPECT_EQ(n, 2);
    }
}

TEST(UgcFieldNumbers, NameTableLimits) {
    ugctest::BareHandle h;
    // A name or a type text holds 35 characters. A longer name is cut to 35 and answers 0; a
    // longer type text is dropped whole and answers 0, the name staying. The last row's line says
    // 1 but is stored under the limit: the number argument picks the row.
    struct Case {
        int number;
        const char* line;
        int result;
        const char* name;
        const char* type;
    } cases[] = {
        {7, "radius 7 2", 1, "radius", ""},
        {8, "shape(FxCircle) 8 0", 1, "shape", "(FxCircle)"},
        {9, "abcdefghijklmnopqrstuvwxyz012345678 9 1", 1, "abcdefghijklmnopqrstuvwxyz012345678",
         ""},
        {10, "abcdefghijklmnopqrstuvwxyz0123456789 10 1", 0, "abcdefghijklmnopqrstuvwxyz012345678",
         ""},
        {11, "s(abcdefghijklmnopqrstuvwxyz0123456) 11 0", 1, "s",
         "(abcdefghijklmnopqrstuvwxyz0123456)"},
        {12, "s(abcdefghijklmnopqrstuvwxyz01234567) 12 0", 0, "s", ""},
        {UGC_MAX_FIELD_NUMBER, "last 1 1", 1, "last", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ugc_register_field_name(h.h, c.number, c.line), c.result) << c.line;
        const ugc_field_name_row* row = ugc_field_name_row_of(h.h, c.number);
        // The row exists even where the line was refused, holding what could be kept.
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, c.name);
        EXPECT_STREQ(row->type_text, c.type);
    }
    EXPECT_EQ(h.h->max_id, UGC_MAX_FIELD_NUMBER);
    // One past the limit nothing is stored: the answer is 0, the status is set and no row can be
    // looked up.
    EXPECT_EQ(ugc_register_field_name(h.h, UGC_MAX_FIELD_NUMBER + 1, "over 1 1"), 0);
    EXPECT_EQ(ugc_get_status(h.h), UGC_E_FORMAT);
    EXPECT_EQ(ugc_field_name_row_of(h.h, UGC_MAX_FIELD_NUMBER + 1), nullptr);
}

// The tables are built once by the first handle, whichever thread makes it:
// a fresh process, handles made on several threads at once.
void handlesOnThreadsChild() {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&good] {
            ugc_file* h = nullptr;
            if (ugc_alloc_handle(&h) == UGC_OK && ugc_write_buffer_alloc(h)) {
                // Writing starts at the buffer's first byte, so buf[0] and buf[1] below are the
                // first bytes written.
                h->bin_ptr = h->buf;
                ugc22_write_double(h, M_PI);
                ugc22_write_double(h, 0.2);
                // A thread adds 1 only if both bytes are right, in one atomic step, so the total
                // reaches 6 only when each thread saw finished tables.
                good += h->buf[0] == 17 && h->buf[1] == 86;
                ugc_release_buffer(h);
                ugc_dispose(&h, 0);
            }
        });
    // Joined before good is read; destroying a thread that was not joined would also end the
    // process.
    for (auto& t : threads)
        t.join();
    std::exit(good == 6 ? 0 : 1);
}

TEST(UgcRealTablesDeathTest, BuiltOnceWithHandlesOnSeveralThreads) {
    // The child starts the program anew, so its tables are not yet built. A plain fork would
    // inherit those made by handles of earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(handlesOnThreadsChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

// What each form gives back of a real: hexadecimal lines and the compact
// form the bits, decimal lines ("%.15f", "%e" with six digits past 9.9e30)
// not; below 1e-30 every form writes 0, -0 too; past 1e30 the hexadecimal
// form writes 1e30, the others what they can.
namespace {

struct RealBox {
    double d;
};

dd_entry realMember() {
    dd_entry e{};
    e.name = "d";
    e.flags = DD_DOUBLE;
    e.offset = static_cast<int32_t>(offsetof(RealBox, d));
    return e;
}
dd_entry gRealMembers[] = {realMember()};
dd_entry realEntry() {
    dd_entry e{};
    e.name = "RealBox";
    e.flags = DD_STRUCT;
    e.size = sizeof(RealBox);
    e.members = gRealMembers;
    e.member_count = 1;
    return e;
}
// At namespace scope, like the members it points to, so the pointers stay valid for each call of
// realThrough.
dd_entry gRealEntry = realEntry();

double realThrough(const std::string& dir, int mode, bool hex, double value) {
    // -7 is none of the expected values, so a read that leaves the field untouched shows up.
    RealBox in{value}, out{-7};
    const std::string path = dir + "/real";
    ugc_file* h = ugctest::rawHandleOpen(path, 2);
    std::string part;
    if (mode == ugctest::kCompact) {
        part = ugctest::writeStructPart(path, mode, &gRealEntry, &in);
        ugctest::rawHandleClose(h);
    } else {
        ugctest::rawHandleClose(h);
        h = ugctest::rawHandleOpen(path, 2);
        h->data_format = mode;
        h->hex_doubles = hex ? 1 : 0;
        ugc_writestruct(h, 0, &gRealEntry, &in, nullptr);
        // The lines are flushed before the handle is closed, as rawHandleClose leaves that to the
        // writer.
        ugc_flush(h, 1);
        ugctest::rawHandleClose(h);
        part = ugctest::readFile(path);
    }
    // The part goes back into the same path, in lines with the end line added, and the size
    // returned tells the reader how much there is.
    ugc_file* r = ugctest::openStructPart(path, mode, ugctest::putStructPart(path, mode, part));
    // The reader has to be told the form the writer used: digits without a point mean different
    // numbers in the two. Setting it here is early enough, as only the structure's first line has
    // been read.
    r->hex_doubles = hex ? 1 : 0;
    // EXPECT and not ASSERT, which cannot be used in a function returning a value; the handle
    // below is closed in either case.
    EXPECT_EQ(ugc_readstruct(r, 1, &gRealEntry, &out), 0);
    ugctest::rawHandleClose(r);
    return out.d;
}

}  // namespace

TEST(UgcValueText, RealsAsEachFormCarriesThem) {
    TempDir dir;
    const double third = 1.0 / 3;
    struct Row {
        double value, decimal, hex, compact;
    };
    // Past the exponent limit the decimal form keeps seven digits, 1.797693e308, while the
    // hexadecimal form stops at 1e30. 5e30 lies between the two limits, so decimal still carries
    // it and hexadecimal does not.
    const double dmax = std::numeric_limits<double>::max();
    // Expected values compared bit for bit: the sign of a zero counts.
    const Row rows[] = {
        {third, 0.333333333333333, third, third},
        {dmax, 1.797693e308, 1e30, dmax},
        {5e30, 5e30, 1e30, 5e30},
        {0.1, 0.1, 0.1, 0.1},
        {-0.0, 0.0, 0.0, 0.0},
        {1e-31, 0.0, 0.0, 0.0},
        // Fifteen decimals: what is smaller reads as a zero of its sign.
        {-2.5e-30, -0.0, -2.5e-30, -2.5e-30},
        {4e-16, 0.0, 4e-16, 4e-16},
    };
    // Comparing patterns is what tells -0.0 from 0.0: -2.5e-30 in decimal must give the first,
    // while -0.0 itself comes back as the second in each form.
    auto bits = [](double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    for (const Row& row : rows) {
        // Adds the value to a failure's message, as the bit patterns compared below do not show
        // it.
        SCOPED_TRACE(row.value);
        EXPECT_EQ(bits(realThrough(dir.path(), ugctest::kNamed, false, row.value)),
                  bits(row.decimal));
        EXPECT_EQ(bits(realThrough(dir.path(), ugctest::kNamed, true, row.value)), bits(row.hex));
        EXPECT_EQ(bits(realThrough(dir.path(), ugctest::kCompact, false, row.value)),
                  bits(row.compact));
    }
}
