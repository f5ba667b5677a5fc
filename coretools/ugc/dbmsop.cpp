// Database operation records: defaults per action, the getter rule, chains,
// the too-new state, application data, the operation text and the
// version-aware order of directory entries.
//
// Divisions, in order:
//   1. Module state (defaults, mutex, text buffers, settings)
//   2. Settling a record (the getter rule) and walking a chain
//   3. General operations
//   4. Getters
//   5. Chain queries
//   6. Setters
//   7. Module settings
//   8. Operation text
//   9. Directory-entry order

#include "coretools/dbmsop.h"

#include "coretools/casemap.h"
#include "coretools/fileversions.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/text.h"
#include "btk/xar.h"

#include "../runtime/ctinternal.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using coretools::detail::lazyMutex;
using coretools::detail::ScopedMutex;

// ===========================================================================
// 1. Module state
// ===========================================================================

namespace {

// Indexed by the action value, so the order has to follow the action constants. A new action needs
// its text at the matching position: a missing entry would be a null pointer, which
// TextBuilder::append would pass to strlen.
constexpr const char* kVerbs[DBMSOP_ACTION_COUNT] = {
    "calling", "clearing",  "copying",    "creating",   "deleting", "displaying",
    "purging", "renaiming", "renametag?", "retrieving", "saving",
};

std::atomic<thrMutex*> sMutex{nullptr};
thrMutex* moduleMutex() { return lazyMutex(sMutex, false); }

// Shared by every thread and handed out through a non-const pointer. Callers have to treat the
// records as read-only: dbmsop_info_init copies them, so a changed default would show up in each
// later record of that action, and the getters read them after the mutex has been released.
DbmsOp_Info sDefaults[DBMSOP_ACTION_COUNT];
bool sDefaultsBuilt = false;  // under the module mutex
// dbms_op's buffer, one per thread: a text handed back stays whole while
// another thread composes its own.
thread_local char tText[DBMSOP_TEXT_SIZE];

std::atomic<int> sSettingA{2};
std::atomic<int> sSettingB{0};

// Runs under the module mutex on the first request for a default; the flag is set last, after all
// records are filled.
void buildDefaults() {
    for (int action = 0; action < DBMSOP_ACTION_COUNT; ++action) {
        DbmsOp_Info& d = sDefaults[action];
        // Zeroing leaves all handles and owned strings null. A record copied from a default by
        // memcpy therefore never shares something that dbmsop_info_clear would release twice.
        std::memset(&d, 0, sizeof d);
        d.action = action;
        d.type = -1;
        d.magic = DBMSOP_VALID_MARK;
        // Only the retrieve part has defaults other than zero. For appdata_count, -1 means that no
        // arrays exist yet, which differs from 0, where the arrays exist but hold no pair.
        if (action == DBMSOP_RETRIEVE) {
            d.u.retr.inst_ugc_type = -1;
            d.u.retr.notify = 1;
            d.u.retr.retrmode = DBMSOP_RETR_REP;
            d.u.retr.appdata_count = -1;
            d.u.retr.spin_number = -1;
        }
    }
    sDefaultsBuilt = true;
}

// ===========================================================================
// 2. Settling a record and walking a chain
// ===========================================================================

bool isValid(const DbmsOp_Info* op) { return op && op->magic == DBMSOP_VALID_MARK; }

// The record a getter of `kind` answers from: the record itself, or the
// default of the kind after the getter rule's report.
DbmsOp_Info* settle(const DbmsOp_Info* op, int kind, const char* name) {
    // A null record is an accepted way to ask for the defaults, so it is answered without a
    // report. No path returns null, which is why the getters can dereference the result directly.
    if (!op)
        return dbmsop_info_get_default(kind);
    // The mark is tested before the action, because nothing else in a record with a wrong mark can
    // be relied on.
    if (op->magic != DBMSOP_VALID_MARK) {
        dbg_err_crash(name, "invalid DbmsOp_Info struct");
        return dbmsop_info_get_default(kind);
    }
    // A getter used on a record of another action must not read that record's part. For example,
    // dbmsop_retr_get_notify on a save record reports the mismatch and answers 1 from the retrieve
    // default.
    if (op->action != kind) {
        dbg_err_info(name, "%d != %d", kind, op->action);
        return dbmsop_info_get_default(kind);
    }
    // The const is dropped so that dbmsop_save_get_UGC_pfa can empty the field it hands over; the
    // other users of the result only read it.
    return const_cast<DbmsOp_Info*>(op);
}

// Calls test(record) for the settled record and each parent until it
// answers true; a damaged record on the way is reported and ends the walk.
template <class Test>
const DbmsOp_Info* walkChain(const DbmsOp_Info* start, const char* name, Test test) {
    // The starting record is tested too, not just its parents, and a null start simply finds
    // nothing. Parents are plain pointers, so each enclosing record has to stay alive as long as a
    // record that refers to it.
    for (const DbmsOp_Info* rec = start; rec; rec = rec->parent) {
        // Checked before the test sees the record, so the tests passed in can read fields without
        // looking at the mark themselves.
        if (rec->magic != DBMSOP_VALID_MARK) {
            dbg_err_crash(name, "invalid parent DbmsOp_Info struct");
            return nullptr;
        }
        // The nearest match wins: the walk goes from the inner operation outwards and stops at the
        // first hit.
        if (test(*rec))
            return rec;
    }
    return nullptr;
}

// A record a setter of `kind` may change.
DbmsOp_Info* settable(DbmsOp_Info* op, int kind) {
    // Unlike settle, this never falls back to a default, because a setter writing there would
    // alter the shared record. Null, damaged and wrong-action records all come back as null, which
    // the setters turn into DBMSOP_E_INVALID without a report.
    return isValid(op) && op->action == kind ? op : nullptr;
}

// The three field readers take a pointer to member, so each getter is just a name for the reports
// and a field. The value is returned as stored: pointers still belong to whoever owned them before
// the call.
template <class T>
T retrField(const DbmsOp_Info* op, const char* name, T dbmsop_retr_part::*field) {
    return settle(op, DBMSOP_RETRIEVE, name)->u.retr.*field;
}

template <class T>
T copyField(const DbmsOp_Info* op, const char* name, T dbmsop_copy_part::*field) {
    return settle(op, DBMSOP_COPY, name)->u.copy.*field;
}

template <class T>
T saveField(const DbmsOp_Info* op, const char* name, T dbmsop_save_part::*field) {
    return settle(op, DBMSOP_SAVE, name)->u.save.*field;
}

// Takes the pointer by reference and leaves it null, so releasing the same field again does
// nothing.
void freeHandle(pfa*& handle) {
    if (handle)
        pfa_free_kdx_file(&handle);
    handle = nullptr;
}

// A duplicate of the handle, or null for null.
pfa* dupHandle(const pfa* handle) { return handle ? pfa_dup(handle) : nullptr; }

// The bare name's length within its storage (the field may be damaged).
int boundedLength(const wchar16* text, int units) {
    // Stops at units - 1 even without a terminator. With units = 8 and eight non-zero characters
    // the result is 7, so a copy of n characters plus its terminator still fits a buffer of the
    // same size.
    int n = 0;
    while (n < units - 1 && text[n])
        ++n;
    return n;
}

}  // namespace

