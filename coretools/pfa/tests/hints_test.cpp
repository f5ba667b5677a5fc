// Content hints copied with their fix-up and properties, the subclass,
// instance handles, model-instance names made and split, and the
// neutral-data glue: instantiators run and counted, instance-propagation
// records, neutral-data records delivered on release, all through a fake
// host callback table and a location type (2) that answers the neutral-data
// and subclass methods.
//
// Divisions, in order:
//   1. The location type and the fake host
//   2. Content hints
//   3. Subclass and instance handles
//   4. Instance names
//   5. Neutral data

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "coretools/runmode.h"
#include "coretools/text.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "pfa_testloc.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using cttest::readFile;
using cttest::ReportCapture;
using cttest::TempDir;
using cttest::writeFile;

constexpr int kType = UniFilesystem;  // 2, shared with the delegation tests' stream methods

// ===========================================================================
// 1. The location type and the fake host
// ===========================================================================

struct Seen {
    int contentHints = 0;  // PfaSetContentHints calls
    int getNeutral = 0;
    int getNeutralStatus = 0;  // what PfaGetNeutralData answers
    // getNeutral hands out a pointer into this vector, not a copy.
    std::vector<pfa_host_word> neutralItems{7, 8};
    std::vector<std::pair<std::string, std::vector<pfa_host_word>>> put;  // PfaPutNeutralData
    // Host slots.
    std::vector<pfa_host_word> registryItems{11, 12, 13};
    std::vector<pfa_host_word> instantiators{101, 102, 103};
    std::vector<pfa_host_word> slot5Items;  // the items slot 5 was last given
    int slot5Calls = 0;
    std::vector<std::string> slot7Names;
    int slot8 = 0;
    std::vector<pfa_host_word> slot9;
};
// The callbacks are plain functions with no context argument, so they record into one object that
// lives as long as the process. FakeHost resets it; tests without a FakeHost must compare with a
// count taken beforehand.
Seen& seen() {
    static Seen s;
    return s;
}

// Gives name and extension without path or version, so version 3 of gen.prt reads "gen.prt". The
// fake methods use it too, to tell handles apart.
std::string nameOf(pfa* h) {
    char text[PFA_TEXT_CAP] = "";
    pfa_get_file_name(h, PFA_PART_NAME | PFA_PART_EXT, text);
    return text;
}

int setContentHints(pfa*) {
    ++seen().contentHints;
    return 0;
}
// Searching backwards from position 0 makes this a prefix test. "quick<plain>.prt" gets 77, while
// "plain.prt" and "x<plain>.prt" are not found.
int quickSubclass(pfa* h, void* out) {
    if (nameOf(h).rfind("quick", 0) != 0)
        return PFA_E_NOT_FOUND;
    *static_cast<int*>(out) = 77;
    return 0;
}
// Fills in the count and the items even when it answers a failure, so a test can show that the
// caller goes by the status and drops the list.
int getNeutral(pfa*, int, void*, void* count, void* items) {
    ++seen().getNeutral;
    *static_cast<int*>(count) = static_cast<int>(seen().neutralItems.size());
    *static_cast<pfa_host_word**>(items) = seen().neutralItems.data();
    return seen().getNeutralStatus;
}
// Notes the handle's name at the moment of delivery and copies the items, because the caller's
// array need not outlive the call.
int putNeutral(pfa* h, int count, void* items) {
    const auto* p = static_cast<const pfa_host_word*>(items);
    seen().put.emplace_back(nameOf(h), std::vector<pfa_host_word>(p, p + count));
    return 0;
}

// Runs its body once per process through the static's initialiser, since location types stay
// registered and every test here may ask for the type.
void registerType() {
    static bool done = [] {
        pfatest::registerTestLocation();
        // The delegation tests may have set this type up already in the same process. In that case
        // the methods below are added to the type instead of setting it up anew.
        if (pfa_loc_type_registered(kType))
            pfa_loc_register_append(kType);
        else
            pfa_loc_register_setup(kType);
        pfa_loc_method_register(kType, PfaSetContentHints, PLM_CALL_F,
                                pfaloc_entry_of(setContentHints));
        pfa_loc_method_register(kType, PfaQuickSubclassCheck, PLM_CALL_FP,
                                pfaloc_entry_of(quickSubclass));
        pfa_loc_method_register(kType, PfaGetNeutralData, PLM_CALL_FIPPP,
                                pfaloc_entry_of(getNeutral));
        pfa_loc_method_register(kType, PfaPutNeutralData, PLM_CALL_FIP,
                                pfaloc_entry_of(putNeutral));
        pfa_loc_register_setup(0);
        return true;
    }();
    (void)done;
}

// Builds a handle from fields put in directly, without parsing a name or looking at the disk. The
// object type is derived last, once both fields are in place. Callers that need the instance flag
// set it themselves.
pfa* newHandle(const std::string& name, const std::string& ext = "prt") {
    registerType();
    pfa* h = nullptr;
    pfa_alloc_kdx_file(&h);
    h->loc_type = kType;
    pfa_put_field(h, PFA_NAME, name.c_str());
    pfa_put_field(h, PFA_EXT, ext.c_str());
    pfa_derive_obj_type(h);
    return h;
}

