// Error, information and fatal-error reporters.
//
// Divisions, in order:
//   1. State (flags, hooks, the four family mutexes)
//   2. Formatted messages
//   3. dbg_err_crash
//   4. dbg_err_order_debug, dbg_err_info, dbg_err_report_va
//   5. Banners (log_fatal_error, log_level_error, log_info_message)
//   6. crash and the auto-traceback flag
//   7. Settings and hooks
//   8. Traceback log name

#include "coretools/report.h"

#include "coretools/appmode.h"
#include "coretools/ctsignal.h"
#include "coretools/ctstatus.h"
#include "coretools/exit.h"
#include "coretools/pfa.h"
#include "coretools/runmode.h"
#include "coretools/scratch.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "ctinternal.h"

#include "btk/crt.h"
#include "btk/format.h"
#include "btk/mem.h"
#include "btk/time.h"
#include "btk/uwin.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

using coretools::detail::lazyMutex;
using coretools::detail::ScopedMutex;

// ===========================================================================
// 1. State
// ===========================================================================

namespace {

// Shared size of the name, dialog and wide-text buffers, including the terminator.
constexpr int kNameSize = 260;
constexpr int kDialogMax = 258;  // characters of the dialog text
// Longer banner messages are cut here; the buffer in bannerReport has one byte more for the
// terminator.
constexpr int kBannerMessageMax = 999;
constexpr const char* kCrashingOut = "dbg_err_crash() -- crashing out in ORDER_DEBUG ONLY.";

// Off at start, so dbg_err_crash and dbg_err_order_debug do nothing until dbg_err_set_enabled is
// called. The info and banner families do not look at it.
std::atomic<int> gEnabled{0};
// The family mutex is recursive and would let the same thread in again. This flag is what stops a
// hook that reports from starting a second report inside the first.
std::atomic<int> gCrashBusy{0};  // dbg_err_crash is writing a report
int gCrashOnSerious = -1;        // -1 until the first report decides
int gShowDialog = -1;            // -1 until the first report decides
// A plain pointer, read and replaced under gCrashMutex, unlike the atomic hooks below, which are
// used without a lock.
dbg_err_crash_hook_fn gCrashHook = nullptr;
std::atomic<show_message_box_hook_fn> gMessageBoxHook{nullptr};
std::atomic<display_message_hook_fn> gDisplayHook{nullptr};

std::atomic<int> gAutoTraceback{0};
std::atomic<int> gCrashBySignal{0};
std::atomic<int> gErrorLogFlag{0};
std::atomic<int> gFatalCrash{0};
std::atomic<fatal_error_hook_fn> gFatalHook{nullptr};
char gErrorLogName[kNameSize] = "";
// The first successful open truncates the log and later ones append. It is not reset by
// set_error_log_file, so a file named after the first banner is appended to.
int gFirstLogOpen = 1;
// Set while a banner is written, so a banner raised from within, for instance by the fatal hook,
// is dropped instead of nesting.
std::atomic<int> gBannerBusy{0};  // a banner is being written

// One recursive mutex per family, made on first use.
std::atomic<thrMutex*> gCrashMutex{nullptr};
std::atomic<thrMutex*> gOrderMutex{nullptr};
std::atomic<thrMutex*> gInfoMutex{nullptr};
std::atomic<thrMutex*> gBannerMutex{nullptr};

// ===========================================================================
// 2. Formatted messages
// ===========================================================================

// A message formatted by the core's formatter and copied out of the engine's
// buffer (which the next format reuses): into a 260-byte local buffer when it
// fits, else into an allocated copy.
class FormattedMessage {
public:
    // A null format gives a null text and leaves args unread. The copy is sized from mText,
    // including the terminator: 259 characters still fit the local buffer, and 260 need an
    // allocation.
    FormattedMessage(const char* format, va_list args)
        : mText(format ? mbs_vsprintf(nullptr, format, args) : nullptr),
          mCopy(mText ? static_cast<long>(std::strlen(mText)) + 1 : 0, coretools::kScratchNoFill) {
        if (!mText)
            return;
        // If no room could be had, text() becomes null and callers print their form without a
        // message. Either way the engine's buffer is no longer referenced.
        char* copy = mCopy.get();
        if (copy)
            std::memcpy(copy, mText, std::strlen(mText) + 1);
        mText = copy;
    }
    FormattedMessage(const FormattedMessage&) = delete;
    FormattedMessage& operator=(const FormattedMessage&) = delete;

