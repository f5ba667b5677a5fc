# Tagged structures as a fuzz entry (a whole model file opened, every tag read
# as a structure of the test dictionary and as raw bytes, whole and in
# portions; seeded with files our writer makes in every encoding): the
# libFuzzer program ugctag_fuzz, or a short deterministic run of it as a test.
# The dictionaries' builder checks through GoogleTest, hence its library.
mhvx_add_fuzz(ugctag_fuzz LIB coretools
  ENTRY ugc/tests/fuzz/ugctag_fuzz.cpp ugc/tests/support/ugc_fixture.cpp
  LIBS GTest::gtest
  INCLUDES "${CMAKE_CURRENT_SOURCE_DIR}/ugc/tests/support"
  TEST UgcTagFuzz.ShortRun RUNS 300)
foreach(target ugctag_fuzz ugctag_fuzz_run)
  if(TARGET ${target})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-format-truncation>)
  endif()
endforeach()
