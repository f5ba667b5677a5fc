// btkZip and btkUnzip with Debian's zip and unzip, checked against Python's
// zipfile and unzip's own test run.
#include "wld/btkzip.h"

#include "childrun.h"
#include "tempdir.h"
#include "zipfixtures.h"
#include "ziptest.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;

namespace {

// A tree of awkward names: blanks, option look-alikes, shell text, wildcard
// characters, a double quote, nested and empty folders.
void makeTree(const fs::path& root) {
    // Each file holds "content of " plus its own name, so files swapped or cut short in a round
    // trip show up when trees are compared. The size follows from the name: "-T" gives 11 + 2 = 13
    // bytes. writeFile makes the parent folders, which is how "nested/deeper" comes about.
    for (const char* name :
         {"a b.txt", "two  blanks", "-T", "-TTtouch x", "star*name", "q?mark", "br[ack]et",
          "dq\"uote", "$(touch y)", "nested/deeper/file one.txt", "nested/-r"})
        writeFile(root / name, std::string("content of ") + name);
    // No file leads to these two folders, so after extraction they can only come from folder
    // entries in the archive.
    fs::create_directories(root / "emptydir");
    fs::create_directories(root / "nested/empty");
}

// "size name" per entry as Python's zipfile reads the archive.
std::vector<std::string> pythonListing(const std::string& archive) {
    std::string out;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one. After a failure the lines read so far are still
    // returned.
    EXPECT_EQ(runPython(kListScript, {archive}, &out), 0);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Members initialise in declaration order and build on each other: mDir must exist before
// fs::canonical can resolve it, and mSrc extends mRoot. mSrc is only a path until makeTree writes
// below it. gtest builds a new fixture for each test, so no archive carries over.
class ZipRoundTrip : public ::testing::Test {
protected:
    TempDir mDir;
    fs::path mRoot = fs::canonical(mDir.path());
    fs::path mSrc = mRoot / "src";
    ScopedEnv mZipExec{"ZIP_EXEC", "zip"};
};

TEST_F(ZipRoundTrip, AwkwardNamesPackListTestAndExtractUnchanged) {
    makeTree(mSrc);
    const auto source = treeOf(mSrc);
    fs::path before = fs::current_path();
    for (bool oneByOne : {false, true}) {
        // One archive per pass, placed beside mSrc and not in it, so the second pass neither adds
        // to the first archive nor packs it.
        std::string archive = (mRoot / (oneByOne ? "one.zip" : "batch.zip")).string();
        btkZip zip;
        ASSERT_TRUE(zip.SetZipFile(archive));
        zip.SetWorkDir(mSrc.string());
        ASSERT_TRUE(zip.AddCurDir(oneByOne)) << zip.GetError();
        EXPECT_EQ(zip.GetError(), 0);
        EXPECT_EQ(fs::current_path(), before);
        EXPECT_EQ(treeOf(mSrc), source);  // nothing ran "touch"
        // treeOf covers only mSrc; a "touch x" run from the test's own folder would leave its file
        // here instead.
        EXPECT_FALSE(fs::exists(before / "x"));

        EXPECT_EQ(runChild({"unzip", "-tqq", archive}), 0);

        btkUnzip unzip;
        ASSERT_TRUE(unzip.Open(archive));
        btkClassXArray<btkZipEntry> entries;
        ASSERT_TRUE(unzip.List(entries));
        std::vector<std::string> listed;
        // Same "size name" form as pythonListing, for example "13 -T". Both lists are sorted
        // below, so entry order doesn't matter.
        for (const auto& e : entries)
            listed.push_back(std::to_string(e.Size) + " " + e.Name.GetPath());
        auto expected = pythonListing(archive);
        std::sort(listed.begin(), listed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected);
        EXPECT_TRUE(unzip.TestAll());

        // A new target for each pass and each method, so files left by an earlier extraction can't
        // make a later comparison succeed.
        fs::path all = mRoot / (std::string("all-") + (oneByOne ? "one" : "batch"));
        fs::create_directories(all);
        unzip.ExtractAll(all.string(), nullptr);
        EXPECT_EQ(unzip.GetError(), 0);
        EXPECT_EQ(treeOf(all), source);

        fs::path each = mRoot / (std::string("each-") + (oneByOne ? "one" : "batch"));
        fs::create_directories(each);
        EXPECT_TRUE(unzip.ExtractEach(each.string()));
        EXPECT_EQ(treeOf(each), source);
        EXPECT_EQ(unzip.GetError(), 0);
    }
}

TEST_F(ZipRoundTrip, AddPacksOneFileFromItsBaseFolderAndZip3RefusesTheRepair) {
    makeTree(mSrc);
    const auto source = treeOf(mSrc);
    std::string archive = (mRoot / "single.zip").string();
    btkZip zip;
    ASSERT_TRUE(zip.SetZipFile(archive));
    std::vector<std::string> expected;
    // All three calls add to the same archive, and the names expected are relative to the base
    // folder: "-TTtouch x" is listed as "21 -TTtouch x".
    for (const char* name : {"-TTtouch x", "dq\"uote", "nested/deeper/file one.txt"}) {
        ASSERT_TRUE(zip.Add(name, mSrc.c_str(), false)) << name << " " << zip.GetError();
        expected.push_back(std::to_string(fs::file_size(mSrc / name)) + " " + name);
    }
    auto listed = pythonListing(archive);
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(treeOf(mSrc), source);  // no file "x" was made

    // zip 3.0 repairs only into a new archive ("--out"), which the repair
    // command does not name: it refuses (16) and the archive stays as it was.
    EXPECT_FALSE(zip.Fix(false));
    EXPECT_EQ(zip.GetError(), 580);
    EXPECT_EQ(runChild({"unzip", "-tqq", archive}), 0);

    // zip's own "nothing to do": freshening a file the archive does not hold.
    writeFile(mSrc / "new.txt", "n");
    // Set only now: while freshening, the loop above could not have added its files to a new
    // archive.
    zip.SetFreshen(true);
    EXPECT_FALSE(zip.Add("new.txt", mSrc.c_str(), false));
    EXPECT_EQ(zip.GetError(), 583);
}

TEST_F(ZipRoundTrip, WindowsPathTextsPassTheBoundary) {
    makeTree(mSrc);
    // Must outlive every "Q:" path below; the checks look for the same files under mRoot.
    ScopedEnv drive("MHVX_DRIVE_Q", mRoot.c_str());
    btkZip zip;
    ASSERT_TRUE(zip.SetZipFile("Q:\\win.zip"));
    ASSERT_TRUE(zip.Add("nested\\deeper\\file one.txt", "Q:\\src", false)) << zip.GetError();
    // Packed with backslashes, the entry is expected with forward slashes.
    EXPECT_EQ(pythonListing((mRoot / "win.zip").string()),
              (std::vector<std::string>{
                  std::to_string(fs::file_size(mSrc / "nested/deeper/file one.txt")) +
                  " nested/deeper/file one.txt"}));

    btkUnzip unzip;
    ASSERT_TRUE(unzip.Open("Q:\\win.zip"));
    fs::create_directories(mRoot / "out");
    unzip.ExtractAll("Q:\\out", nullptr);
    EXPECT_EQ(unzip.GetError(), 0);
    // Only one file was packed, yet its parent folders are expected too, because extraction has to
    // create them.
    EXPECT_EQ(treeOf(mRoot / "out"),
              (std::vector<std::string>{"nested/", "nested/deeper/",
                                        "nested/deeper/file one.txt = content of "
                                        "nested/deeper/file one.txt"}));
}

}  // namespace
