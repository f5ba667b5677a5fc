#pragma once
// Area runtime: plain path texts below the file layer: splitting and building
// Windows paths, menu labels, temporary names, drives and the keyed search
// directories.
//
// Windows texts throughout: '\' separates directories ('/' where said), "X:"
// names a drive, "\\host\share" a network path. Narrow text is UTF-8. The
// drive record `drive_info` and the drive queries are in procs.h.

#include "coretools/cttypes.h"
#include "coretools/procs.h"

#include <cstdint>

constexpr int PATH_TEXT_MAX = 260;  // a whole path, narrow or wide, without its NUL

// Statuses of the path functions.
constexpr int PATH_E_TOO_LONG = 11;       // path_split_static, path_build: over PATH_TEXT_MAX
constexpr int PATH_E_NULL_OUT = 3;        // path_build without an output
constexpr int DRIVE_E_NO_ROOT = 4;        // query_drive_info: the drive has no root folder
constexpr int TEMP_NAME_ATTEMPTS = 1024;  // candidates tried before a temporary name fails

// ===========================================================================
// Path strings
// ===========================================================================

// Splits a narrow path into four static buffers (overwritten by the next
// call): the directory up to its last '\', then the name, type and version
// ("a.prt.3"; a ';' only ends a type). Each wanted output points at its part
// when the part is non-empty, else null. 11 (outputs null) for a path over
// 260 bytes, else 0.
int path_split_static(const char* path, const char** dir, const char** name, const char** type,
                      const char** version);
// "\\host\drive\dir\name.ext.version" or "drive:\dir\name.ext.version"; the
// directory is made absolute against the current folder, the drive defaults
// to the current one (lower case). Only a name: the name (with extension and
// version). out holds 261 bytes: 3 for a null out, 11 (out empty) when the
// result does not fit, else 0.
int path_build(const char* host, const char* drive, const char* dir, const char* name,
               const char* ext, int version, char* out);
// Splits a wide path into host and share (device) of a network path, a
// drive or "$name" device, the directory (up to its last '\' or '/'), name,
// extension (without its dot) and version. Every output optional; each holds
// 261 units. A path over 260 units gives empty outputs and version 0.
void path_split_w(const wchar16* path, wchar16* host, wchar16* device, wchar16* dir, wchar16* name,
                  wchar16* ext, int* version);
// The version suffix of a file part: from its last ';' (else its last '.'),
// when that is not the first character and a digit or '-' follows. base
// (261 units, optional, may be `file`) loses the suffix when its number is
// non-zero. Without a suffix the version is 0 and base the whole text.
void split_version_suffix_w(const wchar16* file, int* version, wchar16* base);
// A label of at most max_len characters for a most-recently-used menu: the
// leading and trailing directories that fit around "...". 0 when the path
// fits as it is (copied), 1 when shortened, 0 for bad input (reported).
int mru_short_label(const wchar16* path, wchar16* out, int max_len);
// 1 when the path names an existing file that is no folder (a path without
// '.' is searched with ".*" appended; path and suffix must fit in 80 bytes).
int file_exists_plain(const char* path);

// ===========================================================================
// Temporary names
// ===========================================================================

// make_temp_file_name (procs.h): a name no file holds when asked, in `dir`
// (else the base library's temporary folder), "<prefix><token><suffix>" with
// a random lower-case token. Nothing is created: a caller creates the file
// or folder exclusively and takes a fresh name when that fails. The process
// environment is never changed.

// UTF-16 form (outputs 261 units; suffix defaults to ".tmp"). 1 when a name
// was made and lies in `dir` (or no dir was given), 0 otherwise (out is
// filled whenever a name was made).
int make_temp_file_name_w(const wchar16* dir, const wchar16* prefix, const wchar16* suffix,
                          wchar16* out);
int make_temp_file_name_in_w(wchar16* out, const wchar16* dir, const wchar16* suffix);
// The folder temporary files go to, with its final separator (261 bytes).
// 0 for a null out (reported) or when no name can be made, else 1.
int kdx_temp_path(char* out);

// Tests only: the token source of the generator (null: the random one).
// The source writes a NUL-terminated token of at most size - 1 characters.
using temp_name_token_fn = void (*)(char* out, int size);
temp_name_token_fn set_temp_name_token_source(temp_name_token_fn source);

// ===========================================================================
// Drives
// ===========================================================================

// The drives present and not hidden by the "NoDrives" policy, bit 0 for A:
// to bit 25 for Z:; both are read afresh at every call.
uint32_t visible_drive_mask();

// Appends a drive_info to the expandable array *list (made when null) for
// every drive present and not hidden by the "NoDrives" policy, A to Z;
// answers the array's count.
int list_drives(drive_info** list);

// ===========================================================================
// Keyed search directories
// ===========================================================================

constexpr int SEARCH_DIR_KEY_FIRST = 1;
constexpr int SEARCH_DIR_KEY_LAST = 7;

// 1 added (or already there), 0 for an unknown key, a null directory or one
// of 260 units or more.
int search_dirs_add(int key, const wchar16* dir);
// 1 removed; 0 for an unknown key, an empty slot or no equal entry.
int search_dirs_remove(int key, const wchar16* dir);
// 1 when `name` exists in one of the key's directories (the first, in the
// order added); its full name goes to found (261 units, optional).
int search_dirs_find_file(const wchar16* name, int key, wchar16* found);
