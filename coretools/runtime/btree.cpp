// Binary trees and red-black trees on a pool of node chunks.
//
// Divisions, in order:
//   1. The node pool and rotations
//   2. Trees
//   3. Insertion
//   4. Deletion
//   5. Look-ups, walks and printing

#include "coretools/btree.h"

#include "coretools/spg.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <cstdint>
#include <cstring>

// ===========================================================================
// 1. The node pool and rotations
// ===========================================================================

namespace {

// Keeps binary trees whose nodes come from chunks owned by the tree, either plain or balanced as
// red-black trees. Plain insertion descends by the caller's comparison and links a leaf; the
// red-black path takes a node first, links it through that same function, then recolours and
// rotates on the way up. Deletion unlinks a node with at most one child, repairs the colours and
// gives the slot back to its chunk's free list. Look-ups and walks just follow the links,
// including the parent pointers that rotations must keep in step.
int chunkCount(const btree* t) { return xar_count(t->pool); }

// The chunk array is passed by address so that the append can replace it; read t->pool again
// afterwards. If the append fails, the new block is released here, because no chunk record refers
// to it yet.
bool addChunk(btree* t, int capacity, int nodeSize) {
    btree_chunk chunk{capacity, 0, nullptr, -1};
    chunk.base = static_cast<char*>(
        memmgr_getmem(t->manager, static_cast<size_t>(capacity) * static_cast<size_t>(nodeSize)));
    if (!chunk.base)
        return false;
    if (!xar_append(&t->pool, 1, &chunk)) {
        rlsmem(chunk.base);
        return false;
    }
    return true;
}

btree_node* nodeAt(const btree_chunk& c, int index, int nodeSize) {
    return reinterpret_cast<btree_node*>(c.base + static_cast<size_t>(index) * nodeSize);
}

btree_node* allocNode(btree* t, int nodeSize) {
    // Searches the chunks from newest to oldest for a released slot. When none is left, has_free
    // is cleared, which spares later calls the scan until releaseNode sets it again. Slots of the
    // plain size are not reused this way.
    if (nodeSize != BTREE_PLAIN_NODE_SIZE && t->has_free) {
        for (int i = chunkCount(t) - 1; i >= 0; --i) {
            btree_chunk& c = t->pool[i];
            if (c.free_head == -1)
                continue;
            btree_node* node = nodeAt(c, c.free_head, nodeSize);
            // The first bytes of a free slot hold the index of the next free one, with -1 ending
            // the list, so the link must be read before the memset wipes it.
            int next = 0;
            std::memcpy(&next, node, sizeof next);
            c.free_head = next;
            std::memset(node, 0, static_cast<size_t>(nodeSize));
            return node;
        }
        t->has_free = 0;
    }
    const int n = chunkCount(t);
    if (n > 0 && t->pool[n - 1].used < t->pool[n - 1].capacity) {
        btree_chunk& c = t->pool[n - 1];
        return nodeAt(c, c.used++, nodeSize);
    }
    // Each further chunk doubles the last, up to max_chunk: a first chunk of 100 with a maximum of
    // 500 gives capacities 100, 200, 400, 500, 500. Only the last chunk can have an untouched
    // tail, since growth waits until it is full.
    const int last = n > 0 ? t->pool[n - 1].capacity : BTREE_DEFAULT_INITIAL / 2;
    const int capacity = 2 * last < t->max_chunk ? 2 * last : t->max_chunk;
    if (!addChunk(t, capacity, nodeSize))
        return nullptr;
    btree_chunk& c = t->pool[n];
    c.used = 1;
    return nodeAt(c, 0, nodeSize);
}

// Finds the owning chunk by address. A node outside the pool, such as one supplied through
// btree_insert_node, is left alone, as is an address off a slot boundary. Otherwise the node's
// first bytes are overwritten by the free-list link, so read its fields before calling this.
void releaseNode(btree* t, btree_node* node, int nodeSize) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(node);
    for (int i = chunkCount(t) - 1; i >= 0; --i) {
        btree_chunk& c = t->pool[i];
        const uintptr_t base = reinterpret_cast<uintptr_t>(c.base);
        if (at < base || at >= base + static_cast<uintptr_t>(c.used) * nodeSize)
            continue;
        if ((at - base) % static_cast<uintptr_t>(nodeSize) != 0)
            return;
        const int index = static_cast<int>((at - base) / nodeSize);
        std::memcpy(node, &c.free_head, sizeof c.free_head);
        c.free_head = index;
        t->has_free = 1;
        return;
    }
}

// Needs a right child q, which takes p's place while p becomes its left child. The old left
// subtree of q holds values between the two, so it moves to p's right and the order survives.
// Colours are left to the caller.
void rotateLeft(btree* t, btree_node* p) {
    btree_node* q = p->right;
    p->right = q->left;
    if (q->left)
        q->left->parent = p;
    q->parent = p->parent;
    if (!p->parent)
        t->root = q;
    else if (p == p->parent->left)
        p->parent->left = q;
    else
        p->parent->right = q;
    q->left = p;
    p->parent = q;
}

