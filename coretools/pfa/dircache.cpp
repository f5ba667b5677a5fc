// Opening directories for their entries, and the process-wide cache of open
// listings: a later open of the same folder borrows the cached listing
// instead of reading the folder again. The location decides whether a
// listing may be kept and whether a kept one is still fresh; operations
// that change a folder drop its listing.
//
// Divisions, in order:
//   1. The cache's state and helpers
//   2. Settings
//   3. Entries
//   4. Invalidation
//   5. Opening, reading and restarting directories

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/btree.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "btk/cthread.h"
#include "btk/env.h"
#include "btk/mem.h"

#include "pfainternal.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// ===========================================================================
// 1. The cache's state and helpers
// ===========================================================================

namespace {

// An entry's state starts as the result of the open that produced it, so 0 doubles as "valid" and
// PFA_E_NOT_CACHABLE is a possible state too. The other values here are set later by the cache
// itself.
constexpr int kStateValid = 0;
constexpr int kStateFree = 10;
constexpr int kStateStale = 11;
// Marks a listing cached while the switch was off. The first lookup after the switch goes on turns
// it back to valid, treating the switch as off for that one call.
constexpr int kStateBeforeSwitch = 12;
constexpr int kMemoryTrace = RUN_MODE_FILE_TRACE;

// One cached folder. The key comes first: location code reads it through
// the entry pointer it is handed.
struct Entry {
    char key[PFA_TEXT_CAP];
    // In seconds. It is 0 until the listing is lent from the cache for the first time, which makes
    // such an entry the first to be replaced once it is idle.
    int32_t lastUsed;
    pfa* listing;  // the private handle that owns the open listing
    // Data that other code ties to the cached folder; it is freed with the entry in
    // pfa_dir_cache_release.
    data_slot* attachments;
    int32_t state;
    // A number stored by key through pfa_dir_cache_put_aux: 0 in a new entry, -1 in a released
    // one.
    int32_t aux;
};

// Null until pfa_dir_cache_mutex_init has run. It has to be recursive, as
// pfa_dir_cache_return_listing holds it while calling pfa_dir_cache_find, which takes it again.
std::atomic<thrMutex*> gMutex{nullptr};
// A soft limit: when it is reached and no entry is idle, pfa_add_dir_to_cache still adds a new
// one.
int gMax = 256;
// While this is on, cached listings are used without asking the location if they are still fresh,
// and listings marked PFA_E_NOT_CACHABLE may be kept as well.
std::atomic<int> gSwitch{0};
std::atomic<bool> gHaveEntries{false};  // read unlocked by the drop requests
// Entries stay where they are and slots are reused; the array lives as long
// as the process, like the listings it holds.
std::vector<Entry*>& gEntries = *new std::vector<Entry*>;
// Must equal the number of entries in kStateFree: release raises it, and reuse of a slot lowers
// it.
int gFreeCount = 0;
btree* gTree = nullptr;  // entries ordered by key
// Folders treated as if the switch were on, whatever its setting.
std::vector<std::string> gAllowed;
std::atomic<int> gInvalidations{0};  // drop requests by name (tests)

// Holds the cache mutex inside a multi-threaded section.
struct Lock : thrMutexLock {
    Lock() : thrMutexLock(thrThread_IsInMTSection() ? gMutex.load() : nullptr) {}
};

// Works for a bare key and for a whole entry alike, because the key is the first member of Entry.
// The tree depends on this: it is searched by key and filled with entries.
int compareKeys(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// Scans for the entry's position. The index stays good after the scan, since entries are reused in
// place and not removed from the array.
int indexOf(const Entry* e) {
    for (size_t i = 0; i < gEntries.size(); ++i)
        if (gEntries[i] == e)
            return static_cast<int>(i);
    return -1;
}

Entry* findEntry(const char* key) {
    if (!gTree || !key)
        return nullptr;
    btree_node* node = find_btree_node(gTree, key, compareKeys);
    return node ? static_cast<Entry*>(node->data) : nullptr;
}

int nowSeconds() { return static_cast<int>(std::time(nullptr)); }

// The layer's handlers of events 6 and 7: (id, data, dir, flags, alternative).
using DirCacheEventFn = int (*)(int id, intptr_t data, pfa* dir, int flags, pfa** alternative);

// With stopAtNonZero the first handler that returns non-zero ends the round and its code is the
// answer, which lets a handler veto an open; otherwise all handlers run.
int raiseDirEvent(ctpfa_event event, pfa* dir, int flags, pfa** alternative, bool stopAtNonZero) {
    return ctpfa_raise<DirCacheEventFn>(
        event, stopAtNonZero ? ctpfa_raise_mode::until_non_zero : ctpfa_raise_mode::every, dir,
        flags, alternative);
}

using SwitchEventFn = void (*)(int id, intptr_t data, int on, int previous);

void raiseSwitchEvent(int on, int previous) {
    ctpfa_raise<SwitchEventFn>(CTPFA_EVENT_DIR_CACHE_SWITCH, ctpfa_raise_mode::every, on, previous);
}

pfa_stream* newStream() { return static_cast<pfa_stream*>(getmem(sizeof(pfa_stream))); }

// The handle is zeroed before the stream is disposed, so a listing that belongs to the cache is
// not reachable through the stream being thrown away.
void releaseStream(pfa* dir) {
    if (dir->stream)
        dir->stream->handle = 0;
    pfa_stream_dispose(dir);
}

void printKey(const void* data) { spg_printf("%s", static_cast<const Entry*>(data)->key); }

// The location text of a directory name; false when it has none.
bool locationOfName(const char* name, std::string& out) {
    pfa* h = nullptr;
    if (pfa_alloc_kdx_file(&h) != 0)
        return false;
    // Relative names are made absolute first, because the result is compared with the cache's
    // keys, which are location texts of absolute directories.
    bool ok = pfa_put_full_name(h, name) == 0;
    if (ok && !pfa_is_absolute(h))
        pfa_make_absolute(h);
    char text[PFA_TEXT_CAP] = "";
    ok = ok && pfa_get_location_string(h, text, nullptr) == 0;
    pfa_free_kdx_file(&h);
    out = text;
    return ok;
}

// The text of the folder that lists a handle: device and path for the
// standard file system, host, device and path for the others.
bool listingFolderText(const pfa* handle, char* out) {
    const int mask = handle->loc_type == PfaStdFilesystem || handle->loc_type == 0
                         ? PFA_PART_DEVICE | PFA_PART_PATH
                         : PFA_PART_HOST | PFA_PART_DEVICE | PFA_PART_PATH;
    return pfa_get_file_name(handle, mask, out) == 0;
}

}  // namespace

// ===========================================================================
// 2. Settings
// ===========================================================================

int pfa_dir_cache_mutex_init() {
    // Repeated calls create only one mutex, as the test is made under the initialization mutex.
    // Until it has run, Lock has only a null mutex to pass on, even inside a multi-threaded
    // section.
    LockInitializationMutex();
    if (!gMutex.load(std::memory_order_relaxed))
        gMutex.store(thrMutex_Create_Recursive(), std::memory_order_release);
    UnlockInitializationMutex();
    return 0;
}

int get_dir_cache_max() { return gMax; }

// Returns the old limit, whether or not the text could be parsed. Lowering the limit closes
// nothing at once: with 10 entries and a new limit of 5, the next add replaces an idle entry where
// it can, and the array keeps its 10.
int set_dir_cache_max(void*, const wchar16* text) {
    const int previous = gMax;
    int value = 0;
    if (text && wcs_sscanf(text, "%d", &value) == 1) {
        gMax = value;
        dbg_err_info("set_dir_cache_max", "set max number of dirs to %d", value);
    } else {
        dbg_err_info("set_dir_cache_max", "couldn't parse %ws, left max at %d", text ? text : u"",
                     gMax);
    }
    return previous;
}

// Read once and then fixed for the process. A value that begins with f or F means off, so FALSE is
// off and 1 is on; an unset variable is off as well.
int pfa_dir_cache_debug() {
    static const int on = [] {
        btkString value;
        return btkGetEnv("___DIR_CACHE_DEBUG", value) && value.c_str()[0] != 'f' &&
                       value.c_str()[0] != 'F'
                   ? 1
                   : 0;
    }();
    return on;
}

// Adds a folder's location text to the allowed list unless it is already there. The answer is 1 in
// every case, including a null name or one without a location, so it does not tell whether
// anything was added.
int pfa_dir_cache_allow(const char* name) {
    std::string text;
    if (!name || !locationOfName(name, text))
        return 1;
    for (const std::string& allowed : gAllowed)
        if (allowed == text)
            return 1;
    if (gAllowed.size() == gAllowed.capacity())
        gAllowed.reserve(gAllowed.size() + 3);
    gAllowed.push_back(text);
    return 1;
}

// An exact, case-sensitive comparison, so the key must be spelled as pfa_get_location_string
// writes it.
int pfa_dir_cache_is_allowed(const char* key) {
    if (!key)
        return 0;
    for (const std::string& allowed : gAllowed)
        if (allowed == key)
            return 1;
    return 0;
}

// ===========================================================================
// 3. Entries
// ===========================================================================

int pfa_dir_cache_release(int index) {
    if (index < 0 || index >= static_cast<int>(gEntries.size()))
        return PFA_E_INVALID_INPUT;
    Entry* e = gEntries[size_t(index)];
    if (e->state == kStateFree)
        return 0;
    // Closing comes first because it can fail; the entry is then still complete and in the tree,
    // and the caller gets the code.
    if (e->listing && pfa_is_open(e->listing)) {
        if (const int code = pfa_close(e->listing))
            return code;
    }
    // The tree finds the node by key, so this must happen before the key is cleared below.
    if (gTree)
        delete_btree_data(gTree, e->key, compareKeys);
    if (e->listing)
        pfa_free_kdx_file(&e->listing);
    data_slots_free_all(&e->attachments);
    e->lastUsed = 0;
    e->key[0] = '\0';
    e->state = kStateFree;
    e->aux = -1;
    ++gFreeCount;
    return 0;
}

// Looks a folder up, lends its listing, or drops it. It takes no lock; its callers in this file
// hold the cache mutex. A result of 0 means that no usable entry was found, and 1 that an entry
// exists. With 1, *out may still be null if the listing is already lent or could not be closed;
// the caller then reads the folder itself and must not add it.
int pfa_dir_from_cache(const char* key, pfa** out, int* index_out, int lookup_only, const pfa* dir,
                       int drop) {
    if (out)
        *out = nullptr;
    // This return leaves index_out unset, so callers should start it at -1, as pfa_dir_cache_find
    // does.
    if (!gHaveEntries || !key)
        return 0;
    const bool allowed = pfa_dir_cache_is_allowed(key) != 0;
    bool switchOff = gSwitch == 0;
    // With the switch off, the location can rule out the cache for this folder before any entry is
    // looked for. Without a dir to ask, the question is skipped.
    if (switchOff && !allowed && dir) {
        pfa* d = const_cast<pfa*>(dir);
        if (pfaloc_supports_method(d, PfaDirCacheEligible) &&
            pfaloc_call_FP(d, PfaDirCacheEligible, const_cast<char*>(key)) == 0)
            return 0;
    }
    Entry* e = findEntry(key);
    if (!e) {
        if (index_out)
            *index_out = -1;
        return 0;
    }
    // For this call the switch counts as off, so a borrowing caller has the location check the old
    // listing once. Later calls treat the entry as valid.
    if (e->state == kStateBeforeSwitch) {
        e->state = kStateValid;
        switchOff = true;
    }
    bool dropIt = false;
    // A pure lookup never drops anything. Otherwise a stale entry or an explicit request settles
    // it, and only then is freshness considered, for folders covered neither by the switch nor by
    // the allowed list.
    if (!lookup_only) {
        if (e->state == kStateStale || drop) {
            dropIt = true;
        } else if (switchOff && !allowed) {
            // A non-zero memory debugging setting drops the listing without asking the location.
            dropIt = get_dbg_memory_config() != 0 ||
                     pfaloc_call_FLP(e->listing, PfaDirCacheInvalid, e) != 0;
        }
    }
    if (dropIt) {
        // A lent listing is still being read through another handle and cannot be closed now. It
        // is marked stale, and the next borrowing lookup after its return drops it.
        if (e->listing->flags & PFA_F_LENT) {
            e->state = kStateStale;
            return 0;
        }
        if (pfa_dir_cache_release(indexOf(e)) != 0) {
            dbg_err_crash("pfa_dir_from_cache", "couldn't close cache dir %s", key);
            return 1;
        }
        return 0;
    }
    // One listing has one read position, so a second reader cannot share it. The answer is 1 with
    // *out null: the caller opens the folder afresh and does not try to cache it.
    if (out && !lookup_only && (e->listing->flags & PFA_F_LENT)) {
        dbg_err_info("pfa_dir_from_cache",
                     "two people reading the same dir, second one the hard way");
        return 1;
    }
    if (out) {
        e->lastUsed = nowSeconds();
        e->listing->flags |= PFA_F_LENT;
        *out = e->listing;
    }
    if (index_out)
        *index_out = indexOf(e);
    return 1;
}

// Hands an open listing to the cache. A private copy of dir takes over the stream handle and dir
// goes on as a borrower, so the listing is open once but reachable through two handles. Entries
// start out lent because dir is still reading.
void pfa_add_dir_to_cache(const char* key, pfa* dir, int open_result) {
    if (!key || !pfa_is_valid(dir) || !pfa_is_open(dir) || !dir->stream)
        return;
    // A listing its location calls not cachable is kept only if the switch is on or the key
    // allowed, and then only if the location does not deny being a virtual folder.
    if (open_result == PFA_E_NOT_CACHABLE) {
        const bool allowed = gSwitch != 0 || pfa_dir_cache_is_allowed(key);
        if (!allowed || (pfaloc_supports_method(dir, PfaIsVirtualFolder) &&
                         pfaloc_call_F(dir, PfaIsVirtualFolder) == 0))
            return;
    }
    Lock lock;
    if (!gHaveEntries) {
        gEntries.reserve(20);
        gTree = create_btree(BTREE_DEFAULT_INITIAL);
        // Set last, so code that reads the flag without the lock sees it only once the tree
        // exists. It is not cleared again, even by pfa_dir_cache_reset.
        gHaveEntries = true;
    }
    // A key has at most one entry. One that is lent and stale can still be here although the
    // lookup answered 0; the new listing then stays with dir alone.
    if (findEntry(key))
        return;
    pfa* copy = nullptr;
    if (pfa_alloc_kdx_file(&copy) != 0 || pfa_copy(dir, copy) != 0) {
        pfa_free_kdx_file(&copy);
        return;
    }
    if (is_run_mode(kMemoryTrace))
        dbg_err_info("pfa_add_dir_to_cache", "Created new pfa at: %x\n",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(copy)));
    copy->stream = newStream();
    copy->stream->handle = dir->stream->handle;
    // Lent on the copy and borrowed on dir are two sides of one loan; the first keeps the entry
    // from being released or replaced while dir reads.
    copy->flags |= PFA_F_OPEN | PFA_F_LENT;
    dir->flags |= PFA_F_BORROWED;

