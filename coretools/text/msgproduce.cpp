// Message producers and display: a message reference (identifier or key)
// and its arguments turned into finished text for the caller's buffer, or
// handed to the application's output function on the main thread.
//
// Divisions: the message-layer lock; producers; display state; display.
//
// Look-up and formatting hold the message-layer mutex (when it exists); the
// display task runs on the main thread (through its task queue) outside it.

#include "coretools/message.h"
#include "msginternal.h"

#include "coretools/binding.h"
#include "coretools/msgfiles.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/taskqueue.h"
#include "coretools/text.h"

#include "btk/crt.h"
#include "btk/cthread.h"
#include "btk/mem.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// ===========================================================================
// The message-layer lock
// ===========================================================================

// Held while a producer reads or changes the layer's state; null (no lock
// yet) locks nothing.
struct LayerLock : thrMutexLock {
    // The mutex is asked for at each construction, so one created later is used by the locks that
    // follow.
    LayerLock() : thrMutexLock(msg_layer_mutex()) {}
};

constexpr int kDefaultSize = 1040;  // producers without a size, and size < 0
constexpr int kKeyTextMax = 260;    // a key standing for its own text
constexpr int kDisplaySize = 260;   // a displayed message
constexpr int kFileSize = 780;      // a message written to a file

// Backslash and 'n' become a line break, in place.
void expandLineBreaks(wchar16* text) {
    // Two units become one, so the write position cannot overtake the read position. A second run
    // over the result finds nothing more to replace, which matters because a catalogue text comes
    // back here on its next use.
    wchar16* out = text;
    for (const wchar16* p = text; *p;) {
        if (p[0] == u'\\' && p[1] == u'n') {
            *out++ = u'\n';
            p += 2;
        } else {
            *out++ = *p++;
        }
    }
    *out = 0;
}

// The text of a reference: the catalogue's (changed in place by
// expandLineBreaks, as later look-ups then see) or, for a key that has none,
// the key itself in `keyText`. Null for an identifier without a message.
wchar16* referenceText(int by_id, const void* ref, int* msg_class, int* id, wchar16* keyText) {
    // `keyText` must hold kKeyTextMax + 1 units and outlive the result, which may point to it.
    wchar16* text = nullptr;
    if (msg_get_text(by_id, ref, msg_class, &text, id))
        return text;
    // An identifier has no wording of its own to fall back on, so a missing one gives null.
    if (by_id || !ref)
        return nullptr;
    std::u16string wide(std::strlen(static_cast<const char*>(ref)) + 1, u'\0');
    if (!wcs_from_utf8(wide.data(), static_cast<const char*>(ref)))
        return nullptr;
    wcs_ncpy(keyText, wide.c_str(), kKeyTextMax);
    // A key of 260 units or more fills the whole count, so the terminator is written separately.
    keyText[kKeyTextMax] = 0;
    return keyText;
}

}  // namespace

// ===========================================================================
// Producers
// ===========================================================================

wchar16* msg_cut_tail(wchar16* text) {
    // "Saved|||details" becomes "Saved" and the result points to "details" in the same buffer. The
    // first "|||" counts. Without one, or for a null text, the result is null and nothing is
    // changed.
    for (wchar16* p = text; p && *p; ++p) {
        if (p[0] == u'|' && p[1] == u'|' && p[2] == u'|') {
            *p = 0;
            return p + 3;
        }
    }
    return nullptr;
}

wchar16* msg_get_formatted_low(int keep_extra, int by_id, wchar16* dst, int size, const void* ref,
                               va_list args) {
    // A count of -1 with null kinds goes with arguments that the caller does not describe.
    return msg_get_formatted_counted(keep_extra, by_id, dst, size, ref, -1, nullptr, args);
}

namespace {

wchar16* formattedCounted(int keep_extra, int by_id, wchar16* dst, int size, const void* ref,
                          int count, const char* kinds, va_list args) {
    // The lock covers formatting as well as look-up, because the text may lie in a static look-up
    // buffer that another thread's look-up would overwrite.
    LayerLock lock;
    if (!dst)
        return nullptr;
    wchar16 keyText[kKeyTextMax + 1];
    wchar16* text = referenceText(by_id, ref, nullptr, nullptr, keyText);
    if (!text)
        return nullptr;
    expandLineBreaks(text);
    // A negative size is taken as 1040 units, so `dst` must have that much room.
    if (msg_fmt_va_counted(dst, size < 0 ? kDefaultSize : size, text, count, kinds, args) != 0)
        return nullptr;
    // The tail is cut from the finished text in `dst`, so the catalogue's text keeps its "|||"
    // part for callers that ask for it.
    if (!keep_extra)
        msg_cut_tail(dst);
    return dst;
}

}  // namespace

