// The wide-text expression evaluator: the text is turned into postfix order
// with an operator stack (shunting-yard) and evaluated on a value stack. Both
// stacks are vectors, never the call stack, so deep nesting costs memory
// only.
//
// Divisions, in order:
//   1. Operators, levels and the function table
//   2. Tokenising into postfix order
//   3. Evaluation of one operator
//   4. Entry points

#include "coretools/expr.h"

#include "coretools/casemap.h"
#include "coretools/text.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// ===========================================================================
// 1. Operators, levels and the function table
// ===========================================================================

enum Op : int {
    // The numbers are codes and say nothing about precedence, which levelOf decides. Functions and
    // constants share the list because the parser keeps them on the same stack as the signs.
    OP_ADD = 0,
    OP_SUB = 1,
    OP_MUL = 2,
    OP_DIV = 3,
    OP_POW = 4,
    // Marks an open bracket on the operator stack. It does not reach the postfix queue, so apply
    // has no case for it.
    OP_PAREN = 5,
    OP_NEG = 7,
    OP_SIN = 9,
    OP_COS = 10,
    OP_TAN = 11,
    OP_ASIN = 12,
    OP_ACOS = 13,
    OP_ATAN = 14,
    OP_SINH = 15,
    OP_COSH = 16,
    OP_TANH = 17,
    OP_SQRT = 18,
    OP_LOG = 19,
    OP_LN = 20,
    OP_EXP = 21,
    OP_ABS = 22,
    OP_TRUE = 32,
    OP_FALSE = 33,
    OP_PI = 34,
    OP_ITOS = 35,
    OP_ATAN2 = 48,
    OP_MIN = 49,
    OP_MAX = 50,
    OP_IF = 51,
    OP_LT = 109,
    OP_GT = 110,
    OP_LE = 111,
    OP_GE = 112,
    OP_EQ = 113,
    OP_NE = 114,
    OP_AND = 115,
    OP_OR = 116,
    OP_NOT = 117,
};

constexpr int kValueNode = -1;  // a node of the postfix queue that carries a value

struct Function {
    const char* name;
    // True makes name() insist on an opening bracket; false marks a constant.
    bool takesArgs;
    int id;
};

// Searched in this order.
constexpr Function kFunctions[] = {
    {"itos", true, OP_ITOS},   {"sin", true, OP_SIN},    {"cos", true, OP_COS},
    {"tan", true, OP_TAN},     {"asin", true, OP_ASIN},  {"acos", true, OP_ACOS},
    {"atan2", true, OP_ATAN2}, {"atan", true, OP_ATAN},  {"sinh", true, OP_SINH},
    {"cosh", true, OP_COSH},   {"tanh", true, OP_TANH},  {"sqrt", true, OP_SQRT},
    {"log", true, OP_LOG},     {"ln", true, OP_LN},      {"exp", true, OP_EXP},
    {"abs", true, OP_ABS},     {"true", false, OP_TRUE}, {"false", false, OP_FALSE},
    {"pi", false, OP_PI},      {"min", true, OP_MIN},    {"max", true, OP_MAX},
    {"if", true, OP_IF},
};

constexpr int kNameMax = 32;  // a name of this many units or more is refused

// The level of an operator, 0 binding tightest; functions (and any code in
// no row) are level 0.
int levelOf(int op) {
    switch (op) {
        case OP_NEG:
        case OP_NOT:
            return 1;
        case OP_POW:
            return 2;
        case OP_MUL:
        case OP_DIV:
            return 3;
        case OP_ADD:
        case OP_SUB:
            return 4;
        case OP_LT:
        case OP_LE:
        case OP_GT:
        case OP_GE:
            return 5;
        case OP_EQ:
        case OP_NE:
            return 6;
        case OP_AND:
        case OP_OR:
            return 7;
        default:
            return 0;
    }
}

// Levels 0 and 1 stand before their operand, so an equal one must not push out the one that is
// waiting: in 5---2 the second minus waits for the third. From level 2 on, equals group from the
// left, the power included: 2^3^2 is (2^3)^2 = 64.
bool leftAssociative(int level) { return level >= 2; }