    // The slot: a free one, else the least recently used idle entry when the
    // cache is full, else a new one.
    Entry* slot = nullptr;
    const int now = nowSeconds();
    if (gFreeCount != 0) {
        for (Entry* e : gEntries)
            if (e->state == kStateFree) {
                slot = e;
                break;
            }
    } else if (static_cast<int>(gEntries.size()) >= gMax) {
        Entry* oldest = nullptr;
        // No slot is free in this branch, so each entry has a listing whose flags can be read.
        // Entries used in the current second are passed over: at time 100, with idle entries last
        // used at 0, 90 and 100, the one at 0 goes; if that one is lent, the one at 90 goes.
        for (Entry* e : gEntries)
            if (!(e->listing->flags & PFA_F_LENT) && e->lastUsed < now &&
                (!oldest || e->lastUsed < oldest->lastUsed))
                oldest = e;
        if (oldest) {
            // If the old listing will not close, the whole loan is undone. The copy's handle is
            // cleared before its stream is disposed, because that handle is dir's again and dir is
            // still using it.
            if (pfa_dir_cache_release(indexOf(oldest)) != 0) {
                dir->flags &= ~PFA_F_BORROWED;
                copy->stream->handle = 0;
                copy->flags &= ~(PFA_F_OPEN | PFA_F_LENT);
                pfa_stream_dispose(copy);
                pfa_free_kdx_file(&copy);
                return;
            }
            slot = oldest;
        }
    }
    if (slot) {
        // Right for both ways of getting a slot: a free one was already counted, and a replaced
        // one was counted by the release just above, so the count goes from 0 to 1 and back to 0.
        --gFreeCount;
    } else {
        if (gEntries.size() == gEntries.capacity())
            gEntries.reserve(gEntries.size() + 20);
        slot = new Entry{};
        gEntries.push_back(slot);
    }
    std::strncpy(slot->key, key, PFA_TEXT_CAP - 1);
    // strncpy writes no terminator when the key fills the buffer, hence the explicit one.
    slot->key[PFA_TEXT_CAP - 1] = '\0';
    slot->lastUsed = 0;
    slot->listing = copy;
    slot->attachments = nullptr;
    // Either 0, the same as kStateValid, or PFA_E_NOT_CACHABLE, by which pfa_dir_cache_enable
    // later recognises listings to drop when the switch goes off.
    slot->state = open_result;
    slot->aux = 0;
    // Comes after the key is copied, since the tree places the node by comparing keys.
    add_btree_node(gTree, slot, compareKeys);
    if (pfa_dir_cache_debug()) {
        print_btree(gTree, printKey);
        spg_printf("\n");
    }
}

