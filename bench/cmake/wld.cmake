# WLD clean-up: removeFilesNotInModels over a WLD of 10,000 files of which
# 9,000 belong to models, beside a bare stat of the same files; prints the
# ratio. A sync-down of 200 plain files and a zipped content of 200 members
# on the build folder's disk, beside fsync each and one syncfs of as many
# files (informing only).
if(TARGET wld)
  mhvx_add_benchmark(wld_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wld_bench.cpp
    LIBS wld)
  target_link_libraries(wld_bench PRIVATE testsupport)
endif()
