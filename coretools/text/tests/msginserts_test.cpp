// Catalogue texts are data: a text that names more inserts than the caller
// passed never reads past them (the position answers as a missing insert,
// and the door gives the empty text), in every insert kind; and a stray
// catalogue in the host's working folder never replaces the installed one.

#include "coretools/lang.h"
#include "coretools/msgcat.h"
#include "coretools/pfa.h"
#include "coretools/report.h"

#include "oracle.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int insertId(int file, char msgClass, int number) {
    return (file << 20) | (msgClass << 12) | number;
}

std::string insertsLanguageName() {
    const lang_locale_entry* language = lang_find_entry(lang_get_current());
    return language ? language->name : "";
}

// Writes the catalogue of `table` as "q7mhvx.ndx" with its files into `folder`.
void generate(const std::string& table, const std::string& folder, const TempDir& scratch) {
    fs::create_directories(folder);
    const std::string tableFile = scratch / "table";
    std::ofstream(tableFile) << table;
    const OracleResult made =
        runProgram({MHVX_PYTHON, MHVX_MSGCAT_GENERATOR, "--table", tableFile, "--out", folder,
                    "--index", "q7mhvx.ndx", "--version", MHVX_KDX_VERSION_TEXT});
    ASSERT_EQ(made.status, 0) << made.out;
}

class Inserts : public ::testing::Test {
protected:
    void SetUp() override {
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
        ASSERT_EQ(chdir(mWork.path().c_str()), 0);
        pfa_set_cur_dir_low(nullptr);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(mOldCwd.c_str()), 0);
        pfa_set_cur_dir_low(nullptr);
        for (const auto& [name, value] : mKept) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    std::string textFolder() const { return mHome / ("text/" + insertsLanguageName()); }

    TempDir mHome;  // the product home
    TempDir mWork;  // the host's working folder
    std::string mOldCwd;
    std::vector<std::pair<std::string, std::optional<std::string>>> mKept;
};

constexpr const char* kKinds = "dfegsSWw";
constexpr int kKindCount = 8;

int message(int kind, int position) { return insertId(5, 'I', 1 + kind * 10 + position); }

struct Values {
    int number = 7;
    double real = 2.5;
    const char* narrow = "n";
    const char* key = "no_such_key";
    const char16_t* wideKey = u"no_such_wide_key";
    const char16_t* wide = u"w";
};

// The door called with `count` inserts, each the value of the kind.
template <class T, std::size_t... I>
std::string callWith(int msg, T value, std::index_sequence<I...>) {
    xstring out("unchanged");
    msg_id_to_xstring(&out, msg, ((void)I, value)...);
    return out.isNull() ? "<null>" : out.str();
}

template <class T>
std::string call(int msg, T value, int count) {
    using Fn = std::string (*)(int, T);
    static const std::array<Fn, 10> byCount = {
        +[](int m, T v) { return callWith(m, v, std::make_index_sequence<0>{}); },
        +[](int m, T v) { return callWith(m, v, std::make_index_sequence<1>{}); },
        +[](int m, T v) { return callWith(m, v, std::make_index_sequence<2>{}); },
        +[](int m, T v) { return callWith(m, v, std::make_index_sequence<3>{}); },
        +[](int m, T v) { return callWith(m, v, std::make_index_sequence<4>{}); },
        +[](int m, T v) { return callWith(m, v, std::make_index_sequence<5>{}); },
        +[](int m, T v) { return callWith(m, v, std::make_index_sequence<6>{}); },
        +[](int m, T v) { return callWith(m, v, std::make_index_sequence<7>{}); },
        +[](int m, T v) { return callWith(m, v, std::make_index_sequence<8>{}); },
        +[](int m, T v) { return callWith(m, v, std::make_index_sequence<9>{}); },
    };
    return byCount[static_cast<std::size_t>(count)](msg, value);
}

