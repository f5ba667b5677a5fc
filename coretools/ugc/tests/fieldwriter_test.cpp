// The field writer by table (field mode, put type, values) to exact lines,
// with run-length lists, a numbered field's first use and wrapping; the
// modify-value hook (a shortened text taken, a lengthened one refused); the
// XML cursor unbound, its table registry and ugc_parse_dims by table.

#include "coretools/ugcfield.h"

#include "coretools/pfa.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugcvalue.h"
#include "coretools/ugcxml.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "ugc_rawhandle.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using ugctest::readFile;

// Checks written fields by sending them through a real handle and comparing the file's whole text.
// Each writing test opens an Out, which sets the handle's mode and restarts field numbering, then
// puts values with a column variable shared between the calls. It ends with text(), which closes
// the handle and reads the file back, so no put can follow it. Hooks are swapped on the open
// handle between puts and change a value before its line is written. The XML tests write no file:
// they check return codes and out parameters.
struct Out {
    Out(const std::string& path, int mode) : path(path) {
        h = ugctest::rawHandleOpen(path, 2);
        h->data_format = mode;
        h->version = 1420;
        ugc_count_write();  // a new write generation: numbers declared again
        ugc_reset_field_numbers(h);
    }
    // The flush and close come before the read, so that the file is complete when it is read. The
    // destructor calls this again; h must be null by then, or the second call would flush and
    // close a finished handle.
    std::string text() {
        if (h) {
            ugc_flush(h, 1);
            ugctest::rawHandleClose(h);
        }
        return readFile(path);
    }
    ~Out() { text(); }
    std::string path;
    ugc_file* h = nullptr;
};

// Puts a list of ints (or one value with mode 0) of the field.
void putInts(ugc_file* h, dd_entry* field, const std::vector<int>& values, int level) {
    int column = 0;
    // A lone value goes out as UGC_PUT_SINGLE with no index. An empty list passes this test too,
    // but the loop below then has nothing to write.
    if (values.size() == 1) {
        ugc_putfield(
            {h, level, field, &values[0], UGC_PUT_VALUE, UGC_PUT_SINGLE, &column, nullptr, 0});
        return;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        // Three values give FIRST, NEXT, LAST and two give FIRST, LAST. Size 1 has returned above,
        // so a list opened by FIRST is closed by LAST.
        const int mode =
            i == 0 ? UGC_PUT_FIRST : (i + 1 == values.size() ? UGC_PUT_LAST : UGC_PUT_NEXT);
        int idx[1] = {static_cast<int>(i)};
        ugc_putfield({h, level, field, &values[i], UGC_PUT_VALUE, mode, &column, idx, 0});
    }
}

class UgcFieldWriter : public ::testing::Test {
protected:
    std::string file(const char* name) { return mDir.file(name); }
    cttest::TempDir mDir;
};

// Equal neighbours fold into count*value: {1, 1, 1, 4} becomes 3*1,4, while {1, 2} stays as it is.
// Mode 1 declares the name on an @ line first; a single value's line then carries the number 1 in
// place of the name.
TEST_F(UgcFieldWriter, LinesByTable) {
    struct Case {
        int mode;
        std::vector<int> values;
        const char* text;
    } cases[] = {
        {0, {5}, "2 radius 5\n"},
        {0, {1, 1, 1, 4}, "2 radius 3*1,4\n"},
        {0, {7, 7, 7, 7, 7, 3}, "2 radius 5*7,3\n"},
        {0, {1, 1, 1}, "2 radius 3*1\n"},
        {0, {1, 2}, "2 radius 1,2\n"},
        {1, {5}, "@radius 1 1\n2 1 5\n"},
        {1, {1, 1, 1, 4}, "@radius 1 1\n$3*1,4\n"},
    };
    for (const Case& c : cases) {
        dd_entry field{};
        field.name = "radius";
        field.flags = DD_INT;
        // Both mode 1 cases expect the @radius line, so numbering must start afresh for each case.
        // The Out built here does that, and its destructor ends the case before the file name is
        // used again.
        Out out(file("f.txt"), c.mode);
        putInts(out.h, &field, c.values, 2);
        EXPECT_EQ(out.text(), c.text) << c.values.size();
    }
}

