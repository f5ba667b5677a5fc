# The text fuzz entry (UTF-8 decoder, stream converters). With clang and
# MHVX_FUZZ=ON it becomes the libFuzzer program btktext_fuzz; in every other
# build a short deterministic run of it is a test.
option(MHVX_FUZZ "Build libFuzzer targets (clang only)" OFF)

if(MHVX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(btk PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(btktext_fuzz tests/fuzz/text_fuzz.cpp)
  target_compile_options(btktext_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(btktext_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(btktext_fuzz PRIVATE btk)
else()
  add_executable(btktext_fuzz_run tests/fuzz/text_fuzz.cpp tests/fuzz/text_fuzz_run.cpp)
  target_link_libraries(btktext_fuzz_run PRIVATE btk)
  add_test(NAME BtkTextFuzz.ShortRun COMMAND btktext_fuzz_run 20000)
endif()
