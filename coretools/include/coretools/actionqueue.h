#pragma once
// Area ugc: the process-wide action queue: kinds of action registered with an
// execute and a discard function; actions (a kind and an int value) queued at
// the back or put at the front, run or discarded from the front, saved and
// restored as a whole, and filtered. Listeners under the notification
// application "action_queue" may veto running the next action. Beside it, a
// rank table that orders a fixed set of keys and counts nested entries.
//
// Threads: nothing here is locked; the queue is used from one thread.

#include <cstdint>

using aq_execute_fn = int (*)(int type, int value);
using aq_discard_fn = void (*)(int type, int value);
// A listener: its notify id and registration data; 0 vetoes.
using aq_handler_fn = int (*)(int notify_id, intptr_t data);
// A filter's answer for one action: AQ_FILTER_*.
using aq_filter_fn = int (*)(int type, int value, void* user);

constexpr int AQ_INITIAL_CAPACITY = 256;
constexpr int AQ_GROWTH = 16;
constexpr int AQ_EVENT_EXECUTE = 1;  // the event listeners are asked before a run

constexpr int AQ_FILTER_KEEP = 0;
constexpr int AQ_FILTER_STOP = 1;    // ends the walk
constexpr int AQ_FILTER_REMOVE = 2;  // discards the action

struct aq_action {
    int32_t type;   // index of the kind; -1 in a cleared slot
    int32_t value;  // the action's value
};

// The new kind's type, or -1 when the registry cannot grow.
int aq_register_action(const char* name, aq_execute_fn execute, aq_discard_fn discard);
aq_execute_fn aq_set_action_func(int type, aq_execute_fn execute);  // the previous; null
// 1, or 0 for an unregistered type (reported). A full queue is reported and grows.
int aq_enqueue_action(int type, int value);  // at the back
int aq_insert_action(int type, int value);   // at the front
int aq_peek_action(int* type, int* value);   // 1 with the front action; 0 when empty
// Runs the front action unless a listener vetoes: its execute function's
// answer; 0 when empty or vetoed.
int aq_execute_next();
int aq_notify(int event);  // 1 unless a listener answers 0
int aq_discard_next();     // 1 after discarding the front action; 0 when empty
int aq_count();
int aq_front_type();  // -1 when empty
int aq_contains(int type);
// *list := a new expandable array of aq_action in queue order, and the queue
// is emptied: 1. 0 for a null list, or when the array cannot be made (the
// queue is then unchanged).
int aq_save_queue(aq_action** list);
// Puts the saved actions in front of any queued ones, in their saved order,
// and frees the list: 1. 0 for null, or when the queue's capacity is below
// both together (reported; the caller keeps the list).
int aq_restore_queue(aq_action* list);
int aq_discard_saved(aq_action* list);  // discards each, frees the list; 0 for null
// Offers each queued action to the function, front to back, once: 0 for a
// null function, else 1.
int aq_filter_queue(aq_filter_fn function, void* user);
int aq_add_handler(aq_handler_fn function, intptr_t data);  // the notify id
void aq_remove_handler(aq_handler_fn function);
void aq_print_queue();  // "%d: %s\n" per action

// Rank table: set once. For an unset table or an unknown key the rank is -1,
// aq_rank_free answers -1, and enter and leave change nothing.
void aq_set_rank_keys(const int* keys, int count);
int aq_rank_of(int key);  // searched from the last key
int aq_rank_compare(int a, int b);
int aq_is_last_rank(int key);
int aq_rank_known(int key);
int aq_rank_free(int key);  // 1 minus the rank's counter
void aq_rank_enter(int key);
// Leaves the rank: counters 0 to the key's rank fall by one, unless the
// rank's counter is already below 1 (nothing changes then).
void aq_rank_leave(int key);
