#pragma once
// Area text: the directory browser's folder menus: paths between the
// browser's slash form ("///C/dir/f.prt", "//srv/share") and the Windows
// backslash form.
//
// The path forms answer a buffer of their own (one per function, grown in
// steps of 260 units), overwritten by the next call and shared by all
// threads: a result belongs to the caller until its next call of the same
// function.

#include "coretools/cttypes.h"
#include "coretools/runmode.h"

#include <cstdint>

constexpr int FOLDER_PATH_STEP = 260;  // growth of the path forms' buffers

// "///C/dir/f.prt" -> "C:\dir\f.prt"; any other '/' becomes '\'; a text
// without '/' is copied. Null for null.
const wchar16* path_to_backslash_form_w(const wchar16* path);
// "C:\dir\f.prt" -> "///C/dir/f.prt", "\\srv\share" -> "//srv/share", other
// backslashed texts with each run of '\' as one '/'; a drive-relative path
// ("C:rel") gives the empty text; a text without '\' or drive is copied.
// Null for null.
const wchar16* path_to_slash_form_w(const wchar16* path);

// ===========================================================================
// Folder menu lists: one folder's contents as a menu (names, labels,
// descriptions, object types, model type codes and a file handle per entry)
// ===========================================================================

struct pfa;

constexpr int MENU_TITLE_UNITS = 32;        // title buffer
constexpr int MENU_TITLE_CHARS = 11;        // title characters kept, then a blank
constexpr int MENU_ADD_NAME_UNITS = 260;    // a name added at the end
constexpr int MENU_INSERT_NAME_UNITS = 65;  // a name inserted by position
constexpr int MENU_COPY_NAME_UNITS = 32;    // a name of a copied list
constexpr int MENU_DESCRIPTION_UNITS = 81;  // a description with its terminator
constexpr int MENU_LIST_GROWTH = 10;
constexpr int MENU_TYPE_UNKNOWN = -1;
constexpr int MENU_TYPE_DIR = -5;
constexpr int MENU_NO_CODE = -2;
// Modes of a type-code filter row.
constexpr int MENU_CODES_ONLY = 100;    // keep only the listed codes
constexpr int MENU_CODES_EXCEPT = 101;  // drop the listed codes
// Catalogue messages of the folder menus.
constexpr int MSG_MENU_HERE_LABEL = 14991407;    // label of "HERE"
constexpr int MSG_MENU_UP_LABEL = 15007792;      // label of "UP.."
constexpr int MSG_MENU_TOO_MANY = 14962731;      // more entries than a list holds
constexpr int MSG_MENU_NO_INSTANCES = 15007788;  // instance names not read

using menu_description = wchar16[MENU_DESCRIPTION_UNITS];

// Every array is an expandable array (btk/xar.h) or null.
struct menu_list {
    int32_t count;
    wchar16 title[MENU_TITLE_UNITS];  // at most 11 characters and a blank
    wchar16** names;                  // owned
    char** full_names;                // owned; filled on demand by the result cache
    wchar16** labels;                 // a name or a shared label text
    menu_description* descriptions;   // from a menu file
    wchar16** description_ptrs;       // into descriptions
    char** icon_names;                // owned; filled on demand by the result cache
    int32_t user_value;               // copied with the list
    int32_t* types;                   // object types (-1 unknown, -5 folder), or null
    int32_t* codes;                   // model type codes (-2 none), or null
    pfa** handles;                    // owned, each may be null
};

struct type_code_filter {
    int32_t obj_type;
    int32_t mode;  // MENU_CODES_ONLY, MENU_CODES_EXCEPT, else all kept
    int32_t count;
    int32_t* codes;
};

// Sizes the list for *count + extra entries (extra alone without count).
// More than an array can hold is reported, *count becomes what fits, the
// catalogue's "too many" message is shown, and the answer is 0; else 1. The
// title is title (UTF-8), else wtitle, else "dummy", cut to 11 characters
// with a blank appended. The list's count is not changed.
int init_menu_list(menu_list* list, const char* title, const wchar16* wtitle, int* count, int extra,
                   int with_types);
