# libmhvxadapter.so: the library the host loads. It links every system
# library present when the build is configured (coretools, vccomm, the RPC
# layer, the bindings, the adapter core, and wld and nd when they exist) and
# the platform stand-ins as shared libraries. The system's libraries are
# hidden; the version script exports exactly mhvxGetAdapter_X12, the comm
# log's data items and getpid, whatever visibility a library was built with.
if(TARGET adapter)
  add_library(mhvxadapter SHARED lib/exports.cpp)
  set_target_properties(mhvxadapter PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/lib/exports.map")
  target_link_options(mhvxadapter PRIVATE
    "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/lib/exports.map"
    "LINKER:--no-undefined")
  # Installed into <prefix>/lib beside the platform libraries it links.
  mhvx_install_library(mhvxadapter)

  # Folders configured after this one (nd) join too: the list is read once
  # every folder has been configured.
  function(mhvx_link_adapter_library)
    set(system_libs)
    foreach(lib coretools vccomm ciprpctypes ciprpcvcsoap wld nd)
      if(TARGET ${lib})
        list(APPEND system_libs ${lib})
      endif()
    endforeach()
    # The adapter core and, through it, the RPC interfaces and the bindings
    # (rpcinterfaces, appadapter_i) register at load time: linked whole, as
    # is nd (the neutral-data wire bindings). ciprpctypes is not: its
    # registration is reached by call.
    # Another library may link those plainly (wld links appadapter_i): they
    # stay whole here all the same.
    target_link_libraries(mhvxadapter PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,adapter>"
                          ${system_libs} winshim Threads::Threads ${CMAKE_DL_LIBS})
    set_target_properties(mhvxadapter PROPERTIES
      LINK_LIBRARY_OVERRIDE_appadapter_i WHOLE_ARCHIVE
      LINK_LIBRARY_OVERRIDE_rpcinterfaces WHOLE_ARCHIVE
      LINK_LIBRARY_OVERRIDE_nd WHOLE_ARCHIVE)
  endfunction()
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL mhvx_link_adapter_library)
endif()
