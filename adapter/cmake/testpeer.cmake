# The listening CAD side the connection tests start as a second process.
if(TARGET adapter)
  add_executable(adapter_test_peer tests/peer/cadpeer_main.cpp)
  target_include_directories(adapter_test_peer PRIVATE tests)
  target_link_libraries(adapter_test_peer PRIVATE ${adapter_link})
endif()
