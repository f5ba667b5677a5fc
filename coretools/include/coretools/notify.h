#pragma once
// Area runtime: the notification registry: per named application and numbered event an
// ordered list of callbacks, walked with a position record that survives
// additions and removals made during the walk (nothing skipped, nothing
// delivered twice). And data slots: kinds of data other modules attach to
// records, with callbacks to free, copy and fix up the data.
//
// Only application registration is locked (in multi-threaded sections);
// adding, removing and walking belong to one thread at a time.

#include <cstdint>

using kdx_notify_fn = void (*)(int notify_id, intptr_t data);
using kdx_notify_release_fn = void (*)(intptr_t* data);

struct Kdx_notify_pos {
    int app;
    int event;
    int change;  // the event's change counter seen; -1 none
    int index;   // the last delivered entry; -1 none
    int id;      // its notify id; -1 none
};

int kdx_notification_add_application(const char* name);  // key, or -1
int kdx_notification_add(int app, int event, kdx_notify_fn function, intptr_t data,
                         kdx_notify_release_fn release);  // notify id, or -1
void kdx_notification_remove(int app, int event, kdx_notify_fn function);
void kdx_notification_remove_id(int app, int event, int notify_id);
int kdx_notification_is_added(int app, int event, kdx_notify_fn function);
void kdx_notifications_init_loop(int app, int event, Kdx_notify_pos* pos);
int kdx_notifications_get_next(int app, int event, Kdx_notify_pos* pos, kdx_notify_fn* function_out,
                               int* id_out, intptr_t* data_out);
int kdx_notifications_call_all(int app, int event);

struct data_slot {
    int kind;
    intptr_t data;
};

using data_slot_free_fn = void (*)(intptr_t data);
using data_slot_copy_fn = void (*)(intptr_t source, intptr_t* target);
using data_slot_fixup_fn = void (*)(intptr_t source, intptr_t* target, void* record);

int data_slot_register(data_slot_free_fn free_fn, data_slot_copy_fn copy_fn,
                       data_slot_fixup_fn fixup_fn);
int data_slot_register_once(data_slot_free_fn free_fn, data_slot_copy_fn copy_fn,
                            data_slot_fixup_fn fixup_fn, int* kind);
intptr_t* data_slot_get(data_slot** list, int kind, int create);
void data_slots_copy(data_slot** source, data_slot** target, void* record);
void data_slot_free(data_slot** list, int kind);
int data_slots_free_all(data_slot** list);
