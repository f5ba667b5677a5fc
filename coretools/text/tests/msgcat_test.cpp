// The adapter's door end to end: msg_init_catalogue on a catalogue that the
// generator writes into a temporary product home, the directory from the
// argument or the environment, the directory variables it sets, and
// msg_id_to_xstring's texts, cuts and empty answers.

#include "coretools/msgcat.h"
#include "coretools/dirvars.h"
#include "coretools/lang.h"
#include "coretools/pfa.h"

#include "oracle.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// The parts sit in one int without overlap while the number stays below 4096 and the class letter
// fits eight bits. For example id(3, 'E', 1) is 0x300000 | 0x45000 | 1 = 0x345001.
constexpr int id(int file, char msgClass, int number) {
    return (file << 20) | (msgClass << 12) | number;
}

constexpr int kCatOpen = id(3, 'E', 1);
constexpr int kLong = id(3, 'E', 2);
constexpr int kTwo = id(3, 'I', 3);
constexpr int kBroken = id(3, 'I', 4);
// No table line carries this identifier, so a look-up of it finds no message.
constexpr int kAbsent = id(3, 'I', 9);

// The fixture's folder and the tests' expected paths both come from here, so they agree whatever
// language is current. An unknown language gives an empty last path part.
std::string languageName() {
    const lang_locale_entry* language = lang_find_entry(lang_get_current());
    return language ? language->name : "";
}

// A null pointer gives an empty string. Each unit outside ASCII becomes '?', so it shows up as a
// mismatch instead of vanishing.
std::string asciiText(const wchar16* s) {
    std::string out;
    for (; s && *s; ++s)
        out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
    return out;
}

// An existing folder is kept as its full Windows name.
std::string windowsFolder(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path + "\\";
}

