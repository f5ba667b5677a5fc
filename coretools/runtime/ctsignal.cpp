// The signal layer: items and masks, install and restore, raising and
// sending, handler sets, the debug handler stack and the placeholder handler.
//
// Divisions, in order:
//   1. Items and masks
//   2. Install, query and restore
//   3. Raising and sending
//   4. Handler sets
//   5. The debug handler stack
//   6. The placeholder handler
//
// Handlers go in through signal_with_alarm, which keeps the alarm (14) for
// its emulation and hands the others to the Windows-services layer's mapping
// (installed with sigaction, so reading a handler never changes it).

#include "coretools/ctsignal.h"

#include "coretools/netcheck.h"
#include "coretools/report.h"
#include "coretools/spg.h"

#include "ctinternal.h"

#include "btk/format.h"
#include "btk/mem.h"
#include "btk/xar.h"
#include "winshim/signals.h"
#include "winshim/syscall.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

// ===========================================================================
// 1. Items and masks
// ===========================================================================

namespace {

constexpr const char* kUnsupported = "UNSUPPORTED";
constexpr size_t kUnsupportedNameCut = 27;  // names over 26 characters keep this many

// Fetched at each use and not stored, so messages follow the stream the base library currently
// gives.
FILE* errStream() { return btk_get_stderr(); }

// The cast and the remainder keep the shift within 0 to 31 for every input, negative ones
// included. Numbers 32 apart share a bit: 1 and 33 both give bit 1.
sig_mask_t bitOf(int signal) { return sig_mask_t{1} << (static_cast<unsigned>(signal) % 32u); }

}  // namespace

// The signal number is left as it was, so callers that reuse an item must set it themselves.
// Clearing the first character is enough to make the name empty.
int sig_item_reset(sig_item* item) {
    if (!item)
        return 0;
    item->handler = nullptr;
    item->mask_on_delivery = 0;
    item->mask_on_install = 0;
    item->flags = 0;
    item->name[0] = 0;
    return 1;
}

int sig_item_init(sig_item* item, int signal, sig_handler_fn handler,
                  const sig_mask_t* mask_on_delivery, const sig_mask_t* mask_on_install, int flags,
                  const char* name) {
    if (!item)
        return 0;
    // Clears the item first, since the flags are or-ed in and the marker is appended to the name
    // below; both need an empty start.
    sig_item_reset(item);
    item->signal = signal;
    item->handler = handler;
    if (mask_on_delivery)
        item->mask_on_delivery = *mask_on_delivery;
    if (mask_on_install)
        item->mask_on_install = *mask_on_install;
    item->flags |= flags;
    if (name)
        std::snprintf(item->name, sizeof item->name, "%s", name);
    if (signal == SIG_UNSUPPORTED) {
        // A name of 30 characters is cut to 27, and the 11 letters of the marker make 38 plus the
        // terminator. A name of up to 26 is kept whole, and without a name the marker stands
        // alone.
        if (std::strlen(item->name) > kUnsupportedNameCut - 1)
            item->name[kUnsupportedNameCut] = 0;
        std::strcat(item->name, kUnsupported);
    }
    return 1;
}

// The helpers that change a mask answer 1 when they did and 0 for a null pointer, without touching
// anything.
int sig_mask_clear(sig_mask_t* mask) {
    if (!mask)
        return 0;
    *mask = 0;
    return 1;
}

int sig_mask_fill(sig_mask_t* mask) {
    if (!mask)
        return 0;
    *mask = ~sig_mask_t{0};
    return 1;
}

int sig_mask_add(int signal, sig_mask_t* mask) {
    if (!mask)
        return 0;
    *mask |= bitOf(signal);
    return 1;
}

int sig_mask_del(int signal, sig_mask_t* mask) {
    if (!mask)
        return 0;
    *mask &= ~bitOf(signal);
    return 1;
}

// A null mask has no members, so the answer is 0 for any signal.
int sig_is_member(int signal, const sig_mask_t* mask) {
    return mask && (*mask & bitOf(signal)) ? 1 : 0;
}

// Answers 0 even for a null mask, whereas sig_mask_clear answers 1 on success; the two results
// cannot be exchanged.
int sig_empty_set(sig_mask_t* mask) {
    sig_mask_clear(mask);
    return 0;
}

