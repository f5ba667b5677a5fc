# One narrow query of a 16 MB registry value file beside reading its bytes
# with read(2) in the same run.
if(TARGET btk)
  mhvx_add_benchmark(winshim_registry_bench
                     SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/winshim_registry_bench.cpp LIBS btk winshim)
endif()
