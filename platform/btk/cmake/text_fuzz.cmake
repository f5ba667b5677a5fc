# The text fuzz entry (UTF-8 decoder, stream converters): the libFuzzer
# program btktext_fuzz, or a short deterministic run of it as a test.
mhvx_add_fuzz(btktext_fuzz LIB btk
  ENTRY tests/fuzz/text_fuzz.cpp DRIVER tests/fuzz/text_fuzz_run.cpp
  TEST BtkTextFuzz.ShortRun RUNS 20000)
