// The object-type table against facts written down here from the rows (never
// read from the table the code uses): look-ups by id, extension, description
// and mode; owners, filters, patterns, icons, lists, run-time edits and the
// consistency checks.

#include "coretools/objtype.h"

#include "ct_reports.h"

#include "btk/xar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The rows that carry a mode, a name list or a container type.
struct ModeRow {
    int id;
    const char* ext;
    const char* description;
    // A -1 in mode or namelist means that the type has none. Mode 0 is a value like any other, as
    // the three SEC rows show.
    int mode, namelist, ugc;
    const char* image;  // null: none
};
// Extensions and descriptions repeat: PRT belongs to 2, 10030 and 10031, and 2 and 10031 are both
// called Part. Only the id identifies a row.
const ModeRow kModeRows[] = {
    {2, "PRT", "Part", 1, 2, 1, "prt_image"},
    {10030, "PRT", "Concept Part", 1, 2, 0, nullptr},
    {1, "ASM", "Assembly", 2, 4, 2, "asm_image"},
    {4, "DRW", "Drawing", 3, 5, 4, "drawing"},
    {19, "LAY", "Layout", 7, 6, 5, "layout"},
    {11, "SEC", "Sketch", 0, 8, 3, "sketch"},
    {7, "SEC", "3D Sec", 0, 8, 3, "sketch"},
    {16, "SEC", "Sketcher", 0, 8, 3, "sketch"},
    {33, "FRM", "Format", 3, 9, 9, "format"},
    {124, "INT", "Interchange (pre v.13)", -1, -1, 26, nullptr},
    {20, "INT", "Project", -1, 7, 6, nullptr},
    {37, "MFG", "Manufacturing", 9, 10, 10, "mfg"},
    {27, "GPH", "Group", -1, 16, 8, "udf"},
    {47, "TOL", "Tool", -1, -1, 13, nullptr},
    {48, "MAC", "Machining", -1, -1, 14, "generic_nonzerith"},
    {78, "CDB", "Conf Param", 9, -1, 0, nullptr},
    {211, "BND", "Bend Table", 1, -1, 0, nullptr},
    {105, "REP", "Report", 3, 11, 19, "report"},
    {116, "MRK", "Markup", 11, 13, 22, "markup"},
    {121, "DGM", "Diagram", 3, 14, 23, "diagram"},
    {122, "DFT", "Draft", 3, 15, 24, nullptr},
    {128, "TBL", "Table Drawing", -1, -1, 28, nullptr},
    {162, "DTB", "Table Draft", -1, -1, 28, nullptr},
    {129, "PIC", "Picture", -1, -1, 56, "generic_nonzerith"},
    {303, "IPF", "Integr Proj", -1, 17, 39, nullptr},
    {374, "TPH", "Tool Path", -1, -1, 49, nullptr},
    {10017, "XPR", "Inst Part", 1, 2, 50, nullptr},
    {10016, "XAS", "Inst Assembly", 2, 4, 51, nullptr},
    {309, "XRP", "Solid Config", -1, -1, 52, nullptr},
    {12910, "FMP", "FEM Mesh Part", -1, -1, 58, nullptr},
    {12911, "FMA", "FEM Mesh Assembly", -1, -1, 59, nullptr},
    {12912, "FRD", "FEM Mesh/Results", -1, -1, 60, nullptr},
    {721, "SCN", "Scene", -1, -1, 61, nullptr},
    {10031, "PRT", "Part", 1, -1, 0, "prt_image"},
};

// Further rows: id, extension, description, name limit, flags.
struct Row {
    int id;
    const char* ext;
    const char* description;
    int limit;
    // Compared as a whole word. The 0x6 of IGES, for example, is 0x4, the foreign bit, together
    // with 0x2, the bit for any name characters.
    unsigned flags;
};
// A negative id can be a real row, as -5 is for directories, while -1 is the catch-all that
// unknown ids are answered with.
const Row kRows[] = {
    {2, "PRT", "Part", 32, 0x301},
    {134, "IGS", "IGES", 260, 0x6},
    {569, "EMN", "ECAD IDF", 66, 0x4},
    {577, "MDC", "ECAD Pla ALLEGRO", 66, 0},
    {-5, "DIR", "Directory", 260, 0x2},
    {146, "TXT", "Text File", 256, 0x2},
    {813, "", "Shrinkwrap", 32, 0},
    {545, "PDG", "PDGS to/from File", 32, 0xc},
    {1013, "CATPART", "CATIA V5 CATPart", 260, 0x246},
    {1016, "XPK", "Unigraphics XPK File", 80, 0x46},
    {872, "PRT", "Unigraphics File", 260, 0x226},
    {918, "JT", "JT", 80, 0x2e},
    {1100, "IDX", "Idx", 260, 0xa},
    {886, "SLDPRT", "SolidWorks Part", 260, 0x206},
    {1019, "CATANALYSIS", "Catia 5 Analysis", 32, 0x2},
    {202322, "GER", "GERBER", 32, 0},
    {74120, "GRV", "GRV Storable Data", 32, 0},
    {-1, "", "All File", 32, 0},
};

