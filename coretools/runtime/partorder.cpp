// Partial-order sort with cycle cutting, and the in-place pairwise sort.
//
// Divisions, in order:
//   1. Direct edges from the pairwise relation, and the edge comparison
//   2. Cycle search (recording or cutting) and the cut of a cycle's weakest edge
//   3. Placing the nodes (scan and queue, or priority queue)
//   4. get_partial_order_with_circles, sort_by_pairwise_order
//   5. The circle record (SPOC)
//   6. Node dumps and loop printing

#include "coretools/partorder.h"

#include "coretools/ctsort.h"
#include "coretools/ctstatus.h"
#include "coretools/pfa.h"
#include "coretools/pqueue.h"
#include "coretools/report.h"
#include "coretools/spg.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <cstdint>
#include <vector>

namespace {

// An edge's flags can carry other bits beside the strength, such as ORDER_PROPAGATE, so they are
// masked off before strengths are compared.
int fieldStrength(int field) { return field & ORDER_STRENGTH_MASK; }

// One step of the current search path: a node and the index of the edge being followed out of it.
struct StackEntry {
    int node;
    int edge;
};

// The state shared by edge building, cycle search and placing. An edge from one node to another
// means that the first has to be placed earlier.
struct Sorter {
    void* base;
    int n;
    partial_order_cut_compare_fn cutCompare;
    void* user;
    sortpartl_node* nodes;  // n + 1: the last is the list head
    std::vector<StackEntry> stack;
    SPOC* record;  // circles are recorded here when set
    int walkNext;  // the walk's next node; moves on when that node leaves
};

// Each edge counts once in its target's parent count. Cutting or using up an edge must lower that
// count again, or the target would never become free.
void addEdge(Sorter& s, int from, int to, int flags) {
    const sortpartl_edge edge{to, flags};
    xar_alloc_or_append(&s.nodes[from].edges, 1, &edge, sizeof(sortpartl_edge), 1);
    ++s.nodes[to].n_unplaced_parents;
}

// -1: A is the weaker and is cut; 1: B is cut; 0: the same edge.
int compareEdges(const Sorter& s, int a1, int a2, int sa, int b1, int b2, int sb) {
    // Strength decides first, and the caller's comparison is asked only when strengths are equal.
    if (sa != sb) {
        return sa < sb ? -1 : 1;
    }
    if (s.cutCompare) {
        const int r = s.cutCompare(s.base, a1, a2, b1, b2, s.user);
        if (r > 0) {
            return -1;
        }
        if (r < 0) {
            return 1;
        }
    }
    // The last resort is the node numbers, so the choice is repeatable: the edge with the larger
    // source is cut, then the one with the larger target. Between 2 to 5 and 4 to 1, the second
    // goes.
    if (a1 != b1) {
        return a1 > b1 ? -1 : 1;
    }
    if (a2 != b2) {
        return a2 > b2 ? -1 : 1;
    }
    return 0;
}

void recordCircle(SPOC* record, const int* cycle, int length) {
    if (!record) {
        return;
    }
    // The circle is turned to start at its smallest node, so it reads the same wherever the search
    // entered it.
    int first = 0;
    for (int k = 1; k < length; ++k) {
        if (cycle[k] < cycle[first]) {
            first = k;
        }
    }
    // The first node is repeated at the end, so nodes 4, 2, 7 are stored as 2, 7, 4, 2. The array
    // then belongs to the record and is freed by SPOC_free.
    int* circle = nullptr;
    for (int k = 0; k <= length; ++k) {
        const int node = cycle[(first + k) % length];
        xar_alloc_or_append(&circle, 1, &node, sizeof(int), 1);
    }
    xar_alloc_or_append(&record->circles, 1, &circle, sizeof(int*), 1);
}

void buildDirectEdges(Sorter& s, partial_order_relation_fn relation, SPOC* record) {
    bool propagate = false;
    for (int i = 0; i < s.n; ++i) {
        // The relation is asked once per pair, with i below j, and one answer covers both
        // directions.
        for (int j = i + 1; j < s.n; ++j) {
            const int code = relation(s.base, i, j, s.user);
            // The code packs two fields, one for each direction. The division moves a field down
            // to the lowest bits and the mask cuts off the rest.
            const int f1 = (code / ORDER_I_BEFORE_J) & ORDER_FIELD_MASK;
            const int f2 = (code / ORDER_J_BEFORE_I) & ORDER_FIELD_MASK;
            propagate = propagate || ((f1 | f2) & ORDER_PROPAGATE) != 0;
            const int s1 = fieldStrength(f1), s2 = fieldStrength(f2);
            if (s1 == ORDER_UNBREAKABLE && s2 == ORDER_UNBREAKABLE) {
                dbg_err_info("sortpartl_set_direct_refs",
                             "unbreakable loop found -- between %d and %d", i, j);
                // Both edges go in although they contradict each other. Neither can be cut, so
                // these two nodes are never placed and the sort ends as unresolved.
                addEdge(s, i, j, f1);
                addEdge(s, j, i, f2);
            } else if (s1 == 0 || s2 == 0) {
                // At most one direction is asked for here. If both strengths are 0, the pair is
                // unrelated and gets no edge.
                if (s1 > s2) {
                    addEdge(s, i, j, f1);
                } else if (s2 > s1) {
                    addEdge(s, j, i, f2);
                }
            } else {
                // Two contradicting wishes form a circle of two nodes. It is settled at once by
                // adding only the winning edge, so the later search cannot find it and it has to
                // be recorded here. A weak wish on either side keeps it out of the record.
                if (s1 > ORDER_WEAK && s2 > ORDER_WEAK && record) {
                    const int cycle[2] = {i, j};
                    recordCircle(record, cycle, 2);
                }
                // A negative result means that the edge from i to j loses, so the opposite one is
                // added.
                if (compareEdges(s, i, j, s1, j, i, s2) < 0) {
                    addEdge(s, j, i, f2);
                } else {
                    addEdge(s, i, j, f1);
                }
            }
        }
    }
    if (propagate) {
        dbg_err_order_debug("get_partial_order_with_circles",
                            "ORDER_PROPAGATE not implemented yet");
    }
}

void unlinkNode(Sorter& s, int v) {
    sortpartl_node& node = s.nodes[v];
    // The walk in searchCycles may be about to step to this node, so its next step is moved on
    // before the links are wiped.
    if (s.walkNext == v) {
        s.walkNext = node.next;
    }
    s.nodes[node.prev].next = node.next;
    s.nodes[node.next].prev = node.prev;
    node.prev = node.next = -1;
}

const sortpartl_edge& stackEdge(const Sorter& s, int depth) {
    return s.nodes[s.stack[depth].node].edges[s.stack[depth].edge];
}

// 1 when the chosen edge was cut, 2 when only unbreakable edges were found.
int cutWeakestEdge(Sorter& s, int from, int length, int circle) {
    int choice = from;
    // The cycle's edges lie on the stack from depth from to from + length - 1. The weakest so far
    // is compared with each further one and replaced when it is the stronger.
    for (int d = from + 1; d < from + length; ++d) {
        const sortpartl_edge& a = stackEdge(s, choice);
        const sortpartl_edge& b = stackEdge(s, d);
        if (compareEdges(s, s.stack[choice].node, a.target, fieldStrength(a.flags), s.stack[d].node,
                         b.target, fieldStrength(b.flags)) == 1) {
            choice = d;
        }
    }
    sortpartl_edge& edge = s.nodes[s.stack[choice].node].edges[s.stack[choice].edge];
    if (fieldStrength(edge.flags) == ORDER_UNBREAKABLE) {
        dbg_err_info("sortpartl_select_edge_to_cut",
                     "unable to cut loop -- only unbreakable edges found");
        return 2;
    }
    const int target = edge.target;
    // The edge is marked with -1 and not removed, because the stack and the loops in visit hold
    // edge indexes that would shift. Code that walks the edges has to skip negative targets.
    edge.target = -1;
    if (s.nodes[target].n_unplaced_parents == 0) {
        dbg_err_crash("sortpartl_decr_n_unplaced_parents", "Inconsistency in parent count");
    } else {
        --s.nodes[target].n_unplaced_parents;
    }
    if (circle >= 0 && s.record) {
        const sortpartl_cut cut{circle, s.stack[choice].node, target};
        xar_alloc_or_append(&s.record->cuts, 1, &cut, sizeof(sortpartl_cut), 1);
    }
    return 1;
}

int closeLoop(Sorter& s, int v, int d, bool recording) {
    // The node is already on the path, and its depth shows where the cycle begins. With 3, 5, 8 on
    // the stack and an edge from 8 back to 5, d is 3 and dv is 1, so the cycle is 5, 8 with length
    // 2.
    const int dv = s.nodes[v].depth;
    int length = -1;
    if (dv >= 0 && dv <= d - 1 && s.stack[dv].node == v) {
        length = d - dv;
    } else {
        dbg_err_crash("sortpartl_close_stack_loop", "internal error");
    }
    // Edges are only made between different nodes, so a shorter cycle means that the stack is
    // damaged.
    if (length < 2) {
        dbg_err_crash("sortpartl_find_cut_loop_recur", "X- invalid %d-node circle!", length);
        return 0;
    }
    int circle = -1;
    if (s.record) {
        bool weak = false;
        std::vector<int> cycle(length);
        for (int k = 0; k < length; ++k) {
            cycle[k] = s.stack[dv + k].node;
            // One weak edge is enough to leave the whole circle out of the record.
            weak = weak || fieldStrength(stackEdge(s, dv + k).flags) == ORDER_WEAK;
        }
        if (!weak) {
            // The index is read before the append, so it is the place the new circle is about to
            // take.
            circle = xar_count(s.record->circles);
            recordCircle(s.record, cycle.data(), length);
        }
    }
    if (recording) {
        return 3;
    }
    return cutWeakestEdge(s, dv, length, circle);
}

// 0 nothing, 1 an edge was cut, 2 a cycle could not be cut, 3 a cycle recorded.
int visit(Sorter& s, int v, int d, bool recording) {
    sortpartl_node& node = s.nodes[v];
    // State 0 is not searched, 1 is on the current path and 2 is finished. A finished node needs
    // no second search, while meeting one on the path closes a cycle.
    if (node.state == 2) {
        return 0;
    }
    if (node.state == 1) {
        return closeLoop(s, v, d, recording);
    }
    // Nodes on the path are all different, so it can never hold more than n of them.
    if (d >= s.n) {
        dbg_err_crash("find_cut_loop_recur", "stack handling error");
        return 0;
    }
    node.state = 1;
    node.depth = d;
    s.stack[d].node = v;
    int result = 0;
    const int count = xar_count(node.edges);
    for (int e = 0; e < count && result == 0; ++e) {
        const int target = node.edges[e].target;
        if (target < 0) {
            continue;
        }
        s.stack[d].edge = e;
        result = visit(s, target, d + 1, recording);
        // The loop goes on after a recorded cycle, and also when the cut edge is the one just
        // followed, since the path down to this node is still whole. If the cut was further up,
        // the path is broken and the search has to unwind to that edge.
        if (result == 3 || (result == 1 && node.edges[e].target < 0)) {
            result = 0;
        }
    }
    s.stack[d] = {-1, -1};
    node.depth = -1;
    // A node left because of a cut higher up may have unsearched edges, so it returns to state 0
    // and stays listed for a later pass. Otherwise it is finished and leaves the list.
    if (result == 1) {
        node.state = 0;
    } else {
        node.state = 2;
        unlinkNode(s, v);
    }
    return result;
}

void searchCycles(Sorter& s, bool recording) {
    if (recording && !s.record) {
        dbg_err_crash("sortpartl_resolve_circular_refs", "Invalid Input");
        return;
    }
    const int head = s.n;
    // Sets up a circular list of all unsearched nodes with node n as its head. The head gets state
    // 3, which no real node has. Everything is reset, so the function can run twice on the same
    // nodes.
    for (int v = 0; v <= s.n; ++v) {
        s.nodes[v].state = v == head ? 3 : 0;
        s.nodes[v].depth = -1;
        s.nodes[v].prev = v == 0 ? head : v - 1;
        s.nodes[v].next = v == head ? 0 : v + 1;
    }
    s.nodes[head].prev = s.n - 1;
    s.stack.assign(s.n + 1, StackEntry{-1, -1});
    // A bound on the passes over the list, so that an inconsistent state ends in a report and not
    // in an endless loop. For 4 nodes it is 12. The wide type keeps the product from overflowing.
    const long long limit = static_cast<long long>(s.n) * (s.n + 1) / 2 + 2;
    long long passes = 0;
    int current = s.nodes[head].next;
    while (s.nodes[head].next != head) {
        if (current == head) {
            if (++passes >= limit) {
                dbg_err_crash("sortpartl_resolve_circular_refs", "bug found");
                return;
            }
            current = s.nodes[head].next;
            continue;
        }
        // Noted before the search, because visit may remove several nodes from the list, this
        // successor among them. unlinkNode then moves walkNext along.
        s.walkNext = s.nodes[current].next;
        if (s.nodes[current].state != 0) {
            dbg_err_crash("sortpartl_resolve_circular_refs", "invalid list of unsearched nodes");
            unlinkNode(s, current);
        } else {
            visit(s, current, 0, recording);
        }
        current = s.walkNext;
    }
}

// What byPriority needs to call the caller's function. It lives on the stack of placeNodes, so the
// queue must not outlast that call.
struct PlaceQueue {
    void* base;
    partial_order_priority_fn priority;
    void* user;
};

int byPriority(void* user, intptr_t a, intptr_t b) {
    const auto* q = static_cast<const PlaceQueue*>(user);
    const int r = q->priority(q->base, static_cast<int>(a), static_cast<int>(b), q->user);
    if (r != 0) {
        return r;
    }
    // Equal priorities fall back to the input order.
    return a < b ? -1 : (a > b ? 1 : 0);
}

int placeNodes(Sorter& s, partial_order_priority_fn priority, void* user, void** order) {
    PlaceQueue context{s.base, priority, user};
    pqueue* queue = pqueue_create(priority ? byPriority : nullptr, &context, s.n / 3 + 1, 0);
    // Without a priority function this is the last index reached by the scan. With one it is set
    // to n, so that each node goes through the queue as soon as it is free.
    int scan = -1;
    int placed = 0;
    if (priority) {
        scan = s.n;
        for (int v = 0; v < s.n; ++v) {
            if (s.nodes[v].n_unplaced_parents == 0) {
                pqueue_push(queue, v);
            }
        }
    }
    for (;;) {
        int v = -1;
        if (!pqueue_is_empty(queue)) {
            v = static_cast<int>(pqueue_pop(queue));
            if (v >= scan) {
                dbg_err_crash("sortpartl_get_next_unplaced_node", "priority queue looks bad");
            }
        } else if (!priority) {
            // Free nodes are taken in input order. A node passed over here still has parents and
            // comes back through the queue when the last of them is placed.
            for (int k = scan + 1; k < s.n; ++k) {
                if (s.nodes[k].n_unplaced_parents == 0) {
                    v = k;
                    break;
                }
            }
            if (v >= 0) {
                scan = v;
            }
        }
        if (v < 0) {
            break;
        }
        sortpartl_node& node = s.nodes[v];
        if (node.n_unplaced_parents != 0) {
            dbg_err_crash("sortpartl_order_items", "unvalid next node");
            continue;
        }
        order[placed++] = node.item;
        node.n_unplaced_parents = SORTPARTL_PLACED;
        const int count = xar_count(node.edges);
        for (int e = 0; e < count; ++e) {
            const int target = node.edges[e].target;
            // Only nodes behind the scan are queued, since the scan will meet the others itself.
            // With three nodes and an edge from 2 to 0, the scan places 1 and 2, then 0 is queued,
            // giving 1, 2, 0.
            if (target >= 0 && --s.nodes[target].n_unplaced_parents == 0 && target < scan) {
                pqueue_push(queue, target);
            }
        }
    }
    pqueue_free(&queue);
    // Less than n when a cycle is left, because its nodes never lose their last parent.
    return placed;
}

}  // namespace

