// Location types and method dispatch (pfaloc.h).
//
//   1. names and descriptors, from the two tables
//   2. the registry
//   3. look-up
//   4. dispatchers, one per calling sequence

#include "coretools/pfaloc.h"
#include "pfainternal.h"

#include "coretools/report.h"
#include "coretools/runmode.h"

#include "btk/cthread.h"
#include "btk/mem.h"

#include <atomic>

namespace {

// ===========================================================================
// 1. Names and descriptors
// ===========================================================================

const char* const kTypeNames[PFA_LOC_TYPES] = {
    "NoLocation",   "PfaStdFilesystem", "UniFilesystem", "PfaWorkspace", "PfaUNC",
    "PfaInSession", "PfaDrevik",        "PfaList",       "PfaStdio",     "PfaCommonspace",
    "PfaFavorites", "PfaZip",           "PfaIdeas",      "PfaSandbox",   nullptr};

// pfa_loc_code_name indexes this by code, but the macro ignores the code argument, so the rows of
// the .def file must stand in code order. The letters FLPPI, for example, give "PLM_CALL_FLPPI".
const char* const kCodeNames[PFA_LOC_CODES] = {
#define PFA_CALL(code, letters, kind, params, args) "PLM_CALL_" #letters,
#include "coretools/pfa_calls.def"
#undef PFA_CALL
};

// Null texts print as the C library prints them.
const char* shown(const char* text) { return text ? text : "(null)"; }

// Type 0 counts as in range here, although the registering calls refuse it as a type.
bool typeInRange(int type) { return type >= 0 && type < PFA_LOC_TYPES; }
bool methodInRange(int method) { return method >= 0 && method < PFA_LOC_METHODS; }

// ===========================================================================
// 2. The registry
// ===========================================================================

struct Row {
    int registered;  // the type's own index once registered, else 0
    // A null entry means that the type does not define the method.
    pfaloc_entry entries[PFA_LOC_METHODS];
};

// The table is made, zero-filled, at the first registration and lives for
// the process; look-ups read it without a lock.
std::atomic<Row*> gTable{nullptr};
// Held by hand, not by a scoped lock, on purpose: pfa_loc_register_setup (and
// _append) takes it and pfa_loc_register_setup(0) gives it back, so one
// registration holds it across the calls that fill its row and no other
// thread sees a half-registered type.
thrMutex* gRegistryMutex = nullptr;  // made with the table, under the initialisation mutex
// Set and cleared by the thread that holds the registry mutex. The functions that change entries
// compare their type with it.
int gOpenType = 0;                   // the type being registered; 0 none

// The acquire pairs with the release store in allocateTableLocked, so a thread that sees the
// pointer also sees the memory prepared before it was published.
Row* table() { return gTable.load(std::memory_order_acquire); }

// Takes the place of a type's PfaAccess method in pfa_location_unregister.
int alwaysNo(pfa*, int, int) { return 0; }

// Makes the registry mutex, under the initialisation mutex, before the table.
void ensureMutex() {
    // The table is only ever made while the registry mutex is held, so its presence proves that
    // the mutex exists.
    if (table())
        return;
    LockInitializationMutex();
    // Tested under the initialisation mutex, so two threads registering at the same time still end
    // up with one mutex.
    if (!gRegistryMutex)
        gRegistryMutex = thrMutex_Create();
    UnlockInitializationMutex();
}

// Under the registry mutex; false when no memory.
bool allocateTableLocked() {
    // Tested again under the registry mutex, because another thread may have made the table while
    // this one waited.
    if (table())
        return true;
    Row* rows = static_cast<Row*>(getmem(sizeof(Row) * PFA_LOC_TYPES));
    if (!rows)
        return false;
    gTable.store(rows, std::memory_order_release);
    return true;
}

// The shared checks of the two inherit operations.
bool inheritChecks(int type, int from) {
    const char* name = "pfa_loc_type_inherit_methods";
    // The range test comes first because the later reports index kTypeNames with both values.
    if (!typeInRange(type) || !typeInRange(from)) {
        dbg_err_crash(name, "args out of range");
        return false;
    }
    // The second condition matters for type 0, which would otherwise match the 0 that stands for
    // no open registration.
    if (type != gOpenType || gOpenType == 0) {
        dbg_err_crash(name, "not currently registering %s", shown(kTypeNames[type]));
        return false;
    }
    if (!pfa_loc_type_registered(from)) {
        dbg_err_crash(name, "can't inherit methods from as-yet-unregistered %s",
                      shown(kTypeNames[from]));
        return false;
    }
    return true;
}

}  // namespace

