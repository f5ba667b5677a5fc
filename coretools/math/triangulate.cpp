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

// A node with its point's v and u beside it, so the sort compares without
// reaching each point through its node.
struct NodeKey {
    double v;
    double u;
    tri_node* node;
};

// tri_compare_nodes(a, b) < 0 on the copied values.
bool key_before(const NodeKey& a, const NodeKey& b) {
    if (std::fabs(a.v - b.v) <= kTol) {
        if (std::fabs(a.u - b.u) <= kTol) {
            return false;
        }
        return kDirection * (a.u < b.u ? -1 : 1) < 0;
    }
    return kDirection * (a.v > b.v ? -1 : 1) < 0;
}

// Stable insertion sort of [first, last) by before.
template <class Before>
void insertion_sort(NodeKey* first, NodeKey* last, Before before) {
    for (NodeKey* i = first + (first != last); i < last; ++i) {
        const NodeKey x = *i;
        NodeKey* j = i;
        for (; j > first && before(x, j[-1]); --j) {
            *j = j[-1];
        }
        *j = x;
    }
}

// The base library's pointer sort step for step (runs of 16 sorted by
// insertion, then merges of doubling width, the left element first unless
// the right one comes before it), so ties and the tolerance window's
// inconsistent chains end in the same order. tmp holds n keys.
void sort_keys(NodeKey* a, size_t n, NodeKey* tmp) {
    constexpr size_t kRun = 16;
    for (size_t lo = 0; lo < n; lo += kRun) {
        const size_t hi = std::min(n, lo + kRun);
        insertion_sort(a + lo, a + hi, key_before);
    }
    if (n <= kRun) {
        return;
    }
    NodeKey* from = a;
    NodeKey* to = tmp;
    for (size_t width = kRun; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                to[k++] = key_before(from[j], from[i]) ? from[j++] : from[i++];
            }
            while (i < mid) {
                to[k++] = from[i++];
            }
            while (j < hi) {
                to[k++] = from[j++];
            }
        }
        std::swap(from, to);
    }
    if (from != a) {
        std::copy(from, from + n, a);
    }
}

