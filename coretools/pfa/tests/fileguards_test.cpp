// The guards of the folder and file operations against one place named in
// several spellings: a Linux path, a drive text with either separator, "."
// and "..", trailing or doubled separators, a link. Deleting the working
// folder or the root, copying or moving a folder into itself and copying or
// moving a file onto itself are refused whatever the spelling.
//
// The working-folder cases run in a child process whose current folder lies
// inside a temporary folder, so the current folder of the other tests never
// moves.

#include "coretools/pfa.h"

#include "ct_reports.h"
#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cttest::readFile;
using cttest::TempDir;
using cttest::writeFile;

struct GuardHandle {
    GuardHandle(const std::string& name, bool dir)
        : h(dir ? pfa_new_dir_from_name(name.c_str()) : pfa_new_from_name(name.c_str())) {}
    ~GuardHandle() { pfa_free_kdx_file(&h); }
    GuardHandle(const GuardHandle&) = delete;
    GuardHandle& operator=(const GuardHandle&) = delete;
    pfa* h;
};

// Every entry below root as "path", "path/" or "path=content", sorted.
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ignored;
    for (const auto& e : fs::recursive_directory_iterator(root, ignored)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_symlink())
            out.push_back(rel + "@");
        else if (e.is_directory())
            out.push_back(rel + "/");
        else
            out.push_back(rel + "=" + readFile(e.path().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The drive spelling of a Linux path ("C:" is the file system's root here).
std::string drive(const std::string& path, char separator = '/') {
    std::string text = "C:" + path;
    std::replace(text.begin(), text.end(), '/', separator);
    return text;
}

int gFailures = 0;
void check(bool held, const std::string& what) {
    if (!held) {
        ++gFailures;
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    }
}

// In the child: the current folder is T/cur; every spelling of it, and of
// the root, is refused and nothing is deleted; a sibling still goes.
void deleteGuardsInChild() {
    cttest::stdoutToStderr();
    {
        cttest::ReportCapture reports;
        TempDir dir;
        const std::string t = dir.path();
        const std::string cur = t + "/cur";
        fs::create_directories(cur + "/sub");
        writeFile(cur + "/keep.txt", "k");
        fs::create_directory_symlink(cur, t + "/link");
        GuardHandle here(cur, true);
        check(pfa_change_dir(here.h) == 0, "change into " + cur);
        const std::vector<std::string> kept = tree(cur);

        const std::vector<std::string> spellings = {
            cur + "/",
            cur,
            cur + "//",
            cur + "/.",
            t + "/cur/sub/../",
            t + "/x/../cur/",
            t + "/link/",
            t + "/link/sub/..",
            "./",
            "../cur/",
            "sub/../",
            drive(cur) + "/",
            drive(cur, '\\') + "\\",
            drive(t) + "/CUR/",
            drive(t, '\\') + "\\link\\",
        };
        for (const std::string& name : spellings)
            for (const int recursive : {0, 1})
                for (const int force : {0, 1}) {
                    GuardHandle d(name, true);
                    const int status = pfa_delete_dir(d.h, recursive, force);
                    check(status == PFA_E_NOT_ALLOWED,
                          "delete " + name + " answered " + std::to_string(status));
                    check(reports.reported("pfa_delete_dir_low",
                                           "refusing to delete the working directory"),
                          "report for " + name);
                    check(tree(cur) == kept, "contents after deleting " + name);
                    GuardHandle empty(name, true);
                    check(pfa_empty_dir(empty.h, force) == PFA_E_NOT_ALLOWED, "empty " + name);
                    check(tree(cur) == kept, "contents after emptying " + name);
                }

        int depth = static_cast<int>(std::count(t.begin(), t.end(), '/'));
        std::string up = t;
        for (int i = 0; i < depth + 2; ++i)
            up += "/..";
        for (const std::string& name : {up + "/", drive(up) + "/", drive(up, '\\') + "\\"}) {
            GuardHandle d(name, true);
            const int status = pfa_delete_dir(d.h, 1, 1);
            check(status == PFA_E_NOT_ALLOWED,
                  "delete root " + name + " answered " + std::to_string(status));
            check(reports.reported("pfa_delete_dir_low", "refusing to delete root dir"),
                  "root report for " + name);
        }
        // The folder a drive maps to is that drive's root.
        fs::create_directories(t + "/qroot/keep");
        setenv("MHVX_DRIVE_Q", (t + "/qroot").c_str(), 1);
        for (const std::string& name :
             {std::string("Q:\\"), std::string("Q:/keep/../"), std::string("q:\\..\\"),
              t + "/qroot/", t + "/qroot/keep/..", drive(t) + "/qroot//"}) {
            GuardHandle d(name, true);
            const int status = pfa_delete_dir(d.h, 1, 1);
            check(status == PFA_E_NOT_ALLOWED,
                  "delete drive root " + name + " answered " + std::to_string(status));
        }
        unsetenv("MHVX_DRIVE_Q");
        check(fs::exists(t + "/qroot/keep"), "the drive's folder kept");
        check(tree(cur) == kept && fs::exists(t + "/link"), "nothing deleted");

        // Not every folder is the working one.
        fs::create_directories(t + "/other/deep");
        GuardHandle other(drive(t) + "/cur/../other/", true);
        check(pfa_delete_dir(other.h, 1, 1) == 0 && !fs::exists(t + "/other"),
              "a sibling in drive spelling is deleted");

        GuardHandle back(t, true);
        pfa_change_dir(back.h);
    }
    if (gFailures == 0)
        std::fprintf(stderr, "every delete guard held\n");
    std::fflush(stderr);
    std::_Exit(gFailures == 0 ? 0 : 1);
}

TEST(PfaGuards, TheWorkingFolderAndTheRootInEverySpelling) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(deleteGuardsInChild(), testing::ExitedWithCode(0), "every delete guard held");
}

TEST(PfaGuards, NoFolderIsCopiedOrMovedIntoItself) {
    cttest::ReportCapture reports;
    TempDir dir;
    const std::string t = dir.path();
    const std::string a = t + "/a";
    fs::create_directories(a + "/sub");
    writeFile(a + "/x.txt", "x");
    writeFile(a + "/sub/y.txt", "y");
    fs::create_directory_symlink(a, t + "/linka");
    const std::vector<std::string> kept = tree(a);

    struct Case {
        std::string src, dst;
    };
    const std::vector<Case> cases = {
        {a + "/", a + "/sub/"},                 // existing: into a/sub/a
        {a + "/", a + "/new/"},                 // missing: a/new itself
        {a + "/", a + "/"},                     // onto itself
        {a + "/", drive(a) + "/sub/"},          // drive spelling
        {a + "/", drive(a, '\\') + "\\new\\"},  // backslashes
        {drive(a) + "/", a + "/sub/deeper/"},   // source in drive spelling
        {a + "/", t + "/x/../a/new/"},          // ".."
        {a + "/", drive(t) + "/A/new/"},        // case
        {a + "/", t + "/linka/new/"},           // through a link
        {t + "/linka/", a + "/sub/"},           // the link as source
        {a + "//", drive(t, '\\') + "\\linka\\sub\\"},
    };
    for (const Case& c : cases)
        for (const int copy : {1, 0}) {
            GuardHandle src(c.src, true), dst(c.dst, true);
            const int status = copy ? pfa_copy_dir(src.h, dst.h) : pfa_move_dir(src.h, dst.h);
            EXPECT_EQ(status, PFA_E_NOT_ALLOWED)
                << (copy ? "copy " : "move ") << c.src << " to " << c.dst;
            EXPECT_EQ(tree(a), kept) << c.src << " to " << c.dst;
        }

    // A copy beside it is still made, in either spelling.
    GuardHandle src(drive(a) + "/", true), dst(t + "/b/", true);
    EXPECT_EQ(pfa_copy_dir(src.h, dst.h), 0);
    EXPECT_EQ(tree(t + "/b"), kept);
}

TEST(PfaGuards, NoFileIsCopiedOrMovedOntoItself) {
    cttest::ReportCapture reports;
    TempDir dir;
    const std::string t = dir.path();
    const std::string a = t + "/a";
    fs::create_directories(a);
    writeFile(a + "/x.txt", "content");
    fs::create_directory_symlink(a, t + "/linka");

    const std::vector<std::string> sames = {
        a + "/x.txt",       drive(a) + "/x.txt", drive(a, '\\') + "\\x.txt",
        t + "/linka/x.txt", t + "/q/../a/x.txt", drive(t) + "/A/X.TXT",
    };
    const std::vector<std::string> folders = {
        a + "/", drive(a) + "/", drive(a, '\\') + "\\", t + "/linka/", t + "/a/./",
    };
    for (const std::string& name : sames) {
        GuardHandle src(a + "/x.txt", false), dst(name, false);
        EXPECT_EQ(pfa_copy_file(src.h, 0, dst.h, 0), PFA_E_NOT_ALLOWED) << name;
        EXPECT_EQ(readFile(a + "/x.txt"), "content") << name;
        GuardHandle msrc(a + "/x.txt", false), mdst(name, false);
        EXPECT_EQ(pfa_move_file(msrc.h, mdst.h), PFA_E_NOT_ALLOWED) << name;
        EXPECT_EQ(readFile(a + "/x.txt"), "content") << name;
    }
    for (const std::string& name : folders) {
        GuardHandle src(a + "/x.txt", false), dst(name, true);
        EXPECT_EQ(pfa_copy_file(src.h, 0, dst.h, 0), PFA_E_NOT_ALLOWED) << name;
        EXPECT_EQ(readFile(a + "/x.txt"), "content") << name;
        GuardHandle msrc(a + "/x.txt", false), mdst(name, true);
        EXPECT_EQ(pfa_move_file(msrc.h, mdst.h), PFA_E_NOT_ALLOWED) << name;
        EXPECT_TRUE(reports.reported("pfa_move_file", "can't copy to itself")) << name;
        EXPECT_EQ(readFile(a + "/x.txt"), "content") << name;
    }
    EXPECT_EQ(tree(a), (std::vector<std::string>{"x.txt=content"}));

    // Another name in either spelling is a copy.
    GuardHandle src(drive(a) + "/x.txt", false), dst(t + "/a/y.txt", false);
    EXPECT_EQ(pfa_copy_file(src.h, 0, dst.h, 0), 0);
    EXPECT_EQ(readFile(a + "/y.txt"), "content");
}

}  // namespace
