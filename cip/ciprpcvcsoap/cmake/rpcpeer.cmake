# The second process of the endpoint's two-process tests and benchmarks, and
# the test types both sides of the SOAP tests compile: a small library of the
# hand-written support and the struct generated from tests/support/rpctest.types.
file(GLOB ciprpc_test_support CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp")
set(ciprpc_test_gen_dir "${CMAKE_CURRENT_BINARY_DIR}/rpctestgen")
set(ciprpc_test_generated)
mhvx_bindgen(ciprpc_test_generated "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/rpctest.types"
  GEN_DIR "${ciprpc_test_gen_dir}")
mhvx_bindgen(ciprpc_test_generated "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/rpctest.types"
  GEN_DIR "${ciprpc_test_gen_dir}" MODE PLATFORM_WIRE)
add_library(ciprpc_test_types STATIC ${ciprpc_test_support} ${ciprpc_test_generated})
target_include_directories(ciprpc_test_types PUBLIC "${ciprpc_test_gen_dir}"
  "${CMAKE_CURRENT_SOURCE_DIR}/tests" PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/support")
target_link_libraries(ciprpc_test_types PUBLIC ${ciprpcvcsoap_link} testsupport)

file(GLOB ciprpc_peer_sources CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_SOURCE_DIR}/tests/peer/*.cpp")
add_executable(ciprpc_peer ${ciprpc_peer_sources})
target_link_libraries(ciprpc_peer PRIVATE ciprpc_test_types Threads::Threads)
