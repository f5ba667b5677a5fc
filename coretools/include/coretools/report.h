#pragma once
// Area runtime: error, information and fatal-error reporters.
//
// Every call passes the reporting function's own name first and a format of
// the core's formatter (mbs_vsprintf, which takes %ws for UTF-16 text) second.
//
//   family               prints when                            may crash
//   dbg_err_crash        diagnostics enabled; the message only  in non-normal
//                        outside the normal run                 runs (decided once)
//   dbg_err_order_debug  diagnostics enabled, run not normal    no
//   dbg_err_info         run not normal                         no
//   log_fatal_error,     error log flag set (banner entries in  fatal ones, with
//   log_level_error,     the error log file, or standard error) the fatal-error
//   log_info_message                                            crash flag
//
// A normal run with the default flags prints nothing and never crashes. A
// report of a family raised while one of the same family is being written
// (nested or from another thread) is dropped by dbg_err_crash and the
// banners; the order-debug and info reporters may nest.
//
// crash() ends the process unless the embedding application has installed an
// exit function (set_zerith_exit_func, exit.h): then it prints, runs the exit
// callbacks once and returns 0, and so does every fatal point that calls it.

#include "coretools/cttypes.h"

#include <cstdarg>

using dbg_err_crash_hook_fn = int (*)(const char* name, const char* message);
using show_message_box_hook_fn = int (*)(const char* title, const char* text);
using display_message_hook_fn = void (*)(const wchar16* text, int kind);
using fatal_error_hook_fn = int (*)(const char* name);

// ===========================================================================
// Reporters. The _va twins take the format as the first element of `args`.
// ===========================================================================

int dbg_err_crash(const char* name, const char* format, ...);        // 1 ran; 0 off or re-entered
int dbg_err_order_debug(const char* name, const char* format, ...);  // 1 when enabled
int dbg_err_info(const char* name, const char* format, ...);         // 1 when the run is not normal
int dbg_err_crash_va(const char* name, va_list args);
int dbg_err_order_debug_va(const char* name, va_list args);
int dbg_err_info_va(const char* name, va_list args);
// Kind 0 crash, 1 order-debug, 2 info; nothing in a normal run. Always 0.
int dbg_err_report_va(int kind, const char* name, va_list args);
int report_unimplemented_case(const char* name);  // reports; 13

void log_fatal_error(const char* name, const char* format, ...);
void log_level_error(const char* name, char level_letter, const char* format, ...);
void log_info_message(const char* name, const char* format, ...);

int crash();

// ===========================================================================
// Settings
// ===========================================================================

int dbg_err_set_enabled(int on);  // 0
int dbg_err_is_enabled();
int dbg_err_set_crash_mode(int mode);  // 0; 0 never crash, 1 crash
dbg_err_crash_hook_fn dbg_err_set_crash_hook(dbg_err_crash_hook_fn hook);  // the previous one

void set_show_message_box_hook(show_message_box_hook_fn hook);
void set_display_message_hook(display_message_hook_fn hook);
int show_message_box(const char* title, const char* text);  // 0 without a hook
void display_message_w(const wchar16* text, int kind);

int set_auto_traceback_flag(int on);  // the previous one
int get_auto_traceback_flag();        // set once ALLOW_CRASH is in the environment
void set_crash_by_signal(int on);
void set_error_log_flag(int on);
void set_fatal_crash_flag(int on);
void set_fatal_error_hook(fatal_error_hook_fn hook);
void set_error_log_file(const char* name);  // at most 259 characters kept

void set_traceback_name(const char* name, int option);
const char* get_traceback_log_name();
