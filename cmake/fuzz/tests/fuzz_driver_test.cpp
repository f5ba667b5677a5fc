// The shared fuzz runner (<name>_run) as a user runs it: named inputs it
// cannot read end the run naming them, and an entry that changes the current
// folder (where libFuzzer would read its corpus and write its findings) ends
// the run.

#include "childprocess.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

ChildResult runProbe(const std::string& folder, const std::vector<std::string>& inputs) {
    std::vector<std::string> args = {FUZZ_DRIVER_PROBE, "0"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    ChildOptions options;
    options.cwd = folder;
    options.stderrToOut = true;
    return runChildProcess(args, options);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Unreadable {
    const char* what;
    const char* name;  // relative to the run's folder
};

TEST(FuzzDriver, AnInputItCannotReadEndsTheRunNamingIt) {
    const Unreadable rows[] = {
        {"a folder", "corpus"},
        {"the run's own folder", "."},
        {"a missing file", "absent"},
        {"a file in a missing folder", "absent/input"},
    };
    for (const Unreadable& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::filesystem::create_directory(dir / "corpus");
        writeFile(dir.file("corpus/seed"), "seed");
        const ChildResult r = runProbe(dir.path(), {"corpus/seed", row.name});
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("cannot read ") + row.name + "\n");
    }
}

TEST(FuzzDriver, AnEntryThatChangesTheCurrentFolderEndsTheRun) {
    TempDir dir;
    writeFile(dir / "stay", "stay");
    writeFile(dir / "move", "chdir");
    // Names relative to the run's folder, the way libFuzzer reads them.
    const ChildResult kept = runProbe(dir.path(), {"stay", "stay"});
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.out, "1 inputs run\n");
    const ChildResult moved = runProbe(dir.path(), {"stay", "move", "stay"});
    EXPECT_FALSE(moved.signalled);
    EXPECT_EQ(moved.status, 1);
    EXPECT_EQ(moved.out, "the entry changed the current folder from " +
                             std::filesystem::canonical(dir.path()).string() + " to /\n");
}

}  // namespace
