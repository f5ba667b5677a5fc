// Unicode and the core's wide characters: with unicode mode off every BMP
// unit round-trips through the tables and the safe mode (English and
// Japanese, one language per test since the tables are built once per
// process), the currency switch, broken safe-mode runs, and the copies of
// unicode mode.

#include "coretools/unitables.h"
#include "coretools/lang.h"

#include "ct_reports.h"
#include "ct_testutil.h"

#include "btk/mem.h"
#include "btk/text.h"
#include "winshim/codepage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

void legacySession(int lang, UINT codePage) {
    btkSetUnicodeEnabled(0);
    winshim::setNativeCodePage(codePage);
    lang_set_current(lang);
}

std::u16string toWstr(const std::u16string& uni) {
    std::vector<wchar16> out(uni.size() * 12 + 16, u'#');
    KdxsafeUnicodeToSizedWstr(uni.data(), static_cast<int>(uni.size()), out.data(),
                              static_cast<int>(out.size()));
    return out.data();
}

std::u16string toUnicode(const std::u16string& wstr) {
    std::vector<wchar16> out(wstr.size() + 4, u'#');
    KdxsafeWstrToSizedUnicode(wstr.c_str(), out.data(), static_cast<int>(out.size()));
    return out.data();
}

// Every unit from 1 to U+FFFF alone, and all of them in one string.
void expectEveryUnitRoundTrips() {
    int safeRuns = 0;
    for (int u = 1; u < UNI_FORWARD_SIZE; ++u) {
        const std::u16string one(1, static_cast<wchar16>(u));
        const std::u16string w = toWstr(one);
        if (w.size() > 1)
            ++safeRuns;
        ASSERT_EQ(toUnicode(w), one) << std::hex << u;
    }
    EXPECT_GT(safeRuns, 1000);
    std::u16string all;
    for (int u = 1; u < UNI_FORWARD_SIZE; ++u)
        if (u != u'=' && u != u'%')  // a literal "=%%%" would read as a start marker
            all.push_back(static_cast<wchar16>(u));
    EXPECT_EQ(toUnicode(toWstr(all)), all);
}

}  // namespace

TEST(UniTables, EnglishRoundTripsEveryUnit) {
    legacySession(0, 1252);
    set__display_florin(1);
    expectEveryUnitRoundTrips();
    EXPECT_EQ(toWstr(u"a\u4E00b"), u"a=%%%IF-%=b");  // symbols 19, 16 and 0
    EXPECT_EQ(toWstr(u"\u0141"), u"=%%%-90%=");      // not the byte 0x41
    EXPECT_EQ(toWstr(u"\u20AC"), u"\u20AC");
    EXPECT_EQ(unicode_forward_entry(0xFFFF), 0);  // its own entry, outside the one-byte range
    EXPECT_EQ(unicode_forward_entry(u'A'), u'A');
}

// The tables are built once per process: Japanese ones in a process of their
// own.
TEST(UniTables, JapaneseRoundTripsEveryUnit) {
    cttest::inFreshProcess([] {
        legacySession(1, 932);
        set__display_florin(1);
        expectEveryUnitRoundTrips();
        EXPECT_EQ(toWstr(u"\u4E00\u3000"), u"\u4E00\u3000");  // both in EUC-JP
        EXPECT_EQ(toWstr(u"\u0E01"), u"=%%%2F0%=");           // Thai: not in EUC-JP
    });
}

TEST(UniTables, CurrencySwitch) {
    legacySession(0, 1252);
    EXPECT_EQ(set__display_florin(0), 0);
    wchar16 out[8];
    // The currency character is the byte 0xA4's unit.
    EXPECT_EQ(toWstr(u"\u00A4"), u"\u00A4");
    EXPECT_EQ(toUnicode(u"\u00A4"), u"\u20AC");
    ASSERT_EQ(KdxWstrToUnicode(u"x\u00A4", out), 2);
    EXPECT_EQ(std::u16string(out), u"x\u20AC");
    EXPECT_EQ(set__display_florin(7), 1);
    EXPECT_EQ(toUnicode(u"\u00A4"), u"\u00A4");
    ASSERT_EQ(KdxWstrToUnicode_force(u"x\u00A4", out), 2);
    EXPECT_EQ(std::u16string(out), u"x\u00A4");
    set__display_florin(0);
    EXPECT_EQ(toUnicode(u"\u00A4"), u"\u20AC");
}