void rotateRight(btree* t, btree_node* p) {
    btree_node* q = p->left;
    p->left = q->right;
    if (q->right)
        q->right->parent = p;
    q->parent = p->parent;
    if (!p->parent)
        t->root = q;
    else if (p == p->parent->right)
        p->parent->right = q;
    else
        p->parent->left = q;
    q->right = p;
    p->parent = q;
}

bool isBlack(const btree_node* n) { return !n || n->colour == 1; }

btree_node* leftmost(btree_node* n) {
    while (n && n->left)
        n = n->left;
    return n;
}

btree_node* rightmost(btree_node* n) {
    while (n && n->right)
        n = n->right;
    return n;
}

// Visits the right subtree first, so the tree appears turned on its side with the greatest data on
// top. At depth 2 the indent is 6 wide; at depth 0 one space still appears, as a printf width is
// only a minimum.
void printNode(const btree_node* n, int depth, btree_print_fn print) {
    if (!n)
        return;
    printNode(n->right, depth + 1, print);
    spg_printf("%*s [%c] ", 3 * depth, " ", n->colour == 1 ? 'B' : 'R');
    if (print)
        print(n->data);
    spg_printf("\n");
    printNode(n->left, depth + 1, print);
}

}  // namespace

// ===========================================================================
// 2. Trees
// ===========================================================================

btree* btree_create_pool(int initial, int max_chunk, int node_size, btkMemMgr* manager) {
    if (initial <= 0)
        initial = BTREE_DEFAULT_INITIAL;
    // The maximum is settled before it caps the initial size: initial 100 with max_chunk 0 ends as
    // a first chunk of one node.
    if (max_chunk < 1)
        max_chunk = 1;
    if (initial > max_chunk)
        initial = max_chunk;
    if (node_size < BTREE_PLAIN_NODE_SIZE)
        node_size = BTREE_PLAIN_NODE_SIZE;
    auto* t = static_cast<btree*>(memmgr_getmem(manager, sizeof(btree)));
    if (!t)
        return nullptr;
    t->manager = manager ? manager : getmem_area_find_memmgr(t);
    t->max_chunk = max_chunk;
    t->node_size = node_size;
    t->pool = static_cast<btree_chunk*>(memmgr_xar_alloc(t->manager, 0, sizeof(btree_chunk), 5));
    if (!t->pool || !addChunk(t, initial, node_size)) {
        xar_free(&t->pool);
        rlsmem(t);
        return nullptr;
    }
    return t;
}

btree* create_btree(int initial) {
    return btree_create_pool(initial, BTREE_MAX_CHUNK, BTREE_NODE_SIZE, nullptr);
}

btree* create_plain_btree(int initial) {
    return btree_create_pool(initial, BTREE_PLAIN_MAX_CHUNK, BTREE_PLAIN_NODE_SIZE, nullptr);
}

void free_btree(btree** tree) {
    if (!tree || !*tree)
        return;
    btree* t = *tree;
    // Pool nodes go with their chunks, so no walk is needed. The data pointers and any nodes the
    // caller supplied are not released here.
    for (int i = 0; i < chunkCount(t); ++i)
        rlsmem(t->pool[i].base);
    xar_free(&t->pool);
    rlsmem(t);
    *tree = nullptr;
}

// ===========================================================================
// 3. Insertion
// ===========================================================================

int insert_into_btree(btree* tree, btree_node** slot, void* data, btree_compare_fn compare,
                      int mode) {
    // The slot works both ways: null asks for a pool node and receives it, while non-null supplies
    // the node to link, with its data already set by the caller. The result is 1 only if a node
    // was linked. No colour is set and nothing is rebalanced.
    if (!tree || !slot || !compare)
        return 0;
    btree_node* parent = nullptr;
    bool left = false;
    for (btree_node* n = tree->root; n;) {
        // Stored data comes first here, but look-ups pass the key first, so the comparison must
        // change sign when its arguments are swapped.
        const int r = compare(n->data, data);
        bool goLeft = r > 0;
        if (r == 0) {
            if (mode == 0) {
                if (!*slot)
                    *slot = n;
                return 0;
            }
            if (mode != 1 && mode != 2) {
                spg_printf("Illegal mode in insert_into_btree().\n");
                return 0;
            }
            // Mode 1 sends an equal item left, ahead of its equals in a forward walk; mode 2 sends
            // it right, behind them. An illegal mode is noticed only when an equal item is met.
            goLeft = mode == 1;
        }
        parent = n;
        left = goLeft;
        n = goLeft ? n->left : n->right;
    }
    // Allocating after the descent means a duplicate refused in mode 0 uses up no slot.
    if (!*slot) {
        *slot = allocNode(tree, tree->node_size);
        if (!*slot)
            return 0;
        (*slot)->data = data;
    }
    btree_node* node = *slot;
    node->parent = parent;
    node->left = node->right = nullptr;
    if (!parent)
        tree->root = node;
    else if (left)
        parent->left = node;
    else
        parent->right = node;
    return 1;
}

