#pragma once
// Area runtime: raw printing through the spooler, the alarm emulation and the
// network configuration check, and the computer name.

#include "winshim/types.h"

using alarm_handler_fn = void (*)(int);

// The computer name (at most size bytes with the terminator); the system
// call's result (non-zero on success).
int get_computer_name_raw(char* buffer, int size);

// ---------------------------------------------------------------- printing
constexpr int PRINTER_NAME_MAX = 255;
// The default printer from the profile's [windows] "device" entry: 1 with the
// text before its first ','; 0 with an empty name when there is none.
int get_default_printer(char* name_out);  // name_out: 256 bytes
int WIN32_open_printer(const char* printer, const char* document_name, HANDLE* printer_ref);
int WIN32_write_printer(HANDLE* printer_ref, const void* data, int length);  // bytes, or -1
int WIN32_close_printer(HANDLE* printer_ref);

// ---------------------------------------------------------------- alarm emulation
constexpr int ALARM_SIGNAL = 14;
constexpr int ALARM_HANDLER_ARGUMENT = 10;  // what the timer passes to the handler
// Installs a handler for a core signal number. 14 (the alarm) is kept by the emulation, which
// answers the handler it stored; other signals answer the previous handler, or SIG_ERR.
alarm_handler_fn signal_with_alarm(int sig, alarm_handler_fn handler);
// A timer thread calls the stored alarm handler after `seconds`, unless the
// alarm is cancelled first (the wait wakes at once). One alarm at a time: a new
// start cancels a pending one. 0.
int alarm_start(int seconds);
void alarm_cancel();
int alarm_pending();  // 1 while an alarm waits

// ---------------------------------------------------------------- network check
enum network_problem : int {
    NET_HOST_UNRESOLVED = 1,
    NET_NO_GATEWAY = 2,
    NET_NAME_UNREADABLE = 4,
    NET_NAME_MISMATCH = 8,
    NET_NAME_BAD_CHAR = 16,
    NET_SERVICE_STOPPED = 32,
    NET_LANA_MAP = 64,
    NET_LMHOSTS_STOPPED = 128,
    NET_SOCKETS = 256,
};
void network_flags_set(int bits);   // 0 clears, others are or-ed in
int network_flags_test(int bits);   // 1 when all are set
int check_network_configuration();  // 1 no problem found
void network_check_nothing();
