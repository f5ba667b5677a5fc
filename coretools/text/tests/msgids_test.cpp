// The catalogue's identifiers by name: the header the build writes holds one
// constant per identifier of the adapter's table, with the table's value; the
// message files are the same with and without the names; the generator
// refuses a table whose names are missing or repeated.

#include <coretools/msgids.h>

#include "oracle.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string idsReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The generator over a table; answers its exit status.
int idsGenerate(const std::string& table, const std::string& out, const std::string& names) {
    std::vector<std::string> args = {
        MHVX_PYTHON, MHVX_MSGCAT_GENERATOR, "--table", table, "--out", out, "--index", "q7mhvx.ndx",
        "--version", MHVX_KDX_VERSION_TEXT};
    if (!names.empty()) {
        args.push_back("--names");
        args.push_back(names);
    }
    return runProgram(args).status;
}

}  // namespace

TEST(MsgIds, TheHeaderNamesEveryIdentifierOfTheTableWithItsValue) {
    std::map<std::string, long long> table;
    std::istringstream lines(idsReadFile(MHVX_MSGCAT_TABLE));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#' || line[0] == '@' || line[0] == '"')
            continue;
        std::istringstream fields(line);
        long long id = 0;
        std::string cls, name;
        fields >> id >> cls >> name;
        EXPECT_TRUE(table.emplace(name, id).second) << name << " twice";
    }
    ASSERT_GE(table.size(), 38u);

    std::map<std::string, long long> header;
    const std::regex constant(R"(inline constexpr Id (\w+)\{(\d+)\};)");
    const std::string text = idsReadFile(fs::path(MHVX_MSGCAT_INCLUDE) / "coretools" / "msgids.h");
    for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it)
        header.emplace((*it)[1].str(), std::stoll((*it)[2].str()));
    EXPECT_EQ(header, table);
    // The compiled names are the header's.
    EXPECT_EQ(msgid::kConnectionLost, header.at("kConnectionLost"));
    EXPECT_EQ(msgid::kInstanceNamesUnreadable, header.at("kInstanceNamesUnreadable"));
}

TEST(MsgIds, TheMessageFilesAreTheSameWithoutTheNames) {
    // The table without its name column, as it was before the names.
    std::ostringstream unnamed;
    std::istringstream lines(idsReadFile(MHVX_MSGCAT_TABLE));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            std::istringstream fields(line);
            std::string id, cls, name, rest;
            fields >> id >> cls >> name;
            std::getline(fields, rest);
            line = id + " " + cls + rest;
        }
        unnamed << line << '\n';
    }
    TempDir dir;
    std::ofstream(dir / "table") << unnamed.str();
    ASSERT_EQ(idsGenerate(dir / "table", dir / "out", ""), 0);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(MHVX_MSGCAT_DIR)) {
        const fs::path other = fs::path(dir / "out") / entry.path().filename();
        ASSERT_TRUE(fs::is_regular_file(other)) << other;
        EXPECT_EQ(idsReadFile(entry.path()), idsReadFile(other)) << entry.path().filename();
        ++files;
    }
    EXPECT_GE(files, 2);
}

TEST(MsgIds, TheGeneratorRefusesMissingAndRepeatedNames) {
    struct Case {
        const char* table;
        int status;
    };
    const Case cases[] = {
        {"89407491 D kConnectionLost Connection with %0w lost.\n", 0},
        // The name left out: the text's first word is not a name.
        {"89407491 D Connection with %0w lost.\n", 1},
        {"89407491 D kLost Lost.\n89407492 D kLost Failed.\n", 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::ofstream(dir / "table") << c.table;
        EXPECT_EQ(idsGenerate(dir / "table", dir / "out", dir / "msgids.h"), c.status) << c.table;
        EXPECT_EQ(fs::exists(dir / "msgids.h"), c.status == 0) << c.table;
    }
}
