// The partial-order sort: the documented cycles and their cuts, the circle
// record, unbreakable loops, acyclic relations against networkx's
// lexicographical topological sort (a real python3 process), priorities,
// the in-place pairwise sort and the node dumps.

#include "coretools/partorder.h"

#include "ct_reports.h"

#include "childrun.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using cttest::ReportCapture;

// Pairwise strengths: before[{a, b}] is the strength of a-before-b.
struct Relation {
    std::map<std::pair<int, int>, int> before;
    // Counts the questions asked by the sort. Nothing resets it, so a test that checks it needs a
    // fresh Relation.
    int calls = 0;
};

// Works on the indices alone and ignores the items, whose values therefore do not matter in these
// tests.
int relationOf(void*, int i, int j, void* user) {
    auto* r = static_cast<Relation*>(user);
    ++r->calls;
    auto field = [r](int a, int b) {
        auto it = r->before.find({a, b});
        return it == r->before.end() ? 0 : it->second;
    };
    // Both directions travel in one int, each in a field of its own. With only 0 before 1 at
    // strength 2, asking for (0, 1) gives 2 * ORDER_I_BEFORE_J and asking for (1, 0) gives 2 *
    // ORDER_J_BEFORE_I.
    return field(i, j) * ORDER_I_BEFORE_J + field(j, i) * ORDER_J_BEFORE_I;
}

// The order as item indices; empty when there is no order array.
std::vector<int> sortIndices(std::vector<int>& items, Relation& rel, int* result,
                             SPOC* record = nullptr, partial_order_priority_fn priority = nullptr,
                             partial_order_cut_compare_fn cut = nullptr) {
    void** order = nullptr;
    *result =
        get_partial_order_with_circles(items.data(), static_cast<int>(items.size()), sizeof(int),
                                       relationOf, priority, cut, &rel, nullptr, record, &order);
    std::vector<int> out;
    if (order) {
        for (size_t k = 0; k < items.size(); ++k) {
            // The order holds pointers into items, so the distance from the start is the index.
            out.push_back(static_cast<int>(static_cast<int*>(order[k]) - items.data()));
        }
        // The order array belongs to the caller, the items in it do not.
        rlsmem(order);
    }
    return out;
}

// A circle names its first node again at the end, so a cycle of three nodes gives four entries.
std::vector<int> circleOf(const SPOC* record, int c) {
    std::vector<int> out;
    for (int k = 0; k < SPOC_get_circle_count(record, c); ++k) {
        out.push_back(SPOC_get_circle_item(record, c, k));
    }
    return out;
}

