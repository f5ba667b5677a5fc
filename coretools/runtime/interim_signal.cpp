// Raising a signal over the C runtime, before the signal layer is built.

#include "coretools/ctsignal.h"

#include "coretools/spg.h"

#include "btk/format.h"

#include <csignal>

namespace {

// The core numbers signals as the Windows C runtime does; only SIGABRT (22)
// differs from the numbers here, and SIGBREAK (21) has no counterpart.
int systemSignal(int sig) {
    switch (sig) {
        case 22:
            return SIGABRT;
        case 21:
            return -1;
        default:
            return sig;
    }
}

}  // namespace

int raise_signal(int sig) {
    const int native = systemSignal(sig);
    if (native <= 0 || native >= NSIG)
        return 3;
    return std::raise(native) == 0 ? 0 : 3;
}

int raise_signal_verbose(int sig) {
    if (sig == -1)
        return 0;
    FILE* err = btk_get_stderr();
    spg_fprintf(err, "RAISING SIGNAL : Signal number : %d\n", sig);
    switch (raise_signal(sig)) {
        case 0:
            spg_fprintf(err, "Raised Signal number : %d\n", sig);
            return 1;
        case 1:
            spg_fprintf(err, "BAD ARGS\n");
            return 0;
        case 2:
            spg_fprintf(err, "SYSTEM ERROR\n");
            return 0;
        case 3:
            spg_fprintf(err, "APPLICATION ERROR\n");
            return 0;
        case 4:
            spg_fprintf(err, "OPERATION NOT SUPPORTED\n");
            return 1;
        default:
            return 0;
    }
}
