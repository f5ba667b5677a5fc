// Triangulation of polygons.
//
// Divisions, in order:
//   1. Nodes, order and level snapping
//   2. Uni-monotone pieces by ear clipping
//   3. The sweep
//   4. Entry points
//   5. Orientation marks of nested loops

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "btk/xar.h"
#include "coretools/math/polygon.h"
#include "coretools/math/triangulate.h"
#include "coretools/memutil.h"
#include "math_internal.h"

namespace {

constexpr double kTol = 1e-12;
constexpr int kDirection = 1;

int gSurfaceId = 0;

double U(const tri_node* n) { return n->point[1]; }
double V(const tri_node* n) { return n->point[2]; }

// (p - a) x (b - p) with a = p->prev, b = p->next: negative at a convex
// vertex of a clockwise loop.
double cross_at(const tri_node* p) {
    const tri_node* a = p->prev;
    const tri_node* b = p->next;
    return (U(p) - U(a)) * (V(b) - V(p)) - (V(p) - V(a)) * (U(b) - U(p));
}

// ===========================================================================
// 1. Nodes, order and level snapping
// ===========================================================================

int tri_compare_nodes(const void* x, const void* y) {
    const auto* a = static_cast<const tri_node*>(x);
    const auto* b = static_cast<const tri_node*>(y);
    if (std::fabs(V(a) - V(b)) <= kTol) {
        if (std::fabs(U(a) - U(b)) <= kTol) {
            return 0;
        }
        return kDirection * (U(a) < U(b) ? -1 : 1);
    }
    return kDirection * (V(a) > V(b) ? -1 : 1);
}

// The nodes of a well-formed loop from first along next, or -1 when the
// walk meets a null link, a node whose neighbours disagree, or a cycle that
// does not come back to first.
long loop_length(const tri_node* first) {
    long n = 0;
    const tri_node* slow = first;
    const tri_node* fast = first;
    do {
        if (!slow->next || !slow->point || slow->next->prev != slow) {
            return -1;
        }
        slow = slow->next;
        ++n;
        for (int i = 0; i < 2 && fast; ++i) {
            fast = fast->next;
        }
        if (slow != first && slow == fast) {
            return -1;
        }
    } while (slow != first && fast);
    return fast ? n : -1;
}

// Runs of neighbouring v values no further apart than the band go onto one
// level; answers whether a run holds two points at one place.
bool tri_snap_levels(tri_node** nodes, int count) {
    if (count < 2) {
        return false;
    }
    double band = 1e-6 * (V(nodes[0]) - V(nodes[count - 1]));
    if (!(band >= 1e-9)) {
        band = 1e-9;
    }
    bool duplicates = false;
    for (int start = 0; start < count;) {
        int end = start + 1;
        while (end < count && std::fabs(V(nodes[end - 1]) - V(nodes[end])) <= band) {
            ++end;
        }
        if (end - start > 1) {
            double sum = 0;
            for (int i = start; i < end; ++i) {
                sum += V(nodes[i]);
            }
            double level = band * std::floor(sum / (end - start) / band + 0.5);
            for (int i = start; i < end; ++i) {
                nodes[i]->point[2] = level;
            }
            sort_pointers(end - start, tri_compare_nodes, reinterpret_cast<void**>(nodes + start));
            for (int i = start + 1; i < end; ++i) {
                if (std::fabs(U(nodes[i - 1]) - U(nodes[i])) < kTol) {
                    duplicates = true;
                    break;
                }
            }
        }
        start = end;
    }
    return duplicates;
}

struct Trapezoid {
    tri_node* helper;
    tri_node* current;
    tri_node* left;
    tri_node* right;
    int id;  // stable while the trapezoid moves in the array
};

// Look-ups of the trapezoid with a given side node that answer what a scan
// from the array's start answers (the lowest index that matches) without
// visiting every entry: trapezoids are chained by the sweep order of their
// side nodes. Off (scans only) when memory ran out. Its arrays are kept
// for the thread's next triangulation.
struct TrapIndex {
    bool on = false;
    bool busy = false;         // in use by a triangulation on this thread
    std::vector<int> head[2];  // by node order, per side: first trapezoid id
    std::vector<int> link[2];  // by id, per side: next id in the chain
    std::vector<int> slot;     // by id: index in the array, -1 once removed
};

struct Sweep {
    tri_triangle_fn fn;
    void* a;
    void* b;
    btkZone* zone;
    bool duplicates = false;
    int status = 0;
    long nodes = 0;  // every node that may sit in a loop, for bounded walks
    Trapezoid* traps = nullptr;
    TrapIndex* index = nullptr;
};

void tri_report(Sweep* s, int kind) {
    s->status = 1;
    if (get_run_mode() != 0) {
        if (kind == 0) {
            spg_printf(" tri_trapezoids: incorrect surface id %d.\n", gSurfaceId);
        } else {
            spg_printf("tri_unim_pol: degenerate loop. surface id %d.\n", gSurfaceId);
        }
    }
}

// ===========================================================================
// 2. Uni-monotone pieces by ear clipping
// ===========================================================================

bool same_point(const tri_node* x, const tri_node* y) {
    return std::fabs(U(x) - U(y)) < kTol && std::fabs(V(x) - V(y)) < kTol;
}

tri_node* find_ear(Sweep* s, tri_node* p, long c) {
    tri_node* best = nullptr;
    double bestCross = 0;
    tri_node* q = p->prev;
    for (long i = 0; i < c - 1; ++i, q = q->prev) {
        double cr = cross_at(q);
        if (cr < -1e-9) {
            return q;
        }
        if (s->duplicates && std::fabs(cr) < kTol) {
            if (same_point(q, q->prev)) {
                return q;
            }
            // p stays: the last triangle is handed over at p.
            if (q->next != p && same_point(q->next, q)) {
                return q->next;
            }
        }
        if (cr <= 0 && cr >= -1e-9 && (!best || cr < bestCross)) {
            best = q;
            bestCross = cr;
        }
    }
    return best;
}

// p and p->next end the piece's single edge between its highest and lowest
// vertex. 1 done, 0 degenerate, -1 not uni-monotone.
int tri_unim_pol(Sweep* s, tri_node* p) {
    int top = p->order < p->next->order ? p->order : p->next->order;
    int bottom = p->order < p->next->order ? p->next->order : p->order;
    long c = 1;
    for (tri_node* q = p->next; q != p; q = q->next, ++c) {
        if (c > s->nodes || (q != p->next && (q->order < top || q->order > bottom))) {
            tri_report(s, 0);
            return -1;
        }
    }
    if (c < 3) {
        tri_report(s, 1);
        return 0;
    }
    for (; c > 3; --c) {
        tri_node* ear = find_ear(s, p, c);
        if (!ear) {
            tri_report(s, 0);
            return 0;
        }
        s->fn(ear, s->a, s->b);
        ear->prev->mark = 0;
        ear->prev->next = ear->next;
        ear->next->prev = ear->prev;
    }
    s->fn(p, s->a, s->b);
    return 1;
}

// ===========================================================================
// 3. The sweep
// ===========================================================================

int cmp_order(const tri_node* r, const tri_node* x) {
    return r->order < x->order ? -1 : (r->order > x->order ? 1 : 0);
}

bool adjacent(const tri_node* q, const tri_node* r) { return r == q->next || q == r->next; }

// The diagonal q-r cuts their loop in two: r, ..., q's old predecessor, B
// and q, ..., r's old predecessor, A. False when no memory was left.
bool add_diagonal(Sweep* s, tri_node* q, tri_node* r) {
    auto* two = static_cast<tri_node*>(s->zone ? zone_getmem(s->zone, 2 * sizeof(tri_node))
                                               : w_zone_getmem(2 * sizeof(tri_node)));
    if (!two) {
        tri_report(s, 0);
        return false;
    }
    tri_node* A = &two[0];
    tri_node* B = &two[1];
    A->point = r->point;
    A->order = r->order;
    A->prev = r->prev;
    A->next = q;
    B->point = q->point;
    B->order = q->order;
    B->prev = q->prev;
    B->next = r;
    r->prev->next = A;
    q->prev->next = B;
    q->prev = A;
    r->prev = B;
    s->nodes += 2;
    return true;
}

// Links the helper and r; the piece holding `piece` after the split is
// triangulated at once. Nothing happens for adjacent nodes.
void link_helper(Sweep* s, tri_node* helper, tri_node* r, tri_node* piece) {
    if (adjacent(helper, r)) {
        return;
    }
    if (add_diagonal(s, helper, r)) {
        tri_unim_pol(s, piece);
    }
}

int side_of_member(tri_node* Trapezoid::*side) { return side == &Trapezoid::left ? 0 : 1; }

void index_off(Sweep* s) { s->index->on = false; }

void chain_add(TrapIndex& x, int side, int id, const tri_node* node) {
    int& head = x.head[side][node->order];
    x.link[side][id] = head;
    head = id;
}

void chain_remove(TrapIndex& x, int side, int id, const tri_node* node) {
    int* at = &x.head[side][node->order];
    while (*at >= 0 && *at != id) {
        at = &x.link[side][*at];
    }
    if (*at == id) {
        *at = x.link[side][id];
    }
}

void set_side(Sweep* s, Trapezoid* t, tri_node* Trapezoid::*member, tri_node* node) {
    TrapIndex& x = *s->index;
    if (x.on) {
        int side = side_of_member(member);
        chain_remove(x, side, t->id, t->*member);
        chain_add(x, side, t->id, node);
    }
    t->*member = node;
}

void index_start(Sweep* s, int count) {
    TrapIndex& x = *s->index;
    x.on = false;
    for (int side = 0; side < 2; ++side) {
        x.link[side].clear();
    }
    x.slot.clear();
    try {
        for (int side = 0; side < 2; ++side) {
            x.head[side].assign(static_cast<size_t>(count), -1);
            x.link[side].reserve(static_cast<size_t>(count));
        }
        x.slot.reserve(static_cast<size_t>(count));
        x.on = true;
    } catch (const std::bad_alloc&) {
        x.on = false;
    }
}

Trapezoid* find_by(Sweep* s, tri_node* Trapezoid::*side, const tri_node* node) {
    TrapIndex& x = *s->index;
    if (x.on) {
        int best = -1;
        for (int id = x.head[side_of_member(side)][node->order]; id >= 0;
             id = x.link[side_of_member(side)][id]) {
            int i = x.slot[id];
            if (s->traps[i].*side == node && (best < 0 || i < best)) {
                best = i;
            }
        }
        return best < 0 ? nullptr : &s->traps[best];
    }
    int n = xar_count(s->traps);
    for (int i = 0; i < n; ++i) {
        if (s->traps[i].*side == node) {
            return &s->traps[i];
        }
    }
    return nullptr;
}

void remove_trap(Sweep* s, Trapezoid* t) {
    int n = xar_count(s->traps);
    TrapIndex& x = *s->index;
    if (x.on) {
        chain_remove(x, 0, t->id, t->left);
        chain_remove(x, 1, t->id, t->right);
        x.slot[s->traps[n - 1].id] = static_cast<int>(t - s->traps);
        x.slot[t->id] = -1;
    }
    *t = s->traps[n - 1];
    xar_remove(&s->traps, n - 1, 1);
}

bool append_trap(Sweep* s, tri_node* helper, tri_node* left, tri_node* right) {
    TrapIndex& x = *s->index;
    int id = static_cast<int>(x.slot.size());
    Trapezoid t{helper, nullptr, left, right, id};
    if (!xar_append(&s->traps, 1, &t)) {
        tri_report(s, 0);
        return false;
    }
    if (x.on) {
        try {
            x.slot.push_back(xar_count(s->traps) - 1);
            x.link[0].push_back(-1);
            x.link[1].push_back(-1);
        } catch (const std::bad_alloc&) {
            index_off(s);
            return true;
        }
        chain_add(x, 0, id, left);
        chain_add(x, 1, id, right);
    }
    return true;
}

// Negative when r lies strictly right of the upward left edge a-b (or left
// of the downward right edge).
double side_of(const tri_node* a, const tri_node* b, const tri_node* r) {
    return (U(b) - U(a)) * (V(r) - V(a)) - (V(b) - V(a)) * (U(r) - U(a));
}

bool edge_has_inside(const tri_node* a, const tri_node* r, bool leftEdge) {
    const tri_node* b = a->next;
    double lo = U(a) < U(b) ? U(a) : U(b), hi = U(a) < U(b) ? U(b) : U(a);
    if (leftEdge ? U(r) > hi : U(r) < lo) {
        return true;
    }
    if (leftEdge ? U(r) < lo : U(r) > hi) {
        return false;
    }
    return side_of(a, b, r) < 0;
}

bool trap_contains(const Trapezoid& t, const tri_node* r) {
    return edge_has_inside(t.left, r, true) && edge_has_inside(t.right, r, false);
}

Trapezoid* find_containing(Sweep* s, const tri_node* r) {
    int n = xar_count(s->traps);
    for (int i = 0; i < n; ++i) {
        if (trap_contains(s->traps[i], r)) {
            return &s->traps[i];
        }
    }
    return nullptr;
}

void unlink_node(tri_node* r) {
    r->prev->next = r->next;
    r->next->prev = r->prev;
}

void tri_trapezoids(Sweep* s, tri_node** nodes, int count, bool* removed) {
    for (int i = 0; i < count; ++i) {
        if (removed[i]) {
            continue;
        }
        tri_node* r = nodes[i];
        tri_node* p = r->prev;
        tri_node* n = r->next;
        int k = 3 * cmp_order(r, p) + cmp_order(r, n);
        if (k == 2) {
            Trapezoid* t = find_by(s, &Trapezoid::right, p);
            if (!t) {
                unlink_node(r);
                tri_report(s, 0);
                continue;
            }
            t->current = r;
            link_helper(s, t->helper, r, p);
            t->helper = r;
            set_side(s, t, &Trapezoid::right, r);
        } else if (k == -2) {
            Trapezoid* t = find_by(s, &Trapezoid::left, r);
            if (!t) {
                // r takes p's place; p leaves the sweep.
                r->point = p->point;
                if (p->order >= 0 && p->order < count && nodes[p->order] == p) {
                    removed[p->order] = true;
                }
                p->prev->next = r;
                r->prev = p->prev;
                tri_report(s, 0);
                continue;
            }
            t->current = r;
            link_helper(s, t->helper, r, r);
            t->helper = p->next;
            set_side(s, t, &Trapezoid::left, p);
        } else if (k == 4) {
            if (cross_at(r) > 0) {
                tri_node* keptLeft = nullptr;
                bool haveLeft = false;
                if (Trapezoid* h = find_by(s, &Trapezoid::right, p)) {
                    h->current = r;
                    link_helper(s, h->helper, r, p);
                    keptLeft = h->left;
                    haveLeft = true;
                    remove_trap(s, h);
                } else {
                    tri_report(s, 0);
                }
                Trapezoid* l = find_by(s, &Trapezoid::left, r);
                if (!l) {
                    tri_report(s, 0);
                    continue;
                }
                l->current = r;
                tri_node* before = r->prev;
                link_helper(s, l->helper, r, r);
                l->helper = before->next;
                if (haveLeft) {
                    set_side(s, l, &Trapezoid::left, keptLeft);
                }
            } else {
                Trapezoid* t = find_by(s, &Trapezoid::left, r);
                if (!t) {
                    tri_report(s, 0);
                    continue;
                }
                t->current = r;
                if (t->right == t->helper) {
                    tri_unim_pol(s, r);
                } else {
                    link_helper(s, t->helper, r, r);
                    tri_unim_pol(s, p);
                }
                remove_trap(s, t);
            }
        } else if (k == -4) {
            if (cross_at(r) > 0) {
                Trapezoid* t = find_containing(s, r);
                if (!t) {
                    unlink_node(r);
                    tri_report(s, 0);
                    continue;
                }
                t->current = r;
                tri_node* right = t->right;
                if (!adjacent(t->helper, r)) {
                    add_diagonal(s, t->helper, r);
                }
                t->helper = r;
                set_side(s, t, &Trapezoid::right, r);
                append_trap(s, p->next, p, right);
            } else {
                append_trap(s, r, p, r);
            }
        } else {
            if (Trapezoid* t = find_by(s, &Trapezoid::right, r)) {
                set_side(s, t, &Trapezoid::right, n);
            }
            if (Trapezoid* t = find_by(s, &Trapezoid::left, r)) {
                set_side(s, t, &Trapezoid::left, p);
            }
            unlink_node(r);
        }
    }
}

void* take(btkZone* zone, long size) {
    if (size <= 0 || size > INT_MAX) {
        return nullptr;
    }
    return zone ? zone_getmem(zone, static_cast<size_t>(size))
                : w_zone_getmem(static_cast<int>(size));
}

}  // namespace

