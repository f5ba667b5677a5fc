# The router stand-in the NX launch tests start (tests/router).
if(TARGET adapter)
  add_executable(adapter_test_router tests/router/testrouter_main.cpp)
endif()
