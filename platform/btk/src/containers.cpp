/*
 * Three-way integer comparison without subtraction, so extreme values cannot overflow.
 */
#include "btk/containers.h"

int Cmp_integers(const int& a, const int& b) { return a < b ? -1 : (a > b ? 1 : 0); }
