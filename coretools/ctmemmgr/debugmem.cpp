// Debug memory tracking: the style-2 hooks of the memory managers (numbered
// slots per allocation, owners with request numbers, known leaks replayed
// from an earlier run's files), the files of live allocations per manager
// and per owner, the style-0 file of marked blocks, and the control calls.
//
// Divisions, in order:
//   1. Records and process-wide state
//   2. Quiet sections, thread numbers, reports
//   3. Owners and slots
//   4. The hooks
//   5. Starting, stopping and freeing trackers
//   6. Data slots and application trackers
//   7. The managers' files and the owner file
//   8. The style-0 file and its place
//   9. Control calls and commands

#include "coretools/memdebug.h"

#include "coretools/btree.h"
#include "coretools/notify.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/timing.h"

#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/memdebug.h"
#include "btk/xar.h"

#include "winshim/path.h"
#include "winshim/shell.h"
#include "winshim/syscall.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// ===========================================================================
// 1. Records and process-wide state
// ===========================================================================

namespace {

// A block that an earlier run left unreleased, waiting in its owner's list until this run reaches
// the same request number. The entries come from the tracker's zone, so taking one off the list
// needs no free of its own.
struct KnownLeak {
    KnownLeak* next;
    int request;
    int size;
};

// The thread is part of the identity: one name used on two threads makes two owners, each with its
// own request numbers. The name is a copy in the tracker's zone, so the caller's string need not
// outlive the call.
struct OwnerKey {
    char* name;
    int thread;
};

// A red-black node of the owners tree; behind the colour, the owner's facts.
struct OwnerNode {
    // Must stay the first member: findOwner casts the tree's btree_node pointers straight to
    // OwnerNode, and the tree is told sizeof(OwnerNode) so that the fields behind it have room.
    btree_node node;  // data: the OwnerKey
    // Kept in ascending request order, because checkKnownLeak looks at the head alone.
    KnownLeak* leaks;
    int nextRequest;
};

// Owner and address together give the state: both set is a live block, an owner without an address
// is a slot replaced by a retrack, neither is a released slot. Slots sit in zone pages that stay
// where they are, so a Slot pointer stays good while the array of pages grows.
struct Slot {
    OwnerNode* owner;  // null: released
    void* address;     // null once moved on (retracked) or released
    // Entry i belongs to gAppTrackers[i]; null means that tracker kept nothing for this block.
    void* data[DEBUGMEM_MAX_APP_TRACKERS];
    unsigned request;   // a released slot: the next released slot number
    unsigned previous;  // the slot this one replaced
    size_t size;
};

// Lives in the zone it points to, next to the owner keys, the known leaks and the slot pages. The
// owners tree, the pages array and the data slots are held outside that zone and are freed one by
// one in freeOne.
struct Tracker {
    btkMemDebugHooks hooks;
    btkZone* zone;
    btree* owners;
    OwnerNode* defaultOwner;
    Slot** pages;  // expandable array
    data_slot* dataSlots;
    // The lowest number not handed out yet. Slot 0 is set aside, so loops over slots run from 1 to
    // nextSlot - 1 and a slot number of 0 can mean "not recorded".
    unsigned nextSlot;
    // Head of the chain of released slots, linked through Slot::request; 0 ends it.
    unsigned freeSlot;
    int state;
    int id;
    int thread;
    // Depth of pauses on this one manager, whichever thread asks; tQuiet is the counterpart for
    // one thread across the managers.
    int busy;
    // Set once the file of known leaks was opened and read, so that a second start does not queue
    // the same leaks again. While no file is found it stays 0 and the next start tries again.
    int knownLoaded;
    int started;
    btkMemMgr* manager;
};

// The callbacks of one application that attaches its own data to slots. Any of the four functions
// may be null: the step is then skipped, and without compare two non-null data count as equal.
struct AppTracker {
    debugmem_snapshot_fn snapshot;
    debugmem_release_fn release;
    debugmem_print_fn print;
    debugmem_compare_fn compare;
    btkMemMgr* manager;
};

constexpr int kPagesGrowth = 16;
constexpr int kBusyFishy = 10;
constexpr int kScanName = 260;  // the file layer scans lines of at most 260 bytes
constexpr int kStartWaitSeconds = 10;

AppTracker gAppTrackers[DEBUGMEM_MAX_APP_TRACKERS];
int gAppTrackerCount = 0;
// Id of the one manager whose allocations get application snapshots; -1 lets them be taken for
// every manager. Slots are recorded either way.
int gFilter = -1;
int gIncludeManagerOwner = 0;
// Starts at 2 because 1 is kept for the main thread.
std::atomic<int> gNextThreadNumber{2};
thread_local int tThreadNumber = 0;
// A count and not a flag, because a release that happens inside a quiet section opens another one.
thread_local int tQuiet = 0;

// The style-0 file: REG_MEM_DEBUG looked up once.
int gRegMemDebug = -1;
// The file the marks are read from between mem_debug_start and mem_debug_end; while marks are
// being written it briefly points to the output instead.
pfa* gBadIndexFile = nullptr;

Tracker* trackerOf(btkMemMgr* manager) {
    void** info = manager ? memmgr_debug_info(manager) : nullptr;
    return info ? static_cast<Tracker*>(*info) : nullptr;
}

// ===========================================================================
// 2. Quiet sections, thread numbers, reports
// ===========================================================================

// The tracking's own work: allocations made meanwhile on this thread are not
// recorded (they are the tracker's, not the application's).
struct Quiet {
    Quiet() { ++tQuiet; }
    ~Quiet() { --tQuiet; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

// Numbers are given in the order in which threads first ask, and stay with the thread. They are
// written to the managers' files as part of the owner, so known leaks match in a later run when
// its threads ask in the same order.
int threadNumber() {
    if (!tThreadNumber)
        tThreadNumber = thrThread_IsMainThread() ? 1 : gNextThreadNumber.fetch_add(1);
    return tThreadNumber;
}

bool verbose() { return get_memmgr_verbose() != 0; }

// A name in the current folder, made absolute: the file layer's folder
// cache knows folders by their names, and the current folder may change.
std::string inCurrentFolder(const char* name) {
    // When the current folder can't be had, the bare name is returned and remains relative.
    char folder[4096];
    if (!winshim::sys::getcwd(folder, sizeof folder))
        return name;
    return std::string(folder) + "/" + name;
}

// ===========================================================================
// 3. Owners and slots
// ===========================================================================

int byOwnerKey(const void* a, const void* b) {
    const auto* x = static_cast<const OwnerKey*>(a);
    const auto* y = static_cast<const OwnerKey*>(b);
    if (const int r = std::strcmp(x->name, y->name))
        return r;
    // Gives -1, 0 or 1 from two comparisons, which can't overflow as a subtraction of the thread
    // numbers could.
    return (x->thread > y->thread) - (x->thread < y->thread);
}

// The owner of that name and thread, made when new (null when memory fails).
OwnerNode* findOwner(Tracker* t, const char* name, int thread) {
    // Long names are cut before the lookup as well as before the insert. Two names that differ
    // only behind the cut therefore share one owner, and the same long name finds its node again.
    char cut[DEBUGMEM_OWNER_NAME_MAX + 1];
    if (std::strlen(name) > size_t(DEBUGMEM_OWNER_NAME_MAX)) {
        std::memcpy(cut, name, DEBUGMEM_OWNER_NAME_MAX);
        cut[DEBUGMEM_OWNER_NAME_MAX] = '\0';
        name = cut;
    }
    OwnerKey probe{const_cast<char*>(name), thread};
    if (btree_node* found = find_btree_node(t->owners, &probe, byOwnerKey))
        return reinterpret_cast<OwnerNode*>(found);
    // The probe points to the caller's name and possibly to the local buffer, so the node needs a
    // key and a name of its own from the zone.
    auto* key = static_cast<OwnerKey*>(zone_getmem(t->zone, sizeof(OwnerKey)));
    if (!key || !(key->name = mbs_dup_zone(t->zone, name)))
        return nullptr;
    key->thread = thread;
    btree_node* node =
        add_btree_node_sized(t->owners, key, static_cast<int>(sizeof(OwnerNode)), byOwnerKey);
    if (!node)
        return nullptr;
    auto* owner = reinterpret_cast<OwnerNode*>(node);
    owner->leaks = nullptr;
    owner->nextRequest = 0;
    return owner;
}

const OwnerKey* keyOf(const OwnerNode* owner) {
    return static_cast<const OwnerKey*>(owner->node.data);
}

// Slot n; adding: n is the next number, handed out now. Null (reported when
// verbose) for a number not handed out yet.
Slot* slotAt(Tracker* t, unsigned n, bool adding) {
    // Three cases: a number below nextSlot is looked up, nextSlot itself is valid only when
    // adding, and anything higher is refused.
    if (n > t->nextSlot) {
        if (verbose()) {
            memmgr_info_msg("debugmem_slot_access", "tried to access slot %u before adding slot %u",
                            n, t->nextSlot);
            memmgr_fatal_error();
        }
        return nullptr;
    }
    if (n == t->nextSlot) {
        if (!adding) {
            if (verbose()) {
                memmgr_info_msg("debugmem_slot_access",
                                "unintentionally tried to access next slot");
                memmgr_fatal_error();
            }
            return nullptr;
        }
        // The first number of a page brings the page with it. With 100 slots per page, say,
        // numbers 0, 100 and 200 would each allocate one. Slots count as zeroed from here on,
        // since recordAllocation leaves previous and data unset.
        if (n % DEBUGMEM_SLOTS_PER_PAGE == 0) {
            auto* page = static_cast<Slot*>(
                zone_getmem(t->zone, sizeof(Slot) * size_t(DEBUGMEM_SLOTS_PER_PAGE)));
            if (!page)
                return nullptr;
            if (!t->pages)
                t->pages = static_cast<Slot**>(
                    memmgr_xar_alloc(t->manager, 0, sizeof(void*), kPagesGrowth));
            if (!t->pages || !xar_append(&t->pages, 1, &page))
                return nullptr;
        }
        // Counted only after the page is in place, so a failed allocation leaves the number free
        // for the next attempt.
        ++t->nextSlot;
    }
    return &t->pages[n / DEBUGMEM_SLOTS_PER_PAGE][n % DEBUGMEM_SLOTS_PER_PAGE];
}

// A free slot number (the released chain first), or 0.
unsigned takeSlot(Tracker* t) {
    // Reuses the slot released last. Its request field holds the next link and must be read before
    // the slot is cleared.
    if (t->freeSlot) {
        const unsigned n = t->freeSlot;
        Slot* s = slotAt(t, n, false);
        if (!s) {
            // A head that can't be reached drops the whole chain; later calls then hand out new
            // numbers.
            t->freeSlot = 0;
            return 0;
        }
        t->freeSlot = s->request;
        std::memset(s, 0, sizeof *s);
        return n;
    }
    const unsigned n = t->nextSlot;
    if (n == UINT_MAX || !slotAt(t, n, true))
        return 0;
    return n;
}

bool filtered(const Tracker* t) { return gFilter >= 0 && gFilter != t->id; }

// Replays the earlier run: requests are counted the same way per owner, so equal owner and request
// number mean the same allocation again. It is reported at the moment it is made, while the call
// that makes it is still on the stack. A different size gives an extra message but still counts as
// the match.
void checkKnownLeak(Slot* s) {
    OwnerNode* owner = s->owner;
    KnownLeak* head = owner->leaks;
    if (!head || static_cast<unsigned>(head->request) != s->request)
        return;
    const char* name = keyOf(owner)->name;
    if (static_cast<size_t>(head->size) != s->size)
        memmgr_info_msg("debugmem_check_for_known_leak",
                        "Problem reproducing results: %s request id %d size doesn't match", name,
                        head->request);
    debug_memory_not_released(s->size, s->address, "(owner: %s)", name);
    // Moves on to the next higher request. With leaks 3 and 8, the allocation with request 3 is
    // reported and removed, requests 4 to 7 pass, and 8 is reported next.
    owner->leaks = head->next;
}

// Takes and fills a slot for an allocation of the manager: its number, or 0.
unsigned recordAllocation(btkMemMgr* manager, Tracker* t, void* allocation, const char* owner) {
    const unsigned n = takeSlot(t);
    // An allocation without an owner name goes to the manager owner, which the files leave out
    // unless gIncludeManagerOwner is set.
    OwnerNode* node =
        n ? findOwner(t, owner ? owner : DEBUGMEM_MANAGER_OWNER, threadNumber()) : nullptr;
    Slot* s = node ? slotAt(t, n, false) : nullptr;
    if (!s) {
        if (verbose()) {
            memmgr_info_msg("debugmem_alloc", "failed to reserve slot");
            memmgr_fatal_error();
        }
        return 0;
    }
    s->owner = node;
    // Numbers run from 0 per owner and are not reused after a release; that makes them comparable
    // between runs, unlike slot numbers.
    s->request = static_cast<unsigned>(node->nextRequest++);
    s->address = allocation;
    s->size = getmem_area_size(allocation);
    // The filter affects only the application data; the slot itself is already filled.
    if (!filtered(t)) {
        for (int i = 0; i < gAppTrackerCount; ++i) {
            const AppTracker& app = gAppTrackers[i];
            if (app.snapshot)
                app.snapshot(&s->data[i], app.manager, allocation, manager);
        }
    }
    checkKnownLeak(s);
    return n;
}

// Hands the application data back before the slot is wiped, then puts the slot at the head of the
// released chain. The number may be given out again by the very next allocation.
void freeSlot(Tracker* t, unsigned n, Slot* s) {
    for (int i = 0; i < gAppTrackerCount; ++i) {
        if (s->data[i] && gAppTrackers[i].release)
            gAppTrackers[i].release(&s->data[i], gAppTrackers[i].manager);
    }
    std::memset(s, 0, sizeof *s);
    s->request = t->freeSlot;
    t->freeSlot = n;
}

// ===========================================================================
// 4. The hooks
// ===========================================================================

void hookPause(btkMemMgr*, void* tracker, int enter) {
    auto* t = static_cast<Tracker*>(tracker);
    if (!t)
        return;
    if (enter) {
        // Only a message: the pause is still counted, so that the matching leave brings the
        // counter back.
        if (t->busy > kBusyFishy)
            memmgr_info_msg("debugmem_pause", "fishy busy counter");
        ++t->busy;
    } else if (t->busy == 0) {
        memmgr_info_msg("debugmem_pause", "busy counter going negative?");
        memmgr_fatal_error();
    } else {
        --t->busy;
    }
}

// Needs all of this: a tracker, no pause on its manager, the tracking state, and no quiet section
// on this thread. Releases don't ask here, so blocks recorded earlier are still taken off after
// tracking has stopped.
bool recording(const Tracker* t) {
    return t && !t->busy && t->state == DEBUGMEM_TRACKING && !tQuiet;
}

// Returns the slot number the block is to carry, or 0 when nothing was recorded; hookRelease
// ignores 0. The quiet section keeps this thread's own allocations out of every manager's slots,
// the pause keeps new ones out of this manager's.
unsigned hookAlloc(btkMemMgr* manager, void* tracker, void* allocation, const char* owner) {
    auto* t = static_cast<Tracker*>(tracker);
    if (!recording(t) || !allocation)
        return 0;
    Quiet quiet;
    hookPause(manager, t, 1);
    const unsigned n = recordAllocation(manager, t, allocation, owner);
    hookPause(manager, t, 0);
    return n;
}

unsigned hookRetrack(btkMemMgr* manager, void* tracker, unsigned* slot, void* allocation,
                     const char* owner) {
    auto* t = static_cast<Tracker*>(tracker);
    if (!t || !slot || !allocation)
        return 0;
    // Must be asked before the quiet section begins, because inside it recording() is false.
    const bool record = recording(t);
    Quiet quiet;
    if (!record) {
        // Not recording now: a slot the block has follows it to its new
        // place, so no slot keeps an address that was given back.
        if (Slot* s = *slot && *slot < t->nextSlot ? slotAt(t, *slot, false) : nullptr;
            s && s->owner && s->address) {
            s->address = allocation;
            s->size = getmem_area_size(allocation);
        }
        return *slot;
    }
    hookPause(manager, t, 1);
    const unsigned old = *slot;
    std::string lent;
    // The name of the old slot's owner wins over the one passed in, so a block stays with its
    // first owner name when it moves. The thread is that of the current caller.
    if (old) {
        if (Slot* s = slotAt(t, old, false); s && s->owner) {
            lent = keyOf(s->owner)->name;
            owner = lent.c_str();
        }
    }
    const unsigned n = recordAllocation(manager, t, allocation, owner);
    // The new slot is linked back to the old one, which keeps its owner but loses its address. It
    // is thus not counted as live, yet stays reserved until the newest slot is released. When
    // recording fails, the block keeps its old number.
    if (n) {
        if (Slot* s = old ? slotAt(t, old, false) : nullptr; s && s->owner) {
            s->address = nullptr;
            slotAt(t, n, false)->previous = old;
        }
        *slot = n;
    }
    hookPause(manager, t, 0);
    return n;
}

// Works whether or not tracking is still on, so that no live slot remains for a block given back
// after the stop.
unsigned hookRelease(btkMemMgr*, void* tracker, unsigned n) {
    auto* t = static_cast<Tracker*>(tracker);
    if (!t || !n)
        return 0;
    Quiet quiet;
    Slot* s = slotAt(t, n, false);
    if (!s)
        return 0;
    // Refuses a slot released before and one replaced by a retrack; the latter is freed through
    // its successor.
    if (!s->owner || !s->address) {
        if (verbose())
            memmgr_info_msg("debugmem_release_slot", "slot id %u not valid?", n);
        return 0;
    }
    // The slots this one replaced, newest first; a chain never grows past
    // the numbers handed out, so a damaged one cannot loop for ever.
    unsigned previous = s->previous;
    for (unsigned steps = 0; previous && steps < t->nextSlot; ++steps) {
        Slot* p = slotAt(t, previous, false);
        if (!p || !p->owner)
            break;
        // Read before freeSlot, which wipes the link. Example with an empty released chain: 7
        // replaced 5, which replaced 3. Releasing 7 frees 5, then 3, then 7, and the chain reads
        // 7, 3, 5, so 7 is handed out next.
        const unsigned next = p->previous;
        freeSlot(t, previous, p);
        previous = next;
    }
    freeSlot(t, n, s);
    return n;
}

// Asks the memory manager about each live address: the area must still belong to this manager. The
// totals are printed only when no slot failed.
void hookCheck(btkMemMgr* manager, void* tracker) {
    auto* t = static_cast<Tracker*>(tracker);
    if (!t)
        return;
    Quiet quiet;
    unsigned count = 0, failed = 0;
    size_t bytes = 0;
    for (unsigned n = 1; n < t->nextSlot; ++n) {
        Slot* s = slotAt(t, n, false);
        if (!s) {
            ++failed;
            if (verbose()) {
                memmgr_info_msg("debugmem_check", "failed to find slot %u", n);
                memmgr_fatal_error();
            }
            continue;
        }
        if (!s->owner || !s->address)
            continue;  // released, or moved on to a later slot
        if (getmem_area_find_memmgr(s->address) != manager) {
            ++failed;
            if (verbose()) {
                memmgr_info_msg("debugmem_check", "slot %u corrupted?", n);
                memmgr_fatal_error();
            }
            continue;
        }
        ++count;
        bytes += getmem_area_size(s->address);
    }
    if (!failed) {
        memmgr_info_msg("debugmem_check", " The chain of %u areas checks OK. ", count);
        memmgr_info_msg("debugmem_check", " Application size of tracked memory: %u ",
                        static_cast<unsigned>(bytes));
    }
}

void hookOwnerName(btkMemMgr*, void* tracker, unsigned n, char* dst) {
    auto* t = static_cast<Tracker*>(tracker);
    // On any of these, and for a slot without an owner, dst is left untouched, so the caller
    // should set it beforehand. It needs room for DEBUGMEM_OWNER_NAME_MAX characters and the
    // terminator.
    if (!t || !dst || !n || n >= t->nextSlot)
        return;
    Slot* s = slotAt(t, n, false);
    if (s && s->owner) {
        std::strncpy(dst, keyOf(s->owner)->name, DEBUGMEM_OWNER_NAME_MAX);
        dst[DEBUGMEM_OWNER_NAME_MAX] = '\0';
    }
}

// Declared ahead because the table below needs its address, while its body uses the table through
// trackerFor.
void hookStart(btkMemMgr* manager, int id);

const btkMemDebugHooks kHooks{hookStart, hookAlloc, hookRetrack,  hookRelease,
                              hookCheck, hookPause, hookOwnerName};

// ===========================================================================
// 5. Starting, stopping and freeing trackers
// ===========================================================================

// The manager's tracker, made (passive, without owners) when missing; null
// when the manager has no debug information.
Tracker* trackerFor(btkMemMgr* manager) {
    void** info = manager ? memmgr_debug_info(manager) : nullptr;
    if (!info)
        return nullptr;
    // An existing tracker is returned in whatever state it is, so data slots set up before
    // tracking starts are kept.
    if (*info)
        return static_cast<Tracker*>(*info);
    // The tracker comes from the very manager it watches. Fields not set below, among them
    // started, nextSlot and freeSlot, are taken to be zero.
    btkZone* zone = alloc_zone(manager, 0, 4);
    auto* t = zone ? static_cast<Tracker*>(zone_getmem(zone, sizeof(Tracker))) : nullptr;
    if (!t) {
        free_zone(zone);
        return nullptr;
    }
    t->zone = zone;
    t->manager = manager;
    t->state = DEBUGMEM_PASSIVE;
    // No id yet; writeManagerFile skips trackers with a negative id.
    t->id = -1;
    t->hooks = kHooks;
    *info = t;
    return t;
}

// The owners, the default owner and slot 0, once per tracker.
bool prepare(Tracker* t) {
    // A restart keeps the owners, their request numbers and the slots of the earlier start.
    if (t->started)
        return true;
    t->owners = btree_create_pool(BTREE_DEFAULT_INITIAL, DEBUGMEM_OWNER_NODES_PER_CHUNK,
                                  static_cast<int>(sizeof(OwnerNode)), t->manager);
    if (!t->owners)
        return false;
    t->defaultOwner = findOwner(t, DEBUGMEM_DEFAULT_OWNER, t->thread);
    // The very first number taken is 0, which is thereby used up and stays out of circulation.
    if (!t->defaultOwner || takeSlot(t) != 0)
        return false;
    t->started = 1;
    return true;
}

// Known leaks of an earlier run: "memmgr%d.dat", lines "%s %d %d %d" in
// owner order and descending requests. A line that does not scan ends the
// list; numbers out of range are skipped.
void loadKnownLeaks(Tracker* t) {
    char name[32];
    std::snprintf(name, sizeof name, "memmgr%d.dat", t->id);
    pfa* file = pfa_open_name_auto(inCurrentFolder(name).c_str(), "r");
    if (!file)
        return;
    OwnerNode* current = nullptr;
    for (;;) {
        char owner[kScanName + 1] = "";
        long long thread = 0, request = 0, size = 0;
        // The scan stores into end only after all four fields were read, so a value still at -1
        // marks an incomplete line or the end of the file.
        int end = -1;
        const int status =
            pfa_fscanf(file, "%260s %lld %lld %lld%n", owner, &thread, &request, &size, &end);
        if (end < 0)
            break;
        if (thread >= 0 && thread <= INT_MAX && request >= 0 && request <= INT_MAX && size >= 0 &&
            size <= INT_MAX) {
            // Lines of one owner stand together, so the tree is searched only when the name or
            // thread changes.
            if (!current || std::strcmp(keyOf(current)->name, owner) != 0 ||
                keyOf(current)->thread != thread)
                current = findOwner(t, owner, static_cast<int>(thread));
            auto* leak = current ? static_cast<KnownLeak*>(zone_getmem(t->zone, sizeof(KnownLeak)))
                                 : nullptr;
            if (leak) {
                leak->request = static_cast<int>(request);
                leak->size = static_cast<int>(size);
                // Putting each entry in front turns the file's descending order round: lines with
                // requests 8, 5, 2 become the list 2, 5, 8, which is the order in which the
                // requests come up.
                leak->next = current->leaks;
                current->leaks = leak;
            }
        }
        // Tested after the line was used, so a complete last line still counts even if the scan
        // reports a status with it.
        if (status != 0)
            break;
    }
    t->knownLoaded = 1;
    pfa_close(file);
    pfa_free_kdx_file(&file);
}

// Runs for each manager on a start, and again on a restart, which puts a finished tracker back to
// tracking. Quiet, since building the tracker allocates from the watched manager itself.
void hookStart(btkMemMgr* manager, int id) {
    Quiet quiet;
    Tracker* t = trackerFor(manager);
    if (!t)
        return;
    // The id names the file of known leaks and must be set before it is loaded.
    t->id = id;
    t->thread = threadNumber();
    t->hooks = kHooks;
    if (!prepare(t))
        return;
    t->state = DEBUGMEM_TRACKING;
    if (id >= 0 && !t->knownLoaded)
        loadKnownLeaks(t);
    // Comes last, when owners, slots and known leaks are ready for the first hook call.
    memmgr_set_debug_hooks(manager, &t->hooks);
}

// Changes the state only. The hooks stay attached and the slots stay filled, so releases are still
// followed and the files can be written after the stop.
void stopOne(btkMemMgr* manager, int) {
    if (Tracker* t = trackerOf(manager); t && t->state == DEBUGMEM_TRACKING)
        t->state = DEBUGMEM_FINISHED;
}

void freeOne(btkMemMgr* manager, int) {
    Tracker* t = trackerOf(manager);
    if (!t)
        return;
    Quiet quiet;
    // The order matters: the hooks table lies inside the tracker, so the manager must let go of it
    // before the memory goes. The zone is freed last because it holds the tracker and with it the
    // pointers used in between.
    memmgr_set_debug_hooks(manager, nullptr);
    *memmgr_debug_info(manager) = nullptr;
    free_btree(&t->owners);
    xar_free(&t->pages);
    data_slots_free_all(&t->dataSlots);
    free_zone(t->zone);
}

}  // namespace

// ===========================================================================
// 6. Data slots and application trackers
// ===========================================================================

int debugmem_add_app_tracker(debugmem_snapshot_fn snapshot, debugmem_release_fn release,
                             debugmem_print_fn print, debugmem_compare_fn compare,
                             btkMemMgr* manager) {
    // The returned index is also the tracker's place in Slot::data. Slots recorded before the
    // registration have null there.
    if (gAppTrackerCount >= DEBUGMEM_MAX_APP_TRACKERS) {
        dbg_err_crash("debugmem_add_app_tracker", "limit of %d applications already reached",
                      DEBUGMEM_MAX_APP_TRACKERS);
        return -1;
    }
    gAppTrackers[gAppTrackerCount] = {snapshot, release, print, compare, manager};
    return gAppTrackerCount++;
}

int debugmem_app_tracker_count() { return gAppTrackerCount; }

int debugmem_get_data_slot(btkMemMgr* manager, int kind, int create, void*** out) {
    if (out)
        *out = nullptr;
    void** info = manager ? memmgr_debug_info(manager) : nullptr;
    // Without create, asking never makes a tracker. With it, a manager that isn't tracked gets a
    // passive one just to hold the data slot.
    if (!info || (!*info && !create))
        return 0;
    Quiet quiet;
    Tracker* t = trackerFor(manager);
    if (!t)
        return 0;
    intptr_t* slot = data_slot_get(&t->dataSlots, kind, create);
    if (out)
        *out = reinterpret_cast<void**>(slot);
    return slot ? 1 : 0;
}

const btkMemDebugHooks* debugmem_hooks() { return &kHooks; }

int debugmem_tracker_state(btkMemMgr* manager) {
    const Tracker* t = trackerOf(manager);
    return t ? t->state : -1;
}

int debugmem_tracker_id(btkMemMgr* manager) {
    const Tracker* t = trackerOf(manager);
    return t ? t->id : -1;
}

// Counts live slots of any owner, the manager owner included, so the number can exceed the lines
// in the manager's file.
int debugmem_live_slots(btkMemMgr* manager) {
    Tracker* t = trackerOf(manager);
    if (!t)
        return 0;
    int live = 0;
    for (unsigned n = 1; n < t->nextSlot; ++n) {
        const Slot& s = t->pages[n / DEBUGMEM_SLOTS_PER_PAGE][n % DEBUGMEM_SLOTS_PER_PAGE];
        live += s.owner && s.address ? 1 : 0;
    }
    return live;
}

int debugmem_thread_number() { return threadNumber(); }

// ===========================================================================
// 7. The managers' files and the owner file
// ===========================================================================

namespace {

// What the files show: live blocks, and those of the manager owner only on request. Replaced slots
// are left out, as the block appears under its newest slot.
bool listed(const Slot* s) {
    return s->owner && s->address &&
           (gIncludeManagerOwner || std::strcmp(keyOf(s->owner)->name, DEBUGMEM_MANAGER_OWNER));
}

// Owner name, thread, then descending request.
int byFileLine(const void* a, const void* b) {
    const auto* x = static_cast<const Slot*>(a);
    const auto* y = static_cast<const Slot*>(b);
    if (const int r = byOwnerKey(keyOf(x->owner), keyOf(y->owner)))
        return r;
    // Descending, which loadKnownLeaks relies on. Within one manager, owner and request number
    // already identify a slot, so no further tie-break is needed here.
    return (x->request < y->request) - (x->request > y->request);
}

int compareData(const Slot* x, const Slot* y, int i) {
    void* a = x->data[i];
    void* b = y->data[i];
    // Missing data sorts before present data, and two missing ones are equal; the application's
    // compare thus never sees a null.
    if (!a || !b)
        return (a != nullptr) - (b != nullptr);
    const AppTracker& app = gAppTrackers[i];
    return app.compare ? app.compare(&a, &b, app.manager) : 0;
}

// Zero means "same group" in the owner file: equal name, equal thread and equal data for every
// application tracker. The manager plays no part, so blocks from different managers can fall into
// one group.
int byOwnerGroup(const Slot* x, const Slot* y) {
    if (const int r = byOwnerKey(keyOf(x->owner), keyOf(y->owner)))
        return r;
    for (int i = 0; i < gAppTrackerCount; ++i) {
        if (const int r = compareData(x, y, i))
            return r;
    }
    return 0;
}

// Group order, then descending request; slots of different managers may
// share owner and request: their addresses keep them apart.
int byOwnerLine(const void* a, const void* b) {
    const auto* x = static_cast<const Slot*>(a);
    const auto* y = static_cast<const Slot*>(b);
    if (const int r = byOwnerGroup(x, y))
        return r;
    if (x->request != y->request)
        return x->request < y->request ? 1 : -1;
    return (x < y) - (x > y);
}

// The files hold the lines as written, without a byte-order mark.
pfa* plainText(pfa* file) {
    if (file)
        pfa_put_encode(file, -3);
    return file;
}

// The visitor functions return nothing, so the first error is left here for
// debugmem_write_memmgr_files, which clears it beforehand.
int gWriteStatus = 0;
// Set only while writeOwnerFile runs; it hands the tree to collectOwnerLines, whose signature has
// no room for it.
btree* gOwnerTree = nullptr;

template <typename Visit>
void forLiveSlots(Tracker* t, Visit visit) {
    for (unsigned n = 1; n < t->nextSlot; ++n) {
        Slot* s = &t->pages[n / DEBUGMEM_SLOTS_PER_PAGE][n % DEBUGMEM_SLOTS_PER_PAGE];
        if (listed(s))
            visit(s);
    }
}

// Writes one manager's live blocks in the format loadKnownLeaks reads, under the same name, so
// that the next start with this id can replay them. The blocks are sorted in a tree first, since
// slot order says nothing about owners.
void writeManagerFile(btkMemMgr* manager, int) {
    Tracker* t = trackerOf(manager);
    if (!t || t->id < 0 || !t->started)
        return;
    btree* lines = create_btree(BTREE_DEFAULT_INITIAL);
    if (!lines) {
        gWriteStatus = gWriteStatus ? gWriteStatus : PFA_E_OUT_OF_MEMORY;
        return;
    }
    forLiveSlots(t, [&](Slot* s) {
        if (!add_btree_node(lines, s, byFileLine))
            memmgr_fatal_error();
    });
    char name[32];
    std::snprintf(name, sizeof name, "memmgr%d.dat", t->id);
    pfa* file = plainText(pfa_open_name(inCurrentFolder(name).c_str(), "w", 0));
    if (!file) {
        gWriteStatus = gWriteStatus ? gWriteStatus : PFA_E_CANT_OPEN;
    } else {
        for (btree_node* node = next_btree_node(lines, nullptr, 0); node;
             node = next_btree_node(lines, node, 0)) {
            const auto* s = static_cast<const Slot*>(node->data);
            const OwnerKey* key = keyOf(s->owner);
            const int status = pfa_fprintf(file, "%s %d %d %d\n", key->name, key->thread,
                                           static_cast<int>(s->request), static_cast<int>(s->size));
            if (status < 0 && !gWriteStatus)
                gWriteStatus = PFA_E_CANT_WRITE;
        }
        if (const int status = pfa_close(file); status && !gWriteStatus)
            gWriteStatus = status;
        pfa_free_kdx_file(&file);
    }
    free_btree(&lines);
}

void collectOwnerLines(btkMemMgr* manager, int) {
    Tracker* t = trackerOf(manager);
    if (!t || !t->started || !gOwnerTree)
        return;
    forLiveSlots(t, [](Slot* s) { add_btree_node(gOwnerTree, s, byOwnerLine); });
}

// Writes an empty line, then owner name, smallest request, total bytes and number of blocks,
// followed by what the application trackers print. The first slot's data can stand for the whole
// group because the data compared equal.
int writeGroup(pfa* file, const Slot* first, int smallest, long long total, int count) {
    int status =
        pfa_fprintf(file, "\n%s %d %lld %d\n", keyOf(first->owner)->name, smallest, total, count);
    for (int i = 0; i < gAppTrackerCount; ++i) {
        void* data = first->data[i];
        if (data && gAppTrackers[i].print)
            gAppTrackers[i].print(file, &data, gAppTrackers[i].manager);
    }
    return status < 0 ? PFA_E_CANT_WRITE : 0;
}

// The file of slots grouped by owner and trackers' data.
int writeOwnerFile(const char* name) {
    gOwnerTree = create_btree(BTREE_DEFAULT_INITIAL);
    if (!gOwnerTree)
        return PFA_E_OUT_OF_MEMORY;
    memmgr_visit_all(collectOwnerLines, 1);
    int result = 0;
    pfa* file = plainText(pfa_open_name(inCurrentFolder(name).c_str(), "w", 2));
    if (!file) {
        result = PFA_E_CANT_OPEN;
    } else {
        const Slot* first = nullptr;
        int smallest = 0, count = 0;
        long long total = 0;
        for (btree_node* node = next_btree_node(gOwnerTree, nullptr, 0); node;
             node = next_btree_node(gOwnerTree, node, 0)) {
            const auto* s = static_cast<const Slot*>(node->data);
            // The tree delivers groups one after another, so a slot that differs from the group's
            // first one closes that group. Owner A with requests 9 and 4 of 100 and 20 bytes gives
            // "A 4 120 2".
            if (first && byOwnerGroup(first, s) != 0) {
                if (const int r = writeGroup(file, first, smallest, total, count); r && !result)
                    result = r;
                first = nullptr;
            }
            if (!first) {
                first = s;
                smallest = static_cast<int>(s->request);
                total = 0;
                count = 0;
            }
            smallest = std::min(smallest, static_cast<int>(s->request));
            total += static_cast<long long>(s->size);
            ++count;
        }
        // The last group has no successor to close it.
        if (first) {
            if (const int r = writeGroup(file, first, smallest, total, count); r && !result)
                result = r;
        }
        if (const int status = pfa_close(file); status && !result)
            result = status;
        pfa_free_kdx_file(&file);
    }
    free_btree(&gOwnerTree);
    return result;
}

// ===========================================================================
// 8. The style-0 file and its place
// ===========================================================================

bool regMemDebug() {
    // -1 means not looked up yet; later changes to the environment variable have no effect.
    if (gRegMemDebug < 0)
        gRegMemDebug = std::getenv("REG_MEM_DEBUG") ? 1 : 0;
    return gRegMemDebug == 1;
}

// The Linux path of a file-layer name (Linux paths pass unchanged).
std::string linuxPathOf(const std::string& name) { return winshim::toLinuxPath(name); }

// A file that may be read: a regular file of this user, not a link.
bool safeToRead(const std::string& name) {
    struct stat st {};
    // lstat looks at the name itself, so a link is judged as a link and fails the test for a
    // regular file.
    if (winshim::sys::lstat(linuxPathOf(name).c_str(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Creates the file afresh, owner-only, in one exclusive open (which never
// follows a link); an earlier file or link of that name is removed first,
// never one of another user.
pfa* createFresh(const std::string& name) {
    const std::string path = linuxPathOf(name);
    struct stat st {};
    if (winshim::sys::lstat(path.c_str(), &st) == 0) {
        const bool ours = st.st_uid == geteuid();
        // Folders, devices and regular files of other users are refused. For a link, unlink
        // removes the link and leaves its target alone.
        if (!(S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && ours)) ||
            winshim::sys::unlink(path.c_str()) != 0)
            return nullptr;
    }
    pfa* handle = pfa_new_from_name(name.c_str());
    if (handle && pfa_fopen_private(handle, "w") != 0)
        pfa_free_kdx_file(&handle);
    return plainText(handle);
}

std::string unreleasedName() {
    char folder[PFA_TEXT_CAP];
    // An empty string means there is no usable folder, and the callers check for it. With
    // REG_MEM_DEBUG set, the folder part is empty and the result is the bare file name in the
    // current folder.
    if (debugmem_unreleased_folder(folder, sizeof folder) != 0)
        return std::string();
    return std::string(folder) + DEBUGMEM_UNRELEASED_FILE;
}

void visitMarked(int manager, unsigned index) {
    if (gBadIndexFile)
        pfa_fprintf(gBadIndexFile, "%d %u\n", manager, index);
}

// Reads one pair per call and leaves the file where it is, so repeated calls walk through the
// marks in file order. At the end, on a broken line or without a file, -2 and -2 are set.
int readBadIndexFrom(pfa* file) {
    int manager = -2, index = -2, end = -1;
    if (file)
        pfa_fscanf(file, "%d %d%n", &manager, &index, &end);
    if (end < 0) {
        manager = -2;
        index = -2;
    }
    memdebug_set_bad_index(manager, index);
    return 0;
}

}  // namespace

int debugmem_write_memmgr_files() {
    if (memmgr_style() != 2)
        return 0;
    Quiet quiet;
    gWriteStatus = 0;
    memmgr_visit_all(writeManagerFile, 1);
    return gWriteStatus;
}

int debugmem_write_owner_file() {
    if (memmgr_style() != 2)
        return 0;
    Quiet quiet;
    return writeOwnerFile("memowner.dat");
}

int debugmem_private_folder(char* out, int size) {
    if (!out || size < 2)
        return -1;
    out[0] = '\0';
    char base[4096];
    if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, base) != 0)
        return -1;
    const std::string folder = linuxPathOf(base) + "/mhvx-memdebug";
    struct stat st {};
    // Made with mode 0700 when missing. The lstat after it fills st for the tests below, which a
    // new and an existing folder must both pass.
    if (winshim::sys::lstat(folder.c_str(), &st) != 0) {
        if (winshim::sys::mkdir(folder.c_str(), 0700) != 0 ||
            winshim::sys::lstat(folder.c_str(), &st) != 0)
            return -1;
    }
    // Must be a real folder, not a link, owned by this user and closed to group and others: mode
    // 0700 passes, 0750 fails.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return -1;
    // The two extra bytes are the closing slash and the terminator; a path that doesn't fit is an
    // error and is not cut.
    if (folder.size() + 2 > static_cast<size_t>(size))
        return -1;
    std::snprintf(out, static_cast<size_t>(size), "%s/", folder.c_str());
    return 0;
}

int debugmem_unreleased_folder(char* out, int size) {
    if (!out || size < 1)
        return -1;
    if (regMemDebug()) {
        out[0] = '\0';
        return 0;
    }
    return debugmem_private_folder(out, size);
}

// ===========================================================================
// 9. Control calls and commands
// ===========================================================================

int read_bad_index() {
    // Called back for the next mark once mem_debug_start has installed it; in other styles it only
    // returns the style.
    const int style = memmgr_style();
    if (style != 0)
        return style;
    return readBadIndexFrom(gBadIndexFile);
}

int mem_debug_start() {
    const int style = memmgr_style();
    if (style == 2) {
        debugmem_tracking_start();
    } else if (style == 0) {
        Quiet quiet;
        const std::string name = unreleasedName();
        pfa* file =
            !name.empty() && safeToRead(name) ? pfa_open_name(name.c_str(), "r", 0) : nullptr;
        if (file) {
            // A second start without an end in between closes the earlier file before taking the
            // new one.
            if (gBadIndexFile) {
                pfa_close(gBadIndexFile);
                pfa_free_kdx_file(&gBadIndexFile);
            }
            gBadIndexFile = file;
            // Level 2 means marks are being replayed from a file, level 1 that there was none to
            // read. mem_debug_end gets the level back and uses it to decide whether there is a
            // callback to remove.
            dbg_set_memory_file_level(2);
            readBadIndexFrom(file);
            memdebug_set_bad_index_func(read_bad_index);
        } else {
            dbg_set_memory_file_level(1);
        }
    }
    return style;
}

int mem_debug_end() {
    const int style = memmgr_style();
    if (style == 2)
        return debugmem_tracking_stop();
    if (style != 0)
        return style;
    const int level = dbg_set_memory_file_level(0);
    if (level == 2 && gBadIndexFile) {
        // The callback goes first, as it reads from the file closed next.
        memdebug_set_bad_index_func(nullptr);
        pfa_close(gBadIndexFile);
        pfa_free_kdx_file(&gBadIndexFile);
    }
    return level;
}

int mem_debug_write_unreleased() {
    const int style = memmgr_style();
    if (style == 2) {
        // Both files are attempted even if the first fails. The earliest error is the one
        // returned, ahead of closing the copy and of the copying itself.
        int status = debugmem_write_memmgr_files();
        const int owners = debugmem_write_owner_file();
        status = status ? status : owners;
        Quiet quiet;
        pfa* src = pfa_open_name(inCurrentFolder("memowner.dat").c_str(), "r", 1);
        pfa* dst = src ? createFresh(inCurrentFolder(DEBUGMEM_UNRELEASED_FILE)) : nullptr;
        const int copied = !src   ? PFA_E_NOT_FOUND
                           : !dst ? PFA_E_CANT_OPEN
                                  : pfa_copy_stream(src, dst);
        if (dst) {
            if (const int closed = pfa_close(dst); closed && !status)
                status = closed;
            pfa_free_kdx_file(&dst);
        }
        if (src) {
            // The source is closed only if its flags still show it open after the copy; its handle
            // is freed in either case.
            if (src->flags & PFA_F_OPEN)
                pfa_close(src);
            pfa_free_kdx_file(&src);
        }
        return status ? status : copied;
    }
    if (style != 0)
        return style;
    Quiet quiet;
    const std::string name = unreleasedName();
    pfa* file = name.empty() ? nullptr : createFresh(name);
    if (!file)
        return PFA_E_CANT_OPEN;
    // visitMarked writes to gBadIndexFile, so the output takes its place for the visit. A file
    // being read by a running replay is put back afterwards.
    pfa* previous = gBadIndexFile;
    gBadIndexFile = file;
    memdebug_visit_marked_blocks(visitMarked);
    gBadIndexFile = previous;
    const int status = pfa_close(file);
    pfa_free_kdx_file(&file);
    return status;
}

void debugmem_tracking_start() {
    if (memmgr_style() != 2)
        return;
    // Starting is refused while threads are active. A section that is just ending gets 1000 waits
    // of 10 ms, which makes the 10 seconds.
    if (thrThread_IsInMTSection()) {
        dbg_err_info("debugmem_tracking_start",
                     "waiting 10 seconds to see whether threads shut down");
        // Wakes as soon as the section ends, else after the 10 seconds.
        for (int k = 0; k < kStartWaitSeconds * 100 && thrThread_IsInMTSection(); ++k)
            sleep_microseconds(10000);
        if (thrThread_IsInMTSection()) {
            dbg_err_crash("debugmem_tracking_start", "called with multiple threads active");
            return;
        }
    }
    memmgr_visit_all(hookStart, 0);
}

int debugmem_tracking_stop() {
    const int style = memmgr_style();
    if (style == 2)
        memmgr_visit_all(stopOne, 0);
    return style;
}

// Discards the trackers with their slots and owners, so the files must be written before.
// Afterwards debugmem_tracker_state gives -1 until a tracker is made again.
int debugmem_tracking_free() {
    const int style = memmgr_style();
    if (style == 2)
        memmgr_visit_all(freeOne, 1);
    return style;
}

void debugmem_command(const wchar16* command) {
    if (!command || !command[0])
        return;
    // Tested ahead of the switch, which looks at the first letter alone: "o" without "n" does
    // nothing, while "f" and "finish" both stop the tracking.
    if (command[0] == u'o' && command[1] == u'n') {
        debugmem_tracking_start();
        return;
    }
    switch (command[0]) {
        case u'f':
            debugmem_tracking_stop();
            break;
        case u'c':
            checkmem_chain();
            break;
        case u'r':
            debugmem_write_memmgr_files();
            break;
        case u's':
            debugmem_write_owner_file();
            break;
        case u'u':
            appname_enable();
            break;
        default:
            break;
    }
}

void debugmem_set_filter(const char* text) {
    // "3" and "3x" both select id 3. Null, empty text or anything that doesn't begin with a digit
    // switches the filter off.
    gFilter = text && *text >= '0' && *text <= '9' ? std::atoi(text) : -1;
}

int debugmem_get_filter() { return gFilter; }

// Returns the former setting so that a caller can put it back after writing a file.
int debugmem_set_include_manager_owner(int include) {
    const int old = gIncludeManagerOwner;
    gIncludeManagerOwner = include;
    return old;
}
