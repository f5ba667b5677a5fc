// The file handle record, its pool and the layer's one-time set-up (pfa.h).
//
//   1. set-up and the record pool
//   2. allocation and release
//   3. queries and flags
//   4. error names and the dump
//   5. host callbacks

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"

#include "pfainternal.h"

#include "btk/cthread.h"
#include "btk/mem.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Stored in a record's origin field when it is made, and read by releaseRecord to return the
// memory to the allocator it came from. The value has to survive every wipe of the record, which
// pfa_init_record sees to.
constexpr uint16_t kFromPool = 1;
constexpr uint16_t kFromHeap = 2;

// ===========================================================================
// 1. Set-up and the record pool
// ===========================================================================

std::atomic<bool> gFirstUse{true};
std::atomic<thrMutex*> gPfaMutex{nullptr};  // recursive; made under the initialisation mutex

// Handles are made and freed from any thread (each then used by one), so the
// shared pool is guarded by a lock of its own.
std::mutex gPoolLock;
// Touched only with gPoolLock held: newRecord, releaseRecord and firstUse each take the lock
// first.
btkPool* gPool = nullptr;

// Makes the mutex on first demand. The first load costs no lock once the mutex exists; otherwise
// the pointer is read again under the initialisation mutex, so two threads arriving together still
// end up with one mutex. The release store pairs with the acquire load, so a thread that sees the
// pointer also sees the finished mutex.
thrMutex* pfaMutex() {
    thrMutex* mutex = gPfaMutex.load(std::memory_order_acquire);
    if (mutex)
        return mutex;
    LockInitializationMutex();
    mutex = gPfaMutex.load(std::memory_order_relaxed);
    if (!mutex) {
        mutex = thrMutex_Create_Recursive();
        gPfaMutex.store(mutex, std::memory_order_release);
    }
    UnlockInitializationMutex();
    return mutex;
}

// The caller must hold gPoolLock. Calling it again is harmless, because an existing pool is kept;
// newRecord relies on this and calls it before each pool allocation.
void makePoolLocked() {
    if (!gPool)
        gPool = alloc_pool(nullptr, static_cast<int>(sizeof(pfa)), 64);
}

// Registers the standard location types and makes the pool, once per process.
void firstUse() {
    if (!gFirstUse.load(std::memory_order_acquire))
        return;
    // Asked once and kept, so that the lock and the unlock below match even if the answer were to
    // change in between.
    const bool threaded = thrThread_IsInMTSection();
    thrMutex* mutex = pfaMutex();
    if (threaded)
        thrMutex_Lock(mutex);
    // Tested again under the mutex: a thread that waited here while another did the set-up finds
    // the flag cleared and registers nothing a second time.
    if (gFirstUse.load(std::memory_order_relaxed)) {
        pfa_dir_cache_mutex_init();
        // Must come before pfaunc_register, which copies the standard file system's methods and
        // would otherwise find none to copy.
        pfafs_register();
        pfaunc_register();
        // With debug memory on, newRecord takes records from the heap, so no pool is made here. If
        // the setting is off at a later allocation, newRecord makes the pool then.
        if (!get_dbg_memory_config()) {
            std::lock_guard<std::mutex> lock(gPoolLock);
            makePoolLocked();
        }
        // Cleared last, with release order: a thread that takes the quick way out at the top must
        // find the method tables complete.
        gFirstUse.store(false, std::memory_order_release);
    }
    if (threaded)
        thrMutex_Unlock(mutex);
}

// Returns a record with only its origin set reliably, or null when memory runs out. Pool memory is
// not cleared here, so pfa_init_record has to run before any other field is read.
pfa* newRecord() {
    if (get_dbg_memory_config()) {
        pfa* record = static_cast<pfa*>(getmem_null(sizeof(pfa)));
        if (record)
            record->origin = kFromHeap;
        return record;
    }
    std::lock_guard<std::mutex> lock(gPoolLock);
    makePoolLocked();
    pfa* record = static_cast<pfa*>(pool_getmem(gPool));
    if (record)
        record->origin = kFromPool;
    return record;
}

