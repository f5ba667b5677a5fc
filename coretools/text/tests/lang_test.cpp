// Language and locale: detection from the environment through the base
// library's setlocale seam, the locale table and its extension file, files of
// another language and the guarded globals.
//
// Divisions, in order:
//   1. The fixture: the environment and the language's state
//   2. Detection
//   3. Names and properties of languages
//   4. The extension file and files of another language
//   5. Generic sessions, guarded globals and small settings

#include "coretools/lang.h"
#include "coretools/report.h"
#include "coretools/runmode.h"

#include "ct_testutil.h"

#include "btk/cthread.h"
#include "btk/text.h"
#include "winshim/sysinfo.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// ===========================================================================
// 1. The fixture: the environment and the language's state
// ===========================================================================

namespace {

using cttest::CapturedOutput;
using cttest::TempDir;

// A number no language has.
constexpr int kNoSuchLanguage = 99;

// The setlocale double: names it accepts, and the calls it saw.
std::vector<std::string> gAccepted;
// Each entry is the category, ALL or NUM, and the requested name, such as "ALL:french", in the
// order the calls came.
std::vector<std::string> gCalls;

// Stands in for setlocale so that the results do not depend on the locales installed on the
// machine. It records the call before deciding, so refused names show up in gCalls as well. A null
// name is a query and answers "C"; a refusal is a null result, as with the real function.
const char* fakeSetLocale(int category, const char* name) {
    const std::string text = name ? name : "(query)";
    gCalls.push_back((category == LC_ALL ? "ALL:" : category == LC_NUMERIC ? "NUM:" : "?:") + text);
    if (!name)
        return "C";
    if (text == "C")
        return "C";
    // The comparison is exact, so a test must list a name in the very spelling that detection will
    // pass on, for example "JAPANESE" and not "japanese".
    for (const std::string& a : gAccepted)
        if (a == text)
            return name;
    return nullptr;
}

// These are cleared before each test and before each row of the detection table. A variable that a
// new test sets has to be added here, or its value leaks into the tests that run after it.
const char* const kVariables[] = {
    "KDX_LANG",      "LANG",   "ALLOW_UNSUPPORTED_LOCALE", "CUSTOM_LOCALE_IS_MULTIBYTE",
    "KDX_DIRECTORY", "LC_ALL", "CUSTOM_LOCALE_TEXT_DIR"};

// A null value removes the variable, while an empty text sets it to empty. The detection table
// needs the difference, since an empty ALLOW_UNSUPPORTED_LOCALE already counts as set.
void setOrUnset(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Gives each test an empty environment, the setlocale double and a language that has not been
// determined yet. The language state is global to the process, so without the reset the first test
// to ask would fix the answer for the rest.
class Lang : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kVariables)
            unsetenv(v);
        btkSetLocaleFunction(fakeSetLocale);
        lang_reset_for_tests();
        gAccepted.clear();
        // Cleared after the reset, so that any call the reset itself might make does not appear
        // among the calls a test expects.
        gCalls.clear();
    }
    // The double and the user language are process-wide and would outlive the fixture, so both are
    // put back here. The environment is left as it is, because SetUp clears it.
    void TearDown() override {
        btkSetLocaleFunction(nullptr);
        winshim::setUserDefaultLangID(kDefaultUserLangID);
    }
};

// The fallback lets a test tell an unset variable from an empty one: the detection table expects
// "(unset)" where nothing may have written LANG.
std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

}  // namespace

// ===========================================================================
// 2. Detection
// ===========================================================================

