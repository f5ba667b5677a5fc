# Message formatting as a fuzz entry (a numbered message file, every message
# formatted with inserts of each kind; seeded with the adapter's catalogue):
# the libFuzzer program msgformat_fuzz, or a short deterministic run of it as
# a test.
mhvx_add_fuzz(msgformat_fuzz LIB coretools
  ENTRY text/tests/fuzz/msgformat_fuzz.cpp
  INCLUDES "${CMAKE_CURRENT_SOURCE_DIR}/text"
  TEST MsgformatFuzz.ShortRun RUNS 300)
get_property(msgformat_fuzz_catalogue GLOBAL PROPERTY MHVX_MSGCAT_DIR)
foreach(target msgformat_fuzz msgformat_fuzz_run)
  if(TARGET ${target} AND TARGET coretools_msgcat)
    add_dependencies(${target} coretools_msgcat)
    target_compile_definitions(${target} PRIVATE
      MHVX_MSGCAT_DIR="${msgformat_fuzz_catalogue}")
  endif()
endforeach()
# The text tests run the runner in a folder of their own (it must leave the
# folder as it found it).
if(TARGET msgformat_fuzz_run AND TARGET coretools_text_tests)
  add_dependencies(coretools_text_tests msgformat_fuzz_run)
  target_compile_definitions(coretools_text_tests PRIVATE
    MSGFORMAT_FUZZ_RUN="$<TARGET_FILE:msgformat_fuzz_run>")
endif()
