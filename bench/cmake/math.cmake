# The math library beside Eigen's fixed-size types (outlines, 4 by 4
# products) and reference LAPACK (the linear solve) in the same run; prints
# ns per call and the ratios.
if(TARGET coretools)
  find_package(Eigen3 REQUIRED NO_MODULE)
  find_package(LAPACK REQUIRED)
  mhvx_add_benchmark(math_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/math_bench.cpp
    LIBS coretools Eigen3::Eigen ${LAPACK_LIBRARIES})
endif()
