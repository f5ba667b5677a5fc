#pragma once
// Area text: keyed bucket tables, directory variables and the standard directory layout.
//
//   1. keyed bucket tables: fixed-size records behind a key, in hash buckets
//   2. directory variables: named directories, lists of names and path
//      arrays, held in a table of the core (not in the environment)
//   3. the standard layout below the system directory
//   4. the program name, the system, start-up, home and current directories
//
// Everything here is set up at start-up on one thread and takes no lock. Texts
// are Windows texts (backslashes, drive letters); the file layer maps them.

#include "coretools/cttypes.h"

struct pfa;

// ===========================================================================
// 1. Keyed bucket tables
// ===========================================================================

// Key types. Text keys are stored and compared upper-cased.
enum : int {
    KT_KEY_WIDE = 0,
    KT_KEY_NARROW = 1,
    KT_KEY_INT = 2,
    KT_KEY_FLOAT = 3,
    KT_KEY_BYTES = 4,
};

// Modes of keyed_table_find.
enum : int {
    KT_FIND = 0,
    KT_FIND_OR_INSERT = 1,
    KT_INSERT = 2,
    KT_REMOVE = 3,
};

struct keyed_bucket {
    int count;      // records in the bucket
    void* records;  // expandable array of record_size-byte records, or null
};

// Makes room for a record at the end (remove 0; answers its address) or takes
// the record at `position` out (remove 1).
using keyed_bucket_alloc_fn = void* (*)(int record_size, keyed_bucket* bucket, int remove,
                                        int position);

struct KeyedTable {
    int bucket_count;
    keyed_bucket_alloc_fn bucket_alloc;
    int key_size;           // bytes: 2 x characters for wide text, 4 for numbers
    int record_size;        // payload + key_size
    keyed_bucket* buckets;  // expandable array of bucket_count buckets
    int whole_records;      // 1: operations answer the record, 0: its payload
    int key_type;           // KT_KEY_*
    int iter_bucket;        // iteration: current bucket
    int iter_position;      // and position in it
};

// key_length counts characters (with the terminator) for texts and bytes for
// byte blocks. A text key longer than the room is cut to it (the same way
// for storing and finding). The payload follows the key directly: a payload
// that needs 8-byte alignment wants a key size that is a multiple of 8. New
// payloads read as zero.
KeyedTable* keyed_table_create(int payload_size, int bucket_count, int key_type,
                               keyed_bucket_alloc_fn bucket_alloc, int key_length,
                               int whole_records, int ignored);
// key_type 0 or 1 upper-cases a text key before use; KT_REMOVE answers the
// bucket's remaining record array (null once it is empty).
void* keyed_table_find(KeyedTable* table, const void* key, int key_type, int ignored, int mode);
void keyed_table_iter_start(KeyedTable* table);
void* keyed_table_iter_next(KeyedTable* table);
void keyed_table_free(KeyedTable* table);
void* keyed_table_default_alloc(int record_size, keyed_bucket* bucket, int remove, int position);
// The bucket a key (as stored: upper-cased, cut) hashes to.
int keyed_table_bucket_of(const KeyedTable* table, const void* key);

// ===========================================================================
// 2. Directory variables
// ===========================================================================

constexpr int DIRVAR_NAME_SIZE = 32;    // characters of a name, terminator included
constexpr int DIRVAR_VALUE_SIZE = 260;  // units of a value or path, terminator included

// Kinds of a variable.
enum : int {
    DIRVAR_PLAIN = 0,    // one directory
    DIRVAR_LIST = 2,     // array: a wide, comma-separated list of further names
    DIRVAR_CURRENT = 4,  // the process's current directory at each read
    DIRVAR_PATHS = 5,    // array: a PathArray
    DIRVAR_DATABASE = 6,
    DIRVAR_LIBRARY = 7,
    DIRVAR_OLD_DATABASE = 8,  // no longer supported
};

struct DirVar {
    int kind;
    wchar16 value[DIRVAR_VALUE_SIZE];
    void* array;  // by kind: the list text or a PathArray; null otherwise
};

struct PathArray {
    wchar16 (*paths)[DIRVAR_VALUE_SIZE];  // expandable array of entries
    pfa** handles;  // expandable array, one per path; null for one not a directory when added
    int count;      // paths; -1 not initialised
};