btree_node* btree_insert_or_find(btree* tree, void* data, btree_compare_fn compare, int mode) {
    btree_node* slot = nullptr;
    insert_into_btree(tree, &slot, data, compare, mode);
    return slot;
}

int btree_insert_node(btree* tree, btree_node* node, btree_compare_fn compare, int mode) {
    if (!node)
        return 0;
    btree_node* slot = node;
    return insert_into_btree(tree, &slot, node->data, compare, mode);
}

btree_node* add_btree_node(btree* tree, void* data, btree_compare_fn compare) {
    return add_btree_node_sized(tree, data, BTREE_NODE_SIZE, compare);
}

// The result is null both for a duplicate and when no node can be had. The size is only checked;
// the slot taken has the tree's own node size, so a pool with slots below BTREE_NODE_SIZE is
// refused.
btree_node* add_btree_node_sized(btree* tree, void* data, int node_size, btree_compare_fn compare) {
    if (!tree || !compare || node_size < BTREE_NODE_SIZE || node_size > tree->node_size)
        return nullptr;
    btree_node* node = allocNode(tree, tree->node_size);
    if (!node)
        return nullptr;
    node->data = data;
    btree_node* slot = node;
    if (!insert_into_btree(tree, &slot, data, compare, 0)) {
        releaseNode(tree, node, tree->node_size);
        return nullptr;
    }
    // Colour 0 is red. A red leaf leaves the number of black nodes on each path unchanged, so the
    // only rule it can break is that a red node has no red parent.
    node->colour = 0;
    btree_node* x = node;
    while (x != tree->root && x->parent->colour == 0) {
        btree_node* p = x->parent;
        // The grandparent exists because a red parent cannot be the root, which every insertion
        // here leaves black.
        btree_node* g = p->parent;
        if (p == g->left) {
            btree_node* u = g->right;
            if (!isBlack(u)) {
                p->colour = u->colour = 1;
                g->colour = 0;
                x = g;
                continue;
            }
            if (x == p->right) {
                // An inner grandchild is first turned into an outer one. Adding 3, 1, 2 rotates 1
                // left under 3, so 2 becomes the parent of x and the right rotation below lifts it
                // to the root.
                x = p;
                rotateLeft(tree, x);
            }
            x->parent->colour = 1;
            x->parent->parent->colour = 0;
            rotateRight(tree, x->parent->parent);
        } else {
            btree_node* u = g->left;
            if (!isBlack(u)) {
                p->colour = u->colour = 1;
                g->colour = 0;
                x = g;
                continue;
            }
            if (x == p->left) {
                x = p;
                rotateRight(tree, x);
            }
            x->parent->colour = 1;
            x->parent->parent->colour = 0;
            // Adding 1, 2, 3 arrives here with 1 as grandparent: 2 turns black, 1 turns red, and
            // the rotation makes 2 the root with red children 1 and 3.
            rotateLeft(tree, x->parent->parent);
        }
    }
    tree->root->colour = 1;
    return node;
}

// ===========================================================================
// 4. Deletion
// ===========================================================================

