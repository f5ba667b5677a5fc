// btkZip against a stand-in zip program that records what it was given.
#include "wld/btkzip.h"

#include "tempdir.h"
#include "winshim/syscall.h"
#include "ziptest.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct ZipRun {
    std::string cwd;
    std::vector<std::string> args;
};

// btkZip with its command visible and its OnAdd recorded.
class TestZip : public btkZip {
public:
    using btkZip::BuildCommand;
    // Records the name whatever the answer, so a declined file still shows up in mAsked.
    int OnAdd(const btkFSEntry& file) override {
        mAsked.push_back(file.GetPath());
        return mAnswer;
    }
    // Nonzero lets an add go on; a test sets 0 to decline.
    int mAnswer = 1;
    std::vector<std::string> mAsked;
};

class ZipCommands : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so the tests can rely on mZip
    // having an archive.
    void SetUp() override {
        fs::create_directories(mSrc);
        ASSERT_TRUE(mZip.SetZipFile(mArchive));
    }
    // The runs the program recorded so far.
    std::vector<ZipRun> runs() const {
        // A missing log reads as empty data and gives no runs, so this may be called after
        // clearRuns or before anything was run.
        std::ifstream in(mLog, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), {});
        std::vector<ZipRun> out;
        std::istringstream records(data);
        std::string record;
        // A record ends with \x1e and its fields with NUL, the working directory first. "/s", "-q"
        // and "a.zip", each followed by NUL, give cwd "/s" and args {"-q", "a.zip"}; the last NUL
        // adds no empty argument, because getline fails once nothing is left to read.
        while (std::getline(records, record, '\x1e')) {
            ZipRun r;
            std::istringstream fields(record);
            std::string field;
            std::getline(fields, r.cwd, '\0');
            while (std::getline(fields, field, '\0'))
                r.args.push_back(field);
            out.push_back(r);
        }
        return out;
    }
    void clearRuns() { fs::remove(mLog); }

    // Members are built in declaration order: mDir must come before the paths made from it, and
    // mLog before mLogEnv, which takes its text.
    TempDir mDir;
    std::string mLog = mDir / "runs.log";
    // Canonical, because the tests compare this text with the working directory the program
    // reports; a symbolic link in the temporary path could otherwise make the two differ.
    std::string mSrc = fs::canonical(mDir.path()).string() + "/src";
    std::string mArchive = fs::canonical(mDir.path()).string() + "/out.zip";
    ScopedEnv mZipExec{"ZIP_EXEC", WLD_FAKEZIP};
    ScopedEnv mLogEnv{"FAKEZIP_LOG", mLog.c_str()};
    ScopedEnv mExit{"FAKEZIP_EXIT", nullptr};
    TestZip mZip;
};

