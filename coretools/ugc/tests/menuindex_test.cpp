// The menu index file reader: small files read entry by entry in each menu
// and help language, with comments, placeholders, over-long words and lines,
// bytes that are not text and files that end mid-entry.

#include "coretools/menuindex.h"

#include "coretools/lang.h"
#include "coretools/pfa.h"
#include "coretools/runmode.h"
#include "coretools/textutil.h"

#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Encodes each 16-bit unit by itself, so texts have to stay in the Basic Multilingual Plane. A
// null pointer gives an empty string, which lets the tests compare null and empty results alike.
std::string utf8(const wchar16* text) {
    std::string out;
    for (; text && *text; ++text) {
        const unsigned c = *text;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00FC takes this branch: 0xC0 | 0xFC >> 6 is 0xC3 and 0x80 | 0x3C is 0xBC, the
            // bytes the UTF-8 words row expects.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// key|target|text per entry read.
std::vector<std::string> readAll(const std::string& content) {
    cttest::TempDir dir;
    // The base name matters: in the names run mode it comes back as part of the text,
    // "parts.mnu_First".
    const std::string path = dir / "parts.mnu";
    cttest::writeFile(path, content);
    pfa* file = pfa_new_from_name(path.c_str());
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(pfa_fopen(file, 0, "r"), 0);
    std::vector<std::string> out;
    // The cap ends the loop should the reader keep returning entries; the comparison then fails
    // instead of the test hanging.
    for (int i = 0; i < 1000; ++i) {
        idx_entry* entry = idx_get_default_entry(file);
        if (!entry)
            break;
        // All three texts are turned into strings before the next read, so the result does not
        // depend on how long an entry stays valid.
        out.push_back(utf8(idx_entry_resolve(entry)) + "|" + utf8(idx_entry_get_target(entry)) +
                      "|" + utf8(idx_entry_get_name(entry)));
    }
    pfa_close(file);
    pfa_free_kdx_file(&file);
    return out;
}

struct Row {
    const char* what;
    // A std::string rather than a pointer, since one row holds a zero byte: it is built with an
    // explicit length of 5 to keep the byte after "abcd".
    std::string content;
    int menuLanguage;
    int helpLanguage;
    std::vector<std::string> entries;
};

TEST(MenuIndex, EntriesByLanguageTable) {
    using V = std::vector<std::string>;
    // 39 and 79 characters are the longest word and text that come back whole; the 50 and 200
    // character ones must be cut to exactly those lengths.
    const std::string w39(39, 'w');
    const std::string w50(50, 'w');
    const std::string t79(79, 't');
    const std::string t200(200, 't');
    const Row rows[] = {
        {"comments only", "% one\n%two\n%\n", 0, 0, V{}},
        {"empty file", "", 0, 0, V{}},
        {"one word", "%c\nbolt\nA bolt\n\n", 0, 0, V{"BOLT|bolt|A bolt"}},
        {"two words, no menu language", "PARTS#A Teile\nParts\nTeile\n", 0, 0,
         V{"PARTS A|PARTS A|Parts"}},
        {"two words, menu language 1", "PARTS#A Teile\nParts\nTeile\n", 1, 0,
         V{"PARTS A|Teile|Parts"}},
        {"two words, menu language 2", "PARTS#A Teile\nParts\nTeile\n", 2, 0,
         V{"PARTS A|PARTS A (Teile)|Parts"}},
        {"help language takes the third line", "bolt\nA#bolt\nEine#Schraube\n", 0, 1,
         V{"BOLT|bolt|Eine Schraube"}},
        {"placeholder keeps the text", "bolt\nA bolt\n#\n", 0, 1, V{"BOLT|bolt|A bolt"}},
        {"blank third line keeps the text", "bolt\nA bolt\n   \n", 0, 1, V{"BOLT|bolt|A bolt"}},
        {"two entries and comments between", "a\nFirst\n\n% c\nb c\nSecond\n\n", 1, 0,
         V{"A|a|First", "B|c|Second"}},
        {"no word ends the list", "a\nFirst\n\n   \nSecond\n\nb\nThird\n\n", 0, 0, V{"A|a|First"}},
        {"missing localized line at the end", "a\nFirst\n", 0, 1, V{"A|a|First"}},
        {"file ends after the name line", "a\nFirst\n\nb\n", 0, 0, V{"A|a|First"}},
        {"CR LF lines", "a\r\nFirst\r\n\r\n", 0, 0, V{"A|a|First"}},
        {"words and texts at the fields' sizes", w39 + "\n" + t79 + "\n\n", 0, 0,
         V{std::string(39, 'W') + "|" + w39 + "|" + t79}},
        {"over-long words and texts are cut", w50 + " " + w50 + "\n" + t200 + "\n\n", 2, 0,
         V{std::string(39, 'W') + "|" + w39 + "|" + t79}},
        {"an over-long line is skipped to its end",
         "a\n" + std::string(400, 'x') + "\n\nb\nSecond\n\n", 0, 0,
         V{"A|a|" + std::string(79, 'x'), "B|b|Second"}},
        {"a cut line holding a zero byte is skipped to its end",
         std::string("abcd\0", 5) + std::string(400, 'x') + "\nText\n\nb\nB\n\n", 0, 0,
         V{"ABCD|abcd|Text", "B|b|B"}},
        // The file layer reads bytes that are no text as U+FFFD.
        {"an over-long line of bytes that are no text is skipped to its end",
         "a\n" + std::string(300, '\xc0') + "\n\nb\nSecond\n\n", 0, 0,
         V{"A|a|" +
               [] {
                   std::string s;
                   // The cut counts characters, not bytes: 79 replacement characters of three
                   // bytes each make 237 bytes of expected UTF-8.
                   for (int i = 0; i < 79; ++i)
                       s += "\xEF\xBF\xBD";
                   return s;
               }(),
           "B|b|Second"}},
        {"binary bytes", std::string("a\n\xff\xfe\x01text\n\nb\nB\n\n"), 0, 0,
         V{"A|a|\xEF\xBF\xBD\xEF\xBF\xBD\x01text", "B|b|B"}},
        {"invalid UTF-8 in the name line", "\xc3\x28\nx\n\n", 0, 0,
         V{"\xEF\xBF\xBD(|\xEF\xBF\xBD(|x"}},
        {"UTF-8 words",
         "gr\xc3\xbc\xc3\x9f"
         "e\nGr\xc3\xbc\xc3\x9f"
         "e\n\n",
         0, 0,
         V{"GR\xc3\x9c\xc3\x9f"
           "E|gr\xc3\xbc\xc3\x9f"
           "e|Gr\xc3\xbc\xc3\x9f"
           "e"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both languages are set for each row because they outlast the call; a row would otherwise
        // read with the settings of the one before.
        lang_set_menu_language(row.menuLanguage);
        lang_set_help_language(row.helpLanguage);
        EXPECT_EQ(readAll(row.content), row.entries);
    }
    lang_set_menu_language(0);
    lang_set_help_language(0);
}

TEST(MenuIndex, RunModesMarkTheTexts) {
    // The mode found here is kept in old; the second set_run_mode below drops its result, which
    // would be the names mode.
    const int old = set_run_mode(IDX_RUN_MODE_NAMES);
    EXPECT_EQ(readAll("a\nFirst\n\n"), std::vector<std::string>{"A|a|parts.mnu_First"});
    set_run_mode(IDX_RUN_MODE_PSEUDO);
    const std::vector<std::string> pseudo = readAll("a\nFirst\n\n");
    // Put back before the ASSERT, which leaves the test at once on failure and would let the
    // pseudo mode reach later tests.
    set_run_mode(old);
    ASSERT_EQ(pseudo.size(), 1u);
    EXPECT_NE(pseudo[0], "A|a|First");  // both texts were translated
    // The key must stay as it is, since it is what entries are looked up by; the exact form of the
    // translated texts is left open.
    EXPECT_EQ(pseudo[0].substr(0, 2), "A|");
}

TEST(MenuIndex, RecordKindsAndNullEntries) {
    idx_entry entry;
    idx_entry_reset(&entry, IDX_KIND_POINTERS);
    EXPECT_EQ(entry.kind, IDX_KIND_POINTERS);
    // After the reset there is neither a target nor a key to fall back on, so the answer is empty.
    EXPECT_EQ(utf8(idx_entry_get_target(&entry)), "");
    entry.key_ptr = u"KEY";
    entry.text_ptr = u"text";
    EXPECT_EQ(utf8(idx_entry_resolve(&entry)), "KEY");
    EXPECT_EQ(utf8(idx_entry_get_target(&entry)), "KEY");  // no target: the key
    entry.target_ptr = u"tgt";
    EXPECT_EQ(utf8(idx_entry_get_target(&entry)), "tgt");
    EXPECT_EQ(utf8(idx_entry_get_name(&entry)), "text");
    EXPECT_EQ(utf8(idx_entry_get_name(nullptr)), "");
    EXPECT_EQ(idx_get_default_entry(nullptr), nullptr);
}

TEST(MenuIndex, JapaneseSessionsSplitWordsAtWideBlanks) {
    const std::string name = "PARTS\xe3\x80\x80Teile\nParts\n\n";  // U+3000 between the words
    // Under menu language 1 a second word would become the target. Here key and target both hold
    // the whole name, so the wide blank did not split it.
    lang_set_menu_language(1);
    EXPECT_EQ(readAll(name),
              std::vector<std::string>{"PARTS\xe3\x80\x80TEILE|PARTS\xe3\x80\x80Teile|Parts"});
    // A Japanese session reads narrow text in its code page (U+3000 is A1 A1).
    const int old = lang_set_current(CT_LANG_JAPANESE);
    EXPECT_EQ(readAll("PARTS\xa1\xa1Teile\nParts\n\n"),
              std::vector<std::string>{"PARTS|Teile|Parts"});
    lang_set_current(old);
    lang_set_menu_language(0);
}

}  // namespace
