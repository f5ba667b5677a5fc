#pragma once
// Blocks of the memory managers, shared by mem.cpp and xar.cpp.

#include "btk/mem.h"

#include <atomic>
#include <cstddef>

namespace btkmem {

enum BlockFlags : unsigned {
    kStatic = 1,  // lives for the process: not a leak
    kArray = 2,   // holds an expandable array
    kMarked = 4,  // marked by the style-0 debugging
};

// Internal to the library (hidden): its own calls to them go direct, not
// through the symbol table.
#define BTK_MEM_INTERNAL __attribute__((visibility("hidden")))

// A zero-filled block of `size` usable bytes owned by `manager` (null: the
// calling thread's). On exhaustion: null, reported through _btkAbort when
// `report` is set.
BTK_MEM_INTERNAL void* allocate(btkMemMgr* manager, size_t size, unsigned flags, bool report);
// Resizes keeping the contents; bytes past the old size read as zero, but
// for an array's block (kArray), which zeroes what it hands out itself. On
// exhaustion the block stays where it was and null is answered.
BTK_MEM_INTERNAL void* reallocate(void* block, size_t size, bool report);
BTK_MEM_INTERNAL void release(void* block);
BTK_MEM_INTERNAL btkMemMgr* owner(const void* block);

// get_dbg_memory_config()'s switch, read directly on the arrays' hot paths.
extern std::atomic<int> dbgConfig BTK_MEM_INTERNAL;
// Sets xar_append's inline path off while memory debugging or forced moves
// are on (xar.cpp).
BTK_MEM_INTERNAL void refreshArrayPath();

}  // namespace btkmem