TEST(UniTables, BrokenSafeModeRunsReportAndStop) {
    legacySession(0, 1252);
    SetUpTables();
    cttest::ReportCapture reports;
    struct Case {
        std::u16string in;
        const char* report;
        std::u16string out;
    } cases[] = {
        {u"ab=%%%", "no input after begin-encoding marker", u"ab"},
        {u"=%%%I", "input too short (1)", u""},
        {u"=%%%IF", "input too short(2)", u""},
        {u"=%%%IF-", "string ended in encoded mode", u"\u4E00"},
        {u"=%%%!F-%=", "invalid input(0): 33", u""},
        {u"=%%%I\u4E00-%=", "invalid input(1): 19968", u""},
        {u"=%%%Iz-%=", "invalid input(1a): 122", u""},
        {u"=%%%IF-=%%%IF-%=", "BEGIN_SAFEMODE_MARK found in '=%%%IF-=%%%IF-%=' while in safemode",
         u"\u4E00"},
        {u"a\u0141b", "", u"a"},  // no Unicode for it: the text ends there
    };
    for (const Case& c : cases) {
        reports.take();
        EXPECT_EQ(toUnicode(c.in), c.out);
        if (*c.report) {
            EXPECT_TRUE(reports.reported("KdxsafeWstrToSizedUnicode_low", c.report)) << c.report;
        }
    }
    wchar16 out[8];
    reports.take();
    EXPECT_EQ(KdxsafeWstrToSizedUnicode_low(u"=%%%IF-%=", 0, out, 8), 9);
    EXPECT_EQ(std::u16string(out), u"\u4E00");
    EXPECT_TRUE(reports.reported("KdxsafeWstrToSizedUnicode_low",
                                 "BEGIN_SAFEMODE_MARK found in allegedly unencoded widestring"));
    EXPECT_EQ(KdxsafeUnicodeToSizedWstr_low(u"a\u4E00b", 3, 0, out, 8), 1);
    EXPECT_EQ(std::u16string(out), u"a");
    EXPECT_TRUE(
        reports.reported("KdxsafeUnicodeToSizedWstr_low", "received out-of-locale Unicode 4e00"));
    SetUpTables();
    const std::string second = reports.take();
    EXPECT_NE(second.find("fill_reverse_tbl:  wchr2uni_tbl already allocated!"), std::string::npos);
    EXPECT_NE(second.find("SetUpTables:  safe2uni already allocated!"), std::string::npos);
    EXPECT_EQ(KdxWstrToUnicode_cast(nullptr, out, 3), -1);
    EXPECT_TRUE(reports.reported("KdxWstrToUnicode_cast", "illegal NULL input"));
    EXPECT_EQ(KdxUnicodeToWstr(-1, u"a", out), -1);
    EXPECT_TRUE(reports.reported("KdxUnicodeToWstr", "illegal in_len"));
}

TEST(UniTables, RoomsAreKept) {
    legacySession(0, 1252);
    std::vector<wchar16> out(6, u'#');
    // The whole length is answered; the text is cut inside the room.
    EXPECT_EQ(KdxsafeUnicodeToSizedWstr(u"\u4E00", 1, out.data(), 5), 9);
    EXPECT_EQ(std::u16string(out.data()), u"=%%%");
    EXPECT_EQ(out[5], u'#');
    EXPECT_EQ(KdxsafeWstrToSizedUnicode(u"abcdef", out.data(), 3), 2);
    EXPECT_EQ(std::u16string(out.data()), u"ab");
    EXPECT_EQ(KdxUnicodeToWstr(2, u"abc", out.data()), 2);
    EXPECT_EQ(std::u16string(out.data()), u"ab");
}

TEST(UniTables, UnicodeModeCopies) {
    const std::u16string text = u"a=%%%\u4E00\u00A4\uFFFF";
    std::vector<wchar16> out(32, u'#');
    EXPECT_EQ(KdxWstrToUnicode(text.c_str(), out.data()), 8);
    EXPECT_EQ(std::u16string(out.data()), text);
    EXPECT_EQ(KdxWstrToSizedUnicode(text.c_str(), out.data(), 32), 8);
    EXPECT_EQ(std::u16string(out.data()), text);
    EXPECT_EQ(KdxUnicodeToWstr(8, text.c_str(), out.data()), 8);
    EXPECT_EQ(std::u16string(out.data()), text);
    EXPECT_EQ(KdxUnicodeToSizedWstr(text.c_str(), 8, out.data(), 32), 8);
    EXPECT_EQ(std::u16string(out.data()), text);
    std::fill(out.begin(), out.end(), u'#');
    EXPECT_EQ(KdxWstrToUnicode_cast(text.c_str(), out.data(), 3), 3);
    EXPECT_EQ(out[3], u'#');  // no room for the terminator
    EXPECT_EQ(KdxUnicodeToWstr_cast(text.c_str(), 7, out.data(), 4), 4);
    EXPECT_EQ(out[4], u'#');
}

TEST(UniTables, SmallHelpers) {
    EXPECT_EQ(unicode_user_area_offset(0xF040), 0xF000);
    EXPECT_EQ(unicode_user_area_offset(0xF7FC), 0xF7BC);
    EXPECT_EQ(unicode_user_area_offset(0xF03F), 0);
    EXPECT_EQ(unicode_user_area_offset(0xF0FD), 0);
    EXPECT_EQ(unicode_user_area_offset(0xF800), 0);
    EXPECT_EQ(text_mode_get(), 1);
    EXPECT_EQ(text_mode_set(3), 1);
    wchar16* copy = text_dup_current_mode(u"a|b");
    EXPECT_EQ(std::u16string(copy), u"a|b");
    rlsmem(copy);
    text_mode_set(1);
    copy = text_dup_current_mode(u"a| b");
    EXPECT_EQ(std::u16string(copy), u"b");
    rlsmem(copy);
    copy = text_dup_in_mode(u"a|b", 0);
    EXPECT_EQ(std::u16string(copy), u"a");
    rlsmem(copy);
    EXPECT_EQ(text_dup_in_mode(nullptr, 3), nullptr);
}

