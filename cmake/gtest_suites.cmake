# Run by CTest before the tests: one test per GoogleTest suite of a program,
# named <program>:<suite>; the suites in _mhvx_by_test keep one test per test,
# <program>:<suite>.<test>. Set by the including file: _mhvx_program,
# _mhvx_prefix, _mhvx_directory, _mhvx_labels ("LABELS;x" or empty),
# _mhvx_by_test, _mhvx_unthreaded (suites that take no labels).
if(NOT EXISTS "${_mhvx_program}")
  add_test("${_mhvx_prefix}NOT_BUILT" "${_mhvx_program}")
  return()
endif()
execute_process(COMMAND "${_mhvx_program}" --gtest_list_tests
                WORKING_DIRECTORY "${_mhvx_directory}"
                OUTPUT_VARIABLE _mhvx_listing RESULT_VARIABLE _mhvx_result)
if(NOT _mhvx_result EQUAL 0)
  # The listing failed: one test that lists again, so the failure shows in
  # the results.
  add_test("${_mhvx_prefix}LISTING_FAILED" "${_mhvx_program}" --gtest_list_tests)
  return()
endif()
string(REPLACE "\n" ";" _mhvx_lines "${_mhvx_listing}")
set(_mhvx_suite "")
set(_mhvx_at -1)
foreach(_mhvx_line IN LISTS _mhvx_lines)
  set(_mhvx_name "")
  if(_mhvx_line MATCHES "^([A-Za-z0-9_/]+)\\.")
    # A suite line: first column, the name ends with a dot.
    set(_mhvx_suite "${CMAKE_MATCH_1}")
    list(FIND _mhvx_by_test "${_mhvx_suite}" _mhvx_at)
    if(_mhvx_at EQUAL -1)
      set(_mhvx_name "${_mhvx_suite}")
      set(_mhvx_filter "${_mhvx_suite}.*")
    endif()
  elseif(_mhvx_line MATCHES "^  ([A-Za-z0-9_/]+)" AND NOT _mhvx_at EQUAL -1)
    set(_mhvx_name "${_mhvx_suite}.${CMAKE_MATCH_1}")
    set(_mhvx_filter "${_mhvx_name}")
  endif()
  if(_mhvx_name)
    set(_mhvx_suite_labels ${_mhvx_labels})
    list(FIND _mhvx_unthreaded "${_mhvx_suite}" _mhvx_unthreaded_at)
    if(NOT _mhvx_unthreaded_at EQUAL -1)
      set(_mhvx_suite_labels "")
    endif()
    add_test("${_mhvx_prefix}${_mhvx_name}" "${_mhvx_program}" "--gtest_filter=${_mhvx_filter}")
    set_tests_properties("${_mhvx_prefix}${_mhvx_name}" PROPERTIES
                         WORKING_DIRECTORY "${_mhvx_directory}" TIMEOUT 900 ${_mhvx_suite_labels})
  endif()
endforeach()