TEST_F(Lang, DetectionTable) {
    // A hundred characters are more than detection takes for a name. In KDX_LANG the value is
    // reported as invalid and ignored; in LANG it leads quietly to English with the C locale.
    const std::string longName(100, 'x');
    struct Row {
        const char* kdxLang;
        const char* lang;
        bool allowUnsupported;
        const char* customMultibyte;
        std::vector<std::string> accepted;
        unsigned userLangId;
        // Whether the site's extension file exists for the row. It maps the user language 0x0411
        // to Japanese, so the same id gives Japanese with the file and English without it.
        bool extensionFile;
        ct_language expected;
        // The order matters as much as the names: LC_NUMERIC is set to "C" after the last LC_ALL
        // call, so a language never changes how numbers are written in these rows.
        std::vector<std::string> calls;  // LC_ALL and LC_NUMERIC calls in order
        const char* unsupported;
        const char* utf;
        // Detection writes the name it took from KDX_LANG or from the user language back to LANG.
        // In the first row LANG goes from "german" to "french"; a LANG that was itself the source
        // keeps its text, even when blank or too long.
        const char* langAfter;  // LANG in the environment afterwards
    };
    // KDX_LANG goes before LANG, and the user language is considered when neither is set. A
    // refused name falls back to "C" and English and is kept as the unsupported locale, unless
    // ALLOW_UNSUPPORTED_LOCALE is set. A name that is accepted or allowed but belongs to no known
    // language gives a generic one: multibyte if CUSTOM_LOCALE_IS_MULTIBYTE is "true" in either
    // case, else single-byte. A UTF-8 name is tried after a first "C" call, so a refused
    // "en_US.UTF-8" gives C, the name, then C again.
    const Row rows[] = {
        {"french",
         "german",
         false,
         nullptr,
         {"french"},
         0x409,
         false,
         CT_LANG_FRENCH,
         {"ALL:french", "NUM:C"},
         nullptr,
         nullptr,
         "french"},
        {nullptr,
         "JAPANESE",
         false,
         nullptr,
         {"JAPANESE"},
         0x409,
         false,
         CT_LANG_JAPANESE,
         {"ALL:JAPANESE", "NUM:C"},
         nullptr,
         nullptr,
         "JAPANESE"},
        {nullptr,
         "   ",
         false,
         nullptr,
         {},
         0x409,
         false,
         CT_LANG_ENGLISH,
         {"ALL:C", "NUM:C"},
         nullptr,
         nullptr,
         "   "},
        {nullptr,
         "klingon",
         false,
         nullptr,
         {},
         0x409,
         false,
         CT_LANG_ENGLISH,
         {"ALL:klingon", "ALL:C", "NUM:C"},
         "klingon",
         nullptr,
         "klingon"},
        {nullptr,
         "klingon",
         true,
         "TRUE",
         {},
         0x409,
         false,
         CT_LANG_GENERIC_MB,
         {"ALL:klingon", "NUM:C"},
         nullptr,
         nullptr,
         "klingon"},
        {nullptr,
         "klingon",
         true,
         nullptr,
         {},
         0x409,
         false,
         CT_LANG_GENERIC_SB,
         {"ALL:klingon", "NUM:C"},
         nullptr,
         nullptr,
         "klingon"},
        {nullptr,
         "klingon",
         false,
         "true",
         {"klingon"},
         0x409,
         false,
         CT_LANG_GENERIC_MB,
         {"ALL:klingon", "NUM:C"},
         nullptr,
         nullptr,
         "klingon"},
        {nullptr,
         "en_US.UTF-8",
         false,
         nullptr,
         {},
         0x409,
         false,
         CT_LANG_ENGLISH,
         {"ALL:C", "ALL:en_US.UTF-8", "ALL:C", "NUM:C"},
         "en_US.UTF-8",
         "en_US.UTF-8",
         "en_US.UTF-8"},
        {nullptr,
         "de_DE.utf8",
         false,
         nullptr,
         {"de_DE.utf8"},
         0x409,
         false,
         CT_LANG_GENERIC_SB,
         {"ALL:C", "ALL:de_DE.utf8", "NUM:C"},
         nullptr,
         "de_DE.utf8",
         "de_DE.utf8"},
        {nullptr,
         nullptr,
         false,
         nullptr,
         {},
         0x409,
         false,
         CT_LANG_ENGLISH,
         {"NUM:C"},
         nullptr,
         nullptr,
         "(unset)"},
        {nullptr,
         nullptr,
         false,
         nullptr,
         {"japanese"},
         0x411,
         true,
         CT_LANG_JAPANESE,
         {"ALL:japanese", "NUM:C"},
         nullptr,
         nullptr,
         "japanese"},
        {nullptr,
         nullptr,
         false,
         nullptr,
         {"japanese"},
         0x411,
         false,
         CT_LANG_ENGLISH,
         {"NUM:C"},
         nullptr,
         nullptr,
         "(unset)"},
        {"  ",
         "german",
         false,
         nullptr,
         {"german"},
         0x409,
         false,
         CT_LANG_GERMAN,
         {"ALL:german", "NUM:C"},
         nullptr,
         nullptr,
         "german"},
        {longName.c_str(),
         nullptr,
         false,
         nullptr,
         {},
         0x409,
         false,
         CT_LANG_ENGLISH,
         {"NUM:C"},
         nullptr,
         nullptr,
         "(unset)"},
        {nullptr,
         longName.c_str(),
         false,
         nullptr,
         {},
         0x409,
         false,
         CT_LANG_ENGLISH,
         {"ALL:C", "NUM:C"},
         nullptr,
         nullptr,
         longName.c_str()},
        {"german",
         nullptr,
         false,
         nullptr,
         {},
         0x409,
         false,
         CT_LANG_ENGLISH,
         {"ALL:german", "ALL:C", "NUM:C"},
         "german",
         nullptr,
         "german"},
        {"german",
         nullptr,
         true,
         nullptr,
         {},
         0x409,
         false,
         CT_LANG_GERMAN,
         {"ALL:german", "NUM:C"},
         nullptr,
         nullptr,
         "german"},
        {nullptr,
         "cht",
         false,
         nullptr,
         {"cht"},
         0x409,
         false,
         CT_LANG_CHINESE_TW,
         {"ALL:cht", "NUM:C"},
         nullptr,
         nullptr,
         "cht"},
    };
    TempDir home;
    // The extension file is looked for in the text directory below KDX_DIRECTORY, so that
    // directory must exist before a row can write the file.
    std::filesystem::create_directories(home.file("text"));
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(index++);
        for (const char* v : kVariables)
            unsetenv(v);
        // The answer is kept after the first detection. Without this reset each row would get the
        // language of the row before it.
        lang_reset_for_tests();
        setOrUnset("KDX_LANG", row.kdxLang);
        setOrUnset("LANG", row.lang);
        setOrUnset("ALLOW_UNSUPPORTED_LOCALE", row.allowUnsupported ? "" : nullptr);
        setOrUnset("CUSTOM_LOCALE_IS_MULTIBYTE", row.customMultibyte);
        winshim::setUserDefaultLangID(static_cast<LANGID>(row.userLangId));
        // An earlier row may have left the file behind. Removing a file that does not exist is no
        // error, so this needs no check.
        std::filesystem::remove(home.file("text/kdx_i18n.res"));
        if (row.extensionFile) {
            // The stream is a temporary and closes at the end of the statement, so the file is
            // complete before detection reads it.
            std::ofstream(home.file("text/kdx_i18n.res"))
                << "! languages of this site\n[LOCALE]\n{WINDOWS}\nJAPANESE 0x0411\n";
        }
        // Set for each row, with or without the file, because the loop above has just cleared it
        // along with the others.
        setenv("KDX_DIRECTORY", home.path().c_str(), 1);
        gAccepted = row.accepted;
        gCalls.clear();
        CapturedOutput out;
        EXPECT_EQ(lang_get_current(), row.expected);
        EXPECT_EQ(gCalls, row.calls);
        EXPECT_STREQ(lang_get_unsupported_locale(), row.unsupported);
        EXPECT_STREQ(lang_get_utf_locale(), row.utf);
        EXPECT_EQ(envOr("LANG", "(unset)"), row.langAfter);
        // This query answers what has already been determined, so it has to come after
        // lang_get_current.
        EXPECT_EQ(lang_get_current_if_determined(), row.expected);
        EXPECT_EQ(lang_get_is_japanese(), row.expected == CT_LANG_JAPANESE ? 1 : 0);
        EXPECT_EQ(btkLangGetCurrent(), row.expected);  // the base library follows
        const std::string printed = out.take();
        // The message is expected for a blank or overlong KDX_LANG alone. The same faults in LANG
        // print no such message, and neither does a well-formed name that the locale refuses. The
        // comparison with longName is by content, as one side is a std::string.
        const bool invalid = row.kdxLang && (row.kdxLang[0] == ' ' || row.kdxLang == longName);
        EXPECT_EQ(printed.find("is an invalid setting") != std::string::npos, invalid) << printed;
        // Detection runs once: later calls answer without asking again.
        gCalls.clear();
        lang_get_current();
        EXPECT_TRUE(gCalls.empty());
    }
}

