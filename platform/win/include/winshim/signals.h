// winshim/signals.h: the C runtime's signal numbers on Linux signals.
//
// The core uses the Windows C runtime's numbers: 2 SIGINT, 4 SIGILL, 8 SIGFPE,
// 11 SIGSEGV, 14 the alarm, 15 SIGTERM, 21 SIGBREAK, 22 SIGABRT. They map to
// the Linux signals of the same meaning; 21 has none (unsupported). 14 never
// becomes the real SIGALRM: its handler is kept here and called by raiseSignal
// (the core's alarm emulation raises it), so no timer signal of the host is
// touched. Handlers are installed with sigaction (the call table's entry) and
// receive the core's number.
#pragma once

namespace winshim {

using SignalHandler = void (*)(int);

constexpr int kCoreSigInt = 2;
constexpr int kCoreSigIll = 4;
constexpr int kCoreSigFpe = 8;
constexpr int kCoreSigSegv = 11;
constexpr int kCoreSigAlarm = 14;
constexpr int kCoreSigTerm = 15;
constexpr int kCoreSigBreak = 21;
constexpr int kCoreSigAbrt = 22;

// The Linux signal for a core number: 0 for the emulated alarm (14), -1 for a
// number without one (21 and any unknown number).
int linuxSignal(int coreSignal);
// Installs `handler` (or SIG_DFL / SIG_IGN) for a core signal; answers the
// previous handler, or SIG_ERR with errno EINVAL for an unsupported number.
SignalHandler installSignal(int coreSignal, SignalHandler handler);
// The handler now installed, without changing it; SIG_ERR for unsupported.
SignalHandler querySignal(int coreSignal);
// Raises a core signal in this process: 0 when delivered, -1 (errno EINVAL)
// for an unsupported number. 14 calls its handler directly (nothing when it
// is SIG_DFL or SIG_IGN).
int raiseSignal(int coreSignal);
// Inside a handler installed here: whether the signal being handled was
// delivered by the processor (a fault such as a bad address, si_code > 0)
// rather than sent. Async-signal-safe.
bool signalFromProcessor(int coreSignal);

}  // namespace winshim
