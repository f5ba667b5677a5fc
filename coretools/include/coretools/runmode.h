#pragma once
// Area runtime: run mode and debug numbers.
//
// Run mode 0 is a normal run; any other value switches the information
// reporters on, and particular values (debug numbers, chosen freely by each
// module) switch on one module's traces: the module asks is_run_mode(n) with
// its own number. Further numbers can be active beside the run mode.
//
// The run mode is meant to be set once at start-up, before other threads run;
// the extra numbers must not change while other threads test them.

// Regression run modes 9029, 9129, 9229, 9329; single-step run modes 1111
// and 2222, refused during a regression run unless ALLOW_SINGLE_STEP is "YES".
int get_run_mode();
int is_run_mode(int n);  // the run mode or an extra number
int is_normal_run_mode();
int is_regression_run_mode();
int set_run_mode(int n);         // answers the previous run mode; a refused change changes nothing
int add_debug_number(int n);     // 0; duplicates allowed
int remove_debug_number(int n);  // 0; removes every occurrence
int free_debug_numbers();        // 0
int can_change_run_mode(int n);
// Switches the error log, crash-by-signal and fatal-error crash flags, the
// arrays' forced moves and the run mode (-1 on, 0 off) together; answers the
// previous run mode.
int set_debug_mode(int on);
int get_show_picks_mode();
