# Round trips between two processes: the RPC endpoint's request/response and
# SOAP calls through a proxy, each beside a bare TCP ping-pong of the same
# bytes; prints the ratios. The peer is the endpoint tests' peer program.
if(TARGET ciprpcvcsoap AND TARGET ciprpc_peer)
  mhvx_add_benchmark(rpc_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rpc_bench.cpp
    LIBS ciprpc_test_types ciprpcvcsoap ciprpctypes vccomm cipsoap xobject btk)
  target_compile_definitions(rpc_bench PRIVATE RPCPEER_PATH="$<TARGET_FILE:ciprpc_peer>")
  add_dependencies(rpc_bench ciprpc_peer)
endif()
if(TARGET rpc_bench AND TARGET gsoap_echo_client)
  target_link_libraries(rpc_bench PRIVATE gsoap_echo_client)
  target_compile_definitions(rpc_bench PRIVATE
    GSOAP_SERVER_PATH="$<TARGET_FILE:gsoap_echo_server>"
    GSOAP_FRESH_PATH="$<TARGET_FILE:gsoap_fresh_client>"
    GSOAP_TYPED_FRESH_PATH="$<TARGET_FILE:gsoap_fresh_client_typed>"
    GSOAP_C_SERIAL_PATH="$<TARGET_FILE:gsoap_c_serial>"
    GSOAP_STRING_PATH="$<TARGET_FILE:gsoap_string_client>"
    GSOAP_TYPED_STRING_PATH="$<TARGET_FILE:gsoap_string_client_typed>")
  add_dependencies(rpc_bench gsoap_echo_server gsoap_fresh_client gsoap_fresh_client_typed
    gsoap_c_serial gsoap_string_client gsoap_string_client_typed)
endif()
if(TARGET rpc_bench)
  find_package(pugixml REQUIRED)
  if(TARGET pugixml::pugixml)
    target_link_libraries(rpc_bench PRIVATE pugixml::pugixml)
  else()
    target_link_libraries(rpc_bench PRIVATE pugixml)
  endif()
endif()
