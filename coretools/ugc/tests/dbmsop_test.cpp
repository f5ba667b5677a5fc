// Operation records: the getters' fall-back, initialisation, chains, the
// too-new state, application data, setters, the operation text and the
// order of directory entries (against `sort -V` for versions of one base).
//
// Divisions, in order:
//   1. Helpers
//   2. Getters, defaults and initialisation
//   3. Chains
//   4. Too-new state, application data and setters
//   5. Operation text
//   6. Directory-entry order

#include "coretools/dbmsop.h"

#include "coretools/fileversions.h"
#include "coretools/pfa.h"
#include "coretools/runmode.h"

#include "btk/xar.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "oracle.h"
#include "ugc_testtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// ===========================================================================
// 1. Helpers
// ===========================================================================

using cttest::wide;

// Ties a record's life to a scope. The constructor initialises `op` from a narrow name, whose
// widened text lives only until the constructor returns, so the record has to hold its own name. A
// parent is kept as a plain pointer: declare the parent first, and reverse destruction then clears
// the child before it.
struct Record {
    DbmsOp_Info op{};
    Record(int action, const char* name, int type = 2, DbmsOp_Info* parent = nullptr) {
        const std::u16string w = wide(name);
        dbmsop_info_init(&op, action, type, w.c_str(), parent);
    }
    ~Record() {
        // Tests often clear `op` themselves. A second clear is refused and reported, so the mark
        // is checked first to keep that out of the captured reports.
        if (op.magic == DBMSOP_VALID_MARK)
            dbmsop_info_clear(&op);
    }
};

using ugctest::narrow;

// ===========================================================================
// 2. Getters, defaults and initialisation
// ===========================================================================

struct GetterRow {
    // Also the text looked for in the reports, so it must match the getter's own name exactly.
    const char* name;
    // The action the getter demands of its record: 9, 2 or 10 in the table below.
    int kind;
    // `intptr_t` holds a number or a pointer, so one table serves both sorts of getter.
    std::function<intptr_t(const DbmsOp_Info*)> get;
    std::function<void(DbmsOp_Info*)> set;  // gives the field a non-default value
    // Has to differ from the default, or the test could not tell a stored value from the
    // fall-back. It is what the getter returns, not always what was stored: a `retrmode` of 1
    // reads as 0 through `dbmsop_retr_get_retrieving_rep`.
    intptr_t setValue;
};

// One row for each getter under test. Some setters write the field directly and others go through
// the library's own setter; both must be visible through the getter.
std::vector<GetterRow> getterRows() {
    // Static storage, so the lambdas need no capture and the two addresses stay valid after the
    // rows are returned.
    static int model = 0;
    static const wchar16 inst[] = u"inst";
    return {
        {"dbmsop_retr_get_markup", 9, [](auto* o) { return dbmsop_retr_get_markup(o); },
         [](DbmsOp_Info* o) { o->u.retr.markup = 7; }, 7},
        {"dbmsop_retr_get_inst_ugc_type", 9,
         [](auto* o) { return dbmsop_retr_get_inst_ugc_type(o); },
         [](DbmsOp_Info* o) { o->u.retr.inst_ugc_type = 3; }, 3},
        {"dbmsop_retr_get_notify", 9, [](auto* o) { return dbmsop_retr_get_notify(o); },
         [](DbmsOp_Info* o) { o->u.retr.notify = 0; }, 0},
        {"dbmsop_retr_get_retrmode", 9, [](auto* o) { return dbmsop_retr_get_retrmode(o); },
         [](DbmsOp_Info* o) { o->u.retr.retrmode = 1; }, 1},
        {"dbmsop_retr_is_preview", 9, [](auto* o) { return dbmsop_retr_is_preview(o); },
         [](DbmsOp_Info* o) { o->u.retr.retrmode = 1; }, 1},
        {"dbmsop_retr_get_retrieving_rep", 9,
         [](auto* o) { return dbmsop_retr_get_retrieving_rep(o); },
         [](DbmsOp_Info* o) { o->u.retr.retrmode = 1; }, 0},
        {"dbmsop_retr_spin_number", 9, [](auto* o) { return dbmsop_retr_spin_number(o); },
         [](DbmsOp_Info* o) { dbmsop_retr_set_spin_number(o, 1420); }, 1420},
        {"dbmsop_retr_get_status", 9, [](auto* o) { return dbmsop_retr_get_status(o); },
         [](DbmsOp_Info* o) { dbmsop_retr_set_status(o, 129); }, 129},
        {"dbmsop_retr_get_depth", 9, [](auto* o) { return dbmsop_retr_get_depth(o); },
         [](DbmsOp_Info* o) { o->u.retr.depth = 4; }, 4},
        {"dbmsop_retr_get_inst_wname", 9,
         [](auto* o) { return reinterpret_cast<intptr_t>(dbmsop_retr_get_inst_wname(o)); },
         [](DbmsOp_Info* o) { dbmsop_retr_set_inst_wname(o, inst); },
         reinterpret_cast<intptr_t>(inst)},
        {"dbmsop_retr_get_inst_model", 9,
         [](auto* o) { return reinterpret_cast<intptr_t>(dbmsop_retr_get_inst_model(o)); },
         [](DbmsOp_Info* o) { dbmsop_retr_set_inst_model(o, &model); },
         reinterpret_cast<intptr_t>(&model)},
        {"dbmsop_copy_get_copy_draw", 2, [](auto* o) { return dbmsop_copy_get_copy_draw(o); },
         [](DbmsOp_Info* o) { o->u.copy.copy_draw = 5; }, 5},
        {"dbmsop_copy_is_from_template", 2, [](auto* o) { return dbmsop_copy_is_from_template(o); },
         [](DbmsOp_Info* o) { o->u.copy.from_template = 1; }, 1},
        {"dbmsop_save_get_force_UGC_vers", 10,
         [](auto* o) { return dbmsop_save_get_force_UGC_vers(o); },
         [](DbmsOp_Info* o) { dbmsop_save_set_force_UGC_vers(o, 959); }, 959},
        {"dbmsop_save_get_status", 10, [](auto* o) { return dbmsop_save_get_status(o); },
         [](DbmsOp_Info* o) { dbmsop_save_set_status(o, 100); }, 100},
    };
}

