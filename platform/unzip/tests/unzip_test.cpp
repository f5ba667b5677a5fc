/*
 * Runs unzip on archives that Python writes and checks three things: the result code, the text it
 * hands back and the files it leaves on disk. Each fixture test starts with fresh archives, passes
 * an argument vector through uzp and reads the output from gListing before the next run replaces
 * it. Expected listings and sizes come from Python's zipfile, so they don't depend on the code
 * under test. The progress callback and the MHVX_UNZIP variable outlive a single test, so whoever
 * sets them has to put them back.
 */
#include "unzip/unzip.h"

#include "uzprun.h"

#include "childrun.h"
#include "tempdir.h"
#include "winshim/env.h"
#include "zipfixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string gListing;  // text handed to the message function

// UzpAltMain with the vector "" + `args`; the output lands in gListing.
int uzp(std::vector<std::string> args) { return uzptest::runUnzip(std::move(args), &gListing); }

std::vector<std::string> treeOf(const fs::path& root) { return uzptest::pathsBelow(root); }

class UnzipStandIn : public ::testing::Test {
protected:
    // The folders come first because the script opens its archives for writing inside mArchives.
    // It stores the path of mOutside as the target of the link in link.zip.
    void SetUp() override {
        fs::create_directories(mArchives);
        fs::create_directories(mOutside);
        fs::create_directories(mTarget);
        ASSERT_EQ(runPython(kFixtureScript, {mArchives, mOutside}), 0);
    }
    // The callback is not tied to the fixture object; left set, it would also be called in the
    // tests that follow.
    void TearDown() override { UzpSetProgress(nullptr); }
    std::string zip(const std::string& name) const { return mArchives + "/" + name; }

    TempDir mDir;
    std::string mArchives = mDir / "archives";
    std::string mOutside = mDir / "outside";  // nothing may ever appear here
    // The extra "sandbox" level gives a name that climbs one folder up a place to land where a
    // test can see it.
    std::string mTarget = mDir / "sandbox/target";
};

// A dash is escaped only at the start, where it could be read as an option: "-T" changes, "x-y"
// does not. Blanks and the empty name pass through unchanged.
TEST(UnzipPattern, EscapesWildcardsBackslashAndALeadingDash) {
    struct Case {
        const char* name;
        const char* pattern;
    } cases[] = {
        {"plain.txt", "plain.txt"},       {"a*b", "a\\*b"},     {"a?b", "a\\?b"},
        {"a[1]b", "a\\[1\\]b"},           {"-T", "\\-T"},       {"x-y", "x-y"},
        {"back\\slash", "back\\\\slash"}, {"a b  c", "a b  c"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UzpPattern(c.name), c.pattern) << c.name;
}

// The names are chosen to match each other when read as wildcards: an unescaped "a*b" would also
// list "a?b", "a[1]b" and "aXb", giving a count of 4 instead of 1.
TEST_F(UnzipStandIn, EachPatternListsOnlyItsOwnEntry) {
    for (const char* name : {"a*b", "a?b", "a[1]b", "aXb", "-T", "back\\slash", "a b  c"}) {
        ASSERT_EQ(uzp({"-lqq", zip("names.zip"), UzpPattern(name)}), 0) << name;
        std::istringstream lines(gListing);
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            ++count;
            EXPECT_TRUE(line.size() > strlen(name) &&
                        line.compare(line.size() - strlen(name), std::string::npos, name) == 0)
                << line;
        }
        EXPECT_EQ(count, 1) << name << "\n" << gListing;
    }
}

TEST_F(UnzipStandIn, ListingReachesTheMessageFunctionAsUnzipWritesIt) {
    ASSERT_EQ(uzp({"-lqq", zip("good.zip")}), 0);
    std::string expected;
    ASSERT_EQ(runPython(kListScript, {zip("good.zip")}, &expected), 0);
    std::istringstream got(gListing), want(expected);
    std::string g, w;
    while (std::getline(want, w)) {
        ASSERT_TRUE(std::getline(got, g));
        std::istringstream words(g);
        std::string size, date, time;
        words >> size >> date >> time;
        // The name is cut out of the line rather than read as a word, which keeps the double blank
        // in "a b  c.txt". For one.txt the rebuilt line is "600 one.txt", as its content is 12
        // characters written 50 times.
        std::string rest = g.substr(g.find(time) + time.size());
        rest = rest.substr(rest.find_first_not_of(' '));
        EXPECT_EQ(size + " " + rest, w);
    }
    // Nothing may follow the last entry, such as a totals line.
    EXPECT_FALSE(std::getline(got, g)) << g;
}

