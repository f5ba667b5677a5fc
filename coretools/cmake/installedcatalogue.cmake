# Test programs of the layers above the core that check message texts open
# the adapter's generated catalogue from a temporary product home before
# their tests (text/tests/installed_catalogue.cpp).
set_property(GLOBAL PROPERTY MHVX_INSTALLED_CATALOGUE_SOURCE
  "${CMAKE_CURRENT_SOURCE_DIR}/text/tests/installed_catalogue.cpp")
function(mhvx_use_installed_catalogue target)
  get_property(msgcat_dir GLOBAL PROPERTY MHVX_MSGCAT_DIR)
  get_property(source GLOBAL PROPERTY MHVX_INSTALLED_CATALOGUE_SOURCE)
  if(msgcat_dir AND TARGET coretools_msgcat)
    target_sources(${target} PRIVATE "${source}")
    target_link_libraries(${target} PRIVATE testsupport)
    target_compile_definitions(${target} PRIVATE MHVX_MSGCAT_DIR="${msgcat_dir}")
    add_dependencies(${target} coretools_msgcat)
  endif()
endfunction()
