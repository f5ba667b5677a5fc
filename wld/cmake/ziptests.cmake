# The zip wrapper tests: a stand-in zip program that records its arguments
# and ends with a code taken from its environment, and the shared test
# support.
add_executable(wld_fakezip tests/tools/fakezip.cpp)
add_dependencies(wld_tests wld_fakezip)
target_compile_definitions(wld_tests PRIVATE WLD_FAKEZIP="$<TARGET_FILE:wld_fakezip>")
target_link_libraries(wld_tests PRIVATE unzip testsupport)
