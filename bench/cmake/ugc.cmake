# The container's byte layer reading a 100 MB compressed part in thread modes
# 0 and 1, beside the LZW decoder alone on the same stream in memory.
if(TARGET coretools)
  mhvx_add_benchmark(ugcio_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ugcio_bench.cpp LIBS coretools)
endif()
# Reals in the value forms (hexadecimal, decimal, compact) beside
# std::to_chars and std::from_chars on the same values.
if(TARGET coretools)
  mhvx_add_benchmark(ugcvalue_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ugcvalue_bench.cpp LIBS coretools)
endif()
# The line stream's value reader over a 10 MB text part beside fgets and
# strtol of the same lines.
if(TARGET coretools)
  mhvx_add_benchmark(ugcline_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ugcline_bench.cpp LIBS coretools)
endif()
# Model files with one tagged structure (about 100 MB: doubles, a million
# linked nodes, labels) written as plain, compact and LZW-compressed compact
# lines and read back, beside fwrite/fread of the same data and, for the
# compressed form, compress -c / uncompress.real -c timed as processes;
# prints the rates, file sizes and ratios.
if(TARGET coretools)
  mhvx_add_benchmark(ugcfile_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ugcfile_bench.cpp LIBS coretools)
endif()
# One structure holding an array of 4,000,000 doubles (counted, an xarray,
# chunked by 1024 and by the default 4) read by tag in named lines and
# compact form, beside std::from_chars over the same lines and fread of the
# raw doubles.
if(TARGET coretools)
  mhvx_add_benchmark(ugcarray_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ugcarray_bench.cpp LIBS coretools)
endif()
# Arrays of fixed-length texts (8 bytes an element) read in every form and
# array kind: tiny parts whose lengths claim up to 2^31-1 elements (status,
# the read's pool bytes, address-space and resident growth, CPU; each case
# in a fresh process, with and without an address-space limit), and a
# million texts read back from a tag (CPU, peaks, the texts checked). Not a
# Google Benchmark program: it prints its own tables; see its head for the
# arguments, and ugctextarray_compare.sh beside it to compare two builds.
if(TARGET coretools)
  mhvx_add_benchmark(ugctextarray_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ugctextarray_probe.cpp LIBS coretools)
  # The tests' raw-handle part helpers (headers without the test framework).
  target_include_directories(ugctextarray_bench PRIVATE "${PROJECT_SOURCE_DIR}/coretools/ugc/tests")
endif()
# Arrays that grow as their values come (fixed-length texts or doubles;
# counted, xarray, chunked) read back from plain and LZW-compressed tags, in
# named lines and compact form, 10^4 to 10^7 elements: VmPeak and VmHWM
# growth of each read in a fresh process, optionally under an address-space
# limit and with the read's instructions counted by callgrind. Prints its
# own table; see its head for the arguments.
if(TARGET coretools)
  mhvx_add_benchmark(ugcgrowth_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ugcgrowth_probe.cpp LIBS coretools)
endif()
