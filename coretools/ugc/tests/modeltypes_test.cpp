// Model types both ways, the types without a table of contents, the check of
// the object-type table against the model type table, and version
// identifiers: texts, comparisons and parsing (over-long and malformed texts
// by table).

#include "coretools/ugc.h"

#include "coretools/objtype.h"

#include "ct_reports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(UgcModelTypes, LookUpsByCodeNameAndObjectType) {
    struct Row {
        int code;
        const char* name;  // first row of the code
        int obj_type;      // of that row
    };
    const std::vector<Row> rows = {
        {1, "PART", 2},
        {2, "ASSEMBLY", 1},
        {3, "SECTION", 16},
        {7, "NEUTRAL", -2},
        {28, "DRAW_TABLE", 128},
        {39, "INTEGR_PROJ", 303},
        {49, "MFG_TOOL_PATH", 374},
        {50, "INST_PART", 10017},
        {56, "PICTURE", 129},
        {63, "GRV_STORED_DATA", -2},
        {0, "QUARNEX_TABLE", 415},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(ugc_type_name(row.code), row.name);
        EXPECT_EQ(ugc_obj_type_of_type(row.code), row.obj_type);
        EXPECT_EQ(ugc_type_code_by_name(row.name), row.code);
        EXPECT_EQ(ugc_obj_type_by_name(row.name), row.obj_type);
    }
    // Codes the table does not hold, among them the two "any type" codes.
    for (int code : {29, 35, 12, 17, 64, -1}) {
        EXPECT_EQ(ugc_type_name(code), nullptr) << code;
        EXPECT_EQ(ugc_obj_type_of_type(code), -1) << code;
    }
    // By object type: every row with an object type finds its first row.
    EXPECT_STREQ(ugc_type_name_by_obj_type(11), "SECTION");
    EXPECT_STREQ(ugc_type_name_by_obj_type(162), "DRFT_TABLE");
    EXPECT_EQ(ugc_type_of_obj_type(162), 28);
    EXPECT_STREQ(ugc_type_name_by_obj_type(876), "FELDRUN_APPLICATION_FILE");
    EXPECT_EQ(ugc_type_of_obj_type(876), 0);
    EXPECT_EQ(ugc_type_name_by_obj_type(-2), nullptr);
    EXPECT_EQ(ugc_type_name_by_obj_type(99999), nullptr);
    EXPECT_EQ(ugc_type_of_obj_type(99999), 0);
    EXPECT_EQ(ugc_type_of_obj_type(-2), 7);  // the first row without one
}

TEST(UgcModelTypes, NamesWithASubClassFindTheirPrefix) {
    EXPECT_EQ(ugc_type_code_by_name("PART/sheet_metal"), 1);
    EXPECT_EQ(ugc_obj_type_by_name("PART/sheet_metal"), 2);
    // An exact name wins over an earlier prefix ("SECTION" is no prefix
    // problem, but "DRAW_TABLE" and "DRAFT" both begin "DRA").
    EXPECT_EQ(ugc_type_code_by_name("DRAFT"), 24);
    EXPECT_EQ(ugc_type_code_by_name("FEM_MESH_ASSEM"), 59);
    EXPECT_EQ(ugc_type_code_by_name("NOT_A_TYPE"), 0);
    EXPECT_EQ(ugc_obj_type_by_name("NOT_A_TYPE"), -3);
    EXPECT_EQ(ugc_type_code_by_name(""), 0);
    EXPECT_EQ(ugc_type_code_by_name(nullptr), 0);
    EXPECT_EQ(ugc_type_code_by_name("PAR"), 0);
}

TEST(UgcModelTypes, TableShapeAndTypesWithoutTableOfContents) {
    ASSERT_EQ(std::size(ugc_model_types), 67u);
    EXPECT_STREQ(ugc_model_types[36].name, "INTEGR_PROJ");  // row 37
    EXPECT_EQ(ugc_max_type_code(), 63);
    const std::set<int> noToc = {7, 15, 20, 25, 36, 37, 38, 39, 42, 45, 46, 55, 57, 63};
    for (int code = -1; code <= 64; ++code)
        EXPECT_EQ(ugc_type_has_no_toc(code), noToc.count(code) ? 1 : 0) << code;
}