void sig_mask_copy(const sig_mask_t* src, sig_mask_t* dst) {
    if (src && dst)
        *dst = *src;
}

// A null mask is not reported as empty, so callers must not read a 0 as proof that there are bits
// to apply.
int sig_mask_is_empty(const sig_mask_t* mask) { return mask && *mask == 0 ? 1 : 0; }

// These four neither read nor write their argument and give the same status each time. The mask
// functions below therefore clear their output first and let sig_status_ok judge the status.
int sig_procmask_set(const sig_mask_t*) { return SIG_STATUS_NOT_SUPPORTED; }
int sig_procmask_get(sig_mask_t*) { return SIG_STATUS_NOT_SUPPORTED; }
int sig_procmask_block_all() { return SIG_STATUS_NOT_SUPPORTED; }
int sig_procmask_unblock_all() { return SIG_STATUS_NOT_SUPPORTED; }

int sig_set_mask(const sig_mask_t* new_mask, sig_mask_t* old_out) {
    // With neither a mask to set nor a place for the old one there is nothing to do, and that
    // counts as failure.
    if (!new_mask && !old_out)
        return 0;
    bool ok = true;
    if (old_out) {
        sig_mask_clear(old_out);
        ok = sig_status_ok(sig_procmask_get(old_out));
    }
    // The set call stands before && ok, so it is attempted even when reading the old mask failed;
    // the answer is 1 only if both went well.
    if (new_mask)
        ok = sig_status_ok(sig_procmask_set(new_mask)) && ok;
    return ok ? 1 : 0;
}

int sig_get_mask(sig_mask_t* out) {
    if (!out)
        return 0;
    sig_mask_clear(out);
    return sig_status_ok(sig_procmask_get(out)) ? 1 : 0;
}

int sig_apply_mask(const sig_mask_t* mask) {
    if (!mask)
        return 0;
    return sig_status_ok(sig_procmask_set(mask)) ? 1 : 0;
}

// ===========================================================================
// 2. Install, query and restore
// ===========================================================================

int sig_install_item(const sig_item* item, sig_item* old_out) {
    if (!item)
        return SIG_STATUS_BAD_ARGS;
    // Only the marker is written to old_out, its other fields stay as they were. Restoring such an
    // item is then recognised and skipped.
    if (item->signal == SIG_UNSUPPORTED) {
        if (old_out)
            old_out->signal = SIG_UNSUPPORTED;
        return SIG_STATUS_NOT_SUPPORTED;
    }
    const sig_handler_fn previous = signal_with_alarm(item->signal, item->handler);
    // On SIG_ERR old_out has not been written, so it must not be used for a restore.
    if (previous == SIG_ERR)
        return SIG_STATUS_SYSTEM_ERROR;
    // Fills in just the signal and the handler. Masks, flags and name keep their old contents,
    // which is why sig_install resets the item beforehand.
    if (old_out) {
        old_out->signal = item->signal;
        old_out->handler = previous;
    }
    return SIG_STATUS_DONE;
}

// Reads the handler without installing one in between, so no signal can meet a temporary handler.
// On failure out is unchanged.
int sig_query_item(int signal, sig_item* out) {
    if (!out)
        return SIG_STATUS_BAD_ARGS;
    if (signal == SIG_UNSUPPORTED)
        return SIG_STATUS_NOT_SUPPORTED;
    const sig_handler_fn current = winshim::querySignal(signal);
    if (current == SIG_ERR)
        return SIG_STATUS_SYSTEM_ERROR;
    out->signal = signal;
    out->handler = current;
    return SIG_STATUS_DONE;
}