int init_menu_list_clear(menu_list* list, const char* title, const wchar16* wtitle, int* count,
                         int extra, int with_types);
int free_menu_list(menu_list* list);  // 0, also for null
// Appends an entry: the name copied (at most 260 units), label or the copy,
// type and code unknown; a given handle is taken over (take) or copied.
menu_list* menu_list_add(menu_list* list, const wchar16* name, const wchar16* label, pfa* handle,
                         int take);
// Inserts a name (at most 65 units) at index 0..count, labelled with itself.
// An index outside that range changes nothing.
menu_list* menu_list_insert_name(menu_list* list, int index, const wchar16* name);
// dst made from src's names (32 units each) and descriptions up to the first
// empty name: dst's count; -1 (dst made empty) for a null src.
int menu_list_copy(const wchar16* title, int ignored1, int ignored2, const menu_list* src,
                   menu_list* dst);
// Appends src's entry index (name, label, type, code) to dst with handle
// (taken over). 1, or 0 for an index outside src.
int menu_list_copy_entry(const menu_list* src, int index, menu_list* dst, pfa* handle);
// With src, menu_list_copy_entry; else name is appended with handle, its
// type (when dst has types) from the extension after its first '.'.
int menu_list_take_entry(const menu_list* src, const wchar16* name, int index, menu_list* dst,
                         pfa* handle);
int debug_dump_menu_list(const menu_list* list);  // prints the handles and names; 0
int menu_list_true();                             // 1

// Whether a model file passes the type-code rows; *code the file's code when
// a row with codes applied, else -2.
int entry_passes_type_codes(const pfa* entry, const type_code_filter* rows, int row_count,
                            int* code);
// 1 when filters (comma-separated wildcard patterns, upper-cased before the
// match) is null or empty or one pattern matches name; else 0.
int name_matches_filter_list(const wchar16* name, const wchar16* filters);

// Process-wide options of the folder scans: instance names wanted (initially
// 1) and menu files named like their folder (initially 0). The setters
// answer the previous value.
int get_scan_instance_names();
int set_scan_instance_names(int on);
int get_folder_menu_by_name();
int set_folder_menu_by_name(int on);

constexpr int MENU_INSTANCE_NAME_UNITS = 74;  // one entry of an instance-name array

// Merges instance names (name_count entries of 74 units each) into the list
// in name order: each gets a handle marked as an instance, located at
// location (of location_type), its type from its extension. *count names the
// list's entries before and holds them after; a list that does not hold
// *count entries is reported and kept as it was.
int merge_name_list(const char* location, int location_type, int* count, const wchar16* names,
                    int name_count, menu_list* list);

// ===========================================================================
// Folder scans
// ===========================================================================

// Scan flags of the folder menus (with the file layer's pfa_scandir).
constexpr int MENU_SCAN_FILES = 0x2;
constexpr int MENU_SCAN_DIRS = 0x4;
constexpr int MENU_SCAN_SORT = 0x8;
constexpr int MENU_SCAN_KEEP_OPEN = 0x10;
constexpr int MENU_SCAN_INSTANCES = 0x20;
constexpr int MENU_SCAN_OPTION = 0x400;
constexpr int MENU_SCAN_CALLER_OWNS = 0x1000;
constexpr int MENU_SCAN_DUMP_DEBUG =
    RUN_MODE_MENU_SCAN_DUMP;  // debug number: dump every scanned list

// The provider of a location's instance names, bound by name; answers 0
// with a getmem array of *count_out 74-unit names in *names_out, or 1 when
// they could not be read.
using search_for_instance_names_fn = intptr_t (*)(const char* location, const wchar16* filter,
                                                  wchar16** names_out, int* count_out);
constexpr char SEARCH_FOR_INSTANCE_NAMES[] = "search_for_instance_names";

using menu_per_file_fn = void (*)(const wchar16* name);

// Builds the list of a folder: "HERE" (folders only), "UP.." (show_up, or
// other located elsewhere), then the scanned entries ("trail.txt" never)
// with the type-code rows and the filter applied, merged with the location's
// instance names. Answers the list's count (the empty terminating entry not
// counted).
int scan_cdir_folder_low(pfa* dir, pfa* other, int add_here, int show_up,
                         const type_code_filter* rows, int row_count, menu_list* list,
                         menu_per_file_fn per_file, int ignored, const wchar16* filter,
                         int all_versions, int* subset, int flags);

