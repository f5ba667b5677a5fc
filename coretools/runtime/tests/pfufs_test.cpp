// The portable file layer's file system, children and sockets: path notation by
// table, listings, status, recursive make and remove, copy, move and rename on
// temporary trees, links that are never followed, the streaming replacement
// against Python, children through pipes and loopback sockets.

#include "coretools/pfu.h"

#include "coretools/procs.h"
#include "coretools/xarutil.h"

#include "childrun.h"
#include "ct_reports.h"
#include "ct_testutil.h"
#include "pfu_testutil.h"

#include "btk/xar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using cttest::readFile;
using cttest::writeFile;

// ---------------------------------------------------------------- paths

TEST(PfuPaths, InternalFormByTable) {
    struct Row {
        const char* in;
        int answer;
        const char* out;
    };
    // Blanks and tabs end the conversion with the answer 0: "a/b c/d" becomes "a|b c/d", with
    // everything after the blank left as it was. A separator at the end is dropped, and an empty
    // path is valid.
    const Row rows[] = {{"c:\\dir\\file", 1, "c:|dir|file"}, {"/usr/lib/", 1, "|usr|lib"},
                        {"a/b\\c|d", 1, "a|b|c|d"},          {"a/b c/d", 0, "a|b c/d"},
                        {"tab\there/x", 0, "tab\there/x"},   {"", 1, ""}};
    for (const Row& r : rows) {
        char text[64];
        // The conversion works in place, so each row is copied into a writable buffer first. The
        // result is never longer than the input.
        std::strcpy(text, r.in);
        EXPECT_EQ(pfu_path_to_internal(text), r.answer) << r.in;
        EXPECT_STREQ(text, r.out) << r.in;
    }
    char text[] = "c:|a|b";
    pfu_path_from_internal(text, PFU_STYLE_SLASH);
    EXPECT_STREQ(text, "c:/a/b");
    pfu_path_to_internal(text);
    pfu_path_from_internal(text, PFU_STYLE_BACKSLASH);
    EXPECT_STREQ(text, "c:\\a\\b");
    // All three separators count, even mixed in one path; the name is what follows the last of
    // them. An empty path has no name and gives null, not an empty text.
    EXPECT_STREQ(pfu_basename("a|b\\c/d"), "d");
    EXPECT_STREQ(pfu_basename("plain"), "plain");
    EXPECT_EQ(pfu_basename(""), nullptr);
}

TEST(PfuPaths, SplitByTable) {
    struct Row {
        const char* path;
        int answer;
        const char* dir;
        const char* name;
    };
    // The folder loses its last separator except at a root, where "c:\x" gives "c:\" because the
    // separator is what makes it the root. A root alone answers PFU_ROOT_NO_PARENT, and dir and
    // name are then empty.
    const Row rows[] = {{"c:\\x", 1, "c:\\", "x"},
                        {"\\x", 1, "\\", "x"},
                        {"a|b|c", 1, "a|b", "c"},
                        {"a/b", 1, "a", "b"},
                        {"c:\\", PFU_ROOT_NO_PARENT, "", ""},
                        {"d:|x|", PFU_ROOT_NO_PARENT, "", ""}};
    for (const Row& r : rows) {
        // Both buffers start empty, so the comparison of the PFU_ROOT_NO_PARENT rows has a defined
        // text to read even if the call writes nothing.
        char dir[PFU_PATH_MAX] = "";
        char name[PFU_PATH_MAX] = "";
        EXPECT_EQ(pfu_split_path(r.path, dir, name), r.answer) << r.path;
        EXPECT_STREQ(dir, r.dir) << r.path;
        EXPECT_STREQ(name, r.name) << r.path;
    }
    // Without a separator the folder is the current one.
    char dir[PFU_PATH_MAX];
    char name[PFU_PATH_MAX];
    char cwd[PFU_PATH_MAX];
    ASSERT_EQ(pfu_getcwd(cwd), PFU_SUCCESS);
    EXPECT_EQ(pfu_split_path("alone", dir, name), PFU_SUCCESS);
    // The expected folder comes from pfu_getcwd, so the test does not depend on where it is
    // started.
    EXPECT_STREQ(dir, cwd);
    EXPECT_STREQ(name, "alone");
}

