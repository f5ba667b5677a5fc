# WLD clean-up: removeFilesNotInModels over a WLD of 10,000 files of which
# 9,000 belong to models, beside a bare stat of the same files; prints the
# ratio.
if(TARGET wld)
  mhvx_add_benchmark(wld_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wld_bench.cpp
    LIBS wld)
  target_link_libraries(wld_bench PRIVATE testsupport)
endif()