// Both halves find no language in the environment and settle on English; they differ in the run
// mode, which decides whether the warning is printed.
TEST_F(Lang, MissingLangWarnsOnlyOutsideTheNormalRun) {
    CapturedOutput out;
    EXPECT_EQ(lang_get_current(), CT_LANG_ENGLISH);
    EXPECT_EQ(out.take().find("WARNING: LANG"), std::string::npos);
    set_run_mode(1958);
    // Without the reset the second question would be answered from the first detection and no
    // warning could appear.
    lang_reset_for_tests();
    EXPECT_EQ(lang_get_current(), CT_LANG_ENGLISH);
    EXPECT_EQ(out.take(), "\nWARNING: LANG environment is not set. Using default (USASCII).\n");
    // The run mode is global and the fixture does not restore it, so the test has to do so itself.
    set_run_mode(0);
}

TEST_F(Lang, ForcedCSettlesOnEnglishForKnownNames) {
    // Both names are accepted by the double, so the English result below comes from the forced C
    // locale and not from a refusal.
    gAccepted = {"french", "klingon"};
    EXPECT_EQ(lang_force_c_locale(), 0);
    EXPECT_EQ(lang_is_forced_c(), 1);
    // Forcing also writes LC_ALL to the environment.
    EXPECT_EQ(envOr("LC_ALL", ""), "C");
    setenv("KDX_LANG", "french", 1);
    // Calling the detection directly runs it again each time, so no reset is needed between the
    // two names.
    EXPECT_EQ(lang_detect_locale(), CT_LANG_FRENCH);  // the name's language is answered ...
    EXPECT_EQ(lang_get_current(), CT_LANG_ENGLISH);   // ... but the session stays English
    setenv("KDX_LANG", "klingon", 1);
    lang_detect_locale();
    EXPECT_EQ(lang_get_current(), CT_LANG_GENERIC_SB);  // unknown names are still generic
}

