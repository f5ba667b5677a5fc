# The LZW codec beside Debian's ncompress (compress -c, uncompress.real -c) by
# CPU time on corpora made at start-up (a generated one, the project's sources,
# the build's ELF files), in process and as a filter process; prints the
# ratios, their goals and the sizes.
if(TARGET coretools)
  mhvx_add_benchmark(lzw_filter SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lzw_filter.cpp LIBS coretools)
  mhvx_add_benchmark(lzw_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lzw_bench.cpp LIBS coretools)
  target_compile_definitions(lzw_bench PRIVATE MHVX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               MHVX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(lzw_bench lzw_filter)
endif()
