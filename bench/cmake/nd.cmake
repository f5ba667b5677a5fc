# Neutral-data wire bindings: a J01 model with 1,000 parameters and 1,000
# dependencies written and read through SOAP, beside pugixml's bare parse of
# the same text; prints the ratios.
if(TARGET nd)
  find_package(pugixml REQUIRED)
  if(TARGET pugixml::pugixml)
    set(bench_nd_pugixml pugixml::pugixml)
  else()
    set(bench_nd_pugixml pugixml)
  endif()
  mhvx_add_benchmark(nd_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nd_bench.cpp
    LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,nd>" rpcinterfaces ndmodel cipsoap xobject btk
         ${bench_nd_pugixml})
endif()