    // The pointer belongs to this object and must not outlive it.
    const char* text() const { return mText; }  // null without a format

private:
    // Must stay declared before mCopy: members are initialised in declaration order, and the size
    // of mCopy is computed from mText.
    const char* mText;  // first the engine's buffer, then the copy
    coretools::Scratch<char, kNameSize> mCopy;
};

// Appends up to `max` characters in total.
void appendCut(char* dst, const char* text, size_t textLength, size_t max) {
    // With 250 characters present, a text of 20 and max 258, 8 are taken. dst needs max + 1 bytes.
    // The early return also keeps max - have from wrapping around.
    const size_t have = std::strlen(dst);
    if (have >= max)
        return;
    const size_t take = std::min(textLength, max - have);
    std::memcpy(dst + have, text, take);
    dst[have + take] = '\0';
}

// The wide buffer has no size check here, so text must fit in kNameSize units; the callers pass
// the bounded dialog text or a short constant. If the conversion fails, nothing is shown.
void displayNarrow(const char* text) {
    wchar16 wide[kNameSize];
    if (wcs_from_utf8(wide, text))
        display_message_w(wide, 'E');
}

// ===========================================================================
// 3. dbg_err_crash
// ===========================================================================

int crashReport(const char* name, const char* format, va_list args) {
    // Returns 0 without reading args when reporting is off or a report is already under way,
    // including one on another thread. Otherwise it returns 1, provided control comes back from
    // crash().
    if (!gEnabled.load() || gCrashBusy.load())
        return 0;
    ScopedMutex lock(lazyMutex(gCrashMutex, true));
    gCrashBusy.store(1);

    const int runMode = get_run_mode();
    // Decided once, on the first report, unless dbg_err_set_crash_mode has already set it: any
    // non-zero run mode means crash, mode 0 means continue.
    if (gCrashOnSerious == -1)
        gCrashOnSerious = runMode != 0 ? 1 : 0;
    // Also decided once. App mode other than 1 lets the hook be asked, the two regression modes do
    // not, and the remaining case depends on whether DBG_ERR_SHOW_DIALOG is set.
    if (gShowDialog == -1) {
        if (get_app_mode() != 1)
            gShowDialog = 1;
        else if (runMode == RUN_MODE_REGRESSION_A || runMode == RUN_MODE_EXTRA_REGTEST)
            gShowDialog = 0;
        else
            gShowDialog = btk_getenv("DBG_ERR_SHOW_DIALOG") ? 1 : 0;
    }

    char dialog[kNameSize] = "";
    const char* message = nullptr;
    // Without a run mode or a name nothing is printed, so a null format is passed and the
    // formatting is skipped.
    FormattedMessage formatted(runMode != 0 && name ? format : nullptr, args);
    if (runMode != 0 && name) {
        appendCut(dialog, name, std::strlen(name), kDialogMax);
        appendCut(dialog, "  :", 3, kDialogMax);
        // message stays null when there is no format or no memory for the copy, and the crash hook
        // then receives null.
        if (format && (message = formatted.text())) {
            mbs_printf("%s:  %s\n", name, message);
            // The test for an empty message matters, because length - 1 would wrap to a huge
            // count.
            const size_t length = std::strlen(message);
            if (length > 0)
                appendCut(dialog, message, length - 1, kDialogMax);
        } else {
            mbs_printf("%s:  \n", name);
        }
    }

    // The order of the tests decides whether the hook is called: just when crashing is on, the
    // dialog is not disabled and a hook exists. Its non-zero answer means crash and zero means
    // continue. With crashing on and no hook, the crash goes ahead.
    const bool crashNow =
        gCrashOnSerious == 1 && (gShowDialog == 0 || !gCrashHook || gCrashHook(name, message) != 0);
    if (crashNow) {
        if (name)
            displayNarrow(dialog);
        displayNarrow(kCrashingOut);
        spg_printf("%s\n", kCrashingOut);
        // crash() can return when an application has installed its exit function, so the busy flag
        // below must still be cleared.
        crash();
    } else {
        mbs_printf("dbg_err_crash() -- continuing from serious error (%s).\n", "ORDER_DEBUG");
        show_message_box("dummy message",
                         "dbg_err_crash() - continuing from serious error (ORDER_DEBUG).");
    }
    gCrashBusy.store(0);
    return 1;
}

// ===========================================================================
// 4. dbg_err_order_debug, dbg_err_info
// ===========================================================================

int orderDebugReport(const char* name, const char* format, va_list args) {
    // Needs no busy flag, since no hook is called while the lock is held. Returns 1 once enabled,
    // even when the run mode or a null name suppresses the text.
    if (!gEnabled.load())
        return 0;
    ScopedMutex lock(lazyMutex(gOrderMutex, true));
    if (get_run_mode() != 0 && name) {
        FormattedMessage formatted(format, args);
        if (formatted.text())
            mbs_printf("%s:  %s (ORDER_DEBUG)\n", name, formatted.text());
        else
            mbs_printf("%s:   (ORDER_DEBUG)\n", name);
    }
    return 1;
}

// Depends on the run mode alone, not on gEnabled. The lock keeps prefix, message and suffix
// together, since they are printed by separate calls.
int infoReport(const char* name, const char* format, va_list args) {
    if (get_run_mode() == 0)
        return 0;
    ScopedMutex lock(lazyMutex(gInfoMutex, true));
    if (name)
        mbs_printf("%s:  ", name);
    FormattedMessage formatted(format, args);
    // Printed through "%s" because the formatted text may itself contain percent signs.
    if (formatted.text())
        mbs_printf("%s", formatted.text());
    mbs_printf(name ? " (INFO MESSAGE)\n" : "\n");
    return 1;
}

// ===========================================================================
// 5. Banners
// ===========================================================================

void bannerReport(int level, const char* name, char letter, const char* format, va_list args) {
    // Level 0 is information, 1 a lettered error and 2 fatal. Writing depends on the log flag and
    // crashing on the fatal flag, so a fatal error can crash with logging off.
    if (gBannerBusy.load())
        return;
    // The decision is made under the lock but acted on after it is released and the busy flag
    // cleared. crash() may not return, and exit callbacks that log a banner would otherwise be
    // dropped.
    bool crashAfter = false;
    {
        ScopedMutex lock(lazyMutex(gBannerMutex, true));
        gBannerBusy.store(1);
        if (level == 2) {
            // Loaded once, so the pointer tested is the pointer called even if another thread
            // replaces the hook. It is asked just when the fatal flag is set; no hook means crash,
            // and a zero answer prevents it.
            const fatal_error_hook_fn hook = gFatalHook.load();
            crashAfter = gFatalCrash.load() && (!hook || hook(name) != 0);
        }
        if (gErrorLogFlag.load()) {
            // No file (or one that cannot be opened): the layer's standard
            // error stream.
            pfa* file = gErrorLogName[0]
                            ? pfa_open_name(gErrorLogName, gFirstLogOpen ? "w" : "a", 0)
                            : nullptr;
            switch (level) {
                case 0:
                    pfa_log_printf(file, "\n*** INFO MESSAGE from %s : ***\n\t", name);
                    break;
                case 1:
                    pfa_log_printf(file, "\n*** %c-LEVEL ERROR in %s : ***\n\t", letter, name);
                    break;
                default:
                    pfa_log_printf(file, "\n*** FATAL ERROR in %s : ***\n\t", name);
                    break;
            }
            // The text is copied out before the next formatted print, because the engine reuses
            // its buffer. The header above is already written, so an absent format leaves a banner
            // with an empty message.
            char message[kBannerMessageMax + 1] = "";
            if (const char* text = format ? mbs_vsprintf(nullptr, format, args) : nullptr)
                appendCut(message, text, std::strlen(text), kBannerMessageMax);
            pfa_log_printf(file, "%s\n", message);
            // The file is closed after each banner, so its text is not left in an open file if a
            // crash follows. gFirstLogOpen is cleared just when a file was opened, so a failed
            // first attempt still truncates later.
            if (file) {
                pfa_dispose(&file);
                gFirstLogOpen = 0;
            } else {
                pfa_flush_file(pfa_get_stderr());
            }
        }
        gBannerBusy.store(0);
    }
    if (crashAfter)
        crash();
}

}  // namespace

