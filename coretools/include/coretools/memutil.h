#pragma once
// Area runtime: memory primitives: byte moves and fills, the scratch-buffer pool, the block
// sub-allocator, the per-thread zone and small array and pointer helpers. All
// memory comes from the base library's managers (btk/mem.h).

#include "coretools/cttypes.h"

// ===========================================================================
// Byte helpers (called in the core's inner loops: thin)
// ===========================================================================

void* mem_move(void* dst, const void* src, int len);            // memmove; len <= 0 moves nothing
void fill_mem(void* buf, int len, int byte);                    // len <= 0 does nothing
int array_reverse(void* base, int count, int elem_size);        // 1
int array_rotate(void* base, int elem_size, int n, int count);  // 1 done, 0 refused
// For a pair of which at most one is set: 1 only a, -1 only b, 0 neither.
int check_pointers(const void* a, const void* b);
void* str_alloc_or_copy(const void* src, void* dst, int len);
void print_name_message(const char* name, const char* message);
int get_computer_name(char* buf, int size);
int delete_file_by_wname(const wchar16* name);

// ===========================================================================
// Scratch buffers: 1 MB (0x100000) each, recycled last-in first-out and never
// freed. Contents are what the previous user left.
// ===========================================================================

constexpr int SCRATCH_BUF_SIZE = 0x100000;
int scratch_buf_get(void** out);      // 1
int scratch_buf_release(void** buf);  // 1; *buf becomes null

// ===========================================================================
// Block sub-allocator: pieces handed out from the end of the last block of a
// caller-owned expandable array of block records.
// ===========================================================================

struct mem_block {
    char* base;  // the block, from getmem
    int used;    // bytes handed out from its start
};

// block_size 0 means 65,435 bytes. Null when size + reserve exceeds the block.
void* block_getmem(mem_block** blocks, int size, int block_size, int reserve);
void block_truncate(mem_block** blocks, int n);
void block_free_all(mem_block** blocks);

// ===========================================================================
// Per-thread zone (one base-library zone per thread)
// ===========================================================================

void w_zone_key_create();
void w_zone_key_destroy();
void w_zone_thread_start();
void w_zone_thread_end();
// size > 0: a piece of the calling thread's zone; size <= 0 empties the zone
// (every earlier piece becomes invalid) and answers null.
void* w_zone_getmem(int size);

// ===========================================================================
// Keep-values flag: while set, keep_values_store writes nothing.
// ===========================================================================

int keep_values_set(int flag);  // the previous one
int keep_values_get();
int keep_values_store(int* out, int value);  // 0
