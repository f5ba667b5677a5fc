if(TARGET vccomm)
  mhvx_add_benchmark(vccommqueue_bench SOURCES vccommqueue_bench.cpp LIBS vccomm)
endif()
