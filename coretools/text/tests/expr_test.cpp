// The expression evaluator: one table of edge cases (the documented ones,
// the mended overflows and domains, and hostile texts), the value types, and
// a seeded differential run of +, -, *, / and parentheses against Python.

#include "coretools/expr.h"

#include "oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each char becomes one unit without decoding, which is correct for ASCII alone.
std::u16string w(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The texts joined (appends, not operator+, which g++ 12 warns about here).
std::string cat(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& p : parts)
        s.append(p);
    return s;
}

struct Outcome {
    int status;
    double value;
};

// Folds the answer into one status: a positive code for an error, a negated type for a string or
// boolean, and 0 for a real, whose value is then valid.
Outcome evalReal(const std::string& text) {
    expr_value v{};
    const int s = expr_evaluate(w(text).c_str(), &v, 0);
    if (s)
        return {s, 0};
    if (v.type != EXPR_REAL)
        return {-v.type, 0};  // a non-real result, marked by its negated type
    return {0, v.real};
}

}  // namespace

// In this table 11 marks a text that is not accepted as an expression, and 92 one that is well
// formed but cannot be computed, by its domain, range or types. "2^3^2" gives 8^2 = 64 where right
// association would give 512, and "1+2\n+5" gives 3 because the expression ends at the line feed.
TEST(Expr, EdgeCases) {
    constexpr double kNone = 0;
    // Fills the value column of rows that yield no real number; it is not compared.
    struct Case {
        const char* text;
        int status;  // 0, 11, 92, or the negated type of a non-real result
        double value;
    } cases[] = {
        // Documented behaviour.
        {"1+2*3", 0, 7},
        {"(1+2)*3", 0, 9},
        {"2^3^2", 0, 64},  // power is left-associative
        {"-2^2", 0, -4},   // unary minus looser than power
        {"2^-2", 0, 0.25},
        {"10/4", 0, 2.5},
        {"1/0", 92, kNone},
        {"sqrt(-1)", 92, kNone},
        {"sin(30)", 0, 0.5},
        {"cos(60)", 0, 0.5},
        {"atan2(1,1)", 0, 45},
        {"atan2(0,0)", 0, 0},
        {"tan(90)", 92, kNone},
        {"tan(-270)", 92, kNone},
        {"tan(45)", 0, 1},
        {"if(1<2, 3, 4)", 0, 3},
        {"if(2<1, 3, 4)", 0, 4},
        {"if(1, 3, 4)", 92, kNone},
        {"(-8)^(1/3)", 92, kNone},
        {"(-2)^3", 0, -8},
        {"(-2)^2", 0, 4},
        {"2e33", 11, kNone},
        {"2e32", 0, 2e32},
        {"1.5E-31", 0, 1.5e-31},
        {"1e-32", 11, kNone},
        {"d1+1", 11, kNone},
        {"3 4", 11, kNone},
        {"max(2, 2.0000000001)", 0, 2},
        {"min(3, 2)", 0, 2},
        {"max(3, 2)", 0, 3},
        {"abs(-3)", 0, 3},
        {"ln(exp(2))", 0, 2},
        {"log(1000)", 0, 3},
        {"log(0)", 92, kNone},
        {"asin(2)", 92, kNone},
        {"acos(0.5)", 0, 60},
        {"sinh(86)", 92, kNone},
        {"tanh(0)", 0, 0},
        {"pi*2", 0, 8 * std::atan(1.0)},
        {"-(2)", 0, -2},
        {"2--3", 0, 5},
        {"2*-3", 0, -6},
        {"+5", 0, 5},
        {"!1", 0, -1},
        {"1+2\n+5", 0, 3},
        {"1 \\+\t2", 0, 3},
        {"SQRT(16)", 0, 4},
        // Mended: overflow, a zero base with a negative exponent, itos range.
        {"exp(1000)", 92, kNone},
        {"exp(700)", 0, std::exp(700.0)},
        {"exp(-1000)", 0, 0},
        {"0^-1", 92, kNone},
        {"(1e-10)^-2", 92, kNone},
        {"0^2", 0, 0},
        {"0^0", 92, kNone},
        {"10^400", 92, kNone},
        {"10^-400", 0, 0},
        {"itos(1e20)", 92, kNone},
        {"itos(2147483647)", -EXPR_STRING, kNone},
        {"1e30*1e30*1e30*1e30*1e30*1e30*1e30*1e30*1e30*1e30*1e30", 92, kNone},
        // Types.
        {"1 == 1", -EXPR_BOOL, kNone},
        {"\"abc\"", -EXPR_STRING, kNone},
        {"\"a\" + \"b\"", -EXPR_STRING, kNone},
        {"\"a\" < \"b\"", 92, kNone},
        {"\"a\" + 1", 92, kNone},
        {"1 == true", 92, kNone},
        {"true & false", -EXPR_BOOL, kNone},
        {"1 & 2", 92, kNone},
        {"~1", 92, kNone},
        {"-true", 92, kNone},
        {"sin(\"a\")", 92, kNone},
        // Hostile and malformed texts.
        {"", 11, kNone},
        {"(1+2", 11, kNone},
        {"1+2)", 11, kNone},
        {"*2", 11, kNone},
        {"1+*2", 11, kNone},
        {"1,2", 11, kNone},
        {"foo(1)", 11, kNone},
        {"x", 11, kNone},
        {"sin 30", 11, kNone},
        {"sin()", 11, kNone},
        {"if(1<2, 3)", 11, kNone},
        {"\"open", 11, kNone},
        {"\"a\nb\"", 11, kNone},
        {"1 = 1", 11, kNone},
        {"2e", 11, kNone},
        {".", 11, kNone},
        {"@", 11, kNone},
        {"()", 11, kNone},
    };
    for (const Case& c : cases) {
        const Outcome o = evalReal(c.text);
        EXPECT_EQ(o.status, c.status) << c.text;
        // A wrong status has been reported already, so the values are compared just when both
        // sides have one.
        if (o.status == 0 && c.status == 0) {
            // The margin is 1e-9 up to a magnitude of 1 and grows in proportion above it: 60
            // allows 6e-8.
            EXPECT_TRUE(std::fabs(o.value - c.value) <= 1e-9 * std::max(1.0, std::fabs(c.value)))
                << c.text << " = " << o.value;
        }
    }
}

