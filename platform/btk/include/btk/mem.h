#pragma once
// Memory of the base library: managers, blocks, zones and pools.
//
// Every block carries a hidden header (owning manager, size, links) and sits
// on its manager's list of live blocks until it is released, so the list can
// be walked at any time. Fresh memory reads as zero. Each thread has a manager
// of its own (`memmgr_for_current_thread`); a block may be released from any
// thread.
//
// Exhaustion (the system refuses, or a manager's byte limit is reached) goes
// to `_btkAbort` from `getmem` and the other calls that cannot answer null;
// should the report return, they answer null. `getmem_null` answers null
// without a report. Either way `get_out_of_memory_status` becomes 1.

#include <cstddef>
#include <functional>

struct btkMemMgr;
struct btkZone;
struct btkPool;

// ===========================================================================
// Blocks
// ===========================================================================

void* getmem(size_t size);        // zero-filled; exhaustion reported
void* getmem_null(size_t size);   // zero-filled; null on exhaustion
void* debug_getmem(size_t size);  // the same as getmem
void relmem(void* p_block);       // (&p): frees *p and sets it to null; a null *p is allowed
void rlsmem(void* block);         // frees; null is allowed
// Resizes keeping the contents (bytes past the old size read as zero); a null
// block is a new one. On exhaustion the old block stays and null is answered.
void* relocmem(void* block, size_t size);
size_t getmem_area_size(const void* block);  // the usable size; 0 for null

// While one lives, exhaustion met by the calls of this thread is not
// reported: they answer null (or their failure status, for the arrays of
// xar.h) as getmem_null does, and get_out_of_memory_status still becomes 1.
// For a caller that carries a refusal back itself, such as a reader giving
// an array the room a file asks for. Scopes nest.
class btkMemQuietExhaustion {
public:
    btkMemQuietExhaustion();
    ~btkMemQuietExhaustion();
    btkMemQuietExhaustion(const btkMemQuietExhaustion&) = delete;
    btkMemQuietExhaustion& operator=(const btkMemQuietExhaustion&) = delete;
};

// ===========================================================================
// Managers
// ===========================================================================

// A new manager. `flags` is recorded only; `limit` is the greatest number of
// bytes its live blocks may hold together (-1: no limit).
btkMemMgr* alloc_memmgr(int flags, long long limit);
btkMemMgr* memmgr_for_current_thread();
void* memmgr_getmem(btkMemMgr* manager, size_t size);  // null manager: the thread's
// A block that is not counted as a leak: it lives as long as the process.
void* static_memory_getmem(btkMemMgr* manager, size_t size);
btkMemMgr* getmem_area_find_memmgr(const void* block);

// Calls visit(block, usable size, is static) for each live block of the
// manager, oldest first, under the manager's lock: the list stays as it is,
// and another thread's change to it waits for the walk to end. Answers the
// number of blocks visited.
// visit may allocate from and release to other managers (the calling
// thread's own among them), make managers, and call checkmem_chain and
// report_memory_leaks; a change to a manager another thread walks waits for
// that walk, so two walks whose visitors change each other's manager wait
// for each other for ever. visit must not allocate from or release to the
// manager walked, call memmgr_visit_blocks (a walk waits for the walks
// under way), nor fork (the child does not keep the walk's hold, and the
// walk's end would break the manager there). A fork on another thread does
// not wait for the walk.
int memmgr_visit_blocks(btkMemMgr* manager,
                        const std::function<void(void* block, size_t size, bool isStatic)>& visit);

// Walks every manager's list checking links and headers; 0 when sound, else
// the number of faults found.
int checkmem_chain();

int get_out_of_memory_status();  // 1 once an allocation was refused
// Counts the live blocks of all managers that are not static; with `flag`
// set and the managers verbose, writes the count and their bytes to standard
// error. Answers the count.
int report_memory_leaks(int flag);
int set_memmgr_verbose(int verbose);  // answers the previous setting
int get_memmgr_verbose();

// The memory-debugging configuration: 0 off. While it is on, expandable
// arrays are tracked in a set of live arrays (see debug_xar_invalid). Set it
// before arrays are made: arrays made while it was off are not in the set.
int get_dbg_memory_config();
int btkSetDbgMemoryConfig(int config);  // answers the previous one

// ===========================================================================
// Zones: pieces served from chunks, released all at once
// ===========================================================================

// chunk: bytes per chunk (0: 4,096); align: pieces start on multiples of
// 2^align bytes (at least 16 bytes, at most 4,096). Answers null for other
// values.
btkZone* alloc_zone(btkMemMgr* manager, int chunk, int align);
void* zone_getmem(btkZone* zone, size_t size);  // zero-filled
// Releases every chunk: every piece handed out so far is invalid.
void empty_zone(btkZone* zone);
void free_zone(btkZone* zone);
btkMemMgr* zone_get_owner(const btkZone* zone);
char* mbs_dup_zone(btkZone* zone, const char* text);  // null for null text

// ===========================================================================
// Pools: pieces of one size, recycled through a free list
// ===========================================================================

btkPool* alloc_pool(btkMemMgr* manager, int piece_size, int per_chunk);
void* pool_getmem(btkPool* pool);  // zero-filled
void pool_rlsmem(btkPool* pool, void* piece);
// Every piece handed out is invalid afterwards; the pool stays usable.
void empty_pool(btkPool* pool);

// ===========================================================================
// Reports of misuse
// ===========================================================================

// err_crash(name, format, ...): a condition that must never occur, reported
// by the function `name`; the caller carries on. The report goes to the
// installed handler; the default one writes "name: text" to the log area
// "btk" and, when the managers are verbose, to standard error.
void err_crash(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));

using btkErrCrashHandler = std::function<void(const char* name, const char* text)>;
btkErrCrashHandler btkSetErrCrashHandler(btkErrCrashHandler handler);  // answers the previous one
