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

// ---------------------------------------------------------------- the numbers
// Every run mode and debug number the core reads, with the area that reads
// it; a module asks for its number by name. A module's header may keep its
// own name for its number as an alias of the one here.
//   name = value                                 area: what it switches on
constexpr int RUN_MODE_NORMAL = 0;                // all: no traces, reporters silent
constexpr int RUN_MODE_DEBUG = -1;                // runtime: set_debug_mode; no module's number
constexpr int RUN_MODE_EXTRA_REGTEST = -151;      // runtime, ugc: a regression run as an extra
                                                  // number (settings' redirection, no dialog,
                                                  // CR LF repair reported, reads unprotected)
constexpr int RUN_MODE_NO_EXACT_DOUBLES = -4847;  // ugc: new output files without exact doubles
constexpr int RUN_MODE_NO_FIELD_MODE = -5264;     // ugc: new output files without field mode or
                                                  // exact doubles; no "No ID." report
constexpr int RUN_MODE_REGRESSION_A = 9029;       // runtime, text, ugc: regression run modes
constexpr int RUN_MODE_REGRESSION_B = 9129;       //   (missing translations reported, the
constexpr int RUN_MODE_REGRESSION_C = 9229;       //   CR LF repair fails, no delays)
constexpr int RUN_MODE_REGRESSION_D = 9329;
constexpr int RUN_MODE_SINGLE_STEP_A = 1111;      // runtime: single-step run modes, refused in
constexpr int RUN_MODE_SINGLE_STEP_B = 2222;      //   a regression run
constexpr int RUN_MODE_SHOW_PICKS = 1112;         // runtime: get_show_picks_mode
constexpr int RUN_MODE_UNBOUND_WARNINGS = 4321;   // runtime: kdx_call warns of unbound names
constexpr int RUN_MODE_COMMAND_TRACE = 98765;     // runtime: Dcl_com echoes its command
constexpr int RUN_MODE_DELAY_HUNDREDTHS = 73;     // runtime: spg_delay counts hundredths
constexpr int RUN_MODE_HOST_TRACE = 3985241;      // runtime: host-name cache traces
constexpr int RUN_MODE_FILE_TRACE = 9998;         // pfa, runtime: file records, location
                                                  // methods, versions, compression
constexpr int RUN_MODE_HINTS_TRACE = 7324468;     // pfa: content hints
constexpr int RUN_MODE_BROWSER_HOOKS = 58467;     // pfa, text: the browser's traces and hooks
constexpr int RUN_MODE_MENU_SCAN_DUMP = 58460;    // text: dump every scanned folder list
constexpr int RUN_MODE_WRAPPER_TRACE = 57168;     // pfa: the wrapper location
constexpr int RUN_MODE_NETDIR_TRACE = 354732724;  // pfa: network directory freshness
constexpr int RUN_MODE_TEXT_TRACE = 1958;         // text: message database, search-path traces
constexpr int RUN_MODE_MSG_CLASS_TAG = 674257;    // text: the current message keeps its class tag
constexpr int RUN_MODE_MSG_KEY_CLASS_TAG = 6742571;  // text: a looked-up message gets its class tag
constexpr int RUN_MODE_MSG_PSEUDO = 744;             // text: messages pseudo-translated
constexpr int RUN_MODE_MSG_HASH_MARK = 43;           // text: messages marked "hash-based_"
constexpr int RUN_MODE_MSG_STYLE_3 = 1010;           // text: messages formatted in style 3
constexpr int RUN_MODE_UNI_TRACE = 8642633;          // text: Unicode table traces and dumps
constexpr int RUN_MODE_UGC_TRACE = 2000;             // ugc, pfa: stream, table-of-contents and
                                                     // tag information reports
constexpr int RUN_MODE_DBMSOP_TRACE = 3267;          // ugc: dbmsop_info_init traces its record
constexpr int RUN_MODE_DBMSOP_COMPARE = 253;         // ugc: comp_d_name prints each comparison
constexpr int RUN_MODE_STRUCT_COMPARE = 8423433;     // ugc: structure comparison trace
constexpr int RUN_MODE_MATH_CHECKS = 67846;          // math: least-squares orthonormality check
constexpr int RUN_MODE_QUARTIC_TEST_A = 26254;       // math: the quartic solver's self-tests
constexpr int RUN_MODE_QUARTIC_TEST_B = 83784;

// Regression run modes are the four RUN_MODE_REGRESSION_*; single-step run
// modes (1111, 2222) are refused during a regression run unless
// ALLOW_SINGLE_STEP is "YES".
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
