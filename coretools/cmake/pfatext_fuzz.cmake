# Text streams reading random bytes in each encoding as a fuzz entry: the
# libFuzzer program pfatext_fuzz, or a short deterministic run of it as a test.
mhvx_add_fuzz(pfatext_fuzz LIB coretools
  ENTRY pfa/tests/fuzz/pfatext_fuzz.cpp
  TEST PfaTextFuzz.ShortRun RUNS 400)
