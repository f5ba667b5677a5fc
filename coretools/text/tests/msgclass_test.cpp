// Message classes by table, the pseudo-translation of the localisation test
// mode by table, and the report of missing translations (whose crash request
// an installed exit function turns into a report).

#include "coretools/exit.h"
#include "coretools/message.h"

#include "ct_reports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using cttest::ReportCapture;

// Key -1 has an index of its own, 0, while an unknown key gives -1, yet both get the tag "U:" and
// no name. The lower-case 'e' row shows that case counts.
TEST(MessageClasses, TableByKeyAndByName) {
    struct Row {
        int key;
        int index;
        const char16_t* tag;
        const char* name;
    };
    const Row rows[] = {
        {-1, 0, u"U:", nullptr},    {'P', 1, u"P:", "Prompt"}, {'I', 2, u"I:", "Info"},
        {'W', 3, u"W:", "Warning"}, {'E', 4, u"E:", "Error"},  {'C', 5, u"C:", "Critical"},
        {'D', 6, u"D:", "Default"}, {'L', 7, u"L:", "Label"},  {'Q', 8, u"Q:", "Query"},
        {'Z', -1, u"U:", nullptr},  {'e', -1, u"U:", nullptr}, {0, -1, u"U:", nullptr},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(msg_class_index(row.key), row.index) << row.key;
        wchar16 tag[4] = {};
        // The result is the tag's length without the terminator, hence 2 for a letter and a colon.
        EXPECT_EQ(msg_class_tag(row.key, tag), 2);
        EXPECT_EQ(std::u16string(tag), row.tag);
        // For named classes the look-up is checked both ways: key to name, then name back to index
        // and key.
        if (row.name) {
            EXPECT_STREQ(msg_class_name(row.key), row.name);
            EXPECT_EQ(msg_class_index_by_name(row.name), row.index);
            EXPECT_EQ(msg_class_from_name(row.name), row.key);
        } else {
            EXPECT_EQ(msg_class_name(row.key), nullptr);
        }
    }
    // A name must match whole and in case, and a key letter such as "Q" is not a name. The two
    // functions fail differently: the index is -1, the key is 0.
    for (const char* other : {"error", "Errors", "Unclassed", "", "Q"}) {
        EXPECT_EQ(msg_class_index_by_name(other), -1) << other;
        EXPECT_EQ(msg_class_from_name(other), 0) << other;
    }
    EXPECT_EQ(msg_class_index_by_name(nullptr), -1);
}

// The size counts the terminator. The result is 1 for a pseudo-translated text and 0 for the
// answers that come out as a bare "YES" or "NO"; "Yes" in mixed case is treated as ordinary text.
TEST(MessageClasses, PseudoTranslationByTable) {
    struct Row {
        const char16_t* src;
        int size;
        int result;
        const char16_t* expected;
    };
    // Where k is above 0 it includes the closing bracket. "File saved" has n = 10, so k = 11 / 5 =
    // 2: one filler character and the bracket. In the row with bars, n counts the whole source,
    // 16, so k = 3 gives two fillers. "abcde" needs 5 + 2 brackets + terminator = 8, so at size 7
    // the brackets are left out.
    const Row rows[] = {
        {u"File saved", 100, 1, u"[Fílé sávédソ]"},
        {u"yes", 100, 0, u"YES"},
        {u"SPG ANSWER YES", 100, 0, u"YES"},
        {u"NO", 100, 0, u"NO"},
        {u"Yes", 100, 1, u"[Yés]"},
        // Markup and conversions stay, "%%" does not start one.
        {u"Open <b>a</b> %0w and <i %% e", 100, 1, u"[Ópén <b>a</b> %0w ánd <i %% éソ№十申勉]"},
        // The extra text after the bars is kept as it is, after the bracket.
        {u"Open a|||Check o", 100, 1, u"[Ópén áソ№]|||Check o"},
        // k = (n + 1) / 5, at most 10 and at most size - (n + 2).
        {u"ab", 100, 1, u"[áb]"},
        {u"abcde", 8, 1, u"[ábcdé]"},
        {u"abcde", 7, 1, u"ábcdé"},
        {u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh", 200, 1,
         u"[ábcdéfghíjklmnópqrstüvwxyzábcdéfghíjklmnópqrstüvwxyzábcdéfghソ№十申勉強遮縮粛]"},
        // The source is cut to size - 1 first.
        {u"abcdefgh", 4, 1, u"ábc"},
        {u"", 100, 1, u"[]"},
    };
    for (const Row& row : rows) {
        wchar16 out[256] = {};
        EXPECT_EQ(msg_pseudo_translate(out, row.src, row.size, 0), row.result);
        EXPECT_EQ(std::u16string(out), row.expected);
    }
    // In place, as the look-up does.
    wchar16 text[32] = u"File saved";
    // Source and destination are the same buffer. The text grows from 10 to 13 characters, so the
    // array must have room beyond the source.
    EXPECT_EQ(msg_pseudo_translate(text, text, 32, 0), 1);
    EXPECT_EQ(std::u16string(text), u"[Fílé sávédソ]");
    wchar16 none[4] = u"x";
    // A size of zero or a null destination also gives 0, the same value as the "YES" and "NO"
    // answers.
    EXPECT_EQ(msg_pseudo_translate(none, u"abc", 0, 0), 0);
    EXPECT_EQ(msg_pseudo_translate(nullptr, u"abc", 10, 0), 0);
}

// The capture has to exist before the call to collect its report. The first argument becomes the
// item and the second the place it is missing from.
TEST(MessageClasses, MissingTranslationsAreReported) {
    ReportCapture reports;
    EXPECT_EQ(report_missing_trans_entry(u"Save all", u"hash-based message lookup"), 1);
    EXPECT_TRUE(reports.reported(
        "MISSING_TRANS_ENTRY",
        "Item 'Save all' is missing from the language version of hash-based message lookup"));
}

// Starts at -1 so that the test can tell whether keepRunning was called at all.
int gExitStatus = -1;
// Records the status and returns, so the caller gets control back and the test can go on to read
// the reports.
int keepRunning(int status) {
    gExitStatus = status;
    return 0;
}

TEST(MessageClassesDeathTest, CrashOnMissingTranslationEndsInAReportInsideAHost) {
    // The environment variable, the exit function and the crash mode are changed in the child
    // process only, so the other tests do not see them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit function goes in before the crash request is made, since the request ends in a call
    // to it. The child exits with 0 only if both messages were reported and the status has left
    // -1; reaching that check already shows that the report function returned.
    EXPECT_EXIT(
        {
            setenv("CRASH_ON_MISSING_TRANS_ENTRY", "TRUE", 1);
            set_zerith_exit_func(keepRunning);
            ReportCapture reports;
            dbg_err_set_crash_mode(1);
            report_missing_trans_entry(u"a", u"b");
            const std::string text = reports.take();
            const bool asked =
                text.find("Crash on missing translation entries enabled.") != std::string::npos &&
                text.find("Missing translation entry, forcing application to crash.") !=
                    std::string::npos;
            std::exit(asked && gExitStatus != -1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
