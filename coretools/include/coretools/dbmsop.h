#pragma once
// Area ugc: database operation records: one record per retrieve, copy, save
// (or other action) on a model, chained to the operations that enclose it,
// with per-action parts, a static default record per action, the readable
// operation text and the version-aware order of directory entries.
//
// Divisions: 1. constants; 2. the record; 3. general operations; 4. getters;
// 5. chain queries; 6. setters; 7. module settings; 8. operation text and
// the directory-entry order.
//
// Getter rule: every getter answers from the default record of its action
// when the record is null (no report), damaged (mark not 9271: reported
// "invalid DbmsOp_Info struct" through dbg_err_crash) or of another action
// (reported "%d != %d" through dbg_err_info). Setters answer 92 in those
// cases, without a report.
//
// Threads: a record belongs to the thread that runs its operation and is not
// locked. The module mutex (made on first use, a leaf lock) guards the
// one-time build of the defaults and is taken at every call that reads them;
// the defaults are never freed. The operation text's buffer is one per
// thread, so a text handed back is never rewritten by another thread.

#include "coretools/ctstatus.h"
#include "coretools/cttypes.h"
#include "coretools/runmode.h"

#include <cstdint>

struct pfa;

// ===========================================================================
// 1. Constants
// ===========================================================================

constexpr int DBMSOP_VALID_MARK = 9271;                       // mark of a live record
constexpr int DBMSOP_CLEARED_MARK = -1;                       // after dbmsop_info_clear
constexpr int DBMSOP_NAME_UNITS = 260;                        // storage of `name`
constexpr int DBMSOP_NAME_MAX = 65;                           // longest bare name accepted
constexpr int DBMSOP_TEXT_SIZE = 2000;                        // the operation text's buffer (bytes)
constexpr int DBMSOP_RUN_MODE_TRACE = RUN_MODE_DBMSOP_TRACE;  // "%ws: action %d for type %d"
constexpr int DBMSOP_RUN_MODE_COMP = RUN_MODE_DBMSOP_COMPARE;  // comp_d_name prints each comparison

// Actions (index of the defaults table).
enum dbmsop_action : int {
    DBMSOP_CALL = 0,
    DBMSOP_CLEAR = 1,
    DBMSOP_COPY = 2,  // has the copy part
    DBMSOP_CREATE = 3,
    DBMSOP_DELETE = 4,
    DBMSOP_DISPLAY = 5,
    DBMSOP_PURGE = 6,
    DBMSOP_RENAME = 7,
    DBMSOP_RENAMETAG = 8,
    DBMSOP_RETRIEVE = 9,  // has the retrieve part
    DBMSOP_SAVE = 10,     // has the save part
};
constexpr int DBMSOP_ACTION_COUNT = 11;

// Retrieve modes (`retrmode`).
constexpr int DBMSOP_RETR_PREVIEW = 1;
constexpr int DBMSOP_RETR_REP = 2;

// Too-new states of a retrieve (`too_new`).
enum dbmsop_too_new : int {
    DBMSOP_TOO_NEW_UNKNOWN = 0,     // nothing known
    DBMSOP_TOO_NEW_ALLOWED = 1,     // newer files may be retrieved
    DBMSOP_TOO_NEW_SUPPRESSED = 2,  // one was met, its message suppressed
    DBMSOP_TOO_NEW_REFUSED = 3,     // one was met without permission
};

constexpr int DBMSOP_STATUS_READ_FAILED = 129;  // retrieve status: reading the contents failed
constexpr int DBMSOP_PACKAGE_ZIP = 9000;        // package types (object types)
constexpr int DBMSOP_PACKAGE_JAR = 10020;

// Status answers.
constexpr int DBMSOP_E_NOT_FOUND = CT_E_NOT_FOUND;  // dbmsop_info_get_full_name without a name
constexpr int DBMSOP_E_NULL = CT_E_NULL_RECORD;     // dbmsop_info_get_action of null
constexpr int DBMSOP_E_NO_MEMORY = CT_E_NO_MEMORY;  // the application data could not grow
constexpr int DBMSOP_E_INVALID = CT_E_INVALID;      // null, damaged or wrong-kind record
constexpr int DBMSOP_E_ALREADY = CT_E_ALREADY_SET;  // path-known-generic set twice

