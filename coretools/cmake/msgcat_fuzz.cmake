# Catalogue loading as a fuzz entry (the index and the three kinds of
# message files): the libFuzzer program msgcat_fuzz, or a short
# deterministic run of it as a test.
mhvx_add_fuzz(msgcat_fuzz LIB coretools
  ENTRY text/tests/fuzz/msgcat_fuzz.cpp
  INCLUDES "${CMAKE_CURRENT_SOURCE_DIR}/text"
  TEST MsgcatFuzz.ShortRun RUNS 300)
# The text tests run the runner in a folder of their own (it must leave the
# folder as it found it).
if(TARGET msgcat_fuzz_run AND TARGET coretools_text_tests)
  add_dependencies(coretools_text_tests msgcat_fuzz_run)
  target_compile_definitions(coretools_text_tests PRIVATE
    MSGCAT_FUZZ_RUN="$<TARGET_FILE:msgcat_fuzz_run>")
endif()