int sig_install(const sig_item* item, sig_item* saved) {
    if (!item)
        return 0;
    // An unsupported signal counts as success, so a list containing one can still be installed.
    // The marker in saved makes sig_restore pass over it in the same way.
    if (item->signal == SIG_UNSUPPORTED) {
        if (saved)
            saved->signal = SIG_UNSUPPORTED;
        return 1;
    }
    // Accepts a null saved. It must run before the install, which fills in the signal and the
    // handler afterwards.
    sig_item_reset(saved);
    if (!sig_status_ok(sig_install_item(item, saved))) {
        std::perror("INSTALL_SIGNAL_HANDLER : Failed in Install");
        return 0;
    }
    // An empty mask means no mask change was asked for. Otherwise the previous mask goes into
    // saved->mask_on_install, the field sig_restore applies later.
    if (!sig_mask_is_empty(&item->mask_on_install) &&
        !sig_set_mask(&item->mask_on_install, saved ? &saved->mask_on_install : nullptr)) {
        spg_fprintf(errStream(), "UNABLE TO SET MASK ON INSTALL\n");
        return 0;
    }
    return 1;
}

// Works in the order of sig_install, handler first and then the mask, and takes the item which
// that function filled in.
int sig_restore(const sig_item* saved) {
    if (!saved)
        return 0;
    if (saved->signal == SIG_UNSUPPORTED)
        return 1;
    if (!sig_status_ok(sig_install_item(saved, nullptr))) {
        std::perror("INSTALL_SIGNAL_HANDLER : Failed in Restore");
        return 0;
    }
    if (!sig_mask_is_empty(&saved->mask_on_install) && !sig_apply_mask(&saved->mask_on_install)) {
        spg_fprintf(errStream(), "UNABLE TO SET MASK ON INSTALL\n");
        return 0;
    }
    return 1;
}

// Answers 0 whatever the install gave, so callers cannot learn of a failure from it.
int sig_set_handler(int signal, sig_handler_fn handler) {
    sig_item item;
    sig_item_init(&item, signal, handler, nullptr, nullptr, 0, nullptr);
    sig_install_item(&item, nullptr);
    return 0;
}

namespace {

std::atomic<bool> gOnceInstalled{false};
sig_item gOnceSaved;

}  // namespace

sig_handler_fn sig_set_handler_once(sig_handler_fn handler) {
    // exchange returns false to exactly one caller, so this block is entered once per process even
    // when several threads arrive together.
    if (!gOnceInstalled.exchange(true)) {
        sig_item item;
        sig_item_init(&item, SIG_UNSUPPORTED, handler, nullptr, nullptr, 0, nullptr);
        sig_install(&item, &gOnceSaved);
    }
    return gOnceSaved.handler;
}

// ===========================================================================
// 3. Raising and sending
// ===========================================================================

int sig_raise(int signal) {
    if (signal == SIG_UNSUPPORTED)
        return SIG_STATUS_NOT_SUPPORTED;
    return winshim::raiseSignal(signal) == 0 ? SIG_STATUS_DONE : SIG_STATUS_APP_ERROR;
}

int sig_kill(subproc* record, int signal) {
    if (!record)
        return SIG_STATUS_BAD_ARGS;
    // Ending the child is the one thing that can be done to it from here. Signal 15 and
    // SIG_UNSUPPORTED both lead to that, and other numbers are refused without touching the
    // process.
    if (signal == SIG_UNSUPPORTED || signal == 15)
        return terminate_subproc(record) ? SIG_STATUS_DONE : SIG_STATUS_SYSTEM_ERROR;
    return SIG_STATUS_NOT_SUPPORTED;
}

namespace {

// The line for a status and the answer it gives.
int reportStatus(int status, const char* doneLine, int doneAnswer) {
    FILE* err = errStream();
    switch (status) {
        case SIG_STATUS_DONE:
            spg_fprintf(err, "%s", doneLine);
            return doneAnswer;
        case SIG_STATUS_BAD_ARGS:
            spg_fprintf(err, "BAD ARGS\n");
            return 0;
        case SIG_STATUS_SYSTEM_ERROR:
            spg_fprintf(err, "SYSTEM ERROR\n");
            return 0;
        case SIG_STATUS_APP_ERROR:
            spg_fprintf(err, "APPLICATION ERROR\n");
            return 0;
        case SIG_STATUS_NOT_SUPPORTED:
            spg_fprintf(err, "OPERATION NOT SUPPORTED\n");
            return 1;
        default:
            return 0;
    }
}

}  // namespace

