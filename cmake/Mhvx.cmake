# Shared helpers for the component folders.

set(MHVX_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The compile flags of the test programs' own sources.
function(_mhvx_test_flags name)
  # The interpreter of the tests' Python oracles.
  target_compile_definitions(${name} PRIVATE MHVX_PYTHON="${Python3_EXECUTABLE}")
  # Sanitizer builds: the undefined-behaviour checks stay on the code under
  # test; on the tests' own sources (test macros, fixtures) they cost a third
  # of the build's time.
  if(MHVX_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
  # Sanitizer builds: the tests' own sources build unoptimised (most of such a
  # build's time is the optimiser on test macros); the code under test keeps
  # its flags.
  if(MHVX_TESTS_UNOPTIMIZED)
    target_compile_options(${name} PRIVATE -O0)
  elseif(CMAKE_BUILD_TYPE STREQUAL "Release")
    # The tests' own sources need no more than -O1 (the code under test keeps
    # its flags): the optimiser on test macros is most of a test source's
    # cost. GCC 12 at -O1 reports false bounds and overlaps inside
    # std::string copies; the sanitizer build checks the tests' bounds.
    target_compile_options(${name} PRIVATE -O1 -Wno-array-bounds
                           -Wno-stringop-overflow -Wno-restrict)
  endif()
endfunction()

# mhvx_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# One test executable; each TEST becomes its own CTest entry, discovered when
# the tests run so the build does not have to execute the binaries
# (with MHVX_TESTS_BY_SUITE, each suite).
function(mhvx_add_gtest name)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main
                        Threads::Threads)
  _mhvx_test_flags(${name})
  # GoogleTest's headers are most of a test batch's parsing: every test
  # program takes them precompiled from one program built with the same flags.
  if(NOT TARGET mhvx_test_pch)
    add_executable(mhvx_test_pch "${MHVX_CMAKE_DIR}/test_pch.cpp")
    target_link_libraries(mhvx_test_pch PRIVATE GTest::gmock GTest::gtest_main Threads::Threads)
    _mhvx_test_flags(mhvx_test_pch)
    target_precompile_headers(mhvx_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
  endif()
  target_precompile_headers(${name} REUSE_FROM mhvx_test_pch)
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(labels)
  if(name IN_LIST MHVX_THREADED_TESTS)
    set(labels LABELS threads)
  endif()
  if(MHVX_TESTS_BY_SUITE)
    # Sanitizer builds: most of a sanitized test process's time is its start
    # and its leak check at exit, so each suite runs as one process.
    # CTest lists the suites when it runs, as for the per-test form.
    if(MHVX_SANITIZE)
      # A position-dependent test program has no relocations of its own to
      # apply at every start (with the sanitizer's metadata, many).
      target_link_options(${name} PRIVATE -no-pie)
    endif()
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"set(_mhvx_program [==[$<TARGET_FILE:${name}>]==])
set(_mhvx_prefix [==[${name}:]==])
set(_mhvx_directory [==[${ARG_WORKING_DIRECTORY}]==])
set(_mhvx_labels [==[${labels}]==])
set(_mhvx_by_test [==[${MHVX_SUITES_BY_TEST}]==])
set(_mhvx_unthreaded [==[${MHVX_SUITES_UNTHREADED}]==])
include([==[${MHVX_CMAKE_DIR}/gtest_suites.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
    PROPERTIES TIMEOUT 300 ${labels} ${ARG_PROPERTIES})
endfunction()

# Suites whose tests each run as a CTest entry of their own even when tests
# run by suite: the longest suites under the sanitizers, so that they spread
# over the cores (each took 20 to 28 s whole under ASan beside load; its
# longest test takes 10 s alone). The host harness's sessions, the journal's
# kills and recoveries, and the program starts of the core's commands start
# real processes; the compressor's round trips run the classic readers
# over megabytes; the container's sweeps fail each system call of a
# replacing path, or of held lines, in turn (thousands of points), and its
# length-member rows read every form of every row. A test that needs a process of its own (a once-only
# message, a name or count fixed at first use, a latch) runs its body in one
# instead (the core's cttest::inFreshProcess), so its program also passes
# run whole.
set(MHVX_SUITES_BY_TEST HostHarness NxWldKill LzwRoundTrip Commands
    Paths/UgcFailedCalls Ways/UgcHeldSweepWay Rows/UgcLengthMember)

# Suites of a threaded program that start no thread, so the TSan build,
# which runs only the "threads" label, leaves them to the other builds: the
# round trip's coverage suite only draws (40 s under TSan on two loaded
# cores, a few seconds elsewhere); the container's sweeps fail one call at a
# time on one thread (in forked children at most), checked by tracing
# every test of them for a thread's clone, and took 500 s of the TSan
# step's test time, where the sanitizer has no second thread to watch.
set(MHVX_SUITES_UNTHREADED UgcRoundTripCoverage Paths/UgcFailedCalls Ways/UgcHeldSweepWay
    UgcHeldSweep UgcFailedGiveBack)

# The test programs whose code runs threads (its own, or the channel's
# inside the adapter): their tests carry the label "threads", and the
# target threaded_tests builds them. The TSan build runs only these; the
# others are single-threaded and gain nothing from a second sanitizer run.
set(MHVX_THREADED_TESTS
    winshim_tests btk_tests xobject_tests cipsoap_thread_tests
    coretools_runtime_tests coretools_pfa_tests coretools_text_tests coretools_ctmemmgr_tests
    coretools_ugc_tests coretools_ugc_zlib_tests
    vccomm_tests ciprpcvcsoap_tests
    adapter_tests adapter_nd_tests adapter_host_tests adapter_load_later adapter_first_call
    tools_tests host_tests)

# mhvx_platform_library(<name> OUTPUT <libname> SOURCES <files...>)
# A platform stand-in: a shared library with default visibility, so every
# name it declares is exported to the libraries and programs that load it.
function(mhvx_platform_library name)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  if(ARG_OUTPUT)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT})
  endif()
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  mhvx_install_library(${name})
endfunction()

# mhvx_install_library(<target>)
# `cmake --install <build> --prefix <dir>` puts the library in <dir>/lib
# beside the others, its run path only "$ORIGIN": an installed copy finds
# the libraries it shares with the host beside itself, wherever the folder
# is moved. In the build tree the run path names the build's folders.
function(mhvx_install_library name)
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} LIBRARY DESTINATION lib)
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