// Only ids are written down here. The test reads the extension of each from the table and looks it
// up again, which checks that both directions agree but not how the extension is spelled.
const int kSiblings[] = {12905, 12913, 12914, 12915, 12916, 12917, 415, 561,   627, 810, 811,
                         821,   822,   815,   1005,  1012,  818,   833, 843,   844, 845, 1007,
                         1010,  1011,  1101,  1102,  874,   875,   876, 74100, 921};

TEST(ObjType, UnknownIdsReadAsTheCatchAll) {
    const obj_type_record* row = obj_type_get_record(3);
    // An unknown id is answered with the row of id -1, not with null, so a caller can read the
    // fields without a check but must compare the id to notice the miss.
    EXPECT_EQ(row->id, -1);
    EXPECT_STREQ(row->extension, "");
    EXPECT_STREQ(row->description, "All File");
    EXPECT_STREQ(row->image_name, "");
    EXPECT_EQ(row->name_max_len, 32);
    EXPECT_EQ(obj_type_is_known(3), 0);
    // The catch-all has a row, yet it does not count as a known type.
    EXPECT_EQ(obj_type_is_known(-1), 0);
    EXPECT_EQ(obj_type_is_known(2), 1);
    // The smallest int is written as a difference because 2147483648 does not fit an int. Both
    // ends of the range must miss without upsetting the search.
    EXPECT_EQ(obj_type_get_record(-2147483647 - 1)->id, -1);
    EXPECT_EQ(obj_type_get_record(2147483647)->id, -1);
    EXPECT_STREQ(obj_type_get_ext(826), "");  // listed as foreign, but no row
}

TEST(ObjType, RowsByIdRepeatedAndRandom) {
    std::vector<int> ids;
    for (const ModeRow& m : kModeRows) {
        const obj_type_record* row = obj_type_get_record(m.id);
        ASSERT_EQ(row->id, m.id);
        EXPECT_STREQ(row->extension, m.ext);
        EXPECT_STREQ(row->description, m.description);
        EXPECT_EQ(row->mode, m.mode) << m.id;
        EXPECT_EQ(obj_type_get_namelist_id(m.id), m.namelist) << m.id;
        EXPECT_EQ(obj_type_get_ugc_type(m.id), m.ugc) << m.id;
        if (m.image) {
            EXPECT_STREQ(obj_type_get_image_name(m.id, 0), m.image);
        } else {
            // With a second argument of 0 a type without an icon gives a null pointer, not an
            // empty string.
            EXPECT_EQ(obj_type_get_image_name(m.id, 0), nullptr);
        }
        ids.push_back(m.id);
    }
    for (const Row& r : kRows) {
        EXPECT_STREQ(obj_type_get_ext(r.id), r.ext);
        EXPECT_STREQ(obj_type_get_description(r.id), r.description);
        EXPECT_EQ(obj_type_get_name_max_len(r.id), r.limit) << r.id;
        EXPECT_EQ(obj_type_get_record(r.id)->flags, r.flags) << r.id;
        // Type 2 stands in both tables and so appears twice in ids, which does no harm to the
        // shuffled walk below.
        ids.push_back(r.id);
    }
    for (int id : kSiblings) {
        EXPECT_EQ(obj_type_get_record(id)->id, id);
        EXPECT_EQ(obj_type_find_by_ext(obj_type_get_ext(id)), id);  // an extension of its own
        ids.push_back(id);
    }
    // The same id twice (the cache) and a shuffled walk with unknown ids.
    std::mt19937 rng(143);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(ids.begin(), ids.end(), rng);
        for (int id : ids) {
            EXPECT_EQ(obj_type_get_record(id)->id, id);
            EXPECT_EQ(obj_type_get_record(id)->id, id);
            // The range must hold no row; the listed ids on either side of it are 74120 and
            // 202322. A miss between known ids also shows that the row found last is not returned
            // for a different id.
            const int unknown = std::uniform_int_distribution<int>(100000, 200000)(rng);
            EXPECT_EQ(obj_type_get_record(unknown)->id, -1);
        }
    }
}

