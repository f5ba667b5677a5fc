# The command runners' tests start the stand-in interpreter and the echoing
# test child of the Windows layer.
add_dependencies(btk_tests mhvx_cmd winshim_argv_echo)
target_compile_definitions(btk_tests PRIVATE
  MHVX_CMD_PATH="$<TARGET_FILE:mhvx_cmd>"
  ARGV_ECHO_PATH="$<TARGET_FILE:winshim_argv_echo>")
