#pragma once
// Area text: files found along search lists: comma-separated names of directory
// variables, walked in order, each directory tried once per search.

#include "coretools/cttypes.h"

#include <cstdint>

struct pfa;

// 1 with the file's full name in out (260 units), 0 when no directory of the
// list has it. `ext` (beginning with '.') is the default extension; `lower`
// lower-cases the name. A name with an absolute directory is answered as is.
int kdx_perform_search_no_ver(const wchar16* name, const wchar16* ext, const char* list, int lower,
                              wchar16* out);
// Opens the handle's file in the first directory of the list where it opens:
// 0, or 1 when none does.
int pfa_search_fopen(pfa* file, const wchar16* list, const char* mode, int version);

// Sets of the folders one search has tried, from a process-wide stack.
struct PathMatch {
    wchar16 dir[260];
    int kind;
};
struct PathMatchSet {
    PathMatch* entries;  // expandable array
};
// init 1: *p gets the next free set, emptied; 0: gives back *p, which must
// be the most recently handed out.
void init_or_clear_path_match_info(PathMatchSet** p, int init);
// 1 when dir was searched already (also below a searched database of kind
// 6); otherwise, with add, it is recorded.
int add_check_path_match(const wchar16* dir, int kind, int add, PathMatchSet* set);
// Calls fn once for each distinct folder of the list's expansion, in order.
void kdx_for_each_dir(const char* list, void (*fn)(wchar16* dir, int data), int data);

struct DirVar;

// ===========================================================================
// The component search: matches of a name or pattern across the folders,
// path arrays, nested lists and catalogue folders of a list
// ===========================================================================

constexpr int SEARCH_PATH_MAX = 260;

// What a catalogue search hands the file layer's content hints.
struct ContentHints {
    wchar16 instance[SEARCH_PATH_MAX];  // the instance part of the searched name
    wchar16 model[SEARCH_PATH_MAX];     // left empty by these searches
    int flags;
};

struct SearchInfo;
// 0 rejects a match; a null filter accepts all.
using search_filter_fn = int (*)(const wchar16* path, void* data);
// The family-name function (bound by name as "find_file_fam_name"): asked
// with the folder, the search, room for the family member's name (260 units)
// and the object type; a non-empty answer names the file to look for.
using search_family_fn = intptr_t (*)(const wchar16* dir, SearchInfo* info, wchar16* out, int type);

// Zero-filled by whoever starts a search.
struct SearchInfo {
    wchar16 generic[32];  // family mode: the generic name
    wchar16 type_ext[4];  // and the type's extension
    search_filter_fn filter;
    search_family_fn family_fn;
    void* filter_data;
    ContentHints* hints;
    wchar16 (*matches)[SEARCH_PATH_MAX];  // expandable array of full names
    const wchar16** patterns;             // with pattern_count >= 1, searched instead of the
    int pattern_count;                    // single pattern
    int hints_flags;
    int stop_at_first;
    int keep_type;  // no retry with another object type
    int resolved;   // a name with a folder was looked up there
    int family_mode;
    int family_set_up;
    int family_type;
    int match_count;
    int instance_name_given;
};

// 1 found (full name in out, 260 units), 0 not. The _low form fills `info`.
int kdx_perform_search_low(const wchar16* name, const wchar16* ext, const char* list, wchar16* out,
                           SearchInfo* info);
int kdx_perform_search(const wchar16* name, const wchar16* ext, const char* list, wchar16* out);
// The first list entry where any of the names exists (out emptied when none).
int kdx_perform_search_first_of(const wchar16** names, int n, const char* list, wchar16* out);

int kdx_search_components(const wchar16* list, const wchar16* pattern, SearchInfo* info,
                          PathMatchSet* set);
int kdx_search_find_match(const wchar16* list, const wchar16* pattern, SearchInfo* info,
                          wchar16* out);
int kdx_search_find_first(const wchar16* list, const wchar16* pattern, wchar16* out);
// The matches (an expandable array the caller releases with xar_free) or null
// with *n_out 0.
wchar16 (*kdx_search_all(const wchar16* list, const wchar16* pattern, int* n_out,
                         int stop_at_first))[SEARCH_PATH_MAX];
wchar16 (*kdx_search_dir(const wchar16* dir, const wchar16* pattern, int* n_out,
                         int stop_at_first))[SEARCH_PATH_MAX];
int kdx_search_dir_for_match(const wchar16* dir, pfa* dir_handle, const wchar16* pattern,
                             SearchInfo* info);
int app_allows_match_update(const wchar16* path, SearchInfo* info);
int kdx_search_component_matches(const wchar16* component, DirVar* rec, const wchar16* pattern,
                                 SearchInfo* info, PathMatchSet* set);
