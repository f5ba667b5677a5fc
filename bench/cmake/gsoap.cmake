# The gSOAP comparator of the channel benchmark: an RPC/encoded echo server
# and client generated from gsoap/echo.h by soapcpp2 at build time. Built
# only where Debian's gsoap and libgsoap-dev are installed (bash mhvx.sh
# bench installs them).
find_program(MHVX_SOAPCPP2 soapcpp2)
find_library(MHVX_GSOAPXX gsoap++)
if(MHVX_SOAPCPP2 AND MHVX_GSOAPXX)
  set(_gs_src "${CMAKE_CURRENT_SOURCE_DIR}/gsoap")
  set(_gs_gen "${CMAKE_CURRENT_BINARY_DIR}/gsoap")
  set(_gs_out "${_gs_gen}/soapC.cpp" "${_gs_gen}/soapClient.cpp" "${_gs_gen}/soapServer.cpp"
              "${_gs_gen}/soapH.h" "${_gs_gen}/soapStub.h" "${_gs_gen}/echo.nsmap")
  add_custom_command(OUTPUT ${_gs_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_gs_gen}"
    COMMAND ${MHVX_SOAPCPP2} -1 -e -L -x -w -d "${_gs_gen}" "${_gs_src}/echo.h"
    DEPENDS "${_gs_src}/echo.h"
    COMMENT "soapcpp2 echo.h")
  # Generated code: built as its makers wrote it, without our warnings.
  set_source_files_properties("${_gs_gen}/soapC.cpp" "${_gs_gen}/soapClient.cpp"
    "${_gs_gen}/soapServer.cpp" PROPERTIES COMPILE_OPTIONS "-w")

  add_executable(gsoap_echo_server "${_gs_src}/gsoap_echo_server.cpp" "${_gs_gen}/soapC.cpp"
    "${_gs_gen}/soapServer.cpp")
  target_include_directories(gsoap_echo_server PRIVATE "${_gs_gen}")
  target_compile_options(gsoap_echo_server PRIVATE -Wno-unused-parameter)
  target_link_libraries(gsoap_echo_server PRIVATE ${MHVX_GSOAPXX} Threads::Threads)

  add_library(gsoap_echo_client STATIC "${_gs_src}/gsoap_echo_client.cpp"
    "${_gs_gen}/soapC.cpp" "${_gs_gen}/soapClient.cpp")
  target_include_directories(gsoap_echo_client PRIVATE "${_gs_gen}" PUBLIC "${_gs_src}")
  target_link_libraries(gsoap_echo_client PUBLIC ${MHVX_GSOAPXX})
endif()
