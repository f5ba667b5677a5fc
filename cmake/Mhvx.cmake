# Shared helpers for the component folders.

# mhvx_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# One test executable; each TEST becomes its own CTest entry, discovered when
# the tests run so the build does not have to execute the binaries.
function(mhvx_add_gtest name)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main
                        Threads::Threads)
  # Sanitizer builds: the tests' own sources build unoptimised (most of such a
  # build's time is the optimiser on test macros); the code under test keeps
  # its flags.
  if(MHVX_TESTS_UNOPTIMIZED)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(labels)
  if(name IN_LIST MHVX_THREADED_TESTS)
    set(labels LABELS threads)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
    PROPERTIES TIMEOUT 300 ${labels} ${ARG_PROPERTIES})
endfunction()

# The test programs whose code runs threads (its own, or the channel's
# inside the adapter): their tests carry the label "threads", and the
# target threaded_tests builds them. The TSan build runs only these; the
# others are single-threaded and gain nothing from a second sanitizer run.
set(MHVX_THREADED_TESTS
    winshim_tests btk_tests xobject_tests
    coretools_runtime_tests coretools_pfa_tests coretools_text_tests coretools_ctmemmgr_tests
    coretools_ugc_tests
    vccomm_tests ciprpcvcsoap_tests
    adapter_tests adapter_nd_tests adapter_host_tests tools_tests host_tests)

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

# The type-binding generator and the folders holding module tables; a table
# names the modules it uses and they are looked up there.
set(MHVX_BINDGEN "${CMAKE_CURRENT_LIST_DIR}/../appadapter/appadapter_i/gen/bindgen.py")
cmake_path(NORMAL_PATH MHVX_BINDGEN)
set(MHVX_BINDGEN_TABLE_DIRS
    "${CMAKE_CURRENT_LIST_DIR}/../platform/ndmodel/tables"
    "${CMAKE_CURRENT_LIST_DIR}/../appadapter/appadapter_i/tables")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# appadapter_i_generate(<out-var> <table> [<gen-dir>])
# Adds the build step that turns one module table into <module>_i.h and
# <module>_i.cpp (in <gen-dir>, default the calling folder's build gen/) and
# appends the generated .cpp to <out-var>. Tables of used modules are looked up
# next to the table, then in MHVX_BINDGEN_TABLE_DIRS.
# The --search arguments of a table's generation and the tables it depends
# on (those of MHVX_BINDGEN_TABLE_DIRS and those next to it).
function(_mhvx_bindgen_inputs search_var deps_var table)
  get_filename_component(table_dir "${table}" DIRECTORY)
  set(search_args)
  set(table_deps)
  foreach(dir IN LISTS MHVX_BINDGEN_TABLE_DIRS)
    cmake_path(NORMAL_PATH dir)
    list(APPEND search_args --search "${dir}")
    file(GLOB dir_tables CONFIGURE_DEPENDS "${dir}/*.types")
    list(APPEND table_deps ${dir_tables})
  endforeach()
  file(GLOB near_tables CONFIGURE_DEPENDS "${table_dir}/*.types")
  set(${search_var} ${search_args} PARENT_SCOPE)
  set(${deps_var} ${table_deps} ${near_tables} PARENT_SCOPE)
endfunction()

function(appadapter_i_generate out_var table)
  get_filename_component(module "${table}" NAME_WE)
  if(ARGC GREATER 2)
    set(gen_dir "${ARGV2}")
  else()
    set(gen_dir "${CMAKE_CURRENT_BINARY_DIR}/gen")
  endif()
  _mhvx_bindgen_inputs(search_args table_deps "${table}")
  add_custom_command(
    OUTPUT "${gen_dir}/${module}_i.h" "${gen_dir}/${module}_i.cpp"
    COMMAND Python3::Interpreter "${MHVX_BINDGEN}" "${table}" "${gen_dir}" ${search_args}
    DEPENDS "${MHVX_BINDGEN}" ${table_deps}
    COMMENT "Generating bindings of ${module}"
    VERBATIM)
  set(${out_var} ${${out_var}} "${gen_dir}/${module}_i.cpp" PARENT_SCOPE)
endfunction()

