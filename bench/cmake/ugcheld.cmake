# Held-structure rows (a structure written with a pre-write hook, held
# until it is accepted, beside the same write without a hook; 1, 5 and 20
# MB whole-file writes, and ten million doubles through the five ways a
# plain line file is written), each one call in a process of its own with
# the callgrind collection toggled around it and its peak memory read.
# Not a Google Benchmark program: see its head for the arguments, and
# ugcheld_compare.sh beside it to compare several builds.
if(TARGET coretools)
  mhvx_add_benchmark(ugcheld_probe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ugcheld_probe.cpp LIBS coretools)
endif()
