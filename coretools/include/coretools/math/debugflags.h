#pragma once
// Area math: numbered debug flags: flag n (0 to 9999) reads DEBUG_FLAG_<n>, or the
// variable named after the flag, once, and can be set and toggled at run
// time. In the normal run mode every flag reads 0. The table is process-wide
// and unlocked (one thread); it keeps the first caller's name pointer, which
// must outlive it. Numbers outside 0 .. 9999 are refused (0, nothing stored
// or printed).

int get_debug_flag(int number, const char* name);
int set_debug_flag(int number, int value);  // the previous value (-1 for a fresh entry)
int toggle_debug_flag(int number);          // the previous value
int list_used_debug_flags();                // 0
int free_debug_flags();                     // 0
