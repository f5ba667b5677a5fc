// Message look-up on catalogues that the generator writes: identifiers
// decomposed into file, class and number, keys matched with class prefixes,
// missing messages and files, long texts cut at a character, the run modes
// that mark texts, and look-ups before any catalogue is loaded.

#include "coretools/message.h"
#include "msg_testcat.h"

#include "coretools/runmode.h"

#include "ct_reports.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using cttest::ReportCapture;
using msgtest::TestCatalogue;

// The identifier packs the file from bit 20 up, the class letter in bits 12 to 19 and the number
// in the low 12 bits: 0xE4502B splits into 0xE, 0x45 and 0x02B. The largest number is therefore
// 0xFFF, or 4095.
constexpr int kOpen = 0xE4502B;        // file 14, class 'E', message 43
constexpr int kLookupLong = 0xE45007;  // file 14, class 'E', message 7
constexpr int kGap = 0xE45005;         // file 14, below its highest number, no text

using msgtest::line;

std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

// Key lines hold a quoted key, a class letter or '-' for none, and the text. The highest number in
// file 14 is 43, so 5 is a gap and 4095 lies past the end. The two long texts take 1,500 and 5,000
// bytes, each beyond the limit that its test checks.
std::string table() {
    return "\"Disk full\" W Disk is full\n"
           "\"Save %0w ok\" - Saved %0w\n"
           "\"Long key\" - " +
           repeat("\xE2\x82\xAC", 500) + "\n" + line(kOpen, 'E', "Cannot open %0w") +
           line(kLookupLong, 'E', repeat("\xC3\xA9", 2500)) + line(0xE4500A, 'E', "Ten");
}

using msgtest::text;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(MessageLookup, IdentifiersSelectFileClassAndNumber) {
    TestCatalogue cat(table());
    int msgClass = 0;
    int id = 0;
    wchar16* found = nullptr;
    // The first argument tells how the second is read: 1 for a pointer to an identifier, 0 for a
    // key, as in the key test below.
    EXPECT_EQ(msg_get_text(1, &kOpen, &msgClass, &found, &id), 1);
    EXPECT_EQ(text(found), u"Cannot open %0w");
    EXPECT_EQ(msgClass, 'E');
    EXPECT_EQ(id, kOpen);

    wchar16* error = nullptr;
    // Past the file's highest number, a gap below it, a file not loaded.
    EXPECT_EQ(msg_translate(0xE45FFF, &error), 0);
    const std::u16string past = text(error);
    // rfind() from position 0 can match only at the start, so this is a prefix test; what follows
    // the quote is left open.
    EXPECT_EQ(past.rfind(u"msg_translate: ERROR: message 4095 not found in file 14 (\"", 0), 0u)
        << std::string(past.begin(), past.end());
    EXPECT_EQ(msg_translate(kGap, &error), 0);
    EXPECT_EQ(text(error).rfind(u"msg_translate: ERROR: message 5 not found in file 14", 0), 0u);
    EXPECT_EQ(msg_translate(0xF45001, &error), 0);
    EXPECT_EQ(text(error), u"msg_translate: ERROR: message file 15 not found");
    // Outputs stay as they started when nothing is found.
    msgClass = 0;
    found = nullptr;
    const int absent = 0xE45FFF;
    EXPECT_EQ(msg_get_text(1, &absent, &msgClass, &found, &id), 0);
    // A failed look-up sets the class and the identifier to -1: msgClass held 0 and id still held
    // kOpen before the call.
    EXPECT_EQ(msgClass, -1);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(id, -1);
}

TEST(MessageLookup, KeysMatchWithoutCaseAndPunctuationAndCarryTheirClass) {
    TestCatalogue cat(table());
    int msgClass = 0;
    EXPECT_EQ(text(msg_lookup_key(u"disk full", &msgClass, 0)), u"Disk is full");
    EXPECT_EQ(msgClass, 'W');
    EXPECT_EQ(text(msg_lookup_key(u"save %0W OK!", &msgClass, 0)), u"Saved %0w");
    EXPECT_EQ(msgClass, -1);
    EXPECT_EQ(msg_lookup_key(u"disk fill", &msgClass, 0), nullptr);
    EXPECT_EQ(msgClass, -1);
    EXPECT_STREQ(msg_lookup_key_mb("DISK FULL", nullptr), "Disk is full");
    int id = 0;
    wchar16* found = nullptr;
    EXPECT_EQ(msg_get_text(0, "Disk full.", &msgClass, &found, &id), 1);
    EXPECT_EQ(text(found), u"Disk is full");
    // A text found by its key has no identifier to hand back, so id is -1.
    EXPECT_EQ(id, -1);
    // String conversions take the catalogue's texts of their keys.
    wchar16 out[200];
    EXPECT_EQ(msg_fmt(out, 200, u"[%0S|%1W]", "disk full", u"no such key"), 0);
    EXPECT_EQ(text(out), u"[Disk is full|no such key]");
}

