# The expression evaluator as a fuzz entry (formulas are typed by users): the
# libFuzzer program expr_fuzz, or a short deterministic run of it as a test.
mhvx_add_fuzz(expr_fuzz LIB coretools
  ENTRY text/tests/fuzz/expr_fuzz.cpp
  TEST ExprFuzz.ShortRun RUNS 3000)
