# Second opinions for the math library's tests (never linked into the
# library): Eigen for 4 by 4 products and inverses, reference LAPACK (through
# its Fortran symbols) and GSL for the solvers.
if(TARGET coretools_math_tests)
  find_package(Eigen3 REQUIRED NO_MODULE)
  find_package(LAPACK REQUIRED)
  find_package(GSL REQUIRED)
  target_link_libraries(coretools_math_tests PRIVATE Eigen3::Eigen ${LAPACK_LIBRARIES} GSL::gsl)
endif()
# The tolerance compare's tests run Debian's numdiff through the shared test
# support.
if(TARGET coretools_math_tests)
  target_link_libraries(coretools_math_tests PRIVATE testsupport)
endif()
