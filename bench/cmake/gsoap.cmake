# The gSOAP comparators of the channel benchmark, generated from gsoap/echo.h
# by soapcpp2 at build time: an RPC/encoded echo server and client (C++), the
# same service writing xsi:type on every value (soapcpp2 -t: a server and a
# client for the first call in new processes), the string echo's kept-alive
# client of each (a program of its own, starting its own server), and the C
# serializer (soapcpp2 -c with libgsoap) in a program of its own, since
# gSOAP's C and C++ runtimes export the same names. Built only where
# Debian's gsoap and libgsoap-dev are installed (bash mhvx.sh bench installs
# them).
find_program(MHVX_SOAPCPP2 soapcpp2)
find_library(MHVX_GSOAPXX gsoap++)
find_library(MHVX_GSOAP gsoap)
if(MHVX_SOAPCPP2 AND MHVX_GSOAPXX AND MHVX_GSOAP)
  set(_gs_src "${CMAKE_CURRENT_SOURCE_DIR}/gsoap")

  # soapcpp2 on echo.h into <binary dir>/<folder>: C sources with -c, else C++.
  function(mhvx_gsoap_generate folder ext)
    set(gen "${CMAKE_CURRENT_BINARY_DIR}/${folder}")
    set(out "${gen}/soapC.${ext}" "${gen}/soapClient.${ext}" "${gen}/soapServer.${ext}"
            "${gen}/soapH.h" "${gen}/soapStub.h" "${gen}/echo.nsmap")
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory "${gen}"
      COMMAND ${MHVX_SOAPCPP2} -1 -e -L -x -w ${ARGN} -d "${gen}" "${_gs_src}/echo.h"
      DEPENDS "${_gs_src}/echo.h"
      COMMENT "soapcpp2 ${ARGN} echo.h (${folder})")
    # Generated code: built as its makers wrote it, without our warnings.
    set_source_files_properties("${gen}/soapC.${ext}" "${gen}/soapClient.${ext}"
      "${gen}/soapServer.${ext}" PROPERTIES COMPILE_OPTIONS "-w")
  endfunction()

  mhvx_gsoap_generate(gsoap cpp)
  mhvx_gsoap_generate(gsoap_typed cpp -t)
  mhvx_gsoap_generate(gsoap_c c -c)

  # Server and fresh-process client of a C++ variant (untyped or typed).
  function(mhvx_gsoap_programs suffix folder)
    set(gen "${CMAKE_CURRENT_BINARY_DIR}/${folder}")
    add_executable(gsoap_echo_server${suffix} "${_gs_src}/gsoap_echo_server.cpp"
      "${gen}/soapC.cpp" "${gen}/soapServer.cpp")
    target_include_directories(gsoap_echo_server${suffix} PRIVATE "${gen}")
    target_compile_options(gsoap_echo_server${suffix} PRIVATE -Wno-unused-parameter)
    target_link_libraries(gsoap_echo_server${suffix} PRIVATE ${MHVX_GSOAPXX} Threads::Threads)

    add_executable(gsoap_fresh_client${suffix} "${_gs_src}/gsoap_fresh_client.cpp"
      "${_gs_src}/gsoap_echo_client.cpp" "${gen}/soapC.cpp" "${gen}/soapClient.cpp")
    target_include_directories(gsoap_fresh_client${suffix} PRIVATE "${gen}" "${_gs_src}")
    target_compile_definitions(gsoap_fresh_client${suffix} PRIVATE
      GSOAP_SERVER_PATH="$<TARGET_FILE:gsoap_echo_server${suffix}>")
    target_link_libraries(gsoap_fresh_client${suffix} PRIVATE ${MHVX_GSOAPXX} testsupport
      Threads::Threads)
    add_dependencies(gsoap_fresh_client${suffix} gsoap_echo_server${suffix})

    add_executable(gsoap_string_client${suffix} "${_gs_src}/gsoap_string_client.cpp"
      "${_gs_src}/gsoap_echo_client.cpp" "${gen}/soapC.cpp" "${gen}/soapClient.cpp")
    target_include_directories(gsoap_string_client${suffix} PRIVATE "${gen}" "${_gs_src}")
    target_compile_definitions(gsoap_string_client${suffix} PRIVATE
      GSOAP_SERVER_PATH="$<TARGET_FILE:gsoap_echo_server${suffix}>")
    target_link_libraries(gsoap_string_client${suffix} PRIVATE ${MHVX_GSOAPXX} testsupport
      Threads::Threads)
    add_dependencies(gsoap_string_client${suffix} gsoap_echo_server${suffix})
  endfunction()

  mhvx_gsoap_programs("" gsoap)
  mhvx_gsoap_programs(_typed gsoap_typed)

  set(_gs_gen "${CMAKE_CURRENT_BINARY_DIR}/gsoap")
  add_library(gsoap_echo_client STATIC "${_gs_src}/gsoap_echo_client.cpp"
    "${_gs_gen}/soapC.cpp" "${_gs_gen}/soapClient.cpp")
  target_include_directories(gsoap_echo_client PRIVATE "${_gs_gen}" PUBLIC "${_gs_src}")
  target_link_libraries(gsoap_echo_client PUBLIC ${MHVX_GSOAPXX})

  set(_gs_c "${CMAKE_CURRENT_BINARY_DIR}/gsoap_c")
  add_executable(gsoap_c_serial "${_gs_src}/gsoap_c_serial.c" "${_gs_c}/soapC.c")
  target_include_directories(gsoap_c_serial PRIVATE "${_gs_c}")
  target_link_libraries(gsoap_c_serial PRIVATE ${MHVX_GSOAP})
endif()