// ===========================================================================
// 3. Names and properties of languages
// ===========================================================================

TEST_F(Lang, SetByIdWritesBothVariablesAndDetects) {
    gAccepted = {"korean", "C"};
    // The value returned is what detection settled on after the variables were written, so it
    // depends on the locale accepting "korean".
    EXPECT_EQ(lang_set_by_id(CT_LANG_KOREAN), CT_LANG_KOREAN);
    EXPECT_EQ(envOr("KDX_LANG", ""), "korean");
    EXPECT_EQ(envOr("LANG", ""), "korean");
    EXPECT_EQ(lang_get_current(), CT_LANG_KOREAN);
    // Going back to English is another full pass: KDX_LANG becomes "C" and the language determined
    // before is replaced.
    EXPECT_EQ(lang_reset_to_english(), CT_LANG_ENGLISH);
    EXPECT_EQ(envOr("KDX_LANG", ""), "C");
    EXPECT_EQ(lang_get_current(), CT_LANG_ENGLISH);
}

TEST_F(Lang, NamesOfLanguages) {
    // A language has two names. lang_name_by_id gives the one written to the environment and
    // passed to setlocale, such as "cht" or "C"; the entry's name is the one used for text
    // directories, such as "chinese_tw" or "usascii".
    EXPECT_STREQ(lang_name_by_id(CT_LANG_CHINESE_TW), "cht");
    EXPECT_STREQ(lang_find_entry(CT_LANG_CHINESE_TW)->name, "chinese_tw");
    EXPECT_STREQ(lang_find_entry(kNoSuchLanguage)->name, "");
    EXPECT_STREQ(lang_find_entry(CT_LANG_ENGLISH)->name, "usascii");
    EXPECT_STREQ(lang_name_by_id(CT_LANG_ENGLISH), "C");
    EXPECT_STREQ(lang_name_by_id(CT_LANG_CHINESE_CN), "chs");
    EXPECT_STREQ(lang_find_entry(CT_LANG_CHINESE_CN)->name, "chinese_cn");
    // The generic languages have no entry name of their own and share that of English.
    EXPECT_STREQ(lang_find_entry(CT_LANG_GENERIC_MB)->name, "usascii");
    EXPECT_STREQ(lang_find_entry(CT_LANG_GENERIC_SB)->name, "usascii");
    EXPECT_STREQ(lang_name_by_id(kNoSuchLanguage), "");
    // Several names lead to the same language: this one and "cht" both give Traditional Chinese.
    EXPECT_EQ(lang_lookup_name("Chinese-Traditional"), CT_LANG_CHINESE_TW);
    EXPECT_EQ(lang_lookup_name(" french"), -1);  // leading blanks count
    // A text without one usable character, here a tab, a byte above ASCII and a blank, gives -2
    // like the empty text. A real but unknown name gives -1, and so does a null pointer.
    EXPECT_EQ(lang_lookup_name("\t\x80 "), -2);
    EXPECT_EQ(lang_lookup_name(""), -2);
    EXPECT_EQ(lang_lookup_name(nullptr), -1);
    EXPECT_EQ(lang_is_known(CT_LANG_SLOVAK), 1);
    // CT_LANG_COUNT is one past the last language and so is not a language itself.
    EXPECT_EQ(lang_is_known(CT_LANG_COUNT), 0);
    // Keywords are the words that start a line of the extension file, a set of their own beside
    // the locale names.
    EXPECT_EQ(lang_keyword_to_id("GENERIC_LANG_SB"), CT_LANG_GENERIC_SB);
    EXPECT_EQ(lang_keyword_to_id("japanese"), -1);  // keywords are case-sensitive
    CapturedOutput out;
    // The lookups above have already used the table, so a further explicit initialisation finds it
    // filled and reports that.
    lang_locale_init();
    EXPECT_EQ(out.take(), "lang_locale_init: The locale table is already initialized!\n");
}

