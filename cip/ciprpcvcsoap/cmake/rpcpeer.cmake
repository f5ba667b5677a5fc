# The second process of the endpoint's two-process tests and benchmarks, and
# the test types both sides of the SOAP tests compile.
file(GLOB ciprpc_test_support CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp")
file(GLOB ciprpc_peer_sources CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_SOURCE_DIR}/tests/peer/*.cpp")
add_executable(ciprpc_peer ${ciprpc_peer_sources} ${ciprpc_test_support})
target_link_libraries(ciprpc_peer PRIVATE ${ciprpcvcsoap_link} Threads::Threads)
target_include_directories(ciprpc_peer PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
