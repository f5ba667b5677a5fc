# The file layer's name parser and formatters as a fuzz entry: the libFuzzer
# program pfaname_fuzz, or a short deterministic run of it as a test.
mhvx_add_fuzz(pfaname_fuzz LIB coretools
  ENTRY pfa/tests/fuzz/pfaname_fuzz.cpp
  TEST PfaNameFuzz.ShortRun RUNS 3000)