int dbg_err_crash(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int ran = crashReport(name, format, args);
    va_end(args);
    return ran;
}

// The list must stand at the format, which is taken as its first argument, with the values after
// it. The other _va functions follow the same rule, and the caller must not read further arguments
// from the list afterwards.
int dbg_err_crash_va(const char* name, va_list args) {
    const char* format = va_arg(args, const char*);
    return crashReport(name, format, args);
}

int dbg_err_order_debug(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int ran = orderDebugReport(name, format, args);
    va_end(args);
    return ran;
}

int dbg_err_order_debug_va(const char* name, va_list args) {
    const char* format = va_arg(args, const char*);
    return orderDebugReport(name, format, args);
}

int dbg_err_info(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int ran = infoReport(name, format, args);
    va_end(args);
    return ran;
}

int dbg_err_info_va(const char* name, va_list args) {
    const char* format = va_arg(args, const char*);
    return infoReport(name, format, args);
}

// Kind 0 is a crash report, 1 order-debug and 2 information; other kinds are ignored. The result
// is 0 in each case, so it does not tell whether a report was made.
int dbg_err_report_va(int kind, const char* name, va_list args) {
    if (get_run_mode() == 0)
        return 0;
    switch (kind) {
        case 0:
            dbg_err_crash_va(name, args);
            break;
        case 1:
            dbg_err_order_debug_va(name, args);
            break;
        case 2:
            dbg_err_info_va(name, args);
            break;
        default:
            break;
    }
    return 0;
}

