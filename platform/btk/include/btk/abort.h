#pragma once
// The base library's fatal-error report.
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