wchar16* msg_get_formatted_counted(int keep_extra, int by_id, wchar16* dst, int size,
                                   const void* ref, int count, const char* kinds, va_list args) {
    // The look-up reads this limit in pseudo-translation mode, so that the lengthened text suits
    // the caller's buffer. A negative size sets no limit. The previous limit is put back on
    // failure too, since the result is held until then.
    const int previous = msg_set_pseudo_translate_limit(size);
    wchar16* result = formattedCounted(keep_extra, by_id, dst, size, ref, count, kinds, args);
    msg_set_pseudo_translate_limit(previous);
    return result;
}

wchar16* msg_get_formatted_va(int keep_extra, int by_id, wchar16* dst, int size, const void* ref,
                              va_list args) {
    // The call below ends in msg_get_formatted_counted, which sets the same limit again. Each
    // level restores what it found, so the nesting does no harm.
    const int previous = msg_set_pseudo_translate_limit(size);
    wchar16* result = msg_get_formatted_low(keep_extra, by_id, dst, size, ref, args);
    msg_set_pseudo_translate_limit(previous);
    return result;
}

wchar16* msg_get_formatted(int keep_extra, int by_id, wchar16* dst, int size, const void* ref,
                           ...) {
    va_list args;
    va_start(args, ref);
    // The result is held in a variable because va_end must run before the return; the other
    // variadic functions here follow the same pattern.
    wchar16* result = msg_get_formatted_va(keep_extra, by_id, dst, size, ref, args);
    va_end(args);
    return result;
}

wchar16* msg_key_to_wstr_nva(wchar16* dst, int size, const char* key, va_list args) {
    // The two zeros drop the "|||" tail and mark the reference as a key.
    return msg_get_formatted_va(0, 0, dst, size, key, args);
}

wchar16* msg_key_to_wstr_n(wchar16* dst, int size, const char* key, ...) {
    va_list args;
    va_start(args, key);
    wchar16* result = msg_key_to_wstr_nva(dst, size, key, args);
    va_end(args);
    return result;
}

wchar16* msg_id_to_wstr_nva(wchar16* dst, int size, int id, va_list args) {
    // The reference is the address of the parameter, which lives until the call has returned.
    return msg_get_formatted_va(0, 1, dst, size, &id, args);
}

wchar16* msg_id_to_wstr_n(wchar16* dst, int size, int id, ...) {
    va_list args;
    va_start(args, id);
    wchar16* result = msg_id_to_wstr_nva(dst, size, id, args);
    va_end(args);
    return result;
}

wchar16* msg_id_to_wstr_n_full(wchar16* dst, int size, int id, ...) {
    va_list args;
    va_start(args, id);
    // The first 1 keeps the "|||" tail in the result, which is the difference from
    // msg_id_to_wstr_n.
    wchar16* result = msg_get_formatted_va(1, 1, dst, size, &id, args);
    va_end(args);
    return result;
}

wchar16* msg_key_to_wstr_va(wchar16* dst, const char* key, va_list args) {
    // No size is passed on by the caller, so `dst` must have room for 1040 units.
    return msg_key_to_wstr_nva(dst, kDefaultSize, key, args);
}

wchar16* msg_key_to_wstr(wchar16* dst, const char* key, ...) {
    va_list args;
    va_start(args, key);
    wchar16* result = msg_key_to_wstr_va(dst, key, args);
    va_end(args);
    return result;
}

wchar16* msg_id_to_wstr_va(wchar16* dst, int id, va_list args) {
    // As with the key variant, `dst` must have room for 1040 units.
    return msg_id_to_wstr_nva(dst, kDefaultSize, id, args);
}

wchar16* msg_id_to_wstr(wchar16* dst, int id, ...) {
    va_list args;
    va_start(args, id);
    wchar16* result = msg_id_to_wstr_va(dst, id, args);
    va_end(args);
    return result;
}

