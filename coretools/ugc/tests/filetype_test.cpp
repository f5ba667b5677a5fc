// File types: subtype names both ways, labels from the installed catalogue,
// allowed and offered subtypes per object type, Inventor icon names and the
// object type set from a file's author (through a location type whose
// properties a test sets).

#include "coretools/filetype.h"

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/textutil.h"
#include "coretools/ugc.h"

#include "btk/xar.h"

#include "ct_reports.h"
#include "ugc_testtext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using ugctest::narrow;

// Checks the subtype tables by walking their whole range and comparing exact answers, and the type
// lookups by building handles from plain names. The author tests need file properties, so
// propertyHandle registers a location type whose property read is answered from the map behind
// properties(). A test fills that map, makes a handle and then has the type set from it. The map
// and the switches for extended, listed and UG types outlive a single test, so tests clear or
// reset them.
TEST(FileType, SubtypeNamesBothWays) {
    EXPECT_EQ(pfa_subtype_from_name("SHEETMETAL"), 22);
    EXPECT_EQ(pfa_subtype_from_name("sheetmetal"), -1);
    EXPECT_EQ(pfa_subtype_from_name(""), -1);
    EXPECT_EQ(pfa_subtype_from_name(nullptr), -1);
    EXPECT_EQ(pfa_subtype_from_name("NOPE"), -1);
    EXPECT_STREQ(pfa_subtype_name(27), "");
    EXPECT_STREQ(pfa_subtype_name(-1), "");
    EXPECT_STREQ(pfa_subtype_name(0), "");
    // Names transcribed from the subtype table.
    const char* names[] = {
        "BULK",        "INTRCH",       "SUBST_INTCHG", "FUNC_INTCHG", "REGEN_BACKUP", "REG_MFG",
        "SMT_MFG",     "HARNESS_MFG",  "MOLD",         "CAST",        "DIEFACE",      "CMM",
        "CAV",         "PROCESS",      "SCAN_SET",     "ASSEM_MFG",   "PART_MFG",     "SKEL_MODEL",
        "NC_MODEL",    "MOLD_TOP_ASM", "EXT_SIMP_REP", "SHEETMETAL",  "FIGURE",       "WELDMENT",
        "TOP_MANIKIN", "SUB_MANIKIN"};
    // Numbers start at 1 while the array starts at 0: subtype 22 is names[21], SHEETMETAL. 0, -1
    // and 27 lie just outside and give an empty string, not null.
    for (int subtype = 1; subtype <= 26; ++subtype) {
        EXPECT_STREQ(pfa_subtype_name(subtype), names[subtype - 1]);
        EXPECT_EQ(pfa_subtype_from_name(names[subtype - 1]), subtype);
    }
}

// The label of -3 depends on the type: Design for 1, Solid for 2 and Generic for 37. Numbers
// without a label, such as 0, -1 and 27, answer 0.
TEST(FileType, LabelsComeFromTheCatalogue) {
    struct Row {
        int type;
        int subtype;
        int answer;
        std::string label;
    };
    const Row rows[] = {
        {1, -3, 1, "Design"},
        {2, -3, 1, "Solid"},
        {37, -3, 1, "Generic"},
        {2, -2, 1, "Default"},
        {2, 22, 1, "Sheet metal"},
        {1, 20, 1, "Mold top assembly"},
        {2, 1, 1, "Bulk"},
        {1, 26, 1, "Sub-manikin"},
        {2, 0, 0, ""},
        {2, 27, 0, ""},
        {2, -1, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(row.subtype));
        // Starts as "x" so that the empty label expected of a refused subtype shows the buffer was
        // cleared.
        wchar16 out[PFA_SUBTYPE_LABEL_UNITS] = {u'x', 0};
        EXPECT_EQ(pfa_subtype_label(row.type, row.subtype, out), row.answer);
        EXPECT_EQ(narrow(out), row.label);
    }
    // Every named subtype has a label of its own.
    for (int subtype = 1; subtype <= 26; ++subtype) {
        wchar16 out[PFA_SUBTYPE_LABEL_UNITS];
        // Type 2 is asked even about subtypes it does not allow, such as 6: having a label does
        // not depend on being valid for the type.
        EXPECT_EQ(pfa_subtype_label(2, subtype, out), 1);
        EXPECT_NE(out[0], 0) << subtype;
    }
}

