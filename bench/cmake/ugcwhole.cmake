# Whole-file write rows (ugc_write_struct_to_file by a version's name and by
# the plain name, an output handle's save over an existing name; a small
# structure and one of about 10 MB), each one call in a process of its own
# with the callgrind collection toggled and system-call marks around it.
# Not a Google Benchmark program: see its head for the arguments, and
# ugcwhole_compare.sh beside it to compare several builds.
if(TARGET coretools)
  mhvx_add_benchmark(ugcwhole_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ugcwhole_bench.cpp LIBS coretools)
endif()
