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

// Listeners of the name-list service's events (keys 0, 1 and 2), relayed
// with (event key, user value, item, value, extra).
using name_list_listener_fn = void (*)(int event_key, intptr_t user_value, intptr_t item,
                                       intptr_t value, intptr_t extra);
void name_list_notification_add(int event_key, name_list_listener_fn function, intptr_t user_value);
int name_list_notification_remove(int event_key, name_list_listener_fn function,
                                  intptr_t user_value);