TEST(ObjType, ByExtensionFirstInTableOrderAnyCase) {
    // An extension shared by several rows gives the first of them, so prt finds 2 and not 10030 or
    // 10031. The texts pr and prtx show that the whole extension must match. A miss is -2, because
    // -1 is already the answer for the empty extension.
    const std::map<std::string, int> firsts = {{"prt", 2},     {"Prt", 2},   {"PRT", 2},
                                               {"asm", 1},     {"drw", 4},   {"sec", 11},
                                               {"INT", 124},   {"igs", 134}, {"Pdf", 617},
                                               {"xml", 639},   {"csv", 722}, {"evs", 908},
                                               {"mdb", 571},   {"wpr", 753}, {"tif", 563},
                                               {"fra", 12932}, {"pic", 129}, {"dir", -5},
                                               {"tpm", -7},    {"jt", 918},  {"catanalysis", 1019},
                                               {"", -1},       {"qqq", -2},  {"pr", -2},
                                               {"prtx", -2}};
    for (const auto& [ext, id] : firsts) {
        EXPECT_EQ(obj_type_find_by_ext(ext.c_str()), id) << ext;
        // Widening one character at a time is enough because the keys are plain ASCII.
        const std::u16string wide(ext.begin(), ext.end());
        EXPECT_EQ(obj_type_find_by_ext_w(wide.c_str()), id) << ext;
        // Known means an id of 0 or more here: dir and tpm do find their rows -5 and -7, but are
        // reported as not known.
        EXPECT_EQ(obj_type_ext_is_known_w(wide.c_str()), id >= 0 ? 1 : 0) << ext;
    }
    EXPECT_EQ(obj_type_find_by_ext(nullptr), -2);
    EXPECT_EQ(obj_type_find_by_ext_w(nullptr), -2);
    // A text far longer than the extensions in the table is simply not found, in the narrow and in
    // the wide form.
    EXPECT_EQ(obj_type_find_by_ext(std::string(300, 'A').c_str()), -2);
    EXPECT_EQ(obj_type_find_by_ext_w(std::u16string(300, u'A').c_str()), -2);
    EXPECT_EQ(obj_type_find_by_ext_w(u"\u00e9"), -2);

    EXPECT_EQ(obj_type_find_by_description("assembly"), 1);
    // Type 10031 is called Part as well; the earlier row wins, and case does not matter.
    EXPECT_EQ(obj_type_find_by_description("PART"), 2);
    EXPECT_EQ(obj_type_find_by_description("tool param"), -7);
    EXPECT_EQ(obj_type_find_by_description("Light"), 111);
    // A description that is not found gives -1, whereas an extension that is not found gives -2.
    EXPECT_EQ(obj_type_find_by_description("nothing like it"), -1);
    EXPECT_EQ(obj_type_find_by_description(nullptr), -1);

    // Several rows can share a mode and the first is returned: mode 9 gives 37, not 78. No row has
    // mode 5, so the answer is -1. Searching for -1 itself finds 124, the first row without a
    // mode.
    const std::map<int, int> modes = {{1, 2},  {2, 1},    {3, 4},  {7, 19},  {0, 11},
                                      {9, 37}, {11, 116}, {5, -1}, {-1, 124}};
    for (const auto& [mode, id] : modes)
        EXPECT_EQ(obj_type_find_by_mode(mode), id) << mode;
}