// Each row meets four records: null, a valid one, one of another kind and a cleared one. Only the
// valid one may yield its own value; the others give the default, and the last two also leave a
// report.
TEST(DbmsOp, GettersFallBackToTheirKindsDefault) {
    cttest::ReportCapture reports;
    for (const GetterRow& row : getterRows()) {
        SCOPED_TRACE(row.name);
        // Read through the same getter from the shared default record, so the table needs no
        // second column of expected defaults.
        const intptr_t fallback = row.get(dbmsop_info_get_default(row.kind));

        EXPECT_EQ(row.get(nullptr), fallback);  // null: no report
        EXPECT_EQ(reports.take().find(row.name), std::string::npos);

        Record own(row.kind, "bolt");
        row.set(&own.op);
        EXPECT_EQ(row.get(&own.op), row.setValue);
        // Guards the row itself: if `setValue` equalled the default, the check above would also
        // pass for a getter that ignored the record.
        EXPECT_NE(row.get(&own.op), fallback);
        EXPECT_EQ(reports.take().find(row.name), std::string::npos);

        // Any kind but the row's own will do: retrieve rows get a copy record, copy and save rows
        // get a retrieve record. The report names the wanted kind first, as in "9 != 2".
        const int other = row.kind == 9 ? 2 : 9;
        Record wrong(other, "bolt");
        EXPECT_EQ(row.get(&wrong.op), fallback);
        EXPECT_TRUE(
            reports.reported(row.name, std::to_string(row.kind) + " != " + std::to_string(other)));

        // The field is set before the clear, so the record did once hold something other than the
        // default the getter must now return.
        Record cleared(row.kind, "bolt");
        row.set(&cleared.op);
        dbmsop_info_clear(&cleared.op);
        EXPECT_EQ(row.get(&cleared.op), fallback);
        EXPECT_TRUE(reports.reported(row.name, "invalid DbmsOp_Info struct"));
    }
}

// Pins the default values that the getter test only compares with themselves. -1 stands for "not
// set" in several fields, while `notify` starts at 1 and `retrmode` at 2.
TEST(DbmsOp, DefaultsPerAction) {
    const DbmsOp_Info* retr = dbmsop_info_get_default(9);
    EXPECT_EQ(retr->action, 9);
    EXPECT_EQ(retr->type, -1);
    EXPECT_EQ(retr->magic, DBMSOP_VALID_MARK);
    EXPECT_EQ(retr->u.retr.inst_ugc_type, -1);
    EXPECT_EQ(retr->u.retr.notify, 1);
    EXPECT_EQ(retr->u.retr.retrmode, 2);
    EXPECT_EQ(retr->u.retr.appdata_count, -1);
    EXPECT_EQ(retr->u.retr.spin_number, -1);
    for (int action = 0; action < DBMSOP_ACTION_COUNT; ++action) {
        const DbmsOp_Info* d = dbmsop_info_get_default(action);
        EXPECT_EQ(d->action, action);
        EXPECT_EQ(d->name[0], 0);
        EXPECT_EQ(d->parent, nullptr);
    }
    cttest::ReportCapture reports;
    // 11 is one past the last action. The two pointers are compared, so the fall-back is the very
    // record of action 0, not a copy of it.
    EXPECT_EQ(dbmsop_info_get_default(11), dbmsop_info_get_default(0));
    EXPECT_TRUE(reports.reported("dbmsop_info_get_default", "invalid action 11"));
    // The spin number's edge cases: null, a copy record, a cleared record.
    EXPECT_EQ(dbmsop_retr_spin_number(nullptr), -1);
    Record copy(2, "bolt");
    EXPECT_EQ(dbmsop_retr_spin_number(&copy.op), -1);
    EXPECT_TRUE(reports.reported("dbmsop_retr_spin_number", "9 != 2"));
}

