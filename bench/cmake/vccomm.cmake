if(TARGET vccomm)
  mhvx_add_benchmark(vccommrec_bench SOURCES vccommrec_bench.cpp LIBS vccomm)
endif()
