// The signal layer: items and masks by table, install, restore, second
// install, query and raise of handler sets, each in a child process; the
// placeholder handler by table of signals with and without an exit function;
// sending; the debug handler stack.

#include "coretools/ctsignal.h"

#include "coretools/exit.h"
#include "coretools/netcheck.h"

#include "ct_reports.h"

#include "btk/xar.h"
#include "winshim/process.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Checks the signal functions by installing small handlers, raising signals and asking which
// handler is in place. The handler catcher leaves the number it received in gCaught, a type that
// may be written from a handler, and tests reset or compare it around a raise. Sequences that
// could end the process or disturb its handlers run in death-test children, where the exit code or
// the killing signal is the result. Tests that install handlers in the main process set them back
// to the default before they end.
volatile std::sig_atomic_t gCaught = 0;

void catcher(int sig) { gCaught = sig; }
// Does nothing; it only has to be a different address from catcher, so that a restored handler can
// be told from an installed one.
void other(int) {}

// Returns instead of ending the process. Having it registered is enough to change what the
// placeholder handler does.
int zerithExit(int) { return 0; }

// The handler-set sequence in a child: 0 when every step held, else the
// step's number.
int handlerSetSequence() {
    // The death test matches only stderr, so messages printed to stdout have to be sent there.
    cttest::stdoutToStderr();
    dbg_err_set_enabled(1);
    set_run_mode(7);
    // The two refused steps below report errors, and the sequence has to continue after them.
    dbg_err_set_crash_mode(0);
    // Two different starting handlers, so that the restore must bring back each signal's own one
    // and not a common value.
    sig_set_handler(2, other);
    sig_set_handler(11, SIG_DFL);
    const int signals[] = {2, 11};
    ctsu_set set{};
    // The name is left null on purpose; the next step checks the default name that takes its
    // place.
    if (!ctsu_init_signal_handlers(&set, signals, 2, catcher, nullptr))
        return 10;
    if (std::strcmp(set.items[0].name, "ctsu_set_signal_handlers") != 0)
        return 11;
    if (!ctsu_set_signal_handlers(&set))
        return 12;
    sig_item now{};
    if (sig_query_item(2, &now) != 0 || now.handler != catcher)
        return 13;
    if (sig_query_item(11, &now) != 0 || now.handler != catcher)
        return 14;
    // Querying changed nothing, and the handler runs on a raise.
    if (sig_raise(11) != 0 || gCaught != 11)
        return 15;
    // The refused call must not replace the saved handlers with the ones now in force. Step 18
    // confirms this by still finding other after the restore.
    if (ctsu_set_signal_handlers(&set) != 0)  // "Handlers already in use."
        return 16;
    if (!ctsu_restore_signal_handlers(&set))
        return 17;
    if (sig_query_item(2, &now) != 0 || now.handler != other)
        return 18;
    if (sig_query_item(11, &now) != 0 || now.handler != SIG_DFL)
        return 19;
    if (ctsu_restore_signal_handlers(&set) != 0)  // "Can't restore handlers twice."
        return 20;
    // A second install after the restore works again.
    if (!ctsu_set_signal_handlers(&set) || sig_query_item(2, &now) != 0 || now.handler != catcher ||
        !ctsu_restore_signal_handlers(&set))
        return 21;
    // The set holds three arrays, and the caller frees them once the handlers are restored.
    xar_free(&set.items);
    xar_free(&set.saved);
    xar_free(&set.installed);
    // The caller ends the child with _Exit, which does not flush stdio, so the messages could be
    // lost without this.
    std::fflush(nullptr);
    return 0;
}

}  // namespace

