#pragma once
// Area math: rotations and frames: three rotation angles (x-y-z and z-y-x orders) to
// and from matrices with their derivatives; principal axes and moments;
// rotations about axes and lines applied to vectors, points and frames; the
// rotation between two directions; frame alignment from point-and-direction
// pairs; the similarity carrying one segment onto another; axis and angle of
// a rotation; the view-orientation module; small angle helpers.
//
// transform3 and matrix3 map column vectors (v' = R v); matrix4 maps row
// vectors, so its 3 by 3 block of a rotation is the transpose of the
// transform3 form. Positive angles turn counter-clockwise seen against the
// axis (right-hand rule). Rx, Ry, Rz are the elementary rotations.
//
// Status results: 0 success; 1 degenerate segment; 3 a direction too short
// to normalise; 4 no output; 10 the rotation axis is not unique; 25 the two
// point-and-direction sets cannot be aligned; 26 bad angle or side; 145 the
// matrix is a reflection.

#include "coretools/math/types.h"

// ===========================================================================
// Rotation angles and frames
// ===========================================================================

void angles_xyz_to_rotation(const vector3* angles, double m[9]);  // Rx(x) Ry(y) Rz(z)
// Within 0.0008 of y = +-pi/2 (gimbal lock) x is 0 and z takes both turns.
void rotation_to_angles_xyz(const double m[9], vector3* angles);
int angles_xyz_rotation_derivs(const vector3* angles, double dx[9], double dy[9], double dz[9]);
int angles_zyx_to_transform(const vector3* angles, transform3* out);  // Rz(z) Ry(y) Rx(x)
int transform_to_angles_zyx(const double m[9], vector3* angles);
// The columns of Rz(angle); each output optional. The last angle and its
// axes are cached per thread.
void rotation_z_axes(double angle, vector3* x_axis, vector3* y_axis, vector3* z_axis);
// A body of mass m, centre r and second moment V about the origin moved by
// T: the new centre and second moment about the origin (by rows).
void moments_transform(double m, const vector3* r, const double V[9], const transform3* T,
                       vector3* r_out, vector3 M_out[3]);
void principal_axes_angles(const vector3 rows[3], double axes[9], double values[3],
                           vector3* angles);
int triangle_angle_opposite(double a, double b, double c, double* angle);
double grad_to_rad(double x);
double rad_to_grad(double x);
void point_offset(const vector3* p, double s, const vector3* d, vector3* out);  // p + s d
void point_offset_or_x(double selector, const vector3* d, double s, const vector3* p, vector3* out);
void point_offset_or_y(double selector, const vector3* d, double s, const vector3* p, vector3* out);
void plane_to_space(const double uvw[3], double selector, const vector3* X, const vector3* Y,
                    vector3* out);
void space_to_plane(const vector3* p, double selector, const double X[2], const double Y[2],
                    vector3* out);
// Chain rule for surface derivatives under (u, v) = map(s, t): A the
// Jacobian by rows, G its second derivatives; S1 (Su, Sv), S2 (Suu, Suv,
// Svv) in, T1 (Ss, St), T2 (Sss, Sst, Stt) out.
void surface_derivs_reparam(const double A[4], const double G[6], const double S1[6],
                            const double S2[9], double T1[6], double T2[9]);

// ===========================================================================
// Rotations about axes and lines
// ===========================================================================

// R = c I + (1 - c) n n^T + s [n]x for the normalised axis n (s and c need
// not be normalised; a null or zero axis gives c I); returns 0.
int rotation_axis_sincos(const vector3* axis, double s, double c, matrix3* out);
void vector3_rotate_about_axis(double angle, const vector3* axis, const vector3* v, vector3* out);
int point_rotate_about_line(const vector3* centre, const vector3* axis, double angle,
                            const vector3* p, vector3* out);
int transform3_rotate_about_line(const transform3* frame, const vector3* point, const vector3* axis,
                                 double s, double c, transform3* out);
int transform3_rotate_about_line_angle(const transform3* frame, const vector3* point,
                                       const vector3* axis, double angle, transform3* out);
// x -> R (x - point) + point (null point: the origin); returns 1.
int transform3_rotation_about_point(const vector3* point, const vector3* axis, double s, double c,
                                    transform3* out);
void transform3_rotation_z(double angle, transform3* out);
int matrix3_rotation_between(const vector3* a, const vector3* b, const vector3* axis, matrix3* out);

// ===========================================================================
// Angle helpers
// ===========================================================================

double angle_0_2pi(double x);                          // into [0, 2 pi); NaN for NaN and infinities
int vector2_angle(const vector2* v, double* angle);    // 0, or 26 for a null vector
void vector2_perp_ccw(vector2* src, vector2* dst);     // (-y, x); null dst: in place
vector2* vector2_perp_cw(vector2* src, vector2* dst);  // (y, -x)
// Nearest int, halves away from zero; NaN and values outside the int range
// give INT_MIN.
int round_to_int(double x);
int isvecpar_alias(const vector3* a, const vector3* b);

// ===========================================================================
// Rotation builders, alignment, axis and angle
// ===========================================================================

int matrix4_rotation(const vector3* axis, double s, double c, matrix4* out);
int matrix4_rotation_angle(double angle, const vector3* axis, matrix4* out);
int matrix4_rotate_about(const matrix4* m, double angle, const vector3* axis, matrix4* out);
int matrix4_rotation_z(matrix4* out, double angle);
// line: a point, then a direction.
int matrix4_rotation_about_line(const vector3 line[2], double angle, matrix4* out);
int matrix4_rotation_line_t3(matrix4* out, double angle, const vector3* axis, const vector3* point);
int transform3_rotation_about_line(const vector3 line[2], double angle, transform3* out);
// A null axis is a cross b; a too short given axis is replaced in the
// caller's vector by a perpendicular of b.
int matrix4_rotation_between(const vector3* a, const vector3* b, vector3* axis, matrix4* out);
int matrix4_align_frames(const vector3* pa, const vector3* pb, const vector3* a1, const vector3* b1,
                         const vector3* a2, const vector3* b2, matrix4* out, vector3* shift);
int transform3_align_frames(const vector3* pa, const vector3* pb, const vector3* a1,
                            const vector3* b1, const vector3* a2, const vector3* b2, matrix3* rot,
                            vector3* shift);
int transform3_frame_from_dirs(const vector3* x, const vector3* d, const vector3* origin,
                               transform3* out);
int transform3_from_point_pairs(const vector3* a0, const vector3* b0, const vector3* a1,
                                const vector3* b1, transform3* out);
int rotation_axis_angle(const matrix3* r, vector3* axis, double* angle);

// ===========================================================================
// View orientation (process-wide, unlocked)
// ===========================================================================

// Modes: -1 user orientation, 0 isometric, 1 default oblique view (initial).
void view_set_rotation(double degrees, const vector3* axis, int which);  // which 1 or 2
int view_get_mode();
void view_set_mode(int mode);  // 2 is stored as -1
void view_matrix_isometric(matrix4* out);
void view_matrix_default(matrix4* out);
int view_matrix(matrix4* out);