TEST(PfuPaths, JoinByTable) {
    struct Row {
        const char* dir;
        const char* name;
        int answer;
        const char* out;
    };
    // These lengths sit on both sides of the limit: 200 + 1 + 54 = 255 characters still fit, and
    // one more makes 256 and overflows. The strings must outlive the rows, which keep only their
    // c_str pointers.
    const std::string d200(200, 'd');
    const std::string n55(55, 'n');
    const std::string n54(54, 'n');
    // A folder with any of the three separators at its end, or with none, is joined with exactly
    // one '|'. An empty folder adds no separator, so the result stays relative. A null expected
    // text stands for the long path, which is compared below.
    const Row rows[] = {{"a|", "b", 1, "a|b"},
                        {"a\\", "b", 1, "a|b"},
                        {"a/", "b", 1, "a|b"},
                        {"a", "b", 1, "a|b"},
                        {"", "b", 1, "b"},
                        {d200.c_str(), n54.c_str(), 1, nullptr},
                        {d200.c_str(), n55.c_str(), 0, ""}};
    cttest::ReportCapture reports;
    for (const Row& r : rows) {
        char out[PFU_PATH_MAX];
        EXPECT_EQ(pfu_cat_path(r.dir, r.name, out), r.answer) << r.dir << " " << r.name;
        if (r.out)
            EXPECT_STREQ(out, r.out);
        else
            EXPECT_EQ(std::string(out), d200 + "|" + n54);
    }
    // The overflow is reported as well as answered with 0, and the output is left empty and not
    // cut, so no caller can go on with a wrong but plausible path.
    EXPECT_TRUE(reports.reported("pfu_cat_path", "65: Overflow!"));
}

TEST(PfuPaths, AbsoluteAndParentForms) {
    struct Row {
        const char* path;
        int absolute;
        const char* internal;
    };
    const Row rows[] = {{"/a/b", 1, "|a|b"}, {"c:\\a", 1, "c:|a"}, {"rel\\x", 0, "rel|x"}};
    for (const Row& r : rows) {
        char text[64];
        std::strcpy(text, r.path);
        // The answer tells whether the path is absolute, and the text is rewritten to the internal
        // form in either case, so the argument must be writable.
        EXPECT_EQ(pfu_abs_path(text), r.absolute) << r.path;
        EXPECT_STREQ(text, r.internal);
    }
    {
        cttest::ReportCapture reports;
        // A drive letter without a separator after it counts as absolute but is reported, so the
        // answer 1 alone does not tell a caller that the form was accepted.
        char drive[] = "d:rel";
        EXPECT_EQ(pfu_abs_path(drive), 1);
        EXPECT_TRUE(reports.reported(
            "pfu_abs_path", "relative paths of the form 'd:rel_path' are not recognized."));
    }
    char cwd[PFU_PATH_MAX];
    char out[PFU_PATH_MAX];
    ASSERT_EQ(pfu_getcwd(cwd), PFU_SUCCESS);
    // A relative path is put behind the current folder with '|'; an absolute one is only
    // converted, as the next call shows.
    EXPECT_EQ(pfu_make_abs_path("sub/f", out), PFU_SUCCESS);
    EXPECT_EQ(std::string(out), std::string(cwd) + "|sub|f");
    EXPECT_EQ(pfu_make_abs_path("/x/y", out), PFU_SUCCESS);
    EXPECT_STREQ(out, "|x|y");

    struct Parent {
        const char* child;
        const char* parent;
        int answer;
        const char* rest;
    };
    // The match must end at a separator: "a|b" is a prefix of "a|bc" as text, but not its parent.
    // Equal paths count as parent and child with an empty rest, and an empty parent matches
    // everything and leaves the whole child as the rest. Both sides are compared in internal form,
    // so "a/b/c/d" under "a\b" leaves "c|d".
    const Parent parents[] = {{"a|bc", "a|b", 0, ""},        {"a|b|c", "a|b", 1, "c"},
                              {"a/b/c/d", "a\\b", 1, "c|d"}, {"a|b", "a|b", 1, ""},
                              {"x|y", "", 1, "x|y"},         {"a|b", "a|b|c", 0, ""}};
    for (const Parent& p : parents) {
        char child[64];
        char parent[64];
        char rest[64];
        std::strcpy(child, p.child);
        std::strcpy(parent, p.parent);
        EXPECT_EQ(pfu_is_parent_path(child, parent, rest), p.answer) << p.child << " " << p.parent;
        EXPECT_STREQ(rest, p.rest) << p.child;
    }
    cttest::ReportCapture reports;
    char empty[] = "";
    char parent[] = "a";
    // An empty child is refused with a report, unlike the empty parent in the table, which is a
    // valid argument.
    EXPECT_EQ(pfu_is_parent_path(empty, parent, nullptr), 0);
    EXPECT_TRUE(reports.reported("pfu_is_parent_path", "child path cannot be empty."));
}