TEST_F(UgcFieldWriter, PointersIndicesAndEqualDoubleTexts) {
    dd_entry field{};
    field.name = "p";
    field.flags = DD_DOUBLE;
    Out out(file("f.txt"), 0);
    int column = 0;
    const int x = 1;
    ugc_putfield({out.h, 1, &field, &x, UGC_PUT_POINTER, UGC_PUT_SINGLE, &column, nullptr, 0});
    ugc_putfield({out.h, 1, &field, nullptr, UGC_PUT_POINTER, UGC_PUT_SINGLE, &column, nullptr, 0});
    const int idx[2] = {2, 3};
    ugc_putfield({out.h, 1, &field, nullptr, UGC_PUT_INDEX, UGC_PUT_SINGLE, &column, idx, 1});
    // Texts equal, bits not: one run.
    const double a = 0.1, b = 0.1 + 1e-17;
    // Doubles just above 0.1 lie 2^-56 apart, about 1.39e-17, so adding 1e-17 rounds up to the
    // next one. If a and b were the same bits, the 2*0.1 below would not show that runs are
    // compared by text.
    ASSERT_NE(std::memcmp(&a, &b, 8), 0);
    // A row of a two-dimensional array: its line names the outer index.
    ugc_putfield({out.h, 1, &field, &a, UGC_PUT_VALUE, UGC_PUT_FIRST, &column, idx, 1});
    ugc_putfield({out.h, 1, &field, &b, UGC_PUT_VALUE, UGC_PUT_LAST, &column, idx, 1});
    EXPECT_EQ(out.text(), "1 p ->\n1 p NULL\n1 p [2][3]\n1 p[2] 2*0.1\n");
}

// The 40 values all differ, so no run shortens the list. Six digits and a comma each make about
// 280 characters, which at no more than 90 a line need at least four lines. A wrapped line ends in
// its comma, and the next starts with $ in mode 1 or with the level in mode 0.
TEST_F(UgcFieldWriter, ListsWrapInBothModes) {
    for (int mode : {0, 1}) {
        dd_entry field{};
        field.name = "v";
        field.flags = DD_INT;
        Out out(file("w.txt"), mode);
        std::vector<int> values;
        for (int i = 0; i < 40; ++i)
            values.push_back(100000 + i);
        putInts(out.h, &field, values, 3);
        const std::string text = out.text();
        size_t lines = 0;
        size_t longest = 0;
        size_t start = 0;
        for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
            ++lines;
            longest = std::max(longest, at - start);
        }
        EXPECT_GT(lines, 3u) << mode;
        EXPECT_LE(longest, 90u) << mode;
        EXPECT_NE(text.find(mode == 1 ? ",\n$" : ",\n3 "), std::string::npos) << text;
    }
}

int upperHook(ugc_mod_value_request* r, int) {
    // Returning with the answer untouched declines the value. An accepted change is made in place
    // and flagged by setting the answer to 1.
    if (r->kind != 3)
        return 0;
    char* s = static_cast<char*>(r->value);
    for (; *s; ++s)
        *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
    *r->answer = 1;
    return 0;
}
int shortenHook(ugc_mod_value_request* r, int) {
    static_cast<char*>(r->value)[1] = '\0';
    *r->answer = 1;
    return 0;
}
int lengthenHook(ugc_mod_value_request* r, int) {
    std::strcat(static_cast<char*>(r->value), "more");
    *r->answer = 1;
    return 0;
}

// The handle stores the hook under a general function type. It has to be converted back to
// ugc_mod_value_fn before it is called, since a call through another type is undefined.
kdx_func hookOf(ugc_mod_value_fn fn) {
    return reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(fn));
}

TEST_F(UgcFieldWriter, ModifyValueHook) {
    dd_entry field{};
    field.name = "t";
    field.flags = DD_STRING | DD_POINTER;
    const char* text = "abc";
    Out out(file("h.txt"), 0);
    int column = 0;
    out.h->mod_value_hook = hookOf(upperHook);
    ugc_putfield({out.h, 0, &field, &text, UGC_PUT_VALUE, UGC_PUT_SINGLE, &column, nullptr, 0});
    EXPECT_EQ(out.h->value_modified, 1);
    out.h->mod_value_hook = hookOf(shortenHook);
    ugc_putfield({out.h, 0, &field, &text, UGC_PUT_VALUE, UGC_PUT_SINGLE, &column, nullptr, 0});
    cttest::ReportCapture reports;
    out.h->mod_value_hook = hookOf(lengthenHook);
    ugc_putfield({out.h, 0, &field, &text, UGC_PUT_VALUE, UGC_PUT_SINGLE, &column, nullptr, 0});
    EXPECT_TRUE(reports.reported("ugc_maybe_mod_val", "user tried to lengthen string"));
    EXPECT_EQ(out.text(), "0 t ABC\n0 t a\n0 t abc\n");
    // The hooks edit in place, yet text points at a literal, which must not be written to. The
    // writer therefore has to pass them a copy, and each put starts again from "abc".
    EXPECT_STREQ(text, "abc");
}

