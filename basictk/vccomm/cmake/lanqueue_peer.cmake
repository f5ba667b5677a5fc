# A peer process for the LAN queue's two-process test.
add_executable(vccomm_lanqueue_peer tests/lanqueue_peer.cpp)
target_link_libraries(vccomm_lanqueue_peer PRIVATE vccomm GTest::gtest Threads::Threads)
add_dependencies(vccomm_tests vccomm_lanqueue_peer)
target_compile_definitions(vccomm_tests PRIVATE
  VCCOMM_LAN_PEER="$<TARGET_FILE:vccomm_lanqueue_peer>")