// A fixed value that appears in no item list, so its release can be recognised among those slot 9
// records.
pfa_host_word slot2(int, const char*) { return 500; }
// Without a registry there are no items. The tests set the registry to 0 to reach that case.
int slot4(pfa_host_word registry, int, int, void* list) {
    if (!registry)
        return 0;
    *static_cast<pfa_host_word**>(list) = seen().registryItems.data();
    return static_cast<int>(seen().registryItems.size());
}
// Keeps the items of the latest call alone; the counter tells whether there were earlier ones.
int slot5(pfa_host_word, int count, const void* items, int, void* list) {
    ++seen().slot5Calls;
    const auto* p = static_cast<const pfa_host_word*>(items);
    seen().slot5Items.assign(p, p + count);
    *static_cast<pfa_host_word**>(list) = seen().instantiators.data();
    return static_cast<int>(seen().instantiators.size());
}
// Nonzero means success. With the default list 101, 102, 103 one call of three fails, and the name
// is noted for the failing one too.
int slot7(pfa_host_word item, const char* name) {
    seen().slot7Names.push_back(name);
    return item != 102;  // the second instantiator fails
}
void slot8(pfa_host_word*) { ++seen().slot8; }
// Keeps the values and not just a count, so tests can check what was released and in which order.
void slot9(pfa_host_word* h) { seen().slot9.push_back(*h); }
// Answers 1 for the entry that equals the value being filtered, which marks it to be dropped.
int slot10(pfa_host_word, pfa_host_word entry, int a) { return entry == a; }

// Installs the fake host for the test's lifetime, with a registry.
struct FakeHost {
    FakeHost() {
        // Reset first, so nothing recorded by an earlier test is left when the callbacks go in.
        seen() = Seen{};
        // The position in the list is the slot number: slot2 is the second argument and slot10 the
        // tenth. Slots 1, 3, 6 and 11 stay empty.
        pfa_set_host_callbacks(nullptr, slot2, nullptr, slot4, slot5, nullptr, slot7, slot8, slot9,
                               slot10, nullptr);
        kadrix_set_ndreg(900);
    }
    // The table, the registry and the two pending-instance slots are global. Undoing them in a
    // destructor also covers a test that leaves early through an ASSERT.
    ~FakeHost() {
        pfa_set_host_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr);
        kadrix_set_ndreg(0);
        set_making_instance_pfa(nullptr, nullptr);
        set_saving_instance_pfa(nullptr);
    }
};

std::u16string w(const std::string& s) { return cttest::wide(s); }

// ===========================================================================
// 2. Content hints
// ===========================================================================

