# Second opinions for the math library's tests (never linked into the
# library): Eigen for 4 by 4 products and inverses.
if(TARGET coretools_math_tests)
  find_package(Eigen3 REQUIRED NO_MODULE)
  target_link_libraries(coretools_math_tests PRIVATE Eigen3::Eigen)
endif()
