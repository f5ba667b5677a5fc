# The file layer's expansion of a stream of runs to 1 GB beside
# uncompress.real -c: time and peak memory.
if(TARGET coretools)
  mhvx_add_benchmark(expandruns_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/expandruns_bench.cpp
                     LIBS coretools)
endif()
