// btkUnzip on archives written by Python's zipfile: damaged, truncated,
// empty, not a zip, hostile names and links.
#include "wld/btkzip.h"

#include "childrun.h"
#include "tempdir.h"
#include "unzip/unzip.h"
#include "winshim/syscall.h"
#include "zipfixtures.h"
#include "ziptest.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Runs btkUnzip over archives that a Python script builds anew for each test, and holds its
// answers, error codes and extracted trees against fixed values, Python's own listing or the unzip
// program. SetUp makes the archives and an empty folder beside them; a test then opens one by
// name, extracts into an emptied target folder and compares the tree as text lines. TearDown
// checks that the outside folder is still empty, so a write that lands there fails whichever test
// made it. The folder members build on one another, so their order of declaration matters.
class UnzipFixtures : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(mArchives);
        fs::create_directories(mOutside);
        // A failed ASSERT here keeps the test body from running, but TearDown still runs. Its
        // is_empty throws on a missing folder, so both folders are made before the script starts.
        ASSERT_EQ(runPython(kFixtureScript, {mArchives.string(), mOutside.string()}), 0);
    }
    void TearDown() override {
        // The call names no btkUnzip object, so a progress callback could outlive the one that set
        // it; clearing it keeps it out of the next test.
        UzpSetProgress(nullptr);
        EXPECT_TRUE(fs::is_empty(mOutside));
    }
    std::string zip(const std::string& name) const { return (mArchives / name).string(); }
    // A fresh, empty target folder.
    std::string target(const std::string& name) const {
        fs::path t = mRoot / "sandbox" / name;
        // Loops ask for the same name again and again, as with "all" for each archive. Without the
        // removal, files of the round before would show up in the next tree. A path got earlier
        // under that name is emptied too.
        fs::remove_all(t);
        fs::create_directories(t);
        return t.string();
    }

    TempDir mDir;
    // Members are initialised in the order declared: canonical needs the folder of mDir to exist,
    // and the two paths below need mRoot.
    fs::path mRoot = fs::canonical(mDir.path());
    fs::path mArchives = mRoot / "archives";
    fs::path mOutside = mRoot / "outside";  // nothing may ever appear here
};

TEST_F(UnzipFixtures, ResultCodesByArchive) {
    // What List and TestAll should answer, and the GetError code after each of the three
    // operations. The codes can differ for one archive: crc.zip lists with 0 but tests and
    // extracts with 514, while trav.zip gives 514 on extraction only.
    struct Case {
        const char* archive;
        bool listed;
        int listError;
        bool tested;
        int testError;
        int extractError;
    } cases[] = {
        {"good.zip", true, 0, true, 0, 0},
        {"crc.zip", true, 0, false, 514, 514},
        {"trunc.zip", false, 519, false, 519, 519},
        {"notzip.zip", false, 519, false, 519, 519},
        {"empty.zip", true, 0, true, 0, 0},
        {"trav.zip", true, 0, true, 0, 514},  // unzip warns as it strips "../" and "/"
    };
    for (const auto& c : cases) {
        btkUnzip unzip;
        // Open succeeds even for notzip.zip and trunc.zip; their 519 comes from the operation that
        // follows. Only the absent file below fails in Open itself, with 513.
        ASSERT_TRUE(unzip.Open(zip(c.archive)));
        btkClassXArray<btkZipEntry> entries;
        // An entry left from before shows that List empties the array, also when it fails or the
        // archive holds nothing.
        entries.Add({1, "stale"});
        EXPECT_EQ(unzip.List(entries), c.listed) << c.archive;
        EXPECT_EQ(unzip.GetError(), c.listError) << c.archive;
        if (!c.listed || c.archive == std::string("empty.zip")) {
            EXPECT_TRUE(entries.IsEmpty()) << c.archive;
        }

        // A new object for each operation, so that GetError can only speak of that one.
        btkUnzip tester;
        ASSERT_TRUE(tester.Open(zip(c.archive)));
        EXPECT_EQ(tester.TestAll(), c.tested) << c.archive;
        EXPECT_EQ(tester.GetError(), c.testError) << c.archive;

        btkUnzip extractor;
        ASSERT_TRUE(extractor.Open(zip(c.archive)));
        extractor.ExtractAll(target("all"), nullptr);
        EXPECT_EQ(extractor.GetError(), c.extractError) << c.archive;
    }
    btkUnzip missing;
    EXPECT_FALSE(missing.Open(zip("missing.zip")));
    EXPECT_EQ(missing.GetError(), 513);
}

