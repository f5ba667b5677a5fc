# The triangulation's fuzz entry: the libFuzzer program tri_fuzz, or a
# short deterministic run of it as a test.
mhvx_add_fuzz(tri_fuzz LIB coretools
  ENTRY math/tests/fuzz/tri_fuzz.cpp
  TEST TriFuzz.ShortRun RUNS 100000)
