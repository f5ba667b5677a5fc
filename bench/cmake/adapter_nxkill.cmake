# What a large test or eraseFromSession through the adapter library meets
# when the simulated NX is killed during it: the answer and its time.
if(TARGET mhvxadapter AND TARGET hostsession AND TARGET nxinstall AND TARGET nxsim)
  mhvx_add_benchmark(adapter_nxkill_probe
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/adapter_nxkill_probe.cpp
    LIBS hostsession nxinstall appadapter_i xobject btk winshim ${CMAKE_DL_LIBS})
  get_property(bench_msgcat_dir GLOBAL PROPERTY MHVX_MSGCAT_DIR)
  target_compile_definitions(adapter_nxkill_probe PRIVATE
    MHVX_ADAPTER_LIBRARY="$<TARGET_FILE:mhvxadapter>" NXSIM_PROGRAM="$<TARGET_FILE:nxsim>"
    NXSIM_ROUTER="$<TARGET_FILE:nxsim_router>" MHVX_MSGCAT_DIR="${bench_msgcat_dir}")
  add_dependencies(adapter_nxkill_probe mhvxadapter nxsim nxsim_router)
  if(TARGET coretools_msgcat)
    add_dependencies(adapter_nxkill_probe coretools_msgcat)
  endif()
endif()
