# SOAP writer and reader: a call carrying 1,000 structs, beside pugixml's bare
# parse of the same text.
if(TARGET cipsoap)
  find_package(pugixml REQUIRED)
  if(TARGET pugixml::pugixml)
    set(bench_soap_pugixml pugixml::pugixml)
  else()
    set(bench_soap_pugixml pugixml)
  endif()
  mhvx_add_benchmark(soap_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/soap_bench.cpp
    LIBS cipsoap ${bench_soap_pugixml})
endif()
