# The runtime services' tests run outside oracles (Python's codecs) through
# the shared test support.
if(TARGET coretools_runtime_tests)
  target_link_libraries(coretools_runtime_tests PRIVATE testsupport)
endif()