TEST_F(Lang, PropertiesOfLanguages) {
    // The position in the array is the language's number, so a new language needs its code page
    // added at the matching place. A 0 means that no code page is given, and an unknown number
    // answers 0 as well.
    const int codePages[CT_LANG_COUNT] = {0,    932,  0,    0,    1251, 0,     0,
                                          0,    949,  950,  936,  0,    28598, 1253,
                                          1254, 1250, 1250, 1250, 1250, 0,     1250};
    for (int lang = CT_LANG_ENGLISH; lang < CT_LANG_COUNT; ++lang) {
        EXPECT_EQ(lang_code_page(lang), codePages[lang]) << lang;
        const bool multibyte = lang == CT_LANG_JAPANESE || lang == CT_LANG_GENERIC_MB ||
                               lang == CT_LANG_KOREAN || lang == CT_LANG_CHINESE_TW ||
                               lang == CT_LANG_CHINESE_CN;
        EXPECT_EQ(lang_is_multibyte(lang), multibyte ? 1 : 0) << lang;
    }
    EXPECT_EQ(lang_code_page(kNoSuchLanguage), 0);
    lang_set_current(CT_LANG_RUSSIAN);
    // CT_LANG_CURRENT stands for the session's language and is resolved at the call: Russian was
    // just set, so the answer is Russian's 1251.
    EXPECT_EQ(lang_code_page(CT_LANG_CURRENT), 1251);
    EXPECT_EQ(lang_is_hebrew(CT_LANG_HEBREW), 1);
    // The second argument decides whether the session counts. With 0 the byte alone is judged,
    // 0xE0 being inside the Hebrew letters and 0xFB just past their end at 0xFA; with 1 the
    // session must be Hebrew too.
    EXPECT_EQ(lang_is_hebrew_byte(0xE0, 0), 1);
    EXPECT_EQ(lang_is_hebrew_byte(0xE0, 1), 0);  // the session is Russian
    EXPECT_EQ(lang_is_hebrew_byte(0xFB, 0), 0);
    lang_set_current(CT_LANG_HEBREW);
    EXPECT_EQ(lang_is_hebrew_byte(0xFA, 1), 1);
    // For 16-bit units the letters run from 0x05D0 to 0x05EA, so 0x05EB is the first one outside.
    EXPECT_EQ(lang_is_hebrew_unit(0x05D0), 1);
    EXPECT_EQ(lang_is_hebrew_unit(0x05EB), 0);
}

