#pragma once
// Area runtime: partial-order sort: items ordered by a pairwise relation with
// strengths, cycles found (optionally recorded) and cut at their weakest edge;
// and an in-place sort by a pairwise order that gives up on any cycle.

struct pfa;

// Relation codes: bits 5-9 describe i-before-j, bits 10-14 j-before-i. In
// each 5-bit field the low 4 bits are the strength, 0x10 the propagate flag.
constexpr int ORDER_NONE = 0;
constexpr int ORDER_WEAK = 1;         // "S" in dumps
constexpr int ORDER_REGULAR = 2;      // "R"
constexpr int ORDER_HARD = 4;         // "H"
constexpr int ORDER_UNBREAKABLE = 8;  // "U"
constexpr int ORDER_STRENGTH_MASK = 0xF;
constexpr int ORDER_PROPAGATE = 0x10;
constexpr int ORDER_FIELD_MASK = 0x1F;
constexpr int ORDER_I_BEFORE_J = 32;    // multiplier of the i-before-j field
constexpr int ORDER_J_BEFORE_I = 1024;  // multiplier of the j-before-i field
// The result when cycles of unbreakable edges leave items unplaced.
constexpr int PARTIAL_ORDER_UNRESOLVED = 106;
// A node's n_unplaced_parents once it is placed.
constexpr int SORTPARTL_PLACED = -10;

using partial_order_relation_fn = int (*)(void* base, int i, int j, void* user);
using partial_order_priority_fn = int (*)(void* base, int a, int b, void* user);
using partial_order_cut_compare_fn = int (*)(void* base, int from1, int to1, int from2, int to2,
                                             void* user);
using pairwise_order_fn = int (*)(const void* a, const void* b, void* user);

struct sortpartl_edge {
    int target;  // -1 once cut
    int flags;   // the relation's 5-bit field
};

struct sortpartl_node {
    sortpartl_edge* edges;  // expandable array
    void* item;
    int n_unplaced_parents;
    int depth;  // on the search stack, -1 when not
    int state;  // 0 unvisited, 1 on the stack, 2 finished, 3 list head
    int prev;
    int next;
};

struct sortpartl_cut {
    int circle;
    int from;
    int to;
};

// A record of the cycles found: each circle is an expandable array of node
// indices that starts at its smallest index and repeats it at the end.
struct SPOC {
    int** circles;        // expandable array of circles
    sortpartl_cut* cuts;  // expandable array
    int reserved;
};

// 0, or PARTIAL_ORDER_UNRESOLVED with *order_out null. *order_out is a getmem
// array of the n item pointers (null for n <= 0).
int get_partial_order_with_circles(void* base, int n, int item_size,
                                   partial_order_relation_fn relation,
                                   partial_order_priority_fn priority,
                                   partial_order_cut_compare_fn cut_compare, void* user,
                                   void* reserved, SPOC* circles, void*** order_out);
// 0 sorted in place, 1 a cycle was found and the data are unchanged.
int sort_by_pairwise_order(void* data, int n, int item_size, pairwise_order_fn compare, void* user);

void SPOC_create(SPOC** p);
void SPOC_free(SPOC** p);
int SPOC_count(const SPOC* p);
int SPOC_get_circle_count(const SPOC* p, int circle);
int SPOC_get_circle_item(const SPOC* p, int circle, int k);
// 0, or CT_E_NOT_FOUND (4) when the circle has no cut.
int SPOC_get_cut(const SPOC* p, int circle, int* from_out, int* to_out);

void sortpartl_dump_nodes(const sortpartl_node* nodes, int n, pfa* out);
void sortpartl_dump_to_file(const sortpartl_node* nodes, int n);
void sortpartl_dump_to_stdout(const sortpartl_node* nodes, int n);
void sortpartl_print_loops(const sortpartl_node* nodes, int n, int start);