// The name is kept whole or not at all: 65 characters fit, and 66 leave it empty with a report
// instead of cutting it.
TEST(DbmsOp, InitTakesTheBareNameUpTo65Characters) {
    cttest::ReportCapture reports;
    const std::string n65(65, 'a');
    // Directory, extension and version are dropped before the length counts, so this long path
    // still yields just the 65 letters.
    Record ok(9, ("/models/" + n65 + ".prt.3").c_str());
    EXPECT_EQ(narrow(ok.op.name), n65);
    Record tooLong(9, ("/models/" + n65 + "b.prt").c_str());
    EXPECT_EQ(tooLong.op.name[0], 0);
    EXPECT_TRUE(reports.reported("dbmsop_info_init", "bad name /models/" + n65 + "b.prt"));

    // A missing name is reported, yet the record still becomes valid; only a null record makes the
    // call return null.
    DbmsOp_Info op{};
    dbmsop_info_init(&op, 10, 4, nullptr, nullptr);
    EXPECT_TRUE(reports.reported("dbmsop_info_init", "no name for action 10 type 4"));
    EXPECT_EQ(op.magic, DBMSOP_VALID_MARK);
    EXPECT_EQ(dbmsop_info_init(nullptr, 9, 2, u"a", nullptr), nullptr);

    // A cleared parent is refused at once and the child starts with no parent, so a chain is not
    // built on a record that was already invalid.
    Record parent(2, "p");
    dbmsop_info_clear(&parent.op);
    Record child(10, "c", 2, &parent.op);
    EXPECT_TRUE(reports.reported("dbmsop_info_init", "bad parent"));
    EXPECT_EQ(child.op.parent, nullptr);

    {
        // In this mode each initialisation is expected to report its name, action and type. No
        // guard restores the mode at the end of the block, so it has to be changed by hand before
        // the code below.
        set_run_mode(DBMSOP_RUN_MODE_TRACE);
        Record traced(9, "/m/nut.prt", 2);
        EXPECT_TRUE(reports.reported("dbmsop_info_init", "/m/nut.prt: action 9 for type 2"));
        set_run_mode(7);
    }

    // An unknown action draws a report from the defaults lookup, but the record keeps the number
    // 12. The operation text then has a fixed phrase for it.
    Record odd(12, "bolt");
    EXPECT_TRUE(reports.reported("dbmsop_info_get_default", "invalid action 12"));
    EXPECT_EQ(odd.op.action, 12);
    EXPECT_STREQ(dbms_op(&odd.op), "an invalid operation.");
}

// The numbers passed in differ from each other, so two swapped arguments would show up in the
// getters. `notify` is 0 because its default is 1.
TEST(DbmsOp, RetrieveInitStoresItsValues) {
    pfa* file = pfa_new_from_name("/w/bolt.prt");
    DbmsOp_Info op{};
    ASSERT_EQ(dbmsop_retr_info_init(&op, 2, u"bolt", nullptr, 3, 5, 99, 0, 8, u"", file, 6, 1), 0);
    EXPECT_EQ(dbmsop_retr_get_markup(&op), 3);
    EXPECT_EQ(dbmsop_retr_get_inst_ugc_type(&op), 5);
    EXPECT_EQ(dbmsop_retr_get_notify(&op), 0);
    EXPECT_EQ(dbmsop_retr_get_dbms_opts(&op), 8);
    EXPECT_EQ(dbmsop_retr_get_dbms_oth_name(&op), nullptr);  // an empty text is not kept
    EXPECT_EQ(dbmsop_retr_get_option(&op), 6);
    EXPECT_EQ(dbmsop_retr_is_preview(&op), 1);
    ASSERT_NE(dbmsop_retr_get_pfa(&op), nullptr);
    // The record holds its own copy, equal in content but at another address. The caller therefore
    // still owns `file` and frees it at the end, apart from the clear of the record.
    EXPECT_NE(dbmsop_retr_get_pfa(&op), file);  // a duplicate
    EXPECT_EQ(pfa_compare(dbmsop_retr_get_pfa(&op), file), 0);
    EXPECT_EQ(
        dbmsop_retr_info_init(nullptr, 2, u"b", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, 0, 2),
        DBMSOP_E_INVALID);
    // Clearing also resets the stored pointer, so the cleared record does not keep the address of
    // its old copy.
    EXPECT_EQ(dbmsop_info_clear(&op), 0);
    EXPECT_EQ(op.u.retr.pfa, nullptr);
    pfa_free_kdx_file(&file);
}

// ===========================================================================
// 3. Chains
// ===========================================================================

