// Conflict resolution: the actions a set offers, its keys, how a choice
// spreads to related models, the final check, and the faults of an unbuilt
// set or an unknown key.
#include <gtest/gtest.h>

#include <adapter/conflicts.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

xrchandle<DBModel_X12> model(const char* cadName) {
    return xrchandle<DBModel_X12>(new DBModel_X12_i(xstring(cadName), xstring(), xstring(),
                                                    xstring(), nullptr, nullptr, nullptr,
                                                    XREAL_NULL, xstring()));
}

// A conflict of the model, with related models and a message (nullptr: null).
xrchandle<mhvxModelConflict> conflict(const char* cadName, std::vector<const char*> related = {},
                                      const char* message = "in the way") {
    xrchandle<mhvxModelConflict> c(new mhvxModelConflict());
    c->setModel(model(cadName));
    c->setMessage(message ? xstring(message) : xstring());
    c->setModelType(xstring("part"));
    if (!related.empty()) {
        xrchandle<DBModelSeq_X12> seq(DBModelSeq_X12::create());
        for (const char* r : related)
            seq->append(model(r));
        c->setRelatedModels(seq);
    }
    return c;
}

std::string actionNames(const xrchandle<ConflictActionSeq_X12>& actions) {
    std::string text;
    for (int i = 0; i < actions->length(); ++i)
        text += (i ? "," : "") + actions->get(i)->getName().str() + "/" +
                actions->get(i)->getDisplayName().str();
    return text;
}

std::map<std::string, std::string> entries(const xrchandle<xstringdictionary>& d) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < d->count(); ++i) {
        xstring k, v;
        d->getKeyAt(i, &k);
        d->getAt(i, &v);
        out[k.str()] = v.str();
    }
    return out;
}

std::string conflictFailure(const std::function<void()>& f) {
    std::string text = "none";
    xtry<cipXException>(f, [&](cipXException* e) {
        text = std::string(e->giveRtti()->getName()) + ": " + e->getDescription().str();
    });
    return text;
}

class Conflicts : public ::testing::Test {
protected:
    void SetUp() override { mhvxConflictReset(); }
    void TearDown() override { mhvxConflictReset(); }
    xrchandle<mhvxAdapterConflicts_clnt> conflicts{new mhvxAdapterConflicts_clnt(nullptr)};
};

}  // namespace

TEST_F(Conflicts, ActionsKeysAndDefaults) {
    EXPECT_EQ(actionNames(buildConflictActions(true, false)),
              "SAVE_N_UPDATE/Save and Update,CLOSE_N_UPDATE/Close and Update,"
              "DO_NOT_CLOSE/Do not Close");
    EXPECT_EQ(actionNames(buildConflictActions(false, false)),
              "CLOSE_N_UPDATE/Close and Update,DO_NOT_CLOSE/Do not Close");
    EXPECT_EQ(actionNames(buildConflictActions(true, true)),
              "SAVE_N_UPDATE/Save and Update,CLOSE_N_UPDATE/Close and Update");
    EXPECT_EQ(actionNames(buildConflictActions(false, true)), "CLOSE_N_UPDATE/Close and Update");

    // Two with save take keys 0 and 1, the one without takes 2.
    mhvxConflictSet set({conflict("c.prt", {}, nullptr)}, {conflict("a.prt"), conflict("b.prt")},
                        nullptr, false);
    xrchandle<ConflictDescriptionDict_X12> d = conflicts->getConflicts();
    struct Row {
        const char* key;
        const char* cadName;
        const char* defaultAction;
        int actionCount;
        const char* message;
    };
    const Row rows[] = {{"0", "a.prt", "SAVE_N_UPDATE", 3, "in the way"},
                        {"1", "b.prt", "SAVE_N_UPDATE", 3, "in the way"},
                        {"2", "c.prt", "CLOSE_N_UPDATE", 2, " "}};
    ASSERT_EQ(d->count(), 3);
    for (const Row& r : rows) {
        xrchandle<ConflictDescription_X12> c;
        ASSERT_TRUE(d->find(r.key, &c)) << r.key;
        EXPECT_EQ(c->getModel()->getCadName().str(), r.cadName);
        EXPECT_EQ(c->getDefaultActionName().str(), r.defaultAction);
        EXPECT_EQ(c->getActions()->length(), r.actionCount);
        EXPECT_EQ(c->getMessage().str(), r.message);
        EXPECT_EQ(c->getType(), 3);
        EXPECT_EQ(c->getModelType().str(), "part");
    }
}