// The object-type table's model type column against this table: the first
// call of ugc_max_type_code runs the check, which reports each row that
// differs; a difference would be one the two tables themselves hold.
TEST(UgcModelTypes, ObjectTypeTableIsCheckedOnFirstUse) {
    cttest::ReportCapture reports;
    std::vector<std::string> expected;
    for (const ugc_model_type& row : ugc_model_types) {
        if (row.obj_type < 0 || !obj_type_is_known(row.obj_type))
            continue;
        const int listed = obj_type_get_ugc_type(row.obj_type);
        const int ours = ugc_type_of_obj_type(row.obj_type);
        if (listed != ours)
            expected.push_back("ugc type " + std::to_string(ours) +
                               " != " + std::to_string(listed) + " for type " +
                               std::to_string(row.obj_type));
    }
    EXPECT_EQ(ugc_max_type_code(), 63);
    const std::string text = reports.take();
    for (const std::string& line : expected)
        EXPECT_NE(text.find("obj_type_verify_ugc_types:  " + line), std::string::npos) << line;
    // Every reported row is a real difference.
    size_t reported = 0;
    for (size_t at = text.find("obj_type_verify_ugc_types:"); at != std::string::npos;
         at = text.find("obj_type_verify_ugc_types:", at + 1))
        ++reported;
    EXPECT_EQ(reported, expected.size());
    // The two tables agree today: every object type maps to the code of its
    // first row here.
    EXPECT_TRUE(expected.empty());
    // The check runs once.
    EXPECT_EQ(ugc_max_type_code(), 63);
    EXPECT_EQ(reports.take().find("obj_type_verify_ugc_types"), std::string::npos);
}

// ===========================================================================
// Version identifiers
// ===========================================================================

ugc_version_id verid(int number, const char16_t* label, int iteration) {
    ugc_version_id v{};
    v.number = number;
    ugc_verid_set_label(&v, label);
    v.iteration = iteration;
    return v;
}

TEST(UgcVersionId, TextsBothWays) {
    struct Row {
        ugc_version_id v;
        const char* text;
        const char16_t* wide;
    };
    const std::vector<Row> rows = {
        {verid(5, u"", 2), "5.2", u"5.2"},
        {verid(-3, u"", 0), "-3.0", u"-3.0"},
        {verid(7, u"A", 1), "A!7.1", u"A.1"},
        {verid(0, u"r\u00e9v", 12), "r\u00e9v!0.12", u"r\u00e9v.12"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        char out[UGC_VERID_TEXT_SIZE];
        EXPECT_STREQ(ugc_verid_format(&row.v, out), row.text);
        wchar16 wide[UGC_VERID_TEXT_SIZE];
        EXPECT_EQ(std::u16string(ugc_verid_format_w(&row.v, wide)), row.wide);
        ugc_version_id back{};
        back.number = 99;
        ASSERT_EQ(ugc_verid_parse(&back, row.text), 1);
        EXPECT_EQ(back.number, row.v.number);
        EXPECT_EQ(back.iteration, row.v.iteration);
        EXPECT_EQ(std::u16string(back.label), std::u16string(row.v.label));
    }
    ugc_version_id v = verid(4, u"", 9);
    EXPECT_EQ(std::u16string(ugc_verid_major_text(&v)), u"4");
    EXPECT_EQ(std::u16string(ugc_verid_iteration_text(&v)), u"9");
    char major[UGC_VERID_TEXT_SIZE];
    EXPECT_STREQ(ugc_verid_format_major(&v, major), "4");
}

// n digits with a dot at 250: a text of n bytes that parses but for its length.
std::string digitsWithDot(size_t n) {
    std::string text(n, '1');
    text[250] = '.';
    return text;
}

TEST(UgcVersionId, ParseRefusesOverlongAndMalformedTexts) {
    const std::string label32(32, 'L');
    const std::string label33(33, 'L');
    struct Row {
        std::string text;
        int ok;
        int number;
        std::string label;
        int iteration;
    };
    const std::vector<Row> rows = {
        {"0.0", 1, 0, "", 0},
        {"12.3", 1, 12, "", 3},
        {"A!B!4.5", 1, 4, "A!B", 5},  // the last "!" splits
        {label32 + "!8.1", 1, 8, label32, 1},
        {label33 + "!8.1", 0, 0, "", 0},
        {label33 + ".1", 0, 0, "", 0},
        {"rev.2", 1, 0, "rev", 2},
        {"12", 0, 0, "", 0},   // no iteration
        {"12.", 0, 0, "", 0},  // empty iteration
        {"12.x", 0, 0, "", 0},
        {".4", 0, 0, "", 0},      // empty major part
        {"lab!.3", 0, 0, "", 0},  // label without number
        {"", 0, 0, "", 0},
        {digitsWithDot(259), 1, 0, "", 0},
        {digitsWithDot(260), 0, 0, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 60));
        ugc_version_id v{};
        const int ok = ugc_verid_parse(&v, row.text.c_str());
        EXPECT_EQ(ok, row.ok);
        if (ok && row.text.size() < 100) {
            EXPECT_EQ(v.number, row.number);
            EXPECT_EQ(v.iteration, row.iteration);
            std::string label;
            for (const wchar16* p = v.label; *p; ++p)
                label += static_cast<char>(*p);
            EXPECT_EQ(label, row.label);
        }
        EXPECT_EQ(v.label[UGC_VERID_LABEL_UNITS], 0);
    }
    ugc_version_id v{};
    EXPECT_EQ(ugc_verid_parse(&v, nullptr), 0);
    EXPECT_EQ(ugc_verid_init_zero(&v), 1);
    EXPECT_TRUE(ugc_verid_is_empty(&v));
}