TEST(ObjType, FlagsAndGroups) {
    const std::vector<int> solid = {2, 10030, 1, 37, 881, 882, 10031};
    for (int id : solid)
        EXPECT_EQ(obj_type_is_solid_model(id), 1) << id;
    // Type 872 has the extension PRT too but is no solid model, so the extension does not decide
    // this. The unknown id 3 answers 0.
    for (int id : {4, 872, 887, 3})
        EXPECT_EQ(obj_type_is_solid_model(id), 0) << id;
    EXPECT_EQ(obj_type_is_non_native(2), 0);
    EXPECT_EQ(obj_type_is_non_native(134), 1);
    EXPECT_EQ(obj_type_allows_instances(872), 1);
    EXPECT_EQ(obj_type_allows_instances(4), 0);
    // This accessor and those below it for foreign types, own identity and the numbered flags
    // return the masked bit itself, not 1, so callers can only test for nonzero. The flags of 918
    // are 0x2e, which contains both 0x20 and 0x8.
    EXPECT_EQ(obj_type_allows_any_name_chars(9000), 0x2);
    EXPECT_EQ(obj_type_is_foreign(134), 0x4);
    EXPECT_EQ(obj_type_has_own_identity(918), 0x20);
    for (int id : {821, 545, 918, 1100})
        EXPECT_EQ(obj_type_test_flag_08(id), 0x8) << id;
    EXPECT_EQ(obj_type_test_flag_08(2), 0);
    for (int id : {1013, 1014, 1015, 1016})
        EXPECT_EQ(obj_type_test_flag_40(id), 0x40) << id;
    EXPECT_EQ(obj_type_test_flag_80(2), 0);
    for (int id : {843, 844, 845, 874, 875, 876})
        EXPECT_EQ(obj_type_is_feldrun_app_type(id), 1);
    EXPECT_EQ(obj_type_is_feldrun_app_type(877), 0);

    // Types that share an extension can have a common owner: 10030 and 10031 belong to 2, and 16
    // belongs to 11. Other types own themselves, even 813 and -1, whose extensions are both empty.
    // The unknown id 3 gives -1.
    const std::map<int, int> owners = {{10030, 2}, {925, 925}, {-5, -5},   {887, 887}, {10031, 2},
                                       {889, 889}, {4, 4},     {20323, 1}, {891, 891}, {918, 918},
                                       {813, 813}, {-1, -1},   {16, 11},   {3, -1},    {199, 199}};
    for (const auto& [id, owner] : owners)
        EXPECT_EQ(obj_type_get_ext_owner(id), owner) << id;

    int* foreign = nullptr;
    // The list is allocated for the caller, who frees it with xar_free. The return value is its
    // length.
    EXPECT_EQ(obj_type_get_foreign_types(&foreign), 66);
    ASSERT_EQ(xar_count(foreign), 66);
    EXPECT_EQ(foreign[0], 826);
    EXPECT_EQ(foreign[1], 134);
    // 569 carries the foreign bit 0x4 and is listed; 577 has no flags and is not, although both
    // are ECAD types.
    EXPECT_NE(std::find(foreign, foreign + 66, 569), foreign + 66);
    EXPECT_EQ(std::find(foreign, foreign + 66, 577), foreign + 66);
    xar_free(&foreign);
    EXPECT_EQ(obj_type_get_foreign_types(nullptr), -1);

    const int* list = nullptr;
    int count = -1;
    // Category 1 is category 0 without its last three types, and categories 2 and 3 also leave out
    // 588. The lists are handed out as const, and the caller does not free them.
    const std::vector<std::vector<int>> lists = {
        {587, 588, 589, 590, 563, 591, 592, 593, 566, 594, 567, 583, 564, 580, 644, 645},
        {587, 588, 589, 590, 563, 591, 592, 593, 566, 594, 567, 583, 564},
        {587, 589, 590, 563, 591, 592, 593, 566, 594, 567, 583, 564},
        {587, 589, 590, 563, 591, 592, 593, 566, 594, 567, 583, 564},
        {563, 566, 644, 645}};
    for (int category = 0; category < 5; ++category) {
        EXPECT_EQ(obj_type_image_list(category, &list, &count), 0);
        EXPECT_EQ(std::vector<int>(list, list + count), lists[static_cast<size_t>(category)]);
    }
    // A category out of range gives 100 and resets both outputs, which would otherwise still
    // describe category 4.
    EXPECT_EQ(obj_type_image_list(5, &list, &count), 100);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
}

