#pragma once
// The base library's fatal-error report and its trap.
//
// `_btkAbort` hands (text, source file, line) to the installed handler. The
// default handler writes the three to standard error and calls std::abort().
// Tests install a handler that records and returns; callers must then carry on
// with the placeholder result their contract gives, so both paths are real.

#include <functional>

using btkAbortHandler = std::function<void(const char* text, const char* file, int line)>;

// Installs `handler` (an empty one restores the default) and answers the
// handler it replaces.
btkAbortHandler btkSetAbortHandler(btkAbortHandler handler);

void _btkAbort(const char* text, const char* file, int line);

#define BTK_ABORT(text) _btkAbort((text), __FILE__, __LINE__)

// The trap: `trp_execute` hands its code to the installed trap handler. The
// default handler reports "trap %d raised" through err_crash (mem.h) and
// returns; a trap never ends the process. Callers carry on after it.
using btkTrapHandler = std::function<void(int code)>;
btkTrapHandler btkSetTrapHandler(btkTrapHandler handler);  // answers the previous one
void trp_execute(int code);
