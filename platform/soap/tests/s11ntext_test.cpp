// Text to number conversions: XML Schema lexical forms and the markers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "cipsoap/s11ntext.h"

namespace {

// Addresses 1 and 2 act as marker strings for null and uninitialized. They point at no readable
// text, so a converter has to compare the pointer itself before it reads a character.
const char* const kNullText = reinterpret_cast<const char*>(1);
const char* const kUninitText = reinterpret_cast<const char*>(2);

struct IntCase {
    const char* text;
    bool ok;
    int value;
};

class IntParse : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntParse, AcceptsXsdIntOnly) {
    const IntCase& c = GetParam();
    // No row of the table expects 12345, so a refused text that still wrote to its output would be
    // caught by the second check.
    int out = 12345;
    EXPECT_EQ(cipS11nStringToInt(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.value : 12345) << c.text;
}

// 2147483647 and -2147483648 are the last values that fit, and one step beyond either is refused.
// Outer whitespace, a sign and leading zeros pass; inner blanks, hex and a decimal point do not.
// The word "uninit" is case-sensitive and gives -2147483647.
INSTANTIATE_TEST_SUITE_P(
    Forms, IntParse,
    ::testing::Values(IntCase{"0", true, 0}, IntCase{"42", true, 42}, IntCase{"+7", true, 7},
                      IntCase{"-13", true, -13}, IntCase{"007", true, 7},
                      IntCase{" \t12\r\n", true, 12}, IntCase{"2147483647", true, 2147483647},
                      IntCase{"-2147483648", true, INT32_MIN}, IntCase{"2147483648", false, 0},
                      IntCase{"-2147483649", false, 0}, IntCase{"", false, 0},
                      IntCase{"  ", false, 0}, IntCase{"+", false, 0}, IntCase{"+-1", false, 0},
                      IntCase{"1 2", false, 0}, IntCase{"12a", false, 0}, IntCase{"0x10", false, 0},
                      IntCase{"1.0", false, 0}, IntCase{"uninit", true, INT32_MIN + 1},
                      IntCase{"Uninit", false, 0}));

TEST(S11nText, BoolForms) {
    unsigned char b = 9;
    EXPECT_TRUE(cipS11nStringToBool("true", &b));
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(cipS11nStringToBool(" 0 ", &b));
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(cipS11nStringToBool("1", &b));
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(cipS11nStringToBool("false", &b));
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(cipS11nStringToBool("uninit", &b));
    EXPECT_EQ(b, 0x81);
    // 9 is neither a boolean nor one of the sentinels 0x80 and 0x81, so it shows that a failed
    // conversion leaves the output alone.
    b = 9;
    for (const char* bad : {"TRUE", "yes", "2", "", "t", "true false"}) {
        EXPECT_FALSE(cipS11nStringToBool(bad, &b)) << bad;
        EXPECT_EQ(b, 9) << bad;
    }
}

TEST(S11nText, RealForms) {
    double d = 0;
    EXPECT_TRUE(cipS11nStringToReal("1.5", &d));
    EXPECT_EQ(d, 1.5);
    // Digits may be absent on one side of the point: -.5e+2 is -0.5 times 100. A lone "." is
    // refused further down.
    EXPECT_TRUE(cipS11nStringToReal("-.5e+2", &d));
    EXPECT_EQ(d, -50.0);
    EXPECT_TRUE(cipS11nStringToReal("+3.", &d));
    EXPECT_EQ(d, 3.0);
    EXPECT_TRUE(cipS11nStringToReal("1E3", &d));
    EXPECT_EQ(d, 1000.0);
    EXPECT_TRUE(cipS11nStringToReal("INF", &d));
    EXPECT_TRUE(std::isinf(d) && d > 0);
    EXPECT_TRUE(cipS11nStringToReal("-INF", &d));
    EXPECT_TRUE(std::isinf(d) && d < 0);
    EXPECT_TRUE(cipS11nStringToReal("NaN", &d));
    EXPECT_TRUE(std::isnan(d));
    EXPECT_TRUE(cipS11nStringToReal("uninit", &d));
    EXPECT_EQ(d, 9e125);
    // The neighbours of the sentinels stay distinct through their shortest text.
    EXPECT_TRUE(cipS11nStringToReal("9.000000000000001e+125", &d));
    EXPECT_NE(d, 9e125);
    d = 7;
    // The C library's strtod would take inf, nan, Infinity and hex floats; here they must fail.
    // 1e400 lies beyond the double range of about 1.8e308.
    for (const char* bad :
         {"inf", "nan", "Infinity", "1e", "e5", ".", "", "1.2.3", "0x1p3", "1e400", "1,5", "- 1"}) {
        EXPECT_FALSE(cipS11nStringToReal(bad, &d)) << bad;
        EXPECT_EQ(d, 7) << bad;
    }
}

TEST(S11nText, MarkerPointersGiveSentinels) {
    int i = 0;
    unsigned char b = 0;
    double d = 0;
    EXPECT_TRUE(cipS11nStringToInt(kNullText, i));
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_TRUE(cipS11nStringToInt(kUninitText, i));
    EXPECT_EQ(i, INT32_MIN + 1);
    EXPECT_TRUE(cipS11nStringToBool(kNullText, b));
    EXPECT_EQ(b, 0x80);
    EXPECT_TRUE(cipS11nStringToReal(kNullText, d));
    EXPECT_EQ(d, 1e126);
    EXPECT_TRUE(cipS11nStringToReal(kUninitText, d));
    EXPECT_EQ(d, 9e125);
    // A real null pointer is not the null marker: it fails instead of giving a sentinel.
    EXPECT_FALSE(cipS11nStringToInt(nullptr, i));
    EXPECT_FALSE(cipS11nStringToBool(nullptr, b));
    EXPECT_FALSE(cipS11nStringToReal(nullptr, d));
}

}  // namespace