// ===========================================================================
// 3. General operations
// ===========================================================================

DbmsOp_Info* dbmsop_info_get_default(int action) {
    // An action out of range is reported and then treated as action 0, so the caller still
    // receives a usable record and the index below stays inside the array.
    if (action < 0 || action >= DBMSOP_ACTION_COUNT) {
        dbg_err_crash("dbmsop_info_get_default", "invalid action %d", action);
        action = 0;
    }
    // The lock covers the test and the build together; otherwise two threads could both find the
    // flag unset, or one could read a half-filled table.
    ScopedMutex lock(moduleMutex());
    if (!sDefaultsBuilt)
        buildDefaults();
    return &sDefaults[action];
}

// Overwrites op completely and releases nothing it held, so raw memory is acceptable, but a record
// in use has to go through dbmsop_info_clear first. Naming problems and a bad parent are only
// reported: apart from a null op, the call returns op with an empty name or no parent.
DbmsOp_Info* dbmsop_info_init(DbmsOp_Info* op, int action, int type, const wchar16* path,
                              DbmsOp_Info* parent) {
    if (!op)
        return nullptr;
    std::memcpy(op, dbmsop_info_get_default(action), sizeof *op);
    op->action = action;
    op->type = type;
    // Set before the path is examined, so each failing branch below leaves an empty name, which
    // dbmsop_info_get_full_name answers with DBMSOP_E_NOT_FOUND.
    op->name[0] = 0;
    if (!path || !path[0]) {
        dbg_err_info("dbmsop_info_init", "no name for action %d type %d", action, type);
    } else {
        wchar16 base[PFA_TEXT_CAP] = {};
        // Only the base part of the path is kept; the directory and extension are dropped, and the
        // extension is later derived again from the type. The length test protects the copy into
        // the fixed name field.
        if (pfa_split_wide_name(path, nullptr, nullptr, base, nullptr, nullptr) != 0 ||
            wcs_len(base) > DBMSOP_NAME_MAX) {
            dbg_err_info("dbmsop_info_init", "bad name %ws", path);
        } else {
            if (is_run_mode(DBMSOP_RUN_MODE_TRACE))
                dbg_err_info("dbmsop_info_init", "%ws: action %d for type %d", path, action, type);
            wcs_cpy(op->name, base);
        }
    }
    op->parent = nullptr;
    // A damaged parent is left out rather than linked, since the chain walks would end with an
    // error on reaching it. A good parent is linked by address, not copied.
    if (parent && parent->magic != DBMSOP_VALID_MARK)
        dbg_err_info("dbmsop_info_init", "bad parent");
    else
        op->parent = parent;
    return op;
}