// Whether the stack's top goes to the output before `next` is pushed. A
// negative base binds looser than the power: -2^2 is -(2^2).
bool popsBefore(int top, int next) {
    // An open bracket holds back what lies under it until closeParen removes it.
    if (top == OP_PAREN || next == OP_PAREN)
        return false;
    if (top == OP_NEG && next == OP_POW)
        return false;
    const int a = levelOf(top);
    const int b = levelOf(next);
    // In 2-3+4 both signs are level 4, so the minus goes out first and the result is 3. In 2^-2
    // the power (2) is looser than the minus (1) and stays, so the exponent is negated first and
    // the result is 0.25.
    return a < b || (a == b && leftAssociative(a));
}

// A node of the postfix queue: an operator, or a value kept aside (values
// are large; operators are most of a long queue).
struct Node {
    int code;   // kValueNode or an operator
    int value;  // kValueNode: index into the queue's values
};

// nodes holds the order of evaluation; a value node carries the index of its entry in values.
struct Postfix {
    std::vector<Node> nodes;
    std::vector<expr_value> values;
};

expr_value realValue(double v) {
    expr_value r{};
    r.type = EXPR_REAL;
    r.real = v;
    return r;
}

expr_value boolValue(bool v) {
    expr_value r{};
    r.type = EXPR_BOOL;
    r.boolean = v ? 1 : 0;
    return r;
}

// ===========================================================================
// 2. Tokenising into postfix order
// ===========================================================================

