#pragma once
// Area runtime: machine identity and the alarm emulation's signal wrapper.

using alarm_handler_fn = void (*)(int);

// The computer name (at most size bytes with the terminator); the system
// call's result (non-zero on success).
int get_computer_name_raw(char* buffer, int size);

// Installs a handler for a core signal number. 14 (the alarm) is kept by the emulation, which
// answers the handler it stored; other signals answer the previous handler, or SIG_ERR.
alarm_handler_fn signal_with_alarm(int sig, alarm_handler_fn handler);