// ===========================================================================
// 4. The extension file and files of another language
// ===========================================================================

TEST_F(Lang, ExtensionFileTable) {
    struct Row {
        std::string content;
        std::vector<std::pair<std::string, int>> found;  // names the table then has
        // Names that must stay unknown: lang_lookup_name has to answer -1 for each.
        std::vector<std::string> absent;
        std::string printed;  // "%s" stands for the file's path
    };
    const std::string longName(70, 'n');
    // An entry counts inside [LOCALE] and, within it, {WINDOWS}; another section or group ends
    // that. The header may stand among other text on its line, but not behind a "!", which makes
    // the line a comment. The keyword is followed by one name and the rest is ignored, so "junk"
    // is not added. A keyword without a name is skipped quietly, an unknown keyword is reported
    // and reading goes on. The 70-character name is dropped and not cut, and a last line without a
    // line end still counts.
    const Row rows[] = {
        {"! comment\n[LOCALE]\n{WINDOWS}\nJAPANESE ja_JP\tjunk\nKLINGON tlh\nFRENCH\n\n"
         "GERMAN  de_DE\n",
         {{"ja_JP", CT_LANG_JAPANESE}, {"de_DE", CT_LANG_GERMAN}},
         {"tlh", "junk"},
         "Unrecognized language \"KLINGON\" in %s.\n"},
        {"{WINDOWS}\nJAPANESE ja_JP\n", {}, {"ja_JP"}, ""},
        {"[LOCALE]\n[OTHER]\n{WINDOWS}\nJAPANESE ja_JP\n", {}, {"ja_JP"}, ""},
        {"x [LOCALE] y\n! {WINDOWS}\n {WINDOWS}\nKOREAN ko\n{UNIX}\nCHINESE_CN zh\n",
         {{"ko", CT_LANG_KOREAN}},
         {"zh"},
         ""},
        {"[LOCALE]\n{WIN", {}, {}, ""},
        {"[LOCALE]\n{WINDOWS}\nHEBREW " + longName + "\nHEBREW he\n",
         {{"he", CT_LANG_HEBREW}},
         {longName},
         ""},
        {"[LOCALE]\n{WINDOWS}\n!JAPANESE hidden\njapanese lower\nSLOVAK sk",
         {{"sk", CT_LANG_SLOVAK}},
         {"hidden", "lower"},
         "Unrecognized language \"japanese\" in %s.\n"},
        {"", {}, {}, ""},
    };
    TempDir dir;
    const std::string path = dir.file("site.res");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content);
        // Loading with 1 appends to the table, so the names of the row before would otherwise
        // still be found.
        lang_reset_for_tests();
        // The temporary stream closes with the statement, so the loader sees the whole text.
        std::ofstream(path, std::ios::trunc) << row.content;
        CapturedOutput out;
        // Unknown keywords and incomplete files do not make the load fail; 0 says that the file
        // could be opened and read.
        EXPECT_EQ(langLoadExtTbl(path.c_str(), 1), 0);
        for (const auto& [name, id] : row.found)
            EXPECT_EQ(lang_lookup_name(name.c_str()), id) << name;
        for (const std::string& name : row.absent)
            EXPECT_EQ(lang_lookup_name(name.c_str()), -1) << name;
        EXPECT_EQ(lang_lookup_name("french"), CT_LANG_FRENCH);  // the fixed records stand
        std::string expected = row.printed;
        // The temporary directory is known at run time only, so the path is put into the expected
        // message here.
        if (const std::size_t at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, path);
        EXPECT_EQ(out.take(), expected);
    }
    // Replacing instead of appending empties the table first.
    std::ofstream(path, std::ios::trunc) << "[LOCALE]\n{WINDOWS}\nITALIAN it\n";
    EXPECT_EQ(langLoadExtTbl(path.c_str(), 0), 0);
    EXPECT_EQ(lang_lookup_name("it"), CT_LANG_ITALIAN);
    // The fixed records are gone as well now, so what runs next relies on the fixture's reset to
    // bring them back.
    EXPECT_EQ(lang_lookup_name("french"), -1);
}

