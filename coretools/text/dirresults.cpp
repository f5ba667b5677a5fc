// The directory browser's result cache: folder listings kept per request in
// numbered slots, found again through a sorted index, counted by
// references, and dropped when the directory cache drops the folder.
//
// Lock order: the cache's lock, then the directory cache's. The directory
// cache calls back (drRowsDetached) while it holds its own lock, so the
// callback only queues the detached list under a leaf lock; every entry
// point works the queue off under the cache's lock first.
//
// Divisions, in order:
//   1. State
//   2. Slots
//   3. The index and the folders' slot lists
//   4. Requests
//   5. Texts of the entries
//   6. Release, diagnostics and the folder notification

#include "coretools/dirresults.h"

#include "coretools/casemap.h"
#include "coretools/folderbrowse.h"
#include "coretools/notify.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"
#include "coretools/xarutil.h"

#include "btk/mem.h"
#include "btk/thread.h"
#include "btk/xar.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

// ===========================================================================
// 1. State
// ===========================================================================

namespace {

struct DrSlot {
    pfa* folder = nullptr;      // null: the top level
    wchar16* filter = nullptr;  // owned
    int flags = 0;
    int mode = 0;  // a free slot: the next free slot
    int refs = 0;  // -1 once cleaned
    menu_list result{};
    wchar16** display = nullptr;  // owned; made on demand beside the result's full and icon names
    bool computed[3] = {};        // full names, display names, icon names
};

// The slot numbers listed from one folder, attached to its listing in the
// directory cache.
struct DrRows {
    std::vector<int> slots;  // sorted
};

int drCompare(int a, int b);

struct DrLess {
    bool operator()(int a, int b) const { return drCompare(a, b) < 0; }
};

// The cache's lock is re-entrant so that a callback run under it (a
// location's texts, the icon callback) meets the depth's refusal instead of
// a deadlock.
thrMutex& drMutex() {
    static thrMutex mutex(thrMutex::kRecursive);
    return mutex;
}

// Elements stay in place as the array grows; the array lives as long as the
// process (its slots own what the browser was handed).
std::deque<DrSlot>& drSlots() {
    static auto* slots = new std::deque<DrSlot>;
    return *slots;
}
int gDrFreeHead = -1;
int gDrFreeCount = 0;
std::set<int, DrLess> gDrIndex;
std::atomic<int> gDrDepth{0};
std::atomic<dir_ui_icon_fn> gDrIcon{nullptr};
int gDrRowsKind = -1;

// Lists the directory cache detached, waiting for the cache's lock.
thrMutex gDrDroppedMutex;
// The queue lives as long as the process, so a list still waiting at the
// end stays reachable.
std::vector<DrRows*>& drDropped() {
    static auto* dropped = new std::vector<DrRows*>;
    return *dropped;
}

bool drTracing() { return is_run_mode(DIR_UI_TRACE) != 0; }

int drSlotCount() { return static_cast<int>(drSlots().size()); }

bool drInRange(int slot) { return slot >= 0 && slot < drSlotCount(); }

// The directory cache's release callback of a folder's list.
void drRowsDetached(intptr_t data) {
    auto* rows = reinterpret_cast<DrRows*>(data);
    if (!rows)
        return;
    thrMutexLock lock(gDrDroppedMutex);
    drDropped().push_back(rows);
}

int drRowsKind() {
    if (gDrRowsKind < 0)
        data_slot_register_once(drRowsDetached, nullptr, nullptr, &gDrRowsKind);
    return gDrRowsKind;
}

// ===========================================================================
// 2. Slots
// ===========================================================================

void drTrace(const char* name, const char* format, int a, int b) {
    if (drTracing())
        dbg_err_info(name, format, a, b);
}

void drFreeTexts(DrSlot& s) {
    xar_free_strings(&s.result.full_names);
    xar_free_strings(&s.result.icon_names);
    xar_free_strings(reinterpret_cast<char***>(&s.display));
    s.computed[0] = s.computed[1] = s.computed[2] = false;
}

int drAvailableSlot() {
    if (gDrFreeHead >= 0) {
        const int slot = gDrFreeHead;
        gDrFreeHead = drSlots()[size_t(slot)].mode;
        --gDrFreeCount;
        drTrace("pdui_available_slot", "answering %d, next is %d", slot, gDrFreeHead);
        return slot;
    }
    drSlots().emplace_back();
    const int slot = drSlotCount() - 1;
    drTrace("pdui_available_slot", "answering new %d", slot, 0);
    return slot;
}

int drFillSlot(const pfa* folder, int flags, const wchar16* filter, int mode) {
    const int slot = drAvailableSlot();
    DrSlot& s = drSlots()[size_t(slot)];
    if (!folder) {
        if (s.folder)
            pfa_dispose(&s.folder);
    } else if (s.folder) {
        pfa_copy(folder, s.folder);
    } else {
        s.folder = pfa_dup(folder);
    }
    s.flags = flags;
    s.mode = mode;
    s.refs = 0;
    if (s.filter)
        relmem(&s.filter);
    s.filter = filter ? wcs_dup(filter) : nullptr;
    return slot;
}

bool drSlotIsFree(int slot) {
    int at = gDrFreeHead;
    for (int steps = 0; at >= 0 && steps <= drSlotCount(); ++steps) {
        if (at == slot)
            return true;
        at = drSlots()[size_t(at)].mode;
    }
    return false;
}

// ===========================================================================
// 3. The index and the folders' slot lists
// ===========================================================================

// The list of the slot's folder in the directory cache; null when the
// folder's listing is not cached. The directory cache hands the list out
// under its own lock; it lets go of it only through drRowsDetached, and the
// list is freed under the cache's lock, so it stays valid while that is held.
DrRows* drRows(int slot, bool create) {
    const DrSlot& s = drSlots()[size_t(slot)];
    if (!s.folder)
        return nullptr;
    DrRows* made = create ? new DrRows : nullptr;
    auto* rows = reinterpret_cast<DrRows*>(
        pfa_dir_cache_attached(s.folder, drRowsKind(), reinterpret_cast<intptr_t>(made)));
    if (made && rows != made)
        delete made;
    return rows;
}

bool drRowsHold(const DrRows* rows, int slot) {
    return rows && std::binary_search(rows->slots.begin(), rows->slots.end(), slot);
}

void drRowsRemove(DrRows* rows, int slot) {
    if (!rows)
        return;
    auto at = std::lower_bound(rows->slots.begin(), rows->slots.end(), slot);
    if (at != rows->slots.end() && *at == slot)
        rows->slots.erase(at);
}

bool drSlotValid(int slot) { return drInRange(slot) && drRowsHold(drRows(slot, false), slot); }

// Removes the slot's own node (an equal request's node is another slot's).
void drIndexErase(int slot) {
    auto at = gDrIndex.find(slot);
    if (at != gDrIndex.end() && *at == slot)
        gDrIndex.erase(at);
}

void drIndexAdd(int slot) {
    gDrIndex.insert(slot);
    if (DrRows* rows = drRows(slot, true)) {
        auto at = std::lower_bound(rows->slots.begin(), rows->slots.end(), slot);
        if (at == rows->slots.end() || *at != slot)
            rows->slots.insert(at, slot);
    }
}

void drIndexRemove(int slot) {
    drIndexErase(slot);
    drRowsRemove(drRows(slot, false), slot);
}

bool drFindEquivalent(int slot, int* other) {
    auto at = gDrIndex.find(slot);
    if (at == gDrIndex.end() || *at == slot) {
        *other = -1;
        return false;
    }
    *other = *at;
    return true;
}

void drCleanEntry(int slot) {
    DrSlot& s = drSlots()[size_t(slot)];
    // A number the folder still lists would clean its next user when the
    // folder's listing goes.
    drRowsRemove(drRows(slot, false), slot);
    s.refs = -1;
    if (get_dbg_memory_config()) {
        free_menu_list(&s.result);
        s.result = menu_list{};
        if (s.folder)
            pfa_dispose(&s.folder);
    }
    drFreeTexts(s);
    if (s.filter)
        relmem(&s.filter);
    s.mode = gDrFreeHead;
    gDrFreeHead = slot;
    ++gDrFreeCount;
    drTrace("pdui_clean_entry", "%d cleaned, next unused is %d", slot, s.mode);
}

// The lists the directory cache let go since the last call.
void drWorkOffDropped() {
    std::vector<DrRows*> dropped;
    {
        thrMutexLock lock(gDrDroppedMutex);
        dropped.swap(drDropped());
    }
    for (DrRows* rows : dropped) {
        for (const int slot : rows->slots) {
            if (!drInRange(slot) || drSlots()[size_t(slot)].refs < 0)
                continue;
            drIndexErase(slot);
            if (drSlots()[size_t(slot)].refs == 0)
                drCleanEntry(slot);
        }
        delete rows;
    }
}

void drTraceRow(const char* text, int slot);

// Holds the cache's lock and works off the dropped lists first.
struct DrLock : thrMutexLock {
    DrLock() : thrMutexLock(drMutex()) { drWorkOffDropped(); }
};

bool drRefused(const char* name) {
    if (gDrDepth.load() == 0)
        return false;
    dbg_err_crash(name, "recursion not allowed");
    return true;
}

// ===========================================================================
// 4. Requests
// ===========================================================================

// Removes the hidden entries from a result (all its arrays alike).
void drDropHidden(menu_list& list, int count) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        pfa* h = list.handles[i];
        if (h && pfa_is_hidden(h)) {
            pfa_dispose(&list.handles[i]);
            if (i < xar_count(list.names) && list.names[i])
                relmem(&list.names[i]);
            continue;
        }
        list.handles[kept] = h;
        if (i < xar_count(list.names)) {
            list.names[kept] = list.names[i];
            if (kept < xar_count(list.labels))
                list.labels[kept] = list.names[kept];
        }
        if (list.types && i < xar_count(list.types))
            list.types[kept] = list.types[i];
        if (list.codes && i < xar_count(list.codes))
            list.codes[kept] = list.codes[i];
        ++kept;
    }
    for (int i = kept; i < count; ++i) {
        list.handles[i] = nullptr;
        if (i < xar_count(list.names))
            list.names[i] = nullptr;
        if (i < xar_count(list.labels))
            list.labels[i] = nullptr;
    }
    list.count = kept;
}