TEST(UgcVersionId, Comparisons) {
    struct Row {
        ugc_version_id a, b;
        int result;
    };
    const std::vector<Row> rows = {
        {verid(1, u"", 0), verid(2, u"", 0), -1},
        {verid(2, u"", 0), verid(1, u"", 9), 1},
        {verid(2, u"", 3), verid(2, u"", 3), 0},
        {verid(2, u"", 4), verid(2, u"", 3), 1},
        // The same non-empty label: only the iterations decide.
        {verid(9, u"A", 1), verid(1, u"A", 2), -1},
        {verid(1, u"A", 2), verid(9, u"A", 1), 1},
        {verid(1, u"A", 2), verid(9, u"A", 2), 0},
        // Different labels: the numbers, then the iterations.
        {verid(1, u"A", 5), verid(2, u"B", 1), -1},
        {verid(3, u"A", 1), verid(3, u"B", 2), -1},
        {verid(3, u"A", 1), verid(3, u"", 1), 0},
    };
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(ugc_verid_compare(&rows[i].a, &rows[i].b), rows[i].result) << i;
}

TEST(UgcVersionId, SmallOperations) {
    ugc_version_id v{};
    EXPECT_TRUE(ugc_verid_is_empty(&v));
    EXPECT_EQ(ugc_verid_set_number(&v, 5), 5);
    EXPECT_EQ(ugc_verid_set_iteration(&v, 2), 2);
    EXPECT_EQ(ugc_verid_number(&v), 5);
    EXPECT_EQ(ugc_verid_iteration(&v), 2);
    EXPECT_EQ(ugc_verid_next_iteration(&v), 3);
    EXPECT_TRUE(ugc_verid_is_positive(&v));
    ugc_verid_make_negative(&v);
    EXPECT_EQ(v.number, -5);
    EXPECT_TRUE(ugc_verid_is_negative(&v));
    ugc_verid_make_negative(&v);
    EXPECT_EQ(v.number, -5);
    ugc_verid_make_positive(&v);
    EXPECT_EQ(v.number, 5);
    EXPECT_FALSE(ugc_verid_is_empty(&v));
    // Labels are cut to 32 units and terminated.
    const std::u16string longLabel(40, u'x');
    ugc_verid_set_label(&v, longLabel.c_str());
    EXPECT_EQ(std::u16string(ugc_verid_label(&v)), std::u16string(32, u'x'));
    EXPECT_EQ(ugc_verid_set_label_utf8(&v, "\xc3\xa9t\xc3\xa9"), 1);
    EXPECT_EQ(std::u16string(v.label), u"\u00e9t\u00e9");
    EXPECT_EQ(ugc_verid_set_label_utf8(&v, "bad \xff utf8"), 0);
    EXPECT_EQ(v.label[0], 0);
    EXPECT_EQ(ugc_verid_set_label_utf8(&v, std::string(261, 'a').c_str()), 0);
    ugc_version_id copy{};
    ugc_verid_set_label_utf8(&v, "lbl");
    ugc_verid_copy(&copy, &v);
    EXPECT_EQ(ugc_verid_compare(&copy, &v), 0);
    EXPECT_EQ(std::u16string(copy.label), u"lbl");
    EXPECT_EQ(copy.number, v.number);
}

}  // namespace
