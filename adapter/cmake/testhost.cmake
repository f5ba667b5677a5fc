# A host that loads the library with dlopen, and the check of its exports.
# The host compiles the bindings for its own side (appadapter_i, plainly).
if(TARGET mhvxadapter AND TARGET adapter_test_router)
  mhvx_add_gtest(adapter_host_tests SOURCES tests/host/host_test.cpp
    LIBS appadapter_i xobject btk winshim testsupport ${CMAKE_DL_LIBS})
  target_include_directories(adapter_host_tests PRIVATE tests)
  target_compile_definitions(adapter_host_tests PRIVATE
    ADAPTER_LIBRARY="$<TARGET_FILE:mhvxadapter>"
    ADAPTER_TEST_ROUTER="$<TARGET_FILE:adapter_test_router>")
  add_dependencies(adapter_host_tests mhvxadapter adapter_test_router)
endif()
