#pragma once
// Area math: outlines (axis-aligned boxes in space) and the plane box rect2: building,
// growing, intersecting, testing, moving by a transform3 or a matrix4
// (perspective included) and projecting to a silhouette.
//
// The empty outline runs from (B, B, B) to (-B, -B, -B), B = BIG_BOUND: it
// is inverted on all three axes, the transforming functions pass it through
// unchanged and adding to it with first = 0 gives what was added. An input
// inverted on only some axes is mended in the caller's outline and reported
// once per transforming function and process. Nothing allocates.

#include "coretools/math/types.h"

// ===========================================================================
// Building and changing
// ===========================================================================

int outline_init_empty(outline* o);
void outline_copy(const outline* src, outline* dst);  // null src: zeros
void rect2_copy(const rect2* src, rect2* dst);        // null src: zeros
void outline_add_point(outline* o, const vector3* p, int first);
void outline_add_outline(outline* o, const outline* other, int first);
void rect2_add_point_b(rect2* o, const double p[2], int first);
void rect2_add_rect2_b(rect2* o, const rect2* other, int first);
void outline_grow(const outline* src, double d, outline* out);
int outline_scale(double f, const outline* src, outline* out);  // about the centre
void rect2_scale(rect2* o, double f);
int outline_intersect(outline* a, const outline* b);  // 100 when the result is inverted
// Reports once through *flag (when given and set) and swaps inverted axes.
void outline_fix_inversion(outline* o, const char* name, int* flag);
void outline_fix(outline* o);

// ===========================================================================
// Tests (1 or 0)
// ===========================================================================

int outline_is_empty(const outline* o);
int outline_overlap(const outline* a, const outline* b);
int outline_overlap_tol(const outline* a, const outline* b, double tol);
int outline_overlap_xy_tol(const outline* a, const outline* b, double tol);
int rect2_overlap(const rect2* a, const rect2* b);
int outline_inside_xy(const outline* a, const outline* b);  // a lies in b
int outline_inside_tol(const outline* a, const outline* b, double tol);
int rect2_equal(const rect2* a, const rect2* b);
// box: the n lower coordinates, then the n upper ones.
int point_outside_scaled_box(int n, const double* p, const double* box, double f);
int segment2_hits_rect2(const double a[2], const double b[2], const rect2* box);
int segment2_hits_rect2_param(const double a[2], const double b[2], const rect2* box);

// ===========================================================================
// Moving and projecting
// ===========================================================================

// out may be in. A null transform copies.
void transform_outline(const transform3* t, outline* in, outline* out);
void outline_x_matrix4(const matrix4* m, outline* in, outline* out);
void outline_x_matrix4f(const matrix4f* m, const outline* in, outline* out);
// The plane polygon of box seen through m: four or six vertices (x, y, 0).
int outline_silhouette(const matrix4* m, const outline* box, vector3 points[6], int* count);