void releaseRecord(pfa** p) {
    pfa* record = *p;
    *p = nullptr;
    // The record's own origin decides, not the present debug setting, which may differ from the
    // one in force when the record was made. Origin is still readable here because pfa_clear
    // leaves it alone.
    if (record->origin == kFromPool) {
        std::lock_guard<std::mutex> lock(gPoolLock);
        pool_rlsmem(gPool, record);
    } else {
        rlsmem(record);
    }
}

unsigned long addressOf(const void* p) { return static_cast<unsigned long>(uintptr_t(p)); }

// ===========================================================================
// 5. Host callbacks (the table; the wrappers are below)
// ===========================================================================

struct HostSlots {
    pfa_host_fn_1 s1 = nullptr;
    pfa_host_fn_2 s2 = nullptr;
    pfa_host_fn_3 s3 = nullptr;
    pfa_host_fn_4 s4 = nullptr;
    pfa_host_fn_5 s5 = nullptr;
    pfa_host_fn_6 s6 = nullptr;
    pfa_host_fn_7 s7 = nullptr;
    pfa_host_fn_8 s8 = nullptr;
    pfa_host_fn_9 s9 = nullptr;
    pfa_host_fn_10 s10 = nullptr;
    pfa_host_fn_11 s11 = nullptr;
};
// All slots start null, so until the host installs its functions the int wrappers below answer 0
// and the void ones do nothing.
HostSlots gHost;

std::string gNamedValueName;
pfa_host_word gNamedValue = 0;

pfa_host_word gNdRegistry = 0;
int gMakingInstance = 0;

}  // namespace

// ===========================================================================
// 2. Allocation and release
// ===========================================================================

void pfa_init_record(pfa* handle) {
    // Saved across the memset. If it were lost, releaseRecord would take a pool record for a heap
    // one and pass it to rlsmem.
    const uint16_t origin = handle->origin;
    std::memset(handle, 0, sizeof(pfa));
    handle->origin = origin;
    handle->magic = PFA_MAGIC;
    handle->obj_type = PFA_TYPE_UNSET;
    handle->encoding = -4;
    // A new or recycled handle belongs to the standard file system until its location type is
    // changed.
    handle->loc_type = PfaStdFilesystem;
}

// Set-up runs before the argument check, so even a call with a null out completes it. On
// PFA_E_NO_SPACE the caller's pointer has been overwritten with null. On success the caller owns
// the handle and gives it back through pfa_free_kdx_file or pfa_dispose.
int pfa_alloc_kdx_file(pfa** out) {
    firstUse();
    if (!out)
        return PFA_E_NOT_VALID;
    pfa* record = newRecord();
    *out = record;
    if (!record)
        return PFA_E_NO_SPACE;
    if (is_run_mode(kPfaTraceNumber)) {
        dbg_err_info("pfa_alloc_kdx_file", "Created new pfa at: %lx\n", addressOf(record));
        pfa_mem_debug(record, 1);
    }
    pfa_init_record(record);
    return PFA_E_NO_ERROR;
}

// Makes an existing handle like new without changing its address, so other pointers to it stay
// good. A null handle is allocated instead.
int pfa_recycle_kdx_file(pfa** p) {
    if (!p)
        return PFA_E_NOT_VALID;
    if (!*p)
        return pfa_alloc_kdx_file(p);
    if (is_run_mode(kPfaTraceNumber))
        dbg_err_info("pfa_recycle_kdx_file", "initializing pfa at %lx", addressOf(*p));
    // Clearing has to come first: pfa_init_record zeroes the whole record, and the pointer to the
    // attachments would be lost with it. A record without the magic is only initialised, since
    // pfa_clear would refuse it.
    if ((*p)->magic == PFA_MAGIC)
        pfa_clear(*p);
    pfa_init_record(*p);
    return PFA_E_NO_ERROR;
}

