#pragma once
// Area runtime: session logger: a status record handed to an external logger program at
// the start and end of a session. Nothing happens until it is initialised.

// Kinds: 0 session start, 1 normal end, 2 crash, 3 status 3, 5 error end.
const char* session_logger_update_status(int kind);  // null when not initialised
void session_logger_launch(int kind);
