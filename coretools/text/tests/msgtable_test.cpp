// The adapter's catalogue table: every message identifier that the adapter,
// the workspace layer and the container name in their sources has a message, and the
// catalogue written at build time lists one numbered file per file number.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// The numbers of 8 to 10 decimal digits standing alone in a source text.
std::vector<unsigned long long> decimalNumbers(const std::string& text) {
    std::vector<unsigned long long> out;
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])) || (i && word(text[i - 1]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end - i >= 8 && end - i <= 10 && (end == text.size() || !word(text[end])))
            out.push_back(std::stoull(text.substr(i, end - i)));
        i = end;
    }
    return out;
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

namespace {

// Each message identifier named in a source has a message; answers how many
// were named.
int checkIdentifiers(const std::set<unsigned long long>& ids, const fs::path& path) {
    int named = 0;
    for (const unsigned long long n : decimalNumbers(readAll(path))) {
        if (!looksLikeIdentifier(n))
            continue;
        ++named;
        EXPECT_TRUE(ids.count(n)) << n << " named in " << path << " has no message";
    }
    return named;
}

}  // namespace

TEST(MsgTable, EveryIdentifierOfTheAdapterAndTheWorkspaceLayerHasAMessage) {
    const auto ids = tableIdentifiers();
    ASSERT_GE(ids.size(), 38u);
    int named = 0;
    for (const char* folder : {"adapter", "wld", "coretools/ugc"}) {
        for (const auto& entry :
             fs::recursive_directory_iterator(fs::path(MHVX_SOURCE_DIR) / folder)) {
            const auto ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".inc"))
                continue;
            named += checkIdentifiers(ids, entry.path());
        }
    }
    // The directory browser's sources in the text services (not their tests,
    // whose catalogues are made per test).
    int browser = 0;
    for (const char* source :
         {"coretools/text/splitpaths.cpp", "coretools/text/pathforms.cpp",
          "coretools/text/folderlists.cpp", "coretools/text/printfile.cpp",
          "coretools/text/browsermethods.cpp", "coretools/text/dirresults.cpp",
          "coretools/include/coretools/folderbrowse.h", "coretools/include/coretools/printfile.h",
          "coretools/include/coretools/browserloc.h", "coretools/include/coretools/dirresults.h"}) {
        const fs::path path = fs::path(MHVX_SOURCE_DIR) / source;
        ASSERT_TRUE(fs::is_regular_file(path)) << path;
        browser += checkIdentifiers(ids, path);
    }
    EXPECT_GE(browser, 8);
    EXPECT_GT(named, 40);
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
