// Notification registry and data slots.

#include "coretools/notify.h"

#include "coretools/match.h"
#include "coretools/report.h"

#include "ctinternal.h"

#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/xar.h"

#include <atomic>
#include <cstring>
#include <mutex>

using coretools::detail::lazyMutex;
using coretools::detail::ScopedMutex;

namespace {

// One registration. Ids within an event only rise and new entries go at the end, so an event's
// entries stay sorted by id, which the binary search in findId needs.
struct Entry {
    kdx_notify_fn function;
    intptr_t data;
    kdx_notify_release_fn release;
    int id;
};

// The change counter moves on when an entry is added or a removal is tried. A running loop
// compares it with the value it saw last to learn whether its stored index still holds.
struct Event {
    Entry* entries;
    int change;
    int nextId;
};

// The name is a heap copy owned by the table. Events are indexed directly by event number, so the
// array reaches only as far as the highest event used.
struct App {
    char* name;
    Event* events;
};

App* gApps = nullptr;
std::atomic<thrMutex*> gAppMutex{nullptr};

// An application key is an index into gApps. Nothing here takes an application out, so a key once
// handed out stays valid.
bool appInRange(int app) { return app >= 0 && app < xar_count(gApps); }

// The event record, or null when the event was never used.
Event* eventOf(int app, int event) {
    // An event below the highest one used has a record even if nothing was added to it. After a
    // first add for event 5, event 3 yields an empty record and event 6 yields null.
    if (!appInRange(app) || event < 0 || event >= xar_count(gApps[app].events))
        return nullptr;
    return &gApps[app].events[event];
}

// The checks of remove and is_added; the event, or null (reported).
Event* checkedEvent(const char* name, int app, int event, bool nullFunction) {
    // Whether the function is null comes in as a flag, so that removal by id, which has no
    // function, can pass false and share the other checks.
    if (nullFunction) {
        dbg_err_crash(name, "invalid NULL function");
        return nullptr;
    }
    if (!appInRange(app)) {
        dbg_err_crash(name, "invalid application key %d", app);
        return nullptr;
    }
    Event* e = eventOf(app, event);
    if (!e)
        dbg_err_info(name, "event_id %d was never defined?", event);
    return e;
}

// The index of the entry with the id, or -(insertion point) - 1.
int findId(const Event* e, int id) {
    // With ids 0, 2, 5 and a search for 3, the range shrinks to lo = 2, hi = 1 and the result is
    // -3, which stands for insertion point 2.
    int lo = 0, hi = xar_count(e->entries) - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int at = e->entries[mid].id;
        if (at == id)
            return mid;
        if (at < id)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // The extra -1 keeps a miss at insertion point 0 apart from a hit at index 0.
    return -lo - 1;
}

void removeEntry(Event* e, int index) {
    // Release gets the address of the data in this local copy, so what it writes there does not
    // reach the array. The entry is taken out only after release has returned.
    Entry entry = e->entries[index];
    if (entry.release)
        entry.release(&entry.data);
    xar_remove(&e->entries, index, 1);
}

}  // namespace

int kdx_notification_add_application(const char* name) {
    if (!name || !*name || is_blank(name)) {
        dbg_err_info("kdx_notification_add_application", "invalid app_name");
        return -1;
    }
    ScopedMutex lock(thrThread_IsInMTSection() ? lazyMutex(gAppMutex, false) : nullptr);
    // Names are compared exactly, case included, and the lock is held from this scan through the
    // append so that two threads cannot both add the same name.
    for (int i = 0; i < xar_count(gApps); ++i)
        if (std::strcmp(gApps[i].name, name) == 0) {
            dbg_err_crash("kdx_notification_add_application",
                          "attempted to duplicate application name %s!", name);
            return -1;
        }
    const size_t length = std::strlen(name);
    App app{static_cast<char*>(getmem(length + 1)), nullptr};
    if (!app.name)
        return -1;
    std::memcpy(app.name, name, length + 1);
    if (!xar_alloc_or_append(&gApps, 1, &app, sizeof(App), 4)) {
        rlsmem(app.name);
        return -1;
    }
    // The key is the index of the element just appended, so the first application gets 0.
    return xar_count(gApps) - 1;
}