// ---------------------------------------------------------------- trees

class PfuTree : public testing::Test {
protected:
    std::string at(const std::string& rel) { return mDir.path() + "/" + rel; }
    cttest::TempDir mDir;
};

TEST_F(PfuTree, MakeListStatAndRemove) {
    // The 1 asks for missing parents to be made as well. With 0, as for "x/y" below, the missing
    // "x" gives PFU_NOT_EXIST.
    ASSERT_EQ(pfu_mkdir_recursive(at("a/b/c").c_str(), 1, 0), PFU_SUCCESS);
    EXPECT_TRUE(fs::is_directory(at("a/b/c")));
    // A folder that is already there counts as success, so callers need not test for it first. A
    // file in its place does not: it gives PFU_NOT_DIRECTORY.
    EXPECT_EQ(pfu_mkdir_recursive(at("a/b").c_str(), 1, 0), PFU_SUCCESS);
    EXPECT_EQ(pfu_mkdir_recursive(at("x/y").c_str(), 0, 0), PFU_NOT_EXIST);
    writeFile(at("a/f1.txt"), "12345");
    writeFile(at("a/f2.dat"), "");
    writeFile(at("a/b/g.txt"), "g");
    EXPECT_EQ(pfu_mkdir_recursive(at("a/f1.txt").c_str(), 1, 0), PFU_NOT_DIRECTORY);

    char** list = nullptr;
    // A null pattern lists everything, as bare names of this one level: "b" appears but not the
    // g.txt inside it, and neither do "." and "..".
    ASSERT_EQ(pfu_list_dir(at("a").c_str(), nullptr, &list), PFU_SUCCESS);
    std::vector<std::string> names(list, list + xar_count(list));
    // Sorted because the order in which a folder lists its entries is not fixed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "f1.txt", "f2.dat"}));
    xar_free_strings(&list);
    ASSERT_EQ(pfu_list_dir(at("a").c_str(), "*.txt", &list), PFU_SUCCESS);
    ASSERT_EQ(xar_count(list), 1);
    EXPECT_STREQ(list[0], "f1.txt");
    xar_free_strings(&list);
    EXPECT_EQ(pfu_list_dir(at("none").c_str(), nullptr, &list), PFU_NOT_EXIST);
    // After a failed listing the list is null, so there is nothing to free.
    EXPECT_EQ(list, nullptr);

    pfu_stat_info info;
    ASSERT_EQ(pfu_stat(at("a/f1.txt").c_str(), &info), PFU_SUCCESS);
    EXPECT_EQ(info.is_dir, 0);
    EXPECT_EQ(info.size, 5);
    // The owner's digit of the mode: read is 4 and write is 2, together 6.
    EXPECT_EQ(info.owner_class, 6);
    EXPECT_EQ(pfu_stat(at("a/none").c_str(), &info), PFU_NOT_EXIST);
    EXPECT_EQ(pfu_is_dir(at("a/b").c_str()), 1);
    EXPECT_EQ(pfu_is_dir(at("a/f1.txt").c_str()), 0);
    EXPECT_EQ(pfu_is_readable(at("a/none").c_str()), 0);
    long long size = 0;
    EXPECT_EQ(pfu_file_size(at("a/f1.txt").c_str(), &size), PFU_SUCCESS);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(pfu_utime(at("a/f1.txt").c_str(), 1000000000LL), PFU_SUCCESS);
    ASSERT_EQ(pfu_stat(at("a/f1.txt").c_str(), &info), PFU_SUCCESS);
    EXPECT_EQ(info.mtime, 1000000000LL);
    // The owner's write bit is already part of that 6, so adding it changes nothing, which the
    // layer tells apart from a success.
    EXPECT_EQ(pfu_chmod_add(at("a/f1.txt").c_str(), 0200), PFU_NO_CHANGE);
    EXPECT_EQ(pfu_chmod_remove(at("a/none").c_str(), 0200), PFU_NOT_EXIST);

    // With 0 as its second argument the call removes only an empty folder; this one keeps its
    // contents. The 1 below takes the contents along.
    EXPECT_EQ(pfu_rmdir_recursive(at("a").c_str(), 0, 0), PFU_TRAP);  // not empty
    EXPECT_TRUE(fs::exists(at("a")));
    EXPECT_EQ(pfu_rmdir_recursive(at("a").c_str(), 1, 0), PFU_SUCCESS);
    EXPECT_FALSE(fs::exists(at("a")));
    // Removing something that is already gone is a success, for a folder as for a file, so
    // cleaning up twice is allowed.
    EXPECT_EQ(pfu_rmdir_recursive(at("a").c_str(), 1, 0), PFU_SUCCESS);
    EXPECT_EQ(pfu_remove_file(at("gone").c_str(), 0), PFU_SUCCESS);
}

