#pragma once
// Area runtime: registry settings under the key "Software\Zerith" (with
// the regression runs' redirection), the user's PATH, the run policy, services,
// and raw handle and pipe I/O.
//
// Values are read into a 1,024-byte buffer; a value of another type than the
// call reads, or one that does not fit, is a failed read (empty output).

#include "coretools/runmode.h"

#include "winshim/types.h"

constexpr int REG_VALUE_BUFFER = 1024;
constexpr const char* VENDOR_KEY = "Software\\Zerith";
constexpr int REGTEST_TAIL_LENGTH = 32;
constexpr int REG_RUN_MODE_EXTRA_REGTEST = RUN_MODE_EXTRA_REGTEST;

// ---------------------------------------------------------------- registry values
// out receives REG_VALUE_BUFFER bytes (empty after a failed read).
int reg_get_string(HKEY root, const char* subkey, const char* value, char* out);
int reg_set_string(HKEY root, const char* subkey, const char* value, const char* text);
int vendor_reg_get(const char* subkey, const char* value, char* out);
int vendor_reg_get_hkcu(const char* subkey, const char* value, char* out);
int vendor_reg_set(const char* subkey, const char* value, const char* text);
int vendor_reg_set_hkcu(const char* subkey, const char* value, const char* text);
int vendor_reg_delete_key(const char* subkey);
int vendor_reg_delete_key_hkcu(const char* subkey);
int vendor_reg_delete_value(const char* subkey, const char* value);
int vendor_reg_delete_value_hkcu(const char* subkey, const char* value);
int vendor_reg_set_nested(const char* key, const char* subpath, const char* value,
                          const char* text);
int vendor_reg_get_nested(const char* key, const char* subpath, const char* value, char* out);

// Settings, redirected during regression runs, under one lock.
int reg_setting_set(const char* subkey, const char* value, const char* text);
int reg_setting_get(const char* subkey, const char* value, char* out, int size);
int reg_setting_delete(const char* subkey, const char* value);
int regtest_active();
// The sub-key a setting uses: the redirection's key in a regression run, else subkey.
const char* regtest_key_name(const char* subkey);

// ---------------------------------------------------------------- environment and policy
// Adds dir to HKEY_CURRENT_USER "Environment" "Path" unless an entry equals it
// (ignoring case and a trailing '\'); without an old value the value is dir.
int add_to_user_path(const char* dir);
int reg_enum_string_values(const char* subkey, char*** list_out);  // an expandable array
int get_disallow_run_list(char*** list_out);
int get_restrict_run_list(char*** list_out);
void free_string_list(char*** list_ref);
int cmd_exe_allowed();  // entries compared ignoring case

// ---------------------------------------------------------------- services
int service_is_running(const char* name);
int service_stop(const char* name);
int service_start(const char* name);
int service_exists(const char* name);
int service_create(const char* name, const char* binary_path);
int service_remove(const char* name);
int service_get_state(const char* name, unsigned long* state_out);

// ---------------------------------------------------------------- handle I/O
int create_pipe(HANDLE* handles_out);  // [0] read end, [1] write end
int nt_pipe_read(void* buffer, int size, int count, HANDLE handle);
int nt_pipe_read_1(void* buffer, int size, int count, HANDLE handle, int* bytes_out);
int nt_write(const void* buffer, int size, int count, HANDLE handle);
int nt_write_bytes(const void* buffer, int size, int count, HANDLE handle, int* bytes_out);
int nt_seek(HANDLE handle, long offset, int whence);
long nt_tell(HANDLE handle);
int nt_flush(HANDLE handle);
int nt_wait(HANDLE handle, int milliseconds);
int nt_pipe_has_data(HANDLE handle);