TEST_F(Inserts, APositionPastTheInsertsPassedIsAMissingInsert) {
    std::ostringstream table;
    for (int kind = 0; kind < kKindCount; ++kind)
        for (int position = 0; position < 10; ++position)
            table << message(kind, position) << " I <%" << position << kKinds[kind] << ">\n";
    table << insertId(5, 'E', 200) << " E Connection with %0w lost (%3w).\n";
    generate(table.str(), textFolder(), mWork);
    msg_init_catalogue(xstring("q7mhvx.ndx"), xstring(mHome.path().c_str()));

    const Values v;
    const char* expected[kKindCount] = {"<7>", "<2.5000>",      "<2.5000e+000>",      "<2.5>",
                                        "<n>", "<no_such_key>", "<no_such_wide_key>", "<w>"};
    for (int kind = 0; kind < kKindCount; ++kind)
        for (int position = 0; position < 10; ++position)
            for (int count = 0; count < 10; ++count) {
                const int msg = message(kind, position);
                std::string got;
                switch (kKinds[kind]) {
                    case 'd':
                        got = call(msg, &v.number, count);
                        break;
                    case 'f':
                    case 'e':
                    case 'g':
                        got = call(msg, &v.real, count);
                        break;
                    case 's':
                        got = call(msg, v.narrow, count);
                        break;
                    case 'S':
                        got = call(msg, v.key, count);
                        break;
                    case 'W':
                        got = call(msg, v.wideKey, count);
                        break;
                    default:
                        got = call(msg, v.wide, count);
                        break;
                }
                EXPECT_EQ(got, position < count ? expected[kind] : "")
                    << "%" << position << kKinds[kind] << " with " << count << " inserts";
            }

    // The adapter's own call: one insert for a text that names a fourth.
    xstring out("unchanged");
    msg_id_to_xstring(&out, insertId(5, 'E', 200), u"NX");
    EXPECT_EQ(out.str(), "");
    msg_id_to_xstring(&out, insertId(5, 'E', 200), u"NX", u"1", u"2", u"timeout");
    EXPECT_EQ(out.str(), "Connection with NX lost (timeout).");
}

// Each directive letter, plain and with a format, against one insert of
// each kind the callers pass: a directive of the insert's kind formats it,
// any other formats as a missing insert (the empty text), never reading the
// insert as another type.
TEST_F(Inserts, ADirectiveOfAnotherKindThanItsInsertIsAMissingInsert) {
    struct Letter {
        const char* directive;
        char kind;  // of the insert it reads
        const char* formatted;
    };
    const Letter letters[] = {
        {"%0d", 'd', "<7>"},       {"%0(3)d", 'd', "<  7>"},      {"%0f", 'f', "<2.5000>"},
        {"%0(.1)f", 'f', "<2.5>"}, {"%0e", 'f', "<2.5000e+000>"}, {"%0g", 'f', "<2.5>"},
        {"%0s", 's', "<n>"},       {"%0(3)s", 's', "<  n>"},      {"%0S", 's', "<n>"},
        {"%0W", 'w', "<w>"},       {"%0w", 'w', "<w>"},
    };
    std::ostringstream table;
    for (std::size_t i = 0; i < std::size(letters); ++i)
        table << insertId(6, 'I', static_cast<int>(i)) << " I <" << letters[i].directive << ">\n";
    generate(table.str(), textFolder(), mWork);
    msg_init_catalogue(xstring("q7mhvx.ndx"), xstring(mHome.path().c_str()));

    const int number = 7;
    const double real = 2.5;
    const char* narrow = "n";
    const char16_t* wide = u"w";
    for (std::size_t i = 0; i < std::size(letters); ++i) {
        const int msg = insertId(6, 'I', static_cast<int>(i));
        const std::pair<char, std::string> got[] = {
            {'d', call(msg, &number, 1)},
            {'f', call(msg, &real, 1)},
            {'s', call(msg, narrow, 1)},
            {'w', call(msg, wide, 1)},
        };
        for (const auto& [kind, text] : got)
            EXPECT_EQ(text, kind == letters[i].kind ? letters[i].formatted : "")
                << letters[i].directive << " with an insert of kind " << kind;
    }
}

// Every public door takes the inserts' kinds: none formats inserts without
// them (the lookups below answer false where no such door is declared), and
// a wide insert is never read as a number, whatever the text's directive.
template <class Out>
constexpr bool kDoorWithoutKinds = requires(Out* out, const char16_t* wide) {
    msg_id_to_xstring_n(out, 1, 1, wide);
}
|| requires(Out* out, va_list args) { msg_id_to_xstring_nva(out, 1, 1, args); };