TEST(PartialOrder, ThreeCycleCutAtItsWeakestEdge) {
    std::vector<int> items(3);
    Relation rel;
    // The edge from 2 to 0 has strength 1 against 2 for the others. Cutting it leaves 0 before 1
    // before 2.
    rel.before = {{{0, 1}, 2}, {{1, 2}, 2}, {{2, 0}, 1}};
    SPOC* record = nullptr;
    SPOC_create(&record);
    int result = -1;
    EXPECT_EQ(sortIndices(items, rel, &result, record), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(result, 0);
    // Three items make three pairs, so each pair is asked for once and the answer must cover both
    // directions.
    EXPECT_EQ(rel.calls, 3);           // n(n - 1)/2
    EXPECT_EQ(SPOC_count(record), 0);  // the circle holds a weak edge
    SPOC_free(&record);
    EXPECT_EQ(record, nullptr);
}

TEST(PartialOrder, EqualStrengthsCutTheEdgeFromTheLargerIndex) {
    std::vector<int> items(3);
    Relation rel;
    // All three edges tie at 2, so the strength cannot decide. The edge from 2 to 0 starts at the
    // largest index and is the one cut.
    rel.before = {{{0, 1}, 2}, {{1, 2}, 2}, {{2, 0}, 2}};
    SPOC* record = nullptr;
    SPOC_create(&record);
    int result = -1;
    EXPECT_EQ(sortIndices(items, rel, &result, record), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(result, 0);
    ASSERT_EQ(SPOC_count(record), 1);
    EXPECT_EQ(circleOf(record, 0), (std::vector<int>{0, 1, 2, 0}));
    int from = -1, to = -1;
    EXPECT_EQ(SPOC_get_cut(record, 0, &from, &to), 4);  // the record is not cut with
    SPOC_free(&record);

    // Starting the same cycle elsewhere changes nothing: 2->0 is still cut.
    rel.before = {{{1, 2}, 2}, {{2, 0}, 2}, {{0, 1}, 2}};
    EXPECT_EQ(sortIndices(items, rel, &result), (std::vector<int>{0, 1, 2}));
}

// Prefers the edge from 0 to 1, which the sort would not choose by itself. With that edge cut, the
// order starts at 1 and ends at 0.
int preferCuttingIntoOne(void*, int, int to1, int, int to2, void*) {
    return (to1 == 1) - (to2 == 1);  // positive: cut the first
}

TEST(PartialOrder, CutCompareBreaksTiesBetweenEqualEdges) {
    std::vector<int> items(3);
    Relation rel;
    rel.before = {{{0, 1}, 2}, {{1, 2}, 2}, {{2, 0}, 2}};
    int result = -1;
    EXPECT_EQ(sortIndices(items, rel, &result, nullptr, nullptr, preferCuttingIntoOne),
              (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(result, 0);
}

TEST(PartialOrder, TwoNodeCyclesKeepTheStrongerDirection) {
    std::vector<int> items(2);
    Relation rel;
    // 1 before 0 has strength 4 and beats the opposite 2, so the items change places. Neither edge
    // is weak, so the circle is recorded.
    rel.before = {{{0, 1}, 2}, {{1, 0}, 4}};
    SPOC* record = nullptr;
    SPOC_create(&record);
    int result = -1;
    EXPECT_EQ(sortIndices(items, rel, &result, record), (std::vector<int>{1, 0}));
    ASSERT_EQ(SPOC_count(record), 1);
    EXPECT_EQ(circleOf(record, 0), (std::vector<int>{0, 1, 0}));

    // An inconsistent relation (both ways at the same strength) keeps the
    // edge from the smaller index.
    rel.before = {{{0, 1}, 2}, {{1, 0}, 2}};
    EXPECT_EQ(sortIndices(items, rel, &result), (std::vector<int>{0, 1}));
    EXPECT_EQ(result, 0);
    SPOC_free(&record);
}

TEST(PartialOrder, UnbreakableLoopsLeaveNoOrder) {
    ReportCapture reports;
    std::vector<int> items(2);
    Relation rel;
    // Strength 8 must never be cut. With it in both directions there is no order array, and the
    // loop is already found while the direct references are set up.
    rel.before = {{{0, 1}, 8}, {{1, 0}, 8}};
    int result = -1;
    EXPECT_TRUE(sortIndices(items, rel, &result).empty());
    EXPECT_EQ(result, PARTIAL_ORDER_UNRESOLVED);
    const std::string out = reports.take();
    EXPECT_NE(out.find("sortpartl_set_direct_refs:  unbreakable loop found -- between 0 and 1"),
              std::string::npos)
        << out;

    std::vector<int> four(4);
    // The edge from 3 to 0 could be cut but only leads into the loop, so cutting it would not
    // help. A loop of three nodes is noticed later than one of two, when an edge to cut is
    // selected.
    rel.before = {{{0, 1}, 8}, {{1, 2}, 8}, {{2, 0}, 8}, {{3, 0}, 2}};
    EXPECT_TRUE(sortIndices(four, rel, &result).empty());
    EXPECT_EQ(result, PARTIAL_ORDER_UNRESOLVED);
    EXPECT_TRUE(reports.reported("sortpartl_select_edge_to_cut",
                                 "unable to cut loop -- only unbreakable edges found"));
}

TEST(PartialOrder, SmallAndUnrelatedInputs) {
    Relation rel;
    int result = -1;
    std::vector<int> items(5);
    // Without any relation the items keep their given order.
    EXPECT_EQ(sortIndices(items, rel, &result), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(result, 0);

    int one = 7;
    void** order = nullptr;
    // Even a single item gets an allocated order array, which has to be freed.
    EXPECT_EQ(get_partial_order_with_circles(&one, 1, sizeof(int), relationOf, nullptr, nullptr,
                                             &rel, nullptr, nullptr, &order),
              0);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order[0], &one);
    rlsmem(order);
    // Any pointer that is not null will do: it is never followed and only shows that the call with
    // no items sets the order to null itself.
    order = reinterpret_cast<void**>(&one);
    EXPECT_EQ(get_partial_order_with_circles(&one, 0, sizeof(int), relationOf, nullptr, nullptr,
                                             &rel, nullptr, nullptr, &order),
              0);
    EXPECT_EQ(order, nullptr);
}

TEST(PartialOrder, CircleRecordAccessors) {
    ReportCapture reports;
    std::vector<int> items(2);
    Relation rel;
    rel.before = {{{0, 1}, 4}, {{1, 0}, 2}};
    SPOC* record = nullptr;
    SPOC_create(&record);
    int result = -1;
    sortIndices(items, rel, &result, record);
    ASSERT_EQ(SPOC_get_circle_count(record, 0), 3);
    // The circle is 0, 1, 0 with the valid positions 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(SPOC_get_circle_item(record, 0, 3), -1);
    EXPECT_TRUE(reports.reported("SPOC_get_circle_item", "Wrong Input"));
    EXPECT_EQ(SPOC_get_circle_count(record, 1), 0);
    EXPECT_TRUE(reports.reported("SPOC_get_circle_count", "Wrong Input"));
    // A null record counts as one without circles.
    EXPECT_EQ(SPOC_count(nullptr), 0);
    SPOC_create(&record);  // a fresh, empty record
    EXPECT_EQ(SPOC_count(record), 0);
    SPOC_free(&record);
}

// Random relations that follow a hidden order, so they have no cycle, at
// random strengths and sometimes only weakly reversed.
Relation randomAcyclic(int n, std::mt19937& rng, std::vector<std::pair<int, int>>* edges) {
    std::vector<int> rank(n);
    for (int k = 0; k < n; ++k) {
        rank[k] = k;
    }
    std::shuffle(rank.begin(), rank.end(), rng);
    Relation rel;
    std::uniform_int_distribution<int> pick(0, 9);
    const int strengths[] = {1, 2, 4, 8};
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (pick(rng) >= 3) {
                continue;
            }
            // Each edge runs from the lower rank to the higher one, so no path can lead back. With
            // rank 5 for item 2 and rank 1 for item 4, the edge goes from 4 to 2.
            const int a = rank[i] < rank[j] ? i : j, b = a == i ? j : i;
            rel.before[{a, b}] = strengths[pick(rng) % 4];
            // The edges are also listed without their strengths, which the topological sort has no
            // use for.
            edges->push_back({a, b});
        }
    }
    return rel;
}

// networkx's lexicographical topological sort of each graph (smallest
// first, or largest first when descending), one python3 run for all.
struct Graph {
    // Needed besides the edges because nodes without any edge must appear in the order too.
    int n;
    std::vector<std::pair<int, int>> edges;
    bool descending;
};

std::vector<std::string> pythonOrders(const std::vector<Graph>& graphs) {
    std::vector<std::string> args;
    for (const Graph& g : graphs) {
        std::ostringstream arg;
        // Each graph becomes one argument: the number of nodes, the direction flag and then the
        // edges in pairs. Three nodes in ascending order with 0 before 1 and 1 before 2 give "3 0
        // 0 1 1 2".
        arg << g.n << (g.descending ? " 1" : " 0");
        for (auto [a, b] : g.edges) {
            arg << ' ' << a << ' ' << b;
        }
        args.push_back(arg.str());
    }
    // All nodes are added before the edges, so that unconnected ones are not lost. For descending
    // order the key is negated, which makes the largest free node come first.
    const std::string script =
        "import sys, networkx as nx\n"
        "for arg in sys.argv[1:]:\n"
        "    v = list(map(int, arg.split())); n, desc, e = v[0], v[1], v[2:]\n"
        "    g = nx.DiGraph(); g.add_nodes_from(range(n))\n"
        "    g.add_edges_from(zip(e[0::2], e[1::2]))\n"
        "    key = (lambda x: -x) if desc else None\n"
        "    print(' '.join(map(str, nx.lexicographical_topological_sort(g, key=key))))\n";
    std::string out;
    EXPECT_EQ(runPython(script, args, &out), 0);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Writes the numbers as the script prints them, with single blanks and none at the end, so whole
// lines can be compared.
std::string joined(const std::vector<int>& v) {
    std::ostringstream s;
    for (size_t k = 0; k < v.size(); ++k) {
        s << (k ? " " : "") << v[k];
    }
    return s.str();
}

// Negative when a is the larger index, which puts a first among the items that are free to go
// next. This matches the descending order of the script.
int largerFirst(void*, int a, int b, void*) { return b - a; }

TEST(PartialOrder, AcyclicRelationsMatchNetworkx) {
    std::mt19937 rng(4711);
    std::vector<Graph> graphs;
    std::vector<std::string> ours;
    for (int round = 0; round < 6; ++round) {
        // The sizes run from 3 to 48 in steps of 9.
        const int n = 3 + round * 9;
        std::vector<std::pair<int, int>> edges;
        Relation rel = randomAcyclic(n, rng, &edges);
        std::vector<int> items(n);
        int result = -1;
        ours.push_back(joined(sortIndices(items, rel, &result)));
        EXPECT_EQ(result, 0);
        ours.push_back(joined(sortIndices(items, rel, &result, nullptr, largerFirst)));
        EXPECT_EQ(result, 0);
        // Two graphs for the two orders added above, ascending first. Both lists must stay in step
        // because they are compared by position.
        graphs.push_back({n, edges, false});
        graphs.push_back({n, edges, true});
    }
    EXPECT_EQ(ours, pythonOrders(graphs));
}

TEST(PartialOrder, CyclesAreCutUntilAnOrderExists) {
    // Every cycle has one weak edge: cutting the weak edges leaves an order
    // that networkx finds from the strong edges alone.
    std::mt19937 rng(99);
    std::vector<Graph> graphs;
    std::vector<std::string> ours;
    for (int round = 0; round < 4; ++round) {
        const int n = 20 + round * 10;
        std::vector<std::pair<int, int>> edges;
        Relation rel = randomAcyclic(n, rng, &edges);
        for (auto [a, b] : edges) {
            // Raises every forward edge to 4, so that the reverse edges of strength 1 are the
            // weakest in any cycle. The forward edges alone have no cycle, so each cycle contains
            // at least one weak edge.
            rel.before[{a, b}] = 4;
        }
        int weak = 0;
        for (auto [a, b] : edges) {
            if (rng() % 3 == 0) {
                rel.before[{b, a}] = 1;  // a weak reverse edge closes a cycle
                ++weak;
            }
        }
        // Without a single weak edge there would be no cycle, and the test would prove nothing.
        EXPECT_GT(weak, 0);
        std::vector<int> items(n);
        int result = -1;
        ours.push_back(joined(sortIndices(items, rel, &result)));
        EXPECT_EQ(result, 0);
        graphs.push_back({n, edges, false});
    }
    EXPECT_EQ(ours, pythonOrders(graphs));
}

// Compares in ascending order unless the flag behind user is set. The flag lets one function serve
// both the sortable and the cyclic case.
int byValue(const void* a, const void* b, void* user) {
    const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    auto* cycle = static_cast<bool*>(user);
    if (*cycle && ((x == 1 && y == 3) || (x == 3 && y == 1))) {
        return x == 3 ? -1 : 1;  // 3 before 1 closes 1 < 2 < 3 < 1
    }
    return (x > y) - (x < y);
}

TEST(PairwiseOrder, SortsInPlaceOrGivesUpOnACycle) {
    bool cycle = false;
    std::vector<int> data{3, 1, 2, 5, 4};
    EXPECT_EQ(sort_by_pairwise_order(data.data(), 5, sizeof(int), byValue, &cycle), 0);
    EXPECT_EQ(data, (std::vector<int>{1, 2, 3, 4, 5}));
    cycle = true;
    std::vector<int> loop{3, 1, 2};
    // A cycle is reported with 1, and the data must stay exactly as it was, not partly sorted.
    EXPECT_EQ(sort_by_pairwise_order(loop.data(), 3, sizeof(int), byValue, &cycle), 1);
    EXPECT_EQ(loop, (std::vector<int>{3, 1, 2}));
    // A single item is never compared with another, so it succeeds even with the flag set.
    EXPECT_EQ(sort_by_pairwise_order(loop.data(), 1, sizeof(int), byValue, &cycle), 0);
}

// Three nodes by hand: 0 -> 1 (R), 1 -> 2 (U), 2 -> 0 (S), and a cut edge.
struct HandNodes {
    sortpartl_node nodes[3] = {};
    HandNodes() {
        // Each edge is a target and a strength; a target of -1 marks the cut one. The dump prints
        // the strengths 1, 2, 4 and 8 as S, R, H and U, so the second node shows U2 and H-1.
        const sortpartl_edge e0[] = {{1, 2}}, e1[] = {{2, 8}, {-1, 4}}, e2[] = {{0, 1}};
        nodes[0].edges = static_cast<sortpartl_edge*>(
            xar_alloc_or_append(&nodes[0].edges, 1, e0, sizeof(sortpartl_edge), 1));
        xar_alloc_or_append(&nodes[1].edges, 2, e1, sizeof(sortpartl_edge), 1);
        xar_alloc_or_append(&nodes[2].edges, 1, e2, sizeof(sortpartl_edge), 1);
        // The depth and the count of unplaced parents are set by hand only to give the dump
        // something other than zeros to print.
        nodes[1].depth = 3;
        nodes[2].n_unplaced_parents = 1;
    }
    ~HandNodes() {
        for (auto& n : nodes) {
            xar_free(&n.edges);
        }
    }
};

TEST(PartialOrderDump, NodeListFileAndLoops) {
    HandNodes hand;
    cttest::TempDir dir;
    char buf[4096];
    // The dump goes to the current directory, which the whole process shares. The old one is saved
    // and restored before the checks, while the temporary directory still exists.
    const std::string old = getcwd(buf, sizeof buf) ? buf : "/";
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    sortpartl_dump_to_file(hand.nodes, 3);
    EXPECT_EQ(chdir(old.c_str()), 0);
    // A new version of the file, the only one there.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "nodelist.dat.1");
    }
    std::string text = cttest::readFile(dir / "nodelist.dat.1");
    // The file may start with a byte order mark. Its three bytes are skipped so that the
    // comparison holds with and without it.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        text = text.substr(3);
    }
    EXPECT_EQ(text,
              "Node 0      : depth 0, n_u_p 0\n"
              "              R1 \n"
              "Node 1      : depth 3, n_u_p 0\n"
              "              U2 H-1 \n"
              "Node 2      : depth 0, n_u_p 1\n"
              "              S0 \n");

    cttest::CapturedOutput out;
    sortpartl_print_loops(hand.nodes, 3, 1);
    // The length counts the three edges, while four nodes are printed because the start is
    // repeated. The cut edge of node 1 leads nowhere and must not be followed.
    EXPECT_EQ(out.take(), "Found a loop for 1!  Length = 3:\n   1\n   2\n   0\n   1\n\n");
}

}  // namespace