// A stored name holds at most 39 characters. For signal -1 the name is first cut to 27 so that the
// 11 of UNSUPPORTED fit behind it: the 30-character name loses its last three, the 26-character
// one loses nothing.
TEST(SignalItems, InitAndNamesByTable) {
    struct Case {
        int signal;
        const char* name;
        const char* stored;
    } cases[] = {
        {-1, "ctsu_set_signal_handlers", "ctsu_set_signal_handlersUNSUPPORTED"},
        {-1, "abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwxyz0UNSUPPORTED"},
        {-1, "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyzUNSUPPORTED"},
        {11, "reader", "reader"},
        {11, nullptr, ""},
        {2, "0123456789012345678901234567890123456789extra",
         "012345678901234567890123456789012345678"},
    };
    for (const Case& c : cases) {
        sig_item item;
        // Filled with a pattern so that a field the function fails to set does not pass as 0.
        std::memset(&item, 0x5A, sizeof item);
        const sig_mask_t delivery = 0x10;
        // The first mask pointer is the one for delivery, the second the one for installing. A
        // null pointer stands for an empty mask.
        ASSERT_EQ(sig_item_init(&item, c.signal, catcher, &delivery, nullptr, 3, c.name), 1);
        EXPECT_STREQ(item.name, c.stored);
        EXPECT_EQ(item.signal, c.signal);
        EXPECT_EQ(item.mask_on_delivery, 0x10u);
        EXPECT_EQ(item.mask_on_install, 0u);
        EXPECT_EQ(item.flags, 3);
    }
    EXPECT_EQ(sig_item_init(nullptr, 2, catcher, nullptr, nullptr, 0, "x"), 0);
    sig_item item;
    sig_item_init(&item, 8, catcher, nullptr, nullptr, 1, "n");
    // A reset clears the handler and the name but keeps the signal number.
    EXPECT_EQ(sig_item_reset(&item), 1);
    EXPECT_EQ(item.signal, 8);
    EXPECT_EQ(item.handler, nullptr);
    EXPECT_STREQ(item.name, "");
}

TEST(SignalMasks, Operations) {
    sig_mask_t mask = 0;
    // The mask has 32 bits and numbers wrap around: 33 shares its bit with 1. That is why 1 tests
    // as a member, and why removing 1 empties the mask.
    EXPECT_EQ(sig_mask_add(33, &mask), 1);
    EXPECT_EQ(sig_is_member(1, &mask), 1);
    EXPECT_EQ(sig_is_member(33, &mask), 1);
    EXPECT_EQ(sig_is_member(2, &mask), 0);
    EXPECT_EQ(sig_mask_del(1, &mask), 1);
    EXPECT_EQ(sig_mask_is_empty(&mask), 1);
    // A null mask is an error and not an empty mask, so the answer is 0.
    EXPECT_EQ(sig_mask_is_empty(nullptr), 0);
    EXPECT_EQ(sig_mask_fill(&mask), 1);
    EXPECT_EQ(mask, 0xFFFFFFFFu);
    sig_mask_t copy = 0;
    sig_mask_copy(&mask, &copy);
    EXPECT_EQ(copy, mask);
    // Success is 0 here, while sig_mask_fill and sig_mask_add answer 1.
    EXPECT_EQ(sig_empty_set(&mask), 0);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(sig_is_member(1, nullptr), 0);
    EXPECT_EQ(sig_mask_add(1, nullptr), 0);
    // Masks are not applied here, which counts as success.
    EXPECT_EQ(sig_set_mask(&copy, &mask), 1);
    EXPECT_EQ(sig_set_mask(nullptr, nullptr), 0);
    EXPECT_EQ(sig_get_mask(&mask), 1);
    EXPECT_EQ(sig_apply_mask(nullptr), 0);
    EXPECT_TRUE(sig_status_ok(4));
    EXPECT_FALSE(sig_status_ok(2));
}

TEST(SignalSets, InstallRestoreSecondInstallQueryAndRaiseInAChild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // On failure the exit code names the step, for example 18 if signal 2 did not get its old
    // handler back. The (.|\n)* lets other output stand between the two messages but keeps their
    // order.
    EXPECT_EXIT(std::_Exit(handlerSetSequence()), testing::ExitedWithCode(0),
                "ctsu_set_signal_handlers:  Handlers already in use.\n(.|\n)*"
                "ctsu_restore_signal_handlers:  Can't restore handlers twice.");
}

TEST(SignalSets, BadArguments) {
    ctsu_set set{};
    const int signals[] = {2};
    EXPECT_EQ(ctsu_init_signal_handlers(nullptr, signals, 1, catcher, "n"), 0);
    EXPECT_EQ(ctsu_init_signal_handlers(&set, nullptr, 1, catcher, "n"), 0);
    EXPECT_EQ(ctsu_init_signal_handlers(&set, signals, 0, catcher, "n"), 0);
    EXPECT_EQ(ctsu_set_signal_handlers(nullptr), 0);
    // The set is still zeroed, as no init succeeded, and both installing and restoring must turn
    // it down.
    EXPECT_EQ(ctsu_set_signal_handlers(&set), 0);
    EXPECT_EQ(ctsu_restore_signal_handlers(&set), 0);
}

