# The core's UTF-8 and UTF-16 converters against the conversion they
# replaced, as a fuzz entry: the libFuzzer program wcsconv_fuzz, or a short
# deterministic run of it as a test.
mhvx_add_fuzz(wcsconv_fuzz LIB coretools
  ENTRY text/tests/fuzz/wcsconv_fuzz.cpp
  TEST WcsconvFuzz.ShortRun RUNS 20000)
