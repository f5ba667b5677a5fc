#pragma once
// Comm-log lines written by the queues and the dispatcher.
//
// Interim: the lines are dropped until the comm log's writer is linked in
// here; the call sites already say what each line is.

#include <string_view>

inline void vcCommLog(std::string_view line) { (void)line; }
