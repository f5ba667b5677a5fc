// The core's signal numbers on Linux signals (see winshim/signals.h).
#include "winshim/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "winshim/syscall.h"

namespace winshim {
namespace {

// Core numbers index the two arrays below directly, so each number linuxSignal accepts must stay
// under this size.
constexpr int kSlots = 23;
// The handler the core installed per core number, read by the trampoline.
std::atomic<SignalHandler> gHandlers[kSlots];
// Per core number: 1 while the latest delivery came from the processor (a
// fault), 0 when it was sent (raise, kill).
std::atomic<int> gFromProcessor[kSlots];

// Reverse of linuxSignal by search. The alarm number is left out because it maps to 0, which is no
// Linux signal to be delivered.
int coreOf(int sig) {
    for (int c : {kCoreSigInt, kCoreSigIll, kCoreSigFpe, kCoreSigSegv, kCoreSigTerm, kCoreSigAbrt})
        if (linuxSignal(c) == sig)
            return c;
    return -1;
}

void trampoline(int sig, siginfo_t* info, void*) {
    const int core = coreOf(sig);
    if (core < 0)
        return;
    // Kernel-raised faults carry a positive si_code, while kill gives 0 and raise a negative one.
    // Stored before the handler runs, so the handler can already ask signalFromProcessor.
    gFromProcessor[core].store(info && info->si_code > 0 ? 1 : 0);
    SignalHandler h = gHandlers[core].load();
    if (h != SIG_DFL && h != SIG_IGN && h != SIG_ERR && h != nullptr)
        h(core);
}

}  // namespace

// Three kinds of answer: a positive Linux number, 0 for the alarm signal that lives only in
// gHandlers, and -1 for an unknown number. Callers test for both special values before any system
// call.
int linuxSignal(int coreSignal) {
    switch (coreSignal) {
        case kCoreSigInt:
            return SIGINT;
        case kCoreSigIll:
            return SIGILL;
        case kCoreSigFpe:
            return SIGFPE;
        case kCoreSigSegv:
            return SIGSEGV;
        case kCoreSigAlarm:
            return 0;
        case kCoreSigTerm:
            return SIGTERM;
        case kCoreSigAbrt:
            return SIGABRT;
        default:
            return -1;
    }
}

SignalHandler installSignal(int coreSignal, SignalHandler handler) {
    const int sig = linuxSignal(coreSignal);
    if (sig < 0 || handler == SIG_ERR) {
        errno = EINVAL;
        return SIG_ERR;
    }
    if (sig == 0)
        return gHandlers[coreSignal].exchange(handler ? handler : SIG_DFL);
    // Must be read before the store below: querySignal answers from the same slot and would
    // otherwise return the new handler.
    SignalHandler previous = querySignal(coreSignal);
    if (previous == SIG_ERR)
        return SIG_ERR;
    // Filled before sigaction, so the trampoline finds the handler from the first delivery on.
    gHandlers[coreSignal].store(handler);
    struct ::sigaction act;
    std::memset(&act, 0, sizeof act);
    sigemptyset(&act.sa_mask);
    if (handler == SIG_DFL || handler == SIG_IGN) {
        act.sa_handler = handler;
        act.sa_flags = SA_RESTART;
    } else {
        act.sa_sigaction = &trampoline;
        act.sa_flags = SA_RESTART | SA_SIGINFO;
    }
    if (sys::sigaction(sig, &act, nullptr) != 0)
        return SIG_ERR;
    return previous;
}

SignalHandler querySignal(int coreSignal) {
    const int sig = linuxSignal(coreSignal);
    if (sig < 0) {
        errno = EINVAL;
        return SIG_ERR;
    }
    if (sig == 0) {
        SignalHandler h = gHandlers[coreSignal].load();
        return h ? h : SIG_DFL;
    }
    struct ::sigaction old;
    std::memset(&old, 0, sizeof old);
    if (sys::sigaction(sig, nullptr, &old) != 0)
        return SIG_ERR;
    // The kernel only knows the trampoline, so the core's own handler is taken from its slot.
    if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction == &trampoline)
        return gHandlers[coreSignal].load();
    // SIG_DFL, SIG_IGN, or a handler someone else installed.
    return old.sa_handler;
}

int raiseSignal(int coreSignal) {
    const int sig = linuxSignal(coreSignal);
    if (sig < 0) {
        errno = EINVAL;
        return -1;
    }
    // The alarm signal is a plain synchronous call on this thread; with a default or ignored
    // handler it does nothing and still succeeds.
    if (sig == 0) {
        SignalHandler h = gHandlers[coreSignal].load();
        if (h && h != SIG_DFL && h != SIG_IGN)
            h(coreSignal);
        return 0;
    }
    return std::raise(sig);
}

bool signalFromProcessor(int coreSignal) {
    return coreSignal >= 0 && coreSignal < kSlots && gFromProcessor[coreSignal].load() != 0;
}

}  // namespace winshim