// Returns a copy of the offered list and frees the xarray, which belongs to the caller. A null
// list is read as empty whatever the count says, and otherwise the count must agree with the
// xarray's own.
std::vector<int> offered(int type) {
    int* list = nullptr;
    const int count = pfa_type_subtypes(type, &list);
    std::vector<int> out(list, list + (list ? count : 0));
    EXPECT_EQ(xar_count(list), count);
    xar_free(&list);
    return out;
}

// Offered lists are compared in order, and offered is narrower than allowed: type 2 allows 26
// without offering it. Type 10030 offers only -2, yet allows 18, its fixed subtype.
TEST(FileType, OfferedAndAllowedSubtypesPerType) {
    using V = std::vector<int>;
    EXPECT_EQ(offered(1), (V{-2, -3, 2, 13, 14, 15, 19, 20, 21}));
    EXPECT_EQ(offered(2), (V{-2, -3, 18, 1, 22}));
    EXPECT_EQ(offered(37), (V{-2, 17, 16, 12, 7, 10, 9, 11, 8, 6}));
    EXPECT_EQ(offered(881), (V{-2, 22}));
    EXPECT_EQ(offered(882), (V{-2, 24}));
    EXPECT_EQ(offered(10030), (V{-2}));
    EXPECT_EQ(offered(10031), (V{-2}));
    EXPECT_EQ(offered(4), V{});
    EXPECT_EQ(pfa_type_subtypes(2, nullptr), 0);

    set_extended_types_flag(1);
    ugc_set_list_type23(1);
    // With both switches on, 3 and 4 take the place of 2, and 23 is added at the end.
    EXPECT_EQ(offered(1), (V{-2, -3, 3, 4, 13, 14, 15, 19, 20, 21, 23}));
    EXPECT_EQ(pfa_subtype_is_valid(1, 23), 1);
    // Both switches are global to the process. Left on, they would make 23 valid for type 1 and
    // break the table below, which leaves it out.
    set_extended_types_flag(0);
    ugc_set_list_type23(0);
    EXPECT_EQ(pfa_subtype_is_valid(1, 23), 0);

    struct Row {
        int type;
        V allowed;
    };
    const Row rows[] = {
        {1, {-3, 2, 3, 4, 13, 14, 15, 19, 20, 21, 25, 26}},
        {2, {-3, 1, 18, 22, 26}},
        {37, {6, 7, 8, 9, 10, 11, 12, 16, 17}},
        {881, {22}},
        {882, {24}},
        {10030, {18}},
        {10031, {1}},
        {4, {}},
    };
    for (const Row& row : rows) {
        // The range goes one past each end, -4 and 27, and takes in the unused -1 and 0. -2 is
        // valid for each type in the table, even type 4, whose own list is empty.
        for (int subtype = -4; subtype <= 27; ++subtype) {
            const bool allowed = subtype == -2 || std::find(row.allowed.begin(), row.allowed.end(),
                                                            subtype) != row.allowed.end();
            EXPECT_EQ(pfa_subtype_is_valid(row.type, subtype), allowed ? 1 : 0)
                << row.type << "/" << subtype;
        }
    }
    EXPECT_EQ(pfa_type_fixed_subtype(10030), 18);
    EXPECT_EQ(pfa_type_fixed_subtype(10031), 1);
    EXPECT_EQ(pfa_type_fixed_subtype(2), 0);
    EXPECT_EQ(pfa_type_has_subtypes(2), 1);
    EXPECT_EQ(pfa_type_has_subtypes(4), 0);
}