// Indexed by method number throughout. The macro drops its number argument, so the rows of the
// .def file must be in number order from 0, or names, codes and stream marks would belong to the
// wrong methods.
const pfa_loc_method_desc pfa_loc_method_descs[PFA_LOC_METHODS] = {
#define PFA_METHOD(number, name, code, stream) {#name, PLM_CALL_##code, stream},
#include "coretools/pfa_methods.def"
#undef PFA_METHOD
};

const char* pfa_loc_type_name(int type) { return typeInRange(type) ? kTypeNames[type] : nullptr; }

const char* pfa_loc_code_name(int code) {
    return code >= 0 && code < PFA_LOC_CODES ? kCodeNames[code] : nullptr;
}

// A nonzero type opens a registration and 0 closes it. After a return of 1 for a nonzero type the
// registry mutex stays locked, and the same thread must fill the row and then call with 0. After a
// return of 0 for a nonzero type nothing is held, so the closing call must be left out, as
// pfaunc_register does.
int pfa_loc_register_setup(int type) {
    const char* name = "pfa_loc_register_setup";
    if (type == 0) {
        if (gOpenType == 0) {
            dbg_err_crash(name, "closing unopened registry");
            return 0;
        }
        // Cleared before the unlock; afterwards it could wipe out the type that the next thread
        // has just opened.
        gOpenType = 0;
        thrMutex_Unlock(gRegistryMutex);
        return 1;
    }
    if (type < 1 || type >= PFA_LOC_TYPES) {
        dbg_err_crash(name, "invalid type index %d", type);
        return 0;
    }
    ensureMutex();
    thrMutex_Lock(gRegistryMutex);
    if (!allocateTableLocked()) {
        thrMutex_Unlock(gRegistryMutex);
        return 0;
    }
    Row& row = table()[type];
    // The first registration wins; a later one is reported and leaves the row untouched.
    // pfa_loc_register_append is the way to open an existing row again.
    if (row.registered) {
        dbg_err_crash(name, "type %s (%d) already registered", shown(kTypeNames[type]), type);
        thrMutex_Unlock(gRegistryMutex);
        return 0;
    }
    // The index serves as the mark because valid types start at 1 and so are never 0.
    row.registered = type;
    gOpenType = type;
    return 1;
}

// Reopens a registered type with its present entries kept, so single methods can be added,
// replaced or removed. As with pfa_loc_register_setup, a return of 1 leaves the mutex locked until
// pfa_loc_register_setup(0).
int pfa_loc_register_append(int type) {
    const char* name = "pfa_loc_register_append";
    if (type < 1 || type >= PFA_LOC_TYPES) {
        dbg_err_crash(name, "invalid type index %d", type);
        return 0;
    }
    if (!table()) {
        dbg_err_crash(name, "no known locations");
        return 0;
    }
    if (!table()[type].registered) {
        dbg_err_crash(name, "type index %d not registered", type);
        return 0;
    }
    thrMutex_Lock(gRegistryMutex);
    gOpenType = type;
    return 1;
}

namespace {

// The checks that a change to one entry of the open type passes.
bool entryChecks(const char* name, int type, int method) {
    if (!typeInRange(type) || !methodInRange(method) || !table()) {
        dbg_err_crash(name, "invalid input");
        return false;
    }
    if (type != gOpenType || gOpenType == 0) {
        dbg_err_crash(name, "registry open for type %s, not type %s", shown(kTypeNames[gOpenType]),
                      shown(kTypeNames[type]));
        return false;
    }
    return true;
}

}  // namespace

// An entry for a method that already has one replaces it, which is how a type overrides what it
// inherited.
void pfa_loc_method_register(int type, int method, int code, pfaloc_entry entry) {
    const char* name = "pfa_loc_method_register";
    if (!entryChecks(name, type, method))
        return;
    const pfa_loc_method_desc& desc = pfa_loc_method_descs[method];
    if (code < 0 || code >= PFA_LOC_CODES) {
        // Stored all the same: dispatch calls it by the descriptor's sequence.
        dbg_err_crash(name, "unknown calling sequence code %d", code);
    } else if (code != desc.code) {
        // Refused because the dispatchers cast the entry to the function type of the descriptor's
        // code; an entry written for another sequence would be called with the wrong arguments.
        dbg_err_crash(name, "%s should be %s, not %s", desc.name, kCodeNames[desc.code],
                      kCodeNames[code]);
        return;
    }
    table()[type].entries[method] = entry;
}

