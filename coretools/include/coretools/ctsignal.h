#pragma once
// Area runtime: raising signals (the C runtime's numbering of the Windows original: 2 INT,
// 4 ILL, 8 FPE, 11 SEGV, 15 TERM, 22 ABRT).

int raise_signal(int sig);  // 0 raised; 3 the C runtime refused
// Prints what it does to standard error; 1 when the signal was raised (or
// raising is not supported), 0 otherwise, and 0 for -1 without doing anything.
int raise_signal_verbose(int sig);