TEST_F(UnzipFixtures, ListingKeepsNamesWholeAndMatchesPython) {
    btkUnzip unzip;
    ASSERT_TRUE(unzip.Open(zip("names.zip")));
    btkClassXArray<btkZipEntry> entries;
    ASSERT_TRUE(unzip.List(entries));
    std::string out;
    ASSERT_EQ(runPython(kListScript, {zip("names.zip")}, &out), 0);
    std::string listed;
    // The same "size name" lines that the script prints. As the whole text is compared, the order
    // of the entries counts too.
    for (const auto& e : entries)
        listed += std::to_string(e.Size) + " " + e.Name.GetPath() + "\n";
    EXPECT_EQ(listed, out);
    for (const auto& e : entries) {
        EXPECT_TRUE(unzip.Test(e.Name)) << e.Name.GetPath();  // each name matches itself
        // Emptied for each entry, so the tree must be exactly one line. The fixture stores each
        // name as its file's content, which shows that the right entry came out.
        std::string t = target("one");
        EXPECT_TRUE(unzip.Extract(e.Name, t));
        EXPECT_EQ(treeOf(t),
                  (std::vector<std::string>{e.Name.GetPath() + " = " + e.Name.GetPath()}));
    }
}

TEST_F(UnzipFixtures, NamesWithBlanksAtTheirEndsAreListedAndExtractedWhole) {
    const char* names[] = {" lead.txt", "trail.txt ", "  ", "d/ x "};
    // The archive becomes argv[1] and the names argv[2:]. Each name is an argument of its own, so
    // its blanks reach Python unchanged.
    std::vector<std::string> args{zip("blanks.zip")};
    args.insert(args.end(), std::begin(names), std::end(names));
    ASSERT_EQ(runPython(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for n in sys.argv[2:]:
        z.writestr(n, n)
)PY",
                        args),
              0);
    btkUnzip unzip;
    ASSERT_TRUE(unzip.Open(zip("blanks.zip")));
    btkClassXArray<btkZipEntry> entries;
    ASSERT_TRUE(unzip.List(entries));
    std::string out;
    ASSERT_EQ(runPython(kListScript, {zip("blanks.zip")}, &out), 0);
    std::string listed;
    for (const auto& e : entries)
        listed += std::to_string(e.Size) + " " + e.Name.GetPath() + "\n";
    EXPECT_EQ(listed, out);
    std::string t = target("blanks");
    EXPECT_TRUE(unzip.ExtractEach(t));
    // A line is the name, " = " and the content. For the name of two blanks that makes three
    // blanks, "=", and three blanks.
    EXPECT_EQ(treeOf(t), (std::vector<std::string>{"   =   ", " lead.txt =  lead.txt", "d/",
                                                   "d/ x  = d/ x ", "trail.txt  = trail.txt "}));
}

TEST_F(UnzipFixtures, NamedEntriesAndEveryEntryOneByOne) {
    btkUnzip unzip;
    ASSERT_TRUE(unzip.Open(zip("good.zip")));
    EXPECT_FALSE(unzip.Test("nomatch"));
    EXPECT_EQ(unzip.GetError(), 515);

    btkFSList named;
    named.Add("dir/two.txt");
    named.Add("nomatch");
    named.Add("one.txt");
    std::string t = target("list");
    EXPECT_FALSE(unzip.ExtractList(named, t));  // ends at the entry that fails
    EXPECT_EQ(unzip.GetError(), 515);
    EXPECT_EQ(treeOf(t), (std::vector<std::string>{"dir/", "dir/two.txt = second"}));
    // An empty list has nothing that can fail, so it answers true even right after a failed call
    // on the same object.
    EXPECT_TRUE(unzip.ExtractList(btkFSList(), t));

    // Two of three entries damaged: every entry is tried, the answer is false.
    btkUnzip three;
    ASSERT_TRUE(three.Open(zip("three_bad.zip")));
    t = target("each");
    EXPECT_FALSE(three.ExtractEach(t));
    EXPECT_EQ(three.GetError(), 514);
    std::ifstream q(fs::path(t) / "q.txt");
    std::string text((std::istreambuf_iterator<char>(q)), {});
    std::string want;
    // q.txt must come out complete, 40 times 7 characters or 280 in all, although the call as a
    // whole answers false.
    for (int i = 0; i < 40; ++i)
        want += "second ";
    EXPECT_EQ(text, want);
}

