# Tables of contents as a fuzz entry (a header and banner our writer makes,
# its version chosen by the first byte, followed by the input as the TOC
# area; the table read and the tag names listed): the libFuzzer program
# ugctoc_fuzz, or a short deterministic run of it as a test.
mhvx_add_fuzz(ugctoc_fuzz LIB coretools
  ENTRY ugc/tests/fuzz/ugctoc_fuzz.cpp
  TEST UgcTocFuzz.ShortRun RUNS 1000)
