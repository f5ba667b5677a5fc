// The session logger's calls in the exit sequence, before the logger is
// built: it is never initialised, so both do nothing.

#include "coretools/logger.h"

const char* session_logger_update_status(int) { return nullptr; }

void session_logger_launch(int) {}