// Returns an id that is unique within the event, counting from 0, or -1 on failure. The same
// function may be added more than once, and each registration gets its own id.
int kdx_notification_add(int app, int event, kdx_notify_fn function, intptr_t data,
                         kdx_notify_release_fn release) {
    if (!function) {
        dbg_err_crash("kdx_notification_add", "invalid NULL function");
        return -1;
    }
    if (!appInRange(app)) {
        dbg_err_crash("kdx_notification_add", "invalid application key %d", app);
        return -1;
    }
    if (event < 0)
        return -1;
    // A reference is needed because the resize may replace the array, and the new pointer has to
    // land in the App. Records created by the resize must start zeroed: entries null, change and
    // nextId 0.
    Event*& events = gApps[app].events;
    if (xar_count(events) <= event && !xar_alloc_or_resize(&events, event + 1, sizeof(Event), 4))
        return -1;
    Event& e = events[event];
    // The entry takes the current nextId, but the counter advances only after the append
    // succeeded, so a failed add uses up no id.
    const Entry entry{function, data, release, e.nextId};
    if (!xar_alloc_or_append(&e.entries, 1, &entry, sizeof(Entry), 4))
        return -1;
    ++e.change;
    return e.nextId++;
}

void kdx_notification_remove(int app, int event, kdx_notify_fn function) {
    Event* e = checkedEvent("kdx_notification_remove", app, event, !function);
    if (!e)
        return;
    // Counted before the search, so it moves even when nothing matches. That costs a running loop
    // only a search by id.
    ++e->change;
    // The scan runs backwards, so of several registrations of one function the latest goes first,
    // one per call.
    for (int i = xar_count(e->entries) - 1; i >= 0; --i)
        if (e->entries[i].function == function) {
            removeEntry(e, i);
            return;
        }
    dbg_err_info("kdx_notification_remove", "failed to find func to remove");
}

void kdx_notification_remove_id(int app, int event, int notify_id) {
    Event* e = checkedEvent("kdx_notification_remove", app, event, false);
    if (!e)
        return;
    ++e->change;
    const int at = findId(e, notify_id);
    if (at < 0) {
        dbg_err_info("kdx_notification_remove_id", "notify id %d not found", notify_id);
        return;
    }
    removeEntry(e, at);
}

// A null function is answered with a quiet 0, while a bad key or an undefined event is still
// reported through checkedEvent.
int kdx_notification_is_added(int app, int event, kdx_notify_fn function) {
    if (!function)
        return 0;
    const Event* e = checkedEvent("kdx_notification_remove", app, event, false);
    if (!e)
        return 0;
    for (int i = 0; i < xar_count(e->entries); ++i)
        if (e->entries[i].function == function)
            return 1;
    return 0;
}

void kdx_notifications_init_loop(int app, int event, Kdx_notify_pos* pos) {
    if (!pos) {
        dbg_err_crash("kdx_notifications_init_loop", "missing Kdx_notify_pos");
        return;
    }
    *pos = {app, event, -1, -1, -1};
}

int kdx_notifications_get_next(int app, int event, Kdx_notify_pos* pos, kdx_notify_fn* function_out,
                               int* id_out, intptr_t* data_out) {
    // The outputs are cleared before any check, so a return of 0 leaves null, -1 and 0 in them.
    if (function_out)
        *function_out = nullptr;
    if (id_out)
        *id_out = -1;
    if (data_out)
        *data_out = 0;
    if (!pos) {
        dbg_err_crash("kdx_notifications_get_next", "missing Kdx_notify_pos");
        return 0;
    }
    const Event* e = eventOf(app, event);
    if (!e)
        return 0;
    const int n = xar_count(e->entries);
    int next;
    if (n == 0)
        next = n;
    else if (pos->index == -1)
        next = 0;
    else if (e->change == pos->change)
        next = pos->index + 1;
    else {
        // The list changed since the last step, so the place is found again by id. With ids 0, 1,
        // 2 and entry 1 removed after its turn, findId gives -2 and next becomes 1, where id 2 now
        // sits. Nothing is skipped or repeated.
        const int at = findId(e, pos->id);
        next = at >= 0 ? at + 1 : -at - 1;
    }
    if (next >= n) {
        // The reset puts the position back to its starting state, so another call after the end
        // begins again with the first entry.
        pos->change = pos->index = pos->id = -1;
        return 0;
    }
    const Entry& entry = e->entries[next];
    pos->change = e->change;
    pos->index = next;
    pos->id = entry.id;
    if (function_out)
        *function_out = entry.function;
    if (id_out)
        *id_out = entry.id;
    if (data_out)
        *data_out = entry.data;
    return 1;
}

// Each step looks the position up afresh, so a callback may add or remove entries while the loop
// runs. Entries added meanwhile get higher ids and are reached in the same run.
int kdx_notifications_call_all(int app, int event) {
    Kdx_notify_pos pos;
    kdx_notifications_init_loop(app, event, &pos);
    kdx_notify_fn function = nullptr;
    int id = -1;
    intptr_t data = 0;
    while (kdx_notifications_get_next(app, event, &pos, &function, &id, &data))
        function(id, data);
    return 0;
}