bool isBlank(wchar16 c) { return c == u' ' || c == u'\t' || c == u'\\'; }
bool isDigit(wchar16 c) { return c >= u'0' && c <= u'9'; }
bool isLetter(wchar16 c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
// Characters refused right after an operator; callers make their own exceptions for '(' and '-'.
// Signs such as & and < are not listed: an operand missing before them shows up in evaluate as too
// few values.
bool isLeadOperator(wchar16 c) {
    return c == u'(' || c == u'*' || c == u'+' || c == u',' || c == u'-' || c == u'/' || c == u'^';
}

class Parser {
public:
    // The expression ends at the first line feed or the terminator, and text behind a line feed is
    // ignored. The text is not copied, so it must outlive the parser.
    explicit Parser(const wchar16* text) : mText(text) {
        while (mText[mEnd] && mText[mEnd] != u'\n')
            ++mEnd;
    }

    // The postfix queue, or a status.
    int run(Postfix& queue) {
        mQueue = &queue;
        skipBlanks();
        // A plus sign without a left operand is accepted at the very start and nowhere else: +2 is
        // fine, while (+2) and 3*+2 are syntax errors. An opening bracket is left for token().
        if (mPos < mEnd && isLeadOperator(mText[mPos])) {
            const wchar16 c = mText[mPos];
            if (c == u'+') {
                ++mPos;
            } else if (c == u'-') {
                ++mPos;
                if (int s = pushOperator(OP_NEG))
                    return s;
            } else if (c != u'(') {
                return EXPR_SYNTAX;
            }
        }
        for (;;) {
            skipBlanks();
            if (mPos >= mEnd)
                break;
            if (int s = token())
                return s;
        }
        // What still waits goes out from the top down. In 1+2*3 the multiplication lies above the
        // addition, so the queue becomes 1 2 3 * +.
        while (!mOps.empty()) {
            if (mOps.back() == OP_PAREN)
                return EXPR_SYNTAX;  // a '(' never closed
            emitOperator(mOps.back());
            mOps.pop_back();
        }
        return EXPR_OK;
    }

private:
    void skipBlanks() {
        while (mPos < mEnd && isBlank(mText[mPos]))
            ++mPos;
    }

    // Gives 0 from the end of the line on, so looking ahead does not reach text behind a line
    // feed.
    wchar16 at(int i) const { return i < mEnd ? mText[i] : 0; }

    void emitOperator(int op) { mQueue->nodes.push_back({op, 0}); }

    void emitValue(const expr_value& v) {
        // The index is taken before the value is pushed, so it is the slot the value will get.
        mQueue->nodes.push_back({kValueNode, static_cast<int>(mQueue->values.size())});
        mQueue->values.push_back(v);
    }

    void pushOnly(int op) {
        // One loose operator can release several: in 2*3^2+1 the plus sends out the power and then
        // the multiplication.
        while (!mOps.empty() && popsBefore(mOps.back(), op)) {
            emitOperator(mOps.back());
            mOps.pop_back();
        }
        mOps.push_back(op);
    }

    // An operator that needs an operand after it: a following '-' becomes
    // unary minus, any other operator character is an error.
    int pushOperator(int op) {
        pushOnly(op);
        // Loops to take a run of minus signs: 2--3 becomes 2-(-3) = 5. At the end of the line at()
        // gives 0 and the status is still EXPR_OK; evaluate then finds the missing operand.
        for (;;) {
            skipBlanks();
            const wchar16 c = at(mPos);
            if (c == u'-') {
                ++mPos;
                pushOnly(OP_NEG);
                continue;
            }
            if (c != u'(' && isLeadOperator(c))
                return EXPR_SYNTAX;
            return EXPR_OK;
        }
    }

    int token() {
        // run() has skipped blanks and tested mPos against mEnd, so there is a character here.
        const wchar16 c = mText[mPos];
        const wchar16 next = at(mPos + 1);
        switch (c) {
            case u'+':
                ++mPos;
                return pushOperator(OP_ADD);
            case u'-':
                ++mPos;
                return pushOperator(OP_SUB);
            case u'*':
                ++mPos;
                return pushOperator(OP_MUL);
            case u'/':
                ++mPos;
                return pushOperator(OP_DIV);
            case u'^':
                ++mPos;
                return pushOperator(OP_POW);
            case u'&':
                ++mPos;
                return pushOperator(OP_AND);
            case u'|':
                ++mPos;
                return pushOperator(OP_OR);
            case u'(':
                ++mPos;
                return pushOperator(OP_PAREN);
            case u')':
                return closeParen();
            case u',':
                return comma();
            case u'<':
                // Takes two characters for <= and <>, otherwise one.
                mPos += next == u'=' || next == u'>' ? 2 : 1;
                return pushOperator(next == u'=' ? OP_LE : next == u'>' ? OP_NE : OP_LT);
            case u'>':
                mPos += next == u'=' ? 2 : 1;
                return pushOperator(next == u'=' ? OP_GE : OP_GT);
            case u'=':
                // Two is the length of the accepted pairs =<, => and ==. A single = is an error,
                // and parsing stops there, so the position no longer matters.
                mPos += 2;
                if (next == u'<')
                    return pushOperator(OP_LE);
                if (next == u'>')
                    return pushOperator(OP_GE);
                if (next == u'=')
                    return pushOperator(OP_EQ);
                return EXPR_SYNTAX;
            case u'!':
                mPos += next == u'=' ? 2 : 1;
                return pushOperator(next == u'=' ? OP_NE : OP_NEG);
            case u'~':
                // A lone ~ binds tighter than a comparison: ~(1<2) works, while ~1<2 applies it to
                // the number 1 and fails in apply.
                mPos += next == u'=' ? 2 : 1;
                return pushOperator(next == u'=' ? OP_NE : OP_NOT);
            case u'"':
                return stringLiteral();
            default:
                break;
        }
        // A point may open a number, so .5 is accepted.
        if (isDigit(c) || c == u'.')
            return number();
        return name();
    }

    int closeParen() {
        ++mPos;
        // Sends out the operators written inside the bracket. A function name under the bracket
        // stays on the stack until a later operator or the end releases it, when its arguments are
        // already queued: in sqrt(4)+1 the plus releases the root first, giving 3.
        while (!mOps.empty() && mOps.back() != OP_PAREN) {
            emitOperator(mOps.back());
            mOps.pop_back();
        }
        // The stack ran out before a '(' was met, so this ')' has no partner.
        if (mOps.empty())
            return EXPR_SYNTAX;
        mOps.pop_back();
        return EXPR_OK;
    }

    int comma() {
        ++mPos;
        skipBlanks();
        const wchar16 c = at(mPos);
        int s = EXPR_OK;
        if (c == u'-')
            ;  // unary minus, taken below
        else if (c != u'(' && isLeadOperator(c))
            return EXPR_SYNTAX;
        // Finishes the argument on the left but leaves the bracket, which the next argument
        // belongs to as well. A comma outside brackets is an error. Arguments are not counted
        // here: min(1,2,3) leaves a value too many, which evaluate refuses.
        while (!mOps.empty() && mOps.back() != OP_PAREN) {
            emitOperator(mOps.back());
            mOps.pop_back();
        }
        if (mOps.empty())
            return EXPR_SYNTAX;
        // Pushed after the loop above; before it, the minus would go out with the previous
        // argument's operators, ahead of its own operand.
        if (c == u'-') {
            ++mPos;
            s = pushOperator(OP_NEG);
        }
        return s;
    }

    int stringLiteral() {
        expr_value v{};
        v.type = EXPR_STRING;
        int n = 0;
        // Everything up to the next quote is taken as it stands, blanks and backslashes included,
        // and a quote cannot be written inside. mPos moves on success alone.
        for (int i = mPos + 1; i < mEnd; ++i) {
            if (mText[i] == u'"') {
                v.text[n] = 0;
                mPos = i + 1;
                emitValue(v);
                return EXPR_OK;
            }
            // Tested before the unit is stored, so the terminator still has its place after
            // EXPR_STRING_MAX units.
            if (n == EXPR_STRING_MAX)
                return EXPR_SYNTAX;
            v.text[n++] = mText[i];
        }
        return EXPR_SYNTAX;  // a line feed or the end inside the string
    }

    int number() {
        constexpr int kLiteralMax = 500;
        const int start = mPos;
        int i = mPos;
        // The digits on either side of the point are optional here; a lone point fails in the scan
        // below. 1.2.3 is read as 1.2 and then .3, two values with no operator between them, which
        // evaluate refuses.
        while (i < mEnd && isDigit(mText[i]))
            ++i;
        if (i < mEnd && mText[i] == u'.')
            ++i;
        while (i < mEnd && isDigit(mText[i]))
            ++i;
        if (i < mEnd && wchar_to_lower(mText[i]) == u'e') {
            ++i;
            const bool negative = i < mEnd && mText[i] == u'-';
            if (i < mEnd && (mText[i] == u'-' || mText[i] == u'+'))
                ++i;
            if (i >= mEnd || !isDigit(mText[i]))
                return EXPR_SYNTAX;
            long exponent = 0;
            while (i < mEnd && isDigit(mText[i])) {
                // Stops growing once it reaches 1000, so it cannot pass 9999 or overflow, while
                // the remaining digits are still consumed.
                if (exponent < 1000)
                    exponent = exponent * 10 + (mText[i] - u'0');
                ++i;
            }
            if (negative)
                exponent = -exponent;
            // The limit is on the written exponent, not on the value: 1e32 passes and 1e33 does
            // not.
            if (exponent < -31 || exponent > 32)
                return EXPR_SYNTAX;
        }
        // At most 499 characters, which leaves one unit for the terminator.
        if (i - start >= kLiteralMax)
            return EXPR_SYNTAX;
        wchar16 literal[kLiteralMax];
        std::memcpy(literal, mText + start, sizeof(wchar16) * static_cast<size_t>(i - start));
        literal[i - start] = 0;
        mPos = i;
        double value = 0;
        if (wcs_sscanf(literal, "%lf", &value) != 1) {
            int whole = 0;
            if (wcs_sscanf(literal, "%d", &whole) != 1)
                return EXPR_SYNTAX;
            value = whole;
        }
        // A row of 400 digits has no exponent to check but is too large for a double; it is
        // refused here.
        if (!std::isfinite(value))
            return EXPR_SYNTAX;
        emitValue(realValue(value));
        return EXPR_OK;
    }

    int name() {
        const wchar16 c = mText[mPos];
        // No name in kFunctions begins with d, so that letter is refused at once.
        if (c == u'd' || c == u'D' || !(isLetter(c) || c == u'_'))
            return EXPR_SYNTAX;
        char lower[kNameMax];
        int n = 0;
        int i = mPos;
        while (i < mEnd && (isLetter(mText[i]) || mText[i] == u'_' || isDigit(mText[i]))) {
            if (n == kNameMax - 1)
                return EXPR_SYNTAX;
            // The characters let through above are ASCII and fit a char. Lower case makes SIN and
            // sin the same name.
            lower[n++] = static_cast<char>(wchar_to_lower(mText[i]));
            ++i;
        }
        lower[n] = 0;
        mPos = i;
        for (const Function& f : kFunctions) {
            if (std::strcmp(f.name, lower) != 0)
                continue;
            if (!f.takesArgs) {
                // A constant waits on the stack as a level 0 operator without operands. What
                // follows sends it out, and evaluate then turns it into a value: pi*2 becomes pi 2
                // *.
                pushOnly(f.id);
                return EXPR_OK;
            }
            pushOnly(f.id);
            skipBlanks();
            // The bracket is looked at but not consumed, because the next token() has to push it.
            // Hence sin 30 without brackets is an error.
            if (at(mPos) != u'(')
                return EXPR_SYNTAX;
            return EXPR_OK;
        }
        return EXPR_SYNTAX;  // no variables
    }

    const wchar16* mText;
    int mEnd = 0;
    int mPos = 0;
    // Operators still waiting for operands to their right, with open brackets between them as
    // markers.
    std::vector<int> mOps;
    Postfix* mQueue = nullptr;
};

// ===========================================================================
// 3. Evaluation of one operator
// ===========================================================================

constexpr double kTolerance = 1e-9;

// atan(1) is a quarter of pi, or 45 degrees, so the quotient is pi/180.
double degreesToRadians() { return std::atan(1.0) / 45.0; }

// evaluate pops this many values and apply reads as many, so the two must agree. An operator
// without a row here is taken to have two operands.
int operandCount(int op) {
    switch (op) {
        case OP_TRUE:
        case OP_FALSE:
        case OP_PI:
            return 0;
        case OP_NEG:
        case OP_NOT:
        case OP_ITOS:
        case OP_SIN:
        case OP_COS:
        case OP_TAN:
        case OP_ASIN:
        case OP_ACOS:
        case OP_ATAN:
        case OP_SINH:
        case OP_COSH:
        case OP_TANH:
        case OP_SQRT:
        case OP_LOG:
        case OP_LN:
        case OP_EXP:
        case OP_ABS:
            return 1;
        case OP_IF:
            return 3;
        default:
            return 2;
    }
}

int power(double b, double p, double* out) {
    const double ab = std::fabs(b);
    // A base closer to zero than 1e-9 counts as zero. A positive exponent then gives 0; a zero
    // exponent is an error like a negative one.
    if (ab < kTolerance) {
        // A zero base with a negative exponent is a division by zero.
        if (std::fabs(p) < kTolerance || p < 0) {
            *out = 1;
            return EXPR_EVAL;
        }
        *out = 0;
        return EXPR_OK;
    }
    // Compares the logarithm of the result's size with 85 before pow runs. 10^40 gives 2.303 * 40
    // = 92.1 and is an error, 10^-40 becomes 0, and 10^36 with 82.9 is computed.
    if (std::fabs(std::log(ab)) * std::fabs(p) > 85) {
        if ((ab < 1 && p > 0) || (ab > 1 && p < 0)) {
            *out = 0;
            return EXPR_OK;
        }
        return EXPR_EVAL;
    }
    if (b > 0) {
        *out = std::pow(b, p);
        return EXPR_OK;
    }
    // A negative base needs an exponent within 0.0001 of a whole number. The size comes from -b
    // and the sign from the parity: (-2)^3 gives 8 with remainder 1, hence -8, while (-2)^2 leaves
    // no remainder and stays 4.
    const double n = std::round(p);
    if (std::fabs(p - n) > 0.0001)
        return EXPR_EVAL;
    const double r = std::pow(-b, p);
    *out = std::fmod(n, 2.0) == 0 ? r : -r;
    return EXPR_OK;
}

// One-argument functions on reals.
int unary(int op, double x, expr_value* out) {
    // Angles are degrees both ways: sin and its kin multiply by rad, the inverse functions divide
    // by it, so sin(30) is 0.5 and asin(0.5) is 30.
    const double rad = degreesToRadians();
    double r = 0;
    switch (op) {
        case OP_NEG:
            r = -x;
            break;
        case OP_SIN:
            r = std::sin(x * rad);
            break;
        case OP_COS:
            r = std::cos(x * rad);
            break;
        case OP_TAN: {
            // The tangent has no value at 90 plus multiples of 180. Adding 90 moves those points
            // to multiples of 180: 90 becomes 180 with remainder 0 and is refused, 45 becomes 135
            // and passes. A remainder just under 180 is as close to such a point as one just over
            // 0.
            const double m = std::fmod(std::fabs(x + 90.0), 180.0);
            if (m < kTolerance || 180.0 - m < kTolerance)
                return EXPR_EVAL;
            r = std::tan(x * rad);
            break;
        }
        case OP_ASIN:
        case OP_ACOS:
            if (x < -1 || x > 1)
                return EXPR_EVAL;
            r = (op == OP_ASIN ? std::asin(x) : std::acos(x)) / rad;
            break;
        case OP_ATAN:
            r = std::atan(x) / rad;
            break;
        case OP_SINH:
        case OP_COSH:
        case OP_TANH:
            if (std::fabs(x) > 85)
                return EXPR_EVAL;
            r = op == OP_SINH ? std::sinh(x) : op == OP_COSH ? std::cosh(x) : std::tanh(x);
            break;
        case OP_SQRT:
            if (x < 0)
                return EXPR_EVAL;
            r = std::sqrt(x);
            break;
        case OP_LOG:
        case OP_LN:
            if (x <= 0)
                return EXPR_EVAL;
            r = op == OP_LOG ? std::log10(x) : std::log(x);
            break;
        case OP_EXP:
            if (std::fabs(x) > 1 && std::fabs(std::log(std::fabs(x))) > 85)
                return EXPR_EVAL;
            r = std::exp(x);
            if (!std::isfinite(r))  // overflow is an error, not an infinite answer
                return EXPR_EVAL;
            break;
        case OP_ABS:
            r = std::fabs(x);
            break;
        case OP_ITOS: {
            const double magnitude = std::fabs(x);
            expr_value s{};
            s.type = EXPR_STRING;
            if (magnitude > kTolerance) {
                // Half is added to the size and the cast drops the fraction, so halves round away
                // from zero: 2.5 gives "3" and -2.5 gives "-3".
                const double rounded = magnitude + 0.5;
                if (rounded >= 2147483648.0)  // beyond the integer range
                    return EXPR_EVAL;
                // A sign, ten digits and the terminator need 12 characters.
                char digits[16];
                std::snprintf(digits, sizeof digits, "%s%d", x < 0 ? "-" : "",
                              static_cast<int>(rounded));
                // s was zero-filled, so the copied digits are already followed by a terminator.
                for (int i = 0; digits[i]; ++i)
                    s.text[i] = static_cast<wchar16>(digits[i]);
            }
            *out = s;
            return EXPR_OK;
        }
        default:
            return EXPR_SYNTAX;
    }
    *out = realValue(r);
    return EXPR_OK;
}

int compareReals(int op, double a, double b) {
    // Numbers closer than 1e-9 are equal, and < and > leave that case out. So 1 and 1.0000000001
    // satisfy == and <= but not <.
    const bool eq = std::fabs(a - b) < kTolerance;
    switch (op) {
        case OP_LT:
            return a < b && !eq;
        case OP_GT:
            return a > b && !eq;
        case OP_LE:
            return a < b || eq;
        case OP_GE:
            return a > b || eq;
        case OP_EQ:
            return eq;
        default:
            return !eq;
    }
}

// args: the operands in their written order.
int apply(int op, const expr_value* args, expr_value* out) {
    // Settles the operators without operands and those that take booleans or strings. OP_EQ, OP_NE
    // and OP_ADD break out when they are to work on numbers, which is done below.
    switch (op) {
        case OP_TRUE:
            *out = boolValue(true);
            return EXPR_OK;
        case OP_FALSE:
            *out = boolValue(false);
            return EXPR_OK;
        case OP_PI:
            *out = realValue(4 * std::atan(1.0));
            return EXPR_OK;
        case OP_NOT:
            if (args[0].type != EXPR_BOOL)
                return EXPR_EVAL;
            *out = boolValue(!args[0].boolean);
            return EXPR_OK;
        case OP_IF:
            // Both branches have been evaluated by now, since operands come from the stack:
            // if(true,1,1/0) fails because of the division, although the first branch is chosen.
            // The same holds for both sides of & and |.
            if (args[0].type != EXPR_BOOL)
                return EXPR_EVAL;
            *out = args[0].boolean ? args[1] : args[2];
            return EXPR_OK;
        case OP_AND:
        case OP_OR:
            if (args[0].type != EXPR_BOOL || args[1].type != EXPR_BOOL)
                return EXPR_EVAL;
            *out = boolValue(op == OP_AND ? args[0].boolean && args[1].boolean
                                          : args[0].boolean || args[1].boolean);
            return EXPR_OK;
        case OP_EQ:
        case OP_NE:
            // Different types are an error, not merely unequal: 1=="1" has no answer.
            if (args[0].type != args[1].type)
                return EXPR_EVAL;
            if (args[0].type == EXPR_STRING) {
                *out = boolValue((wcs_cmp(args[0].text, args[1].text) == 0) == (op == OP_EQ));
                return EXPR_OK;
            }
            if (args[0].type == EXPR_BOOL) {
                *out = boolValue((args[0].boolean == args[1].boolean) == (op == OP_EQ));
                return EXPR_OK;
            }
            break;
        case OP_ADD:
            if (args[0].type == EXPR_STRING && args[1].type == EXPR_STRING) {
                expr_value s = args[0];
                const int a = wcs_len(args[0].text);
                const int b = wcs_len(args[1].text);
                // s already holds the first text, so n - a units of the second are added. A joined
                // text that is too long is cut to fit its array, and the error status makes the
                // whole evaluation fail.
                const int n = a + b > EXPR_STRING_MAX ? EXPR_STRING_MAX : a + b;
                std::memcpy(s.text + a, args[1].text, sizeof(wchar16) * static_cast<size_t>(n - a));
                s.text[n] = 0;
                *out = s;
                return a + b > EXPR_STRING_MAX ? EXPR_EVAL : EXPR_OK;
            }
            break;
        default:
            break;
    }
    // Constants and OP_NOT have returned above, so the operators with one operand that get here
    // work on a real.
    if (operandCount(op) == 1) {
        if (args[0].type != EXPR_REAL)
            return EXPR_EVAL;
        return unary(op, args[0].real, out);
    }
    // Refuses, for example, a string added to a number and booleans compared with <.
    if (args[0].type != EXPR_REAL || args[1].type != EXPR_REAL)
        return EXPR_EVAL;
    const double a = args[0].real;
    const double b = args[1].real;
    double r = 0;
    switch (op) {
        case OP_ADD:
            r = a + b;
            break;
        case OP_SUB:
            r = a - b;
            break;
        case OP_MUL:
            r = a * b;
            break;
        case OP_DIV:
            // Only an exact zero is refused here; a tiny divisor may overflow the quotient, which
            // the finite test below catches.
            if (b == 0)
                return EXPR_EVAL;
            r = a / b;
            break;
        case OP_POW:
            if (int s = power(a, b, &r)) {
                *out = realValue(r);
                return s;
            }
            break;
        case OP_MIN:
            // Operands closer than 1e-9 count as equal, and the first one written is returned; max
            // does the same.
            r = std::fabs(a - b) < kTolerance || a < b ? a : b;
            break;
        case OP_MAX:
            r = std::fabs(a - b) < kTolerance || a > b ? a : b;
            break;
        case OP_ATAN2:
            // Two operands near zero give no direction, so the angle is set to 0. Otherwise the
            // result is in degrees: atan2(1,1) is 45.
            r = std::fabs(a) < kTolerance && std::fabs(b) < kTolerance
                    ? 0
                    : std::atan2(a, b) / degreesToRadians();
            break;
        case OP_LT:
        case OP_GT:
        case OP_LE:
        case OP_GE:
        case OP_EQ:
        case OP_NE:
            *out = boolValue(compareReals(op, a, b));
            return EXPR_OK;
        default:
            return EXPR_SYNTAX;
    }
    if (!std::isfinite(r))  // an overflow
        return EXPR_EVAL;
    *out = realValue(r);
    return EXPR_OK;
}

int evaluate(const Postfix& queue, expr_value* out) {
    std::vector<expr_value> stack;
    int status = EXPR_OK;
    for (const Node& node : queue.nodes) {
        if (node.code == kValueNode) {
            stack.push_back(queue.values[static_cast<size_t>(node.value)]);
            continue;
        }
        const int n = operandCount(node.code);
        if (static_cast<int>(stack.size()) < n)
            return EXPR_SYNTAX;
        expr_value args[3];
        // The last operand is on top, so the slots fill from the back: for 7-2, the 2 goes to
        // args[1] and then the 7 to args[0].
        for (int i = n - 1; i >= 0; --i) {
            args[i] = stack.back();
            stack.pop_back();
        }
        // Starts as 0, so an operator that fails without a result still leaves one value and the
        // count stays right for those after it.
        expr_value result = realValue(0);
        const int s = apply(node.code, args, &result);
        if (s == EXPR_SYNTAX)
            return s;
        // The first evaluation error is kept and the walk goes on, because a syntax error found
        // later outranks it: (1/0) 2 leaves two values and reports EXPR_SYNTAX.
        if (s && !status)
            status = s;
        stack.push_back(result);
    }
    // Exactly one value must remain. An empty expression leaves none and is refused here.
    if (stack.size() != 1)
        return EXPR_SYNTAX;
    if (status)
        return status;
    *out = stack.back();
    return EXPR_OK;
}

// Null until the first expr_eval_real call fills it. Being atomic, it can be read while another
// thread replaces it.
std::atomic<expr_eval_hook_fn> gHook{nullptr};

}  // namespace

