// The owner-name stack of a memory manager: names interned once in 1 MB
// chunks of that manager (a red-black tree finds repeats), a stack of
// pointers to them, and stacks set aside by an empty push.

#include "coretools/memdebug.h"

#include "coretools/btree.h"
#include "coretools/notify.h"
#include "coretools/pfa.h"
#include "coretools/report.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <cstring>

namespace {

// Each memory manager gets one OwnerNames record, kept in a debugmem data slot and made by the
// first enabled push that finds none. Pushes and pops edit the record's current stack; once
// appname_enable has registered the callbacks, a tracked allocation copies that stack for later
// printing, comparing and release. Stacks and copies hold bare pointers into the interned text, so
// names must stay put while either is in use. While gEnabled is zero, pushes and pops change
// nothing.
struct OwnerNames {
    char** chunks;  // expandable array
    char* cur;      // the free range of the last chunk
    char* end;
    btree* names;
    const char** stack;   // expandable array, top last
    const char*** saved;  // expandable array of stacks set aside
};

int gEnabled = 0;
int gSlotKind = -1;
btkMemMgr* gTrackerManager = nullptr;

OwnerNames* ownerNames(btkMemMgr* manager, int create) {
    data_slot_register_once(nullptr, nullptr, nullptr, &gSlotKind);
    void** slot = nullptr;
    if (!debugmem_get_data_slot(manager, gSlotKind, create, &slot) || !slot) {
        return nullptr;
    }
    // Only names is filled in here: the other fields must start out null, because intern tests cur
    // and the array calls take a null array as empty.
    if (!*slot && create) {
        auto* record = static_cast<OwnerNames*>(memmgr_getmem(manager, sizeof(OwnerNames)));
        record->names = create_btree(BTREE_DEFAULT_INITIAL);
        *slot = record;
    }
    return static_cast<OwnerNames*>(*slot);
}

int byName(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

const char* intern(btkMemMgr* manager, OwnerNames* record, const char* name) {
    const size_t need = std::strlen(name) + 1;
    btree_node* node = add_btree_node(record->names, const_cast<char*>(name), byName);
    // No new node means an equal name is already in the tree, so its stored copy is returned.
    if (!node) {
        return static_cast<const char*>(find_btree_node(record->names, name, byName)->data);
    }
    // A name never spans chunks: when the rest is too short, it is left unused and a new chunk
    // begins.
    if (!record->cur || static_cast<size_t>(record->end - record->cur) < need) {
        char* chunk = static_cast<char*>(memmgr_getmem(manager, APPNAME_CHUNK_SIZE));
        xar_alloc_or_append(&record->chunks, 1, &chunk, sizeof(char*), 1);
        record->cur = chunk;
        record->end = chunk + APPNAME_CHUNK_SIZE;
    }
    std::memcpy(record->cur, name, need);
    // The node was added with the caller's pointer as key; it must move to the copy, whose equal
    // bytes keep the tree's order.
    node->data = record->cur;
    record->cur += need;
    return static_cast<const char*>(node->data);
}

btkMemMgr* orThreads(btkMemMgr* manager) { return manager ? manager : memmgr_for_current_thread(); }

// The application-tracker callbacks: a tracked allocation remembers a copy
// of the allocating manager's stack.
int snapshotStack(void** data, btkMemMgr* trackerManager, void*, btkMemMgr* allocating) {
    const char** stack = appname_get_stack(allocating);
    if (xar_count(stack) == 0) {
        return 0;
    }
    // The array belongs to the tracker's manager, but the names in it still lie in the allocating
    // manager's chunks.
    void* copy = memmgr_xar_alloc(trackerManager, 0, sizeof(void*), 1);
    xar_append(&copy, xar_count(stack), stack);
    *data = copy;
    return 1;
}

void releaseStack(void** data, btkMemMgr*) { xar_free(data); }

void printStack(pfa* out, void** data, btkMemMgr*) {
    const auto* names = static_cast<const char* const*>(*data);
    for (int k = xar_count(names) - 1; k >= 0; --k) {
        pfa_fprintf(out, "! %s\n", names[k]);
    }
}

int compareStacks(void** a, void** b, btkMemMgr*) {
    const auto* x = static_cast<const char* const*>(*a);
    const auto* y = static_cast<const char* const*>(*b);
    const int nx = xar_count(x), ny = xar_count(y);
    for (int k = 0; k < nx && k < ny; ++k) {
        if (const int r = std::strcmp(x[k], y[k])) {
            return r;
        }
    }
    // On a common prefix the shorter stack sorts first: {a} against {a, b} gives 1 - 2 = -1.
    return nx - ny;
}

}  // namespace

int appname_is_enabled() { return gEnabled; }

int appname_set_enabled(int value) {
    const int old = gEnabled;
    gEnabled = value;
    return old;
}

void appname_enable() {
    if (gEnabled) {
        return;
    }
    gEnabled = 1;
    // The manager doubles as the mark that the callbacks are registered, so enabling again after a
    // disable does not add them twice.
    if (!gTrackerManager) {
        gTrackerManager = alloc_memmgr(0, -1);
        debugmem_add_app_tracker(snapshotStack, releaseStack, printStack, compareStacks,
                                 gTrackerManager);
    }
}

void appname_push(btkMemMgr* manager, const char* name) {
    if (!gEnabled) {
        return;
    }
    manager = orThreads(manager);
    OwnerNames* record = ownerNames(manager, 1);
    if (!record) {
        return;
    }
    if (!name || !*name) {
        // Push "a", "", "b" leaves {b} current and {a} saved; three pops then remove b, restore
        // {a} and remove a.
        xar_alloc_or_append(&record->saved, 1, &record->stack, sizeof(void*), 1);
        record->stack = nullptr;
        return;
    }
    // The terminator needs a byte too, so the longest accepted name is APPNAME_CHUNK_SIZE - 1
    // characters.
    if (std::strlen(name) >= static_cast<size_t>(APPNAME_CHUNK_SIZE)) {
        dbg_err_crash("appname_push", "owner name of %zu bytes refused", std::strlen(name));
        return;
    }
    const char* interned = intern(manager, record, name);
    xar_alloc_or_append(&record->stack, 1, &interned, sizeof(void*), 1);
}

void appname_pop(btkMemMgr* manager) {
    if (!gEnabled) {
        return;
    }
    OwnerNames* record = ownerNames(orThreads(manager), 0);
    if (!record) {
        return;
    }
    if (xar_count(record->stack) > 0) {
        xar_shrink(&record->stack, 1);
    } else if (xar_count(record->saved) > 0) {
        // The current array can be empty yet still allocated, so it is freed before its pointer is
        // overwritten.
        xar_free(&record->stack);
        const int last = xar_count(record->saved) - 1;
        record->stack = record->saved[last];
        xar_shrink(&record->saved, 1);
    } else {
        dbg_err_crash("appname_pop", "attempt to pop from empty stack");
    }
}

// This is the live array, not a copy: a later push or pop may change or move it.
const char** appname_get_stack(btkMemMgr* manager) {
    if (!gEnabled) {
        return nullptr;
    }
    OwnerNames* record = ownerNames(orThreads(manager), 0);
    return record ? record->stack : nullptr;
}

void appname_print_stack(btkMemMgr* manager) {
    const char** stack = appname_get_stack(orThreads(manager));
    pfa* out = pfa_get_stdout();
    for (int k = xar_count(stack) - 1; k >= 0; --k) {
        pfa_fprintf(out, "! %s\n", stack[k]);
    }
}
