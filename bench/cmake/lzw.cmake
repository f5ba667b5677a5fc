# The LZW codec beside Debian's ncompress (compress -c, uncompress.real -c) on
# one seeded corpus in the same run: in process, and as a filter process timed
# as the classic tool is; prints the rates, ratios and sizes.
if(TARGET coretools)
  mhvx_add_benchmark(lzw_filter SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lzw_filter.cpp LIBS coretools)
  mhvx_add_benchmark(lzw_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lzw_bench.cpp LIBS coretools)
  add_dependencies(lzw_bench lzw_filter)
endif()
