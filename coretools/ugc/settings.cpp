// The container's process-wide settings and counters, and tracing.
//
// The settings mutex is made on first use and taken at every call of the
// counters, the notice text and the setters that lock; the values themselves
// are atomics, so getters read them without the lock and a reader on another
// thread never sees a torn or stale-forever value.

#include "coretools/ugc.h"

#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"

#include "btk/crt.h"

#include "../runtime/ctinternal.h"

#include <atomic>
#include <cstring>

namespace {

using coretools::detail::lazyMutex;
using coretools::detail::ScopedMutex;

// Constant-initialized to null, so it is already usable when another file's static constructor
// calls a locking setter; settingsMutex() is the one path to it.
std::atomic<thrMutex*> sSettingsMutex{nullptr};

thrMutex* settingsMutex() { return lazyMutex(sSettingsMutex, false); }

std::atomic<int> sThreadMode{1};
std::atomic<int> sMetaFiles{0};
std::atomic<int> sTagCompress{1};
std::atomic<int> sTagBinary{1};
// The getter gives -1 until something else is stored; the setter takes any int unchecked and
// without the lock.
std::atomic<int> sUnicodeOverride{-1};
std::atomic<int> sListType23{0};
std::atomic<int> sDistinguishTypes{0};
std::atomic<int> sCpiFlag{0};
std::atomic<int> sWriteFailed{0};
std::atomic<int> sWriteGen{0};
std::atomic<int> sReadGen{0};
std::atomic<int> sCopyGen{0};
std::atomic<int> sDiffGen{0};

// The notice text; guarded by the settings mutex.
char sBannerText[UGC_BANNER_TEXT_MAX + 1] = "Kdx/NX model file of the KADRIX system, Brantor";

// Returns the value it replaced, so a caller can put the old setting back later. The value is
// stored as given, not reduced to 0 or 1.
int exchangeLocked(std::atomic<int>& value, int on) {
    ScopedMutex lock(settingsMutex());
    return value.exchange(on);
}

// fetch_add gives the count before the step, so one is added to return the new count: the first
// call returns 1.
int countLocked(std::atomic<int>& counter) {
    ScopedMutex lock(settingsMutex());
    return counter.fetch_add(1) + 1;
}

// -1 not yet read, then 1 or 0.
std::atomic<int> sTraceSwitch{-1};

}  // namespace

// ===========================================================================
// Settings
// ===========================================================================

int set_ugc_thread_mode(int mode) {
    // Modes 0 to 2 pass. For 3, the error is reported and, if that call returns, 0 is stored,
    // which is not the initial mode 1.
    if (mode < 0 || mode > 2) {
        dbg_err_crash("set_ugc_thread_mode", "invalid %d", mode);
        mode = 0;
    }
    return sThreadMode.exchange(mode);
}
int get_ugc_thread_mode() { return sThreadMode.load(); }

int ugc_set_meta_files(int on) { return exchangeLocked(sMetaFiles, on); }
int ugc_get_meta_files() { return sMetaFiles.load(); }
int ugc_set_tag_compress(int on) { return exchangeLocked(sTagCompress, on); }
int ugc_get_tag_compress() { return sTagCompress.load(); }
int ugc_set_tag_binary(int on) { return exchangeLocked(sTagBinary, on); }
int ugc_get_tag_binary() { return sTagBinary.load(); }
int ugc_set_unicode_override(int value) { return sUnicodeOverride.exchange(value); }
int ugc_get_unicode_override() { return sUnicodeOverride.load(); }
int ugc_set_list_type23(int on) { return sListType23.exchange(on); }
int ugc_get_list_type23() { return sListType23.load(); }

int set_distinguish_UG_types(int on) {
    // Any other number is reported and then counts as on: passing 5 stores 1.
    if (on != 0 && on != 1) {
        dbg_err_crash("set_distinguish_UG_types", "non-Boolean");
        on = 1;
    }
    return sDistinguishTypes.exchange(on);
}
int get_distinguish_UG_types() { return sDistinguishTypes.load(); }

