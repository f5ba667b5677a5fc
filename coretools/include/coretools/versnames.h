#pragma once
// Area text: versioned names, library catalogues, the newest file of each
// name across folders, path patterns, folder name lists for the open dialog,
// versions of names and the interface hooks.
//
// Model files carry a version suffix (name.type.7); -k names the k-th version
// before the newest. A library folder C:\lib\std.parts\ holds the catalogue
// std_parts.ctg: a first line "<word> N L" and N records of L bytes plus a
// line feed from byte 65 on, sorted by object type, then name (byte order).

#include "coretools/cttypes.h"
#include "coretools/fileversions.h"

struct pfa;
struct ContentHints;
struct KeyedTable;

// ===========================================================================
// Versioned names
// ===========================================================================

// The version put into out (".N" appended), or -1.
int kdx_versioned_name(const wchar16* name, wchar16* out, int ignore_given, pfa* dir,
                       const wchar16* alt);
int kdx_versioned_name_simple(const wchar16* name, wchar16* out, int ignore_given);
int kdx_name_version(const wchar16* name);
// The object type of the single extension of a valid name, -2 otherwise.
int kdx_name_type(const wchar16* name);
// 1 found (its name as on disk in out); otherwise the status of making out
// the absolute name (0 made).
int kdx_resolve_versioned_name(const wchar16* name, wchar16* out);

// ===========================================================================
// Library catalogues
// ===========================================================================

constexpr int CATALOG_HEADER_SIZE = 65;  // records start at this byte
constexpr int CATALOG_RECORD_DEFAULT = 256;
constexpr int CATALOG_RECORD_MIN = 200;
constexpr int CATALOG_RECORD_MAX = 260;

// 0 located (target's location set, *found 1), non-zero otherwise.
int kdx_catalog_lookup(pfa* dir, pfa* target, ContentHints* hints, int* found);
int kdx_catalog_name(char* out, pfa* dir);            // 0, or 1 when none can be made
int kdx_catalog_search(pfa* catalogue, pfa* target);  // 1 found, 0 not
// The record's line number (2..N+1), or -1.
int kdx_catalog_bsearch(int lo, int hi, int type, const char* name, pfa* catalogue, int L);

// ===========================================================================
// The newest version of each name across folders; path patterns
// ===========================================================================

// Family records behind their base name (the table's key, kept upper-cased):
// the base name as listed, the folder of the highest version seen and that
// version.
constexpr int FAMILY_KEY_CHARS = 76;
struct FamilyRecord {
    wchar16 name[FAMILY_KEY_CHARS];
    wchar16 dir[260];
    uint16_t version;
};
KeyedTable* kdx_scan_dir_family(const wchar16* dir, const char* pattern, KeyedTable* table);
// An expandable array of full names (260 units each) or null; dirs is
// null-terminated.
wchar16 (*kdx_scan_dirs_for_families(const char* pattern, wchar16** dirs, int* n_out))[260];
// 1 resolved (path replaced, '\' appended), 0 no match or above the root, or
// the number (>= 2) of folders an ambiguous component matches.
int kdx_resolve_path(wchar16* path);
// The same for the components of `rest` taken from the folder `base`; out
// (260 units) gets the folder with a trailing '\'.
int kdx_resolve_path_from(const wchar16* base, wchar16* rest, wchar16* out);
// The number of entries of dir that the component matches; *matches the
// process-wide list (260 units each), reused by each call.
int kdx_match_dir_component(const wchar16* dir, const wchar16* component, wchar16 (**matches)[260]);

// ===========================================================================
// Folder name lists
// ===========================================================================

constexpr int FOLDER_LIST_MAX = 128000;

// The file names of `folder` whose type is one of `types`, in name order,
// versions kept by version_mode (prune_versions); *out a process-wide array
// of 260-unit entries. The count, or 0 with fewer than 1 or more than
// FOLDER_LIST_MAX entries.
int list_files_of_types(const wchar16* folder, const int* types, int type_count, int version_mode,
                        wchar16 (**out)[260]);
int folder_entry_filter(const wchar16* folder, const wchar16* name, const wchar16* patterns,
                        int* version_mode);
int name_matches_pattern(const void* ignored, const wchar16* name, const wchar16* pattern,
                         int* version_mode);
int folder_entry_matches(const wchar16* folder, const wchar16* name, const wchar16* pattern);
// version_mode < 0 keeps all, > 0 only that version, 0 the highest of each
// base (the list is sorted). The new count.
int prune_versions(const void* ignored, dirent_record** names, int version_mode, int count);
// Positions (from start on) of the names that are folders in folder\sub, in a
// process-wide array; *found their number.
int* find_directory_names(dirent_record** names, int count, int start, const wchar16* folder,
                          const wchar16* sub, int* found);
int drop_directory_names(dirent_record** names, int count, int start, const wchar16* folder,
                         const wchar16* sub);
// Clears the listed positions and closes the gaps in order; the new count.
int remove_indexed(dirent_record** names, int count, const int* positions, int n);
// Cuts at the first '.'; answers the text's address as an integer, or the
// length when there is no '.'.
intptr_t cut_at_first_dot_w(wchar16* text);

// ===========================================================================
// Versions of names
// ===========================================================================

int purge_all_versions_w(const wchar16* path, const wchar16* ext);
int purge_old_versions_w(const wchar16* path, const wchar16* ext);
void append_next_version_w(wchar16* path);  // path: 260 units
wchar16* find_version_suffix_w(wchar16* text);
const wchar16* newest_version_name_w(const wchar16* path, const wchar16* ext);
const wchar16* next_version_name_w(const wchar16* path, const wchar16* ext);
int format_versioned_name_w(const wchar16* name, int version, wchar16* out);  // out: 260 units

// ===========================================================================
// Hooks of the embedding interface (the alternative table: textutil.h)
// ===========================================================================

constexpr int UI_HOOK_NOT_INSTALLED = 13;

using ui_hook_1_fn = int (*)(pfa*, pfa*);
using ui_hook_2_fn = int (*)(int, int, int);
using ui_hook_3_fn = int (*)(pfa*);
using ui_hook_4_fn = int (*)(int, int, int, int);
using ui_hook_5_fn = int (*)(int, int, int);
using ui_hook_6_fn = int (*)(int, int);
using ui_hook_7_fn = int (*)(int, int);
using ui_hook_8_fn = int (*)(int);
// Only the first call stores them (1); later calls answer 0.
int install_ui_hooks(ui_hook_1_fn hook1, ui_hook_2_fn hook2, ui_hook_3_fn hook3, ui_hook_4_fn hook4,
                     ui_hook_5_fn hook5, ui_hook_6_fn hook6, ui_hook_7_fn hook7,
                     ui_hook_8_fn hook8);
int ui_hooks_installed();
int ui_hook_1(pfa* a, pfa* b);
int ui_hook_2(int a, int b, int c);
int ui_hook_3(pfa* a);
int ui_hook_4(int a, int b, int c, int d);
int ui_hook_5(int a, int b, int c);
int ui_hook_6(int a, int b);
int ui_hook_7(int a, int b);
int ui_hook_8(int a);
int get_browser_value();
void set_browser_value(int value);
int compare_first_unit(const uint16_t* a, const uint16_t* b);

// Test seam: the hooks, the tables and the lists as in a fresh process.
void versnames_reset_for_tests();
