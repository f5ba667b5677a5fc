// Fuzz entry for the expression evaluator: formulas are typed by users. The
// first byte chooses how the rest becomes wide text (one unit per byte, or
// UTF-16 pairs); the answer must be one of the evaluator's statuses and a
// value of its own kinds, never a crash or a read past the text.

#include "fuzz_entry.h"

#include "coretools/expr.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<wchar16> text;
    if (data[0] & 1) {
        for (size_t i = 1; i + 1 < size; i += 2)
            text.push_back(static_cast<wchar16>(data[i] | (data[i + 1] << 8)));
    } else {
        for (size_t i = 1; i < size; ++i)
            text.push_back(static_cast<wchar16>(data[i]));
    }
    text.push_back(0);

    expr_value v{};
    const int status = expr_evaluate(text.data(), &v, 0);
    if (status != EXPR_OK && status != EXPR_SYNTAX && status != EXPR_EVAL)
        std::abort();
    if (status == EXPR_OK) {
        if (v.type == EXPR_REAL && !std::isfinite(v.real))
            std::abort();
        if (v.type == EXPR_BOOL && v.boolean != 0 && v.boolean != 1)
            std::abort();
        if (v.type == EXPR_STRING) {
            int n = 0;
            while (n <= EXPR_STRING_MAX && v.text[n])
                ++n;
            if (n > EXPR_STRING_MAX)
                std::abort();
        }
        if (v.type != EXPR_REAL && v.type != EXPR_BOOL && v.type != EXPR_STRING)
            std::abort();
    }
    double d = 0;
    const int real = expr_eval_real(text.data(), &d);
    if (real != (status == EXPR_OK && v.type == EXPR_REAL ? 1 : 0))
        std::abort();
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    const char* formulas[] = {
        "1+2*3",
        "(1+2)*3",
        "2^3^2",
        "-2^2",
        "10/4",
        "1/0",
        "sqrt(-1)",
        "sin(30)",
        "atan2(1,1)",
        "tan(90)",
        "if(1<2, 3, 4)",
        "if(1, 3, 4)",
        "\"abc\"+\"de\"",
        "(-8)^(1/3)",
        "(-2)^3",
        "2e33",
        "d1+1",
        "3 4",
        "max(2, 2.0000000001)",
        "itos(1e20)",
        "exp(1000)",
        "0^-1",
        "~(1 <> 2) & true | false",
        "pi*2",
        "((((1))))",
        "--1",
        "1 =< 2",
    };
    std::vector<std::string> seeds;
    for (const char* f : formulas)
        seeds.push_back(std::string(1, '\0') + f);
    return seeds;
}