TEST(ObjType, PatternsTextsAndIcons) {
    const int one[] = {2};
    // A single type gives a plain pattern, while two types, or none, give the form with braces.
    // The extensions keep their upper case here, unlike in obj_type_ext_pattern.
    EXPECT_STREQ(obj_type_filter_pattern(one, 1), "*.PRT*");
    const int two[] = {2, 1};
    EXPECT_STREQ(obj_type_filter_pattern(two, 2), "*{.PRT,.ASM}*");
    EXPECT_STREQ(obj_type_filter_pattern(nullptr, 0), "*{}*");

    char narrow[64];
    EXPECT_EQ(obj_type_ext_pattern(19, narrow, 0), 1);
    EXPECT_STREQ(narrow, "*.lay*");
    EXPECT_EQ(obj_type_ext_pattern(872, narrow, 1), 1);  // own identity: the short form
    EXPECT_STREQ(narrow, "*.pr*");
    // The flags of type 2 are 0x301, without the own identity bit 0x20, so asking for the short
    // form changes nothing.
    EXPECT_EQ(obj_type_ext_pattern(2, narrow, 1), 1);
    EXPECT_STREQ(narrow, "*.prt*");
    // A type without an extension answers 0 but still empties the buffer, so no earlier pattern is
    // left in it.
    EXPECT_EQ(obj_type_ext_pattern(813, narrow, 0), 0);
    EXPECT_STREQ(narrow, "");
    EXPECT_EQ(obj_type_ext_pattern(2, nullptr, 0), 0);

    // One unit more than 260, the largest size that the function accepts.
    wchar16 wide[261];
    struct WideCase {
        int type;
        int size;
        int answer;
        const char16_t* out;
    };
    // The size includes the terminator: 3 units hold only the first two characters of the pattern
    // and 1 unit holds none. Such a cut still answers 1, while the sizes 0 and 261 are refused.
    // For 813 the wide form also answers 1, where the narrow form answers 0.
    const WideCase cases[] = {
        {19, 260, 1, u"*.lay*"}, {813, 260, 1, u"/|/"}, {-5, 260, 1, u"*.dir*"},
        {-1, 260, 1, u""},       {3, 260, 1, u"/|/"},   {19, 3, 1, u"*."},
        {19, 1, 1, u""},         {19, 0, 0, nullptr},   {19, 261, 0, nullptr}};
    for (const WideCase& c : cases) {
        EXPECT_EQ(obj_type_ext_pattern_w(c.type, wide, c.size), c.answer)
            << c.type << "/" << c.size;
        // A null out marks a refused call, after which the test expects nothing of the buffer.
        if (c.out) {
            EXPECT_EQ(std::u16string(wide), c.out) << c.type << "/" << c.size;
        }
    }
    EXPECT_EQ(obj_type_ext_pattern_w(19, nullptr, 10), 0);

    EXPECT_EQ(std::u16string(obj_type_get_ext_w(1)), u"ASM");
    EXPECT_EQ(std::u16string(obj_type_get_ext_w(3)), u"");
    EXPECT_EQ(obj_type_copy_ext_w(2, wide), 1);
    EXPECT_EQ(std::u16string(wide), u"PRT");
    // An empty extension answers 0 but is still written. Without that the PRT of the call before
    // would remain.
    EXPECT_EQ(obj_type_copy_ext_w(3, wide), 0);
    EXPECT_EQ(std::u16string(wide), u"");
    EXPECT_EQ(obj_type_copy_ext_w(2, nullptr), 0);

    EXPECT_STREQ(obj_type_get_image_name(134, 1), "generic_nonzerith");
    // 47 has no icon of its own; the second argument 1 asks for a generic one in its place. A type
    // with an icon, such as 2 below, keeps it either way.
    EXPECT_STREQ(obj_type_get_image_name(47, 1), "generic_zerith");
    EXPECT_EQ(obj_type_get_image_name(47, 0), nullptr);
    EXPECT_STREQ(obj_type_get_image_name(2, 1), "prt_image");
    EXPECT_STREQ(obj_type_get_image_name(-5, 0), "UI dir closed image");
    EXPECT_STREQ(obj_type_get_image_name(1013, 0), "epm_ctv5_part.gif");
    EXPECT_STREQ(obj_type_get_image_name(20004, 0), "generic_nonzerith");
    EXPECT_STREQ(obj_type_get_image_name(20005, 0), "mfg_ascii");
    EXPECT_STREQ(obj_type_get_image_name(-1, 1), "");

    // Every row with a non-empty icon, in table order: 104 of them.
    std::vector<int> seen;
    // The answers of the callback are added up and returned. The lambda has to go without captures
    // to serve as a plain function pointer, so the vector travels through the user argument.
    const int counted = obj_type_for_each_image(
        [](int type, const char* image, const char*, void* user) {
            static_cast<std::vector<int>*>(user)->push_back(type);
            return image[0] == 'g' ? 1 : 0;  // count the generic icons
        },
        &seen);
    EXPECT_EQ(seen.size(), 104u);
    EXPECT_EQ(seen.front(), 2);
    EXPECT_EQ(seen.back(), 10031);
    EXPECT_EQ(counted, 2 + 41 + 5);  // 48 and 129, the generic_nonzerith list, generic_zerith
}