int dbmsop_retr_info_init(DbmsOp_Info* op, int type, const wchar16* path, DbmsOp_Info* parent,
                          int markup, int inst_ugc_type, int /*ignored*/, int notify, int dbms_opts,
                          const wchar16* dbms_oth_name, const pfa* file, int retr_option,
                          int retrmode) {
    // Checked here because dbmsop_info_init merely returns null for a null op, and the part is
    // written right after it.
    if (!op)
        return DBMSOP_E_INVALID;
    // Has to come first: it copies the whole default over the record and would wipe the fields set
    // below. Fields without a parameter, such as depth, too_new and spin_number, keep their
    // default values.
    dbmsop_info_init(op, DBMSOP_RETRIEVE, type, path, parent);
    dbmsop_retr_part& r = op->u.retr;
    r.markup = markup;
    r.inst_ugc_type = inst_ugc_type;
    r.notify = notify;
    r.dbms_opts = dbms_opts;
    // An empty name is stored as null, so readers need to test for one case only. The pointer
    // itself is kept, not a copy, so the caller's text has to outlive the record.
    r.dbms_oth_name = dbms_oth_name && dbms_oth_name[0] ? dbms_oth_name : nullptr;
    // The record owns this duplicate and releases it in dbmsop_info_clear; the caller keeps its
    // own handle.
    r.pfa = dupHandle(file);
    r.retr_option = retr_option;
    r.retrmode = retrmode;
    return 0;
}

// Releases what the record owns, but neither the record itself nor its parent. Borrowed pointers
// such as inst_wname, inst_model, dbms_oth_name and hint_text are left alone.
int dbmsop_info_clear(DbmsOp_Info* op) {
    if (!op)
        return -1;
    if (op->magic != DBMSOP_VALID_MARK) {
        dbg_err_crash("dbmsop_info_clear", "invalid DbmsOp_Info struct");
        return DBMSOP_E_INVALID;
    }
    // The mark changes before anything is released, so the record no longer counts as valid. A
    // second clear reports the record and returns DBMSOP_E_INVALID instead of releasing the same
    // things again.
    op->magic = DBMSOP_CLEARED_MARK;
    if (op->action == DBMSOP_RETRIEVE) {
        dbmsop_retr_part& r = op->u.retr;
        freeHandle(r.pfa);
        freeHandle(r.inst_pfa);
        if (r.package_wpath)
            relmem(&r.package_wpath);
        // A count other than -1 means that pairs were added and never fetched with
        // dbmsop_retr_take_appdata. That is only reported; the arrays are released below in either
        // case.
        if (r.appdata_count != -1)
            dbg_err_info("dbmsop_info_clear", "leftover appdata");
        r.appdata_count = -1;
        xar_free(&r.appdata_first);
        xar_free(&r.appdata_second);
    } else if (op->action == DBMSOP_SAVE) {
        freeHandle(op->u.save.CAD_package_pfa);
        freeHandle(op->u.save.UGC_pfa);
    } else if (op->action == DBMSOP_COPY) {
        if (op->u.copy.new_common_name)
            relmem(&op->u.copy.new_common_name);
    }
    return 0;
}

int dbmsop_info_is_valid(const DbmsOp_Info* op) { return isValid(op) ? 1 : 0; }

// The mark is not examined, so a cleared record still tells its action; only null gives an error
// code.
int dbmsop_info_get_action(const DbmsOp_Info* op) { return op ? op->action : DBMSOP_E_NULL; }

// Builds NAME.EXT in upper case from the stored base name and the extension that belongs to the
// type. The out buffer needs room for DBMSOP_NAME_UNITS characters, and it is emptied first so
// that a failure leaves an empty text.
int dbmsop_info_get_full_name(const DbmsOp_Info* op, wchar16* out) {
    if (!out)
        return DBMSOP_E_NOT_FOUND;
    out[0] = 0;
    if (!op || !op->name[0])
        return DBMSOP_E_NOT_FOUND;
    wchar16 name[DBMSOP_NAME_UNITS];
    const int n = boundedLength(op->name, DBMSOP_NAME_UNITS);
    std::memcpy(name, op->name, n * sizeof(wchar16));
    name[n] = 0;
    wchar16 text[DBMSOP_NAME_UNITS + 32];
    const char* ext = obj_type_get_ext(op->type);
    // The sum counts the name, the dot and the extension without the terminator, so it has to stay
    // below DBMSOP_NAME_UNITS. A 4-character name with a 3-character extension gives 4 + 1 + 3 = 8
    // and would need at least 9 units.
    if (n + 1 + static_cast<int>(std::strlen(ext)) >= DBMSOP_NAME_UNITS)
        ext = "";  // a damaged name fills the out text on its own
    wcs_sprintf(text, "%ws.%s", name, ext);
    wcs_to_upper_n(text, out, DBMSOP_NAME_UNITS);
    return 0;
}

// The search includes op itself. out may be null when only the yes or no matters; otherwise it
// receives the nearest record of that action, or null together with the result 0.
int dbmsop_info_find_action(DbmsOp_Info* op, int action, DbmsOp_Info** out) {
    for (DbmsOp_Info* rec = op; rec; rec = rec->parent) {
        if (rec->action == action) {
            if (out)
                *out = rec;
            return 1;
        }
    }
    if (out)
        *out = nullptr;
    return 0;
}

int dbmsop_info_set_content_hints(DbmsOp_Info* op, int flags, const wchar16* text) {
    if (!isValid(op))
        return DBMSOP_E_INVALID;
    op->hint_flags = flags;
    // Only the address is stored, so the text has to stay alive for as long as the hints may be
    // read.
    op->hint_text = text;
    return 0;
}

// Both outputs are optional and are written even for an invalid record, as 0 and null. The result
// is 1 when at least one hint is present, so a text with flags of 0 still counts.
int dbmsop_info_get_content_hints(const DbmsOp_Info* op, int* flags, const wchar16** text) {
    const bool valid = isValid(op);
    if (flags)
        *flags = valid ? op->hint_flags : 0;
    if (text)
        *text = valid ? op->hint_text : nullptr;
    return valid && (op->hint_flags != 0 || op->hint_text) ? 1 : 0;
}

