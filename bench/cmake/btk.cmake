# The base library's expandable arrays and blocks beside std::vector and
# malloc/free in the same run; prints the ratios.
if(TARGET btk)
  mhvx_add_benchmark(btk_mem_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/btk_mem_bench.cpp LIBS btk)
endif()
