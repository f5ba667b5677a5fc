# Programs that play the host: they load the adapter library with dlopen, as
# a host does, and drive the simulated NX of a new installation.
# adapter_erase_bench: the fresh pages of a large eraseFromSession, per
# call, the call alone and with the host's text. adapter_nxkill_probe: what
# a large test or eraseFromSession meets when the simulated NX is killed
# during it: the answer and its time.
if(TARGET mhvxadapter AND TARGET hostsession AND TARGET nxinstall AND TARGET nxsim)
  get_property(bench_msgcat_dir GLOBAL PROPERTY MHVX_MSGCAT_DIR)
  foreach(name adapter_erase_bench adapter_nxkill_probe)
    mhvx_add_benchmark(${name}
      SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp
      LIBS hostsession nxinstall appadapter_i xobject btk winshim ${CMAKE_DL_LIBS})
    target_compile_definitions(${name} PRIVATE
      MHVX_ADAPTER_LIBRARY="$<TARGET_FILE:mhvxadapter>" NXSIM_PROGRAM="$<TARGET_FILE:nxsim>"
      NXSIM_ROUTER="$<TARGET_FILE:nxsim_router>" MHVX_MSGCAT_DIR="${bench_msgcat_dir}")
    add_dependencies(${name} mhvxadapter nxsim nxsim_router)
    if(TARGET coretools_msgcat)
      add_dependencies(${name} coretools_msgcat)
    endif()
  endforeach()
endif()