TEST(DbmsOp, ChainsAndFindAction) {
    cttest::ReportCapture reports;
    // Builds a chain of four, from the outermost inwards: retrieve bolt, copy bolt, save bolt,
    // retrieve nut. Lookups start at the record they are given and climb through `parent`, so
    // `inner` can see all four and `retr` only itself.
    Record retr(9, "/w/bolt.prt", 2);
    dbmsop_retr_set_is_CAD_package(&retr.op, 1);
    dbmsop_retr_set_package_wpath(&retr.op, u"/w/pack.zip", DBMSOP_PACKAGE_ZIP);
    Record copy(2, "bolt", 2, &retr.op);
    copy.op.u.copy.dbms_opts = 44;
    copy.op.u.copy.copy_update_pobj_type = 1;
    Record save(10, "bolt", 2, &copy.op);
    Record inner(9, "nut", 2, &save.op);

    DbmsOp_Info* found = nullptr;
    // The search tests the starting record first, so `inner` finds itself. From `save` it passes
    // `copy` and stops at `retr`.
    EXPECT_EQ(dbmsop_info_find_action(&inner.op, 9, &found), 1);
    EXPECT_EQ(found, &inner.op);
    EXPECT_EQ(dbmsop_info_find_action(&save.op, 9, &found), 1);
    EXPECT_EQ(found, &retr.op);
    // A miss also sets the out pointer to null, wiping the match left by the call before.
    EXPECT_EQ(dbmsop_info_find_action(&save.op, 5, &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(dbmsop_info_find_action(nullptr, 9, nullptr), 0);

    // Letter case is ignored, so "BOLT" matches the outermost record, but the type must match as
    // well: type 1 with the right name fails.
    EXPECT_EQ(dbmsop_retr_is_obj_retrieving(&inner.op, 2, u"BOLT"), 1);
    EXPECT_EQ(dbmsop_retr_is_obj_retrieving(&inner.op, 1, u"bolt"), 0);
    EXPECT_EQ(dbmsop_retr_is_obj_retrieving(&inner.op, 2, nullptr), 0);
    // The flag and the path were set on `retr` only, three links above `inner`.
    EXPECT_EQ(dbmsop_retr_is_in_CAD_package(&inner.op), 1);
    EXPECT_EQ(dbmsop_retr_is_in_CAD_package(nullptr), 0);
    EXPECT_EQ(narrow(dbmsop_retr_get_package_wpath(&inner.op)), "/w/pack.zip");
    EXPECT_EQ(retr.op.u.retr.package_type, DBMSOP_PACKAGE_ZIP);
    // 44 was stored in the copy record, two links up. `retr` has no copy record above it, so the
    // answer there is 0.
    EXPECT_EQ(dbmsop_copy_get_opts_from_parent(&inner.op), 44);
    EXPECT_EQ(dbmsop_copy_get_opts_from_parent(&retr.op), 0);
    EXPECT_EQ(dbmsop_copy_get_opts_from_parent(nullptr), 0);
    EXPECT_EQ(dbmsop_save_get_copy_draw_for_obj(&save.op), 1);
    EXPECT_EQ(dbmsop_save_get_copy_draw_for_obj(nullptr), 0);

    // A damaged record on the chain ends the walk with its report.
    dbmsop_info_clear(&retr.op);
    // Drops what was captured so far, so the next match can only come from the walk itself. The
    // walk reaches the cleared record after passing three valid ones.
    reports.take();
    EXPECT_EQ(dbmsop_retr_is_in_CAD_package(&inner.op), 0);
    EXPECT_TRUE(
        reports.reported("dbmsop_retr_is_in_CAD_package", "invalid parent DbmsOp_Info struct"));
    EXPECT_EQ(dbmsop_retr_get_package_wpath(&inner.op), nullptr);
    // Now the direct parent of `save` is damaged too, and the answer that was 1 above falls back
    // to 0.
    dbmsop_info_clear(&copy.op);
    EXPECT_EQ(dbmsop_save_get_copy_draw_for_obj(&save.op), 0);
    EXPECT_TRUE(
        reports.reported("dbmsop_save_get_copy_draw_for_obj", "invalid parent DbmsOp_Info struct"));
}

// ===========================================================================
// 4. Too-new state, application data and setters
// ===========================================================================

TEST(DbmsOp, TooNewStateMachine) {
    // One path through the `too_new` states: an optional permission, then some suppressions, then
    // the state expected at the end.
    struct Row {
        bool allow;  // dbmsop_retr_set_can_retr_too_new first
        int suppressions;
        // 0 is the starting state and 1 means permission was given. 2 means the message is being
        // suppressed, and 3 is reached by a suppression without permission.
        int state;
        bool unexpected;
    };
    // The first suppression leads from 0 to 3, or from 1 to 2. A second one ends in 2 from either,
    // with an "unexpected" report: without permission the path is 0, 3, 2, and with it 1, 2, 2.
    const Row rows[] = {
        {false, 0, 0, false}, {true, 0, 1, false}, {false, 1, 3, false},
        {true, 1, 2, false},  {false, 2, 2, true}, {true, 2, 2, true},
    };
    cttest::ReportCapture reports;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.allow) + " " + std::to_string(row.suppressions));
        Record r(9, "bolt");
        if (row.allow) {
            EXPECT_EQ(dbmsop_retr_set_can_retr_too_new(&r.op), 0);
        }
        for (int i = 0; i < row.suppressions; ++i)
            EXPECT_EQ(dbmsop_retr_suppress_too_new_msg(&r.op), 0);
        EXPECT_EQ(r.op.u.retr.too_new, row.state);
        // Three yes-or-no views of one field: only 1 permits, only 2 suppresses, and both 2 and 3
        // count as a file that is too new.
        EXPECT_EQ(dbmsop_retr_can_retr_too_new(&r.op), row.state == 1 ? 1 : 0);
        EXPECT_EQ(dbmsop_retr_suppressing_too_new_msg(&r.op), row.state == 2 ? 1 : 0);
        EXPECT_EQ(dbmsop_retr_file_is_too_new(&r.op), row.state >= 2 ? 1 : 0);
        EXPECT_EQ(reports.reported("dbmsop_retr_suppress_too_new_msg", "unexpected"),
                  row.unexpected);
    }
}