// Answers 0 from a hook to decline dir/two.txt and 1 to let every other entry through.
struct Declining : btkUnzip {
    int OnTest(const btkFSEntry& e) override { return e.GetPath() == "dir/two.txt" ? 0 : 1; }
    int OnExtract(const btkFSEntry& e, const btkFSEntry&) override {
        return e.GetPath() == "dir/two.txt" ? 0 : 1;
    }
};

TEST_F(UnzipFixtures, TheHooksCanDeclineAnEntry) {
    Declining unzip;
    ASSERT_TRUE(unzip.Open(zip("good.zip")));
    // Declining counts against TestAll, unlike ExtractEach below.
    EXPECT_FALSE(unzip.TestAll());
    std::string t = target("declined");
    EXPECT_TRUE(unzip.ExtractEach(t));  // a declined entry is not a failure
    EXPECT_EQ(treeOf(t).size(), 2u);    // one.txt and "a b  c.txt"
    btkFSList named;
    named.Add("dir/two.txt");
    // A declined entry named in a list makes the answer false while the error stays 0, so false
    // alone does not mean that an error was set.
    EXPECT_FALSE(unzip.ExtractList(named, t));
    EXPECT_EQ(unzip.GetError(), 0);
}

// Kept outside the test so that the callback can count without a capture; set to 0 before use.
int gCalls = 0;

TEST_F(UnzipFixtures, ACallbackStopsOneExtractAllOnly) {
    btkUnzip unzip;
    ASSERT_TRUE(unzip.Open(zip("good.zip")));
    std::string t = target("stopped");
    gCalls = 0;
    // The first call returns 1 and goes on; the second finds 2 < 2 false, returns 0 and stops the
    // run, leaving a single file and code 519.
    unzip.ExtractAll(t, [](unsigned long) { return ++gCalls < 2 ? 1 : 0; });
    EXPECT_EQ(unzip.GetError(), 519);
    EXPECT_EQ(treeOf(t).size(), 1u);

    btkUnzip again;
    ASSERT_TRUE(again.Open(zip("good.zip")));
    // Extracts over the file left by the stopped run; the result must equal what the unzip program
    // makes in an empty folder.
    again.ExtractAll(t, nullptr);
    EXPECT_EQ(again.GetError(), 0);
    std::string ref = target("reference");
    ASSERT_EQ(runChild({"unzip", "-qq", zip("good.zip"), "-d", ref}), 0);
    EXPECT_EQ(treeOf(t), treeOf(ref));
}

TEST_F(UnzipFixtures, ALinkEntryNeverLeadsAWriteOutside) {
    btkUnzip unzip;
    ASSERT_TRUE(unzip.Open(zip("link.zip")));
    std::string t = target("each");
    EXPECT_FALSE(unzip.ExtractEach(t));  // the link "a" leads out: refused, never made
    EXPECT_EQ(unzip.GetError(), 514);
    // is_directory follows links, so it would also accept a link to a folder; this check rules
    // that out.
    EXPECT_FALSE(fs::is_symlink(fs::path(t) / "a"));
    EXPECT_TRUE(fs::is_directory(fs::path(t) / "a"));  // "a/x.txt" in a folder of its own
    unzip.ExtractAll(t, nullptr);                      // again: still refused
    EXPECT_EQ(unzip.GetError(), 514);
    btkUnzip fresh;
    ASSERT_TRUE(fresh.Open(zip("link.zip")));
    fresh.ExtractAll(target("all"), nullptr);
    EXPECT_NE(fresh.GetError(), 0);
}

