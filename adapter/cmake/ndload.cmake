# The adapter library loaded with dlopen by a process that links only the
# serialisation library it shares with it: the neutral-data registration as
# the host sees it.
if(TARGET mhvxadapter AND TARGET nd)
  mhvx_add_gtest(adapter_ndload_tests SOURCES tests/ndload/ndload_test.cpp
    LIBS cipsoap xobject btk testsupport ${CMAKE_DL_LIBS})
  target_compile_definitions(adapter_ndload_tests PRIVATE
    ADAPTER_LIBRARY="$<TARGET_FILE:mhvxadapter>")
  add_dependencies(adapter_ndload_tests mhvxadapter)
endif()