// Pairs are stored as two parallel arrays, where equal indexes belong together. Taking them moves
// both arrays to the caller and leaves the record with none.
TEST(DbmsOp, ApplicationDataPairs) {
    cttest::ReportCapture reports;
    Record r(9, "bolt");
    int32_t* first = nullptr;
    int32_t* second = nullptr;
    int count = 0;
    EXPECT_EQ(dbmsop_retr_take_appdata(&r.op, &first, &second, &count), -1);
    // Adds (1, 10), (2, 20) and (3, 30); the loop below expects them back in that order.
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(dbmsop_retr_add_appdata(&r.op, i, 10 * i), 0);
    ASSERT_EQ(dbmsop_retr_take_appdata(&r.op, &first, &second, &count), 0);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(xar_count(first), 3);
    ASSERT_EQ(xar_count(second), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i], i + 1);
        EXPECT_EQ(second[i], 10 * (i + 1));
    }
    // The arrays belong to the caller after the take, so they are freed here and not by clearing
    // the record.
    xar_free(&first);
    xar_free(&second);
    EXPECT_EQ(dbmsop_retr_take_appdata(&r.op, &first, &second, &count), -1);

    // Pairs that nobody took are dropped by the clear. It reports them but still returns 0, so the
    // report is the only sign that data was lost.
    dbmsop_retr_add_appdata(&r.op, 1, 2);
    reports.take();
    EXPECT_EQ(dbmsop_info_clear(&r.op), 0);
    EXPECT_TRUE(reports.reported("dbmsop_info_clear", "leftover appdata"));
    EXPECT_EQ(r.op.u.retr.appdata_first, nullptr);
    // The first clear ended the record's validity, so a second one is refused with its own code
    // and a report. Null gives -1 instead.
    EXPECT_EQ(dbmsop_info_clear(&r.op), DBMSOP_E_INVALID);
    EXPECT_TRUE(reports.reported("dbmsop_info_clear", "invalid DbmsOp_Info struct"));
    EXPECT_EQ(dbmsop_info_clear(nullptr), -1);
}