int delete_btree_node(btree* tree, btree_node* node) {
    if (!tree || !node)
        return 0;
    // y is the node that really leaves the tree. With two children that is the in-order successor,
    // which has no left child, so at most one child c has to be moved up.
    btree_node* y = (!node->left || !node->right) ? node : leftmost(node->right);
    btree_node* c = y->left ? y->left : y->right;
    btree_node placeholder{};
    placeholder.colour = 1;
    btree_node* x = c;
    if (c) {
        c->parent = y->parent;
    } else if (y->parent) {
        placeholder.parent = y->parent;
        x = &placeholder;
    }
    if (!y->parent)
        tree->root = c;
    else if (y == y->parent->left)
        y->parent->left = x;
    else
        y->parent->right = x;
    if (y != node)
        node->data = y->data;
    // Losing a red node changes no black count. Losing a black one leaves the paths through x one
    // short: a red x is simply blackened after the loop, otherwise the shortage is moved up or
    // settled by rotation.
    if (y->colour == 1 && x) {
        while (x != tree->root && isBlack(x)) {
            btree_node* p = x->parent;
            if (x == p->left) {
                btree_node* w = p->right;
                // A red sibling is rotated above p, which gives x a black sibling and reduces this
                // to the cases below.
                if (!isBlack(w)) {
                    w->colour = 1;
                    p->colour = 0;
                    rotateLeft(tree, p);
                    w = p->right;
                }
                // With no red child to borrow from, reddening the sibling makes both sides equally
                // short, so the shortage passes up to p.
                if (isBlack(w->left) && isBlack(w->right)) {
                    w->colour = 0;
                    x = p;
                } else {
                    // The final rotation needs a red child on the side away from x, so a red child
                    // on the near side is rotated outwards first.
                    if (isBlack(w->right)) {
                        w->left->colour = 1;
                        w->colour = 0;
                        rotateRight(tree, w);
                        w = p->right;
                    }
                    w->colour = p->colour;
                    p->colour = 1;
                    if (w->right)
                        w->right->colour = 1;
                    rotateLeft(tree, p);
                    // The rotation has restored the missing black node, and setting x to the root
                    // ends the loop.
                    x = tree->root;
                }
            } else {
                btree_node* w = p->left;
                if (!isBlack(w)) {
                    w->colour = 1;
                    p->colour = 0;
                    rotateRight(tree, p);
                    w = p->left;
                }
                if (isBlack(w->left) && isBlack(w->right)) {
                    w->colour = 0;
                    x = p;
                } else {
                    if (isBlack(w->left)) {
                        w->right->colour = 1;
                        w->colour = 0;
                        rotateLeft(tree, w);
                        w = p->left;
                    }
                    w->colour = p->colour;
                    p->colour = 1;
                    if (w->left)
                        w->left->colour = 1;
                    rotateRight(tree, p);
                    x = tree->root;
                }
            }
        }
        x->colour = 1;
    }
    if (placeholder.parent || tree->root == &placeholder) {
        // Unlink the stand-in wherever the repair left it.
        btree_node* p = placeholder.parent;
        if (!p)
            tree->root = nullptr;
        else if (p->left == &placeholder)
            p->left = nullptr;
        else if (p->right == &placeholder)
            p->right = nullptr;
    }
    // The slot freed is y's, not always the one passed in. Deleting 2 from a root 2 with children
    // 1 and 3 copies 3 into the root and frees the old node of 3, so pointers to the successor go
    // stale.
    releaseNode(tree, y, tree->node_size);
    return 1;
}

int delete_btree_data(btree* tree, const void* key, btree_compare_fn compare) {
    if (!tree || !compare)
        return 0;
    btree_node* node = find_btree_node(tree, key, compare);
    return node ? delete_btree_node(tree, node) : 0;
}

// ===========================================================================
// 5. Look-ups, walks and printing
// ===========================================================================

btree_node* find_btree_node(const btree* tree, const void* key, btree_compare_fn compare) {
    btree_node* node = nullptr;
    find_btree_node_or_neighbors(tree, key, compare, &node, nullptr, nullptr);
    return node;
}

int find_btree_node_or_neighbors(const btree* tree, const void* key, btree_compare_fn compare,
                                 btree_node** node_out, btree_node** smaller_out,
                                 btree_node** greater_out) {
    // Each step left records a greater neighbour and each step right a smaller one, so the last of
    // each is the closest. With 20 above 10 and 30, key 25 ends with 20 and 30.
    btree_node* smaller = nullptr;
    btree_node* greater = nullptr;
    btree_node* n = tree && compare ? tree->root : nullptr;
    while (n) {
        const int r = compare(key, n->data);
        if (r == 0)
            break;
        if (r < 0) {
            greater = n;
            n = n->left;
        } else {
            smaller = n;
            n = n->right;
        }
    }
    if (node_out)
        *node_out = n;
    // On a match the neighbour outputs are not written, so callers must not read them then.
    if (n)
        return 1;
    if (smaller_out)
        *smaller_out = smaller;
    if (greater_out)
        *greater_out = greater;
    return 0;
}

btree_node* next_btree_node(const btree* tree, btree_node* node, int mode) {
    if (mode != 0 && mode != 1) {
        spg_printf("Unknown mode in next_btree_node()\n");
        return nullptr;
    }
    if (!tree)
        return nullptr;
    const bool forward = mode == 0;
    // A null node starts the walk at the first or last node in the chosen direction; an empty tree
    // gives null.
    if (!node)
        return forward ? leftmost(tree->root) : rightmost(tree->root);
    if (forward && node->right)
        return leftmost(node->right);
    if (!forward && node->left)
        return rightmost(node->left);
    // With no subtree on the far side, the next node is the first ancestor reached from its near
    // side. Climbing past the root yields null, which ends the walk.
    btree_node* child = node;
    btree_node* p = node->parent;
    while (p && child == (forward ? p->right : p->left)) {
        child = p;
        p = p->parent;
    }
    return p;
}

void print_btree(const btree* tree, btree_print_fn print) {
    if (tree)
        printNode(tree->root, 0, print);
    spg_printf("\n\n");
}
