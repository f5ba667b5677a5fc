// Thin location operations: what each answers on a location type without the
// method and for an invalid handle, and the few that do more than dispatch.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/runmode.h"

#include "ct_reports.h"
#include "pfa_testloc.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using cttest::ReportCapture;

// The call is a std::function because some rows capture locals of the test by reference, which a
// plain function pointer could not do.
struct Row {
    const char* name;
    std::function<int(pfa*)> call;
    int missing;  // on a location without the method
    int invalid;  // for a null handle
};

TEST(PfaThinOps, DefaultsWithoutTheMethod) {
    pfa* h = pfatest::newTestHandle();  // type 13 has none of these methods
    // The outputs start at 7 so that an untouched one shows up in a sum: test_transaction would
    // come to 0 + 7 + 7 = 14 instead of the expected 0.
    int r1 = 7, r2 = 7, out = 7;
    const wchar16* tags[] = {u"a"};
    // The defaults are not uniform, so a new row needs both of its answers looked up. Yes-or-no
    // questions such as is_transient answer 0 even for a null handle, while the open, hint, test
    // and close calls for transactions answer 0 without the method but 11 for a null handle.
    const Row rows[] = {
        {"allowed_disp_modes", [](pfa* p) { return pfa_dir_allowed_disp_modes(p, 0, 0); }, -1, 1},
        {"num_detail_columns", [](pfa* p) { return pfa_dir_num_detail_columns(p, 0); }, -1, -1},
        {"get_column_info", [](pfa* p) { return pfa_dir_get_column_info(p, 0, 0, 0, 0, 0, 0); }, -1,
         11},
        {"get_entry_info", [](pfa* p) { return pfa_dir_get_entry_info(p, p, 0, 0, 0, 0, 0, 0); },
         -1, 11},
        {"rls_entry_info", [](pfa* p) { return pfa_dir_rls_entry_info(p, 0); }, -1, 11},
        {"has_detail_configs", [](pfa* p) { return pfa_dir_has_detail_configs(p, 0, 0); }, 0, 0},
        {"set_detail_config", [](pfa* p) { return pfa_dir_set_detail_config(p, 0, 0); }, -1, 11},
        {"properties_url",
         [](pfa* p) {
             char url[260];
             return pfa_get_properties_url(p, url);
         },
         -1, 11},
        {"categories",
         [](pfa* p) { return pfa_dir_get_categories_for_type(p, 0, 539, 0, nullptr, nullptr); }, -1,
         11},
        {"ugc_tag_control", [](pfa* p) { return pfaloc_ugc_tag_control(p, nullptr, 1); }, 0, 0},
        {"is_transient", [](pfa* p) { return pfa_loc_is_transient(p); }, 0, 0},
        {"allows_cadds", [](pfa* p) { return pfa_loc_allows_cadds(p); }, 0, 0},
        {"get_property",
         [](pfa* p) {
             int v = 0;
             return pfa_get_property(p, 1, &v);
         },
         11, 11},
        {"transaction_owner", [](pfa* p) { return pfa_get_transaction_owner(p, p); }, 2, 11},
        {"open_transaction", [](pfa* p) { return pfa_open_transaction(p, 0, nullptr); }, 0, 11},
        {"add_hints", [](pfa* p) { return pfa_add_transaction_hints(p, 0, nullptr); }, 0, 11},
        {"test_transaction",
         [&](pfa* p) { return pfa_test_transaction(p, 0, nullptr, &r1, &r2) + r1 + r2; }, 0, 11},
        {"close_transaction",
         [&](pfa* p) { return pfa_close_transaction(p, 0, &r1, &r2) + r1 + r2; }, 0, 11},
        {"2nd_content_msg",
         [&](pfa* p) {
             char b[4], c[4];
             // Set again on each call, because the row runs twice. With a real handle the sum is 0
             // only if the operation cleared this output; with a null handle the status alone is
             // counted.
             out = 7;
             const int r = pfa_get_2nd_content_msg(p, b, c, nullptr, &out, nullptr);
             return r + (p ? out : 0);
         },
         0, 0},
        {"supports_tag_hints", [](pfa* p) { return pfaloc_supports_ugc_tag_hints(p); }, 0, 0},
        {"put_tag_hints", [&](pfa* p) { return pfaloc_put_ugc_tag_hints(p, 1, tags); }, 0, 11},
        {"ui_info",
         [](pfa* p) { return pfa_get_ui_info(p, p, nullptr, nullptr, nullptr, nullptr); }, -1, 11},
        {"top_parent_name",
         [](pfa* p) {
             char name[260];
             return pfa_get_top_parent_name(p, name);
         },
         -1, 11},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The real handle goes first. Its call zeroes r1 and r2, so the sum for the null handle is
        // 11 whether or not that call touches them.
        EXPECT_EQ(r.call(h), r.missing);
        EXPECT_EQ(r.call(nullptr), r.invalid);
    }
    EXPECT_EQ(pfa_txn_msg_get_info(pfatest::kTestType, 0, 0, 0, 0), -1);
    EXPECT_EQ(pfa_txn_msg_free(pfatest::kTestType, 0), -1);
    // The arguments are checked even though the location lacks the method; with a good count and
    // list the same handle answers 0 in the table.
    EXPECT_EQ(pfaloc_put_ugc_tag_hints(h, -1, tags), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfaloc_put_ugc_tag_hints(h, 1, nullptr), PFA_E_INVALID_INPUT);
    int value = 0;
    EXPECT_EQ(pfa_get_property(h, 0, &value), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_get_property(h, 6, &value), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_get_property(h, 5, nullptr), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_get_browser_config_vals(nullptr, nullptr, nullptr), 0);

    bool offered = false;  // another test of this program may have added a type that offers
    for (int type = 1; type <= 14; ++type) {
        pfaloc_entry entry = nullptr;
        // An answer of 1 means the type has the method. The comparison binds tighter than |=, so
        // other answers, errors included, leave the flag as it was.
        offered |= pfaloc_get_func_low(type, PfaTopLevelFolders, PLM_CALL_PP, &entry) == 1;
    }
    if (!offered) {
        // Starts as a non-null pointer that is never followed, so the null check below proves that
        // the failing call cleared it.
        void** folders = reinterpret_cast<void**>(&value);
        EXPECT_EQ(pfa_get_top_level_folders(&folders, 0), PFA_E_NOT_FOUND);
        EXPECT_EQ(folders, nullptr);
    }
    pfa_free_kdx_file(&h);
}