TEST(PfaHints, SetGetAndOverwrite) {
    ReportCapture reports;
    pfa* h = newHandle("a");
    const wchar16* model = nullptr;
    // The outputs start at -1 so that the 0 expected below proves that a not-found answer still
    // writes them.
    int kind = -1, flags = -1;
    EXPECT_EQ(pfa_get_content_hints(h, &model, &kind, &flags, nullptr, nullptr, nullptr),
              PFA_E_NOT_FOUND);
    EXPECT_EQ(model, nullptr);
    EXPECT_EQ(kind, 0);
    int present = -1;
    EXPECT_EQ(pfa_has_content_hints(h, &present), 0);
    EXPECT_EQ(present, 0);

    // No FakeHost here, so the counter may hold calls from earlier tests; what counts is the
    // difference.
    const int before = seen().contentHints;
    EXPECT_EQ(pfa_set_content_hints(h, w("Bolt.PRT").c_str(), 1, 5, w("cat").c_str(), 0, nullptr),
              0);
    EXPECT_EQ(seen().contentHints, before + 1);
    EXPECT_FALSE(reports.reported("pfa_set_content_hints", "overwriting existing data"));
    // The second call replaces the model, kind and flags. The name keeps its capitals because its
    // extension is not one the layer lower-cases, whereas "Bolt.PRT" would be stored as
    // "bolt.prt".
    EXPECT_EQ(pfa_set_content_hints(h, w("Drawing.XYZ").c_str(), 12, 6, nullptr, 0, nullptr), 0);
    // One call gives both messages, so the text is taken once and searched twice.
    const std::string out = reports.take();
    EXPECT_NE(out.find("pfa_set_content_hints:  overwriting existing data"), std::string::npos);
    EXPECT_NE(out.find("pfa_set_content_hints:  leaving Drawing.XYZ alone"), std::string::npos);
    const wchar16* category = nullptr;
    EXPECT_EQ(pfa_get_content_hints(h, &model, &kind, &flags, &category, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(model), u"Drawing.XYZ");
    EXPECT_EQ(std::u16string(category), u"cat");  // kept from the first call
    EXPECT_EQ(kind, 12);
    EXPECT_EQ(flags, 6);
    EXPECT_EQ(pfa_hints_dep_kind4(h), 1);  // 12 & 7 == 4
    EXPECT_EQ(pfa_has_content_hints(h, &present), 0);
    EXPECT_EQ(present, 1);
    pfa_free_kdx_file(&h);
}

// Covers three rules for the model name. Capitals are folded for .PRT but not for .XYZ. An empty
// name is refused for kinds 2, 3 and 4 yet accepted for kind 1. The longest name is 259
// characters, which with the terminator fills a text of 260.
TEST(PfaHints, ModelNamesByTable) {
    ReportCapture reports;
    const struct {
        std::string model;
        int kind;
        int status;
        std::u16string stored;
    } rows[] = {
        {"Bolt.PRT", 1, 0, u"bolt.prt"},
        {"Drawing.XYZ", 1, 0, u"Drawing.XYZ"},
        {"", 3, PFA_E_INVALID_INPUT, u""},
        {"", 2, PFA_E_INVALID_INPUT, u""},
        {"", 4, PFA_E_INVALID_INPUT, u""},
        {"", 1, 0, u""},
        {std::string(259, 'm'), 1, 0, std::u16string(259, u'm')},
        // Host text is copied bounded: a longer one is refused, not cut.
        {std::string(260, 'm'), 1, PFA_E_INVALID_INPUT, u""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.model.substr(0, 20) + " " + std::to_string(r.kind));
        // A new handle for each row, so that a refused name cannot show hints left by the row
        // before.
        pfa* h = newHandle("a");
        EXPECT_EQ(pfa_set_content_hints(h, w(r.model).c_str(), r.kind, 0, nullptr, 0, nullptr),
                  r.status);
        const wchar16* model = nullptr;
        int kind = 0, flags = 0;
        pfa_get_content_hints(h, &model, &kind, &flags, nullptr, nullptr, nullptr);
        // A refused row may leave no model at all, which is read here as an empty text. The status
        // above is what tells a refusal from an accepted empty name.
        EXPECT_EQ(model ? std::u16string(model) : u"", r.stored);
        pfa_free_kdx_file(&h);
    }
    EXPECT_EQ(pfa_set_content_hints(nullptr, u"a.prt", 1, 0, nullptr, 0, nullptr),
              PFA_E_INVALID_INPUT);
}

// Properties are an optional part of the hints. A bad count or a missing list is reported and
// stored as no properties, but the call still answers 0 and does not fail the rest.
TEST(PfaHints, PropertiesAreCopiedAndCounted) {
    ReportCapture reports;
    char texts[11][8];
    pfa_property props[11];
    for (int i = 0; i < 11; ++i) {
        std::snprintf(texts[i], sizeof texts[i], "p%d", i);
        props[i] = {i + 100, texts[i]};
    }
    pfa* h = newHandle("a");
    EXPECT_EQ(pfa_set_content_hints(h, u"m.prt", 0, 0, nullptr, 9, props), 0);
    std::strcpy(texts[0], "gone");  // the record holds copies
    const wchar16* model = nullptr;
    const pfa_property* got = nullptr;
    int kind = 0, flags = 0, n = 0;
    EXPECT_EQ(pfa_get_content_hints(h, &model, &kind, &flags, nullptr, &n, &got), 0);
    ASSERT_EQ(n, 9);
    EXPECT_EQ(got[0].id, 100);
    EXPECT_STREQ(got[0].text, "p0");
    EXPECT_STREQ(got[8].text, "p8");

    // A copy of the handle carries its own copy and tells its location.
    const int before = seen().contentHints;
    pfa* copy = pfa_dup(h);
    EXPECT_EQ(seen().contentHints, before + 1);
    // The original goes before the copy is read, so a record shared between the two handles would
    // show up here.
    pfa_free_kdx_file(&h);
    EXPECT_EQ(pfa_get_content_hints(copy, &model, &kind, &flags, nullptr, &n, &got), 0);
    ASSERT_EQ(n, 9);
    EXPECT_STREQ(got[8].text, "p8");

    // Eleven is too many. The nine properties from before are not kept either: the count read back
    // is 0.
    EXPECT_EQ(pfa_set_content_hints(copy, u"m.prt", 0, 0, nullptr, 11, props), 0);
    EXPECT_TRUE(reports.reported("pfa_set_content_hints", "unexpected number of properties"));
    pfa_get_content_hints(copy, &model, &kind, &flags, nullptr, &n, &got);
    EXPECT_EQ(n, 0);
    // A count of 2 with no list must not be followed into the null pointer; it ends as 0
    // properties.
    EXPECT_EQ(pfa_set_content_hints(copy, u"m.prt", 0, 0, nullptr, 2, nullptr), 0);
    EXPECT_TRUE(reports.reported("pfa_set_content_hints", "NULL properties"));
    pfa_get_content_hints(copy, &model, &kind, &flags, nullptr, &n, &got);
    EXPECT_EQ(n, 0);
    pfa_free_kdx_file(&copy);
}

// Runs the hinted copy and delete on real versioned files. Neither source name gives a version, so
// both calls work on the highest one.
TEST(PfaHints, HintedCopyAndDeleteOnDisk) {
    TempDir dir;
    writeFile(dir / "src.txt.1", "old");
    writeFile(dir / "src.txt.2", "new");
    const std::u16string src = w(dir / "src.txt");
    const std::u16string dst = w(dir / "dst.txt");
    EXPECT_EQ(pfa_copy_file_hinted_w(src.c_str(), dst.c_str(), u"m.prt", 1), 0);
    EXPECT_EQ(readFile(dir / "dst.txt"), "new");
    // The empty model name is refused for kind 3 here as well, as in the table of names above.
    EXPECT_EQ(pfa_copy_file_hinted_w(src.c_str(), dst.c_str(), u"", 3), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_delete_file_hinted_w(src.c_str(), u"m.prt", 1), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "src.txt.2"));
    EXPECT_TRUE(std::filesystem::exists(dir / "src.txt.1"));
}

