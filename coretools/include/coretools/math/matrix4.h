#pragma once
// Area math: the sixteen-double homogeneous matrix4 (row vectors: [x y z 1] M) and its
// single-precision twin matrix4f.
//
//   rows 0..2, first three entries   images of the x, y, z axes
//   row 3, first three entries       translation (image of the origin)
//   column 3 (M03 M13 M23 M33)       perspective terms
//
// A matrix has perspective when M03, M13 or M23 is non-zero (M33 alone never
// counts). A B means A first, then B. The matrix4 of a transform3 is its R
// transposed with t in row 3. A null matrix argument stands for the identity
// where noted. No function allocates or keeps state.
//
// Status: 0 success; 1 / 0 answers of the relative-matrix functions; 3 a
// matrix too degenerate (squared first column below 1e-18, or a row too
// short to normalise); 26 the weight of a point is exactly zero.

#include "coretools/math/types.h"

// ===========================================================================
// Creating and copying
// ===========================================================================

void matrix4_copy(const matrix4* src, matrix4* dst);  // null src: identity
void matrix4_translation(const vector3* t, matrix4* out);
void matrix4_scaling(const matrix4* m, double s, matrix4* out);
void matrix4_scale(const matrix4* m, double s, matrix4* out);  // m, then scale by s
void matrix4_clear_translation(matrix4* m);
void matrix4_set_rows(matrix4* m, const vector3* x, const vector3* y, const vector3* z,
                      const vector3* origin);
void matrix4_get_rows(const matrix4* m, vector3* x, vector3* y, vector3* z, vector3* origin);
void matrix4_get_columns(const matrix4* m, vector3* c0, vector3* c1, vector3* c2);
int matrix4_normalize_rows(matrix4* m);  // 0, or 3 leaving m unchanged
int matrix4_has_perspective(const matrix4* m);
double matrix4_scale_factor(const matrix4* m);    // |first column of the block|; 1 for null
double matrix4f_scale_factor(const matrix4f* m);  // the same, rounded to float

// ===========================================================================
// Conversions with transform3
// ===========================================================================

int transform3_to_matrix4(const transform3* t, matrix4* out);
void matrix4_from_transform3(const transform3* t, matrix4* out);  // null out: nothing
int matrix4_to_transform3(const matrix4* m, transform3* out);     // column 3 dropped
// out = (matrix4 of a) b: a first, then b. out may be b.
int transform3_x_matrix4(const transform3* a, const matrix4* b, matrix4* out);
int transform3_x_matrix4_t(const transform3* a, const matrix4* b, transform3* out);

// ===========================================================================
// Composition, inversion and comparison
// ===========================================================================

void matrix4_multiply(const matrix4* a, const matrix4* b, matrix4* out);  // out may be a or b
// Inverse of a rotation times a uniform scale plus translation; column 3 is
// not examined. out may be a.
int matrix4_invert_similarity(const matrix4* a, matrix4* out);
int matrix4f_invert_similarity(const matrix4f* a, matrix4* out);
int matrix4_differ(const matrix4* a, const matrix4* b, double tol);
int matrix4_uniform_ratio(const matrix4* a, const matrix4* b, double* ratio);
// The matrix with b out = a: 1 when it is a uniform scale plus translation.
int matrix4_relative(const matrix4* a, const matrix4* b, matrix4* out);
int matrix4_relative_persp(const matrix4* a, const matrix4* b, matrix4* out);

// ===========================================================================
// Moving points and directions
// ===========================================================================

// The image of p with x and y divided by the weight (|w| below 1e-9 clamped
// to +-1e-9, an exact 0 to -1e-9); z is never divided.
int matrix4_apply_point(const matrix4* m, const vector3* p, vector3* out);
void matrix4_apply_points(const matrix4* m, vector3* points, int count);
void matrix4_apply_points_b(const matrix4* m, vector3* points, int count);
int matrix4_apply_point_diagonal(const matrix4* m, const vector3* p, vector3* out);
int matrix4_apply_direction(const matrix4* m, const vector3* d, vector3* out);
int matrix4_apply_tangent(const vector3* d, const vector3* p, const matrix4* m, vector3* out);
// Scale by s, then m, translated so that p maps to (screen x, screen y, 0).
void matrix4_view_place(const matrix4* m, const vector3* p, const double screen[2], double s,
                        matrix4* out);
