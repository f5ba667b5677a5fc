// Entry names as the archive holds them: blanks at either end, names of
// blanks only, wildcard characters, control codes; beside links in the target.
#include "unzip/unzip.h"

#include "uzprun.h"

#include "childrun.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Writes archives: each group of arguments is a path and its entries' names,
// groups parted by "//"; each entry's content is "entry " and its name.
const char* kMakeScript = R"PY(
import sys, zipfile
groups = [[]]
for a in sys.argv[1:]:
    if a == '//':
        groups.append([])
    else:
        groups[-1].append(a)
for g in groups:
    with zipfile.ZipFile(g[0], 'w') as z:
        for n in g[1:]:
            z.writestr(n, 'entry ' + n)
)PY";

std::string gText;

int uzpNames(std::vector<std::string> args) { return uzptest::runUnzip(std::move(args), &gText); }

std::vector<std::string> namesTreeOf(const fs::path& root) { return uzptest::pathsBelow(root); }

std::vector<unsigned long> gNameSizes;

// A callback that lets the run continue: non-zero means go on, zero stops it.
int goOn(unsigned long) { return 1; }

int record(unsigned long bytes) {
    gNameSizes.push_back(bytes);
    return 1;
}

// A test calls make once, then reset before each run, so that the archives stay while the target
// starts empty.
class UnzipNames : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(mOutside);
        fs::create_directories(mTarget);
    }
    void TearDown() override { UzpSetProgress(nullptr); }
    // Archive i of `sets` is archive(i).
    void make(const std::vector<std::vector<std::string>>& sets) {
        // Flattens the sets into one argument list, with "//" only between groups: a leading or
        // trailing one would give the script a group without a path. Two sets become archive(0),
        // its names, "//", archive(1), its names.
        std::vector<std::string> args;
        for (size_t i = 0; i < sets.size(); ++i) {
            if (i > 0)
                args.push_back("//");
            args.push_back(archive(i));
            args.insert(args.end(), sets[i].begin(), sets[i].end());
        }
        ASSERT_EQ(runPython(kMakeScript, args), 0);
    }
    std::string archive(size_t i) const { return mDir / ("names" + std::to_string(i) + ".zip"); }
    void reset() {
        // remove_all deletes a link itself and not what it points to, so a link planted by the
        // previous run goes while mOutside stays.
        fs::remove_all(mTarget);
        fs::create_directories(mTarget);
    }

    TempDir mDir;
    std::string mOutside = mDir / "outside";  // nothing may ever appear here
    std::string mTarget = mDir / "target";
};

// Each entry would pass through a link that leads outside if its name were trimmed, split at
// blanks or read as a pattern during the check. "../ lead/x.txt" and "/ lead/x.txt" reach the link
// " lead" only once their leading part is stripped, so the name has to be judged as it will be
// written.
TEST_F(UnzipNames, ANameIsCheckedWholeAgainstALinkInTheTarget) {
    struct Case {
        const char* link;  // below the target, leading outside
        const char* entry;
    } cases[] = {
        {" lead", " lead/x.txt"},  {"trail ", "trail /x.txt"}, {"  ", "  /x.txt"},
        {"[.]", "[.]/x.txt"},      {"a  b", "a  b/x.txt"},     {" lead", "../ lead/x.txt"},
        {" lead", "/ lead/x.txt"}, {"d", "d/ in/x.txt"},
    };
    std::vector<std::vector<std::string>> sets;
    for (const auto& c : cases)
        sets.push_back({"first.txt", c.entry});
    make(sets);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        for (bool progress : {false, true}) {
            reset();
            fs::create_directory_symlink(mOutside, mTarget + "/" + c.link);
            UzpSetProgress(progress ? goOn : nullptr);
            EXPECT_EQ(uzpNames({"-uoqq", archive(i), "-d", mTarget}), 2)
                << "'" << c.entry << "' progress " << progress;
            EXPECT_TRUE(fs::is_empty(mOutside)) << "'" << c.entry << "'";
            // Only the entry behind the link is refused; its neighbour is still extracted although
            // the run returns 2.
            EXPECT_TRUE(fs::exists(mTarget + "/first.txt")) << "'" << c.entry << "'";
        }
    }
}