// The sheet metal and weldment icons need the matching pair, 881 with 22 or 882 with 24. Some
// other subclasses fall back to the plain part or assembly icon, as 882 with 3 does. An unset
// subclass or a type such as 4 answers 0 and empties the buffer.
TEST(FileType, InventorIconNames) {
    struct Row {
        const char* name;
        int type;
        int subclass;  // 0: none set
        int answer;
        const char* icon;
    };
    const Row rows[] = {
        {"/w/a.ipt", 881, 22, 1, "epm_adesk_inv_smtpart"},
        {"/w/a.ipt", 881, 24, 1, "epm_adesk_inv_part"},
        {"/w/a.ipt", 881, 18, 0, ""},
        {"/w/a.iam", 882, 24, 1, "epm_adesk_inv_weldasm"},
        {"/w/a.iam", 882, 3, 1, "epm_adesk_inv_asm"},
        {"/w/a.iam", 882, 0, 0, ""},
        {"/w/a.drw", 4, 22, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(row.subclass));
        pfa* file = pfa_new_from_name(row.name);
        ASSERT_NE(file, nullptr);
        pfa_put_obj_type_keep_ext(file, row.type);
        if (row.subclass)
            pfa_put_subclass(file, row.subclass);
        char out[PFA_ICON_NAME_SIZE] = "x";
        EXPECT_EQ(pfa_inventor_icon_name(file, out), row.answer);
        EXPECT_STREQ(out, row.icon);
        pfa_free_kdx_file(&file);
    }
}

// A location type on the disk whose files' properties the test sets.
constexpr int kPropertyType = PfaIdeas;
// The property callback takes no context argument, so the test and the callback share this one
// map.
std::map<int, std::string>& properties() {
    static std::map<int, std::string> p;
    return p;
}
// An id missing from the map returns PFA_E_NOT_FOUND and leaves out untouched. A found text is
// copied without a length check, so the caller's buffer must hold it.
int getProperty(pfa*, int id, void* out) {
    const auto it = properties().find(id);
    if (it == properties().end())
        return PFA_E_NOT_FOUND;
    std::strcpy(static_cast<char*>(out), it->second.c_str());
    return 0;
}
// Names stay the standard file system's: handles become this type when a
// test says so.
int claimNothing(pfa*, void*, void*, void*) { return PFA_E_INVALID_INPUT; }
pfa* propertyHandle(const char* name) {
    // The initialiser of a static runs once per process, so later handles reuse the registered
    // type. The methods are inherited first, and the two registered after them stand in for the
    // inherited ones.
    static bool registered = [] {
        pfa* first = nullptr;
        pfa_alloc_kdx_file(&first);
        pfa_free_kdx_file(&first);
        pfa_loc_register_setup(kPropertyType);
        pfa_loc_type_inherit_methods(kPropertyType, PfaStdFilesystem);
        pfa_loc_method_register(kPropertyType, PfaGetProperty, PLM_CALL_FIP,
                                pfaloc_entry_of(getProperty));
        pfa_loc_method_register(kPropertyType, PfaClaimLocation, PLM_CALL_FPPP,
                                pfaloc_entry_of(claimNothing));
        pfa_loc_register_setup(0);
        return true;
    }();
    (void)registered;
    pfa* h = pfa_new_from_name(name);
    h->loc_type = kPropertyType;
    return h;
}