TEST_F(Conflicts, AChoiceSpreadsThroughTheNameSetAndTheFinalCheck) {
    // 0 a (save), 1 a (save), 2 asm relating a and b (save), 3 b (no save),
    // 4 c (no save), 5 d relating c (no save).
    mhvxConflictSet set({conflict("b.prt"), conflict("c.prt"), conflict("d.prt", {"c.prt"})},
                        {conflict("a.prt"), conflict("a.prt"), conflict("asm", {"a.prt", "b.prt"})},
                        nullptr, false);
    struct Step {
        const char* key;
        const char* action;
        std::map<std::string, std::string> changed;
    };
    const Step steps[] = {
        // a's own name matches the other a and asm (which relates a).
        {"0", "DO_NOT_CLOSE", {{"1", "DO_NOT_CLOSE"}, {"2", "DO_NOT_CLOSE"}}},
        // asm's name set is {a, b}: both a's and b; b has no save and falls
        // back to CLOSE, yet the answer names the requested action.
        {"2",
         "SAVE_N_UPDATE",
         {{"0", "SAVE_N_UPDATE"}, {"1", "SAVE_N_UPDATE"}, {"3", "SAVE_N_UPDATE"}}},
        // d relates c: c is changed, nothing else.
        {"5", "DO_NOT_CLOSE", {{"4", "DO_NOT_CLOSE"}}},
        // Choosing what is already chosen on d: c already has it, no change.
        {"5", "DO_NOT_CLOSE", {}},
    };
    for (const Step& s : steps)
        EXPECT_EQ(entries(conflicts->notifySelection(s.key, s.action)), s.changed) << s.key;
    // Every model agrees: a SAVE twice, asm SAVE, b CLOSE, c and d DO_NOT_CLOSE.
    EXPECT_TRUE(conflicts->notifyFinalSelection(nullptr));
    const std::map<std::string, std::string> want = {{"a.prt", "SAVE_N_UPDATE"},
                                                     {"asm", "SAVE_N_UPDATE"},
                                                     {"b.prt", "CLOSE_N_UPDATE"},
                                                     {"c.prt", "DO_NOT_CLOSE"},
                                                     {"d.prt", "DO_NOT_CLOSE"}};
    EXPECT_EQ(entries(mhvxConflictFinalSelection()), want);

    // b's own choice: SAVE falls back to CLOSE (no change); asm, which
    // relates b, already has SAVE and is skipped.
    EXPECT_TRUE(entries(conflicts->notifySelection("3", "SAVE_N_UPDATE")).empty());

    // getConflicts answers the descriptions as built.
    xrchandle<ConflictDescription_X12> built;
    ASSERT_TRUE(conflicts->getConflicts()->find("5", &built));
    EXPECT_EQ(built->getDefaultActionName().str(), "CLOSE_N_UPDATE");
}

TEST_F(Conflicts, DisagreementAndSelectAll) {
    mhvxConflictSet set({}, {conflict("a.prt", {"x"}), conflict("a.prt", {"y"})}, nullptr, false);
    // Related names differ and do not name a: the choice stays on 0.
    EXPECT_TRUE(conflicts->notifySelection("0", "DO_NOT_CLOSE")->count() == 0);
    EXPECT_FALSE(conflicts->notifyFinalSelection(nullptr));
    EXPECT_TRUE(mhvxConflictFinalSelection().isNull());
    EXPECT_EQ(conflicts->notifySelectAll("DO_NOT_CLOSE")->count(), 0);
    EXPECT_TRUE(conflicts->notifyFinalSelection(nullptr));
    EXPECT_EQ(entries(mhvxConflictFinalSelection()),
              (std::map<std::string, std::string>{{"a.prt", "DO_NOT_CLOSE"}}));
}

TEST_F(Conflicts, AnUnbuiltSetAndAnUnknownKeyAreFaults) {
    const std::string notApplicable = "appadapter_x12::XAAOpNotApplicable: ";
    EXPECT_EQ(conflictFailure([&] { conflicts->getConflicts(); }),
              notApplicable + "mhvxAdapterConflicts_clnt::getConflicts");
    EXPECT_EQ(conflictFailure([&] { conflicts->notifySelection("0", "DO_NOT_CLOSE"); }),
              notApplicable + "mhvxAdapterConflicts_clnt::notifySelection");
    EXPECT_EQ(conflictFailure([&] { conflicts->notifySelectAll("DO_NOT_CLOSE"); }),
              notApplicable + "mhvxAdapterConflicts_clnt::notifySelectAll");
    EXPECT_EQ(conflictFailure([&] { conflicts->notifyFinalSelection(nullptr); }),
              notApplicable + "mhvxAdapterConflicts_clnt::notifyFinalSelection");
    mhvxConflictSet set({}, {conflict("a.prt")}, nullptr, true);
    EXPECT_EQ(conflictFailure([&] { conflicts->notifySelection("1", "DO_NOT_CLOSE"); }),
              "appadapter_x12::XAA: Unknown conflict description key: 1");
    EXPECT_EQ(conflictFailure([&] { conflicts->notifySelection(nullptr, "DO_NOT_CLOSE"); }),
              "appadapter_x12::XAA: Unknown conflict description key: ");
}