TEST_F(Lang, ExtensionFileThatCannotBeOpened) {
    CapturedOutput out;
    // A null path has a result of its own, 100, apart from the -1 for a file that cannot be
    // opened.
    EXPECT_EQ(langLoadExtTbl(nullptr, 1), 100);
    EXPECT_EQ(langLoadExtTbl("kdx_i18n.res", 1), -1);  // no KDX_DIRECTORY: no message
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(langLoadExtTbl("/nonexistent/site.res", 1), -1);
    EXPECT_EQ(out.take(),
              "\nlangLoadExtTbl: File \"/nonexistent/site.res\" could not be opened.\n");
    setenv("KDX_DIRECTORY", "/nonexistent", 1);
    // With the variable set, the same failure is reported, but the message names the bare file and
    // not the full path that was tried.
    EXPECT_EQ(lang_load_default_ext(1), -1);
    EXPECT_EQ(out.take(), "\nlangLoadExtTbl: File \"kdx_i18n.res\" could not be opened.\n");
}

TEST_F(Lang, FilesOfAnotherLanguage) {
    // Korean is the one locale the double will take, which is what makes the Japanese file further
    // down fail.
    gAccepted = {"korean"};
    lang_set_current(CT_LANG_ENGLISH);
    // An English session gives way to the file's language. The result 1 reports the switch, and
    // the locale is changed in the same two steps as in detection.
    EXPECT_EQ(lang_check_file_load(CT_LANG_KOREAN), 1);  // English session, Korean file
    EXPECT_EQ(lang_get_current(), CT_LANG_KOREAN);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"ALL:korean", "NUM:C"}));

    lang_set_current(CT_LANG_GERMAN);
    CapturedOutput out;
    // Between two non-English languages the session wins: the result is 0, the language stays and
    // a warning is printed.
    EXPECT_EQ(lang_check_file_load(CT_LANG_KOREAN), 0);  // German session keeps German
    EXPECT_EQ(lang_get_current(), CT_LANG_GERMAN);
    EXPECT_EQ(out.take(),
              "Warning:: Loading a non-english file into another non-english "
              "session\nData integrity is not guaranteed\n");
    EXPECT_EQ(lang_check_file_load(CT_LANG_GERMAN), 0);
    // Neither a file of the session's own language nor one with an unknown number warns, as the
    // empty output after both calls shows.
    EXPECT_EQ(lang_check_file_load(kNoSuchLanguage), 0);  // unknown: taken as the session's
    EXPECT_EQ(out.take(), "");

    // Saving records the language the file is marked with.
    EXPECT_EQ(lang_get_preset(), -1);
    EXPECT_EQ(lang_check_file_save(CT_LANG_FRENCH), 0);
    EXPECT_EQ(out.take(),
              "Warning:: A non-english file is saved under a non-english "
              "session\nData integrity is not guaranteed\n");
    EXPECT_EQ(lang_get_preset(), CT_LANG_GERMAN);  // keep-session: the session's language
    // The setter returns the previous value, so the 1 shows that keeping the session is the
    // default. With it off, a French file stays marked French, while an English file saved in a
    // German session is marked German.
    EXPECT_EQ(lang_set_keep_session(0), 1);
    lang_check_file_save(CT_LANG_FRENCH);
    EXPECT_EQ(lang_get_preset(), CT_LANG_FRENCH);
    lang_check_file_save(CT_LANG_ENGLISH);
    EXPECT_EQ(lang_get_preset(), CT_LANG_GERMAN);

    // English session, a refused multibyte locale: the C locale again.
    lang_set_current(CT_LANG_ENGLISH);
    // Drops the calls made so far, so that the list below belongs to this one load.
    gCalls.clear();
    // The double refuses "japanese", so the load tries it, goes back to "C" and returns 0 with the
    // session still English.
    EXPECT_EQ(lang_check_file_load(CT_LANG_JAPANESE), 0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"ALL:japanese", "ALL:C"}));
    EXPECT_EQ(lang_get_current(), CT_LANG_ENGLISH);
    EXPECT_EQ(lang_switch_c_locale(CT_LANG_GENERIC_MB), 1);
    EXPECT_EQ(lang_switch_c_locale(CT_LANG_FRENCH), 0);
}