namespace {

// 780 units formatted, written as UTF-8: 0 written, -1 not.
int toFile(pfa* file, int by_id, const void* ref, va_list args) {
    wchar16 text[kFileSize];
    // A null file, a reference without text and a failed formatting all end in -1 before anything
    // is written.
    if (!file || !msg_get_formatted_va(0, by_id, text, kFileSize, ref, args))
        return -1;
    // Four bytes for each unit are ample: a single unit needs at most three, and a surrogate pair
    // four for its two.
    std::string narrow(static_cast<std::size_t>(wcs_len(text)) * 4 + 1, '\0');
    if (!wcs_to_utf8(narrow.data(), text))
        return -1;
    return pfa_fputs(file, narrow.c_str()) == 0 ? 0 : -1;
}

}  // namespace

int msg_key_to_pfa(pfa* file, const char* key, ...) {
    va_list args;
    va_start(args, key);
    const int result = toFile(file, 0, key, args);
    va_end(args);
    return result;
}

int msg_id_to_pfa(pfa* file, int id, ...) {
    va_list args;
    va_start(args, id);
    const int result = toFile(file, 1, &id, args);
    va_end(args);
    return result;
}

// ===========================================================================
// Display state (process-wide; written under the message-layer mutex, and by
// the display task on the main thread)
// ===========================================================================

namespace {

struct DisplayState {
    // The two switches are atomic because msg_enable, msg_disable and msg_set_trail change them
    // without taking the layer lock.
    std::atomic<int> enabled{1};
    std::atomic<int> trail{1};
    // Repeats are judged by this unformatted text, so the arguments play no part in the
    // comparison.
    wchar16 previous[kDisplaySize] = {};       // the last unformatted text
    wchar16 lastFormatted[kDisplaySize] = {};  // the last formatted text
    wchar16 current[kDisplaySize + 3] = {};    // the message on show
    // The pointer is replaced with each displayed message, and is null for one without a tail.
    wchar16* extra = nullptr;                  // its text after "|||", inside `current`
    std::atomic<int> misclassified{0};
    // This stays null until the application installs its function; msg_putwstr checks for that.
    msg_putwstr_fn output = nullptr;
    msg_hook_fn hook = nullptr;
};

DisplayState& state() {
    // The state is built at first use, so callers do not depend on the order in which static
    // objects are set up.
    static DisplayState s;
    return s;
}

// A function bound by name, looked up once (one bound later is not seen).
class BoundOnce {
public:
    // The pointer is kept, not the characters, so the name must outlive the object; the uses below
    // pass literals.
    explicit BoundOnce(const char* name) : mName(name) {}
    kdx_func get() {
        // Threads that arrive together wait for the first one's look-up. A name not bound at that
        // moment gives null from then on.
        std::call_once(mOnce, [this] {
            if (kdx_is_bound(mName))
                mFunction = kdx_call(mName);
        });
        return mFunction;
    }

private:
    const char* mName;
    std::once_flag mOnce;
    kdx_func mFunction = nullptr;
};

// Construction just stores the name. The look-up waits for the first get(), which gives the
// binding code time to run.
BoundOnce sStopAction("stop_action");
BoundOnce sBeep("ui_beep");
BoundOnce sTrailWriter("msg_put_in_trl");

std::atomic<int> sForbidVersionChecks{0};

void copyCut(wchar16* dst, const wchar16* src, int room) {
    // A null source counts as an empty text. `room` includes the terminator, which is written
    // separately because a bounded copy may fill the whole count.
    wcs_ncpy(dst, src ? src : u"", room - 1);
    dst[room - 1] = 0;
}

// The record handed to the main thread; copied whole by its queue.
struct DisplayTask {
    // The task head must stay the first member, because processMessage casts the task pointer back
    // to the whole record.
    task head;
    // The three pointers are heap copies that belong to the record; processMessage releases them
    // after the display.
    wchar16* formatted;
    wchar16* text;
    char* key;
    int msgClass;
    int id;
    int sameAsLast;
    // The padding brings the record up to the queue's task size. A new member must be subtracted
    // here as well.
    unsigned char pad[WT_TASK_SIZE - sizeof(task) - 3 * sizeof(void*) - 3 * sizeof(int)];
};
// A shorter record would let the queue copy bytes from beyond its end.
static_assert(sizeof(DisplayTask) >= WT_TASK_SIZE);

void processMessage(task* record) {
    auto* t = reinterpret_cast<DisplayTask*>(record);
    msg_display_ws_low(t->formatted, t->msgClass, t->text, t->key, t->id, t->sameAsLast, 1, 1);
    // The queue copied the pointers and not the texts, so this is the one place where the copies
    // made by displayLow are released.
    relmem(&t->formatted);
    relmem(&t->text);
    relmem(&t->key);
}

int displayLow(int by_id, const void* ref, va_list args) {
    DisplayState& s = state();
    // Look-up, formatting and the update of the repeat state share one lock, so two threads cannot
    // mix their messages. The result is 0 when the message was handed over or display is off, and
    // -1 without a text or when formatting fails.
    LayerLock lock;
    if (!s.enabled.load())
        return 0;
    int msgClass = -1;
    int id = -1;
    wchar16* text = nullptr;
    if (!msg_get_text(by_id, ref, &msgClass, &text, &id))
        return -1;
    // The current action is stopped once a text is known to exist, so a missing message does not
    // disturb it.
    if (kdx_func stop = sStopAction.get())
        stop();
    wchar16 formatted[kDisplaySize];
    if (msg_fmt_va(formatted, kDisplaySize, text, args) != 0)
        return -1;
    // The unformatted texts are compared, so "%s saved" counts as a repeat even with another file
    // name. An empty previous text also gives 1. The comparison must come before the copy below,
    // or each message would match itself.
    const int same = (!s.previous[0] || wcs_cmp(text, s.previous) == 0) ? 1 : 0;
    copyCut(s.previous, text, kDisplaySize);
    copyCut(s.lastFormatted, formatted, kDisplaySize);

    DisplayTask record{};
    record.head.func = processMessage;
    // The task may run after this function has returned, when the stack buffer is gone and the
    // look-up buffer may hold another text, so it gets its own copies.
    record.formatted = wcs_dup(formatted);
    record.text = wcs_dup(text);
    // For an identifier `ref` points to an int, not to characters, so there is no key to copy.
    record.key = by_id ? nullptr : mbs_dup(static_cast<const char*>(ref));
    record.msgClass = msgClass;
    record.id = id;
    record.sameAsLast = same;
    // The lock is released before the hand-over, so the application's output function does not run
    // while this thread holds the layer.
    lock.unlock();
    MainThread_do_task("process_message", &record.head, WT_TASK_ASYNC);
    return 0;
}

}  // namespace

