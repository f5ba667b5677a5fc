// Formatting and scanning wrappers: %ws in narrow and wide formats, long wide
// formats, the legacy path's callbacks, printing, and scanning text, wide
// text, standard input and streams.

#include "coretools/lang.h"
#include "coretools/text.h"
#include "textinternal.h"

#include "ct_testutil.h"

#include "btk/format.h"
#include "btk/mem.h"
#include "btk/text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using cttest::CapturedOutput;
using cttest::TempDir;

// These tests drive the formatting and scanning wrappers with narrow and wide text and check both
// the text produced and the count returned, since the units of that count differ between wrappers.
// Output is caught in buffers, a captured console or temporary files. Some tests depend on
// process-wide state, namely the Unicode switch, the session language, the shared scan buffer and
// standard input. scanWide makes wide results comparable and shows null as "(null)".
std::u16string scanWide(const wchar16* s) { return s ? std::u16string(s) : u"(null)"; }

}  // namespace

TEST(Print, NarrowFormatsTakeWideArguments) {
    char out[128];
    EXPECT_STREQ(mbs_sprintf(out, "%s=%ws (%d)", "name", u"caf\u00e9", 7), "name=caf\xC3\xA9 (7)");
    EXPECT_EQ(mbs_sprintf(out, "x"), out);
    // With no destination the text comes back in a buffer that the caller did not supply. The
    // width 4 pads "ab" with two blanks.
    const char* engine = mbs_sprintf(nullptr, "%-4ws|%3d", u"ab", 5);
    EXPECT_STREQ(engine, "ab  |  5");
}

TEST(Print, LegacyFormatsGoThroughTheCoresCallbacks) {
    // Switching Unicode off selects the legacy path, and the language set next decides the
    // encoding that %ws converts to.
    btkSetUnicodeEnabled(0);
    lang_set_current(CT_LANG_JAPANESE);
    char out[128];
    // %ws converts to the session's encoding (EUC-JP here).
    EXPECT_STREQ(mbs_sprintf(out, "[%ws]", u"\u3042"), "[\xA4\xA2]");
    // A precision never splits a character.
    EXPECT_STREQ(mbs_sprintf(out, "[%.3s]", "\xA4\xA2\xA4\xA4"), "[\xA4\xA2]");
    // One byte would cut the two-byte character in half, so it is dropped, and the output ends
    // there instead of going on to "z".
    EXPECT_STREQ(mbs_sprintf(out, "[%.1s]", "\xA4\xA2z"), "[]");
    // "a" and one character take 3 of the 4 bytes; the next character would reach 5 and is left
    // out.
    EXPECT_STREQ(mbs_sprintf(out, "[%.4s]", "a\xA4\xA2\xA4\xA4"), "[a\xA4\xA2]");
}

TEST(Print, WideResultsFromNarrowFormats) {
    wchar16 out[2048];
    // The count is in wide units, so the Chinese character counts as one.
    EXPECT_EQ(wcs_sprintf(out, "%ws-%s-%d", u"\u4e2d", "b", 3), 5);
    EXPECT_EQ(scanWide(out), u"\u4e2d-b-3");
    // A format longer than 511 units goes through an allocated wide format,
    // which is freed again.
    const std::string longFormat = std::string(600, 'f') + "%d%ws";
    const int before = report_memory_leaks(0);
    // 600 letters, two digits and "!" make 603 units.
    EXPECT_EQ(wcs_sprintf(out, longFormat.c_str(), 42, u"!"), 603);
    EXPECT_EQ(report_memory_leaks(0), before);
    EXPECT_EQ(std::u16string(out).substr(598), u"ff42!");
    // 0xFF cannot occur in UTF-8, so the format is refused with -1 and the output is left empty.
    EXPECT_EQ(wcs_sprintf(out, "bad\xFF"), -1);
    EXPECT_EQ(out[0], 0);
}

TEST(Print, PrintfPrintsThroughTheConsoleLayer) {
    CapturedOutput console;
    // The count is in bytes: eleven characters, of which the accented one takes two.
    EXPECT_EQ(mbs_printf("%ws and %d\n", u"caf\u00e9", 2), 12);
    EXPECT_EQ(console.take(), "caf\xC3\xA9 and 2\n");
    EXPECT_EQ(mbs_printf("%s", ""), 0);
    EXPECT_EQ(console.take(), "");
}

