# The file layer's tests share the shared test support and the in-memory test
# location (pfa/tests/pfa_testloc.h).
if(TARGET coretools_pfa_tests)
  target_include_directories(coretools_pfa_tests PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}/pfa/tests"
    "${CMAKE_CURRENT_SOURCE_DIR}/pfa")
  target_link_libraries(coretools_pfa_tests PRIVATE testsupport)
endif()