// ===========================================================================
// 4. Getters
// ===========================================================================

int dbmsop_retr_get_markup(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_markup", &dbmsop_retr_part::markup);
}
int dbmsop_retr_get_inst_ugc_type(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_inst_ugc_type", &dbmsop_retr_part::inst_ugc_type);
}
// The handle still belongs to the record: it stays good only until dbmsop_retr_set_pfa replaces it
// or the record is cleared.
pfa* dbmsop_retr_get_pfa(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_pfa", &dbmsop_retr_part::pfa);
}
int dbmsop_retr_get_notify(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_notify", &dbmsop_retr_part::notify);
}
int dbmsop_retr_get_dbms_opts(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_dbms_opts", &dbmsop_retr_part::dbms_opts);
}
const wchar16* dbmsop_retr_get_dbms_oth_name(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_dbms_oth_name", &dbmsop_retr_part::dbms_oth_name);
}
int dbmsop_retr_get_retrieving_rep(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_retrieving_rep", &dbmsop_retr_part::retrmode) ==
                   DBMSOP_RETR_REP
               ? 1
               : 0;
}
int dbmsop_retr_is_preview(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_is_preview", &dbmsop_retr_part::retrmode) ==
                   DBMSOP_RETR_PREVIEW
               ? 1
               : 0;
}
int dbmsop_retr_get_retrmode(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_retrmode", &dbmsop_retr_part::retrmode);
}
int dbmsop_retr_get_option(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_option", &dbmsop_retr_part::retr_option);
}
int dbmsop_retr_get_depth(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_depth", &dbmsop_retr_part::depth);
}
// True only in the allowed state. Once dbmsop_retr_suppress_too_new_msg has moved the record on
// from there, this answers 0 and dbmsop_retr_file_is_too_new answers 1.
int dbmsop_retr_can_retr_too_new(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_can_retr_too_new", &dbmsop_retr_part::too_new) ==
                   DBMSOP_TOO_NEW_ALLOWED
               ? 1
               : 0;
}
int dbmsop_retr_spin_number(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_spin_number", &dbmsop_retr_part::spin_number);
}
int dbmsop_retr_suppressing_too_new_msg(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_suppressing_too_new_msg", &dbmsop_retr_part::too_new) ==
                   DBMSOP_TOO_NEW_SUPPRESSED
               ? 1
               : 0;
}
// Both the suppressed and the refused state mean that a too-new file was met; unknown and allowed
// do not. Only the suppressed state also makes dbmsop_retr_suppressing_too_new_msg answer 1.
int dbmsop_retr_file_is_too_new(const DbmsOp_Info* op) {
    const int state = retrField(op, "dbmsop_retr_file_is_too_new", &dbmsop_retr_part::too_new);
    return state == DBMSOP_TOO_NEW_SUPPRESSED || state == DBMSOP_TOO_NEW_REFUSED ? 1 : 0;
}
int dbmsop_retr_get_is_CAD_package(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_is_CAD_package", &dbmsop_retr_part::is_CAD_package);
}
pfa* dbmsop_retr_get_inst_pfa(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_inst_pfa", &dbmsop_retr_part::inst_pfa);
}
const wchar16* dbmsop_retr_get_inst_wname(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_inst_wname", &dbmsop_retr_part::inst_wname);
}
void* dbmsop_retr_get_inst_model(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_inst_model", &dbmsop_retr_part::inst_model);
}
int dbmsop_retr_get_path_known_generic(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_path_known_generic",
                     &dbmsop_retr_part::path_known_generic);
}
int dbmsop_retr_get_status(const DbmsOp_Info* op) {
    return retrField(op, "dbmsop_retr_get_status", &dbmsop_retr_part::status);
}

int dbmsop_copy_get_copy_draw(const DbmsOp_Info* op) {
    return copyField(op, "dbmsop_copy_get_copy_draw", &dbmsop_copy_part::copy_draw);
}
int dbmsop_copy_get_copy_update_pobj_type(const DbmsOp_Info* op) {
    return copyField(op, "dbmsop_copy_get_copy_update_pobj_type",
                     &dbmsop_copy_part::copy_update_pobj_type);
}
int dbmsop_copy_get_dbms_opts(const DbmsOp_Info* op) {
    return copyField(op, "dbmsop_copy_get_dbms_opts", &dbmsop_copy_part::dbms_opts);
}
int dbmsop_copy_is_from_template(const DbmsOp_Info* op) {
    return copyField(op, "dbmsop_copy_is_from_template", &dbmsop_copy_part::from_template);
}
void* dbmsop_copy_get_saveas_dir(const DbmsOp_Info* op) {
    return copyField(op, "dbmsop_copy_get_saveas_dir", &dbmsop_copy_part::saveas_dir);
}
const wchar16* dbmsop_copy_get_new_common_name(const DbmsOp_Info* op) {
    return copyField(op, "dbmsop_copy_get_new_common_name", &dbmsop_copy_part::new_common_name);
}
void* dbmsop_copy_get_comp_copy_data(const DbmsOp_Info* op) {
    return copyField(op, "dbmsop_copy_get_comp_copy_data", &dbmsop_copy_part::comp_copy_data);
}