TEST(Expr, ValuesOfOtherTypes) {
    expr_value v{};
    ASSERT_EQ(expr_evaluate(u"\"ab\" + \"cd\"", &v, 0), 0);
    EXPECT_EQ(v.type, EXPR_STRING);
    EXPECT_EQ(std::u16string(v.text), u"abcd");
    // itos rounds to the nearest whole number, 2.5 to 3 and -2.4 to -2, and turns zero into an
    // empty string rather than "0".
    ASSERT_EQ(expr_evaluate(u"itos(2.5)", &v, 0), 0);
    EXPECT_EQ(std::u16string(v.text), u"3");
    ASSERT_EQ(expr_evaluate(u"itos(-2.4)", &v, 0), 0);
    EXPECT_EQ(std::u16string(v.text), u"-2");
    ASSERT_EQ(expr_evaluate(u"itos(0)", &v, 0), 0);
    EXPECT_EQ(std::u16string(v.text), u"");
    // The equality gives true, ~(1 > 2) gives true, their conjunction is true, and "| false"
    // leaves it so.
    ASSERT_EQ(expr_evaluate(u"\"x\" == \"x\" & ~(1 > 2) | false", &v, 0), 0);
    EXPECT_EQ(v.type, EXPR_BOOL);
    EXPECT_EQ(v.boolean, 1);
    ASSERT_EQ(expr_evaluate(u"1 <> 2", &v, 0), 0);
    EXPECT_EQ(v.boolean, 1);
    // The operator is spelled "=<". The sides differ by 1e-10, which the comparison takes as
    // equal.
    ASSERT_EQ(expr_evaluate(u"1 =< 1.0000000001", &v, 0), 0);
    EXPECT_EQ(v.boolean, 1);
    ASSERT_EQ(expr_evaluate(u"1 < 1.0000000001", &v, 0), 0);
    EXPECT_EQ(v.boolean, 0);  // within the tolerance: equal
    ASSERT_EQ(expr_evaluate(u"if(true, \"yes\", \"no\")", &v, 0), 0);
    EXPECT_EQ(std::u16string(v.text), u"yes");

    EXPECT_EQ(expr_evaluate(nullptr, &v, 0), 92);
    double d = 0;
    // expr_eval_real answers 1 for a real result and 0 otherwise, the reverse of a status.
    // expr_eval_real_default does answer with a status, 11 for the same text.
    EXPECT_EQ(expr_eval_real(u"\"abc\"", &d), 0);  // a string is not a real
    EXPECT_EQ(expr_eval_real_default(u"\"abc\"", &d), 11);
    EXPECT_EQ(expr_eval_real(u"6*7", &d), 1);
    EXPECT_EQ(d, 42);
    EXPECT_EQ(expr_is_valid(u"6*"), 0);
    EXPECT_EQ(expr_is_valid(u"6"), 1);
}