# mhvx_generate_wire(<out-var> <table> <gen-dir>)
# Adds the build step that turns a module table into its wire bindings
# (<module>_wire.h and .cpp in <gen-dir>, bindgen.py --wire) and appends the
# generated .cpp to <out-var>; used tables are looked up as for
# appadapter_i_generate.
function(mhvx_generate_wire out_var table gen_dir)
  get_filename_component(module "${table}" NAME_WE)
  _mhvx_bindgen_inputs(search_args table_deps "${table}")
  add_custom_command(
    OUTPUT "${gen_dir}/${module}_wire.h" "${gen_dir}/${module}_wire.cpp"
    COMMAND Python3::Interpreter "${MHVX_BINDGEN}" "${table}" "${gen_dir}" ${search_args} --wire
    DEPENDS "${MHVX_BINDGEN}" ${table_deps}
    COMMENT "Generating wire bindings of ${module}"
    VERBATIM)
  set(${out_var} ${${out_var}} "${gen_dir}/${module}_wire.cpp" PARENT_SCOPE)
endfunction()

# mhvx_generate_platform(<out-var> <table> <gen-dir> PLATFORM|PLATFORM_WIRE)
# Adds the build step that turns a platform table into its classes
# (<module>_types.h and .cpp: PLATFORM) or their wire descriptors
# (<module>_stdwire.h and .cpp: PLATFORM_WIRE) in <gen-dir>, and appends the
# generated .h and .cpp to <out-var>.
function(mhvx_generate_platform out_var table gen_dir mode)
  get_filename_component(module "${table}" NAME_WE)
  if(mode STREQUAL "PLATFORM")
    set(suffix types)
    set(option --platform)
  else()
    set(suffix stdwire)
    set(option --platform-wire)
  endif()
  add_custom_command(
    OUTPUT "${gen_dir}/${module}_${suffix}.h" "${gen_dir}/${module}_${suffix}.cpp"
    COMMAND Python3::Interpreter "${MHVX_BINDGEN}" "${table}" "${gen_dir}" ${option}
    DEPENDS "${MHVX_BINDGEN}" "${table}"
    COMMENT "Generating ${module}_${suffix}"
    VERBATIM)
  set(${out_var} ${${out_var}} "${gen_dir}/${module}_${suffix}.h"
      "${gen_dir}/${module}_${suffix}.cpp" PARENT_SCOPE)
endfunction()

# mhvx_add_fuzz(<name> LIB <library> ENTRY <files...> [LIBS <targets...>]
#               [INCLUDES <dirs...>] [DRIVER <file>] TEST <name> RUNS <n>)
# A fuzz entry (LLVMFuzzerTestOneInput, cmake/fuzz/fuzz_entry.h). With clang
# and MHVX_FUZZ=ON (a separate configuration) it becomes the libFuzzer
# program <name> and the library is built for coverage; in every other build
# <name>_run (the entry with a deterministic driver) runs <n> inputs as the
# test <TEST>. Without a DRIVER of its own the entry defines fuzzSeeds(): the
# shared driver mutates those, and the libFuzzer program starts its corpus
# from them.
option(MHVX_FUZZ "Build libFuzzer targets (clang only)" OFF)
set(MHVX_FUZZ_DIR "${CMAKE_CURRENT_LIST_DIR}/fuzz")
function(mhvx_add_fuzz name)
  cmake_parse_arguments(ARG "" "LIB;DRIVER;TEST;RUNS" "ENTRY;LIBS;INCLUDES" ${ARGN})
  if(MHVX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${ARG_LIB} PRIVATE -fsanitize=fuzzer-no-link)
    set(target ${name})
    add_executable(${target} ${ARG_ENTRY})
    if(NOT ARG_DRIVER)
      target_sources(${target} PRIVATE "${MHVX_FUZZ_DIR}/fuzz_seed_corpus.cpp")
    endif()
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    set(target ${name}_run)
    if(NOT ARG_DRIVER)
      set(ARG_DRIVER "${MHVX_FUZZ_DIR}/fuzz_driver.cpp")
    endif()
    add_executable(${target} ${ARG_ENTRY} ${ARG_DRIVER})
    add_test(NAME ${ARG_TEST} COMMAND ${target} ${ARG_RUNS})
  endif()
  target_include_directories(${target} PRIVATE "${MHVX_FUZZ_DIR}" ${ARG_INCLUDES})
  target_link_libraries(${target} PRIVATE ${ARG_LIB} ${ARG_LIBS})
endfunction()
