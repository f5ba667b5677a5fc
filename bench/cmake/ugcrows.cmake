# The rows the structure writer and reader are held to, read and write apart
# (a million doubles, fixed-length texts, narrow and wide pointer texts in
# every growing kind and line form; many small structures; arrays of
# fixed-length texts growing from 10^4 to 10^7 in plain and LZW tags), each
# one call in a process of its own with the callgrind collection toggled
# around it. Not a Google Benchmark program: see its head for the
# arguments, and ugcrows_compare.sh beside it to count instructions in
# several builds.
if(TARGET coretools)
  mhvx_add_benchmark(ugcrows_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ugcrows_bench.cpp LIBS coretools)
endif()