TEST(MessageLookup, LongTextsAreCutAtACharacter) {
    TestCatalogue cat(table());
    // 5,000 bytes of two-byte characters: cut below 4,096 bytes.
    wchar16* found = nullptr;
    EXPECT_EQ(msg_translate(kLookupLong, &found), 1);
    // At two bytes each, 2,047 characters take 4,094 bytes; one more would reach 4,096.
    EXPECT_EQ(text(found), std::u16string(2047, u'\u00e9'));
    // The narrow key text stays inside its 780 bytes, whole characters only.
    const char* narrow = msg_lookup_key_mb("long key", nullptr);
    ASSERT_NE(narrow, nullptr);
    // At three bytes each, 259 characters take 777 bytes plus the terminator; 260 would fill all
    // 780 and leave no room for it.
    EXPECT_EQ(std::string(narrow), repeat("\xE2\x82\xAC", 259));
}

TEST(MessageLookup, RunModesMarkTheTexts) {
    TestCatalogue cat(table());
    wchar16* found = nullptr;
    // The run mode outlasts the test, so the old value is kept and put back at the end. One
    // catalogue serves all three modes, because the marks are added at look-up.
    const int old = set_run_mode(744);
    EXPECT_EQ(text(msg_lookup_key(u"disk full", nullptr, 0)), u"[Dísk ís füllソ]");
    msg_translate(0xE4500A, &found);
    EXPECT_EQ(text(found), u"[Tén]");
    set_run_mode(43);
    EXPECT_EQ(text(msg_lookup_key(u"disk full", nullptr, 0)), u"hash-based_Disk is full");
    msg_translate(0xE4500A, &found);
    EXPECT_EQ(text(found).substr(text(found).size() - 8), u".msg_Ten");
    set_run_mode(6742571);
    EXPECT_EQ(text(msg_lookup_key(u"disk full", nullptr, 0)), u"W:Disk is full");
    set_run_mode(old);
}

TEST(MessageLookup, MissingKeysAreReportedOutsideANormalRun) {
    TestCatalogue cat(table());
    ReportCapture reports;
    // The last argument is 1 here, where the key look-ups above pass 0: the miss goes both to the
    // report and to msgerror.txt in the catalogue's folder.
    EXPECT_EQ(msg_lookup_key(u"no such key", nullptr, 1), nullptr);
    EXPECT_TRUE(reports.reported(
        "MISSING_TRANS_ENTRY",
        "Item 'no such key' is missing from the language version of hash-based message lookup"));
    EXPECT_NE(slurp(cat.folder() + "/msgerror.txt").find("Message 'no such key' not found.\n"),
              std::string::npos);
    wchar16* error = nullptr;
    EXPECT_EQ(msg_translate(0xF45001, &error), 0);
    EXPECT_NE(reports.take().find("msg_translate: ERROR: message file 15 not found. "),
              std::string::npos);
}

TEST(MessageLookupDeathTest, BeforeLoadingNothingIsFoundAndTheReasonIsPrinted) {
    // This style runs the test binary afresh for the child, which therefore starts with no
    // catalogue loaded, whatever earlier tests did.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code carries the result: 0 when all three checks hold, 1 when one fails, 2
    // when it cannot enter its folder.
    EXPECT_EXIT(
        {
            TempDir folder;  // for the error file
            if (chdir(folder.path().c_str()) != 0)
                std::exit(2);
            cttest::CapturedOutput out;
            const bool none = msg_lookup_key(u"Disk full", nullptr, 1) == nullptr;
            const std::string printed = out.take();
            const bool said =
                printed.find("Message DB wasn't loaded.\nMessage not found : Disk full\n") !=
                    std::string::npos &&
                printed.find("Please check text tree.\n") != std::string::npos;
            wchar16 buffer[100];
            const bool empty = msg_id_to_wstr_n(buffer, 100, kOpen, u"x") == nullptr;
            std::exit(none && said && empty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