// The strict release: a null, invalid or open handle is refused with an error, as is the current
// directory's record, and the caller's pointer then stays as it was. On success the pointer is set
// to null. pfa_dispose is the form that closes an open file first and accepts null.
int pfa_free_kdx_file(pfa** p) {
    const char* name = "pfa_free_kdx_file";
    if (!p)
        return PFA_E_NOT_VALID;
    pfa* record = *p;
    if (!record) {
        if (is_run_mode(kPfaTraceNumber))
            dbg_err_info(name, "Not freeing NULL pfa\n");
        return PFA_E_NOT_VALID;
    }
    if (record->magic != PFA_MAGIC) {
        dbg_err_crash(name, "Not freeing invalid pfa at: %lx\n", addressOf(record));
        return PFA_E_NOT_VALID;
    }
    if (record->flags & PFA_F_OPEN) {
        dbg_err_crash(name, "Attempting to free open file");
        return PFA_E_NOT_ALLOWED;
    }
    if (record == pfa_cur_dir_record()) {
        dbg_err_crash(name, "Attempting to free Cur_Dir structure");
        return PFA_E_INVALID_INPUT;
    }
    if (record->flags & PFA_F_SUBSTITUTE)
        dbg_err_crash(name, "Has substitute stream");
    if (is_run_mode(kPfaTraceNumber)) {
        dbg_err_info(name, "Freeing pfa at: %lx\n", addressOf(record));
        pfa_mem_debug(record, 0);
    }
    // Clearing needs the record while it is still valid, so it comes before the memory goes back
    // to its allocator.
    pfa_clear(record);
    releaseRecord(p);
    return PFA_E_NO_ERROR;
}

int pfa_dispose(pfa** p) {
    if (!p || !*p)
        return PFA_E_NO_ERROR;
    if ((*p)->magic != PFA_MAGIC) {
        dbg_err_crash("pfa_dispose", "Not freeing invalid pfa at: %lx\n", addressOf(*p));
        return PFA_E_NOT_VALID;
    }
    if ((*p)->flags & PFA_F_OPEN) {
        // If closing fails, the handle is not freed: the caller still owns it, gets the close
        // error and may try again.
        const int code = pfa_close(*p);
        if (code != PFA_E_NO_ERROR) {
            dbg_err_info("pfa_dispose", "Error closing file %d", code);
            return code;
        }
    }
    return pfa_free_kdx_file(p);
}

// Empties the record but keeps its memory. Afterwards pfa_is_valid fails, so a second call returns
// PFA_E_NOT_VALID and frees nothing twice. Only pfa_init_record makes the record usable again.
int pfa_clear(pfa* handle) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    // The location type's own release method runs first, while the magic, flags and attachments
    // are still in place for it to use.
    pfaloc_call_F(handle, PfaFree);
    if (handle->attachments)
        data_slots_free_all(&handle->attachments);
    handle->attachments = nullptr;
    handle->magic = 0;
    handle->flags = 0;
    return PFA_E_NO_ERROR;
}

pfa* pfa_dup(const pfa* handle) {
    if (!pfa_is_valid(handle))
        return nullptr;
    pfa* copy = nullptr;
    if (pfa_alloc_kdx_file(&copy) != PFA_E_NO_ERROR)
        return nullptr;
    if (pfa_copy(handle, copy) != PFA_E_NO_ERROR) {
        // The half-made copy is released here, so the caller gets either a full duplicate to own
        // or null.
        pfa_free_kdx_file(&copy);
        return nullptr;
    }
    return copy;
}

int pfa_mem_debug(const pfa*, int) {
    // The tracker counts only once its entry count leaves -1, and nothing
    // in this library switches it on.
    return 0;
}

// ===========================================================================
// 3. Queries and flags
// ===========================================================================

int pfa_is_valid(const pfa* handle) { return handle && handle->magic == PFA_MAGIC ? 1 : 0; }

int pfa_is_open(const pfa* handle) {
    return pfa_is_valid(handle) && (handle->flags & PFA_F_OPEN) ? 1 : 0;
}