// ===========================================================================
// 2. The record
// ===========================================================================

struct dbmsop_retr_part {
    int32_t markup;                // markup value
    int32_t inst_ugc_type;         // model type of an instance (-1)
    int32_t is_CAD_package;        // retrieved out of a package file
    int32_t notify;                // notify value (1)
    int32_t dbms_opts;             // database options
    int32_t retrmode;              // DBMSOP_RETR_PREVIEW, DBMSOP_RETR_REP (2)
    int32_t retr_option;           // option given at initialisation
    int32_t depth;                 // depth
    int32_t package_type;          // DBMSOP_PACKAGE_ZIP / _JAR, with package_wpath
    int32_t too_new;               // dbmsop_too_new
    int32_t appdata_count;         // application-data pairs; -1 no lists attached
    int32_t path_known_generic;    // set once by the workspace search
    int32_t spin_number;           // format version of the file read (-1)
    int32_t status;                // result (DBMSOP_STATUS_READ_FAILED)
    const wchar16* dbms_oth_name;  // other database name (not owned)
    struct pfa* pfa;               // the model's file (owned)
    struct pfa* inst_pfa;          // the instance's file (owned)
    wchar16* package_wpath;        // path of the package file (owned)
    int32_t* appdata_second;       // xarray of the pairs' second values (owned)
    int32_t* appdata_first;        // xarray of the pairs' first values (owned)
    const wchar16* inst_wname;     // instance name (not owned)
    void* inst_model;              // instance model (not owned)
};

struct dbmsop_copy_part {
    int32_t copy_draw;              // copy-draw value
    int32_t copy_update_pobj_type;  // what a save's parent test reads
    int32_t dbms_opts;              // database options
    int32_t from_template;          // the copy is made from a template
    void* saveas_dir;               // save-as directory (not owned)
    void* comp_copy_data;           // component copy data (not owned)
    wchar16* new_common_name;       // new common name (owned)
};

struct dbmsop_save_part {
    int32_t force_UGC_vers;       // container format version to force
    int32_t status;               // result of the save
    struct pfa* CAD_package_pfa;  // the package file (owned)
    struct pfa* UGC_pfa;          // the container file written (owned)
};

struct DbmsOp_Info {
    wchar16 name[DBMSOP_NAME_UNITS];  // bare model name, at most 65 characters
    DbmsOp_Info* parent;              // the enclosing operation (not owned)
    const wchar16* hint_text;         // content hint text (not owned)
    int32_t action;                   // dbmsop_action
    int32_t type;                     // object type; -1 in the defaults
    int32_t magic;                    // DBMSOP_VALID_MARK while valid
    int32_t hint_flags;               // content hint flags; 0 none
    union {
        dbmsop_retr_part retr;  // action 9
        dbmsop_copy_part copy;  // action 2
        dbmsop_save_part save;  // action 10
    } u;                        // all zero for the other actions
};

// ===========================================================================
// 3. General operations
// ===========================================================================

// The record (null for null): the default of the action copied in, then the
// action and type as given, the bare name of path (reported and left empty
// when missing, unsplittable or of 66 characters or more) and the parent
// (a damaged parent is reported "bad parent" and not linked).
DbmsOp_Info* dbmsop_info_init(DbmsOp_Info* op, int action, int type, const wchar16* path,
                              DbmsOp_Info* parent);
// Action 9 with the retrieve's values; the file handle is duplicated (null
// stays null), an empty other-database name is stored as null. `ignored` is
// not used. 0, or 92 for a null record.
int dbmsop_retr_info_init(DbmsOp_Info* op, int type, const wchar16* path, DbmsOp_Info* parent,
                          int markup, int inst_ugc_type, int ignored, int notify, int dbms_opts,
                          const wchar16* dbms_oth_name, const pfa* file, int retr_option,
                          int retrmode);
