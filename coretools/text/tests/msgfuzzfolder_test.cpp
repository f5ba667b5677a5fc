// The catalogue fuzz entries' runners leave the folder they run in as they
// found it: the catalogue writes its error file "msgerror.txt" into the
// current folder, and a fuzz run's current folder is where libFuzzer keeps
// its findings. Each runner is given an input whose load writes that file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "childprocess.h"
#include "tempdir.h"

namespace {

struct CatalogueRunner {
    const char* program;
    const char* input;  // its load reports a key without a text
};

std::set<std::string> msgFuzzFolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(CatalogueFuzzRunners, LeaveTheFolderTheyRunInAsTheyFoundIt) {
#if defined(MSGCAT_FUZZ_RUN) && defined(MSGFORMAT_FUZZ_RUN)
    const CatalogueRunner rows[] = {
        {MSGCAT_FUZZ_RUN, "\x03key one\n"},  // first byte 3: the text message file
        {MSGFORMAT_FUZZ_RUN, "key one\n"},   // the numbered file, read as a text file
    };
    for (const CatalogueRunner& row : rows) {
        SCOPED_TRACE(row.program);
        TempDir dir;
        std::ofstream(dir.file("input"), std::ios::binary) << row.input;
        ChildOptions options;
        options.cwd = dir.path();
        options.stderrToOut = true;
        const ChildResult r = runChildProcess({row.program, "0", "input"}, options);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("errors have been written to file msgerror.txt"), std::string::npos)
            << r.out;
        EXPECT_EQ(msgFuzzFolderNames(dir.path()), std::set<std::string>{"input"});
    }
#else
    GTEST_SKIP() << "the catalogue fuzz runners are not built here";
#endif
}

}  // namespace