int ugc_set_cpi_flag(int on) { return sCpiFlag.exchange(on); }
int ugc_get_cpi_flag() { return sCpiFlag.load(); }

// The flag stays set through later calls until ugc_clear_write_failed resets it.
void ugc_set_write_failed() { sWriteFailed.store(1); }
void ugc_clear_write_failed() { sWriteFailed.store(0); }
int ugc_get_write_failed() { return sWriteFailed.load(); }

// ===========================================================================
// Counters
// ===========================================================================

int ugc_count_write() { return countLocked(sWriteGen); }
int ugc_get_write_gen() { return sWriteGen.load(); }
int ugc_count_read() { return countLocked(sReadGen); }
int ugc_get_read_gen() { return sReadGen.load(); }
int ugc_count_copy() { return countLocked(sCopyGen); }
int ugc_get_copy_gen() { return sCopyGen.load(); }
int ugc_count_diff() { return countLocked(sDiffGen); }
int ugc_get_diff_gen() { return sDiffGen.load(); }
int ugc_get_change_gen() {
    // Four separate loads, not one snapshot: a count made meanwhile on another thread may be
    // missed until the next call. Two writes and one read give 3.
    return sWriteGen.load() + sReadGen.load() + sCopyGen.load() + sDiffGen.load();
}

// ===========================================================================
// Notice text
// ===========================================================================

void ugc_set_banner_text(const char* text) {
    ScopedMutex lock(settingsMutex());
    if (!text)
        text = "";
    // strncpy leaves no terminator when the text fills the limit, so the array has one extra byte
    // and the next line ends it there. Longer text is cut.
    std::strncpy(sBannerText, text, UGC_BANNER_TEXT_MAX);
    sBannerText[UGC_BANNER_TEXT_MAX] = '\0';
}

int ugc_copy_banner_text(char* out, int size) {
    // A size below 1 has no room even for the terminator, so out is left untouched.
    if (!out || size < 1)
        return 0;
    ScopedMutex lock(settingsMutex());
    int length = static_cast<int>(std::strlen(sBannerText));
    // One unit of size is kept for the terminator: with size 5 and a longer text, 4 bytes are
    // copied and out[4] ends them. The result is the copied length, so a cut does not show in it.
    if (length > size - 1)
        length = size - 1;
    std::memcpy(out, sBannerText, length);
    out[length] = '\0';
    return length;
}

// ===========================================================================
// Tracing
// ===========================================================================

int ugc_trace(const ugc_file* handle, const char* message, const char* more) {
    // Tested first, so in normal run mode the environment is not read and the switch stays at -1.
    if (is_normal_run_mode())
        return 0;
    // Relaxed order is enough because no other data is published through the switch; threads that
    // meet -1 together each work the answer out and store it.
    int on = sTraceSwitch.load(std::memory_order_relaxed);
    if (on < 0) {
        const char* value = btk_getenv("UGC_DEBUG");
        // Unset, or FALSE in any letter case, gives 0; any other value turns tracing on.
        on = value && btk_strcasecmp(value, "FALSE") != 0 ? 1 : 0;
        // Kept for the life of the process, so changing the variable afterwards has no effect.
        sTraceSwitch.store(on, std::memory_order_relaxed);
    }
    if (!on)
        return 0;
    if (!message)
        message = "";
    if (!more)
        more = "";
    // A handle past its release has no name to show: it traces as none.
    if (ugc_is_valid(handle)) {
        const wchar16* name = handle->file_name ? handle->file_name : u"";
        mbs_printf("UGC file %ws(%d):%s %s\n", name, handle->line_no, message, more);
    } else {
        spg_printf("UGC:%s %s\n", message, more);
    }
    // Tells the caller that a line was printed; traceUnknown relies on this to stop after its
    // first traced field.
    return 1;
}

// Sets nothing: it reports the call as obsolete and gives back the current version constant.
int set_ver_num() {
    dbg_err_crash("set_ver_num", "obsoleted");
    return UGC_CURRENT_VERSION;
}
