#pragma once
// Area runtime: application mode and small registry and folder helpers.

#include "winshim/types.h"

void set_app_mode(int mode);
int get_app_mode();
void set_module_flag(int value);  // the module's second setting; nothing reads it yet

// 1 when the value exists and is a REG_DWORD (*out set when out is given).
int reg_get_dword(HKEY root, const char* subkey, const char* value, DWORD* out);
int reg_set_dword(HKEY root, const char* subkey, const char* value, DWORD number);  // 1/0
// 1 when the value is a non-empty REG_SZ or REG_EXPAND_SZ that fits in
// `size` bytes; otherwise out becomes "" and the answer is 0.
int reg_get_sz(HKEY root, const char* subkey, const char* value, int size, char* out);
// Writes `length` bytes of `text` as REG_SZ.
int reg_set_sz(HKEY root, const char* subkey, const char* value, int length, const char* text);

// 1 when `path` names a folder. One trailing delimiter is removed from the
// path in place (a root keeps its own).
int path_is_directory(char* path);

// Extends the shell registration of numeric extensions up to max_version;
// the highest version now registered, or 0 when nothing was done.
int register_versioned_file_exts(int max_version);