// The rows carry no calling code: it is taken from the descriptor, so the code check in
// pfa_loc_method_register can't catch a function with the wrong signature here. A row that is
// refused does not stop the ones after it.
void pfa_loc_methods_register(int type, const pfa_loc_method_row* rows, int count) {
    for (int i = 0; i < count; ++i) {
        const int method = rows[i].method;
        const bool known = method >= 0 && method < PFA_LOC_METHODS;
        // An unknown method must not index the descriptors. It is passed on with code 0 and
        // rejected there by the range check.
        pfa_loc_method_register(type, method, known ? pfa_loc_method_descs[method].code : 0,
                                rows[i].entry);
    }
}

// Works only within an open registration of the same type. Afterwards a dispatch of the method
// returns -1.
void pfa_loc_method_unregister(int type, int method) {
    if (!entryChecks("pfa_loc_method_unregister", type, method))
        return;
    table()[type].entries[method] = nullptr;
}

// Copies the whole row as it is now, nulls included, so it must come before the type's own methods
// are registered or it would overwrite them. Later changes to the source type do not reach the
// copy.
int pfa_loc_type_inherit_methods(int type, int from) {
    if (!inheritChecks(type, from))
        return 0;
    Row* rows = table();
    for (int m = 0; m < PFA_LOC_METHODS; ++m)
        rows[type].entries[m] = rows[from].entries[m];
    return 1;
}

int pfa_loc_type_inherit_method(int type, int from, int method) {
    if (!inheritChecks(type, from))
        return 0;
    if (!methodInRange(method)) {
        dbg_err_crash("pfa_loc_type_inherit_methods", "args out of range");
        return 0;
    }
    Row* rows = table();
    rows[type].entries[method] = rows[from].entries[method];
    // Returns 0 also when the source lacks the method; the entry has then been set to null.
    return rows[type].entries[method] ? 1 : 0;
}

// Takes the mutex itself and needs no open registration. The row keeps its registered mark, so
// pfa_loc_register_setup still refuses the type while pfa_loc_register_append accepts it.
// PfaClaimLocation keeps its entry and PfaAccess answers 0; dispatching another method returns -1.
int pfa_location_unregister(int type) {
    if (!table())
        return 0;
    if (type < 1 || type >= PFA_LOC_TYPES) {
        dbg_err_crash("pfa_location_unregister", "invalid type index %d", type);
        return 0;
    }
    if (!table()[type].registered)
        return 0;
    thrMutexLock lock(gRegistryMutex);
    Row& row = table()[type];
    for (int m = 0; m < PFA_LOC_METHODS; ++m)
        if (m != PfaClaimLocation)
            row.entries[m] = nullptr;
    row.entries[PfaAccess] = pfaloc_entry_of(alwaysNo);
    return 1;
}

int pfa_loc_type_registered(int type) {
    // Before the first registration there is no table, and the answer is 0 for every type.
    const Row* rows = table();
    return rows && typeInRange(type) && rows[type].registered ? 1 : 0;
}

// ===========================================================================
// 3. Look-up
// ===========================================================================

