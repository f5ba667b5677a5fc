# The direct read against the document's read: the libFuzzer program
# soapdirect_fuzz, or a short deterministic run of it as a test.
mhvx_add_fuzz(soapdirect_fuzz LIB cipsoap LIBS ${cipsoap_pugixml}
  ENTRY tests/fuzz/soapdirect_fuzz.cpp tests/support/testtypes.cpp ${cipsoap_test_generated}
  INCLUDES tests "${CMAKE_CURRENT_BINARY_DIR}/testgen"
  TEST SoapDirectFuzz.ShortRun RUNS 20000)
