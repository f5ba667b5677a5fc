#pragma once
// Area runtime: binary trees: a plain binary search tree whose insert keeps or orders
// duplicates, and a red-black tree with insert and delete. Nodes come from
// chunks of a pool owned by the tree (released red-black nodes are reused);
// each node holds one data pointer the tree never owns. A tree belongs to
// one caller.

#include "btk/mem.h"

#include <cstddef>

struct btree_node {
    btree_node* parent;
    btree_node* left;
    btree_node* right;
    void* data;
    int colour;  // red-black nodes only: 0 red, 1 black
};

struct btree_chunk {
    int capacity;   // nodes in the chunk
    int used;       // nodes handed out from the front
    char* base;     // capacity x node size bytes
    int free_head;  // first released node, -1 when none
};

struct btree {
    btree_node* root;
    btree_chunk* pool;  // expandable array
    int has_free;
    int max_chunk;
    int node_size;  // every node of the tree has this size
    btkMemMgr* manager;
};

// A plain node ends before the colour; a red-black node includes it.
constexpr int BTREE_PLAIN_NODE_SIZE = static_cast<int>(offsetof(btree_node, colour));
constexpr int BTREE_NODE_SIZE = static_cast<int>(sizeof(btree_node));
constexpr int BTREE_DEFAULT_INITIAL = 512;
constexpr int BTREE_MAX_CHUNK = 6553;        // red-black nodes per chunk at most
constexpr int BTREE_PLAIN_MAX_CHUNK = 8192;  // plain nodes per chunk at most

using btree_compare_fn = int (*)(const void* a, const void* b);
using btree_print_fn = void (*)(const void* data);

btree* create_btree(int initial);
btree* create_plain_btree(int initial);
btree* btree_create_pool(int initial, int max_chunk, int node_size, btkMemMgr* manager);
void free_btree(btree** tree);

// Plain insertion; mode 0 keeps one of equal items, 1 puts a duplicate left,
// 2 right. 1 when a node was linked.
int insert_into_btree(btree* tree, btree_node** slot, void* data, btree_compare_fn compare,
                      int mode);
btree_node* btree_insert_or_find(btree* tree, void* data, btree_compare_fn compare, int mode);
int btree_insert_node(btree* tree, btree_node* node, btree_compare_fn compare, int mode);

// Red-black: null when an equal item is present. node_size may not exceed
// the tree's own node size.
btree_node* add_btree_node(btree* tree, void* data, btree_compare_fn compare);
btree_node* add_btree_node_sized(btree* tree, void* data, int node_size, btree_compare_fn compare);
// A node with two children keeps its place and takes its successor's data;
// the successor's node is released.
int delete_btree_node(btree* tree, btree_node* node);
int delete_btree_data(btree* tree, const void* key, btree_compare_fn compare);

btree_node* find_btree_node(const btree* tree, const void* key, btree_compare_fn compare);
int find_btree_node_or_neighbors(const btree* tree, const void* key, btree_compare_fn compare,
                                 btree_node** node_out, btree_node** smaller_out,
                                 btree_node** greater_out);
// Mode 0: successor (null: the first); 1: predecessor (null: the last).
btree_node* next_btree_node(const btree* tree, btree_node* node, int mode);
void print_btree(const btree* tree, btree_print_fn print);