// Asks for content names twice: first from a location that cannot answer, then with a debug number
// set that makes the call answer three names built from the handle's own.
TEST(PfaHints, ContentNamesTestHook) {
    pfa* h = pfa_new_from_name("/tmp/bushing.prt");
    wchar16** names = nullptr;
    int* kinds = nullptr;
    int count = -1, flags = -1;
    EXPECT_NE(pfa_get_content_names(h, &names, &kinds, &count, &flags), 0);  // no method
    add_debug_number(58467);
    EXPECT_EQ(pfa_get_content_names(h, &names, &kinds, &count, &flags), 0);
    // Removed straight after the call, so that later tests do not get the made-up answer.
    remove_debug_number(58467);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(std::u16string(names[0]), u"bushing.igs");
    EXPECT_EQ(std::u16string(names[1]), u"bushing.drw");
    EXPECT_EQ(std::u16string(names[2]), u"bushing.dxf");
    EXPECT_EQ(kinds[0], 4);
    EXPECT_EQ(kinds[1], 1);
    EXPECT_EQ(kinds[2], 4);
    EXPECT_EQ(flags, 0);
    // The caller owns the result. The names are released one by one before the array, since the
    // array is the only way to reach them.
    for (int i = 0; i < xar_count(names); ++i)
        rlsmem(names[i]);
    xar_free(&names);
    xar_free(&kinds);
    pfa_free_kdx_file(&h);
}

// ===========================================================================
// 3. Subclass and instance handles
// ===========================================================================

TEST(PfaHints, SubclassAndInstanceHandles) {
    ReportCapture reports;
    pfa* h = newHandle("plain");
    int sub = -1;
    EXPECT_EQ(pfa_has_subclass(h), 0);
    // "plain.prt" does not pass the location's prefix test, so there is no quick answer yet.
    EXPECT_EQ(pfa_get_file_subclass_quickly(h, &sub), PFA_E_NOT_FOUND);

    // A handle without the instance flag is refused and stays with the caller, who frees it.
    pfa* notInstance = newHandle("i");
    EXPECT_EQ(pfa_add_inst_pfa(h, notInstance), PFA_E_INVALID_INPUT);
    pfa_free_kdx_file(&notInstance);
    // The location's quick check: the instance handle first.
    pfa* inst = newHandle("quick<plain>");
    // The name was put in as a field, so the flag is set by hand to make this an instance handle.
    inst->flags |= PFA_F_INSTANCE;
    // On success h takes inst over, and the test does not free it. The 77 that follows has to come
    // through inst, because h's own name does not begin with "quick".
    EXPECT_EQ(pfa_add_inst_pfa(h, inst), 0);
    EXPECT_EQ(pfa_get_file_subclass_quickly(h, &sub), 0);
    EXPECT_EQ(sub, 77);
    pfa* second = newHandle("x<plain>");
    second->flags |= PFA_F_INSTANCE;
    // The new instance handle takes the place of the first. Neither "x<plain>.prt" nor "plain.prt"
    // passes the quick check, so not found also shows that the earlier 77 was not stored in h.
    EXPECT_EQ(pfa_add_inst_pfa(h, second), 0);
    EXPECT_TRUE(reports.reported("pfa_add_inst_pfa", "already had one"));
    EXPECT_EQ(pfa_get_file_subclass_quickly(h, &sub), PFA_E_NOT_FOUND);

    // A stored subclass answers at once, and goes to the instance handle too.
    EXPECT_EQ(pfa_put_subclass(h, 5), 0);
    EXPECT_EQ(pfa_has_subclass(h), 1);
    EXPECT_EQ(pfa_get_file_subclass_quickly(h, &sub), 0);
    EXPECT_EQ(sub, 5);
    pfa* got = nullptr;
    EXPECT_EQ(pfa_get_inst_pfa_low(h, &got, 0), 0);
    // The handle is lent, not given: it is the very pointer added above, and it still belongs to
    // h.
    EXPECT_EQ(got, second);
    EXPECT_EQ(pfa_get_file_subclass_quickly(second, &sub), 0);
    EXPECT_EQ(sub, 5);
    // Copies share the subclass and duplicate the instance handle.
    pfa* copy = pfa_dup(h);
    EXPECT_EQ(pfa_get_file_subclass_quickly(copy, &sub), 0);
    EXPECT_EQ(sub, 5);
    pfa* copied = nullptr;
    EXPECT_EQ(pfa_get_inst_pfa_low(copy, &copied, 0), 0);
    EXPECT_NE(copied, second);
    EXPECT_EQ(nameOf(copied), "x<plain>.prt");

    // Taking, unlike getting, hands the instance handle back to the caller. That is why the test
    // frees second itself a few lines down.
    EXPECT_EQ(pfa_take_inst_pfa(h, &got), 0);
    EXPECT_EQ(got, second);
    EXPECT_EQ(pfa_get_inst_pfa_low(h, &got, 0), PFA_E_NOT_FOUND);
    // The output is cleared on failure; otherwise it would still point at second.
    EXPECT_EQ(got, nullptr);
    pfa_free_kdx_file(&second);
    EXPECT_EQ(pfa_get_file_subclass_quickly(nullptr, &sub), PFA_E_NOT_VALID);
    EXPECT_EQ(pfa_get_inst_pfa_low(nullptr, &got, 0), PFA_E_INVALID_INPUT);
    pfa_free_kdx_file(&copy);
    pfa_free_kdx_file(&h);
}