// Type 5 with the methods whose answers the operations map.
int gTagAnswer = 0;
int tagControl(pfa*, int, void*) { return gTagAnswer; }
// Answers success with an icon name of 34 characters, so it is the operation and not the method
// that must turn the name down.
int uiInfo(pfa*, pfa*, void* t1, void*, void* icon, void*) {
    std::strcpy(static_cast<char*>(t1), "Folder");
    std::strcpy(static_cast<char*>(icon), "an_icon_name_of_more_than_31_chars");
    return 0;
}
// One null entry is enough, since the test looks only at the count.
int topFolders(void* listArg, void*) {
    void* entry = nullptr;
    xar_append(listArg, 1, &entry);
    return 0;
}
// The name is allocated because the list keeps only a pointer, which must outlive this call. Its
// 16 bytes hold the 10 characters and the terminator. The test gets handles back, not this string.
int shortcuts(void*, void*, void*, void* namesArg, void*) {
    char* name = static_cast<char*>(getmem(16));
    std::strcpy(name, "/tmp/x.txt");
    xar_append(namesArg, 1, &name);
    return 0;
}
// 42 differs from the 0 and 1 that the hook gives, so the test can tell which of the two answered.
int categories(pfa*, int, int, int, void*, void* n) {
    *static_cast<int*>(n) = 42;
    return 0;
}

void registerAnswering() {
    static bool done = [] {
        pfatest::registerTestLocation();
        const int t = PfaInSession;
        pfa_loc_register_setup(t);
        pfa_loc_method_register(t, PfaLocUGCTagControl, PLM_CALL_FIP, pfaloc_entry_of(tagControl));
        pfa_loc_method_register(t, PfaGetUIInfo, PLM_CALL_FFPPPP, pfaloc_entry_of(uiInfo));
        pfa_loc_method_register(t, PfaTopLevelFolders, PLM_CALL_PP, pfaloc_entry_of(topFolders));
        pfa_loc_method_register(t, PfaGetBrowserShortcuts, PLM_CALL_PPPPP,
                                pfaloc_entry_of(shortcuts));
        pfa_loc_method_register(t, PfaDirGetCategoriesForType, PLM_CALL_FIIIPP,
                                pfaloc_entry_of(categories));
        pfa_loc_register_setup(0);
        return true;
    }();
    (void)done;
}

