# Tag round trips as a fuzz entry (a record of the test dictionary inserted
# under a tag in the encoding the input gives and read back equal, or
# refused leaving the file as it was): the libFuzzer program ugcround_fuzz,
# or a short deterministic run of it as a test. The dictionaries' builder
# checks through GoogleTest, hence its library.
mhvx_add_fuzz(ugcround_fuzz LIB coretools
  ENTRY ugc/tests/fuzz/ugcround_fuzz.cpp ugc/tests/support/ugc_fixture.cpp
  LIBS GTest::gtest
  INCLUDES "${CMAKE_CURRENT_SOURCE_DIR}/ugc/tests/support"
  TEST UgcRoundFuzz.ShortRun RUNS 300)
foreach(target ugcround_fuzz ugcround_fuzz_run)
  if(TARGET ${target})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-format-truncation>)
  endif()
endforeach()
