# The zip wrapper tests: a stand-in zip program that records its arguments
# and ends with a code taken from its environment, and the shared helpers of
# the base-library and UnZip tests.
add_executable(wld_fakezip tests/tools/fakezip.cpp)
add_dependencies(wld_tests wld_fakezip)
target_compile_definitions(wld_tests PRIVATE WLD_FAKEZIP="$<TARGET_FILE:wld_fakezip>")
target_link_libraries(wld_tests PRIVATE unzip)
target_include_directories(wld_tests PRIVATE
  "${PROJECT_SOURCE_DIR}/platform/btk/tests" "${PROJECT_SOURCE_DIR}/platform/unzip/tests")