int kdx_search_array_list_search(DirVar* rec, const wchar16* pattern, PathMatchSet* set,
                                 SearchInfo* info);
int kdx_search_catalog_dir(const wchar16* dir, const wchar16* pattern, SearchInfo* info);
// 1 when the component is to be skipped (missing, or its folder searched).
int kdx_search_component_lookup(const wchar16* name, int create, PathMatchSet* set, int add,
                                DirVar** rec);
// From now on path-array entries that were no folders when added are tested
// again when searched. 1.
int kdx_search_retry_invalid_dirs();
// Full names (260 units each, an expandable array the caller releases) of the
// newest files of the given object types in the list's folders.
wchar16 (*kdx_search_types(const int* types, int n, const char* list, int* n_out))[SEARCH_PATH_MAX];

// ===========================================================================
// Workspace roles and the object search
// ===========================================================================

// Object types the object search knows by number.
enum : int {
    OBJ_TYPE_ASSEMBLY = 1,
    OBJ_TYPE_PART = 2,
    OBJ_TYPE_SKETCH = 11,
    OBJ_TYPE_FORMAT = 33,
    OBJ_TYPE_ZIP = 9000,
    OBJ_TYPE_JAR = 10020,
};

// Role switches: each setter marks the object search list changed when the
// value changes; the ones documented "-> previous" answer the old value.
void kdx_set_workspace_role(int on);
int kdx_get_workspace_role();
int kdx_set_commonspace_role(int on);  // previous
int kdx_get_commonspace_role();
void kdx_set_objdir_role(int on);
void kdx_set_curdir_role(int on);
int kdx_get_curdir_role();
int kdx_set_format_role(int on);   // previous
int kdx_set_trail_role(int on);    // previous
int kdx_set_project_role(int on);  // previous
// kdx_set_def_search_role, kdx_get_def_search_role and the temporary-override
// role: dirvars.h (the directory variables switch them).
int kdx_set_library_role(int on);  // previous
int kdx_get_library_role();
int kdx_set_texture_role(int on);  // previous
int kdx_set_pipfitt_role(int on);  // previous
int kdx_set_template_role(int on);
int kdx_set_viewsym_role(int on);
// KDX_LIBRARY_DIR becomes a library folder (kind 7) and the library role is
// switched on: the previous role, or 0 without change when there is no such
// variable.
int kdx_enable_library_dir();
void kdx_build_object_search_list();
// The list as last built (rebuilt first when a role changed).
const char* kdx_object_search_list();

int is_pdm_workspace_set();
int is_pdm_commonspace_set();
pfa* kdx_workspace_handle();  // a new handle for the workspace folder, or null
int kdx_dir_is_commonspace(pfa* dir);
int kdx_workspace_is_shared();
int kdx_workspace_read_only();

int kdx_search_object_in_list(int type, const wchar16* name, wchar16* out, SearchInfo* info);
int kdx_search_object_in_list_simple(int type, const wchar16* name, wchar16* out);
int kdx_search_object_in_list_ex(int type, const wchar16* name, wchar16* out, int allow_retype);
int kdx_find_object(int type, const wchar16* name, wchar16* out, SearchInfo* info);
int kdx_find_object_simple(int type, const wchar16* name, wchar16* out);
int kdx_set_alt_object_search(int on);  // previous
int kdx_get_alt_object_search();

// 1 when the path is taken as it is, 0 when nothing is there; *type_out gets
// OBJ_TYPE_ZIP or OBJ_TYPE_JAR for a model kept only as secondary content.
int check_secondary_contents(const wchar16* path, int* type_out, pfa* given);
int kdx_secondary_contents_type(const wchar16* path, pfa* given);  // 9000, 10020 or 0
struct DbmsOp_Info;
// The object search for a database operation: the record's handle when it
// has one, else kdx_find_object; a found handle, the path-known-generic mark
// and a secondary package are recorded in the operation. 1 found.
int kdx_find_object_for_op(int type, const wchar16* name, wchar16* out, DbmsOp_Info* op);
// Finds the model inside its secondary archive: the hook ui_hook_1 makes the
// archive's handle, USR_OBJECT_DIR (saved into `saved`, 260 units) points at
// it while the model is searched there. 1 found (path names it); 0 with
// USR_OBJECT_DIR restored and `saved` emptied.
int get_secondary_zip(DbmsOp_Info* op, wchar16* path, wchar16* saved, int type);

// 1 when USR_OBJECT_DIR had a value and was replaced.
int kdx_set_usr_object_dir(const wchar16* value, int release_zip);

// Test seam: the roles and switches as in a fresh process.
void kdx_roles_reset_for_tests();
// Test seam: the retry switch as in a fresh process.
void kdx_dirsearch_reset_for_tests();