// ===========================================================================
// Display
// ===========================================================================

int msg_display_ws_low(const wchar16* formatted, int msg_class, const wchar16* /*text*/,
                       const char* key, int id, int same_as_last, int to_trail, int /*ignored*/) {
    DisplayState& s = state();
    kdx_func trailWriter = sTrailWriter.get();
    // In this run mode the class tag is put in front, and the message is copied over the tag's
    // terminator.
    if (is_run_mode(RUN_MODE_MSG_CLASS_TAG)) {
        wchar16 tag[4];
        const int length = msg_class_tag(msg_class, tag);
        wcs_cpy(s.current, tag);
        copyCut(s.current + length, formatted, kDisplaySize + 1);
    } else {
        copyCut(s.current, formatted, kDisplaySize + 3);
    }
    // The cut must come before the output, so that the shown text ends at "|||" and msg_get_tail
    // finds the rest.
    s.extra = msg_cut_tail(s.current);
    // Both classes are shown as 'D'. With the misclassified option on, the message, key and
    // identifier are logged first. If the crash call returns, display goes on with 'D'.
    if (msg_class == 'L' || msg_class == 'D') {
        if (s.misclassified.load()) {
            dbg_err_order_debug("msg_display_ws_low", "%ws", s.current);
            dbg_err_order_debug("msg_display_ws_low", "%s", key ? key : "");
            dbg_err_order_debug("msg_display_ws_low", "%d", id);
            // Inside a host the installed exit function turns this into a report.
            dbg_err_crash("msg_display_ws_low", "Default or Label classification");
        }
        msg_class = 'D';
    }
    msg_putwstr(s.current, 0, msg_class, same_as_last);
    if (to_trail && s.trail.load() && trailWriter) {
        // The cut text and its tail are joined again for the trail: "Saved" and "details" are
        // written as "Saved [details]".
        if (s.extra) {
            const char* line = mbs_sprintf(nullptr, "%ws [%ws]", s.current, s.extra);
            std::u16string wide(std::strlen(line ? line : "") + 1, u'\0');
            wcs_from_utf8(wide.data(), line ? line : "");
            trailWriter(wide.c_str(), msg_class);
        } else {
            trailWriter(s.current, msg_class);
        }
    }
    return 1;
}

