# The container's fuzz entry for model-file headers and opening: the
# libFuzzer program ugcheader_fuzz, or a short deterministic run of it as a
# test.
mhvx_add_fuzz(ugcheader_fuzz LIB coretools LIBS testsupport
  ENTRY ugc/tests/fuzz/ugcheader_fuzz.cpp
  TEST UgcHeaderFuzz.ShortRun RUNS 600)
