// Compact array lines: rows with repeats and continuation lines written and
// read back, two-dimensional arrays and string rows, a 300-character item
// cut to 259 with one report, and malformed rows (surplus items, a repeat
// count of billions, short rows) kept inside the array.

#include "coretools/ugcarray.h"

#include "coretools/pfa.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "ugc_rawhandle.h"
#include "ugc_testio.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Drives the compact array writer and reader through real files, using one plain struct as the
// target memory. Dictionary entries built by hand describe its arrays by offset, so the library
// stores straight into the struct. One fixture helper writes a member's rows and returns the
// file's text, the other reads text back into a zeroed struct and returns the handle's status.
// Tests compare exact text, stored elements and the marker integers beside the arrays. The last
// test calls the item splitter and dimension helpers directly, without a file.
struct Arrays {
    int row[4];
    int canary1;
    int grid[2][3];
    int canary2;
    char names[3][8];
    char big[2][300];
    int canary3;
};

// Dimensions not given stay 0 because the entry is value-initialised; {2, 3} becomes 2, 3, 0 and
// so on.
dd_entry entryOf(const char* name, uint32_t flags, std::initializer_list<int> dims, int offset) {
    dd_entry e{};
    e.name = name;
    e.flags = flags;
    int i = 0;
    for (int d : dims)
        e.dims[i++] = d;
    e.offset = offset;
    return e;
}

dd_entry gRow = entryOf("row", DD_INT | DD_FIXED, {4}, offsetof(Arrays, row));
dd_entry gGrid = entryOf("grid", DD_INT | DD_FIXED, {2, 3}, offsetof(Arrays, grid));
// For strings the last dimension is the room for characters: three names of 8 bytes each,
// terminator included.
dd_entry gNames = entryOf("names", DD_STRING | DD_FIXED, {3, 8}, offsetof(Arrays, names));
dd_entry gBig = entryOf("big", DD_STRING | DD_FIXED, {2, 300}, offsetof(Arrays, big));

using ugctest::readFile;

class UgcArrays : public ::testing::Test {
protected:
    // Writes the member line "1 <name>" and the member's rows.
    std::string write(dd_entry* member, Arrays* a) {
        const std::string path = mDir.file("w.txt");
        ugc_file* h = ugctest::rawHandleOpen(path, 2);
        ugc_puts(h, member->name, 1);
        ugc_write_compact_array(h, 1, member, a, member->dims);
        ugc_flush(h, 1);
        ugctest::rawHandleClose(h);
        return readFile(path);
    }
    // Reads the member line and the rows of text into a; the handle's
    // status.
    int read(const std::string& text, dd_entry* member, Arrays* a) {
        const std::string path = mDir.file("r.txt");
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and closed before the handle opens the file. Binary mode keeps the line ends as given.
        std::ofstream(path, std::ios::binary) << text << "#END_OF_UGC\n";
        ugc_file* h = ugctest::rawHandleOpen(path, 1);
        // The text starts at the member line and carries no header, so the version is set by hand.
        h->version = 1420;
        h->part_left = -1;
        char line[UGC_LINE_BUF_SIZE];
        ugc_peek_level(h);
        if (ugc_read_value(h, line, 1))
            ugc_read_compact_array(h, member, member->dims, line, 1, a);
        // Taken before the close, since the handle must not be used after it.
        const int status = h->status;
        ugctest::rawHandleClose(h);
        return status;
    }
    // Zeroed elements let a test tell what a short row left untouched; the markers show a store
    // that ran past a neighbouring array.
    Arrays fresh() {
        Arrays a;
        std::memset(&a, 0, sizeof a);
        a.canary1 = a.canary2 = a.canary3 = 0x5A5A;
        return a;
    }
    cttest::TempDir mDir;
};

TEST_F(UgcArrays, RowWithRepeatsRoundTrips) {
    Arrays a = fresh();
    const int values[4] = {1, 1, 1, 4};
    std::memcpy(a.row, values, sizeof values);
    const std::string text = write(&gRow, &a);
    // Three equal neighbours fold into 3*1, while the single 4 is written without a count.
    EXPECT_EQ(text, "1 row\n2 row 3*1,4\n");
    Arrays b = fresh();
    EXPECT_EQ(read(text, &gRow, &b), 0);
    EXPECT_EQ(std::memcmp(b.row, values, sizeof values), 0);
}