TEST(UniTables, LoadersFillForwardEntries) {
    legacySession(1, 932);
    const unicode_tbl_rec jis[] = {
        {0x3021, 0, 0xE000},                      // JIS X 0208 row 16 cell 1
        {0, 0x889F, 0xE001},                      // the same character in Shift_JIS
        {UNI_JISX0212_FLAG | 0x2237, 0, 0xE002},  // JIS X 0212: the core's EUC-JP has no code set 3
        {0, 0, 0},                                // end mark, skipped
    };
    EXPECT_EQ(unicode_parse_jis_tbl(jis, 4), 2);
    EXPECT_EQ(unicode_forward_entry(0xE000), 0x4E9C);
    EXPECT_EQ(unicode_forward_entry(0xE001), 0x4E9C);
    EXPECT_EQ(unicode_forward_entry(0xE002), 0);
    const unicode_tbl_rec euc[] = {
        {0xA4A2, 0, 0xE003}, {0xA4A2 + 32640, 0, 0xE004}, {0x41, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(unicode_parse_euc_tbl(euc, 2), 1);
    EXPECT_EQ(unicode_forward_entry(0xE003), 0x3042);
    EXPECT_EQ(unicode_parse_euc_offset_tbl(euc + 1, 2), 1);
    EXPECT_EQ(unicode_forward_entry(0xE004), 0x3042);
    EXPECT_EQ(unicode_parse_euc_tbl(euc + 2, 2), 0);  // Unicode 0 is no entry
    EXPECT_EQ(unicode_parse_euc_tbl(nullptr, 2), -1);
}

// The trace run modes print what the conversions read and write; the full
// one also dumps the tables as they are built.
TEST(UniTables, TraceModes) {
    legacySession(0, 1252);
    const int previous = set_run_mode(UNI_TRACE_RUN_MODE);
    ASSERT_EQ(get_run_mode(), UNI_TRACE_RUN_MODE);
    // The dump runs to megabytes: standard output goes to a file meanwhile.
    cttest::TempDir dir;
    const std::string file = dir / "dump.txt";
    std::fflush(stdout);
    const int saved = dup(1);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    SetUpTables();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    const std::string dump = cttest::readFile(file);
    EXPECT_NE(dump.find("\tFILLED UNICODE->WCHAR_T TABLE\n"), std::string::npos);
    EXPECT_NE(dump.find("\tWCHAR_T->UNICODE TABLE\n"), std::string::npos);
    EXPECT_NE(dump.find("0041 -> 0041\n"), std::string::npos);
    EXPECT_NE(dump.find("0041: 41 (OK)\n"), std::string::npos);
    EXPECT_NE(dump.find("ffff: wctomb XX wcstombs XX utf8 XX\n"), std::string::npos);

    cttest::CapturedOutput out;
    set_run_mode(UNI_TRACE_RUN_MODE_SHORT);
    EXPECT_EQ(toWstr(u"a\u4E00"), u"a=%%%IF-%=");
    const std::string trace = out.take();
    EXPECT_NE(trace.find("UNICODE -- unknown symbol 0x4e00\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("in: 0061 4e00\n"), std::string::npos) << trace;
    set_run_mode(previous);
    toWstr(u"a\u4E00");
    EXPECT_EQ(out.take(), "");
}

// Random wide strings made of marker and symbol pieces: decoding stays inside
// the text and the room, and always terminates what it wrote.
TEST(UniTables, RandomSafeModeTextsStayInside) {
    legacySession(0, 1252);
    cttest::ReportCapture reports;
    const std::u16string pieces[] = {u"=%%%", u"%=",     u"I", u"F", u"-",
                                     u"z",    u"\u4E00", u"a", u"=", u"%"};
    unsigned seed = 99;
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        seed = seed * 1103515245u + 12345u;
        const int n = static_cast<int>((seed >> 16) % 10);
        for (int k = 0; k < n; ++k) {
            seed = seed * 1103515245u + 12345u;
            text += pieces[(seed >> 16) % 10];
        }
        const unsigned room = 1 + round % 6;
        std::vector<wchar16> out(room + 1, u'#');
        const int read = KdxsafeWstrToSizedUnicode_low(text.c_str(), 1, out.data(), room);
        ASSERT_GE(read, 0);
        ASSERT_LE(read, static_cast<int>(text.size()));
        EXPECT_EQ(out[room], u'#');
        bool terminated = false;
        for (unsigned i = 0; i < room; ++i)
            terminated = terminated || out[i] == 0;
        EXPECT_TRUE(terminated);
        reports.take();
    }
}
