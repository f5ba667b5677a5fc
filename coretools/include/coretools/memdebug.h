#pragma once
// Area ctmemmgr: memory debugging: the trackers' record of a memory manager
// with its attached data slots, the table of application trackers, and the
// owner-name stack (names code pushes and pops per memory manager so that
// tracked allocations can be grouped by owner). The owner-name stack is off
// by default; while off, push and pop do nothing.

struct btkMemMgr;
struct pfa;

// Application trackers: at most this many.
constexpr int DEBUGMEM_MAX_APP_TRACKERS = 4;
// Tracker states.
constexpr int DEBUGMEM_PASSIVE = 0;  // created only to carry data slots
constexpr int DEBUGMEM_TRACKING = 1;
constexpr int DEBUGMEM_FINISHED = 2;
// Owner names are interned in chunks of this size; a name must fit one.
constexpr int APPNAME_CHUNK_SIZE = 0x100000;

// Callbacks of an application tracker, per tracked allocation: snapshot
// stores what the tracker wants to remember in *data (non-zero when stored),
// release frees it, print writes it, compare orders two of them.
using debugmem_snapshot_fn = int (*)(void** data, btkMemMgr* tracker_manager, void* allocation,
                                     btkMemMgr* allocating_manager);
using debugmem_release_fn = void (*)(void** data, btkMemMgr* tracker_manager);
using debugmem_print_fn = void (*)(pfa* out, void** data, btkMemMgr* tracker_manager);
using debugmem_compare_fn = int (*)(void** a, void** b, btkMemMgr* tracker_manager);

// Appends an application tracker; a fifth one is reported and dropped.
// Answers its index, or -1.
int debugmem_add_app_tracker(debugmem_snapshot_fn snapshot, debugmem_release_fn release,
                             debugmem_print_fn print, debugmem_compare_fn compare,
                             btkMemMgr* manager);
int debugmem_app_tracker_count();
// The data slot of that kind of the manager's tracker record into *out: 1
// when it exists. Without a record, 0 unless create, which makes a passive
// one. 0 for a null manager.
int debugmem_get_data_slot(btkMemMgr* manager, int kind, int create, void*** out);

int appname_is_enabled();
int appname_set_enabled(int value);  // answers the previous flag
// Enables the stack and registers it as an application tracker (once).
void appname_enable();
// A null or empty name sets the current stack aside and starts an empty one.
void appname_push(btkMemMgr* manager, const char* name);
void appname_pop(btkMemMgr* manager);
// The stack (an expandable array, top last), or null while disabled or
// without a record.
const char** appname_get_stack(btkMemMgr* manager);
// "! name" lines from the top down on standard output; a null manager is the
// calling thread's.
void appname_print_stack(btkMemMgr* manager);