// The columns are the expected results of testing, listing and extracting. The damaged byte in
// crc.zip gives 2 only where data is unpacked; listing reads just the directory and returns 0.
// trunc.zip has lost its second half, and with it the directory at the end, so even listing gives
// 9.
TEST_F(UnzipStandIn, ResultsByArchiveAndRun) {
    struct Case {
        const char* archive;
        std::vector<std::string> extra;
        int test, list, extract;
    } cases[] = {
        {"good.zip", {}, 0, 0, 0},
        {"crc.zip", {}, 2, 0, 2},
        {"trunc.zip", {}, 9, 9, 9},
        {"notzip.zip", {}, 9, 9, 9},
        {"missing.zip", {}, 9, 9, 9},
        {"empty.zip", {}, 0, 0, 0},
        {"good.zip", {"nomatch"}, 11, 11, 11},
        {"empty.zip", {"nomatch"}, 11, 11, 11},
    };
    for (const auto& c : cases) {
        auto run = [&](const char* option, bool target) {
            std::vector<std::string> args{option, zip(c.archive)};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            if (target) {
                fs::remove_all(mTarget);  // "-u" would skip what is there already
                args.insert(args.end(), {"-d", mTarget});
            }
            return uzp(args);
        };
        EXPECT_EQ(run("-tqq", false), c.test) << c.archive;
        EXPECT_EQ(run("-lqq", false), c.list) << c.archive;
        // Compared as a std::string, since == on two char pointers would compare addresses. The
        // check stands before the extracting run, which hands over its own output.
        if (c.archive == std::string("empty.zip")) {
            EXPECT_EQ(gListing, "");
        }
        EXPECT_EQ(run("-uoqq", true), c.extract) << c.archive;
    }
    EXPECT_TRUE(fs::is_empty(mOutside));
}

TEST_F(UnzipStandIn, DotDotAndAbsoluteNamesStayInsideTheTarget) {
    EXPECT_EQ(uzp({"-uoqq", zip("trav.zip"), "-d", mTarget}), 1);  // unzip warns as it strips
    EXPECT_EQ(treeOf(mTarget),
              (std::vector<std::string>{"abs", "abs/evil2.txt", "evil.txt", "ok.txt"}));
    // Looks one folder higher as well: "../evil.txt" written as stored would show up beside
    // "target".
    EXPECT_EQ(treeOf(mDir.path() + "/sandbox"),
              (std::vector<std::string>{"target", "target/abs", "target/abs/evil2.txt",
                                        "target/evil.txt", "target/ok.txt"}));
}

TEST_F(UnzipStandIn, NoWriteThroughALinkEntryOrALinkInTheTarget) {
    // One run: unzip makes the link only at its end.
    EXPECT_NE(uzp({"-uoqq", zip("link.zip"), "-d", mTarget}), 0);
    EXPECT_TRUE(fs::is_empty(mOutside));

    // The link entry leads out: never made, alone or with the rest.
    EXPECT_FALSE(fs::is_symlink(mTarget + "/a"));
    // Starts from an empty target again, so that what the run for "a" alone leaves behind can be
    // told from earlier output.
    fs::remove_all(mTarget);
    fs::create_directories(mTarget);
    EXPECT_EQ(uzp({"-uoqq", zip("link.zip"), "a", "-d", mTarget}), 2);
    EXPECT_TRUE(fs::is_empty(mTarget));

    // A link already in the target: the file below it is refused.
    fs::create_directory_symlink(mOutside, mTarget + "/a");
    EXPECT_EQ(uzp({"-uoqq", zip("link.zip"), "a/x.txt", "-d", mTarget}), 2);
    EXPECT_TRUE(fs::is_empty(mOutside));

    // The whole archive again, the link now in place: refused as well, also
    // entry by entry under a progress callback.
    EXPECT_EQ(uzp({"-uoqq", zip("link.zip"), "-d", mTarget}), 2);
    UzpSetProgress([](unsigned long) { return 1; });
    EXPECT_EQ(uzp({"-uoqq", zip("link.zip"), "-d", mTarget}), 2);
    EXPECT_TRUE(fs::is_empty(mOutside));
}

