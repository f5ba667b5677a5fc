#pragma once
// Area runtime: the signal layer: signal items, masks, install and restore, raising and
// sending, handler sets and the debug handler stack.
//
// Signals keep the numbering of the Windows C runtime (2 INT, 4 ILL, 8 FPE, 11 SEGV, 14 the
// emulated alarm, 15 TERM, 21 BREAK, 22 ABRT); the Windows-services layer maps them to this
// system's signals, and 14 goes through signal_with_alarm. Handlers receive the core's number.
// Nothing here is locked: a handler set belongs to one thread, the debug stack is process-wide.

#include "coretools/procs.h"

#include <cstdint>

using sig_handler_fn = void (*)(int);
using sig_mask_t = std::uint32_t;  // signal s is bit 1 << (s mod 32)

// Statuses of the layer.
enum sig_status : int {
    SIG_STATUS_DONE = 0,
    SIG_STATUS_BAD_ARGS = 1,
    SIG_STATUS_SYSTEM_ERROR = 2,
    SIG_STATUS_APP_ERROR = 3,
    SIG_STATUS_NOT_SUPPORTED = 4,
};
inline bool sig_status_ok(int status) { return status == 0 || status == 4; }

constexpr int SIG_UNSUPPORTED = -1;     // a signal this platform does not support
constexpr int SIG_ITEM_NAME_SIZE = 40;  // with the terminator
constexpr int MAX_SIGSTACK_SIZE = 20;
constexpr int SIGSTACK_SIGNALS = 40;

struct sig_item {
    int signal;  // SIG_UNSUPPORTED for a signal this platform lacks
    sig_handler_fn handler;
    sig_mask_t mask_on_delivery;
    sig_mask_t mask_on_install;  // applied on install when not empty
    int flags;
    char name[SIG_ITEM_NAME_SIZE];  // a comment used in reports
};

// A handler set: one handler for a list of signals, installed and restored together.
struct ctsu_set {
    sig_item* items;       // expandable array of count items to install
    sig_item* saved;       // expandable array of the handlers replaced on install
    sig_item** installed;  // entry i points to saved[i] while item i is installed
    int count;
    int in_use;  // 1 between set and restore
};

// ---------------------------------------------------------------- items and masks
// 1 (0 for a null item). A name of 40 characters or more is cut to 39; for signal -1 the name
// ends in "UNSUPPORTED" (a name over 26 characters first cut to 27).
int sig_item_init(sig_item* item, int signal, sig_handler_fn handler,
                  const sig_mask_t* mask_on_delivery, const sig_mask_t* mask_on_install, int flags,
                  const char* name);
int sig_item_reset(sig_item* item);
int sig_mask_clear(sig_mask_t* mask);
int sig_mask_fill(sig_mask_t* mask);
int sig_mask_add(int signal, sig_mask_t* mask);
int sig_mask_del(int signal, sig_mask_t* mask);
int sig_is_member(int signal, const sig_mask_t* mask);
int sig_empty_set(sig_mask_t* mask);  // 0 after clearing
void sig_mask_copy(const sig_mask_t* src, sig_mask_t* dst);
int sig_mask_is_empty(const sig_mask_t* mask);  // 1 when the mask exists and is 0
// Process mask primitives: masks are not applied on this platform (4, counted as success).
int sig_procmask_set(const sig_mask_t* mask);
int sig_procmask_get(sig_mask_t* mask);
int sig_procmask_block_all();
int sig_procmask_unblock_all();
int sig_set_mask(const sig_mask_t* new_mask, sig_mask_t* old_out);  // 1 on success
int sig_get_mask(sig_mask_t* out);
int sig_apply_mask(const sig_mask_t* mask);

// ---------------------------------------------------------------- install and restore
int sig_install_item(const sig_item* item, sig_item* old_out);  // status
int sig_query_item(int signal, sig_item* out);                  // status; reads, changes nothing
int sig_install(const sig_item* item, sig_item* saved);         // 1 ok, 0 failed
int sig_restore(const sig_item* saved);                         // 1 ok, 0 failed
int sig_set_handler(int signal, sig_handler_fn handler);        // 0
sig_handler_fn sig_set_handler_once(sig_handler_fn handler);

// ---------------------------------------------------------------- sending
int sig_raise(int signal);                  // status
int sig_kill(subproc* record, int signal);  // status
int sig_send(subproc* record, int signal);  // 1 success, 0 not
// Raising over the layer: 0 raised, 3 refused.
int raise_signal(int sig);
// Prints what it does to standard error; 1 when the signal was raised (or
// raising is not supported), 0 otherwise, and 0 for -1 without doing anything.
int raise_signal_verbose(int sig);

// ---------------------------------------------------------------- handler sets
int ctsu_init_signal_handlers(ctsu_set* set, const int* signals, int count, sig_handler_fn handler,
                              const char* name);
int ctsu_set_signal_handlers(ctsu_set* set);
int ctsu_restore_signal_handlers(ctsu_set* set);

// ---------------------------------------------------------------- debug handler stack
int sigstack_init();
int sigstack_push(const sig_item* item);       // 0; 1 null; 3 full
int sigstack_pop(int signal, sig_item** out);  // 0; 1 null out; 3 exhausted
int sigstack_top(int signal);
void sig_print_mask(const sig_mask_t* mask);

// Writes "signal handler code should be executed here \n" to standard error with a
// signal-safe write. Without an installed exit function the signal's default action ends the
// process (it re-raises); with one it returns. A fault the processor delivered (SEGV, ILL, FPE)
// always takes the default action: it cannot be returned from.
void sig_placeholder_handler(int sig);
