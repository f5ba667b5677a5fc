# Text conversion rates (UTF-8 and EUC-JP to UTF-16 and back) beside glibc
# iconv on the same text in the same run; prints both rates and the ratios.
if(TARGET btk)
  mhvx_add_benchmark(text_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/text_bench.cpp LIBS btk)
endif()