// ===========================================================================
// 5. Generic sessions, guarded globals and small settings
// ===========================================================================

TEST_F(Lang, CustomTextDirectoryOfGenericSessions) {
    char dir[32] = "";
    setenv("CUSTOM_LOCALE_TEXT_DIR", "site_text", 1);
    lang_set_current(CT_LANG_FRENCH);
    // The variable is set, but a session in a known language does not use it.
    EXPECT_EQ(lang_custom_text_dir(dir), 0);
    lang_set_current(CT_LANG_GENERIC_SB);
    EXPECT_EQ(lang_custom_text_dir(dir), 1);
    EXPECT_STREQ(dir, "site_text");
    // Thirty-two characters leave no room for the terminator in a buffer of 32, so the text is
    // refused and not cut.
    setenv("CUSTOM_LOCALE_TEXT_DIR", std::string(32, 'd').c_str(), 1);
    EXPECT_EQ(lang_custom_text_dir(dir), 0);
}

TEST_F(Lang, GuardedGlobalsReportWritesWhileGuarded) {
    set_run_mode(1958);
    // Error reports have to be on for the guard to say anything, and crash mode off because the
    // test needs the report to return so that it can read the text.
    dbg_err_set_enabled(1);
    dbg_err_set_crash_mode(0);
    CapturedOutput out;
    lang_set_current(CT_LANG_FRENCH);
    EXPECT_EQ(out.take(), "");
    lang_guard_language();
    lang_guard_is_japanese();
    // One call writes two globals, the language and the Japanese flag, so with both guarded two
    // reports are expected. The value returned is the language before the write.
    EXPECT_EQ(lang_set_current(CT_LANG_JAPANESE), CT_LANG_FRENCH);
    const std::string printed = out.take();
    EXPECT_NE(printed.find("AbortIfInMTSafeSet:  The program uses static/global data (language) "
                           "in an unproper way"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("(lang_is_japanese)"), std::string::npos);
    EXPECT_EQ(lang_get_current(), CT_LANG_JAPANESE);  // the write happened all the same
    lang_unguard_language();
    lang_unguard_is_japanese();
    lang_set_current(CT_LANG_GERMAN);
    EXPECT_EQ(out.take(), "");
    lang_guard_preset_flag();
    // A guarded global is known by its name as text, and the spelling has to match exactly: the
    // flag below is found as "_locale_determined_", with the underscores.
    EXPECT_EQ(IsInMTSafeSet("preset_flag"), 1);
    lang_unguard_preset_flag();
    lang_guard_locale_determined();
    lang_guard_generic_mb_checked();
    lang_guard_generic_mb();
    // Each answer is 0 or 1, so a sum of 3 shows that all three are guarded.
    EXPECT_EQ(IsInMTSafeSet("_locale_determined_") + IsInMTSafeSet("generic_mb_checked") +
                  IsInMTSafeSet("generic_mb"),
              3);
    lang_unguard_locale_determined();
    lang_unguard_generic_mb_checked();
    lang_unguard_generic_mb();
    EXPECT_EQ(IsInMTSafeSet("generic_mb"), 0);
    // Put back because the run mode outlives the test.
    set_run_mode(0);
}

TEST_F(Lang, SmallSettings) {
    EXPECT_EQ(lang_get_numeric_c(), 1);
    // Has to come before the first detection, since that is where LC_NUMERIC would be set. The
    // call list below then lacks the "NUM:C" that ends every row of the detection table.
    lang_clear_numeric_c();
    EXPECT_EQ(lang_get_numeric_c(), 0);
    setenv("LANG", "C", 1);
    lang_get_current();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"ALL:C"}));  // LC_NUMERIC left alone
    // The setter returns the value before it, -1 for none recorded.
    EXPECT_EQ(lang_set_preset(CT_LANG_ITALIAN), -1);
    EXPECT_EQ(lang_get_preset(), CT_LANG_ITALIAN);
    EXPECT_EQ(lang_get_keep_session(), 1);
    EXPECT_EQ(lang_is_generic(CT_LANG_GENERIC_MB) + lang_is_generic(CT_LANG_GENERIC_SB) +
                  lang_is_generic(CT_LANG_ENGLISH),
              2);
}
