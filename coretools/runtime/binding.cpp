// Binding of functions by name: one process-wide table of entries in a
// red-black tree, allocated from a zone and never freed; the relay of the
// name-list service's events.

#include "coretools/binding.h"

#include "coretools/btree.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"

#include "btk/crt.h"
#include "btk/mem.h"

#include <cstring>

// Lets code reach functions by a name looked up at run time. Binding runs through kdx_bind_tool,
// which finds or creates an entry and fills one of its two slots; kdx_call reads the primary slot
// and falls back to a function that does nothing, so its result can be called unchecked. The first
// add creates the table, and lookups before that find nothing. The name-list relay builds on this:
// the first call to add a listener registers the relay functions through kdx_call, so the
// service's two add functions must be bound by then for events to arrive.
struct func_table {
    btree* tree;
    btkZone* zone;
};

namespace {

func_table* gProcessTable = nullptr;

// Its address also marks an unbound name: kdx_bound compares with it.
intptr_t doNothing(...) { return 0; }

int compareNames(const void* a, const void* b) {
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    // Over the stored length: a longer name must still find the entry that
    // keeps its first 39 characters.
    return btk_strncasecmp(static_cast<const char*>(a), static_cast<const char*>(b),
                           FUNC_DEF_NAME_SIZE - 1);
}

// The entries' names come first, so an entry compares as its name.
int compareEntries(const void* a, const void* b) { return compareNames(a, b); }

func_def_entry* findEntry(const func_table* table, const char* name) {
    if (!table || !table->tree)
        return nullptr;
    // A bare name is compared with whole entries here, which works only while name is the first
    // member of func_def_entry.
    btree_node* node = find_btree_node(table->tree, name, compareEntries);
    return node ? static_cast<func_def_entry*>(node->data) : nullptr;
}

}  // namespace

func_table** kdx_process_func_table() { return &gProcessTable; }

func_def_entry* add_func_def_entry(func_table** table, const char* name) {
    if (!table) {
        dbg_err_crash("add_func_def_entry", "NULL p_func_table");
        return nullptr;
    }
    if (!*table) {
        auto* t = static_cast<func_table*>(getmem(sizeof(func_table)));
        if (!t)
            return nullptr;
        t->tree = create_btree(0);
        t->zone = alloc_zone(nullptr, 0, 0);
        *table = t;
    }
    // Only the name is set here, so the bound flags and the name's last byte rely on zone_getmem
    // handing out zeroed memory.
    auto* entry = static_cast<func_def_entry*>(zone_getmem((*table)->zone, sizeof(func_def_entry)));
    if (!entry)
        return nullptr;
    if (name)
        std::strncpy(entry->name, name, FUNC_DEF_NAME_SIZE - 1);
    // A node that can't be added is taken to mean that the name is already there, and the existing
    // entry is returned. Two names are the same when their first 39 characters are, ignoring case.
    if (!add_btree_node((*table)->tree, entry, compareEntries))
        return findEntry(*table, entry->name);
    return entry;
}

int kdx_bind_tool(func_table** table, const char* name, int slot, kdx_func function,
                  int allow_rebind, int allow_create, int* was_bound, kdx_func* old_function) {
    if (!table) {
        dbg_err_crash("kdx_bind_tool", "NULL p_func_table");
        return 0;
    }
    if (slot != 0 && slot != 1)
        return 0;
    // The old state is reported before a refusal for a bound slot or an unknown name, so a caller
    // that gets 0 back still learns what was bound.
    func_def_entry* entry = findEntry(*table, name);
    const int bound = entry ? (slot == 0 ? entry->primary_bound : entry->secondary_bound) : 0;
    if (was_bound)
        *was_bound = bound;
    if (old_function)
        *old_function = bound ? (slot == 0 ? entry->primary : entry->secondary) : nullptr;
    // allow_rebind guards a filled slot and allow_create a new name: kdx_bind passes 0 and 1, so a
    // bound name is refused and an unknown one added. An entry whose chosen slot is still empty
    // can be filled with both at 0.
    if ((bound && !allow_rebind) || (!entry && !allow_create))
        return 0;
    if (!entry && !(entry = add_func_def_entry(table, name)))
        return 0;
    if (slot == 0) {
        entry->primary_bound = 1;
        entry->primary = function;
    } else {
        entry->secondary_bound = 1;
        entry->secondary = function;
    }
    return 1;
}

int kdx_bind(const char* name, kdx_func function) {
    int wasBound = 0;
    const int done = kdx_bind_tool(&gProcessTable, name, 0, function, 0, 1, &wasBound, nullptr);
    if (wasBound && get_run_mode() != 0)
        spg_printf("W : kdx_bind : attempt to bind function \"%s\" , which is already bound\n",
                   name);
    return done;
}

int kdx_rebind(const char* name, kdx_func function, kdx_func* old_function) {
    int wasBound = 0;
    const int done =
        kdx_bind_tool(&gProcessTable, name, 0, function, 1, 1, &wasBound, old_function);
    if (!wasBound && get_run_mode() != 0)
        spg_printf("W : kdx_rebind :  function \"%s\" , which wasn't bound is rebound\n", name);
    return done;
}

