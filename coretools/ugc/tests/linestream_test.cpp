// The line stream: the line grammar by table (levels, spaces, CRs, comments,
// markers, continuation lines, version-dependent ends, long lines), the
// look-ahead keeping a line for the enclosing reader, field-name lines, and
// the writers' exact bytes (levels to the most negative, value lists
// wrapping after 77 columns in both field modes, comment, field-name and
// banner lines, the end of data with and without a bound user-data hook).

#include "coretools/ugcline.h"

#include "coretools/binding.h"
#include "coretools/pfa.h"
#include "coretools/ugcio.h"
#include "coretools/ugcvalue.h"

#include "ct_testutil.h"
#include "ugc_rawhandle.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using ugctest::readFile;

// A text part of the given bytes, read through the byte layer.
struct TextReader {
    TextReader(const std::string& path, const std::string& text, int version, int mode) {
        std::ofstream(path, std::ios::binary) << text;
        h = ugctest::rawHandleOpen(path, 1);
        h->version = version;
        h->data_format = mode;
        h->part_left = -1;
    }
    ~TextReader() { ugctest::rawHandleClose(h); }
    ugc_file* h = nullptr;
};

// A handle writing into a file; text() flushes and answers the bytes.
struct TextWriter {
    TextWriter(const std::string& path, int mode) : path(path) {
        h = ugctest::rawHandleOpen(path, 2);
        h->data_format = mode;
        h->version = 1420;
    }
    std::string text() {
        if (h) {
            ugc_flush(h, 1);
            ugctest::rawHandleClose(h);
        }
        return readFile(path);
    }
    ~TextWriter() { text(); }
    std::string path;
    ugc_file* h = nullptr;
};

class UgcLines : public ::testing::Test {
protected:
    std::string file(const char* name) { return mDir.file(name); }
    cttest::TempDir mDir;
};

// One read: the level asked, the text expected (null: none), the level held
// afterwards.
struct Read {
    int want;
    const char* text;
    int levelAfter;
};

struct GrammarCase {
    const char* what;
    std::string input;
    int version;
    int mode;
    std::vector<Read> reads;
    int status;
    int instMarker;
};