TEST_F(ZipCommands, CommandTextAndArgumentsFollowTheOptions) {
    // Expected options by setting: compression 0 gives "-1", 2 gives "-9", and 1 or the
    // out-of-range 7 gives none. "-u" or "-f" comes first, then "-r", then the level.
    struct Case {
        int compression;
        bool recurse, update, freshen;
        std::vector<std::string> options;
    } cases[] = {
        {1, true, false, false, {"-r"}},       {1, true, true, false, {"-u", "-r"}},
        {1, true, false, true, {"-f", "-r"}},  {0, false, false, false, {"-1"}},
        {2, true, false, false, {"-r", "-9"}}, {7, true, false, false, {"-r"}},
        {2, false, true, false, {"-u", "-9"}},
    };
    writeFile(mSrc + "/f.txt", "x");
    for (const auto& c : cases) {
        TestZip zip;
        ASSERT_TRUE(zip.SetZipFile(mArchive));
        zip.SetCompression(c.compression);
        zip.SetRecurse(c.recurse);
        // No case sets both flags. In the freshen case the SetUpdate(false) that follows must
        // leave freshen on, or "-f" would be missing.
        zip.SetFreshen(c.freshen);
        zip.SetUpdate(c.update);
        // BuildCommand yields only the head of the command, up to the archive and a trailing
        // space, with program and archive quoted. The arguments checked further down carry no
        // quotes.
        std::string text = std::string("\"") + WLD_FAKEZIP + "\" -q ";
        for (const auto& o : c.options)
            text += o + " ";
        text += "\"" + mArchive + "\" ";
        btkZString command;
        ASSERT_TRUE(zip.BuildCommand(command));
        EXPECT_EQ(command, text);

        clearRuns();
        ASSERT_TRUE(zip.Add("f.txt", mSrc.c_str(), false));
        std::vector<std::string> args{"-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {mArchive, "f.txt"});
        ASSERT_EQ(runs().size(), 1u);
        EXPECT_EQ(runs()[0].args, args);
        EXPECT_EQ(runs()[0].cwd, mSrc);
    }
}

TEST_F(ZipCommands, SettersAnswerThePreviousValueAndUpdateExcludesFreshen) {
    btkZip zip;
    // The first answers also pin the defaults: compression 1, recursion on, update and freshen
    // off.
    EXPECT_EQ(zip.SetCompression(2), 1);
    EXPECT_EQ(zip.SetCompression(0), 2);
    EXPECT_TRUE(zip.SetRecurse(false));
    EXPECT_FALSE(zip.SetRecurse(true));
    EXPECT_FALSE(zip.SetUpdate(true));
    EXPECT_FALSE(zip.SetFreshen(true));  // turns update off
    // Answers false although update was set to true two calls earlier, which proves that
    // SetFreshen(true) cleared it. The next line shows that this call left freshen on.
    EXPECT_FALSE(zip.SetUpdate(false));
    EXPECT_TRUE(zip.SetFreshen(false));
}

// Names that a shell or zip's option parser would act on. Were one of them interpreted, a file x,
// y or z could appear, which the end of the next test looks for.
const std::vector<std::string> kAwkward = {"a b.txt",  "-T",         "-TTtouch x",
                                           "dq\"uote", "$(touch y)", "`touch z`"};

TEST_F(ZipCommands, EachNameIsOneArgumentAndNeverAnOption) {
    for (const auto& n : kAwkward)
        writeFile(mSrc + "/" + n, n);
    // A leading dash is hidden behind "./", so "-T" arrives as "./-T"; other names arrive
    // unchanged.
    auto asPassed = [](const std::string& n) { return n[0] == '-' ? "./" + n : n; };

    for (const auto& n : kAwkward) {
        clearRuns();
        ASSERT_TRUE(mZip.Add(n.c_str(), mSrc.c_str(), true)) << n;
        btkZString head;
        ASSERT_TRUE(mZip.BuildCommand(head));
        ASSERT_EQ(runs().size(), 1u);
        EXPECT_EQ(runs()[0].args.back(), asPassed(n));
        // The four are -q, -r, the archive and the name, so "a b.txt" was not split at its space.
        EXPECT_EQ(runs()[0].args.size(), 4u);
    }
    // OnAdd sees the plain name, without the "./" put in front for the program.
    EXPECT_EQ(mZip.mAsked, kAwkward);

    std::string before = fs::current_path();
    std::vector<std::string> sorted = kAwkward;
    // AddCurDir passes names in sorted order, whatever order the folder is read in.
    std::sort(sorted.begin(), sorted.end());
    mZip.SetWorkDir(mSrc);
    for (bool oneByOne : {true, false}) {
        clearRuns();
        ASSERT_TRUE(mZip.AddCurDir(oneByOne));
        std::vector<std::string> names;
        for (const auto& r : runs()) {
            EXPECT_EQ(r.cwd, mSrc);
            // Skips -q, -r and the archive, leaving the member names of this run.
            names.insert(names.end(), r.args.begin() + 3, r.args.end());
        }
        EXPECT_EQ(runs().size(), oneByOne ? kAwkward.size() : 1u);
        std::vector<std::string> want;
        for (const auto& n : sorted)
            want.push_back(asPassed(n));
        EXPECT_EQ(names, want);
    }
    EXPECT_EQ(fs::current_path(), before);
    for (const char* made : {"x", "y", "z"})
        EXPECT_FALSE(fs::exists(mSrc + "/" + made)) << made;
}

TEST_F(ZipCommands, AFolderLargerThanOneBatchTakesSeveralRuns) {
    // Starting at 10000 keeps the numbers at five digits, so sorted order is also numeric order
    // and the batch borders are known: 2500 names make runs of 1000, 1000 and 500.
    for (int i = 0; i < 2500; ++i)
        std::ofstream(mSrc + "/f" + std::to_string(10000 + i));
    mZip.SetWorkDir(mSrc);
    ASSERT_TRUE(mZip.AddCurDir(false));
    auto r = runs();
    ASSERT_EQ(r.size(), 3u);
    const size_t head = 3;  // -q -r archive
    EXPECT_EQ(r[0].args.size(), head + 1000);
    EXPECT_EQ(r[1].args.size(), head + 1000);
    EXPECT_EQ(r[2].args.size(), head + 500);
    EXPECT_EQ(r[0].args[head], "f10000");
    EXPECT_EQ(r[1].args[head], "f11000");
    EXPECT_EQ(r[2].args.back(), "f12499");
}

TEST_F(ZipCommands, ExitCodesMapToErrorCodes) {
    writeFile(mSrc + "/f.txt", "x");
    struct Case {
        const char* exit;
        int error;  // 0: success
    } cases[] = {
        {"0", 0},    {"4", 584},  {"7", 584},  {"8", 584},   {"9", 584},    {"6", 576}, {"10", 576},
        {"11", 576}, {"14", 576}, {"15", 576}, {"12", 583},  {"1", 580},    {"2", 580}, {"3", 580},
        {"5", 580},  {"13", 580}, {"16", 580}, {"255", 580}, {"kill", 580},
    };
    // One mZip serves all cases without a reset, so a changed code must come from the call just
    // made. Add and AddList have to map an exit alike.
    for (const auto& c : cases) {
        mExit.Set(c.exit);
        EXPECT_EQ(mZip.Add("f.txt", mSrc.c_str(), false), c.error == 0) << c.exit;
        EXPECT_EQ(mZip.GetError(), c.error) << c.exit;
        btkFSList one;
        one.Add("f.txt");
        EXPECT_EQ(mZip.AddList(one, mSrc.c_str(), false), c.error == 0) << c.exit;
        EXPECT_EQ(mZip.GetError(), c.error) << c.exit;
    }
}

TEST_F(ZipCommands, FailuresBeforeAnyRun) {
    writeFile(mSrc + "/f.txt", "x");
    fs::create_directories(mDir / "locked");
    fs::create_directories(mDir / "empty");
    {
        // The folder itself is made with ordinary permissions; its refusal comes from this
        // replacement of access, which lasts until the block ends.
        winshim::sys::ScopedOverride locked("access", &accessWithLockedFolders);
        btkZip zip;
        EXPECT_TRUE(zip.SetZipFile(mDir / "new.zip"));
        EXPECT_FALSE(zip.SetZipFile(mDir / "locked/new.zip"));
        EXPECT_EQ(zip.GetError(), 579);
        EXPECT_EQ(zip.GetZipFile().GetPath(), mDir / "new.zip");  // kept
        // With no archive ever accepted, Add fails with the same 579 that a refused SetZipFile
        // gives.
        btkZip never;
        EXPECT_FALSE(never.SetZipFile(mDir / "missing/new.zip"));
        EXPECT_FALSE(never.SetZipFile(mSrc));  // a folder, not a file
        EXPECT_FALSE(never.Add("f.txt", mSrc.c_str(), false));
        EXPECT_EQ(never.GetError(), 579);
    }
    // The cases run in order on the shared mZip, and a work directory set by one stays for those
    // after it.
    struct Case {
        const char* what;
        std::function<bool()> op;
        int error;
    } cases[] = {
        {"missing file", [&] { return mZip.Add("nope.txt", mSrc.c_str(), false); }, 583},
        {"empty list", [&] { return mZip.AddList(btkFSList(), mSrc.c_str(), false); }, 583},
        {"empty folder",
         [&] {
             mZip.SetWorkDir(mDir / "empty");
             return mZip.AddCurDir(false);
         },
         582},
        {"missing folder",
         [&] {
             mZip.SetWorkDir(mDir / "gone");
             return mZip.AddCurDir(true);
         },
         581},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.op()) << c.what;
        EXPECT_EQ(mZip.GetError(), c.error) << c.what;
    }
    // The last case left a folder that does not exist. AddCurDir below needs one holding a file,
    // so that the unset ZIP_EXEC is the only reason to fail.
    mZip.SetWorkDir(mSrc);
    {
        ScopedEnv unset("ZIP_EXEC", nullptr);
        btkFSList one;
        one.Add("f.txt");
        EXPECT_FALSE(mZip.Add("f.txt", mSrc.c_str(), false));
        EXPECT_EQ(mZip.GetError(), 577);
        // Cleared between calls, so that the next 577 is not merely left over from the call
        // before.
        mZip.SetError(0);
        EXPECT_FALSE(mZip.AddList(one, mSrc.c_str(), false));
        EXPECT_EQ(mZip.GetError(), 577);
        mZip.SetError(0);
        EXPECT_FALSE(mZip.AddCurDir(true));
        EXPECT_EQ(mZip.GetError(), 577);
        mZip.SetError(0);
        EXPECT_FALSE(mZip.AddCurDir(false));
        EXPECT_EQ(mZip.GetError(), 577);
        // An arbitrary marker: Fix fails here too, but neither clears the code nor sets 577.
        mZip.SetError(1234);
        EXPECT_FALSE(mZip.Fix(false));
        EXPECT_EQ(mZip.GetError(), 1234);  // Fix leaves it
        btkZString command;
        EXPECT_FALSE(mZip.BuildCommand(command));
    }
    {
        // A program that is named but does not exist gives 578, apart from the 577 for none named.
        ScopedEnv missing("ZIP_EXEC", "/no/such/zip");
        EXPECT_FALSE(mZip.Add("f.txt", mSrc.c_str(), false));
        EXPECT_EQ(mZip.GetError(), 578);
    }
    mZip.mAnswer = 0;  // OnAdd declines: false without an error code, nothing run
    EXPECT_FALSE(mZip.Add("f.txt", mSrc.c_str(), true));
    // The block above left 578, so Add clears the old code before it asks OnAdd.
    EXPECT_EQ(mZip.GetError(), 0);
    EXPECT_TRUE(runs().empty());
}

// Fix passes no "-r", although recursion is on by default, and maps a failing exit as Add does: 3
// becomes 580.
TEST_F(ZipCommands, FixRepairsWithFOrFFAndAnswersTheExit) {
    for (bool harder : {false, true}) {
        clearRuns();
        EXPECT_TRUE(mZip.Fix(harder));
        ASSERT_EQ(runs().size(), 1u);
        EXPECT_EQ(runs()[0].args,
                  (std::vector<std::string>{"-q", harder ? "-FF" : "-F", mArchive}));
    }
    mExit.Set("3");
    EXPECT_FALSE(mZip.Fix(true));
    EXPECT_EQ(mZip.GetError(), 580);
}

}  // namespace
