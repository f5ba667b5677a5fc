# Menu index files as a fuzz entry (read entry by entry in each menu
# language): the libFuzzer program ugcmenu_fuzz, or a short deterministic
# run of it as a test.
mhvx_add_fuzz(ugcmenu_fuzz LIB coretools
  ENTRY ugc/tests/fuzz/ugcmenu_fuzz.cpp
  TEST UgcMenuFuzz.ShortRun RUNS 1000)
