# Calls between the host's end of the CAD channel and the simulated NX in a
# second process (a small Test_X12 call, a saveModels of 1,000 models),
# beside a bare TCP ping-pong of the same bytes; prints the ratios.
if(TARGET nxinstall AND TARGET nxsim AND TARGET ciprpc_peer)
  mhvx_add_benchmark(adapter_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/adapter_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tcp_bytes.cpp
    LIBS nxinstall "$<LINK_LIBRARY:WHOLE_ARCHIVE,adapter>" testsupport)
  target_compile_definitions(adapter_bench PRIVATE
    NXSIM_PROGRAM="$<TARGET_FILE:nxsim>" NXSIM_ROUTER="$<TARGET_FILE:nxsim_router>"
    RPCPEER_PATH="$<TARGET_FILE:ciprpc_peer>")
  add_dependencies(adapter_bench nxsim nxsim_router ciprpc_peer)
endif()
