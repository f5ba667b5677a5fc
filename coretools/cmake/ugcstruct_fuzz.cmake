# Structures read from text and binary parts as a fuzz entry (named and
# numbered lines and the compact encoding, old and current versions, over the
# test dictionaries): the libFuzzer program ugcstruct_fuzz, or a short
# deterministic run of it as a test. The
# dictionaries' builder checks through GoogleTest, hence its library.
mhvx_add_fuzz(ugcstruct_fuzz LIB coretools
  ENTRY ugc/tests/fuzz/ugcstruct_fuzz.cpp ugc/tests/support/ugc_fixture.cpp
  LIBS GTest::gtest
  INCLUDES "${CMAKE_CURRENT_SOURCE_DIR}/ugc/tests/support"
  TEST UgcStructFuzz.ShortRun RUNS 1000)
# Built optimised, gcc sees the builder's short names as possibly cut.
foreach(target ugcstruct_fuzz ugcstruct_fuzz_run)
  if(TARGET ${target})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-format-truncation>)
  endif()
endforeach()
