# The adapter library loaded after start-up by a plain C program that links
# none of the system's libraries (tests/loadlater/loadlater.c), on a default C
# library: no tunable may widen the static thread-local area for it. In the
# sanitizer builds the program links the sanitizer's runtime, which must be
# in a process from its start; the libraries it loads are the instrumented
# ones.
if(TARGET mhvxadapter)
  add_executable(adapter_load_later tests/loadlater/loadlater.c)
  target_link_libraries(adapter_load_later PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(adapter_load_later PRIVATE
    ADAPTER_LIBRARY="$<TARGET_FILE:mhvxadapter>")
  add_dependencies(adapter_load_later mhvxadapter)
  add_test(NAME adapter_load_later COMMAND adapter_load_later)
  set(load_later_environment "GLIBC_TUNABLES=unset:;LD_PRELOAD=unset:")
  if(MHVX_SANITIZE)
    # What the libraries keep for the process's life (registries, made at
    # load time) is held from their own data, which dlclose unmaps: the leak
    # check at exit would count it. The address checks stay on.
    list(APPEND load_later_environment "ASAN_OPTIONS=string_append::detect_leaks=0")
  endif()
  set_tests_properties(adapter_load_later PROPERTIES
    TIMEOUT 60 LABELS threads ENVIRONMENT_MODIFICATION "${load_later_environment}")
endif()
