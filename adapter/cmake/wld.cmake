# The NX WLD adapter (include/adapter/nxwldadapter.h) is the generic WLD
# adapter of wld/ with NX's answers: the adapter core links the workspace
# content management, never the reverse.
if(TARGET adapter AND TARGET wld)
  target_link_libraries(adapter PUBLIC wld)
endif()

# The NX WLD adapter's tests, over the recording WLD client of the shared
# test support.
file(GLOB adapter_wld_test_sources CONFIGURE_DEPENDS tests/wld/*_test.cpp)
if(TARGET adapter AND TARGET wld AND adapter_wld_test_sources)
  mhvx_add_gtest(adapter_wld_tests SOURCES ${adapter_wld_test_sources}
                 LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,adapter>")
  target_link_libraries(adapter_wld_tests PRIVATE testsupport)
endif()

# The host's side: the factory's adapters reached through the loaded library.
if(TARGET adapter_host_tests)
  target_sources(adapter_host_tests PRIVATE tests/host/wldhost_test.cpp)
  target_link_libraries(adapter_host_tests PRIVATE testsupport)
endif()