// The listing of a slot, run without the lock (the depth keeps every other
// request out meanwhile); the count of entries.
int drSearch(DrSlot& s, int top_flags) {
    const int shows_hidden = ctreg_get_display_hidden();
    int count = 0;
    if (s.folder) {
        if (pfa_is_dir(s.folder)) {
            const int previous = set_scan_instance_names((s.flags & MENU_SCAN_INSTANCES) ? 1 : 0);
            scan_cdir_folder_low(s.folder, nullptr, 0, 0, nullptr, 0, &s.result, nullptr, 0,
                                 s.filter, s.mode == DIR_UI_SHOW_VERSIONS, nullptr, s.flags);
            set_scan_instance_names(previous);
            count = s.result.count;
        } else {
            s.result.count = 0;
        }
    } else {
        for (int i = 0; i < xar_count(s.result.handles); ++i)
            if (s.result.handles[i])
                pfa_dispose(&s.result.handles[i]);
        xar_free(&s.result.handles);
        void** top = nullptr;
        if (pfa_get_top_level_folders(&top, top_flags) == 0)
            s.result.handles = reinterpret_cast<pfa**>(top);
        count = xar_count(s.result.handles);
        s.result.count = count;
    }
    if (!shows_hidden && count > 0) {
        drDropHidden(s.result, count);
        count = s.result.count;
    }
    return count;
}

}  // namespace

