# Structure round trips as a fuzz entry (a dictionary, hooks, values and
# edits drawn from the input by the round-trip generator; every structure
# refused as the line forms must refuse it or read back equal, its copies
# apart, every pool empty): the libFuzzer program ugcround_fuzz, or a short
# deterministic run of it as a test.
mhvx_add_fuzz(ugcround_fuzz LIB coretools
  ENTRY ugc/tests/fuzz/ugcround_fuzz.cpp ugc/tests/support/ugc_roundgen.cpp
  INCLUDES "${CMAKE_CURRENT_SOURCE_DIR}/ugc/tests/support"
  TEST UgcRoundFuzz.ShortRun RUNS 100)