TEST_F(PfuTree, CopyMoveAndRename) {
    std::string content;
    // The values run from 0 to 250 and so include null bytes, CR, LF and Ctrl-D. A copy that went
    // through text mode or through C strings would change them.
    for (int i = 0; i < 3000; ++i)
        content += static_cast<char>(i % 251);
    writeFile(at("src"), content);
    ASSERT_EQ(pfu_copy_file(at("src").c_str(), at("dst").c_str(), 1), PFU_SUCCESS);
    EXPECT_EQ(readFile(at("dst")), content);
    fs::create_directory(at("dir"));
    // A copy never puts the file into a folder and never copies a folder: either one as source or
    // target is an invalid argument, while a missing source is PFU_NOT_EXIST.
    EXPECT_EQ(pfu_copy_file(at("src").c_str(), at("dir").c_str(), 1), PFU_INVALID_ARG);
    EXPECT_EQ(pfu_copy_file(at("dir").c_str(), at("d2").c_str(), 1), PFU_INVALID_ARG);
    EXPECT_EQ(pfu_copy_file(at("none").c_str(), at("d2").c_str(), 1), PFU_NOT_EXIST);

    writeFile(at("other"), "other");
    // The rename replaces the existing target. The source name is gone afterwards, which the
    // second rename of it proves.
    ASSERT_EQ(pfu_rename(at("other").c_str(), at("dst").c_str(), 3), PFU_SUCCESS);
    EXPECT_EQ(readFile(at("dst")), "other");
    EXPECT_EQ(pfu_rename(at("other").c_str(), at("x").c_str(), 3), PFU_NOT_EXIST);

    // A move replaces a folder with everything in it.
    fs::create_directories(at("dir/deep"));
    writeFile(at("dir/deep/f"), "f");
    // Unlike the copy above, which refuses a folder as its target, the move removes the folder
    // with its contents and leaves a plain file under that name.
    ASSERT_EQ(pfu_move(at("src").c_str(), at("dir").c_str(), 3, 0), PFU_SUCCESS);
    EXPECT_EQ(readFile(at("dir")), content);
    EXPECT_EQ(pfu_move(at("src").c_str(), at("y").c_str(), 3, 0), PFU_NOT_EXIST);
}

// Callback for pfu_walk: user is the caller's vector of strings, which must outlive the walk. Each
// entry is stored as its path and its status, for example "/tree 1" once the temporary folder's
// part has been cut off.
int recordVisit(void* user, const char* path, int status, int) {
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(path) + " " +
                                                            std::to_string(status));
    // With 1 as the answer for each entry the walk goes on; the test below sees all five entries
    // of the tree.
    return 1;
}