int kdx_dir_ui_entries(pfa* folder, int flags, const wchar16* filter, int mode, int top_flags,
                       int* count, pfa*** handles) {
    int scratch_count = 0;
    pfa** scratch_handles = nullptr;
    count = count ? count : &scratch_count;
    handles = handles ? handles : &scratch_handles;
    DrLock lock;
    if (drRefused("kdx_dir_ui_entries"))
        return DIR_UI_REFUSED;
    ++gDrDepth;
    const int fresh = drFillSlot(folder, flags, filter, mode);
    int old = -1;
    bool found = drFindEquivalent(fresh, &old);
    if (found && !drSlotValid(old)) {
        drTrace("kdx_dir_ui_entries", "using %d; invalidating previous %d", fresh, old);
        drIndexRemove(old);
        if (drSlots()[size_t(old)].refs == 0)
            drCleanEntry(old);
        found = false;
    }
    if (found) {
        drCleanEntry(fresh);
        drTrace("kdx_dir_ui_entries", "cleaned %d; using previous %d", fresh, old);
        DrSlot& s = drSlots()[size_t(old)];
        ++s.refs;
        *count = s.result.count;
        *handles = s.result.handles;
        drTraceRow("kdx_dir_ui_entries() bumped ", old);
        --gDrDepth;
        return old;
    }
    drTrace("kdx_dir_ui_entries", "using %d; no equivalent", fresh, 0);
    DrSlot& s = drSlots()[size_t(fresh)];
    lock.unlock();
    const int listed = drSearch(s, top_flags);
    DrLock relock;
    s.refs = 1;
    s.computed[0] = s.computed[1] = s.computed[2] = false;
    *count = listed;
    *handles = s.result.handles;
    drIndexAdd(fresh);
    drTraceRow("pdui_perform_search() added: ", fresh);
    --gDrDepth;
    return fresh;
}

