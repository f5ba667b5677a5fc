# The runtime services' tests run outside oracles (Python's codecs) through
# the base library tests' helper.
if(TARGET coretools_runtime_tests)
  target_include_directories(coretools_runtime_tests PRIVATE
    "${CMAKE_SOURCE_DIR}/platform/btk/tests")
endif()