// ===========================================================================
// 4. Entry points
// ===========================================================================

int tri_triangulate_in_zone(tri_loop** loops, tri_triangle_fn fn, void* a, void* b, btkZone* zone) {
    Sweep s{fn, a, b, zone};
    if (!loops || !fn) {
        return MATH_E_INCONSISTENT;
    }
    long total = 0;
    for (tri_loop* l = *loops; l; l = l->next) {
        long n = l->first ? loop_length(l->first) : 0;
        if (n < 0 || total + n > INT_MAX / 8) {
            tri_report(&s, 0);
            return MATH_E_INCONSISTENT;
        }
        total += n;
    }
    if (total == 0) {
        return 0;
    }
    int count = static_cast<int>(total);
    auto** nodes =
        static_cast<tri_node**>(take(zone, total * static_cast<long>(sizeof(tri_node*))));
    auto* removed = static_cast<bool*>(take(zone, total));
    s.traps = static_cast<Trapezoid*>(
        zone ? memmgr_xar_alloc(zone_get_owner(zone), 0, sizeof(Trapezoid), 16)
             : xar_alloc(0, sizeof(Trapezoid), 16));
    if (!nodes || !removed || !s.traps) {
        xar_free(&s.traps);
        tri_report(&s, 0);
        return MATH_E_INCONSISTENT;
    }
    int at = 0;
    for (tri_loop* l = *loops; l; l = l->next) {
        tri_node* q = l->first;
        long n = q ? loop_length(q) : 0;
        for (long i = 0; i < n; ++i, q = q->next) {
            nodes[at++] = q;
        }
    }
    sort_pointers(count, tri_compare_nodes, reinterpret_cast<void**>(nodes));
    s.duplicates = tri_snap_levels(nodes, count);
    for (int i = 0; i < count; ++i) {
        nodes[i]->order = i;
        removed[i] = false;
    }
    s.nodes = count;
    // A triangulation started from the caller's function gets its own index.
    thread_local TrapIndex kept;
    TrapIndex fresh;
    s.index = kept.busy ? &fresh : &kept;
    s.index->busy = true;
    index_start(&s, count);
    tri_trapezoids(&s, nodes, count, removed);
    s.index->busy = false;
    xar_free(&s.traps);
    return s.status ? 100 : 0;
}