// A link to a folder outside the tree is visited and removed as itself; what it points
// to stays whole.
TEST_F(PfuTree, LinksAreNeverFollowed) {
    fs::create_directories(at("outside/inner"));
    writeFile(at("outside/keep.txt"), "keep");
    fs::create_directories(at("tree/sub"));
    writeFile(at("tree/sub/f"), "f");
    fs::create_directory_symlink(at("outside"), at("tree/link"));
    fs::create_symlink(at("outside/keep.txt"), at("tree/filelink"));

    EXPECT_EQ(pfu_is_link(at("tree/link").c_str()), 1);
    // pfu_is_dir looks through the link at its target, so it answers 1 for a link to a folder.
    // Code that descends into folders has to ask pfu_is_link as well, or it would leave the tree.
    EXPECT_EQ(pfu_is_dir(at("tree/link").c_str()), 1);
    std::vector<std::string> visited;
    ASSERT_EQ(pfu_walk(at("tree").c_str(), recordVisit, &visited), PFU_SUCCESS);
    std::vector<std::string> tails;
    // The temporary folder's path differs from run to run and is cut off. The tree's own path
    // keeps the '/' it was given with, and the entries below it are joined with '|'.
    for (const std::string& v : visited)
        tails.push_back(v.substr(mDir.path().size()));
    // The first element stays out of the sorting: the walk must visit the tree itself before its
    // entries, whose order is up to the file system.
    std::sort(tails.begin() + 1, tails.end());
    // The link appears once, and nothing such as "/tree|link|keep.txt" follows it, so the walk did
    // not go into its target.
    EXPECT_EQ(tails, (std::vector<std::string>{"/tree 1", "/tree|filelink 1", "/tree|link 1",
                                               "/tree|sub 1", "/tree|sub|f 1"}));

    ASSERT_EQ(pfu_rmdir_recursive(at("tree").c_str(), 1, 0), PFU_SUCCESS);
    EXPECT_FALSE(fs::exists(at("tree")));
    EXPECT_EQ(readFile(at("outside/keep.txt")), "keep");
    EXPECT_TRUE(fs::is_directory(at("outside/inner")));

    // A link given as the tree itself is removed alone; so is one a move replaces.
    fs::create_directory_symlink(at("outside"), at("top"));
    ASSERT_EQ(pfu_rmdir_recursive(at("top").c_str(), 1, 0), PFU_SUCCESS);
    // is_symlink looks at the link itself and not at what it points to, so this really shows that
    // the link is gone.
    EXPECT_FALSE(fs::is_symlink(at("top")));
    fs::create_directory_symlink(at("outside"), at("top"));
    writeFile(at("mover"), "m");
    // The target is a link to a folder. The move must replace the link itself; following it would
    // empty the outside folder or put the file there.
    ASSERT_EQ(pfu_move(at("mover").c_str(), at("top").c_str(), 3, 1), PFU_SUCCESS);
    EXPECT_EQ(readFile(at("top")), "m");
    EXPECT_EQ(readFile(at("outside/keep.txt")), "keep");
}

// The replacement is Python's str.replace, also for occurrences across the 511-byte reads.
TEST_F(PfuTree, ReplaceStringAgainstPython) {
    std::string text;
    for (int i = 0; text.size() < 5000; ++i)
        text += (i % 3 == 0 ? "needle" : "hay") + std::string(i % 11, '.');
    // The first read holds bytes 0 to 510, so "nee" lies at its end and "dle" at the start of the
    // second. A search that looked at each read alone would miss this occurrence.
    text.replace(508, 6, "needle");  // straddles the first read's end
    writeFile(at("in"), text);
    // The rows cover a shorter and a longer replacement, a deletion and a text that does not
    // occur, so the output has to shrink, grow and stay the same.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"needle", "N"}, {"needle", "longer replacement"}, {".", ""}, {"absent", "x"}};
    // The file is the script's first argument and the pairs follow it, which is why the script
    // takes its pairs from sys.argv[2:].
    std::vector<std::string> args = {at("in")};
    for (const auto& [from, to] : rows) {
        args.push_back(from);
        args.push_back(to);
    }
    std::string expected;
    ASSERT_EQ(
        runPython("import sys\nt=open(sys.argv[1]).read()\na=sys.argv[2:]\n"
                  "for i in range(0,len(a),2): sys.stdout.write(t.replace(a[i],a[i+1])+'\\0')",
                  args, &expected),
        0);
    std::string ours;
    for (const auto& [from, to] : rows) {
        ASSERT_EQ(pfu_replace_string(from.c_str(), to.c_str(), at("in").c_str(), at("out").c_str()),
                  PFU_SUCCESS);
        // Each result ends with a null byte on both sides, so one Python run can serve all rows
        // and a shift between neighbouring results cannot go unnoticed.
        ours += readFile(at("out")) + '\0';
    }
    EXPECT_EQ(ours, expected);
    cttest::FatalLog log;
    // 512 characters are one more than a read of 511 bytes can hold, so such a text could never be
    // found within one read and is refused.
    EXPECT_EQ(
        pfu_replace_string(std::string(512, 'x').c_str(), "y", at("in").c_str(), at("out").c_str()),
        PFU_TRAP);
    EXPECT_TRUE(log.logged("pfu_replace_string", "string is too long"));
    // An empty search text is an invalid argument here, whereas Python's replace would insert the
    // new text around every character.
    EXPECT_EQ(pfu_replace_string("", "y", at("in").c_str(), at("out").c_str()), PFU_INVALID_ARG);
}