// The items are not moved. The result is an array of n pointers into base, which the caller has to
// free. On failure, or with n of 0 or less, the output is null.
int get_partial_order_with_circles(void* base, int n, int item_size,
                                   partial_order_relation_fn relation,
                                   partial_order_priority_fn priority,
                                   partial_order_cut_compare_fn cut_compare, void* user,
                                   void* /*reserved*/, SPOC* circles, void*** order_out) {
    if (!order_out) {
        return 0;
    }
    *order_out = nullptr;
    if (n <= 0) {
        return 0;
    }
    auto** order = static_cast<void**>(getmem(sizeof(void*) * static_cast<size_t>(n)));
    if (n == 1) {
        order[0] = base;
        *order_out = order;
        return 0;
    }
    Sorter s{base, n, cut_compare, user, nullptr, {}, circles, -1};
    // One node more than there are items, for the list head. Only the item pointers are filled in
    // below, so the edge arrays and parent counts rely on getmem returning zeroed memory.
    s.nodes = static_cast<sortpartl_node*>(getmem(sizeof(sortpartl_node) * (n + 1)));
    for (int v = 0; v < n; ++v) {
        s.nodes[v].item = static_cast<char*>(base) + static_cast<ptrdiff_t>(v) * item_size;
    }
    buildDirectEdges(s, relation, circles);
    // Recording runs first, on the uncut graph, so the circles are noted before any edge is lost.
    // The record is then cleared from the sorter so that the cutting search does not add them
    // again.
    if (circles) {
        searchCycles(s, true);
    }
    s.record = nullptr;
    searchCycles(s, false);
    int result = 0;
    if (placeNodes(s, priority, user, order) < n) {
        dbg_err_order_debug("get_partial_order_with_circles", "unable to resolve all circles");
        rlsmem(order);
        result = PARTIAL_ORDER_UNRESOLVED;
    } else {
        *order_out = order;
    }
    for (int v = 0; v < n; ++v) {
        xar_free(&s.nodes[v].edges);
    }
    rlsmem(s.nodes);
    return result;
}

