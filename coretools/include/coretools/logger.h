#pragma once
// Area runtime: session logger: a status record handed to an external logger program at
// the start and end of a session. Nothing happens until it is initialised.
//
// The logger is started detached with an argument vector whose values pass
// whole (a quote in a value moves no argument boundary), for every kind: the
// session is never replaced by it. Empty arguments (trail and trace when off)
// are left out, as the logger's command line carried nothing there.

#include "coretools/cttypes.h"

// Kinds: 0 session start, 1 normal end, 2 crash, 3 status 3, 4 nothing, 5 error end.
enum session_logger_kind : int {
    LOGGER_KIND_START = 0,
    LOGGER_KIND_END = 1,
    LOGGER_KIND_CRASH = 2,
    LOGGER_KIND_STATUS = 3,
    LOGGER_KIND_NONE = 4,
    LOGGER_KIND_ERROR = 5,
};
constexpr int LOGGER_VALUE_MAX = 259;  // characters of a field's value
constexpr int LOGGER_URL_MAX = 260;    // units of the stored URL
constexpr int LOGGER_ARGS = 11;        // positions 0..10 of the vector
// The service's address when none is given (session_logger_start).
constexpr const char16_t* LOGGER_DEFAULT_URL = u"http://localhost/cgi-bin/zerith_session_cgi";

int session_logger_init(const wchar16* url);  // 1 ready, 0 not (reported)
int session_logger_start();
int session_logger_is_active();
const wchar16* session_logger_get_url_w();
const char* session_logger_update_status(
    int kind);  // the language field; null when not initialised
void session_logger_launch(int kind);
void session_logger_report_start();
void session_logger_launch_exec();

void session_logger_set_version(const char* version, const char* date_code);
void session_logger_set_idle(int idle);
void session_logger_set_trail(const char* trail);
void session_logger_set_trace(const char* trace);
int session_logger_set_trail_flag(int on);  // the previous value
int session_logger_set_trace_flag(int on);
int session_logger_get_trail_flag();
int session_logger_get_trace_flag();
void session_logger_set_status_a(int value);  // the first non-zero value sticks
void session_logger_set_status_b(int value);
void session_logger_mark();  // status flag C

// The vector the next launch would pass (positions 0..10 as texts, empty ones
// included), for tests and diagnostics.
int session_logger_argument(int position, char* out, int size);
// Forgets the initialisation and every setting (tests).
void session_logger_reset();