TEST(PfuNames, HostAndUser) {
    char buffer[128];
    EXPECT_EQ(pfu_get_host_name(buffer, sizeof buffer), 1);
    EXPECT_GT(std::strlen(buffer), 0u);
    EXPECT_EQ(pfu_get_user_name(buffer, sizeof buffer), 1);
    EXPECT_GT(std::strlen(buffer), 0u);
    cttest::FatalLog log;
    // Four bytes hold three characters and the closing null, so the test needs a user name of at
    // least four characters; "root" already takes five bytes.
    char small[4];
    EXPECT_EQ(pfu_get_user_name(small, sizeof small), 0);
    // A name that does not fit is emptied and not cut, so that a shortened name cannot be taken
    // for another user's.
    EXPECT_STREQ(small, "");
    EXPECT_TRUE(log.logged("WSTRCOPY_X", "OVERFLOW."));
    int port = 0;
    EXPECT_EQ(pfu_default_port(&port), PFU_SUCCESS);
    EXPECT_EQ(port, 14500);
}

// ---------------------------------------------------------------- children and pipes

int waitExit(subproc* child) {
    // Starts at -1, so that a wait which sets no code cannot look like a child that ended with 0.
    int code = -1;
    EXPECT_EQ(kdx_wait_for_subproc(1, &child, &code), 0);
    // This frees the child through the local copy of the pointer. The caller's own variable still
    // holds the old address, so it must not be used again until another start has filled it.
    free_subproc(&child);
    return code;
}

TEST(PfuChildren, LinesThroughCat) {
    PF_File_Ptr to = nullptr;
    PF_File_Ptr from = nullptr;
    subproc* child = nullptr;
    ASSERT_EQ(pfu_popen("cat", 0, 64, 64, &to, &from, &child), PFU_SUCCESS);
    ASSERT_NE(child, nullptr);
    std::vector<std::string> sent;
    // All lines are written before the first one is read back. That works only because the total,
    // 1890 bytes with the CRs, fits into the pipes; a much larger amount could leave cat and this
    // process each waiting for the other to read.
    for (int i = 0; i < 200; ++i) {
        sent.push_back("line " + std::to_string(i) + "\n");
        ASSERT_EQ(pfu_fputs(to, sent.back().c_str()), PFU_SUCCESS);
    }
    // Closing pushes out what is still buffered and gives cat its end of input. Without it cat
    // would not end, and the reading loop below would wait forever.
    ASSERT_EQ(pfu_fclose(&to), PFU_SUCCESS);
    char line[64];
    std::vector<std::string> back;
    while (pfu_fgets(from, line, sizeof line) == PFU_SUCCESS)
        back.push_back(line);
    EXPECT_EQ(back, sent);  // text pipes: CR LF on the wire, LF again on reading
    pfu_fclose(&from);
    EXPECT_EQ(waitExit(child), 0);
}

TEST(PfuChildren, ExitCodesAndAChildThatEndsEarly) {
    subproc* child = nullptr;
    // The quotes keep "exit 7" together as the single argument of -c; the shell's exit code then
    // comes back through the wait.
    ASSERT_EQ(pfu_run("sh -c \"exit 7\"", &child), PFU_SUCCESS);
    EXPECT_EQ(waitExit(child), 7);
    // A program that cannot be started shows up in the status of the start itself. No child is
    // handed out, so there is nothing to wait for or free.
    EXPECT_EQ(pfu_run("/no/such/program", &child), PFU_NOT_EXIST);
    EXPECT_EQ(child, nullptr);

    // Writing to a child that is gone fails with a status; the process goes on.
    PF_File_Ptr to = nullptr;
    ASSERT_EQ(pfu_popen("true", 0, 0, 0, &to, nullptr, &child), PFU_SUCCESS);
    // Waiting first makes sure that the reading end is gone before the first write, so the failure
    // does not depend on timing.
    EXPECT_EQ(waitExit(child), 0);
    const std::string block(4096, 'x');
    int status = PFU_SUCCESS;
    // Up to 256 KiB are offered, more than a Linux pipe takes by default, so the loop must meet a
    // failure; it stops at the first one. Without buffering or a reader, that can already be the
    // first block.
    for (int i = 0; i < 64 && status == PFU_SUCCESS; ++i)
        status = pfu_fputs(to, block.c_str());
    EXPECT_EQ(status, PFU_TRAP);
    pfu_fclose(&to);
}