int kdx_is_bound(const char* name) {
    const func_def_entry* entry = findEntry(gProcessTable, name);
    return entry && entry->primary_bound;
}

kdx_func kdx_call(const char* name) {
    const func_def_entry* entry = findEntry(gProcessTable, name);
    // A null function may have been bound; it gives the no-op without a warning, which is kept for
    // names with no entry.
    if (entry && entry->primary)
        return entry->primary;
    if (!entry && get_run_mode() == RUN_MODE_UNBOUND_WARNINGS)
        spg_printf("W : kdx_call : attempt to use  function \"%s\" , which wasn't bound\n", name);
    return doNothing;
}

kdx_func kdx_get_noop_func() { return doNothing; }

kdx_func kdx_bound(const char* name, kdx_lookup lookup) {
    // A quiet lookup asks first, because kdx_call may print a warning for an unknown name.
    if (lookup == kdx_lookup::quiet && !kdx_is_bound(name))
        return nullptr;
    const kdx_func fn = kdx_call(name);
    return fn == doNothing ? nullptr : fn;
}

int kdx_lookup_func_slot(func_table* table, const char* name, int slot, kdx_func** slot_out) {
    func_def_entry* entry = findEntry(table, name);
    // Gives the address of the pointer inside the entry, so a write through it changes the
    // function but not the bound flag. The return value tells only whether the name exists: slot 2
    // yields a null address and still 1.
    if (slot_out)
        *slot_out = !entry
                        ? nullptr
                        : (slot == 0 ? &entry->primary : (slot == 1 ? &entry->secondary : nullptr));
    return entry != nullptr;
}

int dump_func_table(func_table** table) {
    if (!table)
        return -1;
    if (!*table)
        return 0;
    int n = 0;
    const btree* tree = (*table)->tree;
    for (btree_node* node = next_btree_node(tree, nullptr, 0); node;
         node = next_btree_node(tree, node, 0), ++n) {
        const auto* e = static_cast<const func_def_entry*>(node->data);
        spg_printf("  \"%s\" - PRIMARY %s at addr 0x%llx , SECONDARY %s at addr 0x%llx\n", e->name,
                   e->primary_bound ? "LOADED" : "NOT LOADED",
                   e->primary_bound
                       ? static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(e->primary))
                       : 0ull,
                   e->secondary_bound ? "LOADED" : "NOT LOADED",
                   e->secondary_bound
                       ? static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(e->secondary))
                       : 0ull);
    }
    return n;
}

// ===========================================================================
// Name-list relay
// ===========================================================================

namespace {

struct Listener {
    name_list_listener_fn function;
    int eventKey;
    intptr_t userValue;
    // 0 marks a node free for reuse; nodes are never unlinked, so a walk over the list goes on
    // after a removal.
    int active;
    Listener* next;
};

Listener* gListeners = nullptr;
bool gRelayRegistered = false;

void relay(int key, intptr_t item, intptr_t value, intptr_t extra) {
    for (Listener* l = gListeners; l; l = l->next)
        if (l->active && l->eventKey == key)
            l->function(key, l->userValue, item, value, extra);
}

// The event number is not among the arguments, so each event has its own function that supplies
// it.
intptr_t relay0(intptr_t item, intptr_t, intptr_t, intptr_t value, intptr_t extra) {
    relay(0, item, value, extra);
    return 0;
}
intptr_t relay1(intptr_t item, intptr_t, intptr_t, intptr_t value, intptr_t extra) {
    relay(1, item, value, extra);
    return 0;
}
// This event comes with four arguments, so listeners get 0 as extra.
intptr_t relay2(intptr_t item, intptr_t, intptr_t, intptr_t value) {
    relay(2, item, value, 0);
    return 0;
}

}  // namespace

void name_list_notification_add(int event_key, name_list_listener_fn function,
                                intptr_t user_value) {
    if (!gRelayRegistered) {
        // Done once, before function is tested, so a first call with a null function only sets up
        // the relay.
        gRelayRegistered = true;
        const kdx_func add = kdx_call("KdxNameListNotificationAdd");
        const kdx_func rename = kdx_call("KdxNLRenameNotificationAdd");
        add(0, relay0, 0, 0);
        add(1, relay1, 0, 0);
        rename(relay2, 0, 0);
    }
    if (!function)
        return;
    Listener* l = gListeners;
    while (l && l->active)
        l = l->next;
    if (!l) {
        l = static_cast<Listener*>(static_memory_getmem(nullptr, sizeof(Listener)));
        if (!l)
            return;
        l->next = gListeners;
        gListeners = l;
    }
    l->function = function;
    l->eventKey = event_key;
    l->userValue = user_value;
    l->active = 1;
}

int name_list_notification_remove(int event_key, name_list_listener_fn function,
                                  intptr_t user_value) {
    // Ends one registration that matches in all three values; a listener added twice needs two
    // removals.
    for (Listener* l = gListeners; l; l = l->next)
        if (l->active && l->eventKey == event_key && l->function == function &&
            l->userValue == user_value) {
            l->active = 0;
            return 1;
        }
    return 0;
}