TEST(Print, StreamsAndPuts) {
    TempDir dir;
    const std::string path = dir.file("out.txt");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(mbs_fprintf(f, "%ws|", u"\u00e9"), 3);
    EXPECT_EQ(mbs_fprintf(f, "%s", ""), 0);
    EXPECT_EQ(mbs_fputs("tail", f), 4);
    std::fclose(f);
    std::FILE* in = std::fopen(path.c_str(), "r");
    char buf[32] = "";
    ASSERT_NE(std::fgets(buf, sizeof buf, in), nullptr);
    std::fclose(in);
    EXPECT_STREQ(buf, "\xC3\xA9|tail");
    FILE* readOnly = std::fopen(path.c_str(), "r");
    EXPECT_EQ(mbs_fputs("x", readOnly), -1);
    // A failed write answers 0 here, the same as the empty output above, whereas mbs_fputs reports
    // -1.
    EXPECT_EQ(mbs_fprintf(readOnly, "x"), 0);
    std::fclose(readOnly);
}

TEST(Scan, NarrowTextWithWideFields) {
    int n = 0;
    char16_t word[32] = {};
    double x = 0;
    EXPECT_EQ(mbs_sscanf("12 caf\xC3\xA9 2.5", "%d %ws %lf", &n, word, &x), 3);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(scanWide(word), u"caf\u00e9");
    EXPECT_EQ(x, 2.5);
    unsigned hex = 0;
    EXPECT_EQ(mbs_sscanf("ff", "%2x", &hex), 1);
    EXPECT_EQ(hex, 0xFFu);
    // Input that ends before the first field gives -1; text that does not match the field gives 0.
    EXPECT_EQ(mbs_sscanf("", "%d", &n), -1);
    EXPECT_EQ(mbs_sscanf("abc", "%d", &n), 0);
}

TEST(Scan, WideTextSharesOneGrowingBuffer) {
    // The buffer belongs to the process, so this holds only if no wide scan has run before.
    EXPECT_EQ(text_scan_buffer_size(), 0);
    std::u16string text(995, u'x');
    text = u"7 " + text + u" 9 z";
    int a = 0;
    int b = 0;
    char16_t word[1000] = {};
    EXPECT_EQ(wcs_sscanf(text.c_str(), "%d %ws %d", &a, word, &b), 3);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(wcs_len(word), 995);
    // The text has 2 + 995 + 4 = 1001 units. Four bytes for each and one for the end give 4005.
    EXPECT_EQ(text_scan_buffer_size(), 4 * 1001 + 1);
    EXPECT_EQ(wcs_sscanf(u"\u4e2d 5", "%ws %d", word, &a), 2);
    EXPECT_EQ(scanWide(word), u"\u4e2d");
    EXPECT_EQ(a, 5);
    EXPECT_EQ(text_scan_buffer_size(), 4 * 1001 + 1);  // reused, never shrunk
    // Half of a surrogate pair has no valid conversion, so the scan fails before it reads a field.
    const wchar16 lone[] = {0xD800, 0};
    EXPECT_EQ(wcs_sscanf(lone, "%d", &a), -1);
}

TEST(Scan, StandardInputAndStreams) {
    TempDir dir;
    const std::string path = dir.file("in.txt");
    {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("4 five\n6\n", f);
        std::fclose(f);
    }
    FILE* f = std::fopen(path.c_str(), "r");
    int n = 0;
    char word[16] = "";
    EXPECT_EQ(mbs_fscanf(f, "%d %s", &n, word), 2);
    EXPECT_EQ(n, 4);
    EXPECT_STREQ(word, "five");
    EXPECT_EQ(mbs_fscanf(f, "%d", &n), 1);
    EXPECT_EQ(n, 6);
    // A marker value, so that the check after the failed read can tell an untouched argument from
    // a zeroed one.
    n = -5;
    EXPECT_EQ(mbs_fscanf(f, "%d", &n), -1);
    EXPECT_EQ(n, -5);
    std::fclose(f);

    // Standard input at its end: -1 and the arguments untouched.
    const int saved = dup(0);
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    close(devNull);
    // The end-of-file mark stays on stdin until it is cleared. It is cleared here so that the read
    // really meets /dev/null, and again below so that the restored input can be read.
    clearerr(stdin);
    n = -5;
    EXPECT_EQ(mbs_scanf("%d", &n), -1);
    EXPECT_EQ(n, -5);
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
}
