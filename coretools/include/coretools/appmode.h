#pragma once
// Area runtime: application mode, the shell association of versioned files,
// and small registry, file and folder helpers.

#include "coretools/cttypes.h"

#include "winshim/types.h"

struct pfa;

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

// Extends the shell registration of numeric extensions up to max_version:
// under HKEY_CLASSES_ROOT one class "kadrixFile<G>" per block of 30 versions
// (open command "kadrixmsg" and icon "zerithicon" from HKEY_CURRENT_USER
// "Software\Zerith") and a key ".N" naming its class; versions 123, 323 and
// 386 and those of 1,000 or more are never registered, and an existing ".N"
// is kept. The highest version now registered (kept as "kadrixFileVers"), or
// 0 when nothing was done.
int register_versioned_file_exts(int max_version);
// Tests only: forgets the cached "kadrixFileVers", so the next call reads it.
void register_versioned_file_exts_reset();
constexpr int VERSIONED_CLASS_BLOCK = 30;
constexpr int VERSIONED_EXT_LIMIT = 1000;

// 1 when `type` is in the image-format list of `category` (objtype.h).
int obj_type_image_list_contains(int category, int type);
// 1 when the name, made into a file-layer record, is a directory.
int is_directory_name_w(const wchar16* name);
int dir_entry_is_directory(const wchar16* dir, const wchar16* name);
// -1 missing (or no record), 1 directory, 2 any other file.
int get_file_kind_w(const wchar16* name);
// Makes the folder `path` (UTF-8) with its parent's owners and permission
// bits; with make_parent_writable a parent without the owner-write bit gets
// it while the folder is made. 1 made, 0 not, -1 made but its owners could
// not be set.
int make_dir_like_parent(const char* path, int make_parent_writable);
// A new record for `path` with its type from `ext` (when non-empty) and
// version 0; null when the name gives no record.
pfa* pfa_alloc_for_name_ext(const wchar16* path, const wchar16* ext);
// The full name of pfa_alloc_for_name_ext(path, ext) with its type's
// extension and no version (261 units): 0, 92 null path or out, 11 no
// record, 100 empty.
int get_full_file_name_no_version(const wchar16* path, const wchar16* ext, wchar16* out);
// The full name of `name` in `dir`, or in dir joined with subdir (each '%'
// a '/', a leading '/' dropped); an empty name gives the directory itself.
// 0, 92 (a directory gives no record), 100 (cannot be joined).
int search_dir_join_name(const wchar16* name, const wchar16* dir, const wchar16* subdir,
                         wchar16* out);