// Answers a status.
int report_unimplemented_case(const char* name) {
    // The report may be disabled or may choose to continue, so the caller still needs the error
    // status.
    dbg_err_crash(name, "unimplemented case");
    return CT_E_UNIMPLEMENTED;
}

// May not return: when the fatal flag is set and the hook does not object, the banner is followed
// by crash().
void log_fatal_error(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bannerReport(2, name, ' ', format, args);
    va_end(args);
}

void log_level_error(const char* name, char level_letter, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bannerReport(1, name, level_letter, format, args);
    va_end(args);
}

void log_info_message(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bannerReport(0, name, ' ', format, args);
    va_end(args);
}

// ===========================================================================
// 6. crash
// ===========================================================================

// With an application's exit function installed the process must go on: the
// debugger exception and the signal are only announced, and the exit
// sequence runs (once) and returns.
int crash() {
    const bool hostStays = coretools::detail::exitFunctionInstalled();
    // The traceback flag takes precedence over the signal setting. Asking for it may also switch
    // it on from the environment.
    if (get_auto_traceback_flag()) {
        spg_printf("Allowing crash: crash()\n");
        if (!hostStays) {
            // Marked non-continuable so that a handler cannot resume here. The return covers the
            // case where the call comes back anyway.
            RaiseException(STATUS_NONCONTINUABLE_EXCEPTION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
            return 0;
        }
    } else if (gCrashBySignal.load()) {
        if (!hostStays) {
            // Signal 11 is the segmentation fault signal on Linux, so the process ends like one
            // that made a bad memory access.
            raise_signal_verbose(11);
            return 0;
        }
        spg_fprintf(btk_get_stderr(), "RAISING SIGNAL : Signal number : %d\n", 11);
    }
    spg_printf("Serious internal error; cannot continue.\n");
    // Callbacks run before the exit, while the process is still intact enough for them to work.
    run_exit_callbacks(4);
    exit_with_status(2);
    return 0;
}

// Returns the previous value, so a caller can restore it later.
int set_auto_traceback_flag(int on) { return gAutoTraceback.exchange(on); }

// The environment is consulted while the flag is 0, and finding ALLOW_CRASH sets the flag for
// later calls. Clearing the flag therefore does not last while that variable is set. Its value is
// not examined.
int get_auto_traceback_flag() {
    if (gAutoTraceback.load() == 0 && btk_getenv("ALLOW_CRASH")) {
        gAutoTraceback.store(1);
        spg_printf("Allowing Crash: get_auto_traceback_flag()\n");
    }
    return gAutoTraceback.load();
}

// ===========================================================================
// 7. Settings and hooks
// ===========================================================================

int dbg_err_set_enabled(int on) {
    gEnabled.store(on);
    return 0;
}

int dbg_err_is_enabled() { return gEnabled.load(); }

// 1 allows crashing, -1 lets the next report decide again from the run mode, and other values make
// reports continue.
int dbg_err_set_crash_mode(int mode) {
    ScopedMutex lock(lazyMutex(gCrashMutex, true));
    gCrashOnSerious = mode;
    return 0;
}

// Waits for a running report on another thread, so the old hook is no longer in use when this
// returns. Null removes the hook; the previous one is returned for restoring.
dbg_err_crash_hook_fn dbg_err_set_crash_hook(dbg_err_crash_hook_fn hook) {
    ScopedMutex lock(lazyMutex(gCrashMutex, true));
    const dbg_err_crash_hook_fn previous = gCrashHook;
    gCrashHook = hook;
    return previous;
}

void set_show_message_box_hook(show_message_box_hook_fn hook) { gMessageBoxHook.store(hook); }

void set_display_message_hook(display_message_hook_fn hook) { gDisplayHook.store(hook); }

// Answers 0 when no hook is installed, and otherwise whatever the hook answers.
int show_message_box(const char* title, const char* text) {
    const show_message_box_hook_fn hook = gMessageBoxHook.load();
    return hook ? hook(title, text) : 0;
}

// Without a hook the text is silently dropped; there is no fallback output here.
void display_message_w(const wchar16* text, int kind) {
    if (const display_message_hook_fn hook = gDisplayHook.load())
        hook(text, kind);
}

void set_crash_by_signal(int on) { gCrashBySignal.store(on); }

void set_error_log_flag(int on) { gErrorLogFlag.store(on); }

void set_fatal_crash_flag(int on) { gFatalCrash.store(on); }

void set_fatal_error_hook(fatal_error_hook_fn hook) { gFatalHook.store(hook); }

// Takes the banner mutex because bannerReport reads the name under it. Null sends later banners to
// the standard error stream.
void set_error_log_file(const char* name) {
    ScopedMutex lock(lazyMutex(gBannerMutex, true));
    if (!name) {
        gErrorLogName[0] = '\0';
        return;
    }
    // strncpy adds no terminator when the name fills the space, so the last byte is set by hand;
    // names beyond 259 characters are cut.
    std::strncpy(gErrorLogName, name, kNameSize - 1);
    gErrorLogName[kNameSize - 1] = '\0';
}

// ===========================================================================
// 8. Traceback log name
// ===========================================================================

namespace {

char gTracebackBase[kNameSize] = "traceback";
int gTracebackOption = 0;
// The extra 32 bytes cover what is appended to a base of at most 259 characters: an underscore, a
// 14-character stamp, ".log" and the terminator, 20 in all.
char gTracebackName[kNameSize + 32] = "";
bool gTracebackKnown = false;

}  // namespace

// Just option 1 has an effect; other values keep the earlier choice. A null name keeps the current
// base, and "app" gives "traceback_app". Clearing gTracebackKnown makes the next query rebuild the
// name.
void set_traceback_name(const char* name, int option) {
    if (option == 1)
        gTracebackOption = 1;
    if (name) {
        gTracebackBase[0] = '\0';
        appendCut(gTracebackBase, "traceback_", 10, kNameSize - 1);
        appendCut(gTracebackBase, name, std::strlen(name), kNameSize - 1);
    }
    gTracebackKnown = false;
}

// The name is built once and kept, so each caller gets the same file even after the minute has
// changed. The pointer refers to a static buffer that is rewritten after set_traceback_name.
const char* get_traceback_log_name() {
    if (gTracebackKnown)
        return gTracebackName;
    // The environment variable, when set, overrides the option given to set_traceback_name.
    const coretools::detail::EnvInt option = coretools::detail::readEnvInt("ZERITH_TRACELOG_OPT");
    if (option.set)
        gTracebackOption = option.value;
    char stamp[16] = "";
    if (gTracebackOption == 1) {
        const std::time_t now = static_cast<std::time_t>(btkTime::Now().GetSeconds());
        std::tm local{};
        localtime_r(&now, &local);
        // The stamp has five two-digit fields and four underscores, 14 characters, so 15 bytes
        // just hold it. On failure it is emptied so that strcat below does not read undefined
        // contents.
        if (btk_strftime_u(stamp, 15, "%y_%m_%d_%H_%M", &local) == 0)
            stamp[0] = '\0';
    }
    std::strcpy(gTracebackName, gTracebackBase);
    if (gTracebackOption == 1) {
        std::strcat(gTracebackName, "_");
        std::strcat(gTracebackName, stamp);
    }
    std::strcat(gTracebackName, ".log");
    gTracebackKnown = true;
    return gTracebackName;
}
