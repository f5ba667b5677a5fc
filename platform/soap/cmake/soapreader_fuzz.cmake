# The SOAP reader's fuzz entry: the libFuzzer program soapreader_fuzz, or a
# short deterministic run of it as a test (mhvx_add_fuzz).
mhvx_add_fuzz(soapreader_fuzz LIB cipsoap LIBS ${cipsoap_pugixml}
  ENTRY tests/fuzz/soapreader_fuzz.cpp tests/support/testtypes.cpp ${cipsoap_test_generated}
  INCLUDES tests "${CMAKE_CURRENT_BINARY_DIR}/testgen"
  TEST SoapReaderFuzz.ShortRun RUNS 20000)