# The type-binding generator (cmake/bindgen, a package of the Python standard
# library), the folders holding module tables (a table names the modules it
# uses and they are looked up next to it, then there), and the layout its
# outputs get: the project's .clang-format.
set(MHVX_BINDGEN "${CMAKE_CURRENT_LIST_DIR}/bindgen/bindgen.py")
file(GLOB MHVX_BINDGEN_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/bindgen/*.py")
set(MHVX_BINDGEN_TABLE_DIRS
    "${CMAKE_CURRENT_LIST_DIR}/../platform/ndmodel/tables"
    "${CMAKE_CURRENT_LIST_DIR}/../appadapter/appadapter_i/tables")
set(MHVX_BINDGEN_STYLE "${CMAKE_CURRENT_LIST_DIR}/../.clang-format")
cmake_path(NORMAL_PATH MHVX_BINDGEN_STYLE)
# Generators and test oracles run the system's Python, where the packages
# the build installs put their modules; a version manager's shim found first
# on PATH costs about half a second at every start. A Python3_EXECUTABLE
# given to the configure still wins.
if(EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(MHVX_CLANG_FORMAT NAMES clang-format clang-format-14)
if(NOT MHVX_CLANG_FORMAT)
  message(WARNING "clang-format not found: generated bindings are not laid out")
endif()

# mhvx_bindgen(<out-var> <table>... [MODE <mode>] [GEN_DIR <dir>])
# Adds the build step that turns the module tables, in one mode, into each
# one's two files <module>_<suffix>.h and .cpp in GEN_DIR (default: the
# calling folder's build gen/), laid out by .clang-format, and appends them to
# <out-var>. One generator run makes all of them (a run's start and its
# clang-format cost more than a table), so a folder calls this once per mode
# and output folder; an output whose text is unchanged keeps its time stamp,
# and what includes it does not rebuild. Modes and suffixes: CLASSES (the
# default) _i, PROXIES _proxy, WIRE _wire, DISPATCHERS _dispatch, PLATFORM
# _types, PLATFORM_WIRE _stdwire.
function(mhvx_bindgen out_var)
  cmake_parse_arguments(ARG "" "MODE;GEN_DIR" "" ${ARGN})
  set(tables)
  foreach(arg IN LISTS ARG_UNPARSED_ARGUMENTS)
    if(NOT arg MATCHES "\\.types$")
      message(FATAL_ERROR "mhvx_bindgen: unknown argument ${arg}")
    endif()
    list(APPEND tables "${arg}")
  endforeach()
  if(NOT tables)
    message(FATAL_ERROR "mhvx_bindgen: no table")
  endif()
  if(NOT ARG_MODE)
    set(ARG_MODE CLASSES)
  endif()
  set(suffix_CLASSES i)
  set(suffix_PROXIES proxy)
  set(suffix_WIRE wire)
  set(suffix_DISPATCHERS dispatch)
  set(suffix_PLATFORM types)
  set(suffix_PLATFORM_WIRE stdwire)
  if(NOT DEFINED suffix_${ARG_MODE})
    message(FATAL_ERROR "mhvx_bindgen: unknown MODE ${ARG_MODE}")
  endif()
  set(suffix "${suffix_${ARG_MODE}}")
  string(TOLOWER "${ARG_MODE}" option)
  string(REPLACE "_" "-" option "--${option}")
  if(NOT ARG_GEN_DIR)
    set(ARG_GEN_DIR "${CMAKE_CURRENT_BINARY_DIR}/gen")
  endif()
  set(args)
  set(deps ${tables})
  foreach(dir IN LISTS MHVX_BINDGEN_TABLE_DIRS)
    cmake_path(NORMAL_PATH dir)
    list(APPEND args --search "${dir}")
    file(GLOB dir_tables CONFIGURE_DEPENDS "${dir}/*.types")
    list(APPEND deps ${dir_tables})
  endforeach()
  set(outputs)
  set(modules)
  foreach(table IN LISTS tables)
    get_filename_component(module "${table}" NAME_WE)
    get_filename_component(table_dir "${table}" DIRECTORY)
    file(GLOB near_tables CONFIGURE_DEPENDS "${table_dir}/*.types")
    list(APPEND deps ${near_tables})
    list(APPEND outputs "${ARG_GEN_DIR}/${module}_${suffix}.h" "${ARG_GEN_DIR}/${module}_${suffix}.cpp")
    list(APPEND modules ${module})
  endforeach()
  list(REMOVE_DUPLICATES deps)
  if(MHVX_CLANG_FORMAT)
    list(APPEND args --clang-format "${MHVX_CLANG_FORMAT}" --style "${MHVX_BINDGEN_STYLE}")
    list(APPEND deps "${MHVX_BINDGEN_STYLE}")
  endif()
  list(LENGTH modules count)
  if(count EQUAL 1)
    set(comment "Generating ${modules}_${suffix}")
  else()
    cmake_path(RELATIVE_PATH ARG_GEN_DIR BASE_DIRECTORY "${PROJECT_BINARY_DIR}" OUTPUT_VARIABLE where)
    set(comment "Generating the _${suffix} files of ${count} tables in ${where}")
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND Python3::Interpreter "${MHVX_BINDGEN}" ${tables} "${ARG_GEN_DIR}" ${option} ${args}
    DEPENDS ${MHVX_BINDGEN_SOURCES} ${deps}
    COMMENT "${comment}"
    VERBATIM)
  set(${out_var} ${${out_var}} ${outputs} PARENT_SCOPE)
endfunction()

# mhvx_add_fuzz(<name> LIB <library> ENTRY <files...> [LIBS <targets...>]
#               [INCLUDES <dirs...>] [DRIVER <file>] TEST <name> RUNS <n>)
# A fuzz entry (LLVMFuzzerTestOneInput, cmake/fuzz/fuzz_entry.h). With clang
# and MHVX_FUZZ=ON (a separate configuration) it becomes the libFuzzer
# program <name> and the library is built for coverage; in every other build
# <name>_run (the entry with a deterministic driver) runs <n> mutations as
# the test <TEST>, bounded by that count alone. Without a DRIVER of its own
# the entry defines fuzzSeeds(): the shared driver mutates those, and the
# libFuzzer program starts its corpus from them.
# The entry's kept findings are the files of the folder found/<name>/ beside
# its first ENTRY file, once one is kept: the test replays them before its
# seeds (a DRIVER of its own takes them as the shared one does), and the
# libFuzzer build records the folder's path in <name>.found of its build
# folder, for the fuzz step (mhvx.sh) to copy them in as a second corpus
# folder. Every entry, in either build, runs under one fixed host name.
option(MHVX_FUZZ "Build libFuzzer targets (clang only)" OFF)
set(MHVX_FUZZ_DIR "${CMAKE_CURRENT_LIST_DIR}/fuzz")
function(mhvx_add_fuzz name)
  cmake_parse_arguments(ARG "" "LIB;DRIVER;TEST;RUNS" "ENTRY;LIBS;INCLUDES" ${ARGN})
  list(GET ARG_ENTRY 0 first)
  cmake_path(ABSOLUTE_PATH first BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE first)
  cmake_path(GET first PARENT_PATH found)
  cmake_path(APPEND found "found" "${name}")
  if(MHVX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${ARG_LIB} PRIVATE -fsanitize=fuzzer-no-link)
    set(target ${name})
    add_executable(${target} ${ARG_ENTRY})
    if(NOT ARG_DRIVER)
      target_sources(${target} PRIVATE "${MHVX_FUZZ_DIR}/fuzz_seed_corpus.cpp")
    endif()
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${name}.found" "${found}\n")
  else()
    set(target ${name}_run)
    if(NOT ARG_DRIVER)
      set(ARG_DRIVER "${MHVX_FUZZ_DIR}/fuzz_driver.cpp")
    endif()
    add_executable(${target} ${ARG_ENTRY} ${ARG_DRIVER})
    # GCC 12 reports false overlaps inside std::string copies of the entries'
    # fixtures (as in the tests' own sources); the sanitizer builds check them.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    # Named as a folder (closing '/'): the runner takes a missing one as
    # empty, so a finding kept after the configure is replayed too.
    add_test(NAME ${ARG_TEST} COMMAND ${target} ${ARG_RUNS} "${found}/")
  endif()
  # One host name for every entry (fuzz_fixed_host.cpp).
  target_sources(${target} PRIVATE "${MHVX_FUZZ_DIR}/fuzz_fixed_host.cpp")
  target_include_directories(${target} PRIVATE "${MHVX_FUZZ_DIR}" ${ARG_INCLUDES})
  target_link_libraries(${target} PRIVATE ${ARG_LIB} ${ARG_LIBS} winshim)
endfunction()
