#pragma once
// Area math: triangulation of plane regions bounded by closed loops (an outer boundary
// and holes) in the (u, v) plane: a sweep from the largest v down cuts the
// region into uni-monotone pieces, and ear clipping cuts each piece into
// triangles handed to the caller as they are found.
//
// Outer loops run clockwise and holes counter-clockwise in (u, v). The
// triangulation snaps nearly equal v values of the caller's points onto one
// level, unlinks nodes from the caller's loops, and adds nodes for its
// diagonals from the zone. Neighbours at one point (a loop closed by
// repeating its first vertex) count as one vertex.

#include "btk/mem.h"
#include "coretools/math/types.h"

// A vertex of a loop; point is a record of at least three doubles whose
// second is u and third is v.
struct tri_node {
    int mark;  // cleared on the predecessor of every ear cut off
    double* point;
    tri_node* next;
    tri_node* prev;
    int order;  // position in the sweep
};

struct tri_loop {
    tri_node* first;
    tri_loop* next;
};

// Called once per triangle: node->prev, node and node->next.
using tri_triangle_fn = void (*)(tri_node* node, void* a, void* b);

// 0, or 100 when an inconsistency was met (the triangles found are still
// delivered). Diagonal nodes and work arrays come from zone, or from the
// calling thread's zone when zone is null.
int tri_triangulate_in_zone(tri_loop** loops, tri_triangle_fn fn, void* a, void* b, btkZone* zone);
// The same in the calling thread's zone, which is emptied at the end (every
// other piece of that zone too).
int tri_triangulate(tri_loop** loops, tri_triangle_fn fn, void* a, void* b);

void tri_set_surface_id(int id);  // named in the inconsistency messages
int tri_get_surface_id();

int loop_node_count(const tri_node* node);

// A closed loop for loops_mark_orientation: edges + 1 points, the last equal
// to the first; flags may be null.
struct tri_orient_loop {
    int edges;
    int* flags;
    const vector3* points;
};

// For each loop of more than 2 edges: the bit (a mask) of its flag word is
// cleared when its orientation matches its nesting depth (clockwise at odd
// depth, counter-clockwise at even depth) and set otherwise. Without nested
// every depth is 0.
void loops_mark_orientation(const tri_orient_loop* loops, int count, int nested, int bit);
// The same with the work arrays given: depth (count ints) and inside
// (count by count ints), both cleared.
void loops_mark_orientation_buf(const tri_orient_loop* loops, int count, int nested, int bit,
                                int* depth, int* inside);
