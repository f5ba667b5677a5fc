// Binary and red-black trees: red-black invariants after every insert and
// delete in sorted and random order, contents and walks against std::set,
// neighbours, duplicate modes of the plain tree, chunk growth and reuse of
// released nodes, and the printed layout.

#include "coretools/btree.h"
#include "coretools/spg.h"

#include "ct_testutil.h"

#include "btk/xar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace {

using cttest::CapturedOutput;

// Keys live in the data pointer itself, so nodes own no memory and a cast gives the key back.
// Nothing here may dereference data.
intptr_t value(const btree_node* n) { return reinterpret_cast<intptr_t>(n->data); }
void* item(intptr_t v) { return reinterpret_cast<void*>(v); }

// Compares instead of subtracting, because an intptr_t difference could overflow or be cut when
// narrowed to int.
int compareItems(const void* a, const void* b) {
    const auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The black height of the subtree, or -1 when an invariant fails.
int blackHeight(const btree_node* n, const btree_node* parent) {
    // An empty subtree counts as 1, so a red leaf also gives 1 and a lone black node gives 2.
    // Valid results therefore stay above the -1 used for failure.
    if (!n)
        return 1;
    // Rotations and deletes must keep the back links right as well as the child links. checkTree
    // passes null for the root, so a root that still points at a parent fails too.
    if (n->parent != parent)
        return -1;
    if (n->colour == 0 &&
        ((n->left && n->left->colour == 0) || (n->right && n->right->colour == 0)))
        return -1;  // a red node with a red child
    // Looks at direct children only. A key misplaced deeper down is caught by the in-order
    // comparison in checkTree.
    if ((n->left && value(n->left) > value(n)) || (n->right && value(n->right) < value(n)))
        return -1;
    // A failure anywhere below travels up as -1. With a black root and two red leaves both sides
    // return 1, they agree, and the root returns 2.
    const int l = blackHeight(n->left, n), r = blackHeight(n->right, n);
    if (l < 0 || r < 0 || l != r)
        return -1;
    return l + (n->colour == 1 ? 1 : 0);
}

int height(const btree_node* n) { return n ? 1 + std::max(height(n->left), height(n->right)) : 0; }

// Mode 0 walks in ascending order and mode 1 in descending order. A null node asks for the first
// one, and each result is passed back in until null ends the walk.
std::vector<intptr_t> walk(const btree* t, int mode) {
    std::vector<intptr_t> out;
    for (btree_node* n = next_btree_node(t, nullptr, mode); n; n = next_btree_node(t, n, mode))
        out.push_back(value(n));
    return out;
}

// The ASSERT macros need a void function and leave only this helper, so the caller's loop goes on
// after a failure. The what and step values tell which operation broke the tree.
void checkTree(const btree* t, const std::set<intptr_t>& want, const char* what, int step) {
    ASSERT_TRUE(!t->root || t->root->colour == 1) << what << " " << step;
    ASSERT_GE(blackHeight(t->root, nullptr), 0) << what << " " << step;
    ASSERT_EQ(walk(t, 0), std::vector<intptr_t>(want.begin(), want.end())) << what << " " << step;
}

TEST(RedBlackTree, InvariantsThroughInsertAndDeleteInSortedAndRandomOrder) {
    for (int n : {1, 2, 3, 10, 100, 1000}) {
        for (int order = 0; order < 2; ++order) {
            std::vector<intptr_t> keys(static_cast<size_t>(n));
            std::iota(keys.begin(), keys.end(), 1);
            // The seed depends only on n and order, so a failing case can be repeated: n = 10 with
            // order 1 always uses seed 21.
            std::mt19937 random(static_cast<unsigned>(n * 2 + order));
            if (order)
                std::shuffle(keys.begin(), keys.end(), random);
            btree* t = create_btree(0);
            std::set<intptr_t> want;
            for (size_t i = 0; i < keys.size(); ++i) {
                ASSERT_NE(add_btree_node(t, item(keys[i]), compareItems), nullptr);
                want.insert(keys[i]);
                checkTree(t, want, "insert", static_cast<int>(i));
            }
            // The order flag affects the inserts only; deletes run in shuffled order in both
            // cases.
            std::shuffle(keys.begin(), keys.end(), random);
            for (size_t i = 0; i < keys.size(); ++i) {
                ASSERT_EQ(delete_btree_data(t, item(keys[i]), compareItems), 1);
                want.erase(keys[i]);
                checkTree(t, want, "delete", static_cast<int>(i));
            }
            // Deleting the last key leaves an empty tree, not a freed one. free_btree is still
            // needed, and it takes the address so that it can clear the caller's pointer.
            EXPECT_EQ(t->root, nullptr);
            free_btree(&t);
            EXPECT_EQ(t, nullptr);
        }
    }
}

TEST(RedBlackTree, ThousandSortedKeysStayShallow) {
    btree* t = create_btree(0);
    std::set<intptr_t> want;
    for (intptr_t k = 1; k <= 1000; ++k) {
        add_btree_node(t, item(k), compareItems);
        want.insert(k);
    }
    checkTree(t, want, "sorted", 1000);
    // A red-black tree of n nodes is at most 2 * log2(n + 1) high, which is about 19.93 for 1000.
    // Without rebalancing, sorted input would give a chain of 1000.
    EXPECT_LT(height(t->root), 20);
    std::vector<intptr_t> back(want.rbegin(), want.rend());
    EXPECT_EQ(walk(t, 1), back);
    free_btree(&t);
}

TEST(RedBlackTree, EqualItemReturnsNullAndReleasedNodeIsReused) {
    btree* t = create_btree(4);
    btree_node* first = add_btree_node(t, item(7), compareItems);
    ASSERT_NE(first, nullptr);
    // Taken while one node is in use. If the refused duplicate kept its slot, the count after
    // adding 8 would be used + 2.
    const int used = t->pool[0].used;
    EXPECT_EQ(add_btree_node(t, item(7), compareItems), nullptr);
    EXPECT_EQ(walk(t, 0), std::vector<intptr_t>{7});
    btree_node* next = add_btree_node(t, item(8), compareItems);
    EXPECT_EQ(t->pool[0].used, used + 1);  // the released node came back
    EXPECT_NE(next, nullptr);
    free_btree(&t);
}

TEST(RedBlackTree, DeletingANodeWithTwoChildrenKeepsItWithItsSuccessorsData) {
    btree* t = create_btree(0);
    // This order gives 20 the children 10 and 30, with 25 and 35 under 30. The successor of 20 is
    // then 25, the leftmost key on its right.
    for (intptr_t k : {20, 10, 30, 25, 35})
        add_btree_node(t, item(k), compareItems);
    btree_node* twenty = find_btree_node(t, item(20), compareItems);
    ASSERT_NE(twenty, nullptr);
    // The successor's data moves into the node that held 20, so that node stays in the tree under
    // a new key. Node pointers kept across a delete must therefore be looked up again by key.
    EXPECT_EQ(delete_btree_node(t, twenty), 1);
    EXPECT_EQ(value(twenty), 25);
    EXPECT_EQ(find_btree_node(t, item(25), compareItems), twenty);
    EXPECT_EQ(walk(t, 0), (std::vector<intptr_t>{10, 25, 30, 35}));
    // A missing key and a null tree both give 0, meaning nothing was removed.
    EXPECT_EQ(delete_btree_data(t, item(99), compareItems), 0);
    EXPECT_EQ(delete_btree_data(nullptr, item(1), compareItems), 0);
    free_btree(&t);
}

TEST(Btree, WalksNeighboursAndUnknownModes) {
    btree* t = create_btree(0);
    for (intptr_t k : {3, 1, 2})
        add_btree_node(t, item(k), compareItems);
    EXPECT_EQ(walk(t, 0), (std::vector<intptr_t>{1, 2, 3}));
    free_btree(&t);

    t = create_btree(0);
    for (intptr_t k : {2, 4, 6, 8})
        add_btree_node(t, item(k), compareItems);
    btree_node *node = nullptr, *smaller = nullptr, *greater = nullptr;
    EXPECT_EQ(find_btree_node_or_neighbors(t, item(5), compareItems, &node, &smaller, &greater), 0);
    EXPECT_EQ(value(smaller), 4);
    EXPECT_EQ(value(greater), 6);
    // Below the smallest key there is no smaller neighbour, and null must overwrite the 4 left by
    // the call before.
    EXPECT_EQ(find_btree_node_or_neighbors(t, item(1), compareItems, &node, &smaller, &greater), 0);
    EXPECT_EQ(smaller, nullptr);
    EXPECT_EQ(value(greater), 2);
    // A match returns 1, and null is accepted for the neighbour outputs.
    EXPECT_EQ(find_btree_node_or_neighbors(t, item(6), compareItems, &node, nullptr, nullptr), 1);
    EXPECT_EQ(value(node), 6);
    for (unsigned seed = 1; seed <= 50; ++seed) {
        std::mt19937 random(seed);
        btree* r = create_btree(0);
        std::set<intptr_t> want;
        for (int i = 0; i < 60; ++i) {
            // Keys are even numbers from 0 to 398. Repeats can occur in 60 draws, and both the
            // tree and the set keep just one of them.
            const intptr_t k = static_cast<intptr_t>(random() % 200) * 2;
            add_btree_node(r, item(k), compareItems);
            want.insert(k);
        }
        // Odd probes from -1 to 401 can't equal an even key, so each search must miss. The ends of
        // the range also test probes below and above every key.
        for (intptr_t key = -1; key < 402; key += 2) {
            btree_node *s = nullptr, *g = nullptr;
            ASSERT_EQ(find_btree_node_or_neighbors(r, item(key), compareItems, nullptr, &s, &g), 0);
            // upper_bound gives the first key above the probe, and the one before it is the
            // smaller neighbour. -99 stands for no neighbour and can't clash with the keys, which
            // are never negative.
            auto above = want.upper_bound(key);
            ASSERT_EQ(g ? value(g) : -99, above == want.end() ? -99 : *above) << "seed " << seed;
            ASSERT_EQ(s ? value(s) : -99, above == want.begin() ? -99 : *std::prev(above));
        }
        free_btree(&r);
    }
    CapturedOutput out;
    EXPECT_EQ(next_btree_node(t, nullptr, 2), nullptr);
    EXPECT_EQ(out.take(), "Unknown mode in next_btree_node()\n");
    free_btree(&t);
}

TEST(PlainTree, DuplicateModes) {
    btree* t = create_plain_btree(0);
    btree_node* first = btree_insert_or_find(t, item(5), compareItems, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(btree_insert_or_find(t, item(5), compareItems, 0), first);  // the existing node
    // Mode 1 puts an equal item to the left and mode 2 to the right, while mode 0 above returns
    // the node already there.
    btree_node* left = btree_insert_or_find(t, item(5), compareItems, 1);
    EXPECT_EQ(first->left, left);
    btree_node* right = btree_insert_or_find(t, item(5), compareItems, 2);
    EXPECT_EQ(first->right, right);
    CapturedOutput out;
    btree_node* slot = nullptr;
    // Mode 3 is refused although the slot is empty. The count of three below shows that only modes
    // 0, 1 and 2 added nodes.
    EXPECT_EQ(insert_into_btree(t, &slot, item(5), compareItems, 3), 0);
    EXPECT_EQ(out.take(), "Illegal mode in insert_into_btree().\n");
    EXPECT_EQ(walk(t, 0).size(), 3u);
    EXPECT_EQ(add_btree_node(t, item(9), compareItems), nullptr);  // no colour in plain nodes
    free_btree(&t);
}

TEST(Btree, ChunksDoubleUpToTheirLimit) {
    btree* t = create_btree(0);
    // The first four chunks hold 7680 nodes together, so the one extra node forces a fifth chunk,
    // whose size is the limit.
    for (intptr_t k = 0; k < 512 + 1024 + 2048 + 4096 + 1; ++k)
        add_btree_node(t, item(k), compareItems);
    ASSERT_EQ(xar_count(t->pool), 5);
    const int want[] = {512, 1024, 2048, 4096, BTREE_MAX_CHUNK};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(t->pool[i].capacity, want[i]);
    free_btree(&t);
    // A requested first chunk above the plain tree's limit is cut down to it.
    t = create_plain_btree(100000);
    EXPECT_EQ(t->pool[0].capacity, BTREE_PLAIN_MAX_CHUNK);
    free_btree(&t);
    free_btree(nullptr);
}

void printItem(const void* data) {
    spg_printf("%d", static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

TEST(Btree, PrintsLargestFirstIndentedByDepth) {
    btree* t = create_btree(0);
    for (intptr_t k : {2, 1, 3})
        add_btree_node(t, item(k), compareItems);
    CapturedOutput out;
    print_btree(t, printItem);
    // The right subtree prints first, then the node, then the left. The root is indented by two
    // spaces and its red children by four, and two blank lines end the output.
    EXPECT_EQ(out.take(), "    [R] 3\n  [B] 2\n    [R] 1\n\n\n");
    free_btree(&t);
}

}  // namespace
