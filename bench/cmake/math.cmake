# The math library beside Eigen's fixed-size types (outlines, 4 by 4
# products), reference LAPACK (the linear solve) and GSL (cubic and quartic
# roots) in the same run; prints ns per call and the ratios.
if(TARGET coretools)
  find_package(Eigen3 REQUIRED NO_MODULE)
  find_package(LAPACK REQUIRED)
  find_package(GSL REQUIRED)
  mhvx_add_benchmark(math_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/math_bench.cpp
    LIBS coretools Eigen3::Eigen ${LAPACK_LIBRARIES} GSL::gsl)
endif()