// Each test gets its own product home with a generated catalogue, runs inside it, and starts with
// both directory variables unset. The tests call msg_init_catalogue themselves, after arranging
// the environment.
class AdapterDoor : public ::testing::Test {
protected:
    void SetUp() override {
        // The old values are kept first, with nullopt for a variable that was not set, so that
        // TearDown can tell unset from empty.
        for (const char* name : {"KDX_DIRECTORY", "ZERITH_HVX_HOME"}) {
            if (const char* v = std::getenv(name))
                mKept.emplace_back(name, std::optional<std::string>(v));
            else
                mKept.emplace_back(name, std::nullopt);
            unsetenv(name);
        }
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        mOldCwd = cwd;
        ASSERT_EQ(chdir(mHome.path().c_str()), 0);  // where "msgerror.txt" goes
        pfa_set_cur_dir_low(nullptr);
        const std::string text = mHome / ("text/" + languageName());
        fs::create_directories(text);
        // The stream is a temporary, so the table is flushed and closed at the end of this
        // statement, before the generator reads it. The 1500 characters test the cut, and "% d"
        // has no position digit after the percent sign.
        std::ofstream(mHome / "table") << kCatOpen << " E Cannot open %0w|||Check the path\n"
                                       << kLong << " E " << std::string(1500, 'x') << "\n"
                                       << kTwo << " I %1w before %0w, %2d times\n"
                                       << kBroken << " I 100% done\n";
        const OracleResult made =
            runProgram({MHVX_PYTHON, MHVX_MSGCAT_GENERATOR, "--table", mHome / "table", "--out",
                        text, "--index", "q7mhvx.ndx", "--version", MHVX_KDX_VERSION_TEXT});
        // A failed generator run stops the test here with the program's output, instead of as
        // puzzling empty texts later.
        ASSERT_EQ(made.status, 0) << made.out;
    }
    // The members are destroyed after TearDown, so the process has left the temporary folder
    // before mHome goes.
    void TearDown() override {
        EXPECT_EQ(chdir(mOldCwd.c_str()), 0);
        pfa_set_cur_dir_low(nullptr);
        // The restore is needed even for tests that set nothing, because msg_init_catalogue itself
        // writes KDX_DIRECTORY.
        for (const auto& [name, value] : mKept) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    // One argument is passed, so this suits only texts that use nothing beyond %0w. Null comes
    // back as "<null>", which keeps it apart from an empty message.
    std::string text(int message) {
        xstring out;
        msg_id_to_xstring(&out, message, u"a.prt");
        return out.isNull() ? "<null>" : out.str();
    }

    TempDir mHome;
    std::string mOldCwd;
    std::vector<std::pair<std::string, std::optional<std::string>>> mKept;
};

TEST_F(AdapterDoor, TheDirectoryArgumentSetsTheEnvironmentAndTheTextFolders) {
    // The argument has to win over this value and replace it.
    setenv("KDX_DIRECTORY", "/elsewhere", 1);
    msg_init_catalogue(xstring("q7mhvx.ndx"), xstring(mHome.path().c_str()));
    EXPECT_STREQ(std::getenv("KDX_DIRECTORY"), mHome.path().c_str());
    EXPECT_EQ(asciiText(kdx_dirvar_get(u"KDX_TEXT_DIR")),
              windowsFolder(mHome.path() + "/text/" + languageName()));
    // The fixture does not create this folder, so the path keeps its forward slashes and gets no
    // closing separator, unlike the existing text folder above.
    EXPECT_EQ(asciiText(kdx_dirvar_get(u"VEDNTLS_LANG_DIR")),
              mHome.path() + "/kadrix/sorweltools/text/" + languageName());
    EXPECT_EQ(text(kCatOpen), "Cannot open a.prt");
    xstring out;
    const int three = 3;
    // Numbers are passed by address, and the returned pointer is the caller's own xstring. The
    // text names %1w before %0w, so the second argument comes out first.
    EXPECT_EQ(msg_id_to_xstring(&out, kTwo, u"first", u"second", &three), &out);
    EXPECT_EQ(out.str(), "second before first, 3 times");
    // 1500 characters come back as 1022; no message and a text that cannot
    // be formatted come back empty, not null.
    EXPECT_EQ(text(kLong), std::string(1022, 'x'));
    EXPECT_EQ(text(kAbsent), "");
    EXPECT_EQ(text(kBroken), "");
}

TEST_F(AdapterDoor, WithoutADirectoryTheEnvironmentGivesIt) {
    setenv("ZERITH_HVX_HOME", mHome.path().c_str(), 1);
    msg_init_catalogue(xstring("q7mhvx.ndx"), xstring());
    EXPECT_STREQ(std::getenv("KDX_DIRECTORY"), mHome.path().c_str());
    EXPECT_EQ(asciiText(kdx_dirvar_get(u"KDX_TEXT_DIR")),
              windowsFolder(mHome.path() + "/text/" + languageName()));
    EXPECT_EQ(text(kCatOpen), "Cannot open a.prt");

    // KDX_DIRECTORY comes before ZERITH_HVX_HOME.
    setenv("KDX_DIRECTORY", "/no/such/home", 1);
    // ZERITH_HVX_HOME still names the good home here, so only the precedence of KDX_DIRECTORY
    // explains the result. That folder does not exist, so its path stays in the slash form.
    msg_init_catalogue(xstring("q7mhvx.ndx"), xstring());
    EXPECT_STREQ(std::getenv("KDX_DIRECTORY"), "/no/such/home");
    EXPECT_EQ(asciiText(kdx_dirvar_get(u"KDX_TEXT_DIR")), "/no/such/home/text/" + languageName());
}

TEST_F(AdapterDoor, NoDirectoryAtAllIsReportedAndTheProcessGoesOn) {
    msg_init_catalogue(xstring("q7mhvx.ndx"), xstring());
    const char* directory = std::getenv("KDX_DIRECTORY");
    // The variable must have been set to an empty value; SetUp had removed it.
    ASSERT_NE(directory, nullptr);
    EXPECT_STREQ(directory, "");
    EXPECT_EQ(text(kAbsent), "");
}

TEST(AdapterDoorDeathTest, BeforeTheCatalogueOpensMessagesAreEmpty) {
    // This style runs the test binary afresh for the child, so a catalogue opened by an earlier
    // test is not open there. Exit code 2 means the folder change failed, 1 a wrong answer. The
    // text starts as "unchanged" to show that the call empties it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TempDir folder;  // for the error file
            if (chdir(folder.path().c_str()) != 0)
                std::exit(2);
            xstring out("unchanged");
            msg_id_to_xstring(&out, kCatOpen, u"a.prt");
            std::exit(!out.isNull() && out.str().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
