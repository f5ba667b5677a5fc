// Formatted input, pushed-back bytes, element seeks and the copy up to a
// stop mark on text streams, plain and transcoded.

#include "coretools/pfa.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "oracle.h"
#include "pfa_testhelp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cttest::readFile;
using cttest::TempDir;
using cttest::writeFile;

// Makes the file bytes with the oracle's iconv and not with pfa calls, so the expected input does
// not depend on the code under test. Naming the byte order keeps iconv from writing a byte-order
// mark: "abc\n" becomes exactly 8 bytes.
std::string utf16le(const std::string& text) {
    const OracleResult r = iconv("UTF-8", "UTF-16LE", text);
    EXPECT_EQ(r.status, 0);
    return r.out;
}

using pfatest::openWith;

// The two last fields must agree: wide decides how a test writes the file, encoding how openWith
// reads it back. The expected text is the same for both rows.
struct Flavour {
    const char* label;
    int encoding;
    bool wide;  // the file is UTF-16LE
};
const Flavour kFlavours[] = {{"plain", 1, false}, {"UTF-16LE", 2, true}};

TEST(PfaScan, LinesScanOneAtATime) {
    TempDir dir;
    for (const Flavour& f : kFlavours) {
        SCOPED_TRACE(f.label);
        const std::string text = "12 bolt\nnone\n";
        const std::string path = dir.file("s.txt");
        writeFile(path, f.wide ? utf16le(text) : text);
        pfa* h = openWith(path, "r", f.encoding);
        int number = 0;
        char word[16] = "";
        // Success is 0 here, not the number of converted fields; C's fscanf would answer 2 for
        // this line.
        EXPECT_EQ(pfa_fscanf(h, "%d %15s", &number, word), 0);
        EXPECT_EQ(number, 12);
        EXPECT_STREQ(word, "bolt");
        EXPECT_EQ(pfa_fscanf(h, "%d", &number), 1);  // nothing converted
        // The answer equals the one for a line that does not convert, so a caller cannot tell the
        // two apart by status.
        EXPECT_EQ(pfa_fscanf(h, "%d", &number), 1);  // the end
        pfa_dispose(&h);
    }
}

TEST(PfaScan, ScanBufferKeepsUnreadTextAndTopsItUp) {
    // The reserve must be at least 1 and smaller than the size: 4 of 4 is refused, 6 of 12 is
    // accepted below.
    const struct {
        int size, reserve, status;
    } bad[] = {{0, 1, PFA_E_INVALID_INPUT},
               {4, 0, PFA_E_INVALID_INPUT},
               {4, 4, PFA_E_INVALID_INPUT},
               {4, 5, PFA_E_INVALID_INPUT}};
    for (const auto& b : bad) {
        pfa_scan_buffer* record = nullptr;
        EXPECT_EQ(pfa_scan_buffer_create(&record, b.size, b.reserve), b.status);
        EXPECT_EQ(record, nullptr);
    }
    EXPECT_EQ(pfa_scan_buffer_free(nullptr), PFA_E_INVALID_INPUT);

    TempDir dir;
    for (const Flavour& f : kFlavours) {
        SCOPED_TRACE(f.label);
        // Numbers split over lines and over the buffer's size.
        const std::string text = "1 22 333\n4444 55555\n6\n";
        const std::string path = dir.file("b.txt");
        writeFile(path, f.wide ? utf16le(text) : text);
        pfa* h = openWith(path, "r", f.encoding);
        pfa_scan_buffer* record = nullptr;
        // The text has 22 characters and the buffer takes 12, so scanning must refill it while
        // numbers are still unread. The longest number, 55555, is shorter than the reserve of 6.
        ASSERT_EQ(pfa_scan_buffer_create(&record, 12, 6), 0);
        std::vector<int> numbers;
        int value = 0, answer = 0;
        while ((answer = pfa_scan_buffer_scanf(h, record, "%d", &value)) == 0)
            numbers.push_back(value);
        // The end is a negative answer here, where pfa_fscanf gives 1.
        EXPECT_LT(answer, 0);
        EXPECT_EQ(numbers, (std::vector<int>{1, 22, 333, 4444, 55555, 6}));
        EXPECT_EQ(pfa_scan_buffer_scanf(nullptr, record, "%d", &value), -1);
        EXPECT_EQ(pfa_scan_buffer_free(&record), 0);
        EXPECT_EQ(record, nullptr);
        pfa_dispose(&h);
    }
}