TEST(Expr, LengthLimits) {
    // A string literal may hold 80 characters, and one more makes the text invalid. Joining 80 and
    // 1 is valid text whose result is too long, hence 92 and not 11.
    const std::string s80(80, 's');
    const std::string s81(81, 's');
    EXPECT_EQ(evalReal(cat({"\"", s80, "\""})).status, -EXPR_STRING);
    EXPECT_EQ(evalReal(cat({"\"", s81, "\""})).status, 11);
    expr_value v{};
    EXPECT_EQ(expr_evaluate(w(cat({"\"", s80, "\" + \"x\""})).c_str(), &v, 0), 92);  // cut to 80

    // Literals of 499 and 500 digits with the same value, 7, so it is the length and not the size
    // of the number that is refused.
    const std::string literal499 = std::string(498, '0') + "7";
    const std::string literal500 = std::string(499, '0') + "7";
    EXPECT_EQ(evalReal(literal499).status, 0);
    EXPECT_EQ(evalReal(literal499).value, 7);
    EXPECT_EQ(evalReal(literal500).status, 11);
    // These 401 digits are within the length limit, but 1e400 is beyond the range of a double.
    EXPECT_EQ(evalReal(cat({"1", std::string(400, '0')})).status, 11);  // not a finite number

    // Unknown names are refused with the same status at 31, 32 and 40000 letters, so a long name
    // must not be handled differently from a short one.
    EXPECT_EQ(evalReal(std::string(31, 'z')).status, 11);
    EXPECT_EQ(evalReal(std::string(32, 'z')).status, 11);
    EXPECT_EQ(evalReal(std::string(40000, 'z')).status, 11);
}

// Nesting is bounded by memory, not by the call stack.
TEST(Expr, DeepNesting) {
    const int depth = 100000;
    const std::string nested = cat({std::string(depth, '('), "1", std::string(depth, ')')});
    EXPECT_EQ(evalReal(nested).status, 0);
    EXPECT_EQ(evalReal(nested).value, 1);
    // Signs are applied one by one, so 100000 of them cancel out and leave 1.
    std::string negations(depth, '-');
    EXPECT_EQ(evalReal(cat({negations, "1"})).status, 0);
    EXPECT_EQ(evalReal(cat({negations, "1"})).value, 1);  // an even count
    // A long chain without parentheses: 1 plus 20000 times 1 gives 20001.
    std::string chain = "1";
    for (int i = 0; i < 20000; ++i)
        chain += "+1";
    EXPECT_EQ(evalReal(chain).value, 20001);
    // Parentheses that are never closed must end in the ordinary error, however many are open.
    EXPECT_EQ(evalReal(cat({std::string(depth, '('), "1"})).status, 11);
}

