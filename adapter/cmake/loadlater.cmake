# The adapter library loaded after start-up by a plain C program that links
# none of the system's libraries (tests/loadlater/loadlater.c), on a default C
# library: no tunable may widen the static thread-local area for it. In the
# sanitizer builds the program links the sanitizer's runtime, which must be
# in a process from its start; the libraries it loads are the instrumented
# ones.
if(TARGET mhvxadapter)
  # A plain C program of tests/loadlater/ that loads the library built here.
  # Arguments after the source are the test's arguments.
  function(adapter_load_later_program name source)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
    target_compile_definitions(${name} PRIVATE ADAPTER_LIBRARY="$<TARGET_FILE:mhvxadapter>")
    add_dependencies(${name} mhvxadapter)
    add_test(NAME ${name} COMMAND ${name} ${ARGN})
  endfunction()

  adapter_load_later_program(adapter_load_later tests/loadlater/loadlater.c)
  set(load_later_environment "GLIBC_TUNABLES=unset:;LD_PRELOAD=unset:")
  if(MHVX_SANITIZE)
    # What the libraries keep for the process's life (registries, made at
    # load time) is held from their own data, which dlclose unmaps: the leak
    # check at exit would count it. The address checks stay on.
    list(APPEND load_later_environment "ASAN_OPTIONS=string_append::detect_leaks=0")
  endif()
  set_tests_properties(adapter_load_later PROPERTIES
    TIMEOUT 60 LABELS threads ENVIRONMENT_MODIFICATION "${load_later_environment}")

  # The entry called first by two threads at once after each fresh load
  # (tests/loadlater/firstcall.c), with a product home holding the message
  # catalogue, so that each start-up opens it.
  # Under the address checks each fresh load costs far more: fewer rounds
  # keep the entry short, and a second start-up run beside the first shows
  # within the first few rounds.
  set(first_call_rounds 200)
  if(MHVX_SANITIZE)
    set(first_call_rounds 100)
  endif()
  adapter_load_later_program(adapter_first_call tests/loadlater/firstcall.c ${first_call_rounds})
  get_property(first_call_catalogue GLOBAL PROPERTY MHVX_MSGCAT_DIR)
  set(first_call_home "${CMAKE_CURRENT_BINARY_DIR}/first_call_home")
  file(MAKE_DIRECTORY "${first_call_home}/text")
  if(first_call_catalogue)
    file(CREATE_LINK "${first_call_catalogue}" "${first_call_home}/text/usascii" SYMBOLIC)
    add_dependencies(adapter_first_call coretools_msgcat)
  endif()
  set_tests_properties(adapter_first_call PROPERTIES
    TIMEOUT 120 LABELS threads ENVIRONMENT_MODIFICATION
    "${load_later_environment};LANG=unset:;LC_ALL=unset:;KDX_DIRECTORY=set:${first_call_home}")
endif()

# The installed copy (tests/install): `cmake --install` into a temporary
# prefix, the prefix moved, each library's run path "$ORIGIN" only, and the
# moved adapter library loaded by a plain C program that maps nothing of the
# build folder.
if(TARGET mhvxadapter)
  add_executable(adapter_load_installed tests/install/loadinstalled.c)
  target_link_libraries(adapter_load_installed PRIVATE ${CMAKE_DL_LIBS})
  add_test(NAME adapter_installed_copy
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR}
            $<TARGET_FILE:adapter_load_installed>)
  set_tests_properties(adapter_installed_copy PROPERTIES
    TIMEOUT 120 ENVIRONMENT_MODIFICATION "${load_later_environment}")
endif()
