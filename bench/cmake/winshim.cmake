# Wake-up latency of WaitForMultipleObjects on an event set from another
# thread beside a std::condition_variable hand-off in the same run.
if(TARGET winshim)
  mhvx_add_benchmark(winshim_wait_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/winshim_wait_bench.cpp
                     LIBS winshim)
endif()
