#pragma once
// Area ctmemmgr: memory debugging: the trackers' record of a memory manager
// with its attached data slots, the table of application trackers, and the
// owner-name stack (names code pushes and pops per memory manager so that
// tracked allocations can be grouped by owner). The owner-name stack is off
// by default; while off, push and pop do nothing.

struct btkMemMgr;
struct pfa;

#include "coretools/cttypes.h"

// Slot pages and owner-node chunks of a tracker.
constexpr int DEBUGMEM_SLOTS_PER_PAGE = 16384;
constexpr int DEBUGMEM_OWNER_NODES_PER_CHUNK = 4096;
// Owner names are kept up to this many bytes (longer ones are cut there).
constexpr int DEBUGMEM_OWNER_NAME_MAX = 255;
// Owner of the allocations the memory managers make without a name, and of
// a tracker's start.
constexpr const char* DEBUGMEM_MANAGER_OWNER = "~memmgr";
constexpr const char* DEBUGMEM_DEFAULT_OWNER = "-";
// Name of the style-0 marked-block file and of its style-2 copy.
constexpr const char* DEBUGMEM_UNRELEASED_FILE = "unreleased.memory";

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

// Debug memory tracking (style 2 of the memory managers): every allocation
// of a tracked manager gets a numbered slot recording its owner, the owner's
// request number, its size and the application trackers' data. Tracking
// starts only while the process is single-threaded. Owners carry a thread
// number that is stable from run to run (the main thread is 1, others count
// on from 2 in the order they first allocate), so a later run's known leaks
// name the same owners.
//
// Control, by debugging style (other styles: nothing, the style answered).
// Style 0 keeps the file of marked blocks, DEBUGMEM_UNRELEASED_FILE: in the
// current folder when REG_MEM_DEBUG is set, else in the user's private
// folder (debugmem_private_folder); never read or written through a link.
int mem_debug_start();             // the style
int read_bad_index();              // the style, or 0 after reading a pair
int mem_debug_end();               // style 2: the style; style 0: the old file level
int mem_debug_write_unreleased();  // the style (not 0 or 2), or a pfa status
// The folder of the style-0 file into out (with a trailing separator; empty:
// the current folder); 0, or -1 when no private folder can be had.
int debugmem_unreleased_folder(char* out, int size);
// The user's private folder for memory-debugging files (made owner-only when
// missing; refused when a link, another user's, or open to others): 0 and
// its path with a trailing "/", else -1.
int debugmem_private_folder(char* out, int size);

void debugmem_tracking_start();
int debugmem_tracking_stop();  // the style
int debugmem_tracking_free();  // the style
// "memmgr%d.dat" per tracker and "memowner.dat", in the current folder:
// 0 or the first failing pfa status.
int debugmem_write_memmgr_files();
int debugmem_write_owner_file();
// "on", then by the first character: f(inish), c(heck), r(ecord the
// managers' files), s(ort by owner into memowner.dat), u(se owner names).
void debugmem_command(const wchar16* command);
// A text starting with a digit: only trackers of that id keep application
// trackers' data; anything else: no filter (-1).
void debugmem_set_filter(const char* text);
int debugmem_get_filter();
// Whether the files list DEBUGMEM_MANAGER_OWNER's slots; answers the old flag.
int debugmem_set_include_manager_owner(int include);

// The hooks a tracked manager carries (tests call them with owner names).
struct btkMemDebugHooks;
const btkMemDebugHooks* debugmem_hooks();
// A manager's tracker state (DEBUGMEM_*), or -1 without a tracker; its id
// and, while tracked, the number of live slots.
int debugmem_tracker_state(btkMemMgr* manager);
int debugmem_tracker_id(btkMemMgr* manager);
int debugmem_live_slots(btkMemMgr* manager);
// The thread number owners carry for the calling thread.
int debugmem_thread_number();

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

// Memory usage statistics (reports only under debugging style 0; any other
// style makes each report answer that style without output). A snapshot is
// an array of MEMSTAT_SNAPSHOT_INTS ints:
constexpr int MEMSTAT_SNAPSHOT_INTS = 9229;
constexpr int MEMSTAT_TABLE_ENTRIES = 1024;  // entries 1..1023; 0 is "other"
constexpr int MEMSTAT_BLOCK_SIZES = 0;       // plain-block size entries + 1
constexpr int MEMSTAT_BLOCK_BYTES = 1;
constexpr int MEMSTAT_OVERHEAD = 2;
constexpr int MEMSTAT_XAR_OVERHEAD_PART = 3;
constexpr int MEMSTAT_CLUMP_OVERHEAD_PART = 4;
constexpr int MEMSTAT_BLOCK_SIZE = 5;      // + entry
constexpr int MEMSTAT_BLOCK_COUNT = 1029;  // + entry
constexpr int MEMSTAT_BLOCK_TOTAL = 2053;  // + entry
constexpr int MEMSTAT_XAR_SIZES = 3077;    // array entries + 1
constexpr int MEMSTAT_XAR_DATA = 3078;
constexpr int MEMSTAT_XAR_OVERHEAD = 3079;
constexpr int MEMSTAT_XAR_EMPTY = 3080;
constexpr int MEMSTAT_XAR_RESERVED = 3081;
constexpr int MEMSTAT_XAR_SIZE = 3082;   // + entry
constexpr int MEMSTAT_XAR_COUNT = 4106;  // + entry
constexpr int MEMSTAT_XAR_TOTAL = 5130;  // + entry
constexpr int MEMSTAT_CLUMP_SIZES = 6154;
constexpr int MEMSTAT_CLUMP_DATA = 6155;
constexpr int MEMSTAT_CLUMP_OVERHEAD = 6156;
constexpr int MEMSTAT_CLUMP_SIZE = 6157;   // + entry from 0
constexpr int MEMSTAT_CLUMP_COUNT = 7181;  // + entry
constexpr int MEMSTAT_CLUMP_TOTAL = 8205;  // + entry

int memstat_gather(int* snapshot);  // 0, or 1 after a corrupt walk
int memstat_gather_sorted(int* snapshot);
int memstat_report(pfa* out, const int* snapshot);
// Null out: standard output. The index of the snapshot used, or the style.
int memstat_increment_report(pfa* out);
int memstat_current_report(pfa* out);
int memstat_last_report(pfa* out);
int memstat_diff(const int* now, const int* before, int* out);
int memstat_is_watched_pointer(const void* pointer);
int memstat_is_watched_number(int number);