TEST_F(Inserts, NoDoorFormatsAWideInsertAsANumber) {
    EXPECT_FALSE(kDoorWithoutKinds<xstring>);
    const char* directives[] = {"%0f", "%0(.1)f", "%0e", "%0g", "%0d", "%0(3)d"};
    std::ostringstream table;
    for (std::size_t i = 0; i < std::size(directives); ++i)
        table << insertId(7, 'I', static_cast<int>(i)) << " I <" << directives[i] << ">\n";
    generate(table.str(), textFolder(), mWork);
    msg_init_catalogue(xstring("q7mhvx.ndx"), xstring(mHome.path().c_str()));
    // Six bytes of text where a double takes eight.
    static const char16_t wide[] = u"ab";
    for (std::size_t i = 0; i < std::size(directives); ++i) {
        const int msg = insertId(7, 'I', static_cast<int>(i));
        xstring out("unchanged");
        msg_id_to_xstring(&out, msg, wide);
        EXPECT_EQ(out.str(), "") << directives[i];
        out = xstring("unchanged");
        msg_id_to_xstring_k(&out, msg, "w", wide);
        EXPECT_EQ(out.str(), "") << directives[i];
    }
}

// The adapter's own catalogue with the display name's directive changed to
// another letter: the adapter's wide insert is never read as a double, the
// text formats as with a missing insert, and the fault is logged once.
TEST_F(Inserts, TheAdaptersCatalogueWithAnotherLetterFormatsNoInsert) {
    // The table names its messages; the fixture's generator run takes
    // identifier, class and text.
    std::ifstream in(MHVX_MSGCAT_TABLE);
    std::string table;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, cls, name, text;
        if (line.empty() || line[0] == '#' || !(fields >> id >> cls >> name))
            continue;
        std::getline(fields >> std::ws, text);
        table += id + " " + cls + " " + text + "\n";
    }
    const auto at = table.find("NX %0w");
    ASSERT_NE(at, std::string::npos);
    table.replace(at, 6, "NX %0f");
    generate(table, textFolder(), mWork);
    msg_init_catalogue(xstring("q7mhvx.ndx"), xstring(mHome.path().c_str()));

    const std::string log = mWork / "errors.log";
    set_error_log_file(log.c_str());
    set_error_log_flag(1);
    const int kNxDisplayName = 98877525, kConnectionLost = 89407491;
    xstring display("unchanged");
    msg_id_to_xstring(&display, kNxDisplayName, u"");
    EXPECT_EQ(display.str(), "");
    msg_id_to_xstring(&display, kNxDisplayName, u"");
    EXPECT_EQ(display.str(), "");
    // The other texts format as before.
    xstring lost;
    msg_id_to_xstring(&lost, kConnectionLost, u"NX");
    EXPECT_EQ(lost.str(), "Connection with NX lost.");
    set_error_log_flag(0);
    set_error_log_file("");

    std::ifstream logged(log);
    const std::string text((std::istreambuf_iterator<char>(logged)),
                           std::istreambuf_iterator<char>());
    const std::string line = "directive %0f reads another kind than its insert (a wide text)";
    const auto first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

TEST_F(Inserts, TheInstalledCatalogueComesBeforeTheWorkingFolder) {
    const int msg = insertId(5, 'E', 1);
    generate(std::to_string(msg) + " E installed %0w\n", textFolder(), mHome);
    generate(std::to_string(msg) + " E stray %0w\n", mWork.path(), mHome);
    msg_init_catalogue(xstring("q7mhvx.ndx"), xstring(mHome.path().c_str()));
    xstring out;
    msg_id_to_xstring(&out, msg, u"text");
    EXPECT_EQ(out.str(), "installed text");

    // Without an installed catalogue the working folder's is still found.
    fs::remove_all(textFolder());
    msg_init_catalogue(xstring("q7mhvx.ndx"), xstring(mHome.path().c_str()));
    msg_id_to_xstring(&out, msg, u"text");
    EXPECT_EQ(out.str(), "stray text");
}

}  // namespace
