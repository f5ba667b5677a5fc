# Values as a fuzz entry (compact values of every kind into bounded
# destinations, texts scanned as every kind): the libFuzzer program
# ugcvalue_fuzz, or a short deterministic run of it as a test.
mhvx_add_fuzz(ugcvalue_fuzz LIB coretools
  ENTRY ugc/tests/fuzz/ugcvalue_fuzz.cpp
  TEST UgcValueFuzz.ShortRun RUNS 2000)