// ===========================================================================
// 5. Texts of the entries
// ===========================================================================

namespace {

// At most 259 bytes and the terminator.
void drCopyNarrow(char* out, const char* text) {
    size_t n = 0;
    while (n + 1 < size_t(PFA_TEXT_CAP) && text[n]) {
        out[n] = text[n];
        ++n;
    }
    out[n] = 0;
}

// The texts of one entry; a folder whose location describes it gives its
// own.
void drEntryTexts(pfa* h, bool with_version, char* full, wchar16* display, char* icon) {
    full[0] = 0;
    display[0] = 0;
    icon[0] = 0;
    if (!h)
        return;
    if (pfa_is_dir(h)) {
        // Room for the wide texts in every buffer the method may take them.
        alignas(8) wchar16 name[PFA_TEXT_CAP] = {};
        alignas(8) wchar16 label[PFA_TEXT_CAP] = {};
        alignas(8) wchar16 icon_name[PFA_TEXT_CAP] = {};
        alignas(8) wchar16 own_full[PFA_TEXT_CAP] = {};
        if (pfa_get_ui_info(h, h, reinterpret_cast<char*>(name), reinterpret_cast<char*>(label),
                            reinterpret_cast<char*>(icon_name),
                            reinterpret_cast<int*>(own_full)) == 0) {
            drCopyNarrow(full, reinterpret_cast<const char*>(name));
            wcs_ncpy(display, label, PFA_TEXT_CAP - 1);
            display[PFA_TEXT_CAP - 1] = 0;
            drCopyNarrow(icon, reinterpret_cast<const char*>(icon_name));
            return;
        }
    }
    const int mask = PFA_PART_NAME | PFA_PART_EXT | (with_version ? PFA_PART_VERSION : 0);
    if (pfa_get_wide_file_name(h, mask, display) != 0)
        display[0] = 0;
    if (pfa_get_full_name(h, full) != 0)
        full[0] = 0;
    else if (pfa_case_sensitive_loc(h) != 1)
        string_to_lower(full, full);
    if (dir_ui_icon_fn icon_of = gDrIcon.load())
        icon_of(pfa_get_obj_type(h), icon);
}

// Makes the slot's missing text arrays that are wanted.
void drMakeTexts(DrSlot& s, bool want_full, bool want_display, bool want_icon) {
    const int count = s.result.count;
    const bool need_full = want_full && !s.computed[0];
    const bool need_display = want_display && !s.computed[1];
    const bool need_icon = want_icon && !s.computed[2];
    if (!need_full && !need_display && !need_icon)
        return;
    if (need_full) {
        resize_string_xarray(&s.result.full_names, count);
        s.computed[0] = true;
    }
    if (need_display) {
        resize_string_xarray(reinterpret_cast<char***>(&s.display), count);
        s.computed[1] = true;
    }
    if (need_icon) {
        resize_string_xarray(&s.result.icon_names, count);
        s.computed[2] = true;
    }
    const bool with_version = s.mode == DIR_UI_SHOW_VERSIONS;
    for (int i = 0; i < count && i < xar_count(s.result.handles); ++i) {
        char full[PFA_TEXT_CAP];
        wchar16 display[PFA_TEXT_CAP];
        char icon[PFA_TEXT_CAP];
        drEntryTexts(s.result.handles[i], with_version, full, display, icon);
        if (need_full && i < xar_count(s.result.full_names)) {
            if (s.result.full_names[i])
                relmem(&s.result.full_names[i]);
            s.result.full_names[i] = mbs_dup(full);
        }
        if (need_display && i < xar_count(s.display)) {
            if (s.display[i])
                relmem(&s.display[i]);
            s.display[i] = wcs_dup(display);
        }
        if (need_icon && i < xar_count(s.result.icon_names)) {
            if (s.result.icon_names[i])
                relmem(&s.result.icon_names[i]);
            s.result.icon_names[i] = mbs_dup(icon);
        }
    }
}

}  // namespace

