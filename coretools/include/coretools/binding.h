#pragma once
// Area runtime: optional services bound by name: a providing layer binds a function to a
// name at start-up and callers fetch it by name when they call. An unbound
// name gives a do-nothing function that answers 0, so callers call it
// unconditionally. Names compare without regard to case over at most 40
// characters and are stored cut to 39. Binding belongs to start-up: the
// table takes no lock.
//
// Callers convert the function to the type the name stands for.

#include "btk/mem.h"

#include <atomic>
#include <cstdint>

using kdx_func = intptr_t (*)(...);

constexpr int FUNC_DEF_NAME_SIZE = 40;

struct func_def_entry {
    char name[FUNC_DEF_NAME_SIZE];
    int primary_bound;
    kdx_func primary;
    int secondary_bound;
    kdx_func secondary;
};

struct func_table;

int kdx_bind_tool(func_table** table, const char* name, int slot, kdx_func function,
                  int allow_rebind, int allow_create, int* was_bound, kdx_func* old_function);
func_def_entry* add_func_def_entry(func_table** table, const char* name);
int kdx_bind(const char* name, kdx_func function);
int kdx_rebind(const char* name, kdx_func function, kdx_func* old_function);
int kdx_is_bound(const char* name);
kdx_func kdx_call(const char* name);
kdx_func kdx_get_noop_func();
int kdx_lookup_func_slot(func_table* table, const char* name, int slot, kdx_func** slot_out);
int dump_func_table(func_table** table);
func_table** kdx_process_func_table();

// The function bound under name, or null when there is none: the do-nothing
// function kdx_call answers for an unbound name counts as absent. quiet asks
// kdx_is_bound first, so an unbound name is not reported in the binding
// trace run mode as kdx_call reports it.
enum class kdx_lookup { reported, quiet };
kdx_func kdx_bound(const char* name, kdx_lookup lookup = kdx_lookup::reported);

// A bound function in the shape its name stands for (through the generic
// function type, which every function pointer converts to and back).
template <typename Fn>
Fn kdx_bound_as(kdx_func fn) {
    return fn ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(fn)) : nullptr;
}

// kdx_bound looked up at the first call and kept for the process: for a
// static whose name is bound at start-up, before the first call. Threads may
// race on the first look-up; each finds the same function.
class kdx_bound_once {
public:
    constexpr explicit kdx_bound_once(const char* name, kdx_lookup lookup = kdx_lookup::reported)
        : mName(name), mLookup(lookup) {}

    kdx_func get() {
        if (!mLooked.load(std::memory_order_acquire)) {
            mFunction.store(kdx_bound(mName, mLookup), std::memory_order_relaxed);
            mLooked.store(1, std::memory_order_release);
        }
        return mFunction.load(std::memory_order_relaxed);
    }

    template <typename Fn>
    Fn as() {
        return kdx_bound_as<Fn>(get());
    }

private:
    const char* mName;
    kdx_lookup mLookup;
    std::atomic<int> mLooked{0};
    std::atomic<kdx_func> mFunction{nullptr};
};

// Listeners of the name-list service's events (keys 0, 1 and 2), relayed
// with (event key, user value, item, value, extra).
using name_list_listener_fn = void (*)(int event_key, intptr_t user_value, intptr_t item,
                                       intptr_t value, intptr_t extra);
void name_list_notification_add(int event_key, name_list_listener_fn function, intptr_t user_value);
int name_list_notification_remove(int event_key, name_list_listener_fn function,
                                  intptr_t user_value);