// Work arrays kept for the thread's next triangulation.
struct SortSpace {
    std::vector<NodeKey> keys, tmp;
    std::vector<int> bucket, start;
    bool reserve(size_t n) {
        try {
            keys.resize(n);
            tmp.resize(n);
            bucket.resize(n);
            start.resize(n + 1);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
};

bool exact_before(const NodeKey& a, const NodeKey& b) {
    return a.v > b.v || (a.v == b.v && a.u < b.u);
}

// Sorts n finite keys into out by exact value (larger v first, then smaller
// u), keeping the order of equal ones: distributed over n buckets by v,
// which leaves few keys to sort within a bucket unless many share a v.
void sort_exact(const NodeKey* keys, size_t n, NodeKey* out, SortSpace* space) {
    double vmin = keys[0].v, vmax = keys[0].v;
    for (size_t i = 1; i < n; ++i) {
        vmin = std::min(vmin, keys[i].v);
        vmax = std::max(vmax, keys[i].v);
    }
    const double width = vmax - vmin;
    const double scale = width > 0 && std::isfinite(width) ? static_cast<double>(n - 1) / width : 0;
    int* bucket = space->bucket.data();
    int* start = space->start.data();
    std::fill(start, start + n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        // Never decreasing as v falls; equal v, one bucket.
        const double at = (vmax - keys[i].v) * scale;
        bucket[i] = !(at > 0)                          ? 0
                    : at >= static_cast<double>(n - 1) ? static_cast<int>(n - 1)
                                                       : static_cast<int>(at);
        ++start[bucket[i] + 1];
    }
    for (size_t b = 0; b < n; ++b) {
        start[b + 1] += start[b];
    }
    for (size_t i = 0; i < n; ++i) {
        out[start[bucket[i]]++] = keys[i];
    }
    // start[b] is now the end of bucket b.
    for (size_t b = 0, from = 0; b < n; from = static_cast<size_t>(start[b]), ++b) {
        const size_t to = static_cast<size_t>(start[b]);
        if (to - from > 32) {
            std::stable_sort(out + from, out + to, exact_before);
            continue;
        }
        insertion_sort(out + from, out + to, exact_before);
    }
}

// Whether keys sorted by exact value hold no two whose v, or whose u at one
// v, differ by no more than the tolerance without being equal: then the
// tolerant comparison orders every pair as the exact one does, and every
// stable sort gives the pointer sort's order. Two keys within the tolerance
// have a neighbouring pair between them that is too.
bool exact_is_tolerant(const NodeKey* sorted, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        const NodeKey& a = sorted[i - 1];
        const NodeKey& b = sorted[i];
        if (a.v != b.v ? std::fabs(a.v - b.v) <= kTol
                       : a.u != b.u && std::fabs(a.u - b.u) <= kTol) {
            return false;
        }
    }
    return true;
}

// Sorts nodes as sort_pointers with tri_compare_nodes does, which serves
// when the work arrays cannot be had; answers whether every u is finite,
// and then gives the least and greatest when asked.
bool sort_nodes(tri_node** nodes, int count, SortSpace* space, double* umin = nullptr,
                double* umax = nullptr) {
    bool finite = true;
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    double least = n ? U(nodes[0]) : 0, greatest = least;
    if (count < 2 || !space || !space->reserve(n)) {
        for (size_t i = 0; i < n; ++i) {
            const double u = U(nodes[i]);
            finite = finite && std::isfinite(u);
            least = std::min(least, u);
            greatest = std::max(greatest, u);
        }
        sort_pointers(count, tri_compare_nodes, reinterpret_cast<void**>(nodes));
    } else {
        NodeKey* keys = space->keys.data();
        NodeKey* sorted = space->tmp.data();
        bool vFinite = true;
        for (size_t i = 0; i < n; ++i) {
            keys[i] = {V(nodes[i]), U(nodes[i]), nodes[i]};
            finite = finite && std::isfinite(keys[i].u);
            vFinite = vFinite && std::isfinite(keys[i].v);
            least = std::min(least, keys[i].u);
            greatest = std::max(greatest, keys[i].u);
        }
        bool done = false;
        if (finite && vFinite) {
            sort_exact(keys, n, sorted, space);
            done = exact_is_tolerant(sorted, n);
        }
        if (!done) {
            sort_keys(keys, n, sorted);
            sorted = keys;
        }
        for (size_t i = 0; i < n; ++i) {
            nodes[i] = sorted[i].node;
        }
    }
    if (umin && umax) {
        *umin = least;
        *umax = greatest;
    }
    return finite;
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
bool tri_snap_levels(tri_node** nodes, int count, SortSpace* space) {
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
            sort_nodes(nodes + start, end - start, space);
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

// A run of neighbours in a loop at one point (a loop closed by repeating
// its first vertex, say) takes the order of its last in the sweep: each
// met before it sees a neighbour of its own order and leaves the loop, as
// a diagonal's copy does, and the last is swept as the one vertex there.
// Apart, each would pass for a start or an end vertex with a zero-length
// edge and break the sweep. A loop all at one point is left as it is.
void share_repeated_orders(tri_node** nodes, int count) {
    for (int i = 0; i < count; ++i) {
        tri_node* first = nodes[i];
        if (tri_compare_nodes(first->prev, first) == 0) {
            continue;  // not the first of a run
        }
        int last = first->order;
        int length = 1;
        for (const tri_node* q = first->next;
             q != first && length < count && tri_compare_nodes(q->prev, q) == 0; q = q->next) {
            last = std::max(last, q->order);
            ++length;
        }
        tri_node* q = first;
        for (int k = 0; k < length; ++k, q = q->next) {
            q->order = last;
        }
    }
}

struct Trapezoid {
    tri_node* helper;
    tri_node* current;
    tri_node* left;
    tri_node* right;
    int id;  // stable while the trapezoid moves in the array
};

// Look-ups of the trapezoid that contains a point, answering what the scan
// answers (the lowest index whose two edges both have the point inside),
// over copies of the edges kept beside the array. The edge tests reject by
// u alone outside the span from the left edge's smallest u to the right
// edge's largest, so the u range is cut into columns and each column keeps
// a bit per array index whose span reaches into it: a look-up tests the
// indices of the point's column in order. The copies and bits are taken
// when a side or the edge leaving a side node changes. Built at the first
// look-up; off after an inconsistency, whose repairs move points.
struct SpanIndex {
    static constexpr int kColumns = 64;
    struct Entry {
        double e[2][4];           // per side: u and v of the side node and its next node
        double lo, hi;            // the span
        int first = 1, last = 0;  // its columns, none when first > last
    };
    bool on = false;
    bool built = false;
    int count = 0;  // entries in use, one per trapezoid in the array
    double umin = 0, scale = 0;
    std::vector<Entry> entries;  // by array index
    // Word w of column c at w * kColumns + c, bit i of word w for index
    // 64 w + i.
    std::vector<uint64_t> bits;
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
    SpanIndex span;
    SortSpace sort;
};

struct Sweep {
    tri_triangle_fn fn;
    void* a;
    void* b;
    btkZone* zone;
    bool duplicates = false;
    int status = 0;
    long nodes = 0;        // every node that may sit in a loop, for bounded walks
    bool uFinite = false;  // every node's u; then the least and greatest
    double umin = 0, umax = 0;
    Trapezoid* traps = nullptr;
    TrapIndex* index = nullptr;
};

void tri_report(Sweep* s, int kind) {
    s->status = 1;
    if (s->index) {
        s->index->span.on = false;
    }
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
        // The walk ends at the base's far end. A convex vertex of the chain
        // is always an ear of a uni-monotone piece, a base end often is not:
        // it is cut only when the chain offers none. Convexities within the
        // threshold (every one, for coordinates well below 1) would
        // otherwise let the base end win by size.
        if (q == p->next && best) {
            break;
        }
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

void edge_moved(Sweep* s, const tri_node* node);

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
        edge_moved(s, ear->prev);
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

void index_off(Sweep* s) {
    s->index->on = false;
    s->index->span.on = false;
}

void span_copy_edge(double* to, const tri_node* a) {
    to[0] = U(a);
    to[1] = V(a);
    to[2] = U(a->next);
    to[3] = V(a->next);
}

int span_column(const SpanIndex& x, double u) {
    const double at = (u - x.umin) * x.scale;  // never decreasing as u grows
    return !(at > 0)                       ? 0
           : at >= SpanIndex::kColumns - 1 ? SpanIndex::kColumns - 1
                                           : static_cast<int>(at);
}

// Sets or clears bit i in columns first..last.
void span_mark(SpanIndex& x, size_t i, int first, int last, bool set) {
    uint64_t* word = &x.bits[i / 64 * SpanIndex::kColumns];
    const uint64_t bit = uint64_t{1} << (i % 64);
    for (int c = first; c <= last; ++c) {
        word[c] = set ? word[c] | bit : word[c] & ~bit;
    }
}

// Takes the edges of the trapezoid at index i as they are now.
void span_touch(Sweep* s, int i) {
    SpanIndex& x = s->index->span;
    if (!x.on || !x.built) {
        return;
    }
    const size_t at = static_cast<size_t>(i);
    SpanIndex::Entry& e = x.entries[at];
    span_copy_edge(e.e[0], s->traps[i].left);
    span_copy_edge(e.e[1], s->traps[i].right);
    e.lo = e.e[0][0] < e.e[0][2] ? e.e[0][0] : e.e[0][2];
    e.hi = e.e[1][0] < e.e[1][2] ? e.e[1][2] : e.e[1][0];
    int first = 1, last = 0;
    if (e.lo <= e.hi) {
        first = span_column(x, e.lo);
        last = span_column(x, e.hi);
    }
    if (first == e.first && last == e.last) {
        return;
    }
    // Clear what the new columns leave, set what they add.
    span_mark(x, at, e.first, std::min(e.last, first - 1), false);
    span_mark(x, at, std::max(e.first, last + 1), e.last, false);
    if (first <= last) {
        if (e.first > e.last) {
            span_mark(x, at, first, last, true);
        } else {
            span_mark(x, at, first, std::min(last, e.first - 1), true);
            span_mark(x, at, std::max(first, e.last + 1), last, true);
        }
    }
    e.first = first;
    e.last = last;
}

// Room for n entries; throws std::bad_alloc.
void span_room(SpanIndex& x, int n) {
    const size_t words = (static_cast<size_t>(n) + 63) / 64;
    if (x.entries.size() < words * 64) {
        x.entries.resize(words * 64);
        x.bits.resize(words * SpanIndex::kColumns, 0);
    }
}

// The edge leaving node changed: the trapezoids with node as a side are
// refiled.
void edge_moved(Sweep* s, const tri_node* node) {
    TrapIndex& x = *s->index;
    if (!x.on || !x.span.on || !x.span.built) {
        return;
    }
    for (int side = 0; side < 2; ++side) {
        for (int id = x.head[side][node->order]; id >= 0; id = x.link[side][id]) {
            const Trapezoid& t = s->traps[x.slot[id]];
            if ((side == 0 ? t.left : t.right) == node) {
                span_touch(s, x.slot[id]);
            }
        }
    }
}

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
    if (x.on) {
        span_touch(s, static_cast<int>(t - s->traps));
    }
}

void index_start(Sweep* s, int count) {
    TrapIndex& x = *s->index;
    x.on = false;
    x.span.on = false;
    x.span.built = false;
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
        x.span.on = s->uFinite;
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
        SpanIndex& y = x.span;
        if (y.on && y.built) {
            const size_t at = static_cast<size_t>(t - s->traps), last = static_cast<size_t>(n - 1);
            SpanIndex::Entry& e = y.entries[at];
            const SpanIndex::Entry& moved = y.entries[last];
            span_mark(y, at, e.first, e.last, false);
            span_mark(y, last, moved.first, moved.last, false);
            if (at != last) {
                e = moved;
                span_mark(y, at, e.first, e.last, true);
            }
            y.entries[last].first = 1;
            y.entries[last].last = 0;
            --y.count;
        }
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
        SpanIndex& y = x.span;
        if (y.on && y.built) {
            try {
                span_room(y, y.count + 1);
                ++y.count;
                span_touch(s, y.count - 1);
            } catch (const std::bad_alloc&) {
                y.on = false;
            }
        }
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

// trap_contains on copies of the edges' ends (u and v of each side node and
// its next node) and of r's u and v, with u finite, evaluated in full so
// that it does not branch.
bool copied_trap_contains(const double (&e)[2][4], double u, double v) {
    const double* l = e[0];
    const double* r = e[1];
    const double llo = l[0] < l[2] ? l[0] : l[2], lhi = l[0] < l[2] ? l[2] : l[0];
    const double rlo = r[0] < r[2] ? r[0] : r[2], rhi = r[0] < r[2] ? r[2] : r[0];
    const double lside = (l[2] - l[0]) * (v - l[1]) - (l[3] - l[1]) * (u - l[0]);
    const double rside = (r[2] - r[0]) * (v - r[1]) - (r[3] - r[1]) * (u - r[0]);
    // Inside the left edge: right of its u range, or in it and right of it.
    const bool left = (u > lhi) | ((u >= llo) & (lside < 0));
    // Inside the right edge: left of its u range, or in it and left of it.
    const bool right = (u < rlo) | ((u <= rhi) & (rside < 0));
    return left & right;
}

// Takes every trapezoid's edges at the first look-up; false when memory
// ran out.
bool span_build(Sweep* s) {
    SpanIndex& x = s->index->span;
    const int n = xar_count(s->traps);
    try {
        span_room(x, n);
    } catch (const std::bad_alloc&) {
        x.on = false;
        return false;
    }
    std::fill(x.bits.begin(), x.bits.end(), 0);
    for (SpanIndex::Entry& e : x.entries) {
        e.first = 1;
        e.last = 0;
    }
    x.umin = s->umin;
    const double width = s->umax - s->umin;
    x.scale = width > 0 && std::isfinite(width) ? SpanIndex::kColumns / width : 0;
    x.count = n;
    x.built = true;
    for (int i = 0; i < n; ++i) {
        span_touch(s, i);
    }
    return true;
}

Trapezoid* find_containing(Sweep* s, const tri_node* r) {
    TrapIndex& ix = *s->index;
    SpanIndex& x = ix.span;
    if (ix.on && x.on && (x.built || span_build(s))) {
        if (x.count == 0) {
            return nullptr;  // no columns are made before the first trapezoid
        }
        const double u = U(r), v = V(r);
        const uint64_t* column = &x.bits[static_cast<size_t>(span_column(x, u))];
        const size_t words = (static_cast<size_t>(x.count) + 63) / 64;
        for (size_t w = 0; w < words; ++w) {
            for (uint64_t in = column[w * SpanIndex::kColumns]; in; in &= in - 1) {
                const size_t i = w * 64 + static_cast<size_t>(__builtin_ctzll(in));
                const SpanIndex::Entry& e = x.entries[i];
                if (copied_trap_contains(e.e, u, v)) {
                    return &s->traps[i];
                }
            }
        }
        return nullptr;
    }
    int n = xar_count(s->traps);
    for (int i = 0; i < n; ++i) {
        if (trap_contains(s->traps[i], r)) {
            return &s->traps[i];
        }
    }
    return nullptr;
}

void unlink_node(Sweep* s, tri_node* r) {
    r->prev->next = r->next;
    r->next->prev = r->prev;
    edge_moved(s, r->prev);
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
                unlink_node(s, r);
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
                    unlink_node(s, r);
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
            unlink_node(s, r);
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
    // A triangulation started from the caller's function gets its own index.
    thread_local TrapIndex kept;
    TrapIndex fresh;
    s.index = kept.busy ? &fresh : &kept;
    s.index->busy = true;
    s.uFinite = sort_nodes(nodes, count, &s.index->sort, &s.umin, &s.umax);
    s.duplicates = tri_snap_levels(nodes, count, &s.index->sort);
    for (int i = 0; i < count; ++i) {
        nodes[i]->order = i;
        removed[i] = false;
    }
    share_repeated_orders(nodes, count);
    s.nodes = count;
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