// Sets the switch and adjusts the entries when it really changes. Turning it on marks valid
// listings for one more freshness check; turning it off drops those that were kept only because it
// was on. Allowed folders are left alone both ways. The previous setting is returned.
int pfa_dir_cache_enable(int on) {
    int previous = 0;
    {
        Lock lock;
        previous = gSwitch;
        gSwitch = on;
        if (on && !previous) {
            for (Entry* e : gEntries)
                if (e->state == kStateValid && !pfa_dir_cache_is_allowed(e->key))
                    e->state = kStateBeforeSwitch;
        } else if (!on && previous) {
            for (size_t i = 0; i < gEntries.size(); ++i) {
                Entry* e = gEntries[i];
                if (e->state != PFA_E_NOT_CACHABLE || pfa_dir_cache_is_allowed(e->key))
                    continue;
                // A listing that is being read, or that fails to close, cannot go now, so it is
                // marked stale for a later lookup to drop.
                if ((e->listing->flags & PFA_F_LENT) ||
                    pfa_dir_cache_release(static_cast<int>(i)) != 0)
                    e->state = kStateStale;
            }
        }
    }
    // Raised after the inner block has released the lock taken here, and also when the setting did
    // not change.
    raiseSwitchEvent(on, previous);
    return previous;
}

// Finds a listing without lending it or updating its time of use. The pointer still belongs to the
// cache and is good only until the entry is released.
pfa* pfa_dir_cache_find(const char* key) {
    Lock lock;
    int index = -1;
    if (!pfa_dir_from_cache(key, nullptr, &index, 1, nullptr, 0) || index < 0)
        return nullptr;
    return gEntries[size_t(index)]->listing;
}