void kdx_dirvar_table_init();
DirVar* kdx_dirvar_lookup(const wchar16* name, int create);
// A value that is empty, ends with a separator or is no existing directory is
// stored as given; an existing directory as its full name. A value that does
// not fit is refused (the variable is left with no value).
void kdx_search_component_set(const wchar16* name, const wchar16* value, int kind, void* array);
void kdx_dirvar_set(const wchar16* name, const wchar16* value);
const wchar16* kdx_dirvar_get(const wchar16* name);  // null: missing or empty
// The count of paths and *paths_out the entries; -4 no variable, -3 not a path
// array, -2 no array (-5: a null argument of the _mb form).
int kdx_dirvar_get_paths(const wchar16* name, wchar16** paths_out);
int kdx_dirvar_get_paths_mb(const char* name, wchar16** paths_out);
// dir (room for 260 units) is normalised in place first.
int kdx_dirvar_has_path(const wchar16* name, wchar16* dir);
int kdx_dirvar_has_path_mb(const char* name, wchar16* dir);
int kdx_path_index(const wchar16* paths, int count, const wchar16* dir);
// 0; 4 no such variable; 92 not a path array; else add_path_to_array's answer.
int kdx_dirvar_add_paths(const wchar16* name, const wchar16* paths, int split);
int kdx_dirvar_add_paths_mb(const char* name, const wchar16* paths, int split);
// split: pieces at ';', ' ' and ','. 0 done; 78 the array is full; 92 no
// array; 100 (keep_invalid) none of the pieces was a directory.
int add_path_to_array_low(const wchar16* paths, PathArray* array, int split, int keep_invalid);
int add_path_to_array(const wchar16* paths, PathArray* array, int split);
PathArray* kdx_path_array_clear(PathArray* array);
int kdx_dirvar_set_array_mb(const char* name, void* array);
int kdx_dirvar_clear_array_mb(const char* name);
// initial: UTF-8 entries of 260 bytes each, ended by an empty one (or null).
void kdx_search_init_srch_array(const wchar16* name, const char* initial);
// The directories of a comma-separated list of names, null-terminated, in a
// process-wide array that the next call replaces (*out null when none).
void kdx_expand_dir_list(const char* list, wchar16*** out);
const wchar16* kdx_def_search_text();
wchar16** kdx_def_search_list();

// Search-path files: lines of paths, "!" comments, "search_path <paths>".
int kdx_read_search_path_file(int ignored, const wchar16* file);  // 0
int kdx_load_search_path_file(const wchar16* file);               // 0, 78, 100
wchar16** kdx_search_path_files();  // null-terminated copies, replaced by the next call
int kdx_add_search_path_option(int ignored, const wchar16* paths);  // 0, 4, 92

const wchar16* kdx_get_plot_config_dir();
void kdx_set_font_dir(const wchar16* value);
void kdx_set_symbol_dir(const wchar16* value);
void kdx_set_dtl_setup_dir(const wchar16* value);
void kdx_set_spool_dir(const wchar16* value);
void kdx_set_cbltrm_dir(const wchar16* value);
void kdx_set_harn_start_model_dir(const wchar16* value);
void kdx_set_temp_override_dir(const wchar16* value);
int kdx_reset_usr_object_dir();  // 0

// A directory name made whole: blank gives the current directory; an
// absolute name its full name when it exists; a relative name is joined to
// the current directory and "." and ".." folded, then tested. The process's
// current directory never changes (it belongs to every thread). 1 resolved
// (out, 260 units, may be null), 0 not.
int resolve_dir_w(const wchar16* dir, wchar16* out);

// Search-role switches that the directory variables set.
int kdx_set_def_search_role(int on);
int kdx_get_def_search_role();
int kdx_set_temp_override_role(int on);
int kdx_get_temp_override_role();

// ===========================================================================
// 3. The standard layout below the system directory
// ===========================================================================

int kdx_machine_type();                     // 29
const char* kdx_machine_type_name(int id);  // ALT_PMT when set, else the table's name or ""
// These answer 0, or 100 when no system directory is known (nothing set then).
int kdx_set_text_dirs(int ignored, const char* lang, int with_lang);
int kdx_set_menu_dirs(const char* app_dir, const char* lang, int with_lang);
int kdx_set_help_dirs(int ignored, const char* lang, int with_lang);
int kdx_set_obj_dir();
int kdx_set_system_dirs();
const char* kdx_text_dir_text(char* out);  // out (when given): room for 300 bytes
// 0 found (out: room for 260 bytes), 4 not found, 100 no PATH or no name.
int kdx_find_in_path(const char* name, char* out);
int kdx_find_dir_in_path(const char* name, char* out);

// ===========================================================================
// 4. Program name and the standard directories
// ===========================================================================

int set_program_name(const char* name);  // 1
const char* get_program_name();
int program_is_default();
const char* program_directory_variable();
void set_system_directory(const char* dir);
// Null, after a message to standard error and the error log, when no system
// directory is known: the caller goes on without what needs it.
const wchar16* get_system_directory();
// 0 with the system directory + sub, ending in a separator, made absolute
// (out: 260 units); 100 without a system directory, 9 for a name too long.
int system_subdir_w(const char* sub, wchar16* out);
const wchar16* get_home_directory_w();
int init_standard_directories(const char* system_dir);  // 1 the first time, then 0
// One line of any length of an open file into the expandable array *line
// (emptied first), as UTF-16 without its line feed; the read's answer (0,
// or 5 at the end of the file).
int get_pfa_text_file_line(pfa* file, wchar16** line);

// Test seams: the table, the switches and the kept directories as in a fresh
// process.
void kdx_dirvars_reset_for_tests();