// ===========================================================================
// 4. Instance names
// ===========================================================================

TEST(PfaHints, InstanceNamesMadeAndSplit) {
    pfa* h = pfa_new_from_name("/tmp/gen.prt");
    ASSERT_NE(h, nullptr);
    // The narrow call takes the instance name as its argument and makes the handle's own name the
    // generic: "gen" with "inst" gives "inst<gen>".
    EXPECT_EQ(pfa_make_instance_name(h, "inst"), 0);
    EXPECT_EQ(nameOf(h), "inst<gen>.prt");
    EXPECT_EQ(pfa_is_instance(h), 1);
    // A handle that is already an instance is refused, so names never nest; the split below still
    // finds "inst" and "gen".
    EXPECT_EQ(pfa_make_instance_name(h, "again"), PFA_E_ABORTED);
    char generic[PFA_TEXT_CAP], instance[PFA_TEXT_CAP];
    EXPECT_EQ(pfa_split_instance_parts(h, generic, instance), 0);
    EXPECT_STREQ(generic, "gen");
    EXPECT_STREQ(instance, "inst");
    char out[PFA_TEXT_CAP] = "";
    // With 1 as the last argument the handle itself changes: it keeps the generic part and loses
    // the instance flag, while the instance part goes to the output.
    EXPECT_EQ(pfa_split_instance_name(h, out, 1), 1);
    EXPECT_EQ(nameOf(h), "gen.prt");
    EXPECT_STREQ(out, "inst");
    EXPECT_EQ(pfa_is_instance(h), 0);
    EXPECT_EQ(pfa_split_instance_name(h, out, 0), 0);  // no longer one

    // The wide call works the other way round from the narrow one: its argument is the generic,
    // and the handle's own name becomes the instance. "gen" with "base" gives "gen<base>".
    EXPECT_EQ(pfa_make_instance_name_w(h, u"base"), 0);
    EXPECT_EQ(nameOf(h), "gen<base>.prt");
    wchar16 wideGeneric[PFA_TEXT_CAP];
    // Keeps the instance part in the handle and gives out the generic, the reverse of the split
    // above.
    EXPECT_EQ(pfa_split_instance_name_keep_inst(h, wideGeneric), 1);
    EXPECT_EQ(nameOf(h), "gen.prt");
    EXPECT_EQ(std::u16string(wideGeneric), u"base");
    pfa_free_kdx_file(&h);
}