// The default record of the action; an action outside 0..10 is reported
// ("invalid action %d") and answered with action 0's.
DbmsOp_Info* dbmsop_info_get_default(int action);
// Frees the owned members of the record's kind and marks it cleared: 0, -1
// for null, 92 for a damaged record. It may be initialised again.
int dbmsop_info_clear(DbmsOp_Info* op);
int dbmsop_info_is_valid(const DbmsOp_Info* op);    // 1 or 0, no report
int dbmsop_info_get_action(const DbmsOp_Info* op);  // 11 for null; no mark check
// "NAME.EXT" upper-cased from the name and the object type's extension
// (out: 260 units); 0, or 4 (out emptied) without a record or a name.
int dbmsop_info_get_full_name(const DbmsOp_Info* op, wchar16* out);
// The record or its nearest ancestor of that action, without mark checks:
// 1 and *out (optional) the record, else 0 and *out null.
int dbmsop_info_find_action(DbmsOp_Info* op, int action, DbmsOp_Info** out);
// Stores the flags and the text pointer (not a copy); any action. 0 or 92.
int dbmsop_info_set_content_hints(DbmsOp_Info* op, int flags, const wchar16* text);
// 1 when the flags are non-zero or a text is set. Both outputs optional;
// a null or damaged record gives 0 and null. No report.
int dbmsop_info_get_content_hints(const DbmsOp_Info* op, int* flags, const wchar16** text);

// ===========================================================================
// 4. Getters (the getter rule above)
// ===========================================================================

int dbmsop_retr_get_markup(const DbmsOp_Info* op);
int dbmsop_retr_get_inst_ugc_type(const DbmsOp_Info* op);
pfa* dbmsop_retr_get_pfa(const DbmsOp_Info* op);  // still owned by the record
int dbmsop_retr_get_notify(const DbmsOp_Info* op);
int dbmsop_retr_get_dbms_opts(const DbmsOp_Info* op);
const wchar16* dbmsop_retr_get_dbms_oth_name(const DbmsOp_Info* op);
int dbmsop_retr_get_retrieving_rep(const DbmsOp_Info* op);  // retrmode 2
int dbmsop_retr_is_preview(const DbmsOp_Info* op);          // retrmode 1
int dbmsop_retr_get_retrmode(const DbmsOp_Info* op);
int dbmsop_retr_get_option(const DbmsOp_Info* op);
int dbmsop_retr_get_depth(const DbmsOp_Info* op);
int dbmsop_retr_can_retr_too_new(const DbmsOp_Info* op);  // state 1
int dbmsop_retr_spin_number(const DbmsOp_Info* op);
int dbmsop_retr_suppressing_too_new_msg(const DbmsOp_Info* op);  // state 2
int dbmsop_retr_file_is_too_new(const DbmsOp_Info* op);          // state 2 or 3
int dbmsop_retr_get_is_CAD_package(const DbmsOp_Info* op);
pfa* dbmsop_retr_get_inst_pfa(const DbmsOp_Info* op);
const wchar16* dbmsop_retr_get_inst_wname(const DbmsOp_Info* op);
void* dbmsop_retr_get_inst_model(const DbmsOp_Info* op);
int dbmsop_retr_get_path_known_generic(const DbmsOp_Info* op);
int dbmsop_retr_get_status(const DbmsOp_Info* op);

int dbmsop_copy_get_copy_draw(const DbmsOp_Info* op);
int dbmsop_copy_get_copy_update_pobj_type(const DbmsOp_Info* op);
int dbmsop_copy_get_dbms_opts(const DbmsOp_Info* op);
int dbmsop_copy_is_from_template(const DbmsOp_Info* op);
void* dbmsop_copy_get_saveas_dir(const DbmsOp_Info* op);
const wchar16* dbmsop_copy_get_new_common_name(const DbmsOp_Info* op);
void* dbmsop_copy_get_comp_copy_data(const DbmsOp_Info* op);

pfa* dbmsop_save_get_CAD_package_pfa(const DbmsOp_Info* op);
int dbmsop_save_get_force_UGC_vers(const DbmsOp_Info* op);
int dbmsop_save_get_status(const DbmsOp_Info* op);
// take non-zero: the field is emptied and the caller owns the handle (also
// a default's, so a take from a fall-back empties the default).
pfa* dbmsop_save_get_UGC_pfa(DbmsOp_Info* op, int take);

