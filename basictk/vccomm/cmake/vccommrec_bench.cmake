# Micro-benchmark of the record text (built with the benchmarks, run by hand).
if(MHVX_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(vccommrec_bench bench/vccommrec_bench.cpp)
  target_link_libraries(vccommrec_bench PRIVATE vccomm benchmark::benchmark Threads::Threads)
endif()
