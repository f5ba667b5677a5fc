# The stand-in command interpreter that COMSPEC names (no shell behind it),
# and the test child that echoes its arguments.
add_executable(mhvx_cmd comspec/main.cpp)
target_link_libraries(mhvx_cmd PRIVATE winshim)
add_executable(winshim_argv_echo tests/tools/argv_echo.cpp)
add_dependencies(winshim_tests mhvx_cmd winshim_argv_echo)
target_compile_definitions(winshim_tests PRIVATE
  MHVX_CMD_PATH="$<TARGET_FILE:mhvx_cmd>"
  ARGV_ECHO_PATH="$<TARGET_FILE:winshim_argv_echo>")
add_executable(winshim_mutex_holder tests/tools/mutex_holder.cpp)
target_link_libraries(winshim_mutex_holder PRIVATE winshim)
add_dependencies(winshim_tests winshim_mutex_holder)
target_compile_definitions(winshim_tests PRIVATE
  MUTEX_HOLDER_PATH="$<TARGET_FILE:winshim_mutex_holder>")
