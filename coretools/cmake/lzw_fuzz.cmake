# The LZW decoder's fuzz entry: the libFuzzer program lzw_fuzz, or a short
# deterministic run of it as a test.
mhvx_add_fuzz(lzw_fuzz LIB coretools
  ENTRY ugc/tests/fuzz/lzw_fuzz.cpp
  TEST LzwFuzz.ShortRun RUNS 4000)