TEST_F(UgcArrays, ContinuationLines) {
    Arrays a = fresh();
    // A trailing comma carries the row on to the next line, which omits the member name: 2*5 fills
    // elements 0 and 1, then 6 and 7 follow.
    EXPECT_EQ(read("1 row\n2 row 2*5,\n2 6,\n2 7\n", &gRow, &a), 0);
    EXPECT_EQ(a.row[0], 5);
    EXPECT_EQ(a.row[1], 5);
    EXPECT_EQ(a.row[2], 6);
    EXPECT_EQ(a.row[3], 7);
}

TEST_F(UgcArrays, TwoDimensionsAndStrings) {
    Arrays a = fresh();
    int n = 0;
    for (auto& r : a.grid)
        for (int& v : r)
            v = ++n;
    std::strcpy(a.names[0], "alpha");
    std::strcpy(a.names[1], "b c");
    std::strcpy(a.names[2], "alpha");
    const std::string grid = write(&gGrid, &a);
    EXPECT_EQ(grid, "1 grid\n2 grid[0] 1,2,3\n2 grid[1] 4,5,6\n");
    const std::string names = write(&gNames, &a);
    EXPECT_EQ(names, "1 names\n2 names alpha\n2 names b c\n2 names alpha\n");
    Arrays b = fresh();
    EXPECT_EQ(read(grid, &gGrid, &b), 0);
    EXPECT_EQ(std::memcmp(a.grid, b.grid, sizeof a.grid), 0);
    EXPECT_EQ(read(names, &gNames, &b), 0);
    EXPECT_STREQ(b.names[1], "b c");
    EXPECT_STREQ(b.names[2], "alpha");
}

TEST_F(UgcArrays, LongItemCutTo259WithOneReport) {
    cttest::ReportCapture reports;
    Arrays a = fresh();
    const std::string item(300, 'q');
    read("1 big\n2 big " + item + "\n2 big short\n", &gBig, &a);
    EXPECT_EQ(std::strlen(a.big[0]), 259u);
    EXPECT_STREQ(a.big[1], "short");
    const std::string out = reports.take();
    EXPECT_NE(out.find("str value is more then STR_LEN char"), std::string::npos);
    // First and last match at the same position means the message occurs once.
    EXPECT_EQ(out.find("STR_LEN"), out.rfind("STR_LEN"));
    EXPECT_EQ(a.canary3, 0x5A5A);
}

TEST_F(UgcArrays, MalformedRowsStayInsideTheArray) {
    // A count of 9 fills the four elements and gives status 99; 4000000000 is beyond a 32-bit int.
    // Short and empty rows give status 0 and leave zeros.
    struct Case {
        const char* text;
        int status;
        int row[4];
    } cases[] = {
        {"1 row\n2 row 9*7,1,2,3\n", 99, {7, 7, 7, 7}},
        {"1 row\n2 row 4000000000*1\n", 99, {1, 1, 1, 1}},
        {"1 row\n2 row 1,2,3,4,5,6\n", 99, {1, 2, 3, 4}},
        {"1 row\n2 row 1,2\n", 0, {1, 2, 0, 0}},
        {"1 row\n2 row ,,*,\n", 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Arrays a = fresh();
        EXPECT_EQ(read(c.text, &gRow, &a), c.status) << c.text;
        EXPECT_EQ(std::memcmp(a.row, c.row, sizeof a.row), 0) << c.text;
        EXPECT_EQ(a.canary1, 0x5A5A) << c.text;
    }
}

TEST(UgcArrayItems, SplitAndRepeat) {
    ugc_array_item items[8];
    // The trailing comma adds no third item. Positions are offsets into the text: the star at 1,
    // the second item at 4.
    EXPECT_EQ(ugc_split_array_items("3*1,4,", items, 8), 2);
    EXPECT_EQ(items[0].star, 1);
    EXPECT_EQ(items[0].length, 3);
    EXPECT_EQ(items[1].start, 4);
    EXPECT_EQ(ugc_split_array_items("", items, 8), 0);
    EXPECT_EQ(ugc_split_array_items("a,b,c,d,e,f,g,h,i,j", items, 8), 8);
    const int dims[4] = {2, 3, 0, 0};
    const int done[4] = {1, 2, 0, 0};
    const int part[4] = {1, 1, 0, 0};
    // Indices {1, 2} are the last element of a 2 by 3 array, {1, 1} is one short of it.
    EXPECT_EQ(ugc_dims_complete(dims, done), 1);
    EXPECT_EQ(ugc_dims_complete(dims, part), 0);
    int inner[4] = {0, 0, 0, 0};
    EXPECT_EQ(ugc_copy_inner_dims(&gGrid, inner), 1);
    EXPECT_EQ(inner[1], 3);
}

}  // namespace
