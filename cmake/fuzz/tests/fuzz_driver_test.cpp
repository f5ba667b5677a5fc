// The shared fuzz runner (<name>_run) as a user runs it: named inputs it
// cannot read end the run naming them, a named folder is run as its files
// (a missing one named with a closing '/' as none),
// the count alone bounds a run unless a time budget is asked for, and an
// entry that changes the current folder (where libFuzzer would read its
// corpus and write its findings) ends the run.

#include "childprocess.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The probe run in `folder` with `count` mutations and the named inputs;
// `env` ("NAME=value" words) set for it.
ChildResult runProbe(const std::string& folder, const std::vector<std::string>& inputs,
                     const std::vector<std::string>& env = {}, const char* count = "0") {
    std::vector<std::string> args = {"/usr/bin/env"};
    args.insert(args.end(), env.begin(), env.end());
    args.push_back(FUZZ_DRIVER_PROBE);
    args.push_back(count);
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
        {"a missing file", "absent"},
        {"a file in a missing folder", "absent/input"},
        {"a file named as a folder", "corpus/seed/"},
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

// A folder named with a closing '/' (as the tests name an entry's found/
// folder, which exists only once a finding is kept): a missing one holds
// no input, a present one runs its files.
TEST(FuzzDriver, AMissingFolderNamedAsOneHoldsNoInput) {
    struct Row {
        const char* what;
        const char* name;
        bool made;
        const char* out;
        const char* log;
    };
    const Row rows[] = {
        {"missing", "found/", false, "1 inputs run (0 kept, 1 seeds, 0 mutations)\n", "seed\n"},
        {"missing, in a missing folder", "absent/found/", false,
         "1 inputs run (0 kept, 1 seeds, 0 mutations)\n", "seed\n"},
        {"present", "found/", true, "2 inputs run (1 kept, 1 seeds, 0 mutations)\n",
         "kept\nseed\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        if (row.made) {
            std::filesystem::create_directory(dir / "found");
            writeFile(dir.file("found/one"), "kept");
        }
        const ChildResult r =
            runProbe(dir.path(), {row.name}, {"FUZZ_PROBE_LOG=" + dir.file("log")});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, row.out);
        std::ifstream in(dir / "log", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), row.log);
    }
}

TEST(FuzzDriver, AnEntryThatChangesTheCurrentFolderEndsTheRun) {
    TempDir dir;
    writeFile(dir / "stay", "stay");
    writeFile(dir / "move", "chdir");
    // Names relative to the run's folder, the way libFuzzer reads them.
    const ChildResult kept = runProbe(dir.path(), {"stay", "stay"});
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.out, "3 inputs run (2 kept, 1 seeds, 0 mutations)\n");
    const ChildResult moved = runProbe(dir.path(), {"stay", "move", "stay"});
    EXPECT_FALSE(moved.signalled);
    EXPECT_EQ(moved.status, 1);
    EXPECT_EQ(moved.out, "the entry changed the current folder from " +
                             std::filesystem::canonical(dir.path()).string() + " to /\n");
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FuzzDriver, AFolderRunsItsFilesInNameOrderBeforeTheSeeds) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("found/inner"));
    writeFile(dir.file("found/b"), "second");
    writeFile(dir.file("found/a"), "first");
    writeFile(dir.file("found/inner/c"), "not run");
    writeFile(dir.file("lone"), "lone");
    const ChildResult r =
        runProbe(dir.path(), {"found", "lone"}, {"FUZZ_PROBE_LOG=" + dir.file("log")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "4 inputs run (3 kept, 1 seeds, 0 mutations)\n");
    EXPECT_EQ(readFile(dir / "log"), "first\nsecond\nlone\nseed\n");
}

TEST(FuzzDriver, TheCountAloneBoundsARunUnlessATimeBudgetIsAsked) {
    TempDir dir;
    // Unset or not positive: every mutation asked for runs, whatever the
    // time it takes.
    for (const char* unbounded : {"", "FUZZ_RUN_SECONDS=0", "FUZZ_RUN_SECONDS=x"}) {
        SCOPED_TRACE(unbounded);
        std::vector<std::string> env = {"-u", "FUZZ_RUN_SECONDS"};
        if (*unbounded)
            env = {unbounded};
        const ChildResult r = runProbe(dir.path(), {}, env, "2000");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "2001 inputs run (0 kept, 1 seeds, 2000 mutations)\n");
    }
    // A budget spent at once ends the run at its first look at the clock,
    // and the run says so.
    const ChildResult cut = runProbe(dir.path(), {}, {"FUZZ_RUN_SECONDS=0.000000001"}, "2000");
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.out,
              "stopped by FUZZ_RUN_SECONDS after 15 of 2000 inputs\n"
              "16 inputs run (0 kept, 1 seeds, 15 mutations)\n");
}

}  // namespace
