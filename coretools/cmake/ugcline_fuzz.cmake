# Text parts as a fuzz entry (read value by value in both field modes, and
# as compact array lines into guarded arrays): the libFuzzer program
# ugcline_fuzz, or a short deterministic run of it as a test.
mhvx_add_fuzz(ugcline_fuzz LIB coretools
  ENTRY ugc/tests/fuzz/ugcline_fuzz.cpp
  TEST UgcLineFuzz.ShortRun RUNS 1000)
