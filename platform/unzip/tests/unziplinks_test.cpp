// Link entries resolved through each other: archives written by the zip
// program with its links stored as links ("zip -y"), in either order, each
// link of the archive and of the target folder taken into account.
#include "unzip/unzip.h"

#include "uzprun.h"

#include "childrun.h"
#include "tempdir.h"
#include "winshim/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

// A namespace of its own: the test programs are built as unity sources.
namespace unziplinks {
namespace {

namespace fs = std::filesystem;

int extractAll(const std::string& archive, const std::string& folder) {
    return uzptest::runUnzip({"-uoqq", archive, "-d", folder}, nullptr);
}

// extractAll through the unzip program `standIn` names (MHVX_UNZIP), the
// variable as it was afterwards.
int extractThrough(const fs::path& standIn, const std::string& archive, const std::string& folder) {
    std::string old;
    const bool had = winshim::getEnvironment("MHVX_UNZIP", old);
    winshim::setEnvironment("MHVX_UNZIP", standIn.c_str());
    const int result = extractAll(archive, folder);
    if (had)
        winshim::setEnvironment("MHVX_UNZIP", old.c_str());
    else
        winshim::unsetEnvironment("MHVX_UNZIP");
    return result;
}

// Files, folders and links below `root` ("name = text", "name/",
// "name -> target"), sorted; links never followed.
std::vector<std::string> treeOf(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) {
            out.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
        } else if (it->is_directory()) {
            out.push_back(rel + "/");
        } else {
            std::ifstream in(it->path());
            out.push_back(rel + " = " + std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Link {
    const char* name;
    const char* target;
};

class UnzipLinks : public ::testing::Test {
protected:
    void TearDown() override { UzpSetProgress(nullptr); }

    // An archive of "one.txt" and the links in the given order, written by
    // the zip program from a tree of real links; the target folder empty.
    std::string archive(const std::vector<Link>& links) {
        const fs::path tree = mDir / "tree";
        fs::remove_all(tree);
        fs::remove_all(mTarget);
        fs::create_directories(mTarget);
        fs::create_directories(tree);
        std::ofstream(tree / "one.txt") << "1";
        const std::string zip = (fs::path(mDir.path()) / "links.zip").string();
        fs::remove(zip);
        std::vector<std::string> args{"zip", "-q", "-y", zip, "one.txt"};
        for (const Link& l : links) {
            fs::create_directories((tree / l.name).parent_path());
            fs::create_symlink(l.target, tree / l.name);
            args.push_back(l.name);
        }
        EXPECT_EQ(runChild(args, tree.string()), 0);
        return zip;
    }

    TempDir mDir;
    fs::path mTarget = fs::path(mDir.path()) / "sandbox/target";
};

// Each link entry is resolved through the archive's other links, whatever
// their order, and through links already in the folder: an archive where
// one leads out of the folder is refused before anything is written, with
// or without a progress callback (entry by entry).
TEST_F(UnzipLinks, AnArchiveWithALinkLeadingOutThroughOtherLinksIsRefusedWhole) {
    const std::vector<std::string> nothing;
    struct Case {
        const char* what;
        std::vector<Link> links;
        const char* inFolder;  // a link already in the target folder: "name>target"
        int result;
        std::vector<std::string> tree;  // after the run (besides a link already there)
    } cases[] = {
        {"l -> . then esc -> l/..", {{"l", "."}, {"esc", "l/.."}}, nullptr, 2, nothing},
        {"esc -> l/.. then l -> .", {{"esc", "l/.."}, {"l", "."}}, nullptr, 2, nothing},
        {"nested: d/l -> .. and esc -> d/l/..",
         {{"d/l", ".."}, {"esc", "d/l/.."}},
         nullptr,
         2,
         nothing},
        {"a chain: a -> b/.., b -> c, c -> .",
         {{"a", "b/.."}, {"b", "c"}, {"c", "."}},
         nullptr,
         2,
         nothing},
        {"a loop: a -> b, b -> a", {{"a", "b"}, {"b", "a"}}, nullptr, 2, nothing},
        {"through a link already in the folder", {{"esc", "l/one.txt"}}, "l>..", 2, nothing},
        {"links that stay inside",
         {{"l", "."}, {"in", "l/one.txt"}, {"d/up", "../l/one.txt"}},
         nullptr,
         0,
         {"d/", "d/up -> ../l/one.txt", "in -> l/one.txt", "l -> .", "one.txt = 1"}},
    };
    for (const Case& c : cases) {
        for (const bool oneByOne : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (oneByOne ? ", entry by entry" : ", one run"));
            const std::string zip = archive(c.links);
            std::vector<std::string> tree = c.tree;
            if (c.inFolder) {
                const std::string link = c.inFolder;
                const size_t cut = link.find('>');
                fs::create_symlink(link.substr(cut + 1), mTarget / link.substr(0, cut));
                tree.push_back(link.substr(0, cut) + " -> " + link.substr(cut + 1));
            }
            UzpSetProgress(oneByOne ? +[](unsigned long) { return 1; } : nullptr);
            EXPECT_EQ(extractAll(zip, mTarget.string()), c.result);
            EXPECT_EQ(treeOf(mTarget), tree);
        }
    }
}

// The folder changes while unzip runs (here a stand-in program that runs
// unzip, then turns the link "l" into one that climbs out): the check on
// disk after the run finds each link entry that now leads out and removes
// it; the run fails.
TEST_F(UnzipLinks, ALinkLeadingOutAfterTheRunIsRemoved) {
    const std::string zip = archive({{"l", "."}, {"esc", "l/one.txt"}});
    const std::string standIn = mDir / "unzip-then-relink";
    std::ofstream(standIn) << "#!/bin/sh\n"
                              "unzip \"$@\"; status=$?\n"
                              "for a; do last=$a; done\n"
                              "ln -sfn .. \"$last/l\"\n"
                              "exit $status\n";
    fs::permissions(standIn, fs::perms::owner_all);
    const int result = extractThrough(standIn, zip, mTarget.string());
    EXPECT_EQ(result, 2);
    EXPECT_EQ(treeOf(mTarget), (std::vector<std::string>{"one.txt = 1"}));
}

// A link entry below another link entry of the archive ("d -> sub", then
// "d/e" leading out) is judged by its own target: the archive is refused
// before anything is written, so the escaping link never stands and no
// folder stays. (Written by Python's zipfile: the zip program cannot store
// an entry below a link.)
TEST_F(UnzipLinks, ALinkBelowALinkEntryIsJudgedByItsOwnTarget) {
    const fs::path outside = mDir / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "o.txt") << "outside";
    const std::string zip = mDir / "nested.zip";
    fs::create_directories(mTarget);
    // Leading out by an absolute target, and by climbing above the folder.
    for (const std::string& target : {(outside / "o.txt").string(), std::string("../../o.txt")}) {
        ASSERT_EQ(runPython(R"PY(
import stat, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('one.txt', '1')
    z.writestr('sub/x.txt', 'x')
    for name, target in (('d', 'sub'), ('d/e', sys.argv[2])):
        i = zipfile.ZipInfo(name)
        i.create_system = 3
        i.external_attr = (stat.S_IFLNK | 0o777) << 16
        z.writestr(i, target)
)PY",
                            {zip, target}),
                  0);
        for (const bool oneByOne : {false, true}) {
            SCOPED_TRACE(target + (oneByOne ? ", entry by entry" : ", one run"));
            UzpSetProgress(oneByOne ? +[](unsigned long) { return 1; } : nullptr);
            EXPECT_EQ(extractAll(zip, mTarget.string()), 2);
            EXPECT_EQ(treeOf(mTarget), std::vector<std::string>{});
            EXPECT_EQ(treeOf(outside), std::vector<std::string>{"o.txt = outside"});
        }
    }
}

// The removal after a run walks to each escaping link without following a
// link: where a folder on the way became a link leading out (here the
// stand-in turns "d" into one), what lies behind it is left alone.
TEST_F(UnzipLinks, TheRemovalAfterARunFollowsNoLink) {
    const std::string zip = archive({{"d/esc", "../one.txt"}});
    const fs::path outside = mDir / "outside";
    fs::create_directories(outside);
    fs::create_symlink("elsewhere", outside / "esc");
    const std::string standIn = mDir / "unzip-then-relink";
    std::ofstream(standIn) << "#!/bin/sh\n"
                              "unzip \"$@\"; status=$?\n"
                              "for a; do last=$a; done\n"
                              "rm -rf \"$last/d\"; ln -s \""
                           << outside.string()
                           << "\" \"$last/d\"\n"
                              "exit $status\n";
    fs::permissions(standIn, fs::perms::owner_all);
    const int result = extractThrough(standIn, zip, mTarget.string());
    EXPECT_EQ(result, 2);
    EXPECT_EQ(treeOf(outside), std::vector<std::string>{"esc -> elsewhere"});
}

}  // namespace
}  // namespace unziplinks