// Author names match by exact case, so "ug" leaves the type at 2. SOLIDWORKS picks its type by
// extension and leaves .mfg at 37. UG changes only .prt: 872 in general, or 925 to 929 by category
// once the switch is on. A row that changes nothing still returns 0.
TEST(FileType, SetTypeByAuthor) {
    struct Row {
        const char* name;
        const char* author;
        const char* category;  // null: none
        int distinguish;
        int type;
    };
    const Row rows[] = {
        {"/w/a.prt", "KADRIX", nullptr, 0, 2},       {"/w/a.prt", "SOLIDWORKS", nullptr, 0, 887},
        {"/w/a.prt", "UG", nullptr, 0, 872},         {"/w/a.prt", "UG", "Drawing", 0, 872},
        {"/w/a.prt", "UG", "Drawing", 1, 927},       {"/w/a.prt", "UG", "Assembly", 1, 926},
        {"/w/a.prt", "UG", "Manufacturing", 1, 928}, {"/w/a.prt", "UG", "Analysis", 1, 929},
        {"/w/a.prt", "UG", "Sketch", 1, 925},        {"/w/a.prt", "UG", nullptr, 1, 872},
        {"/w/a.prt", "ug", nullptr, 0, 2},           {"/w/a.asm", "UG", nullptr, 1, 1},
        {"/w/a.asm", "SOLIDWORKS", nullptr, 0, 891}, {"/w/a.drw", "SOLIDWORKS", nullptr, 0, 889},
        {"/w/a.drw", "UG", nullptr, 0, 4},           {"/w/a.mfg", "SOLIDWORKS", nullptr, 0, 37},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.author + " " +
                     (row.category ? row.category : "-") + " " + std::to_string(row.distinguish));
        // Without this, a category from the row before would still be set for a row that has none.
        properties().clear();
        properties()[PFA_PROPERTY_AUTHOR] = row.author;
        if (row.category)
            properties()[PFA_PROPERTY_CATEGORY] = row.category;
        set_distinguish_UG_types(row.distinguish);
        pfa* file = propertyHandle(row.name);
        EXPECT_EQ(pfa_set_type_by_author(file), 0);
        EXPECT_EQ(pfa_get_obj_type(file), row.type);
        char ext[PFA_TEXT_CAP];
        ASSERT_EQ(pfa_get_extension(file, ext), 0);
        // "/w/a." is five characters, so substr(5) is the bare extension, such as "prt".
        EXPECT_EQ(std::string(ext), std::string(row.name).substr(5));  // kept
        pfa_free_kdx_file(&file);
    }
    set_distinguish_UG_types(0);
}

TEST(FileType, SetTypeByAuthorErrors) {
    // Without the author property the read's error comes back unchanged.
    pfa* plain = pfa_new_from_name("/w/a.prt");
    EXPECT_EQ(pfa_set_type_by_author(plain), PFA_E_NOT_VALID);
    EXPECT_EQ(pfa_get_obj_type(plain), 2);
    pfa_free_kdx_file(&plain);

    // Drops any author an earlier test left behind, which would make the read succeed.
    properties().clear();
    pfa* noAuthor = propertyHandle("/w/a.prt");
    EXPECT_EQ(pfa_set_type_by_author(noAuthor), PFA_E_NOT_FOUND);
    pfa_free_kdx_file(&noAuthor);

    cttest::ReportCapture reports;
    properties()[PFA_PROPERTY_AUTHOR] = "UG";
    pfa* longExt = propertyHandle("/w/a.prt");
    pfa_put_ext(longExt, "toolong");
    // Set after the extension, so that the type is 2 whatever pfa_put_ext made of it. The check
    // below confirms that the extension really cannot be read before the call under test depends
    // on it.
    longExt->obj_type = 2;  // a part whose extension is longer than its type's
    char ext[PFA_TEXT_CAP];
    ASSERT_NE(pfa_get_extension(longExt, ext), 0);
    EXPECT_EQ(pfa_set_type_by_author(longExt), 1);
    EXPECT_TRUE(reports.reported("pfa_set_type_by_author", "couldn't get extension"));
    pfa_free_kdx_file(&longExt);
    EXPECT_EQ(pfa_set_type_by_author(nullptr), PFA_E_NOT_VALID);
}

}  // namespace
