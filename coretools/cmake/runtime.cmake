# The runtime services' tests run outside oracles (Python's codecs) through
# the shared test support.
if(TARGET coretools_runtime_tests)
  target_link_libraries(coretools_runtime_tests PRIVATE testsupport)
endif()

# The scrambler's DES transform is checked against nettle (Debian nettle-dev).
if(TARGET coretools_runtime_tests)
  find_library(MHVX_NETTLE_LIBRARY nettle REQUIRED)
  target_link_libraries(coretools_runtime_tests PRIVATE ${MHVX_NETTLE_LIBRARY})
endif()
