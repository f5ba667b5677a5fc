# Text conversion rates (UTF-8 and EUC-JP to UTF-16 and back) beside glibc
# iconv and ICU on the same text in the same run; prints the rates and the
# ratios to the faster comparator.
if(TARGET btk)
  find_package(ICU REQUIRED COMPONENTS uc)
  mhvx_add_benchmark(text_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/text_bench.cpp
    LIBS btk ICU::uc)
endif()
