# A later model record inside a real adapter call between two processes: the
# listening peer (adapter_nd_peer) and the host's test, both with the
# neutral-data bindings linked whole (nd links the RPC interfaces plainly,
# the adapter core whole: whole they stay).
if(TARGET adapter AND TARGET nd)
  add_executable(adapter_nd_peer tests/ndpeer/ndpeer_main.cpp)
  target_include_directories(adapter_nd_peer PRIVATE tests)
  # The shared test support asserts through GoogleTest.
  target_link_libraries(adapter_nd_peer PRIVATE ${adapter_link} nd testsupport GTest::gtest)

  mhvx_add_gtest(adapter_nd_tests SOURCES tests/nd/ndcall_test.cpp
                 LIBS ${adapter_link} nd testsupport)
  target_include_directories(adapter_nd_tests PRIVATE tests)
  target_compile_definitions(adapter_nd_tests PRIVATE
    ADAPTER_TEST_PEER="$<TARGET_FILE:adapter_nd_peer>")
  add_dependencies(adapter_nd_tests adapter_nd_peer)
  foreach(target adapter_nd_peer adapter_nd_tests)
    set_target_properties(${target} PROPERTIES
      LINK_LIBRARY_OVERRIDE_rpcinterfaces WHOLE_ARCHIVE
      LINK_LIBRARY_OVERRIDE_nd WHOLE_ARCHIVE)
  endforeach()
endif()