void msg_putwstr(const wchar16* text, int zero, int msg_class, int same_as_last) {
    // The pointer is read once into a local variable, so the test and the call use the same
    // function.
    if (msg_putwstr_fn output = state().output)
        output(text, zero, static_cast<char>(msg_class), same_as_last);
    else
        dbg_err_order_debug("msg_putwstr", "Function is NULL");
}

int msg_display_by_key_va(const char* key, va_list args) { return displayLow(0, key, args); }

int msg_display_by_key(const char* key, ...) {
    va_list args;
    va_start(args, key);
    const int result = msg_display_by_key_va(key, args);
    va_end(args);
    return result;
}

int msg_display_id_va(int id, va_list args) { return displayLow(1, &id, args); }

int msg_display_id(int id, ...) {
    va_list args;
    va_start(args, id);
    const int result = msg_display_id_va(id, args);
    va_end(args);
    return result;
}

// This takes an identifier, not a key, and does the same as msg_display_id.
int msg_display_key(int id, ...) {
    va_list args;
    va_start(args, id);
    const int result = msg_display_id_va(id, args);
    va_end(args);
    return result;
}

int msg_set_putwstr_func(msg_putwstr_fn function) {
    state().output = function;
    return 0;
}

int msg_set_hook(msg_hook_fn function) {
    state().hook = function;
    return 0;
}

// Without an installed hook the result is 0, which a hook may also return.
int msg_call_hook(void* p) { return state().hook ? state().hook(p) : 0; }

// The switches return their previous value, so a caller can put it back afterwards. While display
// is off, displayLow returns 0 without looking anything up.
int msg_set_trail(int on) { return state().trail.exchange(on); }
int msg_get_trail() { return state().trail.load(); }
int msg_disable() { return state().enabled.exchange(0); }
int msg_enable() { return state().enabled.exchange(1); }

void msg_remember_last() {
    LayerLock lock;
    // The formatted text takes the place of the unformatted one, so the next message counts as a
    // repeat just when its catalogue text equals what was last shown.
    wcs_cpy(state().previous, state().lastFormatted);
}

void msg_forget_last() {
    LayerLock lock;
    // With the previous text empty, displayLow passes 1 as `same_as_last` for the next message.
    state().previous[0] = 0;
}

// The pointer leads into the shared state, so its text changes with the next display.
const wchar16* msg_last_formatted() { return state().lastFormatted; }

void msg_clear_last_formatted() {
    LayerLock lock;
    state().lastFormatted[0] = 0;
}

const wchar16* msg_get_tail() { return state().extra; }

void msg_get_current(wchar16* out) {
    if (out)
        wcs_cpy(out, state().current);
}

int msg_read_misclassified_option() {
    const char* value = btk_getenv("KDX_CRASH_ON_MISCLASSIFIED_MSGS");
    // The first letter decides, so "Yes" and "y" switch the option on, while "1" or an unset
    // variable switches it off. The environment is read at this call, not at each display.
    state().misclassified.store(value && (value[0] == 'Y' || value[0] == 'y') ? 1 : 0);
    return state().misclassified.load();
}

void msg_redisplay_with_beep() {
    kdx_func stop = sStopAction.get();
    kdx_func beep = sBeep.get();
    if (stop)
        stop();
    // The message on show is sent again as class 'D' and marked as a repeat. Nothing goes to the
    // trail, and the texts used to detect repeats stay as they are.
    msg_putwstr(state().current, 0, 'D', 1);
    if (beep)
        beep();
}

int trl_forbid_version_checks(int on) { return sForbidVersionChecks.exchange(on); }
int trl_version_checks_forbidden() { return sForbidVersionChecks.load(); }