// Ends a loan, which makes the entry idle and open to reuse or replacement. A listing marked stale
// meanwhile is not closed here but by the next borrowing lookup. The result is 0 if the key has no
// entry.
int pfa_dir_cache_return_listing(const char* key) {
    Lock lock;
    pfa* listing = pfa_dir_cache_find(key);
    if (listing)
        listing->flags &= ~PFA_F_LENT;
    return listing ? 1 : 0;
}

// Gives the attachment slot of a cached folder, or null if the folder is not cached. The slot
// lives in the entry, so it goes when the entry is released.
void** pfa_dir_cache_slot(const pfa* dir, int kind, int create) {
    char text[PFA_TEXT_CAP] = "";
    if (!pfa_is_valid(dir) || pfa_get_location_string(dir, text, nullptr) != 0)
        return nullptr;
    Lock lock;
    Entry* e = gHaveEntries ? findEntry(text) : nullptr;
    if (!e)
        return nullptr;
    return reinterpret_cast<void**>(data_slot_get(&e->attachments, kind, create));
}

intptr_t pfa_dir_cache_attached(const pfa* dir, int kind, intptr_t value_if_none) {
    char text[PFA_TEXT_CAP] = "";
    if (!pfa_is_valid(dir) || pfa_get_location_string(dir, text, nullptr) != 0)
        return 0;
    Lock lock;
    Entry* e = gHaveEntries ? findEntry(text) : nullptr;
    if (!e)
        return 0;
    // The slot is created only when there is a value to put in it. With an empty slot and 7 given,
    // 7 is stored and returned; a later call with 9 still gets 7, and a call with 0 just asks.
    intptr_t* data = data_slot_get(&e->attachments, kind, value_if_none != 0);
    if (!data)
        return 0;
    if (*data == 0)
        *data = value_if_none;
    return *data;
}

