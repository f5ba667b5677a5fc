# The core's area edges against coretools/layers.txt: every production file's
# includes and each public header's area line, read by
# tools/checks/areagraph.py (no build needed, well under a second).
add_test(NAME coretools_areas
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/checks/areagraph.py")