TEST(SignalInstall, UnsupportedAndBadNumbers) {
    sig_item item, saved;
    sig_item_init(&item, -1, catcher, nullptr, nullptr, 0, "x");
    // Signal -1 stands for one this platform lacks. sig_install_item reports that as a status,
    // while sig_install counts it as success, so callers need not treat such signals apart.
    EXPECT_EQ(sig_install_item(&item, &saved), SIG_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(saved.signal, -1);
    EXPECT_EQ(sig_install(&item, &saved), 1);
    // The saved item carries -1 too, so restoring it is accepted in the same way.
    EXPECT_EQ(sig_restore(&saved), 1);
    EXPECT_EQ(sig_install_item(nullptr, &saved), SIG_STATUS_BAD_ARGS);
    EXPECT_EQ(sig_query_item(-1, &saved), SIG_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(sig_query_item(2, nullptr), SIG_STATUS_BAD_ARGS);
    EXPECT_EQ(sig_query_item(21, &saved), SIG_STATUS_SYSTEM_ERROR);
    sig_item_init(&item, 99, catcher, nullptr, nullptr, 0, "x");
    EXPECT_EQ(sig_install_item(&item, &saved), SIG_STATUS_SYSTEM_ERROR);
    EXPECT_EQ(sig_raise(-1), SIG_STATUS_NOT_SUPPORTED);
    // The same number 21 gives a system error when queried but an application error when raised.
    EXPECT_EQ(sig_raise(21), SIG_STATUS_APP_ERROR);
    EXPECT_EQ(sig_restore(nullptr), 0);
    EXPECT_EQ(sig_set_handler_once(catcher), nullptr);
}

TEST(SignalInstall, TerminationHandlersForInterruptAndTerminate) {
    set_termination_handlers(catcher);
    for (int sig : {2, 15}) {
        sig_item now{};
        EXPECT_EQ(sig_query_item(sig, &now), 0);
        EXPECT_EQ(now.handler, catcher) << sig;
    }
    // Cleared first, so that a value from an earlier raise cannot pass for this one. The handler
    // runs in the test process itself.
    gCaught = 0;
    EXPECT_EQ(sig_raise(15), 0);
    EXPECT_EQ(gCaught, 15);
    // Puts the default back, or an interrupt would no longer end the test program.
    set_termination_handlers(SIG_DFL);
    sig_item now{};
    EXPECT_EQ(sig_query_item(15, &now), 0);
    EXPECT_EQ(now.handler, SIG_DFL);
}

TEST(SignalInstall, TheAlarmGoesThroughItsWrapper) {
    gCaught = 0;
    sig_item item, saved;
    sig_item_init(&item, 14, catcher, nullptr, nullptr, 0, "alarm");
    ASSERT_EQ(sig_install(&item, &saved), 1);
    EXPECT_EQ(signal_with_alarm(14, catcher), catcher);
    EXPECT_EQ(sig_raise(14), 0);
    EXPECT_EQ(gCaught, 14);
    // The alarm's wrapper answers the handler it stored, so that is what the
    // item saved.
    EXPECT_EQ(saved.handler, catcher);
    // Restoring puts catcher back, because that is what was saved, so the default has to be set by
    // hand below.
    EXPECT_EQ(sig_restore(&saved), 1);
    sig_item now{};
    EXPECT_EQ(sig_query_item(14, &now), 0);
    EXPECT_EQ(now.handler, catcher);
    signal_with_alarm(14, SIG_DFL);
    EXPECT_EQ(sig_query_item(14, &now), 0);
    EXPECT_EQ(now.handler, SIG_DFL);
}

TEST(SignalPlaceholder, ByTableOfSignalsWithAndWithoutExitFunction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string line = "signal handler code should be executed here \n";
    for (int core : {2, 4, 8, 11, 15, 22}) {
        // The layer uses the Windows number 22 for abort, while the kernel reports the system's
        // own SIGABRT. The other numbers in the list are the same on both sides.
        const int native = core == 22 ? SIGABRT : core;
        // Without an exit function the process ends by the signal.
        EXPECT_EXIT(
            {
                sig_set_handler(core, sig_placeholder_handler);
                sig_raise(core);
                std::_Exit(0);
            },
            testing::KilledBySignal(native), line)
            << core;
        // With one it reports and goes on.
        EXPECT_EXIT(
            {
                set_zerith_exit_func(zerithExit);
                sig_set_handler(core, sig_placeholder_handler);
                sig_raise(core);
                std::fprintf(stderr, "went on\n");
                std::_Exit(3);
            },
            testing::ExitedWithCode(3), line + "went on\n")
            << core;
    }
}

TEST(SignalPlaceholder, AProcessorFaultTakesTheDefaultActionEvenWithAnExitFunction) {
    // Unlike a raised signal, a fault cannot be passed over: on return from the handler the same
    // write would run and fault again. The process therefore has to end by the signal although an
    // exit function is set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            set_zerith_exit_func(zerithExit);
            sig_set_handler(11, sig_placeholder_handler);
            // A page without access: the write faults in the processor.
            void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(page) = 1;
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "signal handler code should be executed here");
}

TEST(SignalSend, StatusesAndLines) {
    cttest::CapturedOutput out;
    // A thread record without a handle, enough to reach the answers below without a real process.
    subproc record{SUBPROC_THREAD, 1, nullptr};
    EXPECT_EQ(sig_send(&record, 2), 1);
    EXPECT_EQ(out.take(), "SENDING SIGNAL : Signal number : 2\nOPERATION NOT SUPPORTED\n");
    EXPECT_EQ(sig_send(nullptr, 15), 0);
    EXPECT_EQ(out.take(), "SENDING SIGNAL : Signal number : 15\nBAD ARGS\n");
    EXPECT_EQ(sig_send(&record, 15), 0);  // a thread cannot be ended
    EXPECT_EQ(out.take(), "SENDING SIGNAL : Signal number : 15\nSYSTEM ERROR\n");
    // The number -1 counts as success and prints only the first line, with no status after it.
    EXPECT_EQ(sig_send(&record, -1), 1);
    EXPECT_EQ(out.take(), "SENDING SIGNAL : Signal number : -1\n");
    // Raising -1 prints nothing at all, so the output checked below belongs to the call with 21
    // alone.
    EXPECT_EQ(raise_signal_verbose(-1), 0);
    EXPECT_EQ(raise_signal_verbose(21), 0);
    EXPECT_EQ(out.take(), "RAISING SIGNAL : Signal number : 21\nAPPLICATION ERROR\n");
    EXPECT_EQ(raise_signal(21), 3);
}

TEST(SignalSend, KillEndsAChildProcess) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // A writable array, because CreateProcessA takes the command line as a non-const pointer.
    // Thirty seconds is long enough for the child to be still running when it is killed.
    char line[] = "/bin/sleep 30";
    ASSERT_TRUE(
        CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    // The process handle goes into the record, so only the thread handle is closed here.
    subproc* record = make_subproc(SUBPROC_PROCESS, static_cast<int>(pi.dwProcessId), pi.hProcess);
    // Signal 2 is turned down and the child lives on, which leaves it for the next call to end.
    EXPECT_EQ(sig_kill(record, 2), SIG_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(sig_kill(record, 15), SIG_STATUS_DONE);
    int code = 0;
    EXPECT_EQ(kdx_wait_for_subproc(1, &record, &code), 0);
    EXPECT_EQ(subproc_running(record), 0);
    free_subproc(&record);
}

TEST(SignalStack, PushPopAndLimits) {
    cttest::CapturedOutput out;
    EXPECT_EQ(sigstack_init(), 1);
    sig_item item;
    sig_item_init(&item, 8, catcher, nullptr, nullptr, 0, "s");
    EXPECT_EQ(sigstack_top(8), 0);
    sig_item* below = nullptr;
    // Popping at level 0 answers 3 and prints a message. The output is taken at once so that it
    // does not mix with the overflow message later.
    EXPECT_EQ(sigstack_pop(8, &below), 3);
    EXPECT_EQ(out.take(), "EXHAUSTED DEBUG SIGNAL HANDLER STACK\n");
    for (int i = 0; i < MAX_SIGSTACK_SIZE; ++i)
        ASSERT_EQ(sigstack_push(&item), 0) << i;
    EXPECT_EQ(sigstack_top(8), 19);
    // One push beyond the limit is refused, and the next pop still works from level 19 down to 18.
    EXPECT_EQ(sigstack_push(&item), 3);
    EXPECT_EQ(out.take(),
              "EXCEEDED DEBUG SIGNAL HANDLER STACK\nINCREASE THE VALUE OF MAX_SIGSTACK_SIZE \n");
    EXPECT_EQ(sigstack_pop(8, &below), 0);
    ASSERT_NE(below, nullptr);
    EXPECT_EQ(below->handler, catcher);
    EXPECT_EQ(sigstack_top(8), 18);
    while (sigstack_top(8) > 0)
        ASSERT_EQ(sigstack_pop(8, &below), 0);
    EXPECT_EQ(sigstack_pop(8, &below), 3);
    EXPECT_EQ(sigstack_pop(8, nullptr), 1);
    EXPECT_EQ(sigstack_push(nullptr), 1);
    sig_mask_t mask = 0x2a;
    // Drops the message of the refused pop above, so that only the printed mask is compared. The
    // mask is printed in hex without a line end.
    out.take();
    sig_print_mask(&mask);
    EXPECT_EQ(out.take(), "0x2a");
}
