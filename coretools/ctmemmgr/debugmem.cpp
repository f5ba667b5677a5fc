// The trackers' record of a memory manager (kept in its debug-information
// slot) with the data slots other modules attach to it, and the table of
// application trackers.

#include "coretools/memdebug.h"

#include "coretools/notify.h"
#include "coretools/report.h"

#include "btk/mem.h"
#include "btk/memdebug.h"

namespace {

struct DebugTracker {
    btkZone* zone;
    data_slot* dataSlots;
    int state;
    int id;
};

struct AppTracker {
    debugmem_snapshot_fn snapshot;
    debugmem_release_fn release;
    debugmem_print_fn print;
    debugmem_compare_fn compare;
    btkMemMgr* manager;
};

AppTracker gAppTrackers[DEBUGMEM_MAX_APP_TRACKERS];
int gAppTrackerCount = 0;

}  // namespace

int debugmem_add_app_tracker(debugmem_snapshot_fn snapshot, debugmem_release_fn release,
                             debugmem_print_fn print, debugmem_compare_fn compare,
                             btkMemMgr* manager) {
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
    if (out) {
        *out = nullptr;
    }
    void** info = manager ? memmgr_debug_info(manager) : nullptr;
    if (!info) {
        return 0;
    }
    auto* tracker = static_cast<DebugTracker*>(*info);
    if (!tracker) {
        if (!create) {
            return 0;
        }
        btkZone* zone = alloc_zone(manager, 0, 4);
        tracker = static_cast<DebugTracker*>(zone_getmem(zone, sizeof(DebugTracker)));
        tracker->zone = zone;
        tracker->state = DEBUGMEM_PASSIVE;
        tracker->id = -1;
        *info = tracker;
    }
    intptr_t* slot = data_slot_get(&tracker->dataSlots, kind, create);
    if (out) {
        *out = reinterpret_cast<void**>(slot);
    }
    return slot ? 1 : 0;
}