TEST(PfaScan, PushedBackBytesComeNext) {
    TempDir dir;
    for (const Flavour& f : kFlavours) {
        SCOPED_TRACE(f.label);
        const std::string path = dir.file("u.txt");
        writeFile(path, f.wide ? utf16le("abc\n") : "abc\n");
        pfa* h = openWith(path, "r", f.encoding);
        EXPECT_EQ(pfa_fgetc(h), 'a');
        EXPECT_EQ(pfa_fgetc(h), 'b');
        EXPECT_EQ(pfa_ungetc('b', h), 0);
        EXPECT_EQ(pfa_fgetc(h), 'b');
        // A byte other than the one read, so the next read must return the pushed byte itself;
        // stepping the file back would give 'b'. In the wide file one pushed byte stands for two
        // bytes on disk.
        EXPECT_EQ(pfa_ungetc('B', h), 0);
        char line[8];
        int got = 0;
        ASSERT_EQ(pfa_fgets(h, sizeof line, &got, line), 0);
        // The count takes in the newline but not the terminator, so it is 3.
        EXPECT_EQ(std::string(line, got), "Bc\n");
        pfa_dispose(&h);
    }
}

TEST(PfaScan, ElementSeeksResetTheTranscoder) {
    TempDir dir;
    const std::string path = dir.file("e.txt");
    writeFile(path, utf16le("abcdef"));
    pfa* h = openWith(path, "r", 2);
    char first[2];
    int got = 0;
    ASSERT_EQ(pfa_read_file(h, 2, &got, first), 0);
    EXPECT_EQ(std::string(first, got), "ab");
    char element[2] = {};
    // An element is raw file bytes, not transcoded text. Letters take two bytes each, so 'a' and
    // 'b' fill offsets 0 to 3 and 'c' lies at 4 and 5.
    ASSERT_EQ(pfa_fseek(h, element, 0, 4, 2), 0);  // the bytes of 'c'
    EXPECT_EQ(std::string(element, 2), std::string("c\0", 2));
    int pos = -1;
    EXPECT_EQ(pfa_get_file_position(h, &pos), 0);
    // Counted in file bytes: offset 4 plus the 2 just read.
    EXPECT_EQ(pos, 6);
    char rest[8];
    ASSERT_EQ(pfa_read_file(h, sizeof rest, &got, rest), 0);
    // Text decoded ahead before the seek must be dropped, or 'c' would come again here.
    EXPECT_EQ(std::string(rest, got), "def");
    pfa_dispose(&h);
}

TEST(PfaScan, CopyUpToTheStopMark) {
    TempDir dir;
    const std::string from = dir.file("from.bin");
    const std::string to = dir.file("to.bin");
    // The literal is split because a hex escape takes in all hex digits that follow, and the c of
    // "compressed" is one.
    writeFile(from,
              "#header\n\x1F\x9D"
              "compressed");
    pfa* src = openWith(from, "rb", -3);
    pfa* dst = openWith(to, "wb", -3);
    int atEof = -1;
    EXPECT_EQ(pfa_copy_through_cookie(src, dst, "\x1F\x9D", &atEof), 0);
    EXPECT_EQ(atEof, 0);
    // Closing brings the output to disk before it is read back, and leaves the handle itself for
    // pfa_dispose below.
    pfa_close(dst);
    EXPECT_EQ(readFile(to), "#header\n");
    {
        cttest::ReportCapture reports;
        // Source and target must share a location type; the file is type 1 and standard output
        // type 8.
        EXPECT_EQ(pfa_copy_through_cookie(src, pfa_get_stdout(), "\x1F\x9D", &atEof),
                  PFA_E_NOT_VALID);
        EXPECT_TRUE(reports.reported("pfa_copy_through_cookie",
                                     "tried to call with different locations 1 and 8"));
    }
    EXPECT_EQ(pfa_copy_through_cookie(nullptr, dst, "\x1F\x9D", &atEof), PFA_E_NOT_VALID);
    pfa_dispose(&src);
    pfa_dispose(&dst);
}

}  // namespace
