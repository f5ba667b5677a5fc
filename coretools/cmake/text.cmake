# The text services' tests run outside oracles (iconv, Python's codecs)
# through the shared test support, and start each test from the state of a
# fresh process.
if(TARGET coretools_text_tests)
  target_sources(coretools_text_tests PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}/text/tests/fresh_state.cpp")
  target_include_directories(coretools_text_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/text")
  target_link_libraries(coretools_text_tests PRIVATE testsupport)
endif()