// Agrees with the table for every type but 2, where it answers 99 and the table has 1, so the
// check must find exactly one difference.
int tableUgcExceptPart(int type) { return type == 2 ? 99 : obj_type_get_ugc_type(type); }
// Shifts only type 4, whose name list becomes 6 where the table has 5.
int namelistOffByOne(int type) { return obj_type_get_namelist_id(type) + (type == 4 ? 1 : 0); }

// The edits are not undone. 10030 keeps the extension AAA, while the test of the rows by id
// expects PRT, so this test has to run after it when both share a process.
TEST(ObjType, RunTimeEditsAndConsistencyChecks) {
    EXPECT_EQ(obj_type_get_ext_owner(9999), 9999);
    EXPECT_EQ(obj_type_set_ext_description(9999, "dta", "Data file", 0), 0);
    // The extension is stored in upper case, although it was given in lower case.
    EXPECT_STREQ(obj_type_get_ext(9999), "DTA");
    EXPECT_STREQ(obj_type_get_description(9999), "Data file");
    EXPECT_EQ(obj_type_find_by_ext("dta"), 9999);
    EXPECT_EQ(obj_type_find_by_ext("dat"), -2);
    EXPECT_EQ(obj_type_get_record(9999)->flags, 0x10u | 0x400u | 0x80u);
    // A null description leaves the old text in place, so an extension can be changed alone.
    EXPECT_EQ(obj_type_set_ext_description(9999, "dtb", nullptr, 1), 0);
    EXPECT_STREQ(obj_type_get_ext(9999), "DTB");
    EXPECT_STREQ(obj_type_get_description(9999), "Data file");
    EXPECT_EQ(obj_type_test_flag_80(9999), 0x80);  // only a description changes it
    EXPECT_EQ(obj_type_set_ext_description(9999, "dtb", "Data", 1), 0);
    EXPECT_EQ(obj_type_test_flag_80(9999), 0);
    EXPECT_EQ(obj_type_set_ext_description(3, "x", "y", 0), 0);  // no such row
    // Without an extension the description is not changed either. The answer is 0 as after a real
    // edit, so it does not tell whether anything happened.
    EXPECT_EQ(obj_type_set_ext_description(2, nullptr, "y", 0), 0);
    EXPECT_STREQ(obj_type_get_description(2), "Part");
    // An extension moved ahead of others in the index still finds its first row.
    EXPECT_EQ(obj_type_set_ext_description(10030, "AAA", nullptr, 0), 0);
    EXPECT_EQ(obj_type_find_by_ext("prt"), 2);
    EXPECT_EQ(obj_type_find_by_ext("aaa"), 10030);
    EXPECT_EQ(obj_type_get_ext_owner(9999), 9999);  // owners are not recomputed

    cttest::ReportCapture reports;
    EXPECT_EQ(obj_type_verify_ugc_types(tableUgcExceptPart), 1);
    std::string text = reports.take();
    // The report names the value of the checked function first and that of the table second.
    EXPECT_NE(text.find("obj_type_verify_ugc_types:  ugc type 99 != 1 for type 2"),
              std::string::npos);
    // The second search starts one character after the first hit, so it would find any further
    // line.
    EXPECT_EQ(text.find("ugc type", text.find("ugc type") + 1), std::string::npos);  // only one
    EXPECT_EQ(obj_type_verify_namelist_ids(namelistOffByOne), 1);
    EXPECT_TRUE(reports.reported("obj_type_verify_namelist_ids", "namelist 6 != 5 for type 4"));
}

}  // namespace
