# The container's tests share the test dictionaries and sample structures of
# ugc/tests/support/ (later container tests add to them) and the runtime
# tests' report capture.
if(TARGET coretools_ugc_tests)
  target_sources(coretools_ugc_tests PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}/ugc/tests/support/ugc_fixture.cpp")
  target_include_directories(coretools_ugc_tests PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}/ugc/tests/support" "${CMAKE_CURRENT_SOURCE_DIR}/runtime/tests"
    "${CMAKE_SOURCE_DIR}/platform/btk/tests")
endif()
