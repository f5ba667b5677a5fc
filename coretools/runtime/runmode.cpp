// Run mode and the extra debug numbers.

#include "coretools/runmode.h"

#include "coretools/report.h"

#include "btk/crt.h"
#include "btk/mem.h"
#include "btk/xar.h"

#include <atomic>

namespace {

// One word for the process, read by every thread; atomic so a
// reader never races the start-up write.
std::atomic<int> gRunMode{0};
int* gExtraNumbers = nullptr;  // expandable array, insertion order
int gShowPicksMode = -1;       // -1 until first asked

bool isSingleStepMode(int n) { return n == RUN_MODE_SINGLE_STEP_A || n == RUN_MODE_SINGLE_STEP_B; }

}  // namespace

int get_run_mode() { return gRunMode.load(std::memory_order_relaxed); }

// A number counts as active when it is the current mode or one of the extra numbers, so several
// debug behaviours can be on beside one mode.
int is_run_mode(int n) {
    if (n == get_run_mode())
        return 1;
    const int count = xar_count(gExtraNumbers);
    for (int i = 0; i < count; ++i)
        if (gExtraNumbers[i] == n)
            return 1;
    return 0;
}

int is_normal_run_mode() { return get_run_mode() == 0 ? 1 : 0; }

int is_regression_run_mode() {
    const int mode = get_run_mode();
    return mode == RUN_MODE_REGRESSION_A || mode == RUN_MODE_REGRESSION_B ||
                   mode == RUN_MODE_REGRESSION_C || mode == RUN_MODE_REGRESSION_D
               ? 1
               : 0;
}

// Refuses one case: a single-step number while the current mode is a regression one.
// ALLOW_SINGLE_STEP set to YES, in either letter case, lifts it.
int can_change_run_mode(int n) {
    if (!is_regression_run_mode() || !isSingleStepMode(n))
        return 1;
    const char* allow = btk_getenv("ALLOW_SINGLE_STEP");
    if (allow && btk_strcasecmp(allow, "YES") == 0)
        return 1;
    dbg_err_crash("can_change_run_mode",
                  "Cannot change to single step mode in regression run mode\nunless environment "
                  "variable ALLOW_SINGLE_STEP is set to YES\n");
    return 0;
}

// Returns the earlier mode even when the change is refused, so callers must ask get_run_mode to
// learn whether it took effect.
int set_run_mode(int n) {
    const int previous = get_run_mode();
    if (can_change_run_mode(n)) {
        gRunMode.store(n, std::memory_order_relaxed);
        set_memmgr_verbose(n != 0);
    }
    return previous;
}

// Duplicates are kept, and the result is 0 whether or not the number was accepted.
int add_debug_number(int n) {
    if (can_change_run_mode(n))
        xar_alloc_or_append(&gExtraNumbers, 1, &n, sizeof(int), 4);
    return 0;
}

int remove_debug_number(int n) {
    // Walks backwards so a removal shifts only entries already checked. Removing 5 from {5, 7, 5}
    // drops index 2, then index 0, and leaves {7}.
    for (int i = xar_count(gExtraNumbers) - 1; i >= 0; --i)
        if (gExtraNumbers[i] == n)
            xar_remove(&gExtraNumbers, i, 1);
    return 0;
}

int free_debug_numbers() {
    xar_free(&gExtraNumbers);
    return 0;
}

int set_debug_mode(int on) {
    set_error_log_flag(on);
    set_crash_by_signal(on);
    set_fatal_crash_flag(on);
    debug_xar_force_ext_no(on);
    return set_run_mode(on ? RUN_MODE_DEBUG : RUN_MODE_NORMAL);
}

int get_show_picks_mode() {
    // Only the presence of the variable counts, so a value of "0" also turns the mode on.
    if (gShowPicksMode == -1)
        gShowPicksMode = btk_getenv("KDX_SHOW_PICKS_MODE") ? 1 : 0;
    // A cached 0 is checked again on each call, because the number may be added later; a cached 1
    // stays for good.
    if (gShowPicksMode == 0 && is_run_mode(RUN_MODE_SHOW_PICKS))
        gShowPicksMode = 1;
    return gShowPicksMode;
}