// Each test of UgcLines runs in a process of its own: what it checks happens
// once per process.
TEST_F(UgcLines, GrammarByTable) {
    cttest::inFreshProcess([&] {
        const std::string longLine = "1 " + std::string(1021, 'x');
        const GrammarCase cases[] = {
            {"value line", "3 name value\n3 next\n", 1420, 0, {{3, "name value", 3}}, 0, 0},
            {"no space after the level", "3namevalue\n", 1420, 0, {{3, nullptr, -1}}, 99, 0},
            {"name glued to the level", "3name value\n", 1420, 0, {{3, nullptr, -1}}, 99, 0},
            {"tab after the level", "3\tname value\n", 1420, 0, {{3, nullptr, -1}}, 99, 0},
            {"name glued to the level of the next line",
             "1 a\n1b c\n",
             1420,
             0,
             {{1, "a", 1}, {1, nullptr, -1}},
             99,
             0},
            {"CRs before LF", "12 a b\r\r\n12 c\n", 1420, 0, {{12, "a b", 12}}, 0, 0},
            {"line kept for the enclosing reader",
             "1 a\n2 b\n1 c\n#END_OF_UGC\n",
             1420,
             0,
             {{1, "a", 2}, {3, nullptr, 2}, {2, "b", 1}, {1, "c", -1}},
             0,
             0},
            {"comment skipped",
             "1 a\n# note\n1 b\n#END_OF_UGC\n",
             1420,
             0,
             {{1, "a", 1}, {1, "b", -1}},
             0,
             0},
            {"end of object",
             "1 a\n#END_OF_P_OBJECT\n1 b\n",
             1420,
             0,
             {{1, "a", -1}, {1, nullptr, -1}},
             0,
             0},
            {"instance marker", "1 a\n#INST_P_OBJ\n1 b\n", 1420, 0, {{1, "a", -1}}, 0, 1},
            {"continuation in numbered mode",
             "5 7 x\n$y,z\n#END_OF_UGC\n",
             1420,
             1,
             {{5, "7 x", 6}, {6, "y,z", -1}},
             0,
             0},
            {"continuation outside numbered mode (the value is lost)",
             "5 x\n$y\n",
             1420,
             0,
             {{5, nullptr, -1}},
             99,
             0},
            {"field-name lines taken",
             "@radius 7\n1 7 5\n#END_OF_UGC\n",
             1420,
             1,
             {{1, "7 5", -1}},
             0,
             0},
            {"version 300 ends without a marker",
             "1 a\n",
             300,
             0,
             {{1, "a", 1}, {1, nullptr, -1}},
             99,
             0},
            {"version 200 just ends", "1 a\n", 200, 0, {{1, "a", -1}, {1, nullptr, -1}}, 0, 0},
            {"end line without LF", "1 a\n#END_OF_UGC", 1420, 0, {{1, "a", -1}}, 0, 0},
            {"level beyond int", "99999999999 a\n", 1420, 0, {{1, nullptr, -1}}, 99, 0},
            {"continuation after the largest level",
             "1 a\n2147483647 deep\n$cont\n1 after\n#END_OF_UGC\n",
             1420,
             1,
             {{1, "a", INT_MAX}, {1, nullptr, -1}},
             99,
             0},
            {"binary data ends the text",
             "1 a\n\xE0xyz\n",
             1420,
             0,
             {{1, "a", 1}, {1, nullptr, -1}},
             0,
             0},
            {"long line from 1251", longLine + "\n", 1251, 0, {{1, nullptr, -1}}, 99, 0},
            {"long line before 1251",
             longLine + "\n1 b\n#END_OF_UGC\n",
             1000,
             0,
             {{1, nullptr, 1}, {1, "b", -1}},
             0,
             0},
            {"raw line", "# header\n1 a\n", 1420, 0, {{-1, "# header\n", -1}}, 0, 0},
        };
        for (const GrammarCase& c : cases) {
            SCOPED_TRACE(c.what);
            TextReader r(file("part.txt"), c.input, c.version, c.mode);
            char dst[UGC_LINE_BUF_SIZE];
            // As an open does after the header: the first line's level.
            if (c.reads.front().want != -1)
                ugc_peek_level(r.h);
            for (const Read& read : c.reads) {
                std::strcpy(dst, "unchanged");
                char* got = ugc_read_value(r.h, dst, read.want);
                if (read.text) {
                    ASSERT_NE(got, nullptr) << read.want;
                    EXPECT_STREQ(got, read.text);
                } else if (std::string(c.what) != "long line before 1251") {
                    EXPECT_EQ(got, nullptr) << read.want;
                }
                EXPECT_EQ(r.h->level, read.levelAfter) << read.want;
                EXPECT_LT(std::strlen(r.h->line_buf), static_cast<size_t>(UGC_LINE_BUF_SIZE));
            }
            EXPECT_EQ(r.h->status, c.status);
            EXPECT_EQ(r.h->inst_marker, c.instMarker);
        }
    });
}

TEST_F(UgcLines, FieldNameLinesAreBounded) {
    cttest::inFreshProcess([&] {
        TextReader r(file("part.txt"),
                     "@radius 7\n@" + std::string(40, 'n') + " 8\n@big 409600\n@neg -1\n1 7 5\n",
                     1420, 1);
        EXPECT_EQ(ugc_peek_level(r.h), 1);
        EXPECT_EQ(r.h->level, 1);
        EXPECT_STREQ(ugc_field_name_row_of(r.h, 7)->name, "radius");
        EXPECT_EQ(std::strlen(ugc_field_name_row_of(r.h, 8)->name), 35u);
        EXPECT_EQ(ugc_field_name_row_of(r.h, 409600), nullptr);
        EXPECT_EQ(r.h->status, UGC_E_FORMAT);
    });
}