TEST(UgcXml, UnboundCursorAnswersByTable) {
    ugc_file* h = nullptr;
    ugc_alloc_handle(&h);
    h->data_format = 4;
    // The "x" is a marker: the calls that fail with 4 must leave the buffer as it was.
    char out[UGC_LINE_BUF_SIZE] = "x";
    int dims[4] = {9, 9, 9, 9};
    EXPECT_EQ(ugc_is_xml_document(h), 1);
    EXPECT_EQ(xmldoc_add_ent_and_value(h, "a", "1", 0, nullptr), 4);
    EXPECT_EQ(xmldoc_move_to_next_node(h, 0), 4);
    EXPECT_EQ(xmldoc_get_cur_element_name(h, out), 4);
    EXPECT_EQ(xmldoc_get_cur_element_value(h, out), 4);
    EXPECT_EQ(xmldoc_get_active_arrlen_attr(h, dims), 0);
    EXPECT_EQ(xmldoc_visit_array_nodes(h, nullptr, dims, 0, nullptr), 0);
    EXPECT_EQ(ugc_xml_add_array_entry(h, "v"), 4);
    EXPECT_EQ(ugc_xml_next_value(h, out, 0), 4);
    EXPECT_STREQ(out, "x");
    xmldoc_pop_active_node(h);
    xmldoc_reset_act_attr_idx(h);
    // An XML handle's lists write nothing.
    EXPECT_EQ(ugc_put_array_item(h, "v", 1, UGC_ITEM_FIRST, nullptr), 0);
    h->data_format = 0;
    EXPECT_EQ(ugc_is_xml_document(h), 0);
    EXPECT_EQ(ugc_is_xml_document(nullptr), 0);
    ugc_dispose(&h, 0);
}

TEST(UgcXml, TableRegistry) {
    // Static, because the registry keeps this address and nothing here takes it out again when the
    // test ends.
    static int table;
    const ugc_xml_table_row* row = nullptr;
    EXPECT_EQ(ugc_xml_find_table_by_name("XmlCustFile", &row), 1);
    EXPECT_EQ(row->need_flag, 1);
    EXPECT_EQ(ugc_xml_find_table_by_name("KdxXMLInfo", &row), 1);
    EXPECT_EQ(row->need_flag, 0);
    // row still points at the previous hit here, so the null below shows that a miss clears it.
    EXPECT_EQ(ugc_xml_find_table_by_name("Nothing", &row), 0);
    EXPECT_EQ(row, nullptr);
    EXPECT_EQ(xml_ddt_register_entry("Nothing", &table), 4);
    EXPECT_EQ(xml_ddt_register_entry("ExportProfile", &table), 0);
    EXPECT_EQ(ugc_xml_find_table_by_value(&table, &row), 1);
    EXPECT_STREQ(row->name, "ExportProfile");
    ugc_file* h = nullptr;
    ugc_alloc_handle(&h);
    EXPECT_EQ(check_if_xml_ddt_entry_registered(h, &table, 0, 1), 1);  // not XML
    h->data_format = 4;
    EXPECT_EQ(check_if_xml_ddt_entry_registered(h, &table, 0, 1), 1);
    EXPECT_EQ(check_if_xml_ddt_entry_registered(h, nullptr, 1, 1), 1);  // skipped
    ugc_dispose(&h, 0);
    int pair[2] = {0, 0};
    EXPECT_EQ(ugc_counts_changed(0, pair), 0);
    EXPECT_EQ(ugc_counts_changed(5, pair), 1);
    // The same count is no longer a change, because the call before recorded it. After
    // ugc_count_copy the unchanged 5 counts as new once more.
    EXPECT_EQ(ugc_counts_changed(5, pair), 0);
    ugc_count_copy();
    EXPECT_EQ(ugc_counts_changed(5, pair), 1);
}

// Parsing stops at the first thing that is not a bracketed number, so "[3] [4]" gives only 3, and
// a fifth dimension is dropped. A number outside int becomes -1 rather than wrapping: 4294967299
// is 2^32 + 3 and would otherwise read as 3. The dimension after it is still read.
TEST(UgcXml, ParseDimsByTable) {
    struct Case {
        const char* text;
        int result;
        int dims[4];
    } cases[] = {
        {"name[2][3] 5", 1, {2, 3, 0, 0}},   {"a[1][2][3][4][5]", 1, {1, 2, 3, 4}},
        {"a[-4]", 1, {-4, 0, 0, 0}},         {"a[+7][x]", 1, {7, 0, 0, 0}},
        {"a[12", 1, {12, 0, 0, 0}},          {"a 12", 0, {0, 0, 0, 0}},
        {"[3] [4]", 1, {3, 0, 0, 0}},        {"a[99999999999][2]", 1, {-1, 2, 0, 0}},
        {"a[4294967299]", 1, {-1, 0, 0, 0}}, {"a[-2147483649]", 1, {-1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Filled with 7 so that the zeros expected below must come from the parser, even when it
        // finds no bracket and returns 0.
        int dims[4] = {7, 7, 7, 7};
        EXPECT_EQ(ugc_parse_dims(c.text, dims), c.result) << c.text;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(dims[i], c.dims[i]) << c.text << " " << i;
    }
}

}  // namespace
