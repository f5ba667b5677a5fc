#pragma once
// Area text: the wide-text expression evaluator: one line of numbers,
// quoted strings, truth values, the built-in functions and constants,
// arithmetic, comparison and logical operators, evaluated to a value.
//
// Power is left-associative (2^3^2 is 64) and unary minus binds more loosely
// than power (-2^2 is -4). Trigonometric functions work in degrees. There
// are no variables: any name that is not a built-in function is an error.
// The evaluator keeps its own stacks, so nesting is bounded by memory only.

#include "coretools/cttypes.h"

enum expr_type {
    EXPR_REAL = 50,
    EXPR_STRING = 51,
    EXPR_BOOL = 53,
};

enum expr_status {
    EXPR_OK = 0,
    EXPR_SYNTAX = 11,  // cannot be parsed; operators and operands do not balance
    EXPR_EVAL = 92,    // wrong type, outside a function's domain, overflow, division by zero
};

constexpr int EXPR_STRING_MAX = 80;  // units of a string value

struct expr_value {
    int type;                           // expr_type
    double real;                        // EXPR_REAL
    int boolean;                        // EXPR_BOOL: 0 or 1
    wchar16 text[EXPR_STRING_MAX + 1];  // EXPR_STRING, terminated
};

using expr_eval_hook_fn = int (*)(const wchar16* text, double* out);

// 1 when text evaluates to a real number (stored in *out unless out is
// null), else 0. Goes through the process's evaluation hook, which is
// expr_eval_real_default unless replaced.
int expr_eval_real(const wchar16* text, double* out);
int expr_is_valid(const wchar16* text);  // expr_eval_real(text, null)
// 0 with *out set, the status of expr_evaluate, or 11 when the result is
// not a real.
int expr_eval_real_default(const wchar16* text, double* out);
// 0 with the result in *out, 11 or 92 (expr_status). flag is unused.
int expr_evaluate(const wchar16* text, expr_value* out, int flag);

// 1 when both magnitudes are at most 1e-30, 0 when only one is, else 1 when
// |a - b| <= |a| * 1e-12.
int real_nearly_equal(double a, double b);