int pfa_is_dir(const pfa* handle) {
    return pfa_is_valid(handle) && handle->obj_type == PFA_TYPE_DIR ? 1 : 0;
}

int pfa_is_location_type(const pfa* handle, int type) {
    return pfa_is_valid(handle) && handle->loc_type == type ? 1 : 0;
}

int pfa_get_obj_type(const pfa* handle) {
    if (!pfa_is_valid(handle))
        return -1;
    if (is_run_mode(kPfaTraceNumber))
        dbg_err_info("pfa_get_obj_type", "Getting the object type");
    return handle->obj_type;
}

int pfa_get_version(const pfa* handle) {
    if (!pfa_is_valid(handle))
        return -1;
    if (is_run_mode(kPfaTraceNumber))
        dbg_err_info("pfa_get_version", "Getting the object version");
    return handle->version;
}

int pfa_get_encode(const pfa* handle) {
    if (!pfa_is_valid(handle))
        return -1;
    if (is_run_mode(kPfaTraceNumber))
        dbg_err_info("pfa_get_encode", "Getting the encode from a structure");
    // While the stream is transcoding, the encoding found in the file outranks the one set on the
    // handle.
    if (handle->stream && handle->stream->transcoding)
        return handle->stream->found_encoding;
    return handle->encoding;
}

namespace {

// An invalid or null handle reads as flag off, so callers cannot tell the two cases apart.
int flagOf(const pfa* handle, int bit) {
    return pfa_is_valid(handle) && (handle->flags & bit) ? 1 : 0;
}

// Returns the earlier state as 0 or 1, so a caller can put it back later: switching on a flag that
// was off returns 0, and switching it on again returns 1. An invalid handle also gives 0 and
// nothing is changed.
int putFlag(pfa* handle, int bit, int on) {
    if (!pfa_is_valid(handle))
        return 0;
    const int old = (handle->flags & bit) ? 1 : 0;
    if (on)
        handle->flags |= bit;
    else
        handle->flags &= ~bit;
    return old;
}

}  // namespace

int pfa_is_instance(const pfa* handle) { return flagOf(handle, PFA_F_INSTANCE); }
int pfa_put_instance_flag(pfa* handle, int on) { return putFlag(handle, PFA_F_INSTANCE, on); }
int pfa_is_hidden(const pfa* handle) { return flagOf(handle, PFA_F_HIDDEN); }
int pfa_put_hidden_flag(pfa* handle, int on) { return putFlag(handle, PFA_F_HIDDEN, on); }
int pfa_has_mark_flag(const pfa* handle) { return flagOf(handle, PFA_F_MARK); }
int pfa_put_mark_flag(pfa* handle, int on) { return putFlag(handle, PFA_F_MARK, on); }
// Reads the stored bit alone. A 0 may mean either "not remote" or "not yet determined";
// pfa_is_remote_mounted tells these apart.
int pfa_remote_mounted_cached(const pfa* handle) { return flagOf(handle, PFA_F_REMOTE); }

// Unlike the other setters, it returns 1 for success, not the old state. It also marks the answer
// as known, so a stored "no" counts as an answer too.
int pfa_put_remote_mounted(pfa* handle, int on) {
    if (!pfa_is_valid(handle))
        return 0;
    putFlag(handle, PFA_F_REMOTE, on);
    handle->flags |= PFA_F_REMOTE_KNOWN;
    return 1;
}

int pfa_is_remote_mounted(const pfa* handle) {
    if (!pfa_is_valid(handle))
        return 0;
    // A known answer is used without asking the location type. After
    // pfa_put_remote_mounted(handle, 0), for instance, this returns 0 at once. Otherwise the
    // location's method is called, and its result is not stored here.
    if (handle->flags & PFA_F_REMOTE_KNOWN)
        return (handle->flags & PFA_F_REMOTE) ? 1 : 0;
    return pfaloc_call_F(const_cast<pfa*>(handle), PfaIsRemoteMounted);
}