// The text before '<' is the instance, the text inside the brackets the generic. A name without a
// complete pair is all generic, with an empty instance. The w32 form allows 31 characters and a
// terminator per part, so 32 fail with PFA_E_NO_SPACE while 31 fit.
TEST(PfaHints, InstancePartsByTable) {
    const struct {
        std::string name;
        int status;
        std::u16string generic;
        std::u16string instance;
        int status32;
    } rows[] = {
        {"a<b>", 0, u"b", u"a", 0},
        {"plain", 0, u"plain", u"", 0},
        {"open<only", 0, u"open<only", u"", 0},  // no closing '>': not an instance name
        {std::string(32, 'i') + "<g>", 0, std::u16string(1, u'g'), std::u16string(32, u'i'),
         PFA_E_NO_SPACE},
        {"i<" + std::string(31, 'g') + ">", 0, std::u16string(31, u'g'), u"i", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        pfa* h = newHandle(r.name);
        wchar16 g[PFA_TEXT_CAP], i[PFA_TEXT_CAP];
        EXPECT_EQ(pfa_split_instance_parts_w(h, g, i), r.status);
        EXPECT_EQ(std::u16string(g), r.generic);
        EXPECT_EQ(std::u16string(i), r.instance);
        // Writes into the same two buffers, so it has to come after the comparisons above.
        EXPECT_EQ(pfa_split_instance_parts_w32(h, g, i), r.status32);
        char out[PFA_TEXT_CAP];
        EXPECT_EQ(pfa_split_instance_name(h, out, 0), r.instance.empty() ? 0 : 1);
        pfa_free_kdx_file(&h);
    }
    pfa* h = newHandle("a<b>");
    wchar16 g[PFA_TEXT_CAP];
    EXPECT_EQ(pfa_split_instance_parts_w(h, g, nullptr), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_split_instance_parts(nullptr, nullptr, nullptr), PFA_E_INVALID_INPUT);
    pfa_free_kdx_file(&h);
}

// Marking works on the name and the flag; finding the generic then looks on disk for the part
// inside the brackets.
TEST(PfaHints, MarkAndFindTheGeneric) {
    TempDir dir;
    writeFile(dir / "gen.prt.1", "1");
    writeFile(dir / "gen.prt.3", "3");
    pfa* h = pfa_new_from_name((dir / "Inst<Gen>.prt").c_str());
    ASSERT_NE(h, nullptr);
    // Cleared so that the flag found afterwards can only come from the marking call.
    h->flags &= ~PFA_F_INSTANCE;
    EXPECT_EQ(pfa_mark_instance_name(h), 1);
    EXPECT_EQ(pfa_is_instance(h), 1);
    // Marking also lower-cases both parts. The file on disk is gen.prt, so on a file system that
    // minds case "Gen" would not match it.
    EXPECT_EQ(nameOf(h), "inst<gen>.prt");
    pfa* generic = pfa_find_generic_pfa(h);
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(nameOf(generic), "gen.prt");
    // Versions 1 and 3 exist and the name asks for neither, so the highest is chosen. nameOf
    // leaves the version out, hence the separate check.
    EXPECT_EQ(pfa_get_version(generic), 3);
    pfa_free_kdx_file(&generic);
    pfa_free_kdx_file(&h);

    // Without the generic's file and no library search: none.
    h = pfa_new_from_name((dir / "i<missing>.prt").c_str());
    EXPECT_EQ(pfa_find_generic_pfa(h), nullptr);
    pfa_free_kdx_file(&h);
    // Outside the workspace the ws search answers a duplicate.
    h = pfa_new_from_name((dir / "i<gen>.prt").c_str());
    pfa* dup = pfa_find_generic_pfa_ws(h);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(nameOf(dup), "i<gen>.prt");
    pfa_free_kdx_file(&dup);
    pfa_free_kdx_file(&h);
    // Not an instance type or name: nothing marked.
    h = pfa_new_from_name((dir / "plain.prt").c_str());
    EXPECT_EQ(pfa_mark_instance_name(h), 0);
    EXPECT_EQ(pfa_find_generic_pfa(h), nullptr);
    pfa_free_kdx_file(&h);
}

// ===========================================================================
// 5. Neutral data
// ===========================================================================

TEST(PfaNeutral, NoHostAnswersZero) {
    ReportCapture reports;
    // Cleared explicitly, because another test in the same process may have installed callbacks.
    pfa_set_host_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
    kadrix_set_ndreg(0);
    const pfa_host_word items[] = {1, 2};
    EXPECT_EQ(pfa_ndinst_propagate(2, items, 2, "m.prt", 0, 0), 0);
    EXPECT_EQ(kadrix_get_ndreg(), 0);
    EXPECT_TRUE(reports.reported("kadrix_get_ndreg", "NOT REGISTERED"));
    EXPECT_EQ(pfa_ndreg_count(2, 0, 0xFFFF), 0);
    // An empty slot answers 0 and is not called through a null pointer.
    EXPECT_EQ(pfa_host_callback_10(1, 2, 3), 0);
    EXPECT_EQ(pfa_host_callback_11(1, 2, 3), 0);
}

// Follows one propagation through the host slots: the handle from slot 2, the instantiators from
// slot 5, one slot 7 call for each of them, and the releases through slots 8 and 9.
TEST(PfaNeutral, InstantiatorsRunAndFailuresAreCounted) {
    FakeHost host;
    ReportCapture reports;
    const pfa_host_word items[] = {1, 2};
    // The answer counts successes: three instantiators run, 102 fails, which leaves 2. A failure
    // does not stop the others, as the three names noted by slot 7 show.
    EXPECT_EQ(pfa_ndinst_propagate(2, items, 2, "m.prt", 0, 0), 2);
    EXPECT_TRUE(
        reports.reported("ndinst_propagate", ": 1 out of 3 ND instantiators failed for m.prt"));
    EXPECT_EQ(seen().slot7Names, (std::vector<std::string>{"m.prt", "m.prt", "m.prt"}));
    EXPECT_EQ(seen().slot8, 3);                                  // every item released
    EXPECT_EQ(seen().slot9, (std::vector<pfa_host_word>{500}));  // the slot-2 handle
    EXPECT_EQ(seen().slot5Items, (std::vector<pfa_host_word>{1, 2}));
    EXPECT_EQ(pfa_ndreg_count(2, 0, 0xFFFF), 3);

    // Bit 0x2 with a value names it for the host; an empty answer asks again
    // with the handle.
    seen().instantiators.clear();
    EXPECT_EQ(ndinst_propagate(900, 2, items, 2, "named", 0x2, 42, 500), 0);
    EXPECT_EQ(pfa_get_host_named_value("named"), 42);
    // Slot 5 was asked twice, first with items 1 and 2, then with the handle 500. The fake keeps
    // the latest list, so the second question is the one seen here.
    EXPECT_EQ(seen().slot5Items, (std::vector<pfa_host_word>{500}));
}

// Two global slots hold a handle for a later step. Setting one that is already set reports it and
// replaces the handle. Taking works once, and the slot still counts as set until null is put in.
TEST(PfaNeutral, MakingAndSavingSlots) {
    FakeHost host;
    ReportCapture reports;
    pfa* a = newHandle("a");
    pfa* b = newHandle("b");
    set_making_instance_pfa(a, u"first");
    EXPECT_FALSE(reports.reported("set_making_instance_pfa", "already set up"));
    set_making_instance_pfa(b, u"second");
    EXPECT_TRUE(reports.reported("set_making_instance_pfa", "already set up"));
    EXPECT_EQ(has_making_instance_pfa(), 1);
    pfa* got = nullptr;
    wchar16* name = nullptr;
    EXPECT_EQ(take_making_instance_pfa(&got, &name), 1);
    // The second set replaced the first, so b and its name come out.
    EXPECT_EQ(nameOf(got), "b.prt");
    EXPECT_EQ(std::u16string(name), u"second");
    EXPECT_EQ(take_making_instance_pfa(&got, &name), 0);  // the flag only
    EXPECT_EQ(has_making_instance_pfa(), 1);
    // Null ends the pending state. The slot does not own the handle: the test frees a and b
    // itself.
    set_making_instance_pfa(nullptr, nullptr);
    EXPECT_EQ(has_making_instance_pfa(), 0);

    set_saving_instance_pfa(a);
    set_saving_instance_pfa(b);
    EXPECT_TRUE(reports.reported("set_saving_instance_pfa", "already set up"));
    EXPECT_EQ(take_saving_instance_pfa(&got), 1);
    EXPECT_EQ(nameOf(got), "b.prt");
    EXPECT_EQ(take_saving_instance_pfa(&got), 0);
    // The same rule as for the making slot: after the take nothing can be taken, but the slot
    // still counts as set.
    EXPECT_EQ(has_saving_instance_pfa(), 1);
    set_saving_instance_pfa(nullptr);
    EXPECT_EQ(has_saving_instance_pfa(), 0);
    pfa_free_kdx_file(&a);
    pfa_free_kdx_file(&b);
}

// Takes one record through its life: built from the location's neutral data, filtered, propagated
// in place, moved to another handle, taken out and at last propagated and released.
TEST(PfaNeutral, InstanceRecordsBuiltFilteredMovedAndPropagated) {
    FakeHost host;
    pfa* h = newHandle("model");
    EXPECT_EQ(pfa_build_instance_record_all(h), 0);
    int count = -1, type = 0;
    pfa_host_word* entries = nullptr;
    wchar16 *instance = nullptr, *generic = nullptr;
    char* name = nullptr;
    // The pointers are lent by the record and not freed here. They are fetched again after the
    // filter below, which changes the entries.
    ASSERT_EQ(pfa_get_instance_record(h, &count, &entries, &instance, &generic, &type, &name), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(entries[0], 7);
    EXPECT_EQ(entries[1], 8);
    EXPECT_STREQ(name, "model.prt");
    // The plain name has no brackets, so it is all generic and the instance is empty, as in the
    // table of split names.
    EXPECT_EQ(std::u16string(generic), u"model");
    EXPECT_EQ(std::u16string(instance), u"");
    EXPECT_EQ(type, h->obj_type);

    // Copies do not carry it.
    pfa* copy = pfa_dup(h);
    EXPECT_EQ(pfa_get_instance_record(copy, &count, nullptr, nullptr, nullptr, &type, nullptr),
              PFA_E_NOT_FOUND);
    // A missing record still writes the outputs: 0 for the count and -1 for the type.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(type, -1);

    EXPECT_EQ(pfa_instance_record_filter(h, 7), 0);  // slot 10 drops entry 7
    // The dropped entry is released through slot 9, once. Entry 8 stays in the record and is not
    // released.
    EXPECT_EQ(seen().slot9, (std::vector<pfa_host_word>{7}));
    pfa_get_instance_record(h, &count, &entries, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(entries[0], 8);

    pfa_propagate_instances(h);  // the record stays
    EXPECT_EQ(seen().slot5Items, (std::vector<pfa_host_word>{8}));
    // Moved, not copied: h has no record afterwards, so the entries keep a single owner.
    EXPECT_EQ(pfa_move_instance_record(h, copy), 0);
    EXPECT_EQ(pfa_get_instance_record(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              PFA_E_NOT_FOUND);
    pfa_instance_record* record = nullptr;
    // Taking passes the record to the caller and leaves the handle without one, so the second take
    // answers 0.
    EXPECT_EQ(pfa_take_instance_record(copy, &record), 1);
    EXPECT_EQ(pfa_take_instance_record(copy, &record), 0);
    ASSERT_EQ(pfa_take_instance_record(h, nullptr), 0);
    // Emptied so that the lists compared below hold just what the last propagation adds.
    seen().slot9.clear();
    seen().slot5Calls = 0;
    pfa_take_instance_record(copy, &record);
    EXPECT_EQ(record, nullptr);
    // The vector is a temporary that is gone at the end of this statement. The record must copy
    // its items, or 31 and 32 could not turn up later.
    EXPECT_EQ(pfa_set_instance_record(h, 2, std::vector<pfa_host_word>{31, 32}.data()), 0);
    EXPECT_EQ(pfa_take_instance_record(h, &record), 1);
    pfa_instance_record_propagate(record);  // propagates, then releases each entry
    EXPECT_EQ(seen().slot5Calls, 1);
    EXPECT_EQ(seen().slot5Items, (std::vector<pfa_host_word>{31, 32}));
    // The order matters: the slot 2 handle 500 is released while propagating, and the record's own
    // entries 31 and 32 after that, when the instantiators no longer need them.
    EXPECT_EQ(seen().slot9, (std::vector<pfa_host_word>{500, 31, 32}));
    pfa_free_kdx_file(&copy);
    pfa_free_kdx_file(&h);
}

// Looks at three special cases in building a record: a location whose query fails, an instance
// that is being made, and a host without registry items.
TEST(PfaNeutral, RecordsOfFailedQueriesAndMakingInstances) {
    FakeHost host;
    pfa* h = newHandle("model");
    seen().getNeutralStatus = 5;
    // The location's status comes back unchanged, yet a record is still made. It has no entries,
    // although the fake filled in two.
    EXPECT_EQ(pfa_build_instance_record(h, 1), 5);
    int count = -1;
    // A pointer value that is neither null nor ever followed, so the null expected below shows
    // that the call wrote it.
    pfa_host_word* entries = reinterpret_cast<pfa_host_word*>(1);
    EXPECT_EQ(pfa_get_instance_record(h, &count, &entries, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(entries, nullptr);
    seen().slot5Calls = 0;
    pfa_propagate_instances(h);
    EXPECT_EQ(seen().slot5Calls, 0);  // nothing to propagate

    // An instance being made is the source: its names are read.
    seen().getNeutralStatus = 0;
    pfa* made = newHandle("inst<gen>");
    set_making_instance_pfa(made, u"inst");
    // The record is attached to h, but its names come from the pending handle: "inst<gen>" splits
    // into instance "inst" and generic "gen".
    EXPECT_EQ(pfa_build_instance_record(h, 1), 0);
    wchar16 *instance = nullptr, *generic = nullptr;
    char* name = nullptr;
    pfa_get_instance_record(h, &count, nullptr, &instance, &generic, nullptr, &name);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::u16string(instance), u"inst");
    EXPECT_EQ(std::u16string(generic), u"gen");
    EXPECT_STREQ(name, "inst<gen>.prt");
    pfa_free_kdx_file(&made);

    // No registry items: no record.
    kadrix_set_ndreg(0);
    // With no registry slot 4 offers nothing, which is not an error. The record built a moment ago
    // is gone as well, so building removes an old record even when it makes no new one.
    EXPECT_EQ(pfa_build_instance_record(h, 1), 0);
    EXPECT_EQ(pfa_get_instance_record(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              PFA_E_NOT_FOUND);
    pfa_free_kdx_file(&h);
}

// Attached neutral data waits on the handle and reaches the location's PfaPutNeutralData when it
// is detached or the handle is freed, whichever comes first.
TEST(PfaNeutral, NeutralDataDeliveredOnRelease) {
    FakeHost host;
    const std::vector<pfa_host_word> items{1, 2, 3};
    pfa* h = newHandle("model");
    EXPECT_EQ(pfa_attach_neutral_data(h, 3, items.data()), 0);
    EXPECT_EQ(pfa_attach_neutral_data(h, 2, items.data()), 0);  // the first goes undelivered
    // Attaching delivers nothing, and neither does replacing data that was attached before.
    EXPECT_TRUE(seen().put.empty());
    // The delivery has to run while the handle still has its fields, because the fake location
    // reads the name "model.prt" from it.
    pfa_free_kdx_file(&h);  // delivered as the handle goes
    ASSERT_EQ(seen().put.size(), 1u);
    EXPECT_EQ(seen().put[0].first, "model.prt");
    // The second attach gave a count of 2, so items 1 and 2 arrive and 3 does not.
    EXPECT_EQ(seen().put[0].second, (std::vector<pfa_host_word>{1, 2}));

    // Detached explicitly, to the pending saving instance.
    h = newHandle("model");
    pfa* saving = newHandle("saved");
    // While a saving instance is pending, data detached from another handle goes to it: attached
    // to "model.prt", delivered to "saved.prt".
    set_saving_instance_pfa(saving);
    pfa_attach_neutral_data(h, 3, items.data());
    EXPECT_EQ(pfa_detach_neutral_data(h), 0);
    ASSERT_EQ(seen().put.size(), 2u);
    EXPECT_EQ(seen().put[1].first, "saved.prt");
    EXPECT_EQ(seen().put[1].second, items);
    EXPECT_EQ(has_saving_instance_pfa(), 1);
    pfa* dummy = nullptr;
    EXPECT_EQ(take_saving_instance_pfa(&dummy), 0);  // taken by the delivery
    EXPECT_EQ(pfa_detach_neutral_data(h), 0);        // nothing left
    // A second detach delivers nothing more, so the data cannot reach the location twice.
    EXPECT_EQ(seen().put.size(), 2u);
    pfa_free_kdx_file(&saving);
    pfa_free_kdx_file(&h);

    // A location without PfaPutNeutralData: nothing attached.
    pfa* mem = pfatest::newTestHandle();
    // Answers 0 although nothing is kept: a location that does not take neutral data is not an
    // error.
    EXPECT_EQ(pfa_attach_neutral_data(mem, 3, items.data()), 0);
    EXPECT_EQ(pfa_detach_neutral_data(mem), 0);
    pfa_free_kdx_file(&mem);
    // Checked after the free, since freeing is also a moment of delivery.
    EXPECT_EQ(seen().put.size(), 2u);
}

}  // namespace
