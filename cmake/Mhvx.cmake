# Shared helpers for the component folders.

# mhvx_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# One test executable; each TEST becomes its own CTest entry, discovered when
# the tests run so the build does not have to execute the binaries.
function(mhvx_add_gtest name)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main
                        Threads::Threads)
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
    PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()

# mhvx_platform_library(<name> OUTPUT <libname> SOURCES <files...>)
# A platform stand-in: a shared library with default visibility, as the
# maker's own platform libraries are.
function(mhvx_platform_library name)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  if(ARG_OUTPUT)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT})
  endif()
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# mhvx_component_parts()
# Includes every *.cmake file in the calling folder's cmake/ subfolder, so a
# feature can bring its own targets and tests without editing the folder's
# main CMakeLists.txt.
macro(mhvx_component_parts)
  file(GLOB _mhvx_parts CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/*.cmake")
  list(SORT _mhvx_parts)
  foreach(_mhvx_part IN LISTS _mhvx_parts)
    include("${_mhvx_part}")
  endforeach()
endmacro()
