// The computer name and the signal wrapper, before the network-check module is built.

#include "coretools/netcheck.h"

#include "btk/uwin.h"
#include "winshim/signals.h"

int get_computer_name_raw(char* buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    DWORD bytes = static_cast<DWORD>(size);
    return uGetComputerName(buffer, &bytes);
}

// The alarm's handler is stored (and answered) without a timer until the alarm emulation is
// built; other signals go to the core's mapping.
alarm_handler_fn signal_with_alarm(int sig, alarm_handler_fn handler) {
    if (sig == winshim::kCoreSigAlarm) {
        winshim::installSignal(sig, handler);
        return handler;
    }
    return winshim::installSignal(sig, handler);
}