int tri_triangulate(tri_loop** loops, tri_triangle_fn fn, void* a, void* b) {
    int status = tri_triangulate_in_zone(loops, fn, a, b, nullptr);
    w_zone_getmem(0);
    return status;
}

void tri_set_surface_id(int id) { gSurfaceId = id; }

int tri_get_surface_id() { return gSurfaceId; }

int loop_node_count(const tri_node* node) {
    if (!node) {
        return 0;
    }
    long n = loop_length(node);
    return n < 0 || n > INT_MAX ? -1 : static_cast<int>(n);
}

// ===========================================================================
// 5. Orientation marks of nested loops
// ===========================================================================

void loops_mark_orientation_buf(const tri_orient_loop* loops, int count, int nested, int bit,
                                int* depth, int* inside) {
    if (!loops || count < 1 || !depth || (nested && !inside)) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        const tri_orient_loop& li = loops[i];
        if (li.edges <= 2 || !li.points) {
            continue;
        }
        int o = polygon2_orientation(li.edges, li.points);
        if (nested) {
            for (int j = 0; j < count; ++j) {
                const tri_orient_loop& lj = loops[j];
                if (j == i || inside[static_cast<long>(j) * count + i] || !lj.points) {
                    continue;
                }
                double p[2] = {li.points[0].x, li.points[0].y};
                int in = point_in_polygon2(p, lj.edges + 1, lj.points);
                inside[static_cast<long>(i) * count + j] = in;
                depth[i] += in;
            }
        }
        if (li.flags) {
            bool odd = depth[i] & 1;
            if ((odd && o == 1) || (!odd && o == 0)) {
                *li.flags &= ~bit;
            } else {
                *li.flags |= bit;
            }
        }
    }
}

void loops_mark_orientation(const tri_orient_loop* loops, int count, int nested, int bit) {
    if (!loops || count < 1 || count > 46340) {
        return;
    }
    ctmath::Scratch<int, 16> depth(count, 0);
    ctmath::Scratch<int, 256> inside(static_cast<long>(count) * count, 0);
    if (depth.get() && inside.get()) {
        loops_mark_orientation_buf(loops, count, nested, bit, depth.get(), inside.get());
    }
}
