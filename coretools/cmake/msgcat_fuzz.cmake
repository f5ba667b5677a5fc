# Catalogue loading as a fuzz entry (the index and the three kinds of
# message files): the libFuzzer program msgcat_fuzz, or a short
# deterministic run of it as a test.
mhvx_add_fuzz(msgcat_fuzz LIB coretools
  ENTRY text/tests/fuzz/msgcat_fuzz.cpp
  TEST MsgcatFuzz.ShortRun RUNS 300)
