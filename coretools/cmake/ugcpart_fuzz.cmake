# The byte layer's fuzz entry for stored parts: the libFuzzer program
# ugcpart_fuzz, or a short deterministic run of it as a test.
mhvx_add_fuzz(ugcpart_fuzz LIB coretools
  ENTRY ugc/tests/fuzz/ugcpart_fuzz.cpp
  TEST UgcPartFuzz.ShortRun RUNS 600)
