// The adapter's catalogue table: every message identifier that the adapter
// and the workspace layer name in their sources has a message, and the
// catalogue written at build time lists one numbered file per file number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A message identifier: a decimal number whose class byte is a class letter.
bool looksLikeIdentifier(unsigned long long n) {
    if (n > 0xFFFFFFFFull)
        return false;
    const char cls = static_cast<char>(n >> 12 & 0xFF);
    return std::string("PIWECDLQ").find(cls) != std::string::npos;
}

std::set<unsigned long long> tableIdentifiers() {
    std::set<unsigned long long> ids;
    std::istringstream lines(readAll(MHVX_MSGCAT_TABLE));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#' || line[0] == '@' || line[0] == '"')
            continue;
        ids.insert(std::stoull(line));
    }
    return ids;
}

}  // namespace

TEST(MsgTable, EveryIdentifierOfTheAdapterAndTheWorkspaceLayerHasAMessage) {
    const auto ids = tableIdentifiers();
    ASSERT_GE(ids.size(), 38u);  // the identifiers of the interim catalogue
    const std::regex number(R"(\b[0-9]{8,10}\b)");
    int named = 0;
    for (const char* folder : {"adapter", "wld"}) {
        for (const auto& entry :
             fs::recursive_directory_iterator(fs::path(MHVX_SOURCE_DIR) / folder)) {
            const auto ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".inc"))
                continue;
            const std::string text = readAll(entry.path());
            for (std::sregex_iterator m(text.begin(), text.end(), number), end; m != end; ++m) {
                const unsigned long long n = std::stoull(m->str());
                if (!looksLikeIdentifier(n))
                    continue;
                ++named;
                EXPECT_TRUE(ids.count(n)) << n << " named in " << entry.path() << " has no message";
            }
        }
    }
    EXPECT_GT(named, 40);
}

TEST(MsgTable, HoldsEveryIdentifierOfTheInterimCatalogue) {
    const auto ids = tableIdentifiers();
    std::istringstream lines(
        readAll(fs::path(MHVX_SOURCE_DIR) / "coretools/text/interim_msgcat.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') {
            EXPECT_TRUE(ids.count(std::stoull(line))) << line;
        }
    }
}

TEST(MsgTable, TheBuildWritesTheIndexAndANumberedFilePerFileNumber) {
    std::set<std::string> expected;
    for (const auto id : tableIdentifiers())
        expected.insert("q7mhvx" + std::to_string(id >> 20) + ".msg");
    std::set<std::string> listed;
    std::istringstream lines(readAll(fs::path(MHVX_MSGCAT_DIR) / "q7mhvx.ndx"));
    for (std::string line; std::getline(lines, line);) {
        listed.insert(line);
        EXPECT_EQ(readAll(fs::path(MHVX_MSGCAT_DIR) / line).substr(0, 9), "#ID-based") << line;
    }
    EXPECT_EQ(listed, expected);
}