TEST_F(UnzipNames, NamesWithBlanksAndWildcardsAreWrittenAsTheyAre) {
    // "*" and "[.]" would select other entries if taken as patterns, and "  " would vanish if
    // blanks were trimmed.
    std::vector<std::string> names{" lead.txt",    "trail.txt ",  "  ", "[.]",
                                   "in  side.txt", "sub dir/ x ", "*"};
    make({names});
    std::string pythonSizes;
    ASSERT_EQ(runPython(R"PY(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.file_size)
)PY",
                        {archive(0)}, &pythonSizes),
              0);
    for (bool progress : {false, true}) {
        reset();
        // record only appends, so sizes from an earlier run would spoil the comparison.
        gNameSizes.clear();
        UzpSetProgress(progress ? record : nullptr);
        ASSERT_EQ(uzpNames({"-uoqq", archive(0), "-d", mTarget}), 0) << progress;
        EXPECT_EQ(namesTreeOf(mTarget),
                  (std::vector<std::string>{"  ", " lead.txt", "*", "[.]", "in  side.txt",
                                            "sub dir", "sub dir/ x ", "trail.txt "}));
        // The content repeats the entry's name, which shows that each file was filled from its own
        // entry and not from another one that matched.
        for (const auto& n : names) {
            std::ifstream in(mTarget + "/" + n);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text, "entry " + n) << "'" << n << "'";
        }
        // The sizes must come once per entry and in archive order: 15 for " lead.txt" (6 for
        // "entry " plus 9), then 16 for "trail.txt ", then 8 for "  ".
        if (progress) {
            std::string sizes;
            for (auto s : gNameSizes)
                sizes += std::to_string(s) + "\n";
            EXPECT_EQ(sizes, pythonSizes);
        }
    }
}

TEST_F(UnzipNames, ANameWithAControlCodeIsRefusedEntryByEntry) {
    // A hex escape takes in every hex digit that follows; the dot after \x07 and \x7f ends it.
    const char* bads[] = {"line\nfeed.txt", "car\rriage.txt", "bell\x07.txt",
                          "del\x7f.txt",    "tab\t.txt",      "\nlead.txt"};
    std::vector<std::vector<std::string>> sets;
    // "odd^Jname.txt" holds a plain caret and a J, a common way of showing a line feed. It
    // contains no control code and has to be extracted.
    for (const char* bad : bads)
        sets.push_back({"before.txt", bad, "after.txt", "odd^Jname.txt"});
    make(sets);
    for (size_t i = 0; i < std::size(bads); ++i) {
        const char* bad = bads[i];
        for (bool progress : {false, true}) {
            reset();
            UzpSetProgress(progress ? goOn : nullptr);
            // The bad entry sits second, so finding "after.txt" shows that the run went on past
            // the refusal and still returned 2.
            EXPECT_EQ(uzpNames({"-uoqq", archive(i), "-d", mTarget}), 2) << bad;
            EXPECT_EQ(namesTreeOf(mTarget),
                      (std::vector<std::string>{"after.txt", "before.txt", "odd^Jname.txt"}))
                << bad;
        }
    }
}

TEST_F(UnzipNames, TheListingKeepsBlanksAtBothEnds) {
    make({{" lead.txt", "trail.txt ", "  "}});
    ASSERT_EQ(uzpNames({"-lqq", archive(0)}), 0);
    // The line feed in each searched text pins the end of the line: without its last blank,
    // "trail.txt " would not be found.
    for (const char* name : {"   lead.txt\n", "   trail.txt \n", "     \n"})
        EXPECT_NE(gText.find(name), std::string::npos) << "'" << name << "'\n" << gText;
}

}  // namespace