// ===========================================================================
// 4. Entry points
// ===========================================================================

int expr_evaluate(const wchar16* text, expr_value* out, int /*flag*/) {
    // Null arguments give EXPR_EVAL, not EXPR_SYNTAX. *out is written on success alone.
    if (!text || !out)
        return EXPR_EVAL;
    Postfix queue;
    Parser parser(text);
    if (int s = parser.run(queue))
        return s;
    return evaluate(queue, out);
}

int expr_eval_real_default(const wchar16* text, double* out) {
    expr_value v{};
    if (int s = expr_evaluate(text, &v, 0))
        return s;
    // A boolean or string result counts as EXPR_SYNTAX here, since the caller asked for a number.
    if (v.type != EXPR_REAL)
        return EXPR_SYNTAX;
    if (out)
        *out = v.real;
    return EXPR_OK;
}

int expr_eval_real(const wchar16* text, double* out) {
    expr_eval_hook_fn hook = gHook.load();
    // The local copy is set as well, so this call goes through one evaluator even if gHook changes
    // meanwhile.
    if (!hook) {
        gHook.store(expr_eval_real_default);
        hook = expr_eval_real_default;
    }
    double v = 0;
    // The convention turns round here: the hook returns 0 for success, this function 1. On failure
    // *out keeps its old value.
    if (hook(text, &v) != 0)
        return 0;
    if (out)
        *out = v;
    return 1;
}

// Valid means that the evaluator delivers a number. With the default one, 1/0 is not valid, and
// neither is 1<2, whose result is a boolean.
int expr_is_valid(const wchar16* text) { return expr_eval_real(text, nullptr); }

int real_nearly_equal(double a, double b) {
    // Sizes up to 1e-30 count as zero, where a relative margin would be of no use. Two such
    // numbers are equal; one of them beside a larger number is not.
    const bool aTiny = std::fabs(a) <= 1e-30;
    const bool bTiny = std::fabs(b) <= 1e-30;
    if (aTiny && bTiny)
        return 1;
    if (aTiny || bTiny)
        return 0;
    // The margin scales with a, unlike the fixed kTolerance: for a = 1000 a difference of about
    // 1e-9 is allowed, for a = 1 about 1e-12.
    return std::fabs(a - b) <= std::fabs(a) * 1e-12 ? 1 : 0;
}