// Sorts the items in place. A cycle in the answers gives 1 and leaves the data untouched, since
// items are rearranged only when a full order exists.
int sort_by_pairwise_order(void* data, int n, int item_size, pairwise_order_fn compare,
                           void* user) {
    if (n < 2) {
        return 0;
    }
    struct Item {
        void* item;
        std::vector<int> children;
        int parents = 0;
        bool placed = false;
    };
    std::vector<Item> items(n);
    for (int p = 0; p < n; ++p) {
        items[p].item = static_cast<char*>(data) + static_cast<ptrdiff_t>(p) * item_size;
    }
    for (int p = 0; p < n; ++p) {
        for (int q = p + 1; q < n; ++q) {
            // Each pair is asked once, and 0 means no preference. The answers need not be
            // transitive, as every one is kept as its own edge.
            const int r = compare(items[p].item, items[q].item, user);
            if (r < 0) {
                items[p].children.push_back(q);
                ++items[q].parents;
            } else if (r > 0) {
                items[q].children.push_back(p);
                ++items[p].parents;
            }
        }
    }
    std::vector<void*> order;
    order.reserve(n);
    bool progress = true;
    while (progress && static_cast<int>(order.size()) < n) {
        progress = false;
        // An item freed by an earlier one is placed in the same pass if it comes later, otherwise
        // in the next. If item 2 must precede item 0, the result is 1, 2, 0.
        for (Item& it : items) {
            if (!it.placed && it.parents == 0) {
                order.push_back(it.item);
                it.placed = true;
                progress = true;
                for (int c : it.children) {
                    --items[c].parents;
                }
            }
        }
    }
    // A pass that placed nothing while items remain means that they wait for each other in a
    // cycle.
    if (static_cast<int>(order.size()) < n) {
        return 1;
    }
    ORDER_ARRAY(n, data, order.data(), item_size);
    return 0;
}

