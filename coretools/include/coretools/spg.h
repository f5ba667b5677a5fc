#pragma once
// Area runtime: console printing: every core module prints through these two instead of the
// C runtime's printf family. At each call they choose the target: the
// redirection file, an attached debugger, or the standard stream.
//
//   redirection on    standard output (and standard error given to
//                     spg_fprintf) go to "std.out" / "std.err" (or the names
//                     set), created anew by the first write of the process
//   debugger present  standard output (and standard error) go to the
//                     debugger, cut at 4,095 bytes; the call answers 0
//   otherwise         the standard stream
//
// Every text is flushed at once. The format language is the base library's
// (btk/format.h).

#include <cstdio>

int spg_set_output_redirect(int on);  // answers `on`
// Switch redirection on; a non-null name replaces the file name (its first
// 259 characters). A file already open stays the target.
int spg_redirect_stdout(const char* name);
int spg_redirect_stderr(const char* name);

// The characters written; 0 when the text went to a debugger; -1 when the
// redirection file cannot be opened (the next call tries again).
int spg_printf(const char* format, ...);
// `stream` is a base-library stream (btk_get_stdout, btk_get_stderr or one it
// opened); only standard error is ever redirected or sent to a debugger.
int spg_fprintf(FILE* stream, const char* format, ...);