int sig_send(subproc* record, int signal) {
    spg_fprintf(errStream(), "SENDING SIGNAL : Signal number : %d\n", signal);
    // Has to be tested before sig_kill, which would take SIG_UNSUPPORTED as an order to terminate
    // the process.
    if (signal == SIG_UNSUPPORTED)
        return 1;
    return reportStatus(sig_kill(record, signal), "SENT SIGNAL\n", 1);
}

int raise_signal(int sig) { return winshim::raiseSignal(sig) == 0 ? 0 : SIG_STATUS_APP_ERROR; }

int raise_signal_verbose(int sig) {
    // -1 means there is nothing to raise: it prints nothing and answers 0.
    if (sig == -1)
        return 0;
    spg_fprintf(errStream(), "RAISING SIGNAL : Signal number : %d\n", sig);
    char raised[64];
    // Prepared beforehand because reportStatus takes a finished line, which it prints only if the
    // raise succeeded.
    std::snprintf(raised, sizeof raised, "Raised Signal number : %d\n", sig);
    return reportStatus(sig_raise(sig), raised, 1);
}

// ===========================================================================
// 4. Handler sets
// ===========================================================================

int ctsu_init_signal_handlers(ctsu_set* set, const int* signals, int count, sig_handler_fn handler,
                              const char* name) {
    if (!set || !signals || count < 1)
        return 0;
    if (!name || !*name)
        name = "ctsu_set_signal_handlers";
    // Three parallel arrays, where index i describes one signal: what to install, what was there
    // before, and whether it is in place. ctsu_set_signal_handlers reads installed[i] before
    // writing it, so those entries must start as null.
    set->items = static_cast<sig_item*>(xar_alloc(count, sizeof(sig_item), 1));
    set->saved = static_cast<sig_item*>(xar_alloc(count, sizeof(sig_item), 1));
    set->installed = static_cast<sig_item**>(xar_alloc(count, sizeof(sig_item*), 1));
    set->count = count;
    set->in_use = 0;
    // The set may be left with some arrays missing; the set and restore functions test all three
    // pointers and refuse such a set.
    if (!set->items || !set->saved || !set->installed)
        return 0;
    // Numbers, handler and name are stored in the items, so the signals array is not needed after
    // the call.
    for (int i = count - 1; i >= 0; --i)
        sig_item_init(&set->items[i], signals[i], handler, nullptr, nullptr, 0, name);
    return 1;
}

int ctsu_set_signal_handlers(ctsu_set* set) {
    if (!set || set->count <= 0 || !set->items || !set->saved || !set->installed)
        return 0;
    // Installing twice would overwrite the saved handlers with the set's own, and the original
    // ones could not be restored.
    if (set->in_use) {
        dbg_err_crash("ctsu_set_signal_handlers", "Handlers already in use.");
        return 0;
    }
    set->in_use = 1;
    for (int i = set->count - 1; i >= 0; --i) {
        if (set->installed[i])
            dbg_err_crash("ctsu_set_signal_handlers",
                          "Set handlers twice without intervening restore");
        // A failed install leaves null here, so the restore skips that signal. The function still
        // answers 1, which means the set is in use and not that every handler went in.
        set->installed[i] = sig_install(&set->items[i], &set->saved[i]) ? &set->saved[i] : nullptr;
    }
    return 1;
}

int ctsu_restore_signal_handlers(ctsu_set* set) {
    if (!set || !set->items || !set->saved || !set->installed || set->count <= 0)
        return 0;
    if (!set->in_use) {
        dbg_err_crash("ctsu_restore_signal_handlers", "Can't restore handlers twice.");
        return 0;
    }
    set->in_use = 0;
    for (int i = set->count - 1; i >= 0; --i) {
        // Only handlers that were really installed are put back. Clearing the entry lets the same
        // set be installed again later; the arrays are kept for that.
        if (set->installed[i]) {
            sig_restore(set->installed[i]);
            set->installed[i] = nullptr;
        }
    }
    return 1;
}

// ===========================================================================
// 5. The debug handler stack
// ===========================================================================

namespace {

// One row per signal, filled from slot 0 upwards without gaps; a null pointer marks a free slot.
// The stack owns the items it points to.
sig_item* gStack[SIGSTACK_SIGNALS][MAX_SIGSTACK_SIZE];
bool gStackReady = false;
sig_item gDefaultItem;

bool stackSignal(int signal) { return signal >= 0 && signal < SIGSTACK_SIGNALS; }

}  // namespace

