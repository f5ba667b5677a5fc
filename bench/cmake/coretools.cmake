# The core's byte helpers beside memmove and memset in the same run; prints
# the ratios.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_mem_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_mem_bench.cpp LIBS coretools)
endif()

# The core's sorts and priority queue beside std::sort and
# std::priority_queue in the same run; prints the ratios.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_sort_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_sort_bench.cpp LIBS coretools)
endif()

# The core's standard converters (wcs_from_utf8, wcs_to_utf8) beside glibc
# iconv and ICU on ASCII, Latin-1-heavy, CJK and mixed text (paths and names
# with Japanese); prints the rates and the ratios to the faster comparator.
if(TARGET coretools)
  find_package(ICU REQUIRED COMPONENTS uc)
  mhvx_add_benchmark(coretools_text_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_text_bench.cpp LIBS coretools ICU::uc)
endif()

# The Unicode tables in a Japanese session outside unicode mode, both ways,
# beside glibc iconv between UTF-16LE and EUC-JP-MS; prints the ratios.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_unitables_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_unitables_bench.cpp LIBS coretools)
endif()

# Look-up of bound names beside std::unordered_map; prints the ratio.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_binding_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_binding_bench.cpp LIBS coretools)
endif()

# Glob matching beside glibc's fnmatch; prints the ratio.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_match_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_match_bench.cpp LIBS coretools)
endif()

# Object-type look-up by id beside std::lower_bound and std::unordered_map;
# prints the ratios.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_objtype_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_objtype_bench.cpp LIBS coretools)
endif()

# One read dispatched through the file layer's location methods beside a
# direct call of the same method; prints the ratio.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_pfa_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_pfa_bench.cpp LIBS coretools)
endif()

# Versioned opens in folders of 10, 1,000 and 10,000 entries with the
# directory cache on and off, beside opendir/readdir and open; prints the
# ratios.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_dircache_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_dircache_bench.cpp LIBS coretools)
endif()

# Message look-up by identifier in the adapter's generated catalogue beside
# an unordered_map of the same texts converted into a UTF-16 buffer, and a
# message formatted with two wide arguments; prints the times and the ratio.
get_property(msgcat_dir GLOBAL PROPERTY MHVX_MSGCAT_DIR)
if(TARGET coretools AND msgcat_dir)
  mhvx_add_benchmark(coretools_msg_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_msg_bench.cpp LIBS coretools)
  add_dependencies(coretools_msg_bench coretools_msgcat)
  target_compile_definitions(coretools_msg_bench PRIVATE
    MHVX_MSGCAT_DIR="${msgcat_dir}"
    MHVX_MSGCAT_TABLE="${CMAKE_SOURCE_DIR}/coretools/text/catalogue/q7mhvx.table")
endif()

# Text streams reading UTF-16LE and EUC-JP files in pieces and by lines
# beside read or getline with glibc iconv; prints both rates and the ratios.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_textio_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_textio_bench.cpp LIBS coretools)
endif()

# Date formatting and parsing beside strftime and strptime on the same fields;
# prints the ratios.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_time_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_time_bench.cpp LIBS coretools)
endif()

# The file layer's compressed copy and expansion of a 100 MB file beside the
# LZW coder in memory and compress -c / uncompress.real -c as processes, one
# run; prints MB/s and the ratios (the layer's overhead over the coder).
if(TARGET coretools)
  mhvx_add_benchmark(coretools_compress_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_compress_bench.cpp LIBS coretools)
endif()

# The partial-order sort beside Kahn's algorithm over the same pairwise
# relation in the same run; prints the ratios.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_memdebug_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_memdebug_bench.cpp LIBS coretools)
endif()

# The portable file layer's line reads (pfu_fgets) beside getline on the same
# file in the same run; prints the lines per second of both and their ratio.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_pfu_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_pfu_bench.cpp LIBS coretools)
endif()

# The directory browser's folder menu list of 1,000 entries, cold and from
# the result cache, beside opendir/readdir plus stat of the same folder;
# prints the times and the ratios.
if(TARGET coretools)
  mhvx_add_benchmark(coretools_browser_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/coretools_browser_bench.cpp LIBS coretools)
endif()