void SPOC_free(SPOC** p) {
    if (!p || !*p) {
        return;
    }
    // The inner arrays have to go before the array that holds their pointers.
    const int count = xar_count((*p)->circles);
    for (int k = 0; k < count; ++k) {
        xar_free(&(*p)->circles[k]);
    }
    xar_free(&(*p)->circles);
    xar_free(&(*p)->cuts);
    rlsmem(*p);
    *p = nullptr;
}

void SPOC_create(SPOC** p) {
    // An existing record is freed first, so the pointer passed in must be null or a live record,
    // never uninitialised.
    SPOC_free(p);
    *p = static_cast<SPOC*>(getmem(sizeof(SPOC)));
}

int SPOC_count(const SPOC* p) { return p ? xar_count(p->circles) : 0; }

int SPOC_get_circle_count(const SPOC* p, int circle) {
    if (circle < 0 || circle >= SPOC_count(p)) {
        dbg_err_crash("SPOC_get_circle_count", "Wrong Input");
        return 0;
    }
    // The repeated first node is included, so a circle of three nodes gives 4.
    return xar_count(p->circles[circle]);
}

int SPOC_get_circle_item(const SPOC* p, int circle, int k) {
    if (circle < 0 || circle >= SPOC_count(p) || k < 0 || k >= xar_count(p->circles[circle])) {
        dbg_err_crash("SPOC_get_circle_item", "Wrong Input");
        return -1;
    }
    return p->circles[circle][k];
}

