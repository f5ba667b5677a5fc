# The second process of the endpoint's two-process tests and benchmarks.
file(GLOB ciprpc_peer_sources CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_SOURCE_DIR}/tests/peer/*.cpp")
add_executable(ciprpc_peer ${ciprpc_peer_sources})
target_link_libraries(ciprpc_peer PRIVATE ${ciprpcvcsoap_link} Threads::Threads)
target_include_directories(ciprpc_peer PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