// The child's standard streams are the pipes; the layer's other streams stay ours.
TEST(PfuChildren, ChildSeesNoOtherStreams) {
    cttest::TempDir dir;
    const std::string marker = dir.path() + "/held-open-marker";
    PF_File_Ptr held = nullptr;
    // This file stream and the two pipe ends below stay open in this process while the child
    // starts, so a child that simply inherited everything would show them.
    ASSERT_EQ(pfu_fopen(marker.c_str(), PFU_WRITE, PFU_BINARY, 16, &held), PFU_SUCCESS);
    PF_File_Ptr in = nullptr;
    PF_File_Ptr out = nullptr;
    ASSERT_EQ(pfu_pipe(PFU_BINARY, PFU_BINARY, 0, 0, &in, &out), PFU_SUCCESS);
    PF_File_Ptr from = nullptr;
    subproc* child = nullptr;
    // ls lists its own descriptors as links of the form "0 -> target". Each has one '>', so
    // counting that character counts the open descriptors.
    ASSERT_EQ(pfu_popen("ls -l /proc/self/fd", 0, 0, 512, nullptr, &from, &child), PFU_SUCCESS);
    std::string listing;
    char line[512];
    int answer;
    while ((answer = pfu_fgets(from, line, sizeof line)) == PFU_SUCCESS)
        listing += line;
    // The last answer is kept to show that the loop ended at the end of the output and not on a
    // failed read, which would leave the listing incomplete.
    EXPECT_EQ(answer, PFU_END_OF_FILE);
    pfu_fclose(&from);
    EXPECT_EQ(waitExit(child), 0);
    EXPECT_NE(listing.find("0 ->"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("held-open-marker"), std::string::npos) << listing;
    // 0 to 2 and the listing's own folder: nothing else came with the child.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '>'), 4) << listing;
    pfu_fclose(&held);
    pfu_fclose(&in);
    pfu_fclose(&out);
}

TEST(PfuChildren, PipeBetweenStreams) {
    PF_File_Ptr w = nullptr;
    PF_File_Ptr r = nullptr;
    // The writing end is in text mode and the reading end in binary mode, so the reader sees the
    // bytes as they travel: "a\nb\n" arrives as "a\r\nb\r\n".
    ASSERT_EQ(pfu_pipe(PFU_TEXT, PFU_BINARY, 16, 16, &w, &r), PFU_SUCCESS);
    ASSERT_EQ(pfu_fputs(w, "a\nb\n"), PFU_SUCCESS);
    cttest::FatalLog log;
    EXPECT_EQ(pfu_fseek(w, 0, 0), PFU_TRAP);
    EXPECT_TRUE(log.logged("pfu_fseek", "attempt to seek on pipe"));
    // The writer is closed before the read. This flushes its buffer and lets the reader, who asks
    // for 16 bytes, get the 6 that exist together with the end instead of waiting for more.
    ASSERT_EQ(pfu_fclose(&w), PFU_SUCCESS);
    char text[16];
    int got = 0;
    EXPECT_EQ(pfu_fread(r, sizeof text, &got, text), PFU_END_OF_FILE);
    EXPECT_EQ(std::string(text, got), "a\r\nb\r\n");
    char path[PFU_PATH_MAX];
    EXPECT_EQ(pfu_get_path(r, path), PFU_TRAP);
    EXPECT_TRUE(log.logged("pfu_get_path", "Not a disk file."));
    pfu_fclose(&r);
}

// ---------------------------------------------------------------- sockets

TEST(PfuSockets, ListenConnectAcceptAndExchangeLines) {
    pfu_listener* listener = nullptr;
    int port = 0;
    // Port 0 asks for any free port, and the one chosen comes back in port. Tests running side by
    // side thus do not compete for a fixed number.
    ASSERT_EQ(pfu_listen(5, &port, &listener), PFU_SUCCESS);
    EXPECT_GT(port, 0);
    PF_File_Ptr client = nullptr;
    // The connect can finish before anyone accepts, because the system completes connections in
    // the listener's queue. So one thread can do both steps in this order.
    ASSERT_EQ(pfu_connect("localhost", port, PFU_READ_WRITE, PFU_TEXT, 128, &client), PFU_SUCCESS);
    PF_File_Ptr server = nullptr;
    ASSERT_EQ(pfu_accept(listener, PFU_READ_WRITE, PFU_TEXT, 128, &server), PFU_SUCCESS);

    // The server answers each line from its own thread, so each side waits on the other.
    std::thread echo([server] {
        char line[128];
        while (pfu_fgets(server, line, sizeof line) == PFU_SUCCESS) {
            std::string answer = std::string("echo ") + line;
            if (pfu_fputs(server, answer.c_str()) != PFU_SUCCESS ||
                pfu_fflush(server) != PFU_SUCCESS)
                return;
        }
    });
    char line[128];
    for (int i = 0; i < 50; ++i) {
        const std::string text = "ping " + std::to_string(i) + "\n";
        ASSERT_EQ(pfu_fputs(client, text.c_str()), PFU_SUCCESS);
        // Without the flush the short line would stay in the 128-byte buffer while this side waits
        // for the answer and the echo thread waits for the line.
        ASSERT_EQ(pfu_fflush(client), PFU_SUCCESS);
        ASSERT_EQ(pfu_fgets(client, line, sizeof line), PFU_SUCCESS);
        EXPECT_EQ(std::string(line), "echo " + text);
    }
    // A peer that closes in the middle of a line: the rest is that line and the end.
    ASSERT_EQ(pfu_fputs(client, "half a li"), PFU_SUCCESS);
    // The close sends the unfinished line and then the end. The echo thread gets the text with
    // PFU_END_OF_FILE, leaves its loop and sends no answer for it.
    ASSERT_EQ(pfu_fclose(&client), PFU_SUCCESS);
    // The thread uses the server stream until it ends, so it is joined before this thread reads
    // from the stream and closes it.
    echo.join();
    EXPECT_EQ(pfu_fgets(server, line, sizeof line), PFU_END_OF_FILE);
    pfu_fclose(&server);
    ASSERT_EQ(pfu_close_listener(&listener), PFU_SUCCESS);
    EXPECT_EQ(listener, nullptr);
    // The first close set the reference to null; closing once more is allowed and answers
    // PFU_NO_CHANGE.
    EXPECT_EQ(pfu_close_listener(&listener), PFU_NO_CHANGE);
}

TEST(PfuSockets, OnlyThisMachine) {
    PF_File_Ptr s = nullptr;
    // A host other than this machine is answered like an unknown one, whether it is given by name
    // or by address.
    EXPECT_EQ(pfu_connect("example.com", 80, PFU_READ_WRITE, PFU_BINARY, 0, &s), PFU_NOT_EXIST);
    EXPECT_EQ(pfu_connect("10.0.0.1", 80, PFU_READ_WRITE, PFU_BINARY, 0, &s), PFU_NOT_EXIST);
    // Ports end at 65535, and 0 names no port to connect to, so both limits are invalid arguments.
    // This is unlike pfu_listen, where 0 asks for a free port.
    EXPECT_EQ(pfu_connect("127.0.0.1", 0, PFU_READ_WRITE, PFU_BINARY, 0, &s), PFU_INVALID_ARG);
    EXPECT_EQ(pfu_connect("127.0.0.1", 70000, PFU_READ_WRITE, PFU_BINARY, 0, &s), PFU_INVALID_ARG);
    EXPECT_EQ(s, nullptr);
    // A port nobody listens on: refused at once.
    pfu_listener* listener = nullptr;
    int port = 0;
    ASSERT_EQ(pfu_listen(1, &port, &listener), PFU_SUCCESS);
    // Listening and closing again yields a port number that was free a moment ago, so the connect
    // below has nobody to answer it.
    pfu_close_listener(&listener);
    // Only success is ruled out: which status the refusal maps to is left open here.
    EXPECT_NE(pfu_connect("127.0.0.1", port, PFU_READ_WRITE, PFU_BINARY, 0, &s), PFU_SUCCESS);
    EXPECT_EQ(s, nullptr);
    int bad = -2;
    EXPECT_EQ(pfu_listen(1, &bad, &listener), PFU_INVALID_ARG);
    // A socket stream cannot seek, tell or truncate.
    ASSERT_EQ(pfu_listen(1, &port, &listener), PFU_SUCCESS);
    // No accept is needed, since the client's end of the connection is enough to check the calls
    // that a socket refuses.
    ASSERT_EQ(pfu_connect("127.0.0.1", port, PFU_READ_WRITE, PFU_BINARY, 0, &s), PFU_SUCCESS);
    cttest::FatalLog log;
    EXPECT_EQ(pfu_fseek(s, 0, 0), PFU_TRAP);
    EXPECT_EQ(pfu_ftruncate(s, 0), PFU_TRAP);
    EXPECT_TRUE(log.logged("pfu_ftruncate", "file must be text or binary"));
    pfu_fclose(&s);
    pfu_close_listener(&listener);
}

}  // namespace