// Returns the first cut noted for the circle. If there is none, the outputs are left as they were.
int SPOC_get_cut(const SPOC* p, int circle, int* from_out, int* to_out) {
    const int count = p ? xar_count(p->cuts) : 0;
    for (int k = 0; k < count; ++k) {
        if (p->cuts[k].circle == circle) {
            if (from_out) {
                *from_out = p->cuts[k].from;
            }
            if (to_out) {
                *to_out = p->cuts[k].to;
            }
            return 0;
        }
    }
    return CT_E_NOT_FOUND;
}

namespace {
const char* strengthLetter(int flags) {
    switch (fieldStrength(flags)) {
        case ORDER_WEAK:
            return "S";
        case ORDER_REGULAR:
            return "R";
        case ORDER_HARD:
            return "H";
        case ORDER_UNBREAKABLE:
            return "U";
        default:
            return "?";
    }
}

// Follows edges depth first and prints each path that returns to the start. Nodes stay marked
// after the search backs out, so each is expanded once and the output need not contain every loop.
void walkLoops(const sortpartl_node* nodes, int start, int v, std::vector<int>& path,
               std::vector<char>& seen) {
    const int count = xar_count(nodes[v].edges);
    for (int e = 0; e < count; ++e) {
        const int t = nodes[v].edges[e].target;
        if (t < 0) {
            continue;
        }
        // Tested before the seen mark, because the start node is marked from the beginning and
        // would otherwise never close a loop.
        if (t == start) {
            spg_printf("Found a loop for %d!  Length = %d:\n", start,
                       static_cast<int>(path.size()));
            for (int p : path) {
                spg_printf("   %d\n", p);
            }
            spg_printf("   %d\n", start);
            spg_printf("\n");
        } else if (!seen[t]) {
            seen[t] = 1;
            path.push_back(t);
            walkLoops(nodes, start, t, path, seen);
            path.pop_back();
        }
    }
}
}  // namespace