int pfa_dir_cache_put_aux(const char* key, int value) {
    Lock lock;
    Entry* e = gHaveEntries ? findEntry(key) : nullptr;
    if (!e)
        return 0;
    e->aux = value;
    return 1;
}

int pfa_dir_cache_get_aux(const char* key) {
    Lock lock;
    Entry* e = gHaveEntries ? findEntry(key) : nullptr;
    return e ? e->aux : -1;
}

int pfa_dir_cache_entry_count() {
    Lock lock;
    // Counts the entries in use; pfa_dir_cache_slot_count includes the free slots and so does not
    // fall after a release.
    return static_cast<int>(gEntries.size()) - gFreeCount;
}

int pfa_dir_cache_slot_count() {
    Lock lock;
    return static_cast<int>(gEntries.size());
}

// Releases what it can and returns how many entries had to stay because they were lent or would
// not close. The slots themselves remain for reuse.
int pfa_dir_cache_reset() {
    Lock lock;
    int kept = 0;
    for (size_t i = 0; i < gEntries.size(); ++i) {
        Entry* e = gEntries[i];
        if (e->state == kStateFree)
            continue;
        if ((e->listing->flags & PFA_F_LENT) || pfa_dir_cache_release(static_cast<int>(i)) != 0)
            ++kept;
    }
    return kept;
}