// Unlike the getters, which report a wrong record, these setters refuse it silently and only the
// return code tells.
TEST(DbmsOp, SettersRefuseWrongRecordsAndOwnTheirCopies) {
    cttest::ReportCapture reports;
    Record copy(2, "bolt");
    Record cleared(9, "bolt");
    dbmsop_info_clear(&cleared.op);
    reports.take();
    // The three ways to be wrong: null, a valid record of another kind, and a cleared record.
    for (DbmsOp_Info* wrong : {static_cast<DbmsOp_Info*>(nullptr), &copy.op, &cleared.op}) {
        EXPECT_EQ(dbmsop_retr_set_status(wrong, 1), DBMSOP_E_INVALID);
        EXPECT_EQ(dbmsop_retr_set_path_known_generic(wrong), DBMSOP_E_INVALID);
        EXPECT_EQ(dbmsop_save_set_status(wrong, 1), DBMSOP_E_INVALID);
        // Hints are not tied to retrieve records, as a save record takes them below. The copy
        // record would not count as wrong here, so null goes in its place.
        EXPECT_EQ(dbmsop_info_set_content_hints(wrong == &copy.op ? nullptr : wrong, 1, u"x"),
                  DBMSOP_E_INVALID);
    }
    EXPECT_EQ(reports.take().find("dbmsop_"), std::string::npos);  // no reports

    Record retr(9, "bolt");
    // This flag can be set only once. The second call returns a code of its own and the flag still
    // reads 1.
    EXPECT_EQ(dbmsop_retr_set_path_known_generic(&retr.op), 0);
    EXPECT_EQ(dbmsop_retr_set_path_known_generic(&retr.op), DBMSOP_E_ALREADY);
    EXPECT_EQ(dbmsop_retr_get_path_known_generic(&retr.op), 1);

    // This one path goes to several setters and is freed below while both records still hold
    // theirs. That works only because each setter stores a duplicate.
    pfa* file = pfa_new_from_name("/w/bolt.prt");
    EXPECT_EQ(dbmsop_retr_set_pfa(&retr.op, file), 0);
    EXPECT_EQ(dbmsop_retr_set_pfa(&retr.op, file), 0);  // the first copy is freed
    EXPECT_EQ(dbmsop_retr_set_inst_pfa(&retr.op, file), 0);
    EXPECT_NE(dbmsop_retr_get_inst_pfa(&retr.op), nullptr);
    EXPECT_EQ(dbmsop_copy_set_new_common_name(&copy.op, u"common"), 0);
    EXPECT_EQ(narrow(dbmsop_copy_get_new_common_name(&copy.op)), "common");
    // A second name is accepted as well, unlike the set-once flag above.
    EXPECT_EQ(dbmsop_copy_set_new_common_name(&copy.op, u"other"), 0);

    Record save(10, "bolt");
    EXPECT_EQ(dbmsop_save_set_UGC_pfa(&save.op, file), 0);
    // With 1 as the second argument the path is handed over: the record forgets it, the next call
    // finds null, and the caller has to free it.
    pfa* taken = dbmsop_save_get_UGC_pfa(&save.op, 1);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(dbmsop_save_get_UGC_pfa(&save.op, 1), nullptr);
    pfa_free_kdx_file(&taken);

    // The package file is named after the model file, under the ZIP type.
    EXPECT_EQ(dbmsop_save_set_CAD_package_pfa(&save.op, file), 0);
    char name[PFA_TEXT_CAP];
    pfa_get_full_name(dbmsop_save_get_CAD_package_pfa(&save.op), name);
    EXPECT_STREQ(name, "\\w\\bolt.prt.zip");
    EXPECT_EQ(pfa_get_obj_type(dbmsop_save_get_CAD_package_pfa(&save.op)), DBMSOP_PACKAGE_ZIP);
    // A path that already ends in .zip is kept as it is, so the name does not become
    // "pack.zip.zip". It takes the place of the package path stored before.
    pfa* zip = pfa_new_from_name("/w/pack.zip");
    EXPECT_EQ(dbmsop_save_set_CAD_package_pfa(&save.op, zip), 0);
    pfa_get_full_name(dbmsop_save_get_CAD_package_pfa(&save.op), name);
    EXPECT_STREQ(name, "\\w\\pack.zip");
    pfa_free_kdx_file(&zip);
    pfa_free_kdx_file(&file);

    const wchar16* hint = u"model";
    // Both variables start with values the getter must overwrite, which shows that it writes its
    // outputs even when it returns 0 for "no hints".
    int flags = -1;
    const wchar16* text = u"x";
    EXPECT_EQ(dbmsop_info_get_content_hints(&save.op, &flags, &text), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(text, nullptr);
    // Flags of 0 with a text still count as hints, so the getter returns 1.
    EXPECT_EQ(dbmsop_info_set_content_hints(&save.op, 0, hint), 0);
    EXPECT_EQ(dbmsop_info_get_content_hints(&save.op, &flags, &text), 1);
    // Compares addresses, not characters: the record keeps the caller's pointer, so the text must
    // outlive its use through the record.
    EXPECT_EQ(text, hint);
    EXPECT_EQ(dbmsop_info_get_content_hints(&cleared.op, &flags, &text), 0);
    EXPECT_EQ(text, nullptr);
}

TEST(DbmsOp, FullNameAndActionAndSettings) {
    Record r(9, "bolt", 2);
    wchar16 out[DBMSOP_NAME_UNITS];
    EXPECT_EQ(dbmsop_info_get_full_name(&r.op, out), 0);
    // The full name comes out in capitals, though the record was given "bolt". The operation text
    // keeps the case: the thread test expects "saving bolt.PRT".
    EXPECT_EQ(narrow(out), "BOLT.PRT");
    DbmsOp_Info unnamed{};
    cttest::ReportCapture reports;
    dbmsop_info_init(&unnamed, 9, 2, u"", nullptr);
    // `out` still holds "BOLT.PRT" from the call above, so the next check proves that a failed
    // lookup empties the buffer.
    EXPECT_EQ(dbmsop_info_get_full_name(&unnamed, out), DBMSOP_E_NOT_FOUND);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(dbmsop_info_get_full_name(nullptr, out), DBMSOP_E_NOT_FOUND);
    EXPECT_EQ(dbmsop_info_get_action(&r.op), 9);
    EXPECT_EQ(dbmsop_info_get_action(nullptr), DBMSOP_E_NULL);
    EXPECT_EQ(dbmsop_info_is_valid(&r.op), 1);
    EXPECT_EQ(dbmsop_info_is_valid(nullptr), 0);

    // The first reads expect the start values, 2 and 0, so nothing earlier in the same process may
    // have changed either setting. The test leaves them at 5 and 4.
    EXPECT_EQ(dbmsop_get_int_setting_a(), 2);
    EXPECT_EQ(dbmsop_set_int_setting_a(5), 0);
    EXPECT_EQ(dbmsop_get_int_setting_a(), 5);
    EXPECT_EQ(dbmsop_get_int_setting_b(), 0);
    // The swap returns the previous value, not a status: first the initial 0, then the 3 stored by
    // this call.
    EXPECT_EQ(dbmsop_swap_int_setting_b(3), 0);
    EXPECT_EQ(dbmsop_swap_int_setting_b(4), 3);
    EXPECT_EQ(dbmsop_get_int_setting_b(), 4);
}

// ===========================================================================
// 5. Operation text
// ===========================================================================

TEST(DbmsOp, OperationTextOfNestedNullAndOverlongChains) {
    cttest::ReportCapture reports;
    EXPECT_STREQ(dbms_op(nullptr), "NULL");
    // The text starts with the record passed in and adds each parent after " while ", so the
    // innermost operation comes first. The same text is also sent out as a report.
    Record copy(2, "BOLT", 2);
    Record save(10, "BOLT", 2, &copy.op);
    EXPECT_STREQ(dbms_op(&save.op), "saving BOLT.PRT while copying BOLT.PRT");
    EXPECT_TRUE(reports.reported("dbms_op", "saving BOLT.PRT while copying BOLT.PRT"));

    // A cleared parent is not read for its name; the fixed phrase takes its place in the text.
    dbmsop_info_clear(&copy.op);
    EXPECT_STREQ(dbms_op(&save.op), "saving BOLT.PRT while an invalid operation.");

    // A format character in a name is text, never a format.
    Record odd(5, "%s%n", 2);
    EXPECT_STREQ(dbms_op(&odd.op), "displaying %s%n.PRT");

    // 200 nested operations do not fit 2000 bytes: cut with "...".
    std::vector<DbmsOp_Info> chain(200);
    // Each record points to the one before it, so the last is the innermost. The vector got its
    // full size beforehand because growing it would move the records and break these pointers. One
    // link, "retrieving model.PRT while ", takes 27 characters, so 200 links need about 5400.
    for (size_t i = 0; i < chain.size(); ++i)
        dbmsop_info_init(&chain[i], 9, 2, u"model", i ? &chain[i - 1] : nullptr);
    const std::string text = dbms_op(&chain.back());
    // One byte of the buffer is left for the terminator, and the three dots lie within the limit
    // rather than beyond it.
    EXPECT_EQ(text.size(), static_cast<size_t>(DBMSOP_TEXT_SIZE - 1));
    EXPECT_EQ(text.substr(text.size() - 3), "...");
    // `rfind` with position 0 tests for a prefix: the cut removes the outer operations and keeps
    // the innermost one.
    EXPECT_EQ(text.rfind("retrieving model.PRT while ", 0), 0u);
    // A chain that loops back on itself ends at the buffer too.
    chain.front().parent = &chain.back();
    EXPECT_EQ(std::string(dbms_op(&chain.back())).size(),
              static_cast<size_t>(DBMSOP_TEXT_SIZE - 1));
    for (DbmsOp_Info& op : chain)
        dbmsop_info_clear(&op);
}

TEST(DbmsOp, DefaultsAndTextsFromSeveralThreads) {
    // The first calls race to build the defaults; every thread sees them built
    // and every text it gets back is a whole one.
    std::vector<std::thread> threads;
    // One slot for each thread, made before they start, so they write to separate elements and
    // need no lock. The elements must stay separate objects; a `vector<bool>` would pack them
    // together.
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t) {
        // `t` is copied because the loop changes it while the threads run. `ok` can be a
        // reference, since all threads are joined before it goes away.
        threads.emplace_back([t, &ok] {
            int good = 0;
            for (int i = 0; i < 200; ++i) {
                // Thread 0 starts at action 0 and thread 3 at action 3, so the threads ask for
                // different defaults at the start and then cycle through all of them.
                const DbmsOp_Info* d = dbmsop_info_get_default((t + i) % DBMSOP_ACTION_COUNT);
                DbmsOp_Info op{};
                dbmsop_info_init(&op, 10, 2, u"bolt", nullptr);
                const std::string text = dbms_op(&op);
                // Adds 1 only if both checks hold, so a thread without errors ends at 200.
                good += d->magic == DBMSOP_VALID_MARK && text == "saving bolt.PRT";
                dbmsop_info_clear(&op);
            }
            ok[t] = good;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(ok, std::vector<int>(4, 200));
}

// ===========================================================================
// 6. Directory-entry order
// ===========================================================================

dirent_record entry(const std::string& name) {
    // Builds a directory entry whose `length` leaves out the terminator. There is no bounds check,
    // so callers must pass names that fit `name` with their terminator.
    dirent_record e{};
    e.length = static_cast<uint16_t>(name.size());
    // The extra byte copies the terminator, which the sort test needs when it reads `name` as a C
    // string.
    std::memcpy(e.name, name.c_str(), name.size() + 1);
    return e;
}

// Only the sign of a comparison matters to a sort, so 46 becomes 1 and -3 becomes -1.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(DbmsOp, CompDNameOrdersByBaseThenVersion) {
    struct Row {
        const char* a;
        const char* b;
        int order;
    };
    // A version counts as a number, so 2 comes before 10 although "10" is smaller as text, and a
    // name without a version precedes its versions. ".x" and ".0" are not versions. "a.prt.2" and
    // "a.prt.2a" compare as equal, so a result of 0 does not mean that the names are identical.
    const Row rows[] = {
        {"a.prt", "a.prt.2", -1},   {"a.prt.2", "a.prt.10", -1},
        {"a.prt.10", "a.prt.2", 1}, {"a.prt.3", "a.prt.3", 0},
        {"a.prt.0", "a.prt", 1},    {"b.txt", "a.txt", 1},
        {"a.prt.9", "b.prt.1", -1}, {"b.prt", "a.prt.1", 1},
        {"a.prt.x", "a.prt.1", 1},  {"a.prt", "a.prt", 0},
        {"x", "x.1", -1},           {"a.prt.2", "a.prt.2a", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " " + row.b);
        const dirent_record a = entry(row.a);
        const dirent_record b = entry(row.b);
        EXPECT_EQ(sign(comp_d_name(&a, &b)), row.order);
        // Swapping the arguments must flip the sign, otherwise a sort using this comparison has no
        // defined order.
        EXPECT_EQ(sign(comp_d_name(&b, &a)), -row.order);
    }
    // "a.prt.0" has no version: the whole names are compared.
    const dirent_record zero = entry("a.prt.0");
    const dirent_record plain = entry("a.prt");
    // The names agree for five characters. Then '.' meets the terminator, and the result is the
    // difference of those two bytes, 46.
    EXPECT_EQ(comp_d_name(&zero, &plain), '.' - 0);
}

TEST(DbmsOp, CompDNameTracesInRunMode253) {
    cttest::CapturedOutput out;
    // The earlier mode is kept and put back after the two calls, so that later comparisons do not
    // print. The results are ignored here because only the printed text is under test.
    const int old = set_run_mode(DBMSOP_RUN_MODE_COMP);
    const dirent_record a = entry("a.prt.2");
    const dirent_record b = entry("a.prt.10");
    const dirent_record c = entry("c.txt");
    comp_d_name(&a, &b);
    comp_d_name(&c, &c);
    set_run_mode(old);
    EXPECT_EQ(out.take(),
              "comp_d_name:a.prt.2 is before a.prt.10.\ncomp_d_name:c.txt equals c.txt.\n");
}

TEST(DbmsOp, VersionsOfOneBaseSortAsSortV) {
    // The fixed seed gives the same names on every run, so a failure can be repeated.
    std::mt19937 random(80);
    std::vector<std::string> names = {"bolt.prt"};
    // Versions run from 1 to 100000. 0 is left out because ".0" is not treated as a version. A
    // number drawn twice does no harm, since equal names look the same in either order.
    for (int i = 0; i < 60; ++i)
        names.push_back("bolt.prt." + std::to_string(1 + random() % 100000));
    std::vector<dirent_record> entries;
    for (const std::string& n : names)
        entries.push_back(entry(n));
    // Pointers are taken only after `entries` is complete, as a later `push_back` could move the
    // records.
    std::vector<void*> table;
    for (dirent_record& e : entries)
        table.push_back(&e);
    std::stable_sort(table.begin(), table.end(),
                     [](void* a, void* b) { return comp_d_name(a, b) < 0; });
    std::string ours;
    for (void* e : table)
        ours += std::string(static_cast<dirent_record*>(e)->name) + "\n";

    std::string input;
    for (const std::string& n : names)
        input += n + "\n";
    // The tool gets the names in the order they were generated, and the C locale keeps the user's
    // language settings from changing its order.
    const OracleResult sorted = runOracle({"env", "LC_ALL=C", "sort", "-V"}, input);
    // Stops here if the tool failed, since its output would then say nothing about the order.
    ASSERT_EQ(sorted.status, 0);
    EXPECT_EQ(ours, sorted.out);
}

}  // namespace