void sortpartl_dump_nodes(const sortpartl_node* nodes, int n, pfa* out) {
    for (int v = 0; v < n; ++v) {
        pfa_fprintf(out, "Node %-7d: depth %d, n_u_p %d\n", v, nodes[v].depth,
                    nodes[v].n_unplaced_parents);
        pfa_fprintf(out, "     %-7s  ", " ");
        const int count = xar_count(nodes[v].edges);
        for (int e = 0; e < count; ++e) {
            // A cut edge still shows its letter, followed by the target -1.
            pfa_fprintf(out, "%s%d ", strengthLetter(nodes[v].edges[e].flags),
                        nodes[v].edges[e].target);
        }
        pfa_fprintf(out, "\n");
    }
}

void sortpartl_dump_to_file(const sortpartl_node* nodes, int n) {
    pfa* out = pfa_open_name_auto("nodelist.dat", "w");
    if (!out) {
        spg_printf("Can't open file, exiting\n");
        return;
    }
    sortpartl_dump_nodes(nodes, n, out);
    pfa_close(out);
}

void sortpartl_dump_to_stdout(const sortpartl_node* nodes, int n) {
    sortpartl_dump_nodes(nodes, n, pfa_get_stdout());
}

void sortpartl_print_loops(const sortpartl_node* nodes, int n, int start) {
    if (!nodes || start < 0 || start >= n) {
        return;
    }
    std::vector<int> path{start};
    // The marks and the path both begin with the start node, so a loop is printed from there and
    // ends with it again.
    std::vector<char> seen(n, 0);
    seen[start] = 1;
    walkLoops(nodes, start, start, path, seen);
}
