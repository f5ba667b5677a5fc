#pragma once
// Debugging hooks of the memory managers.
//
// The debugging style (`memmgr_style`) is 1 unless a test selects 0 or 2, so
// ordinary use runs no hook. Style 0: the managers mark suspicious blocks
// themselves (a block named by a bad-index pair, or one reported through
// `debug_memory_not_released`) and list them through
// `memdebug_visit_marked_blocks`. Style 2: each manager may carry a table of
// seven hooks and a tracker (its debug-information slot); `getmem`,
// `relocmem`, `relmem`/`rlsmem` and `checkmem_chain` call them. An allocation
// made while a hook runs on the same thread (the tracker's own memory) calls
// no hook. Every walk goes over the managers' own lists of live blocks.

#include <cstddef>

struct btkMemMgr;

int memmgr_style();
int btkSetMemmgrStyle(int style);  // answers the previous style

// The manager's debug-information slot (null manager: null).
void** memmgr_debug_info(btkMemMgr* manager);
// Calls visit(manager, id) for every manager (flag 0) or only for those whose
// debug-information slot is set (flag 1), in creation order; ids count from 1
// in creation order. Answers the number visited.
int memmgr_visit_all(void (*visit)(btkMemMgr* manager, int id), int flag);
// "name: text" on standard error when the managers are verbose.
void memmgr_info_msg(const char* name, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// A fault found by a tracker: counted, and written to standard error when
// verbose. The process goes on. Answers the count so far.
int memmgr_fatal_error();

struct btkMemDebugHooks {
    void (*start)(btkMemMgr* manager, int id);
    unsigned (*alloc)(btkMemMgr* manager, void* tracker, void* allocation, const char* owner);
    unsigned (*retrack)(btkMemMgr* manager, void* tracker, unsigned* slot, void* allocation,
                        const char* owner);
    unsigned (*release)(btkMemMgr* manager, void* tracker, unsigned slot);
    void (*check)(btkMemMgr* manager, void* tracker);
    void (*pause)(btkMemMgr* manager, void* tracker, int enter);
    void (*ownerName)(btkMemMgr* manager, void* tracker, unsigned slot, char* dst);
};
// Installs the style-2 hooks of a manager (null: none); the tracker passed to
// them is the manager's debug-information slot.
void memmgr_set_debug_hooks(btkMemMgr* manager, const btkMemDebugHooks* hooks);
// Calls the manager's pause hook (enter 1, leave 0), when it has one.
void memmgr_debug_pause(btkMemMgr* manager, int enter);
// The slot number a hook gave a live block (0: none).
unsigned memmgr_debug_slot(const void* block);

// Style 0. A block reported as not released is marked (and described on
// standard error when verbose).
void debug_memory_not_released(size_t size, void* block, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The reader that gives the next bad-index pair when the current one was met.
void memdebug_set_bad_index_func(int (*reader)());
// The next bad pair: the allocation numbered `index` (from 1) of the manager
// with id `manager` is marked when it is made. -2, -2: none.
void memdebug_set_bad_index(int manager, int index);
// Calls visit(manager id, allocation number) for each live marked block;
// answers the count.
int memdebug_visit_marked_blocks(void (*visit)(int manager, unsigned index));
int dbg_set_memory_file_level(int level);  // answers the previous level

// Area walks: every live block of every manager. An area is a block's
// address. 0 and the area's facts, or -1 for a pointer that is not a live
// block (the walk must stop).
void* debug_getmem_chain_start();
int debug_getmem_area(void* area, void** next, size_t* size, size_t* overhead, int* isArray);
// An array area's element size, count and capacity; -1 when it is not one.
int debug_xar_memusage(void* area, int* elemSize, int* count, int* capacity);
// This base library has no clump allocator: no pointer is a clump, and the
// clump report adds nothing (answers 0).
int debug_isclump_pointer(const void* area);
int clump_memusage(int* table);