// ===========================================================================
// 4. Invalidation
// ===========================================================================

int pfa_dir_cache_drop(const char* key) {
    Lock lock;
    // Nothing is asked for but the drop, so no listing gets lent. A listing that someone is
    // reading is only marked stale, and the result is 0 in either case.
    pfa_dir_from_cache(key, nullptr, nullptr, 0, nullptr, 1);
    if (pfa_dir_cache_debug())
        spg_printf("dir_cache> nuked %s\n", key);
    return 0;
}

int pfa_dir_cache_invalidate_text(const char* text) {
    if (!text)
        return 0;
    std::string key;
    // Empty text and ".\\" both stand for the current directory.
    if (!text[0] || std::strcmp(text, ".\\") == 0) {
        char cur[PFA_TEXT_CAP] = "";
        const pfa* current = pfa_get_cur_dir();
        if (!current || !listingFolderText(current, cur))
            return 0;
        key = cur;
    } else if (text[0] == '\\' || (((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z') &&
                                   text[1] == ':' && text[2] == '\\')) {
        key = text;
    } else {
        // Other text is parsed as a name, and the folder that lists it is dropped, not a folder of
        // that name. This includes c:/dir/f, whose forward slash fails the test above.
        pfa* h = nullptr;
        if (pfa_alloc_kdx_file(&h) != 0)
            return 0;
        char folder[PFA_TEXT_CAP] = "";
        bool ok = pfa_put_full_name(h, text) == 0;
        if (ok && !pfa_is_absolute(h))
            pfa_make_absolute(h);
        ok = ok && listingFolderText(h, folder);
        pfa_free_kdx_file(&h);
        if (!ok)
            return 0;
        key = folder;
    }
    return pfa_dir_cache_drop(key.c_str());
}

int pfa_dir_cache_invalidate(const pfa* handle) {
    if (!pfa_is_valid(handle))
        return 0;
    char text[PFA_TEXT_CAP] = "";
    // A directory appears as an entry in its parent's listing, so for a directory handle it is the
    // parent's listing that goes out of date; for other handles it is the listing of their own
    // folder.
    if (handle->obj_type == PFA_TYPE_DIR) {
        pfa* parent = nullptr;
        if (pfa_alloc_kdx_file(&parent) != 0)
            return 0;
        const bool ok = pfa_get_parent_dir(handle, parent) == 0 && listingFolderText(parent, text);
        pfa_free_kdx_file(&parent);
        if (!ok)
            return 0;
    } else if (!listingFolderText(handle, text)) {
        return 0;
    }
    pfa_dir_cache_invalidate_text(text);
    return 0;
}

int pfa_dir_cache_invalidation_count() { return gInvalidations.load(); }

int pfa_dir_cache_invalidate_name(const char* name) {
    // Requests are counted even when nothing is cached, so the count shows calls made, not
    // listings dropped.
    if (name)
        ++gInvalidations;
    if (!name || !gHaveEntries)
        return 0;  // nothing is cached yet
    // One handle per thread is allocated on first use and overwritten by each later name, which
    // saves an allocation per request and needs no lock.
    static thread_local pfa* kept = nullptr;
    if (!kept && pfa_alloc_kdx_file(&kept) != 0)
        return 0;
    if (pfa_put_full_name(kept, name) == 0)
        pfa_dir_cache_invalidate(kept);
    return 0;
}

// ===========================================================================
// 5. Opening, reading and restarting directories
// ===========================================================================

int pfa_open_dir_subset(pfa* dir, const char* prefix, int details, int flags) {
    if (!pfa_is_valid(dir) || dir->obj_type != PFA_TYPE_DIR)
        return PFA_E_NOT_VALID;
    // A handle that is already open is refused; pfa_rewind_dir is the way to start it over.
    if (pfa_host_is_local(dir) != 1 || (dir->flags & PFA_F_OPEN))
        return PFA_E_CANT_OPEN;
    if (!pfa_is_absolute(dir))
        pfa_make_absolute(dir);
    pfa* alternative = nullptr;
    if (const int code = raiseDirEvent(CTPFA_EVENT_BEFORE_DIR_OPEN, dir, flags, &alternative, true))
        return code;
    dir->stream = newStream();
    if (!dir->stream)
        return PFA_E_OUT_OF_MEMORY;
    if (alternative) {
        // The substitute goes through this whole function itself, events and cache included. On
        // success dir only keeps it as its stream handle and returns early, so dir's own location
        // is not opened or cached; on failure the substitute is freed here.
        const int code = pfa_open_dir_subset(alternative, prefix, details, flags);
        if (code == 0) {
            dir->flags |= PFA_F_OPEN | PFA_F_SUBSTITUTE;
            dir->stream->handle = reinterpret_cast<intptr_t>(alternative);
            return 0;
        }
        dbg_err_info("pfa_open_dir_subset", "alt_dir failed %d", code);
        pfa_free_kdx_file(&alternative);
        releaseStream(dir);
        return code;
    }
    // A non-zero answer discards the prefix. The whole folder is then listed, which also lets the
    // result into the cache, as filtered listings are kept out below.
    if (pfaloc_call_F(dir, PfaDirCanOpenSubset) != 0)
        prefix = nullptr;
    char text[PFA_TEXT_CAP] = "";
    if (pfa_get_location_string(dir, text, nullptr) != 0) {
        releaseStream(dir);
        return PFA_E_INVALID_NAME;
    }
    bool fromCache = false;
    {
        Lock lock;
        pfa* cached = nullptr;
        if (pfa_dir_from_cache(text, &cached, nullptr, 0, dir, 0)) {
            // Also true if the entry exists but could not be lent. Nothing is borrowed then and
            // the folder is read afresh, but the add below is skipped.
            fromCache = true;
            if (cached) {
                // The borrowed handle goes into the stream before the location method is called,
                // so that method finds an open listing there and can restart it.
                dir->stream->handle = cached->stream->handle;
                dir->flags |= PFA_F_BORROWED;
            }
            if (pfa_dir_cache_debug())
                spg_printf("dir_cache> opening %s from cache\n", text);
        } else if (pfa_dir_cache_debug()) {
            spg_printf("dir_cache> opening %s the hard way %s%s\n", text,
                       prefix ? "looking for " : "", prefix ? prefix : "");
        }
    }
    // Details is an int sent through a pointer parameter; a method turns it back by the reverse
    // casts, as wDirOpen does.
    const int result = pfaloc_call_FLPPPI(dir, PfaDirOpen, text, const_cast<char*>(prefix),
                                          reinterpret_cast<void*>(intptr_t(details)), flags);
    if (result != 0 && result != PFA_E_NOT_CACHABLE) {
        // The loan must be ended here, or the entry would stay marked as lent and could be neither
        // borrowed nor replaced.
        if (dir->flags & PFA_F_BORROWED) {
            dir->flags &= ~PFA_F_BORROWED;
            pfa_dir_cache_return_listing(text);
        }
        releaseStream(dir);
        return result;
    }
    // A method that reports success but leaves no handle has nothing to read from, so it counts as
    // a failure.
    if (!dir->stream->handle) {
        releaseStream(dir);
        return PFA_E_ERROR;
    }
    // Set before the cache is offered the listing, since pfa_add_dir_to_cache ignores a directory
    // that is not open.
    dir->flags |= PFA_F_OPEN;
    pfa_update_remote_count(dir, 1);
    if (!fromCache && !prefix)
        pfa_add_dir_to_cache(text, dir, result);
    raiseDirEvent(CTPFA_EVENT_AFTER_DIR_OPEN, dir, flags, nullptr, false);
    return 0;
}

int pfa_open_dir(pfa* dir) { return pfa_open_dir_subset(dir, nullptr, 0, 0); }

int pfa_rewind_dir(pfa* dir) {
    if (!pfa_is_valid(dir) || dir->obj_type != PFA_TYPE_DIR)
        return PFA_E_NOT_VALID;
    if (!(dir->flags & PFA_F_OPEN))
        return PFA_E_INACTIVE;
    // Uses the open method again, this time with the handle already in the stream and no text,
    // prefix or details, which means a restart. PFA_E_NOT_CACHABLE is a success here, as it is in
    // pfa_open_dir_subset.
    const int result = pfaloc_call_FLPPPI(dir, PfaDirOpen, nullptr, nullptr, nullptr, 0);
    return result == PFA_E_NOT_CACHABLE ? 0 : result;
}

namespace {

constexpr int kFoldersToFilter = 0x100;

// Accepts every entry, noting whether the listing called it a folder.
int noteFolder(pfa*, const char*, int is_dir, void* data) {
    *static_cast<int*>(data) = is_dir;
    return 0;
}

}  // namespace

// Reads the next entry through the location's method and completes it if the listing gave only a
// bare name. noteFolder rejects nothing; it is passed as the filter just to learn whether the
// entry is a folder.
int pfa_dir_read_next(pfa* dir, pfa* entry) {
    if (!pfa_is_valid(dir) || dir->obj_type != PFA_TYPE_DIR || !pfa_is_valid(entry))
        return PFA_E_NOT_VALID;
    if (!(dir->flags & PFA_F_OPEN))
        return PFA_E_INACTIVE;
    int isDir = 0;
    const int result = pfaloc_call_FLPPPI(
        dir, PfaDirReadNext, entry, reinterpret_cast<void*>(noteFolder), &isDir, kFoldersToFilter);
    if (result == 0 && !pfa_has_location(entry, nullptr)) {
        // A bare entry names an object in the folder listed.
        const int type = entry->obj_type;
        const intptr_t index = pfafs_listing_index(entry);  // field writes drop attachments
        pfa_copy_location(dir, entry);
        // The type is saved and put back around the location copy, so that it remains what the
        // listing reported; the folder note then overrides it.
        entry->obj_type = type;
        if (isDir)
            pfa_put_obj_type(entry, PFA_TYPE_DIR);
        // Put back last, after the field writes that would have dropped it.
        pfafs_put_listing_index(entry, index);
    }
    entry->flags |= PFA_F_FROM_LISTING;
    return result;
}