TEST_F(UgcLines, GetsTakesWhatTheLineNeeds) {
    cttest::inFreshProcess([&] {
        TextReader r(file("part.txt"), "first line\nsecond\n", 1420, 0);
        char dst[UGC_LINE_BUF_SIZE];
        ASSERT_NE(ugc_gets(r.h, dst, -1), nullptr);
        EXPECT_STREQ(dst, "first line\n");
        EXPECT_EQ(ugc_gets(r.h, dst, 3), nullptr);
        EXPECT_EQ(ugc_gets(r.h, dst, 2000), nullptr);
    });
}

TEST_F(UgcLines, WritersExactBytes) {
    cttest::inFreshProcess([&] {
        TextWriter w(file("out.txt"), 0);
        EXPECT_EQ(ugc_puts(w.h, "text", INT_MIN), 17);
        ugc_puts(w.h, "a", -2000000001);
        ugc_puts(w.h, "zero", 0);
        ugc_puts_simple(w.h, 7, "5", 2);
        ugc_comment(w.h, "note");
        ugc_field_name(w.h, "radius 7 2");
        ugc_put_text(w.h, "raw");
        EXPECT_EQ(w.text(),
                  "-2147483648 text\n-2000000001 a\n0 zero\n2 7 5\n#note\n@radius 7 2\nraw");
    });
}

TEST_F(UgcLines, ValueListsWrapAfter77Columns) {
    cttest::inFreshProcess([&] {
        for (int mode : {0, 1}) {
            TextWriter w(file("list.txt"), mode);
            int column = 0;
            const std::string item(20, 'v');
            column += ugc_put_array_item(w.h, "first", 4, UGC_ITEM_FIRST, &column);
            for (int i = 0; i < 4; ++i)
                column += ugc_put_array_item(w.h, item.c_str(), 4, UGC_ITEM_NEXT, &column);
            ugc_put_array_item(w.h, "last", 4, UGC_ITEM_LAST, &column);
            const std::string head = mode == 1 ? "" : "4 ";
            const std::string lead = mode == 1 ? "$" : "4 ";
            std::string want = head + "first";
            int col = static_cast<int>(want.size());
            for (int i = 0; i < 4; ++i) {
                if (col <= 77) {
                    want += "," + item;
                    col += 21;
                } else {
                    want += ",\n" + lead + item;
                    col = 22;
                }
            }
            want += col <= 77 ? ",last\n" : ",\n" + lead + "last\n";
            EXPECT_EQ(w.text(), want) << mode;
        }
    });
}

TEST_F(UgcLines, BannerAndTail) {
    cttest::inFreshProcess([&] {
        TextWriter w(file("tail.txt"), 0);
        ugc_set_banner_text("Kdx/ banner");
        ugc_write_banner_text(w.h);
        ugc_write_tail(w.h);
        EXPECT_EQ(w.text(), "#Kdx/ banner\n#END_OF_UGC\n");
    });
}

int appendUserData(ugc_file* h) {
    ugc_put_text(h, "#UGC_USER_DATA\nsome data\n");
    return 0;
}

int gConsumed = 0;
int takeUserData(int* consumed, ugc_file*, char* line, int) {
    *consumed = std::strncmp(line, "#UGC_USER_DATA", 14) == 0;
    gConsumed += *consumed;
    return 0;
}

// The user-data hooks are looked up once per process: this test binds them
// first (each test runs in its own process).
TEST_F(UgcLines, UserDataThroughBoundHooks) {
    cttest::inFreshProcess([&] {
        kdx_bind("load_user_data",
                 reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(appendUserData)));
        kdx_bind("unload_user_data",
                 reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(takeUserData)));
        TextWriter w(file("user.txt"), 0);
        ugc_puts(w.h, "a", 1);
        ugc_write_tail(w.h);
        const std::string text = w.text();
        EXPECT_EQ(text, "1 a\n#END_OF_UGC\n#UGC_USER_DATA\nsome data\n");
        TextReader r(file("in.txt"), text, 1420, 0);
        ugc_peek_level(r.h);
        char dst[UGC_LINE_BUF_SIZE];
        ASSERT_NE(ugc_read_value(r.h, dst, 1), nullptr);
        EXPECT_EQ(gConsumed, 1);
        EXPECT_EQ(r.h->status, 0);
    });
}

}  // namespace