int kdx_dir_ui_contents(pfa* folder, int flags, const wchar16* filter, int mode, int* count,
                        pfa*** handles, char*** full_names, wchar16*** display_names,
                        char*** icon_names) {
    int scratch_count = 0;
    pfa** scratch_handles = nullptr;
    count = count ? count : &scratch_count;
    handles = handles ? handles : &scratch_handles;
    const int slot = kdx_dir_ui_entries(folder, flags, filter, mode, 0, count, handles);
    if (slot < 0 || (!full_names && !display_names && !icon_names))
        return slot;
    DrLock lock;
    if (drRefused("kdx_dir_ui_contents")) {
        // The caller gets no slot number to give back: the reference taken
        // above goes back here, and nothing points into the slot.
        kdx_dir_ui_release_results(slot);
        *count = 0;
        *handles = nullptr;
        return DIR_UI_REFUSED;
    }
    ++gDrDepth;
    DrSlot& s = drSlots()[size_t(slot)];
    drMakeTexts(s, full_names != nullptr, display_names != nullptr, icon_names != nullptr);
    if (full_names)
        *full_names = s.result.full_names;
    if (display_names)
        *display_names = s.display;
    if (icon_names)
        *icon_names = s.result.icon_names;
    --gDrDepth;
    return slot;
}

// ===========================================================================
// 6. Release, diagnostics and the folder notification
// ===========================================================================

int kdx_dir_ui_contents_valid(int slot) {
    DrLock lock;
    if (drRefused("kdx_dir_ui_contents_valid"))
        return 0;
    return drSlotValid(slot) ? 1 : 0;
}

// A release is never refused: one refused would keep its slot referenced
// for good.
void kdx_dir_ui_release_results(int slot) {
    DrLock lock;
    if (!drInRange(slot))
        return;
    drTraceRow("kdx_dir_ui_release_results(): ", slot);
    DrSlot& s = drSlots()[size_t(slot)];
    if (s.refs > 0) {
        --s.refs;
    } else {
        dbg_err_crash("kdx_dir_ui_release_results", "attempt to reduce references below 0");
        return;
    }
    if (s.refs == 0 && !drSlotValid(slot)) {
        drIndexRemove(slot);
        drCleanEntry(slot);
    }
}