// Links that lead out only through each other ("l -> ." and "esc -> l/..",
// stored as links by the zip program): the whole archive is refused and
// nothing is written; one by one, "esc" is refused through the archive's
// "l" while the rest is extracted.
TEST_F(UnzipFixtures, ALinkLeadingOutThroughAnotherLinkIsRefused) {
    const fs::path tree = mRoot / "tree";
    writeFile(tree / "one.txt", "1");
    fs::create_symlink(".", tree / "l");
    // Read as text, "l/.." is the folder itself. Followed through "l -> ." it is "./..", the
    // parent, so only resolving "l" shows that it leads out.
    fs::create_symlink("l/..", tree / "esc");
    // In the second order "esc" comes before "l", so the refusal cannot depend on "l" being on
    // disk already.
    for (const auto& order : {std::vector<std::string>{"l", "esc", "one.txt"},
                              std::vector<std::string>{"esc", "one.txt", "l"}}) {
        SCOPED_TRACE(order[0]);
        const std::string archive = (mRoot / ("esc-" + order[0] + ".zip")).string();
        std::vector<std::string> args{"zip", "-q", "-y", archive};
        args.insert(args.end(), order.begin(), order.end());
        ASSERT_EQ(runChild(args, tree.string()), 0);

        btkUnzip all;
        ASSERT_TRUE(all.Open(archive));
        const std::string t = target("all");
        all.ExtractAll(t, nullptr);
        EXPECT_EQ(all.GetError(), 514);
        EXPECT_TRUE(fs::is_empty(t));

        btkUnzip each;
        ASSERT_TRUE(each.Open(archive));
        const std::string e = target("each");
        EXPECT_FALSE(each.ExtractEach(e));
        EXPECT_EQ(each.GetError(), 514);
        EXPECT_EQ(treeOf(e), (std::vector<std::string>{"l -> .", "one.txt = 1"}));
    }
}

TEST_F(UnzipFixtures, CheckTargetReportsAMissingOrLockedFolder) {
    // Replaces access for this scope only, so the answer for the folder named "locked" does not
    // hang on real permissions.
    winshim::sys::ScopedOverride locked("access", &accessWithLockedFolders);
    btkUnzip unzip;
    EXPECT_EQ(unzip.CheckTarget(target("open")), 1);
    EXPECT_EQ(unzip.GetError(), 0);
    EXPECT_EQ(unzip.CheckTarget((mRoot / "gone").string()), 0);
    EXPECT_EQ(unzip.GetError(), 517);
    EXPECT_EQ(unzip.CheckTarget(target("locked")), 0);
    EXPECT_EQ(unzip.GetError(), 518);
}

TEST_F(UnzipFixtures, PathsThatBeginWithADashAreNotOptions) {
    fs::copy_file(zip("good.zip"), mRoot / "-a.zip");
    fs::path before = fs::current_path();
    fs::current_path(mRoot);  // this test's own process: relative names need a folder
    btkUnzip unzip;
    // The name must be relative: an absolute path would begin with a slash, not the dash under
    // test.
    ASSERT_TRUE(unzip.Open("-a.zip"));
    btkClassXArray<btkZipEntry> entries;
    EXPECT_TRUE(unzip.List(entries));
    EXPECT_EQ(entries.GetCount(), 3);
    EXPECT_TRUE(unzip.TestAll());
    // Nobody made "-out" beforehand, so the extraction has to create it, below mRoot as the
    // current folder.
    unzip.ExtractAll("-out", nullptr);
    EXPECT_EQ(unzip.GetError(), 0);
    fs::current_path(before);
    std::string ref = target("reference");
    ASSERT_EQ(runChild({"unzip", "-qq", zip("good.zip"), "-d", ref}), 0);
    EXPECT_EQ(treeOf(mRoot / "-out"), treeOf(ref));
}

}  // namespace
