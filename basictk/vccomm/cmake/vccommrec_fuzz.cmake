# The record reader's fuzz entry: the libFuzzer program vccommrec_fuzz, or a
# short deterministic run of it as a test (mhvx_add_fuzz).
mhvx_add_fuzz(vccommrec_fuzz LIB vccomm ENTRY tests/fuzz/vccommrec_fuzz.cpp
  TEST VcCommRecordFuzz.ShortRun RUNS 20000)