// The const is cast away because, with create set, the lookup may have to add to the handle's
// attachments. The slots are freed by pfa_clear, so a pointer from here must not be kept beyond
// that.
intptr_t* pfa_attachment_slot(const pfa* handle, int kind, int create) {
    if (!pfa_is_valid(handle))
        return nullptr;
    return data_slot_get(&const_cast<pfa*>(handle)->attachments, kind, create);
}

// ===========================================================================
// 4. Error names and the dump
// ===========================================================================

const char* pfa_error_name(int code) {
    // Indexed directly by the code, so the order of the names must follow the numeric values: code
    // 0 gives the first name, 5 gives "PFA_E_QUIT" and 19 the last. A new code needs its name at
    // the matching place; -1 or 20 gives the unknown name.
    static const char* const kNames[] = {
        "PFA_E_NO_ERROR",      "PFA_E_ERROR",         "PFA_E_NOT_FOUND",     "PFA_E_CANT_OPEN",
        "PFA_E_INVALID_NAME",  "PFA_E_QUIT",          "PFA_E_NO_SPACE",      "PFA_E_NO_ACCESS",
        "PFA_E_NOT_ALLOWED",   "PFA_E_INVALID_INPUT", "PFA_E_INACTIVE",      "PFA_E_NOT_VALID",
        "PFA_E_EXIST",         "PFA_E_CANT_WRITE",    "PFA_E_ROOT_DIR",      "PFA_E_NET_TROUBLE",
        "PFA_E_OUT_OF_MEMORY", "PFA_E_ABORTED",       "PFA_E_TOO_MANY_OPEN", "PFA_E_NOT_CACHABLE"};
    if (code < 0 || code >= static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return "PFA_UNKNOWN_ERROR";
    return kNames[code];
}

int pfa_dump(const pfa* handle, const pfa* current_dir) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    static const char* const kLabels[] = {"loc1", "loc2", "loc3", "name", " ext"};
    if (handle == current_dir)
        spg_printf("This file represents the Current Directory\n");
    spg_printf("The used fields of this file are:\n");
    if (handle->text[0]) {
        for (int f = 0; f < 5; ++f) {
            // The bounds are offsets into the text, with the end exclusive. A field from 3 to 7
            // copies 4 bytes and puts the terminator at index 4; equal bounds mean an empty field,
            // which is not printed.
            const int start = handle->bounds[f][0];
            const int end = handle->bounds[f][1];
            if (start == end)
                continue;
            char field[PFA_TEXT_CAP];
            std::memcpy(field, handle->text + start, size_t(end - start));
            field[end - start] = '\0';
            spg_printf("      %s: %s\n", kLabels[f], field);
        }
    }
    if (handle->version != 0)
        spg_printf("   version:  %d\n", handle->version);
    spg_printf("      type: %d\n", handle->obj_type);
    // For a substitute, the stream's handle holds another pfa, not a location's own stream record.
    // It is therefore kept away from the PfaDbgShowStream method, which in the standard file
    // system would read it as a descriptor and C stream.
    const bool substitute = (handle->flags & PFA_F_SUBSTITUTE) && handle->stream;
    if (substitute)
        spg_printf("Substitute stream will be displayed below.\n");
    else if (handle->stream)
        pfaloc_call_FL(const_cast<pfa*>(handle), PfaDbgShowStream);
    const wchar16* model = nullptr;
    const wchar16* category = nullptr;
    int kind = 0, flags = 0;
    if (pfa_get_content_hints(handle, &model, &kind, &flags, &category, nullptr, nullptr) == 0) {
        if (model && *model)
            spg_printf(" modelname: %ws\n", model);
        if (category && *category)
            spg_printf("  category: %ws\n", category);
    }
    spg_printf("End of this file.\n\n");
    // The substitute is dumped as a file of its own, after this one's closing line so that the two
    // listings do not mix. Its result becomes the result of the whole dump.
    if (substitute)
        return pfa_dump(reinterpret_cast<const pfa*>(handle->stream->handle), current_dir);
    return 0;
}

