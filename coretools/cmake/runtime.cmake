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

# Commands, the session logger and the port map run real children: the
# stand-in interpreter, a child that records its arguments, and a port-map
# registrant in a process of its own.
if(TARGET coretools_runtime_tests)
  add_executable(coretools_argv_record runtime/tests/tools/argv_record.cpp)
  add_executable(coretools_portmap_registrant runtime/tests/tools/portmap_registrant.cpp)
  target_link_libraries(coretools_portmap_registrant PRIVATE coretools)
  add_dependencies(coretools_runtime_tests mhvx_cmd coretools_argv_record
    coretools_portmap_registrant)
  target_compile_definitions(coretools_runtime_tests PRIVATE
    MHVX_CMD_PATH="$<TARGET_FILE:mhvx_cmd>"
    ARGV_RECORD_PATH="$<TARGET_FILE:coretools_argv_record>"
    PORTMAP_REGISTRANT_PATH="$<TARGET_FILE:coretools_portmap_registrant>")
endif()