namespace {

// The look-ups' reports, out of the way of the common path.
[[gnu::noinline]] int lookUpFailed(int type, int method, int code) {
    // Repeats the tests of lookUpLow one by one to find which of them failed. The method comes
    // first because the later branches index the descriptors with it. The result is 0 throughout,
    // so lookUpLow can return it directly.
    const char* name = "pfaloc_get_func_low";
    if (!methodInRange(method)) {
        dbg_err_crash(name, "no such method %d", method);
    } else if (code != pfa_loc_method_descs[method].code) {
        dbg_err_crash(name, "tried to call %s with attrs %d", pfa_loc_method_descs[method].name,
                      code);
    } else if (!typeInRange(type)) {
        dbg_err_crash(name, "unknown location type %d (out of range)", type);
    } else if (type != 0 && is_run_mode(kPfaTraceNumber)) {
        dbg_err_order_debug(name, "calling undefined %s method for %s",
                            pfa_loc_method_descs[method].name, shown(kTypeNames[type]));
    }
    return 0;
}

// Two range checks, one descriptor comparison and one table read.
[[gnu::always_inline]] inline int lookUpLow(int type, int method, int code, pfaloc_entry* out) {
    const Row* rows = table();
    // The casts let one comparison reject negative values too, since -1 becomes the largest
    // unsigned number. The method must be tested before it indexes the descriptors.
    if (static_cast<unsigned>(method) < unsigned(PFA_LOC_METHODS) &&
        code == pfa_loc_method_descs[method].code &&
        static_cast<unsigned>(type) < unsigned(PFA_LOC_TYPES) && rows) {
        const pfaloc_entry entry = rows[type].entries[method];
        if (entry) {
            // out may be null when the caller only wants to know whether the method exists.
            if (out)
                *out = entry;
            return 1;
        }
        // Only for type 0 is out cleared on failure; in other failures it keeps the caller's
        // value.
        if (type == 0 && out)
            *out = nullptr;
    }
    return lookUpFailed(type, method, code);
}

[[gnu::noinline]] int lookUpSubstitute(pfa** handle, int method, int code, pfaloc_entry* out);

// May change *handle to the handle that the method must really be called with. A null or invalid
// handle gives 0 without a report, which the dispatchers turn into -1.
[[gnu::always_inline]] inline int lookUp(pfa** handle, int method, int code, pfaloc_entry* out) {
    const pfa* h = *handle;
    if (!h || h->magic != PFA_MAGIC)
        return 0;
    // Substitutes are handled out of line, so that the code inlined into each dispatcher stays
    // short.
    if (h->flags & PFA_F_SUBSTITUTE)
        return lookUpSubstitute(handle, method, code, out);
    return lookUpLow(h->loc_type, method, code, out);
}

// Follows a chain of substitutes, each of which keeps the next handle in its stream. If A stands
// for B and B is an ordinary handle, a stream method moves *handle from A to B and is looked up by
// B's type on the second turn.
int lookUpSubstitute(pfa** handle, int method, int code, pfaloc_entry* out) {
    for (;;) {
        const pfa* h = *handle;
        // Tested on each turn, because the handle taken from a stream may be null or no longer
        // valid.
        if (!pfa_is_valid(h))
            return 0;
        if (!(h->flags & PFA_F_SUBSTITUTE))
            return lookUpLow(h->loc_type, method, code, out);
        if (!methodInRange(method)) {
            dbg_err_crash("pfaloc_get_func", "no such method %d", method);
            return 0;
        }
        // A method that does not work on the stream belongs to the substitute itself, so *handle
        // stays and its own type answers.
        if (!pfa_loc_method_descs[method].stream)
            return lookUpLow(h->loc_type, method, code, out);
        if (!h->stream) {
            dbg_err_crash("pfaloc_get_func", "pfa_stream missing");
            return 0;
        }
        *handle = reinterpret_cast<pfa*>(h->stream->handle);
    }
}

}  // namespace

int pfaloc_get_func_low(int type, int method, int code, pfaloc_entry* out) {
    return lookUpLow(type, method, code, out);
}

// The caller must use *handle after the call, not a copy taken before it, since a substitute may
// have been replaced.
int pfaloc_get_func(pfa** handle, int method, int code, pfaloc_entry* out) {
    return lookUp(handle, method, code, out);
}

// Gives 0 when the type has no entry for the method, -1 when it has one but no
// PfaLocSupportsMethod to ask about this handle, and otherwise that method's own answer.
// Substitutes are not followed here.
int pfaloc_supports_method(const pfa* handle, int method) {
    if (!pfa_is_valid(handle) || !methodInRange(method))
        return 0;
    if (!typeInRange(handle->loc_type)) {
        dbg_err_crash("pfaloc_supports_method", "unknown location type %d (out of range)",
                      handle->loc_type);
        return 0;
    }
    const Row* rows = table();
    if (!rows || !rows[handle->loc_type].entries[method])
        return 0;
    const pfaloc_entry ask = rows[handle->loc_type].entries[PfaLocSupportsMethod];
    if (!ask)
        return -1;
    // The const is cast away only to fit the signature of the registered method.
    return reinterpret_cast<int (*)(pfa*, int)>(ask)(const_cast<pfa*>(handle), method);
}

// ===========================================================================
// 4. Dispatchers
// ===========================================================================