// Links in an archive are made only where they stay inside the target: an
// archive with links leading out (absolute, or climbing above it) is
// refused before anything is written; the entries chosen without them are
// extracted, their links made as stored.
TEST_F(UnzipStandIn, LinksLeadingOutOfTheTargetAreNeverMade) {
    // "in" and "sub/up" both resolve to one.txt inside the target. "abs" is absolute, "sub/out"
    // climbs two levels from "sub", and "a b" points at the folder above. The last one has a plain
    // target, but its own name climbs out.
    ASSERT_EQ(runPython(R"PY(
import stat, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('one.txt', '1')
    for name, target in [('in', 'one.txt'), ('sub/up', '../one.txt'), ('abs', sys.argv[2]),
                         ('sub/out', '../../outside'), ('a b', '..'), ('sub/x/../../../o', 'one.txt')]:
        i = zipfile.ZipInfo(name)
        i.create_system = 3
        i.external_attr = (stat.S_IFLNK | 0o777) << 16
        z.writestr(i, target)
)PY",
                        {zip("links.zip"), mOutside}),
              0);
    EXPECT_EQ(uzp({"-uoqq", zip("links.zip"), "-d", mTarget}), 2);
    EXPECT_TRUE(fs::is_empty(mTarget));
    EXPECT_EQ(uzp({"-uoqq", zip("links.zip"), "one.txt", "in", "sub/up", "-d", mTarget}), 0);
    std::vector<std::string> names;  // links as themselves
    // The iterator lists a link without entering it, and lexically_relative works on the text of
    // the path, so "in" is reported as "in" and not as the file it points to.
    for (auto it = fs::recursive_directory_iterator(mTarget);
         it != fs::recursive_directory_iterator(); ++it)
        names.push_back(it->path().lexically_relative(mTarget).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in", "one.txt", "sub", "sub/up"}));
    EXPECT_EQ(fs::read_symlink(mTarget + "/in"), "one.txt");
    EXPECT_EQ(fs::read_symlink(mTarget + "/sub/up"), "../one.txt");
    EXPECT_TRUE(fs::is_empty(mOutside));
}

int gCalls = 0;
std::vector<unsigned long> gSizes;

// In the first run the callback gets 600 for one.txt and goes on, then gets 6 for dir/two.txt and
// returns 0, so the run ends with 80 and not even "dir" exists. gCalls keeps counting through the
// second run (3, 4, 5), so it never equals 2 again.
TEST_F(UnzipStandIn, ProgressCallbackGetsEachSizeAndAZeroStopsThatRunOnly) {
    gCalls = 0;
    gSizes.clear();
    UzpSetProgress([](unsigned long bytes) {
        gSizes.push_back(bytes);
        return ++gCalls == 2 ? 0 : 1;
    });
    EXPECT_EQ(uzp({"-uoqq", zip("good.zip"), "-d", mTarget}), 80);
    EXPECT_EQ(treeOf(mTarget), (std::vector<std::string>{"one.txt"}));

    EXPECT_EQ(uzp({"-uoqq", zip("good.zip"), "-d", mTarget}), 0);  // the stop was for one run
    EXPECT_EQ(treeOf(mTarget),
              (std::vector<std::string>{"a b  c.txt", "dir", "dir/two.txt", "one.txt"}));
    std::string expected;
    ASSERT_EQ(runPython(kListScript, {zip("good.zip")}, &expected), 0);
    std::ostringstream sizes;
    // Skips the two sizes of the stopped run; the rest belong to the full one.
    for (size_t i = 2; i < gSizes.size(); ++i)
        sizes << gSizes[i] << "\n";
    std::istringstream want(expected);
    std::string line, wantSizes;
    while (std::getline(want, line))
        wantSizes += line.substr(0, line.find(' ')) + "\n";
    EXPECT_EQ(sizes.str(), wantSizes);
    // one.txt was already on disk in the second run, yet its size is reported again.
    EXPECT_EQ(gSizes[0], gSizes[2]);
}

// The checks are EXPECT, not ASSERT, because an early return would skip the restore at the end and
// leave the wrong program set for later tests. The second run shows that a failed start does not
// stick.
TEST_F(UnzipStandIn, AProgramThatCannotStartIsReported) {
    std::string old;
    bool had = winshim::getEnvironment("MHVX_UNZIP", old);
    winshim::setEnvironment("MHVX_UNZIP", "/no/such/unzip");
    EXPECT_EQ(uzp({"-lqq", zip("good.zip")}), -1);
    winshim::setEnvironment("MHVX_UNZIP", "unzip");
    EXPECT_EQ(uzp({"-lqq", zip("good.zip")}), 0);
    // An unset variable is unset again instead of being left empty.
    if (had)
        winshim::setEnvironment("MHVX_UNZIP", old.c_str());
    else
        winshim::unsetEnvironment("MHVX_UNZIP");
}

}  // namespace

namespace {

// The iterator holds a descriptor of its own while it reads the folder. It is counted in each call
// alike, so two results can be compared.
size_t openDescriptors() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd"))
        n += !e.path().empty();
    return n;
}

}  // namespace

// Every run reaps its child and lets its record go: a long-lived host's
// descriptors stay as they were over many extractions.
TEST_F(UnzipStandIn, RunsLeaveNoDescriptorBehind) {
    // One run goes before the first count, so that anything opened once and then kept is not taken
    // for a leak.
    ASSERT_EQ(uzp({"-uoqq", zip("good.zip"), "-d", mTarget}), 0);
    const size_t before = openDescriptors();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(uzp({"-uoqq", zip("good.zip"), "-d", mTarget}), 0);
    EXPECT_EQ(openDescriptors(), before);
}
