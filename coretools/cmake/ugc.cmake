# The container's tests share the test dictionaries and sample structures of
# ugc/tests/support/ (later container tests add to them) and the shared test
# support.
if(TARGET coretools_ugc_tests)
  target_sources(coretools_ugc_tests PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}/ugc/tests/support/ugc_fixture.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/ugc/tests/support/ugc_roundgen.cpp")
  target_include_directories(coretools_ugc_tests PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}/ugc/tests/support" "${CMAKE_CURRENT_SOURCE_DIR}/ugc")
  target_link_libraries(coretools_ugc_tests PRIVATE testsupport)
endif()

# Compressed parts through a zlib coder bound by name: a program of their own,
# since the container looks the coder up once per process and the other
# container tests run with none bound.
if(TARGET coretools_ugc_tests)
  find_package(ZLIB REQUIRED)
  mhvx_add_gtest(coretools_ugc_zlib_tests
    SOURCES ugc/tests/zlib/zlibparts_test.cpp ugc/tests/zlib/tagzlib_test.cpp
            ugc/tests/support/ugc_zlib.cpp ugc/tests/support/ugc_fixture.cpp
    LIBS coretools ZLIB::ZLIB testsupport)
  target_include_directories(coretools_ugc_zlib_tests PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}/ugc/tests/support" "${CMAKE_CURRENT_SOURCE_DIR}/tests/support"
    "${CMAKE_CURRENT_SOURCE_DIR}/ugc")
endif()

# The subtype labels of the file types come from the adapter's catalogue.
if(TARGET coretools_ugc_tests)
  mhvx_use_installed_catalogue(coretools_ugc_tests)
endif()
