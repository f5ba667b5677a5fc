#pragma once
// Area runtime: exit handling and exit-time clean-up.
//
// The core ends a process in one place, exit_with_status. Modules register
// exit callbacks (run once, the most recent first, with an exit code: 1
// normal end, 2 error, 3 status 3, 4 crash) and files and folders to remove.
// An embedding application installs an exit function to take over the last
// step: exit_with_status then answers that function's result and never ends
// the process, which is how a library inside a host keeps the host alive.

#include "coretools/cttypes.h"

using exit_callback_fn = void (*)(int code);
using zerith_exit_fn = int (*)(int status);

int add_exit_func(exit_callback_fn func);        // 1, or 0 when the list cannot grow
int remove_exit_func(exit_callback_fn func);     // 1 when it was registered
void run_exit_callbacks(int code);               // once per process
void set_zerith_exit_func(zerith_exit_fn func);  // null removes it
// KDX_EXPECTED_EXIT_STATUS, when set, declares an expected status that then
// counts as success (a test-harness hook).
int exit_with_status(int status);

// Paths removed at exit: files first, then folders, the last registered first.
int add_exit_remove_path(const char* path);  // UTF-8; 0 for null or empty
int add_exit_remove_path_w(const wchar16* path);
int register_exit_remove_path_w(wchar16* path);  // takes ownership of a getmem block
int remove_exit_remove_path(const char* path);
int remove_exit_remove_path_w(const wchar16* path);
void remove_exit_paths();

int is_directory_w(const wchar16* path);
int delete_file_w(const wchar16* path);  // 1 deleted (read-only files too)
int SysRemoveDirAsyncSafe(const wchar16* path);