int sigstack_init() {
    if (!gStackReady) {
        gStackReady = true;
        sig_item_init(&gDefaultItem, 0, nullptr, nullptr, nullptr, 0, "DEFAULT");
    }
    return 1;
}

// Answers 0 for an empty stack, for a single entry in slot 0 and for a number out of range, so
// callers that care must tell these cases apart themselves.
int sigstack_top(int signal) {
    if (!stackSignal(signal))
        return 0;
    for (int i = MAX_SIGSTACK_SIZE - 1; i > 0; --i)
        if (gStack[signal][i])
            return i;
    return 0;
}

int sigstack_push(const sig_item* item) {
    if (!item || !stackSignal(item->signal))
        return 1;
    sig_item** stack = gStack[item->signal];
    // Slot 0 is looked at directly, because sigstack_top cannot tell an empty stack from one
    // entry: empty gives next 0, one entry gives next 1.
    const int next = stack[0] ? sigstack_top(item->signal) + 1 : 0;
    if (next >= MAX_SIGSTACK_SIZE) {
        spg_fprintf(errStream(), "EXCEEDED DEBUG SIGNAL HANDLER STACK\n");
        spg_fprintf(errStream(), "INCREASE THE VALUE OF MAX_SIGSTACK_SIZE \n");
        return 3;
    }
    // The stack keeps its own copy, so the caller's item may go out of scope after the push.
    auto* copy = static_cast<sig_item*>(getmem(sizeof(sig_item)));
    *copy = *item;
    stack[next] = copy;
    return 0;
}

int sigstack_pop(int signal, sig_item** out) {
    if (!out)
        return 1;
    const int top = sigstack_top(signal);
    // The bottom entry is never removed. With A and B pushed, the first pop frees B and hands out
    // A, and a second pop answers 3 and leaves out unchanged.
    if (!stackSignal(signal) || top == 0) {
        spg_fprintf(errStream(), "EXHAUSTED DEBUG SIGNAL HANDLER STACK\n");
        return 3;
    }
    // The pointer handed out below is the entry now on top and still belongs to the stack, so the
    // caller must not release it.
    rlsmem(gStack[signal][top]);
    gStack[signal][top] = nullptr;
    *out = gStack[signal][top - 1];
    return 0;
}

// A null mask prints as 0x0, the same as an empty one.
void sig_print_mask(const sig_mask_t* mask) {
    spg_fprintf(errStream(), "0x%x", mask ? static_cast<unsigned>(*mask) : 0u);
}

// ===========================================================================
// 6. The placeholder handler
// ===========================================================================

void sig_placeholder_handler(int sig) {
    static const char kLine[] = "signal handler code should be executed here \n";
    // Not the call table: a handler makes only async-signal-safe calls; an override need not.
    // allow(call-table): in a signal handler: only async-signal-safe calls, which a call-table
    // override need not be
    ssize_t ignored = ::write(2, kLine, sizeof kLine - 1);
    (void)ignored;
    // 11, 4 and 8 are the segmentation, illegal instruction and arithmetic signals. Each can also
    // be sent by a process, so the number alone does not prove a fault and the signal's origin is
    // asked as well.
    const bool fault = (sig == 11 || sig == 4 || sig == 8) && winshim::signalFromProcessor(sig);
    // With an exit function installed a sent signal ends here and the program goes on. A fault may
    // not, since returning would run the same instruction again and come back to this handler
    // without end.
    if (!fault && coretools::detail::exitFunctionInstalled())
        return;
    // The default action ends the process by this signal: a fault returns to
    // the faulting instruction, a sent signal is raised again and delivered
    // once the handler returns.
    const int native = winshim::linuxSignal(sig);
    // The number has no counterpart on this system, so there is no action to reset and nothing to
    // raise.
    if (native <= 0)
        return;
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = SIG_DFL;
    sigemptyset(&act.sa_mask);
    // Must come before the raise: with this handler still installed, the raised signal would only
    // lead back here.
    winshim::sys::sigaction(native, &act, nullptr);
    if (!fault)
        ::raise(native);
}