// This test for equality is tighter than the evaluator's comparison: 1e-11 already counts as a
// difference here, while "1 < 1.0000000001" above treats 1e-10 as none. Next to zero, 1e-31 passes
// and 1e-20 does not, in either order of the arguments.
TEST(Expr, NearlyEqual) {
    EXPECT_EQ(real_nearly_equal(0, 1e-31), 1);
    EXPECT_EQ(real_nearly_equal(0, 1e-20), 0);
    EXPECT_EQ(real_nearly_equal(1e-20, 0), 0);
    EXPECT_EQ(real_nearly_equal(1, 1 + 1e-13), 1);
    EXPECT_EQ(real_nearly_equal(1, 1 + 1e-11), 0);
}

// Random expressions of +, -, *, / and parentheses (no power: there the
// evaluator differs on purpose) against Python's own arithmetic.
TEST(Expr, ArithmeticAgreesWithPython) {
    // The fixed seed makes the generator yield the same numbers each time, so a failing expression
    // can be produced again.
    std::mt19937 rng(20261213);
    auto literal = [&]() {
        // The whole-number and leading digits come from %d without padding, because Python rejects
        // an integer such as 07. Formats with one %d ignore the second argument.
        static const char* const forms[] = {"%d", "%d.%d", "0.%d"};
        char buf[32];
        const int form = static_cast<int>(rng() % 3);
        std::snprintf(buf, sizeof buf, forms[form], static_cast<int>(rng() % 100),
                      static_cast<int>(rng() % 100));
        return std::string(buf);
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        std::string t;
        int open = 0;
        const int terms = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < terms; ++k) {
            // The index runs from 1 to 4 and so skips the blank at the start of the string.
            if (k)
                t += " +-*/"[1 + rng() % 4];
            // A minus may follow an operator, which gives texts such as "3--4" that both sides
            // read as a sign.
            if (rng() % 4 == 0)
                t += '-';
            if (rng() % 3 == 0) {
                t += '(';
                ++open;
            }
            t += literal();
            // At most one parenthesis closes after a term; those still open are closed after the
            // last one, so the text is balanced.
            if (open && rng() % 2 == 0) {
                t += ')';
                --open;
            }
        }
        t += std::string(open, ')');
        texts.push_back(t);
    }
    std::string input;
    for (const std::string& t : texts) {
        input += t;
        input += '\n';
    }
    // The script prints one line for each expression, with ERR for a division by zero, so that its
    // output stays in step with the texts. Python's / divides integers as reals, just as the
    // evaluator turns 10/4 into 2.5.
    const char* script =
        "import sys\n"
        "for line in open(sys.argv[1]):\n"
        "    try:\n"
        "        print(repr(float(eval(line, {'__builtins__': {}}))))\n"
        "    except ZeroDivisionError:\n"
        "        print('ERR')\n";
    const OracleResult r = runOracle({MHVX_PYTHON, "-c", script}, input);
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    int compared = 0;
    for (const std::string& t : texts) {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected)) << t;
        const Outcome o = evalReal(t);
        if (expected == "ERR") {
            EXPECT_EQ(o.status, 92) << t;
            continue;
        }
        // repr writes enough digits for strtod to get the same double back.
        const double e = std::strtod(expected.c_str(), nullptr);
        ASSERT_EQ(o.status, 0) << t;
        // The exact comparison comes first because an infinite result would make the difference
        // useless; otherwise the margin is relative, 1e-12 of the expected value.
        EXPECT_TRUE(o.value == e || std::fabs(o.value - e) <= 1e-12 * std::fabs(e))
            << t << ": " << o.value << " vs " << expected;
        ++compared;
    }
    // Guards against a run in which so many of the 400 texts divide by zero that few values are
    // compared.
    EXPECT_GT(compared, 300);
}
