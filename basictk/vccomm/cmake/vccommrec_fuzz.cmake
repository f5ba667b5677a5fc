# The record reader's fuzz entry. With clang and MHVX_FUZZ=ON (a separate
# configuration) it becomes a libFuzzer program, vccommrec_fuzz; in every
# other build a short deterministic run of it is a test.
option(MHVX_FUZZ "Build libFuzzer targets (clang only)" OFF)

if(MHVX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(vccomm PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(vccommrec_fuzz tests/fuzz/vccommrec_fuzz.cpp)
  target_compile_options(vccommrec_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(vccommrec_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(vccommrec_fuzz PRIVATE vccomm)
else()
  add_executable(vccommrec_fuzz_run tests/fuzz/vccommrec_fuzz.cpp tests/fuzz/fuzz_driver.cpp)
  target_link_libraries(vccommrec_fuzz_run PRIVATE vccomm)
  add_test(NAME VcCommRecordFuzz.ShortRun COMMAND vccommrec_fuzz_run 20000)
endif()