TEST(PfaThinOps, AnswersTheOperationsMap) {
    ReportCapture reports;
    registerAnswering();
    pfa* h = nullptr;
    pfa_alloc_kdx_file(&h);
    // Set by hand: the handle has no name to derive a type from, and the type is what picks the
    // methods registered above.
    h->loc_type = PfaInSession;

    for (int answer : {0, 64, 128}) {
        gTagAnswer = answer;
        EXPECT_EQ(pfaloc_ugc_tag_control(h, nullptr, 1), answer);
    }
    gTagAnswer = 3;
    // An answer outside the accepted ones is reported and becomes 0, so the caller never sees the
    // 3.
    EXPECT_EQ(pfaloc_ugc_tag_control(h, nullptr, 1), 0);
    EXPECT_TRUE(reports.reported("pfaloc_ugc_tag_control", "invalid result 3"));

    char text[260] = "", icon[260] = "";
    EXPECT_EQ(pfa_get_ui_info(h, h, text, nullptr, icon, nullptr), 0);
    EXPECT_STREQ(text, "Folder");
    // Only the icon is dropped. The status stays 0 and the text is kept.
    EXPECT_STREQ(icon, "");
    EXPECT_TRUE(reports.reported("pfa_get_ui_info", "icon name too long"));

    bool others = false;  // types that other tests of this program added
    for (int type = 1; type <= 14; ++type) {
        pfaloc_entry entry = nullptr;
        // Type 5 is left out because its own method is the one expected entry. The count of 1
        // below holds only when no other type adds to the list.
        others |= type != PfaInSession &&
                  pfaloc_get_func_low(type, PfaTopLevelFolders, PLM_CALL_PP, &entry) == 1;
    }
    if (!others) {
        void** folders = nullptr;
        ASSERT_EQ(pfa_get_top_level_folders(&folders, 0), 0);
        EXPECT_EQ(xar_count(folders), 1);
        xar_free(&folders);
    }

    void** l1 = nullptr;
    void** l2 = nullptr;
    pfa** handles = nullptr;
    // The slots without an initialiser are 0 and are skipped like the second one. Naming a type
    // twice yields its single name twice, so two handles come back.
    const int types[14] = {PfaInSession, 0, PfaInSession};  // asked twice, the rest skipped
    EXPECT_EQ(pfa_get_browser_shortcuts(nullptr, &l1, &l2, &handles, types), 0);
    ASSERT_EQ(xar_count(handles), 2);
    char name[260];
    pfa_get_full_name(handles[1], name);
    // The method gave "/tmp/x.txt"; the full name is put together with backslashes.
    EXPECT_STREQ(name, "\\tmp\\x.txt");
    // The handles belong to the caller and must go before the array, which holds only pointers to
    // them.
    for (int i = 0; i < xar_count(handles); ++i)
        pfa_free_kdx_file(&handles[i]);
    xar_free(&handles);
    xar_free(&l1);
    xar_free(&l2);

    // The categories hook answers without asking the location.
    int n = 0;
    void** list = nullptr;
    EXPECT_EQ(pfa_dir_get_categories_for_type(h, 0, 539, 0, &list, &n), 0);
    EXPECT_EQ(n, 42);
    // From here on the hook answers in place of the registered method, which would give 42 again.
    add_debug_number(58467);
    EXPECT_EQ(pfa_dir_get_categories_for_type(h, 0, 539, 0, &list, &n), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(xar_count(list), 1);
    EXPECT_EQ(std::u16string(static_cast<wchar16*>(list[0])), u"STEP file");
    EXPECT_EQ(pfa_dir_get_categories_for_type(h, 0, 134, 0, &list, &n), 0);
    EXPECT_EQ(n, 1);
    // The list is appended to, not replaced: one name from the first call and two from this one,
    // at indexes 1 and 2. The number in n is not a count of names, being 0 after one and 1 after
    // two.
    ASSERT_EQ(xar_count(list), 3);
    EXPECT_EQ(std::u16string(static_cast<wchar16*>(list[2])), u"IGES Output");
    // The debug number outlives the call that set it, so it is taken back before later code asks
    // for categories.
    remove_debug_number(58467);
    for (int i = 0; i < xar_count(list); ++i)
        rlsmem(list[i]);
    xar_free(&list);
    pfa_free_kdx_file(&h);

    pfa_tagged_value v{};
    // The value needs more than 32 bits: its low half is all zero, so a store cut to 32 bits would
    // read back as 0. It starts at words[2], and memcpy reads it without assuming the alignment of
    // an int64_t.
    pfa_tagged_value_8(&v, 1, 2, int64_t(1) << 40);
    int64_t wide = 0;
    std::memcpy(&wide, &v.words[2], sizeof wide);
    EXPECT_EQ(v.tag, 8);
    EXPECT_EQ(wide, int64_t(1) << 40);
    EXPECT_EQ(pfa_tagged_value_7(&v, 5, 6)->words[2], 0);
    EXPECT_EQ(pfa_tagged_value_3(&v)->tag, 3);
}

}  // namespace