void dir_ui_set_icon_callback(dir_ui_icon_fn icon_of) { gDrIcon.store(icon_of); }

int dir_ui_recursion_depth() { return gDrDepth.load(); }

int pdui_slot_is_free(int slot) {
    DrLock lock;
    return drSlotIsFree(slot) ? 1 : 0;
}

int pdui_slot_valid(int slot) {
    DrLock lock;
    return drSlotValid(slot) ? 1 : 0;
}

int pdui_slot_references(int slot) {
    DrLock lock;
    return drInRange(slot) ? drSlots()[size_t(slot)].refs : -1;
}

namespace {
int drCompare(int a, int b) {
    if (!drInRange(a) || !drInRange(b))
        return a - b;
    const DrSlot& x = drSlots()[size_t(a)];
    const DrSlot& y = drSlots()[size_t(b)];
    if (!x.filter != !y.filter)
        return x.filter ? 1 : -1;
    if (x.filter) {
        const int by_filter = wcs_cmp(x.filter, y.filter);
        if (by_filter != 0)
            return by_filter;
    }
    if (x.flags != y.flags)
        return x.flags < y.flags ? -1 : 1;
    if (x.mode != y.mode)
        return x.mode < y.mode ? -1 : 1;
    return pfa_compare(x.folder, y.folder);
}
}  // namespace

int pdui_compare_slots(int a, int b) {
    thrMutexLock lock(drMutex());
    return drCompare(a, b);
}

int pdui_dump_row(int slot) {
    DrLock lock;
    if (!drInRange(slot))
        return 0;
    const DrSlot& s = drSlots()[size_t(slot)];
    char full[PFA_TEXT_CAP] = "(null)";
    if (s.folder && pfa_get_full_name(s.folder, full) != 0)
        std::strcpy(full, "(null)");
    spg_printf("%02d: %d refs to %s %s", slot, s.refs,
               drSlotValid(slot) ? "[ valid ]" : "[invalid]", full);
    return 0;
}

int pdui_dump_all() {
    DrLock lock;
    spg_printf("%d scan results:\n", drSlotCount());
    for (int i = 0; i < drSlotCount(); ++i) {
        pdui_dump_row(i);
        spg_printf("\n");
    }
    spg_printf("index:\n");
    for (const int slot : gDrIndex)
        spg_printf(" %d\n", slot);
    return 0;
}

void pdui_trace_row(const char* text, int slot) {
    if (!drTracing())
        return;
    DrLock lock;
    spg_printf("%s", text ? text : "");
    pdui_dump_row(slot);
    spg_printf("\n");
}

namespace {
void drTraceRow(const char* text, int slot) { pdui_trace_row(text, slot); }
}  // namespace

int fileutils_notify_application() {
    static const int app = kdx_notification_add_application(FILEUTILS_APPLICATION);
    return app;
}

int fileutils_notify(int arg, const pfa* item) {
    const int app = fileutils_notify_application();
    if (!item)
        return 1;
    pfa* made = nullptr;
    const pfa* dir = item;
    if (!pfa_is_dir(item)) {
        made = pfa_new_dir_of(item);
        if (!made)
            return 1;
        dir = made;
    }
    Kdx_notify_pos pos{};
    kdx_notifications_init_loop(app, FILEUTILS_EVENT_FOLDER, &pos);
    int answer = 1;
    kdx_notify_fn function = nullptr;
    int id = -1;
    intptr_t data = 0;
    while (kdx_notifications_get_next(app, FILEUTILS_EVENT_FOLDER, &pos, &function, &id, &data) &&
           function) {
        answer = reinterpret_cast<fileutils_handler_fn>(reinterpret_cast<void*>(function))(
            id, data, dir, arg);
        if (answer == 0)
            break;
    }
    if (made)
        pfa_dispose(&made);
    return answer;
}
