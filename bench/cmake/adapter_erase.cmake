# The fresh pages of a large eraseFromSession through the adapter library
# (loaded with dlopen, as a host does) to the simulated NX: per call, the
# call alone and with the host's text.
if(TARGET mhvxadapter AND TARGET hostsession AND TARGET nxinstall AND TARGET nxsim)
  mhvx_add_benchmark(adapter_erase_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/adapter_erase_bench.cpp
    LIBS hostsession nxinstall appadapter_i xobject btk winshim ${CMAKE_DL_LIBS})
  get_property(bench_msgcat_dir GLOBAL PROPERTY MHVX_MSGCAT_DIR)
  target_compile_definitions(adapter_erase_bench PRIVATE
    MHVX_ADAPTER_LIBRARY="$<TARGET_FILE:mhvxadapter>" NXSIM_PROGRAM="$<TARGET_FILE:nxsim>"
    NXSIM_ROUTER="$<TARGET_FILE:nxsim_router>" MHVX_MSGCAT_DIR="${bench_msgcat_dir}")
  add_dependencies(adapter_erase_bench mhvxadapter nxsim nxsim_router)
  if(TARGET coretools_msgcat)
    add_dependencies(adapter_erase_bench coretools_msgcat)
  endif()
endif()