pfa* dbmsop_save_get_CAD_package_pfa(const DbmsOp_Info* op) {
    return saveField(op, "dbmsop_save_get_CAD_package_pfa", &dbmsop_save_part::CAD_package_pfa);
}
int dbmsop_save_get_force_UGC_vers(const DbmsOp_Info* op) {
    return saveField(op, "dbmsop_save_get_force_UGC_vers", &dbmsop_save_part::force_UGC_vers);
}
int dbmsop_save_get_status(const DbmsOp_Info* op) {
    return saveField(op, "dbmsop_save_get_status", &dbmsop_save_part::status);
}
// With take set, ownership passes to the caller: the field is emptied, so dbmsop_info_clear will
// not release the handle and a second call returns null. Without take the handle remains the
// record's own.
pfa* dbmsop_save_get_UGC_pfa(DbmsOp_Info* op, int take) {
    DbmsOp_Info* rec = settle(op, DBMSOP_SAVE, "dbmsop_save_get_UGC_pfa");
    pfa* handle = rec->u.save.UGC_pfa;
    // If settle fell back to the save default, the field is already null, so this write leaves the
    // shared record as it was.
    if (take)
        rec->u.save.UGC_pfa = nullptr;
    return handle;
}

// ===========================================================================
// 5. Chain queries
// ===========================================================================

int dbmsop_retr_is_obj_retrieving(const DbmsOp_Info* op, int type, const wchar16* name) {
    // Without a name there is nothing to compare, so the answer is 0 before the record is even
    // examined.
    if (!name)
        return 0;
    const char* self = "dbmsop_retr_is_obj_retrieving";
    return walkChain(settle(op, DBMSOP_RETRIEVE, self), self,
                     [&](const DbmsOp_Info& rec) {
                         // The chain can mix actions, so the action is tested first: a copy or
                         // save of the same object does not count as retrieving it. The stored
                         // name is a base name, so the argument has to come without directory and
                         // extension.
                         return rec.action == DBMSOP_RETRIEVE && rec.type == type &&
                                wcs_icmp(rec.name, name) == 0;
                     })
               ? 1
               : 0;
}

int dbmsop_retr_is_in_CAD_package(const DbmsOp_Info* op) {
    if (!op)
        return 0;
    const char* self = "dbmsop_retr_is_in_CAD_package";
    return walkChain(settle(op, DBMSOP_RETRIEVE, self), self,
                     [](const DbmsOp_Info& rec) {
                         // The action test has to precede the read of u.retr, because a parent may
                         // be a copy or save record whose data lies in another part.
                         return rec.action == DBMSOP_RETRIEVE && rec.u.retr.is_CAD_package != 0;
                     })
               ? 1
               : 0;
}

const wchar16* dbmsop_retr_get_package_wpath(const DbmsOp_Info* op) {
    const char* self = "dbmsop_retr_get_package_wpath";
    // An inner record without a path inherits the one from the nearest enclosing retrieve. The
    // returned text belongs to the record it was found in, which may be a parent, and ends with
    // that record's clear or next path change.
    const DbmsOp_Info* found =
        walkChain(settle(op, DBMSOP_RETRIEVE, self), self, [](const DbmsOp_Info& rec) {
            return rec.action == DBMSOP_RETRIEVE && rec.u.retr.package_wpath != nullptr;
        });
    return found ? found->u.retr.package_wpath : nullptr;
}

int dbmsop_copy_get_opts_from_parent(const DbmsOp_Info* op) {
    // The record is passed without settle, so it may be of any action; a save inside a copy finds
    // the options of that copy. If op is itself a copy, its own options are returned, and with no
    // copy in the chain the result is 0.
    const DbmsOp_Info* found =
        walkChain(op, "dbmsop_copy_get_opts_from_parent",
                  [](const DbmsOp_Info& rec) { return rec.action == DBMSOP_COPY; });
    return found ? found->u.copy.dbms_opts : 0;
}

int dbmsop_save_get_copy_draw_for_obj(const DbmsOp_Info* op) {
    const char* self = "dbmsop_save_get_copy_draw_for_obj";
    // Looks at the direct parent only, unlike the chain walks: a copy two levels up does not
    // count. A null op settles to the save default, which has no parent, and so gives 0.
    const DbmsOp_Info* parent = settle(op, DBMSOP_SAVE, self)->parent;
    if (!parent)
        return 0;
    if (parent->magic != DBMSOP_VALID_MARK) {
        dbg_err_crash(self, "invalid parent DbmsOp_Info struct");
        return 0;
    }
    return parent->action == DBMSOP_COPY && parent->u.copy.copy_update_pobj_type != 0 ? 1 : 0;
}

// ===========================================================================
// 6. Setters
// ===========================================================================

