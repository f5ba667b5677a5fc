# The library catalogue reader as a fuzz entry (catalogues come from user
# folders): the libFuzzer program libcat_fuzz, or a short deterministic run
# of it as a test.
mhvx_add_fuzz(libcat_fuzz LIB coretools
  ENTRY text/tests/fuzz/libcat_fuzz.cpp
  TEST LibcatFuzz.ShortRun RUNS 300)
