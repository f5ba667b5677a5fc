#pragma once
// Area runtime: command execution: operating-system commands run through the
// interpreter named by COMSPEC, directly as programs, through a temporary batch
// file or the base library's runners, waited for or left in the background.
//
// A command is the caller's text as written: it reaches the base library's
// runners or the stand-in interpreter, which split it into an argument vector
// and start no shell, so "&", "|", ">", quotes and "%X%" start no second program
// and expand nothing. Names the core puts into a line itself (a batch file, the
// version check's arguments) go in quoted as single arguments. Without COMSPEC
// the interpreter starters start nothing and answer 0.
//
// Line ends: a command holding one runs through a batch file, each line as its
// own program. kdx_exec_command, kdx_system_call and kdx_system_call_any run
// the line ends their caller writes into the format, and refuse a command into
// which a formatted argument brings one (answered as a bad format: -1, or 100
// with *status -1, reported by log_fatal_error with the command), so that a
// name never starts a second program. kdx_system_script_call, Dcl_com and
// run_batch_command run their text line by line: that is their job, and their
// callers pass only lines they mean to run.

#include "coretools/ctstatus.h"
#include "coretools/runmode.h"

#include <cstdarg>

struct subproc;

constexpr int CMD_BUFFER_SIZE = 2048;  // formatted commands: at most 2,046 characters
constexpr int CMD_MAX_LENGTH = CMD_BUFFER_SIZE - 2;
constexpr int CMD_ARGV_MAX = 32;  // entries of a split command, the null included
constexpr int CMD_ARGV_BUFFER_SIZE = 2078;
constexpr int CMD_BATCH_OBJ_TYPE = 31200;                   // the batch-script object type
constexpr int CMD_STATUS_FAILED = CT_E_FAILED;              // kdx_system_call's failure answer
constexpr int CMD_RUN_MODE_TRACE = RUN_MODE_COMMAND_TRACE;  // Dcl_com prints its command

// Modes of kdx_exec_command and kdx_system_call.
enum cmd_mode : int { CMD_MODE_WAIT = 0, CMD_MODE_BACKGROUND = 2 };

using command_hook_fn = void (*)();

void set_before_command_hook(command_hook_fn hook);  // null: the do-nothing hook
void set_after_command_hook(command_hook_fn hook);
void call_before_command_hook();
void call_after_command_hook();

// ---------------------------------------------------------------- formatting entry points
int kdx_exec_command(int mode, const char* format, ...);
int kdx_system_call(int* status, int mode, const char* format, ...);
int kdx_system_script_call(int mode, const char* format, ...);
int kdx_exec_background_shell(const char* format, ...);
void* kdx_exec_background_shell_handle(const char* format, ...);
int kdx_start_background_process(const char* format, ...);
int kdx_exec_command_new(int wait, const char* format, ...);
int kdx_exec_command_new_ex(int wait, int via_shell, int no_hide, int in_tmp, unsigned* exit_code,
                            const char* format, ...);
int kdx_system_call_any(int* status, int mode, const char* format, ...);
int Dcl_com(const char* command);
// The common runner: $NAME rewriting, program-path quoting, the hooks, the
// batch-file decision. The result of the run; *status (optional) 0, or the
// result (-1 when negative) unless mode is 2.
int kdx_exec_command_low(const char* command, int mode, int* status);

// ---------------------------------------------------------------- helpers
// 0 with *out a new copy (quoted when it has a blank and no '"'); 2 for a null
// out or no memory. Free with rlsmem.
int quote_if_spaces(const char* text, char** out);
int is_existing_file(const char* path);  // an accessible file, not a folder
// The longest prefix of words that names an existing file goes in quotes,
// followed by the rest; *out is always a new block (rlsmem) or null when memory
// ran out. 1 quoted or already fine, 0 no prefix is a file.
int quote_program_path(const char* command, char** out);
// %NAME% replaced by NAME's value; undefined names and a lone '%' stay. At most
// out_size bytes with the terminator: 0 done, 1 cut.
int expand_percent_env(const char* text, char* out, int out_size);
// Splits at blanks into buffer; argv null-terminated. 0 all fit, -1 the buffer
// or max_args - 1 entries were exhausted.
int split_args(const char* text, char* buffer, int buffer_size, char** argv, int max_args);
// The window-enumeration callback that hides the calling thread's console window.
int hide_own_console_window(void* window, long parameter);

// ---------------------------------------------------------------- process starters
// via_shell: the interpreter line "<COMSPEC> /c <command>"; else the quoted command.
int start_process(const char* command, int via_shell, int in_tmp);
void* start_process_handle(const char* command, int via_shell,
                           int in_tmp);  // close with CloseHandle
int exec_command_ex(const char* command, int wait, int via_shell, int in_tmp, unsigned* exit_code);
int exec_command_full(const char* command, int wait, int via_shell, int no_hide, int in_tmp,
                      unsigned* exit_code, int hidden);
int exec_program(const char* program, const char* arguments, int wait, int via_shell, int no_hide,
                 int in_tmp, int hidden, unsigned* exit_code);
// 0, or -1 when the process cannot be created.
int kdx_spawn_for_version_check(const char* program, char** args);
int kdx_spawn_command_line(char* line);  // splits in place at every white-space character
// 1 run (its exit code in *exit_code), 0 not.
int run_via_temp_batch(const char* command, unsigned* exit_code);
int run_batch_command(const char* command);  // the exit code, or -1

// Runs a command line (no interpreter) with its output on a pipe and reads at
// most *size bytes of it into buffer (*size: the count read); waits for it.
// CMD_OUTPUT_WAITED when the wait succeeded, else the pipe layer's status of
// the start or the read; -1 for a null buffer.
constexpr int CMD_OUTPUT_WAITED = 4;
int read_command_output(const char* command, char* buffer, int* size);