#define PFA_CALL_DEF_FH(code, letters, params, args)                        \
    int pfaloc_call_##letters(pfa* handle, int method PFA_UNPAREN params) { \
        pfaloc_entry entry = nullptr;                                       \
        if (!lookUp(&handle, method, code, &entry))                         \
            return -1;                                                      \
        using Fn = int (*)(pfa * PFA_UNPAREN params);                       \
        return reinterpret_cast<Fn>(entry)(handle PFA_UNPAREN args);        \
    }
// The stream is read after the look-up, because lookUp may have moved handle from a substitute to
// the handle behind it. A missing method gives -1 and a missing stream PFA_E_NO_STREAM.
#define PFA_CALL_DEF_FL(code, letters, params, args)                                 \
    int pfaloc_call_##letters(pfa* handle, int method PFA_UNPAREN params) {          \
        pfaloc_entry entry = nullptr;                                                \
        if (!lookUp(&handle, method, code, &entry))                                  \
            return -1;                                                               \
        if (!handle->stream) {                                                       \
            dbg_err_crash("pfaloc_call_" #letters, "pfa_stream missing");            \
            return PFA_E_NO_STREAM;                                                  \
        }                                                                            \
        using Fn = int (*)(pfa*, pfa_stream * PFA_UNPAREN params);                   \
        return reinterpret_cast<Fn>(entry)(handle, handle->stream PFA_UNPAREN args); \
    }
// For methods called by type without a handle: there is no substitute to follow, and the function
// receives neither the type nor the method number.
#define PFA_CALL_DEF_TY(code, letters, params, args)                     \
    int pfaloc_call_##letters(int type, int method PFA_UNPAREN params) { \
        pfaloc_entry entry = nullptr;                                    \
        if (!lookUpLow(type, method, code, &entry))                      \
            return -1;                                                   \
        using Fn = int (*)(PFA_DROP_FIRST params);                       \
        return reinterpret_cast<Fn>(entry)(PFA_DROP_FIRST args);         \
    }
// The kinds SP and NO generate no function; FLFLPP and FLFIIIPPP are written out by hand below.
#define PFA_CALL_DEF_SP(code, letters, params, args)
#define PFA_CALL_DEF_NO(code, letters, params, args)
// Pastes the kind into a macro name, so each row of the .def file picks its own form of
// dispatcher. A new kind needs a PFA_CALL_DEF_ macro here.
#define PFA_CALL(code, letters, kind, params, args) PFA_CALL_DEF_##kind(code, letters, params, args)
#include "coretools/pfa_calls.def"
#undef PFA_CALL

// The first handle alone selects the method and is followed through substitutes. The second is
// passed as given, but it must be valid and have a stream, because both streams go to the
// function.
int pfaloc_call_FLFLPP(pfa* handle, int method, pfa* second, void* p, void* q) {
    pfaloc_entry entry = nullptr;
    if (!lookUp(&handle, method, PLM_CALL_FLFLPP, &entry))
        return -1;
    if (!handle->stream || !pfa_is_valid(second) || !second->stream) {
        dbg_err_crash("pfaloc_call_FLFLPP", "pfa_stream missing");
        return PFA_E_NO_STREAM;
    }
    using Fn = int (*)(pfa*, pfa_stream*, pfa*, pfa_stream*, void*, void*);
    return reinterpret_cast<Fn>(entry)(handle, handle->stream, second, second->stream, p, q);
}

// Unlike the other FL dispatchers it accepts a handle without a stream, and the function then
// works on an empty temporary one.
int pfaloc_call_FLFIIIPPP(pfa* handle, int method, pfa* entryHandle, int x, int y, int z, void* p,
                          void* q, void* r) {
    pfaloc_entry entry = nullptr;
    if (!lookUp(&handle, method, PLM_CALL_FLFIIIPPP, &entry))
        return -1;
    using Fn = int (*)(pfa*, pfa_stream*, pfa*, int, int, int, void*, void*, void*);
    if (handle->stream)
        return reinterpret_cast<Fn>(entry)(handle, handle->stream, entryHandle, x, y, z, p, q, r);
    pfa_stream scratch{};
    const int result = reinterpret_cast<Fn>(entry)(handle, &scratch, entryHandle, x, y, z, p, q, r);
    // The temporary stream ends with this call, so a handle stored in it would be lost. That is
    // reported, but the function's result is still returned.
    if (scratch.handle != 0)
        dbg_err_crash("pfaloc_call_FLFIIIPPP",
                      "stream not provided by caller but modified by function");
    return result;
}
