#pragma once
// Area runtime: file versions by name: the highest and all versions of a
// file, versioned opens for stdio-based callers, folder listings into
// compact sorted tables, the machine id text and renaming a file with all
// its versions.
//
// Model files are kept as name.type.N beside name.type.N-1; a name without
// version stands for the newest, and a file without a version suffix counts
// as version 1. Wide names are UTF-16, narrow ones UTF-8.

#include "coretools/cttypes.h"
#include "coretools/runmode.h"

#include <cstdint>
#include <cstdio>

struct pfa;

constexpr int KDX_VERSION_TRACE_RUN_MODE = RUN_MODE_FILE_TRACE;

// The newest existing version of `path` (0 none; an unversioned file is 1).
// With `dir` (an open directory record) the directory is asked for the name.
int kdx_get_highest_version_low(const wchar16* path, pfa* dir, int type);
int kdx_get_highest_version(const wchar16* path);
int kdx_get_highest_version_mb(const char* path);
// Every existing version in a new expandable array of 16-bit values, sorted
// ascending (an unversioned file is 1; versions outside 1..65535 are left
// out); *versions_out null when there are none. The count, or -1 on error.
int kdx_get_all_versions(const wchar16* path, uint16_t** versions_out);

// Opens a version of `name`: in_version 0 chooses (mode "w": a new highest
// version; "r": the newest, null when none; others the newest or 1), a
// positive one names it, a negative one opens the name as given. Only the
// mode's first character counts. The file part is lower-cased; a file
// without version serves as version 1. Null on failure, nothing left open.
FILE* kdx_spg_fopen(const wchar16* name, int in_version, const char* mode);
FILE* kdx_spg_fopen_mb(const char* name, int in_version, const char* mode);
// The newest version of `name` (which carries none) for reading; found_out
// (261 units) gets the name opened, version_out (optional) the version tried.
FILE* kdx_spg_try_rol_fopen(const wchar16* name, wchar16* found_out, int* version_out);
// Opens `name` for reading, else the name found through the keyed search
// directories of `search_key` (paths.h). Missing and `report` set: says so
// on standard output and in the message error file. Null when missing.
FILE* open_file_or_report_missing(const wchar16* name, int search_key, int report);

// A listed entry: a 16-bit name length and the narrow name with its NUL.
constexpr int DIRENT_NAME_MAX = 73;
constexpr int DIRENT_RECORD_SIZE = 76;
constexpr int DIRENT_POOL_COUNT = 41;
struct dirent_record {
    uint16_t length;
    char name[DIRENT_NAME_MAX + 1];
};
static_assert(sizeof(dirent_record) == DIRENT_RECORD_SIZE);

using read_dir_filter_fn = int (*)(const wchar16* dir, const wchar16* name, int arg, int user);
using read_dir_compare_fn = int (*)(const void* a, const void* b);
// Lists `dir` into one process-wide table of entries (replacing the previous
// listing): names of 74 bytes or more are left out, the filter keeps an entry
// when it answers non-zero, and the table is sorted with `compare`
// (sort_pointers). *entries_out is the table (an expandable array of entry
// pointers, valid until the next listing). The count, or -1 when
// entries_out is null or the folder cannot be opened.
int read_dir_entries(const wchar16* dir, dirent_record*** entries_out, read_dir_filter_fn filter,
                     read_dir_compare_fn compare, int arg, int user);
// Stores a copy of the record in the listing pools; null (after printing
// "allocate_kdx_dirent:Directory too large !") when all 41 pools are full.
dirent_record* allocate_kdx_dirent(const dirent_record* record);
dirent_record* allocate_kdx_dirent_locked(const dirent_record* record);
void free_kdx_dirent_pools();
void dirent_name_to_wide(wchar16* out, const dirent_record* entry);

// "<reserved>_<os name>_<version>_<build>" (each at most 15 characters) in
// UTF-16; the length plus one, or 92 for a null out.
int get_machine_id_string(wchar16* out);

// Renames a file, or with a source ending in ".*" every version of it
// (keeping their numbers); a failing move puts back the versions already
// moved. 1 done, 0 not.
int File_rename(const wchar16* from, const wchar16* to);
constexpr int FILE_RENAME_NAME_MAX = 256;

// From the string helpers: path copied to out with the version cut from its
// last component (after the last '\'): a.prt.3 gives a.prt, .cfg.2 gives .cfg. 1.
int strip_path_version(const char* path, char* out);
