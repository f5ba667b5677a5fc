# The memory managers' tests capture the core's reports through the shared
# test support.
if(TARGET coretools_ctmemmgr_tests)
  target_link_libraries(coretools_ctmemmgr_tests PRIVATE testsupport)
endif()