// The fields of the embedding interface's browser record that the folder
// menus use. The entry filter is asked for each listed name of a folder
// (with the filter text and the version mode, as folder_entry_filter is); the
// post-filter gets the folder's full name and the listing (as
// prune_versions does) and answers the count kept.
struct dirent_record;
using browser_entry_filter_fn = int (*)(const wchar16* dir, const wchar16* name,
                                        const wchar16* patterns, int* version_mode);
using browser_post_filter_fn = int (*)(const void* full_name, dirent_record** listing,
                                       int version_mode, int count);
struct browser_context {
    pfa* folder;                           // the folder shown
    pfa* previous;                         // the folder shown before
    int show_up;                           // always offer "UP.."
    int option;                            // adds MENU_SCAN_OPTION to the scans
    browser_entry_filter_fn entry_filter;  // for listings
    browser_post_filter_fn post_filter;    // optional
};
constexpr char16_t MENU_SELECT_DIR_FILTER[] = u"Select Dir";  // a filter asking for folders only

// The scans of a browser's folder against its previous folder, with "HERE":
// for an open (files and folders, sorted; folders only for "Select Dir"),
// for files (files, sorted), and unsorted with all versions (files and
// folders; folders only for "Select Dir"). The list's count, 0 without a
// context or folder.
int scan_cdir_folder_for_open(browser_context* ctx, const type_code_filter* rows, int row_count,
                              menu_list* list, menu_per_file_fn per_file, const wchar16* filter,
                              int all_versions, int* subset);
int scan_cdir_folder_for_files(browser_context* ctx, const type_code_filter* rows, int row_count,
                               menu_list* list, menu_per_file_fn per_file, const wchar16* filter,
                               int all_versions, int* subset);
int scan_cdir_folder_unsorted(browser_context* ctx, const type_code_filter* rows, int row_count,
                              menu_list* list, menu_per_file_fn per_file, const wchar16* filter,
                              int* subset);

// ===========================================================================
// Menu files: a folder's menu index file ("index.mnu", or named like the
// folder) lists the entries the browser shows, with their descriptions
// ===========================================================================

struct idx_entry;

constexpr int MENU_FILE_TITLE_UNITS = 31;  // a title taken from a menu file
constexpr int MENU_FILE_NAME_UNITS = 66;   // an entry name taken from a menu file
constexpr char MENU_FILE_EXT[] = "mnu";

// out becomes a copy of folder with the folder's menu file open for reading
// (newest version): named like the folder in a PDM location when the
// by-name option is on, else "index.mnu", else the folder's own name. The
// file's first entry gives the title (at most 31 units); a file without
// entries is closed again. Answers the last open's result (0 = open).
int open_folder_menu_file(pfa* out, const pfa* folder, wchar16* title);
// 1 when the folder has a menu file (title as open_folder_menu_file).
int folder_has_menu_file(const wchar16* folder, wchar16* title);
// As folder_has_menu_file, but 0 for a folder inside the common space while
// the by-name option is off.
int folder_has_menu_file_checked(const wchar16* folder);
// Whether a menu file's entry is in the folder's listing (narrow names): 1
// without a listing; an entry "/NAME" (a folder) must match a listed name
// exactly once both are upper-cased and then takes that name's spelling; any
// other entry must begin an upper-cased listed name.
int menu_entry_in_listing(const pfa* folder, idx_entry* entry, const char* const* listing,
                          int listing_count);
// The list of the browser's folder from its menu file: "UP.." (show-up flag,
// or a previous folder elsewhere), then each menu-file entry that the
// folder's listing holds, with its description, a handle in the folder and
// its type (-5 for folders, marked by a leading '/' or '\'). Answers the
// list's count; 0 without a folder.
int build_menu_list_from_menu_file(browser_context* ctx, int ignored1, int ignored2, int ignored3,
                                   menu_list* list, int ignored4,
                                   int (*compare)(const void*, const void*), const wchar16* filter,
                                   int all_versions);