// ===========================================================================
// 5. Host callbacks
// ===========================================================================

void pfa_set_host_callbacks(pfa_host_fn_1 s1, pfa_host_fn_2 s2, pfa_host_fn_3 s3, pfa_host_fn_4 s4,
                            pfa_host_fn_5 s5, pfa_host_fn_6 s6, pfa_host_fn_7 s7, pfa_host_fn_8 s8,
                            pfa_host_fn_9 s9, pfa_host_fn_10 s10, pfa_host_fn_11 s11) {
    // Replaces the whole table: a null argument removes the callback that was there before, so a
    // host cannot add one function without passing the others again.
    gHost = HostSlots{s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11};
}

// These four return the raw pointer, which may be null, so the caller has to test it before
// calling. Slots 1 and 2 have no wrapper below that would do the test.
pfa_host_fn_1 pfa_host_slot_1() { return gHost.s1; }
pfa_host_fn_2 pfa_host_slot_2() { return gHost.s2; }
pfa_host_fn_10 pfa_host_slot_10() { return gHost.s10; }
pfa_host_fn_11 pfa_host_slot_11() { return gHost.s11; }

// Only one pair is held: a second call replaces the first name and value. The name is copied, so
// the caller's text need not outlive the call.
void pfa_set_host_named_value(const char* name, pfa_host_word value) {
    gNamedValueName = name ? name : "";
    gNamedValue = value;
}

pfa_host_word pfa_get_host_named_value(const char* name) {
    // The name must match exactly, including case. A miss returns 0, the same as a stored value of
    // 0.
    if (!name || gNamedValueName.empty() || gNamedValueName != name)
        return 0;
    return gNamedValue;
}

// In this and the other int wrappers, 0 stands for a missing callback as well as for a callback
// that returned 0.
int pfa_host_callback_3(pfa_host_word registry, int a, const void* p, int b, const void* q) {
    return gHost.s3 ? gHost.s3(registry, a, p, b, q) : 0;
}
int pfa_host_callback_4(pfa_host_word registry, int type, int mask, void* list) {
    return gHost.s4 ? gHost.s4(registry, type, mask, list) : 0;
}
int pfa_host_callback_5(pfa_host_word registry, int count, const void* items, int flags,
                        void* list) {
    return gHost.s5 ? gHost.s5(registry, count, items, flags, list) : 0;
}
int pfa_host_callback_6(int a) { return gHost.s6 ? gHost.s6(a) : 0; }
int pfa_host_callback_7(pfa_host_word item, const char* name) {
    return gHost.s7 ? gHost.s7(item, name) : 0;
}
// With no callback set, the item is left untouched, so a caller cannot count on it having been
// changed or released.
void pfa_host_callback_8(pfa_host_word* item) {
    if (gHost.s8)
        gHost.s8(item);
}
void pfa_host_callback_9(pfa_host_word* handle) {
    if (gHost.s9)
        gHost.s9(handle);
}
int pfa_host_callback_10(pfa_host_word a, pfa_host_word b, int c) {
    return gHost.s10 ? gHost.s10(a, b, c) : 0;
}
int pfa_host_callback_11(pfa_host_word a, pfa_host_word b, int c) {
    return gHost.s11 ? gHost.s11(a, b, c) : 0;
}

pfa_host_word pfa_host_ndreg() { return gNdRegistry; }
// Hands back the previous registry so that a caller can set its own for a while and then restore
// the old one.
pfa_host_word pfa_host_set_ndreg(pfa_host_word registry) {
    const pfa_host_word old = gNdRegistry;
    gNdRegistry = registry;
    return old;
}
int pfa_host_making_instance() { return gMakingInstance; }
// Returns the previous value for restoring, which lets nested users each put back what they found.
// The value is stored as given, not reduced to 0 or 1.
int pfa_host_set_making_instance(int on) {
    const int old = gMakingInstance;
    gMakingInstance = on;
    return old;
}