// ===========================================================================
// Data slots
// ===========================================================================

namespace {

// The callbacks of one slot kind. The callers test each pointer before use, so any of the three
// may be null.
struct Kind {
    data_slot_free_fn freeFn;
    data_slot_copy_fn copyFn;
    data_slot_fixup_fn fixupFn;
};

// Kinds register from any thread (most on first use), so the table is
// read and grown under its own lock; readers get a copy of the entry.
std::mutex gKindsMutex;
Kind* gKinds = nullptr;

// An unknown number gives a Kind with null callbacks, which callers treat as nothing to do. The
// lock is released on return, so callbacks run without it and may themselves register kinds.
Kind kindOf(int kind) {
    std::lock_guard<std::mutex> lock(gKindsMutex);
    return kind >= 0 && kind < xar_count(gKinds) ? gKinds[kind] : Kind{};
}

// A list holds at most one slot per kind, because data_slot_get appends only after this search has
// failed.
int slotIndex(const data_slot* list, int kind) {
    for (int i = 0; i < xar_count(list); ++i)
        if (list[i].kind == kind)
            return i;
    return -1;
}

}  // namespace

int data_slot_register(data_slot_free_fn free_fn, data_slot_copy_fn copy_fn,
                       data_slot_fixup_fn fixup_fn) {
    std::lock_guard<std::mutex> lock(gKindsMutex);
    const Kind kind{free_fn, copy_fn, fixup_fn};
    if (!xar_alloc_or_append(&gKinds, 1, &kind, sizeof(Kind), 4))
        return -1;
    return xar_count(gKinds) - 1;
}

int data_slot_register_once(data_slot_free_fn free_fn, data_slot_copy_fn copy_fn,
                            data_slot_fixup_fn fixup_fn, int* kind) {
    if (!kind)
        return 1;
    // The caller's number is shared by every thread that asks first.
    static std::mutex onceMutex;
    std::lock_guard<std::mutex> lock(onceMutex);
    // The caller has to start the number at -1. A failed registration leaves -1 there too, so the
    // next call tries again.
    if (*kind == -1)
        *kind = data_slot_register(free_fn, copy_fn, fixup_fn);
    return 1;
}

// The pointer leads into the list's array and may go stale once a slot is added or removed. A
// created slot starts with data 0.
intptr_t* data_slot_get(data_slot** list, int kind, int create) {
    if (!list)
        return nullptr;
    const int at = slotIndex(*list, kind);
    if (at >= 0)
        return &(*list)[at].data;
    if (!create)
        return nullptr;
    const data_slot slot{kind, 0};
    auto* added =
        static_cast<data_slot*>(xar_alloc_or_append(list, 1, &slot, sizeof(data_slot), 2));
    return added ? &added->data : nullptr;
}

void data_slots_copy(data_slot** source, data_slot** target, void* record) {
    if (!source || !target)
        return;
    bool anyFixup = false;
    for (int i = 0; i < xar_count(*source); ++i) {
        // The slot is copied out first, so its value stays usable even if a callback causes the
        // array to move.
        const data_slot s = (*source)[i];
        const Kind k = kindOf(s.kind);
        anyFixup = anyFixup || k.fixupFn;
        if (k.copyFn)
            if (intptr_t* t = data_slot_get(target, s.kind, 1))
                k.copyFn(s.data, t);
    }
    if (!anyFixup)
        return;
    // Fixups wait for a second pass so that they run after the copy callbacks of the whole list. A
    // kind with a fixup but no copy callback gets its target slot here, with data 0.
    for (int i = 0; i < xar_count(*source); ++i) {
        const data_slot s = (*source)[i];
        const Kind k = kindOf(s.kind);
        if (k.fixupFn)
            if (intptr_t* t = data_slot_get(target, s.kind, 1))
                k.fixupFn(s.data, t, record);
    }
}

void data_slot_free(data_slot** list, int kind) {
    if (!list)
        return;
    const int at = slotIndex(*list, kind);
    if (at < 0)
        return;
    // The callback has to run before the slot is removed, since it needs the data. Without one the
    // slot is simply dropped.
    if (const Kind k = kindOf(kind); k.freeFn)
        k.freeFn((*list)[at].data);
    xar_remove(list, at, 1);
}

int data_slots_free_all(data_slot** list) {
    if (!list)
        return 0;
    // The slots stay in place while their callbacks run, and the array is freed in one go
    // afterwards.
    for (int i = 0; i < xar_count(*list); ++i) {
        if (const Kind k = kindOf((*list)[i].kind); k.freeFn)
            k.freeFn((*list)[i].data);
    }
    xar_free(list);
    return 0;
}
