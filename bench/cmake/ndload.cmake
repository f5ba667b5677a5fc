# The adapter library's load (all registration runs in it) in a fresh child,
# beside a child loading only the platform libraries under it.
if(TARGET mhvxadapter AND TARGET nd)
  add_executable(nd_load_child ${CMAKE_CURRENT_SOURCE_DIR}/nd_load_child.cpp)
  target_link_libraries(nd_load_child PRIVATE ${CMAKE_DL_LIBS})
  mhvx_add_benchmark(nd_load_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nd_load_bench.cpp)
  set(_platform_libs)
  foreach(lib winshim btk xobject cipsoap ndmodel)
    list(APPEND _platform_libs "\"$<TARGET_FILE:${lib}>\"")
  endforeach()
  list(JOIN _platform_libs "," _platform_list)
  target_compile_definitions(nd_load_bench PRIVATE
    ADAPTER_LIBRARY="$<TARGET_FILE:mhvxadapter>" ND_LOAD_CHILD="$<TARGET_FILE:nd_load_child>"
    "PLATFORM_LIBRARIES=${_platform_list}")
  add_dependencies(nd_load_bench nd_load_child mhvxadapter)
endif()
