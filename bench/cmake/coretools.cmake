# The core's byte helpers beside memmove and memset in the same run; prints
# the ratios.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_mem_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_mem_bench.cpp LIBS coretools)
endif()