int dbmsop_retr_set_pfa(DbmsOp_Info* op, const pfa* file) {
    DbmsOp_Info* rec = settable(op, DBMSOP_RETRIEVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    // The record owns its handle, so the old one is released before the field is replaced. A null
    // file just empties the field.
    freeHandle(rec->u.retr.pfa);
    rec->u.retr.pfa = dupHandle(file);
    return 0;
}

int dbmsop_retr_set_can_retr_too_new(DbmsOp_Info* op) {
    DbmsOp_Info* rec = settable(op, DBMSOP_RETRIEVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    rec->u.retr.too_new = DBMSOP_TOO_NEW_ALLOWED;
    return 0;
}

int dbmsop_retr_set_spin_number(DbmsOp_Info* op, int spin) {
    DbmsOp_Info* rec = settable(op, DBMSOP_RETRIEVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    rec->u.retr.spin_number = spin;
    return 0;
}

int dbmsop_retr_suppress_too_new_msg(DbmsOp_Info* op) {
    DbmsOp_Info* rec = settable(op, DBMSOP_RETRIEVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    // A reference, so the assignments below change the record itself. Allowed becomes suppressed,
    // and unknown becomes refused, because the retrieval was never permitted to go on with a
    // too-new file.
    int32_t& state = rec->u.retr.too_new;
    if (state == DBMSOP_TOO_NEW_ALLOWED) {
        state = DBMSOP_TOO_NEW_SUPPRESSED;
    } else if (state == DBMSOP_TOO_NEW_UNKNOWN) {
        state = DBMSOP_TOO_NEW_REFUSED;
    } else {
        // Reached from the suppressed or refused state, for instance on a second call; it is
        // reported and the record ends up suppressed.
        dbg_err_info("dbmsop_retr_suppress_too_new_msg", "unexpected");
        state = DBMSOP_TOO_NEW_SUPPRESSED;
    }
    return 0;
}

int dbmsop_retr_set_is_CAD_package(DbmsOp_Info* op, int flag) {
    DbmsOp_Info* rec = settable(op, DBMSOP_RETRIEVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    rec->u.retr.is_CAD_package = flag;
    return 0;
}

int dbmsop_retr_set_package_wpath(DbmsOp_Info* op, const wchar16* path, int package_type) {
    DbmsOp_Info* rec = settable(op, DBMSOP_RETRIEVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    if (rec->u.retr.package_wpath)
        relmem(&rec->u.retr.package_wpath);
    // The record keeps its own copy, released on the next change or by dbmsop_info_clear. A null
    // path removes the old one, while the package type below is stored either way.
    rec->u.retr.package_wpath = path ? wcs_dup(path) : nullptr;
    rec->u.retr.package_type = package_type;
    return 0;
}

int dbmsop_retr_set_inst_pfa(DbmsOp_Info* op, const pfa* file) {
    DbmsOp_Info* rec = settable(op, DBMSOP_RETRIEVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    freeHandle(rec->u.retr.inst_pfa);
    rec->u.retr.inst_pfa = dupHandle(file);
    return 0;
}

int dbmsop_retr_set_inst_wname(DbmsOp_Info* op, const wchar16* name) {
    DbmsOp_Info* rec = settable(op, DBMSOP_RETRIEVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    // Borrowed, in contrast to the package path: no copy is made and clear does not release it, so
    // the name has to outlive its use through the record.
    rec->u.retr.inst_wname = name;
    return 0;
}

int dbmsop_retr_set_inst_model(DbmsOp_Info* op, void* model) {
    DbmsOp_Info* rec = settable(op, DBMSOP_RETRIEVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    rec->u.retr.inst_model = model;
    return 0;
}

int dbmsop_retr_set_path_known_generic(DbmsOp_Info* op) {
    DbmsOp_Info* rec = settable(op, DBMSOP_RETRIEVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    // The flag can be raised once per record. A repeated call changes nothing and returns
    // DBMSOP_E_ALREADY, which lets the caller tell the first call from later ones.
    if (rec->u.retr.path_known_generic)
        return DBMSOP_E_ALREADY;
    rec->u.retr.path_known_generic = 1;
    return 0;
}

int dbmsop_retr_add_appdata(DbmsOp_Info* op, int first, int second) {
    DbmsOp_Info* rec = settable(op, DBMSOP_RETRIEVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    dbmsop_retr_part& r = rec->u.retr;
    // The arrays are created with the first pair. If either allocation fails, both are released
    // and the count stays -1, so a later call starts again from the beginning.
    if (r.appdata_count == -1) {
        r.appdata_first = static_cast<int32_t*>(xar_alloc(0, sizeof(int32_t), 5));
        r.appdata_second = static_cast<int32_t*>(xar_alloc(0, sizeof(int32_t), 5));
        if (!r.appdata_first || !r.appdata_second) {
            xar_free(&r.appdata_first);
            xar_free(&r.appdata_second);
            return DBMSOP_E_NO_MEMORY;
        }
        r.appdata_count = 0;
    }
    const int32_t a = first;
    const int32_t b = second;
    if (!xar_append(&r.appdata_first, 1, &a))
        return DBMSOP_E_NO_MEMORY;
    if (!xar_append(&r.appdata_second, 1, &b)) {
        xar_shrink(&r.appdata_first, 1);  // the pairs stay parallel
        return DBMSOP_E_NO_MEMORY;
    }
    // Counted only after both appends succeeded, so the count matches the complete pairs. If the
    // second append fails with two pairs stored, the first array is cut back from 3 to 2 and the
    // count stays 2.
    ++r.appdata_count;
    return 0;
}

// Moves the arrays to the caller, who then has to release them. An array whose output pointer is
// null is released here instead, so nothing is left behind. With no data the result is -1 and the
// outputs are not touched.
int dbmsop_retr_take_appdata(DbmsOp_Info* op, int32_t** first, int32_t** second, int* count) {
    DbmsOp_Info* rec = settable(op, DBMSOP_RETRIEVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    dbmsop_retr_part& r = rec->u.retr;
    if (r.appdata_count == -1)
        return -1;
    if (first)
        *first = r.appdata_first;
    else
        xar_free(&r.appdata_first);
    if (second)
        *second = r.appdata_second;
    else
        xar_free(&r.appdata_second);
    if (count)
        *count = r.appdata_count;
    r.appdata_first = nullptr;
    r.appdata_second = nullptr;
    // Back to the state before the first pair: the next add allocates new arrays, a second take
    // returns -1, and clear does not report leftovers.
    r.appdata_count = -1;
    return 0;
}

int dbmsop_retr_set_status(DbmsOp_Info* op, int status) {
    DbmsOp_Info* rec = settable(op, DBMSOP_RETRIEVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    rec->u.retr.status = status;
    return 0;
}

int dbmsop_copy_set_new_common_name(DbmsOp_Info* op, const wchar16* name) {
    DbmsOp_Info* rec = settable(op, DBMSOP_COPY);
    if (!rec)
        return DBMSOP_E_INVALID;
    if (rec->u.copy.new_common_name)
        relmem(&rec->u.copy.new_common_name);
    rec->u.copy.new_common_name = name ? wcs_dup(name) : nullptr;
    return 0;
}

int dbmsop_save_set_CAD_package_pfa(DbmsOp_Info* op, const pfa* file) {
    DbmsOp_Info* rec = settable(op, DBMSOP_SAVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    freeHandle(rec->u.save.CAD_package_pfa);
    // The changes below are made to this duplicate, so the caller's handle keeps its type and
    // name.
    pfa* copy = dupHandle(file);
    rec->u.save.CAD_package_pfa = copy;
    if (!copy || pfa_get_obj_type(file) == DBMSOP_PACKAGE_ZIP)
        return 0;
    char name[PFA_TEXT_CAP] = "";
    // The name with its extension has to be read before the type is changed. It is then put back
    // as the plain name, so the old extension survives as part of the name under the package type.
    pfa_get_file_name(copy, PFA_PART_NAME | PFA_PART_EXT, name);
    pfa_put_obj_type(copy, DBMSOP_PACKAGE_ZIP);
    pfa_put_name(copy, name);
    return 0;
}

int dbmsop_save_set_force_UGC_vers(DbmsOp_Info* op, int version) {
    DbmsOp_Info* rec = settable(op, DBMSOP_SAVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    rec->u.save.force_UGC_vers = version;
    return 0;
}

int dbmsop_save_set_status(DbmsOp_Info* op, int status) {
    DbmsOp_Info* rec = settable(op, DBMSOP_SAVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    rec->u.save.status = status;
    return 0;
}

int dbmsop_save_set_UGC_pfa(DbmsOp_Info* op, const pfa* file) {
    DbmsOp_Info* rec = settable(op, DBMSOP_SAVE);
    if (!rec)
        return DBMSOP_E_INVALID;
    freeHandle(rec->u.save.UGC_pfa);
    rec->u.save.UGC_pfa = dupHandle(file);
    return 0;
}

// ===========================================================================
// 7. Module settings
// ===========================================================================

int dbmsop_set_int_setting_a(int value) {
    sSettingA = value;
    return 0;
}
int dbmsop_get_int_setting_a() { return sSettingA; }
// Returns the previous value, so a caller can set the value for a while and restore it afterwards.
// The exchange is one atomic step, so a change by another thread cannot slip in between reading
// and writing.
int dbmsop_swap_int_setting_b(int value) { return sSettingB.exchange(value); }
int dbmsop_get_int_setting_b() { return sSettingB; }

// ===========================================================================
// 8. Operation text
// ===========================================================================

namespace {

constexpr char kCut[] = "...";

// Appends to the operation text; a text that does not fit is cut where the
// room for "..." begins, and the buffer then counts as full.
struct TextBuilder {
    // Points to storage of DBMSOP_TEXT_SIZE bytes owned by the caller; append relies on that size
    // and does not receive it. dbms_op passes its per-thread buffer.
    char* buf;
    size_t used = 0;
    bool full = false;

    void append(const char* text) {
        if (full)
            return;
        // One byte is kept back for the terminator. As used never exceeds DBMSOP_TEXT_SIZE - 1,
        // the unsigned subtraction cannot wrap.
        const size_t room = DBMSOP_TEXT_SIZE - 1 - used;
        const size_t n = std::strlen(text);
        if (n <= room) {
            std::memcpy(buf + used, text, n);
            used += n;
            buf[used] = '\0';
            return;
        }
        // Cut so that "..." and the NUL still fit, at a UTF-8 character start.
        const size_t limit = DBMSOP_TEXT_SIZE - sizeof kCut;
        // The earlier text may already reach into the space for the dots. It is shortened first,
        // because limit - used below would otherwise wrap to a huge value.
        if (used > limit) {
            used = limit;
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back until
            // it stands on a first byte.
            while (used > 0 && (static_cast<unsigned char>(buf[used]) & 0xC0) == 0x80)
                --used;
        }
        // Example: with 10 bytes left in the buffer and a text of 12, room is 9 and limit - used
        // is 6. Six bytes are kept, then three dots and the terminator fill the remaining four.
        size_t keep = std::min(n, limit - used);
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
            --keep;
        std::memcpy(buf + used, text, keep);
        used += keep;
        std::memcpy(buf + used, kCut, sizeof kCut);
        used += sizeof kCut - 1;
        full = true;
    }
};

// "verb NAME.ext", or the invalid text; the name is bounded by its storage.
void describe(TextBuilder& out, const DbmsOp_Info* op) {
    if (!op) {
        out.append("NULL");
        return;
    }
    // The action is checked along with the mark because it indexes kVerbs below.
    if (op->magic != DBMSOP_VALID_MARK || op->action < 0 || op->action >= DBMSOP_ACTION_COUNT) {
        out.append("an invalid operation.");
        return;
    }
    wchar16 name[DBMSOP_NAME_UNITS];
    const int n = boundedLength(op->name, DBMSOP_NAME_UNITS);
    std::memcpy(name, op->name, n * sizeof(wchar16));
    name[n] = 0;
    // A UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair takes four for two
    // units, so three bytes per unit plus the terminator is enough.
    char narrow[DBMSOP_NAME_UNITS * 3 + 1] = "";
    if (!wcs_to_utf8(narrow, name))
        narrow[0] = '\0';
    out.append(kVerbs[op->action]);
    out.append(" ");
    out.append(narrow);
    out.append(".");
    out.append(obj_type_get_ext(op->type));
}

}  // namespace

// Gives a text such as "retrieving A.ext while copying B.ext", the inner operation first, and also
// reports it. The result lies in the thread's own buffer, so it holds only until the next call on
// the same thread.
const char* dbms_op(const DbmsOp_Info* op) {
    tText[0] = '\0';
    TextBuilder out{tText};
    describe(out, op);
    // A damaged record's parent link is not followed: it may point anywhere.
    for (const DbmsOp_Info* rec = op; isValid(rec) && rec->parent && !out.full; rec = rec->parent) {
        out.append(" while ");
        describe(out, rec->parent);
    }
    dbg_err_info("dbms_op", "%s", tText);
    return tText;
}

// ===========================================================================
// 9. Directory-entry order
// ===========================================================================

namespace {

// For "part.prt.12", whole is the full text, base is "part.prt" and version is 12. With version 0,
// base equals whole.
struct VersionedName {
    wchar16 whole[DIRENT_NAME_MAX + 1] = {};
    wchar16 base[DIRENT_NAME_MAX + 1] = {};
    int version = 0;
};

void splitVersion(const dirent_record* entry, VersionedName& v) {
    char narrow[DIRENT_NAME_MAX + 1];
    // The name is copied at its full width and then terminated, so an entry that fills the field
    // without a terminator cannot be read past its end.
    std::memcpy(narrow, entry->name, DIRENT_NAME_MAX);
    narrow[DIRENT_NAME_MAX] = '\0';
    if (!wcs_from_utf8(v.whole, narrow))
        v.whole[0] = 0;
    // Only the text after the last dot can be a version, and it has to begin with a digit:
    // "part.prt" keeps version 0. A name ending in ".0" also counts as having none and keeps that
    // ending in its base.
    const wchar16* dot = wcs_rchr(v.whole, u'.');
    if (dot && btk_iswdigit(dot[1]) && wcs_sscanf(dot + 1, "%d", &v.version) != 1)
        v.version = 0;
    wcs_cpy(v.base, v.whole);
    // A version other than 0 is possible only when a dot was found, so dot is not null here. Its
    // offset in whole is the same in base, which is a copy.
    if (v.version != 0)
        v.base[dot - v.whole] = 0;
}

}  // namespace

// Has the form of a qsort comparison over dirent_record entries. The order is by base name, then
// by version as a number, so "a.prt.9" comes before "a.prt.10", which a plain text comparison
// would reverse.
int comp_d_name(const void* a, const void* b) {
    VersionedName na;
    VersionedName nb;
    splitVersion(static_cast<const dirent_record*>(a), na);
    splitVersion(static_cast<const dirent_record*>(b), nb);
    const bool trace = get_run_mode() == DBMSOP_RUN_MODE_COMP;
    // Without a version on either side the whole names decide. If only one has a version, the code
    // below runs: "a.prt" and "a.prt.1" share the base "a.prt", and 0 < 1 puts the unversioned
    // name first.
    if (na.version == 0 && nb.version == 0) {
        const int result = wcs_cmp(na.whole, nb.whole);
        if (trace) {
            mbs_printf("comp_d_name:%ws ", na.whole);
            mbs_printf(result < 0    ? "is before %ws.\n"
                       : result == 0 ? "equals %ws.\n"
                                     : "is after %ws.\n",
                       nb.whole);
        }
        return result;
    }
    int result = wcs_cmp(na.base, nb.base);
    // Compared rather than subtracted, so that large version numbers cannot overflow the result.
    if (result == 0)
        result = na.version < nb.version ? -1 : na.version > nb.version ? 1 : 0;
    if (trace) {
        mbs_printf(result < 0    ? "comp_d_name:%ws is before %ws.\n"
                   : result == 0 ? "comp_d_name:%ws equals %ws.\n"
                                 : "comp_d_name:%ws is after %ws.\n",
                   na.whole, nb.whole);
    }
    return result;
}