// ===========================================================================
// 5. Chain queries: the record settled as by a getter, then it and its
//    parents; a damaged parent is reported and ends the walk.
// ===========================================================================

// 1 when a retrieve on the chain has the type and the name (ignoring case);
// 0 for a null name.
int dbmsop_retr_is_obj_retrieving(const DbmsOp_Info* op, int type, const wchar16* name);
int dbmsop_retr_is_in_CAD_package(const DbmsOp_Info* op);  // null record: 0, no default
const wchar16* dbmsop_retr_get_package_wpath(const DbmsOp_Info* op);
int dbmsop_copy_get_opts_from_parent(const DbmsOp_Info* op);  // no settling; 0 for none
// The parent only: 1 when it is a copy whose copy_update_pobj_type is set.
int dbmsop_save_get_copy_draw_for_obj(const DbmsOp_Info* op);

// ===========================================================================
// 6. Setters: 0, or 92 (no report) for a null, damaged or wrong-kind record.
//    Owned members are freed before a copy of the new value is stored.
// ===========================================================================

int dbmsop_retr_set_pfa(DbmsOp_Info* op, const pfa* file);  // a duplicate is kept
int dbmsop_retr_set_can_retr_too_new(DbmsOp_Info* op);
int dbmsop_retr_set_spin_number(DbmsOp_Info* op, int spin);
int dbmsop_retr_suppress_too_new_msg(DbmsOp_Info* op);
int dbmsop_retr_set_is_CAD_package(DbmsOp_Info* op, int flag);
int dbmsop_retr_set_package_wpath(DbmsOp_Info* op, const wchar16* path, int package_type);
int dbmsop_retr_set_inst_pfa(DbmsOp_Info* op, const pfa* file);
int dbmsop_retr_set_inst_wname(DbmsOp_Info* op, const wchar16* name);  // not copied
int dbmsop_retr_set_inst_model(DbmsOp_Info* op, void* model);
int dbmsop_retr_set_path_known_generic(DbmsOp_Info* op);  // 100 when already set
int dbmsop_retr_add_appdata(DbmsOp_Info* op, int first, int second);
// Hands over both xarrays and the count and detaches them; -1 when none.
int dbmsop_retr_take_appdata(DbmsOp_Info* op, int32_t** first, int32_t** second, int* count);
int dbmsop_retr_set_status(DbmsOp_Info* op, int status);
int dbmsop_copy_set_new_common_name(DbmsOp_Info* op, const wchar16* name);
// A duplicate named after the model file's name and extension, of type ZIP
// (kept as is when the file already is a ZIP).
int dbmsop_save_set_CAD_package_pfa(DbmsOp_Info* op, const pfa* file);
int dbmsop_save_set_force_UGC_vers(DbmsOp_Info* op, int version);
int dbmsop_save_set_status(DbmsOp_Info* op, int status);
int dbmsop_save_set_UGC_pfa(DbmsOp_Info* op, const pfa* file);

// ===========================================================================
// 7. Module settings (no reader in the system)
// ===========================================================================

int dbmsop_set_int_setting_a(int value);   // 0
int dbmsop_get_int_setting_a();            // initially 2
int dbmsop_swap_int_setting_b(int value);  // the previous value
int dbmsop_get_int_setting_b();            // initially 0

// ===========================================================================
// 8. Operation text and the directory-entry order
// ===========================================================================

// "saving BOLT.PRT while copying BOLT.PRT": the record's description and
// each parent's after " while ", reported under "dbms_op". The thread's
// buffer (2000 bytes) holds it until the thread's next call; a longer chain
// is cut and ends in "...".
const char* dbms_op(const DbmsOp_Info* op);
// Orders two entries of read_dir_entries (dirent_record*): whole names when
// neither has a numeric last suffix, else base names, then versions
// (base.ext before base.ext.1 before base.ext.2 before base.ext.10).
int comp_d_name(const void* a, const void* b);
