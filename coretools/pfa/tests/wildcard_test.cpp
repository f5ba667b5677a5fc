// Wildcard searches against `find -iname` on a generated tree with a link
// that loops back to its root, the depth limit, the "search|" folder's
// listing, and bad input.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "pfa_children.h"
#include "pfainternal.h"

#include "btk/xar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cttest::TempDir;
using cttest::wide;
using cttest::writeFile;

// find's answer: the paths below root whose base name matches, without
// following links.
std::set<std::string> findOracle(const std::string& root, const std::string& pattern) {
    std::istringstream out(pfatest::runChild({"find", root, "-mindepth", "1", "-iname", pattern}));
    std::set<std::string> paths;
    for (std::string line; std::getline(out, line);)
        paths.insert(line);
    return paths;
}

// A hit's Linux path: its full name with '/' and no final delimiter.
std::string pathOf(const pfa* hit) {
    char text[PFA_TEXT_CAP] = "";
    pfa_get_full_name(hit, text);
    std::string path = text;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Every entry the search folder hands out, by path.
std::set<std::string> readHits(pfa* found) {
    std::set<std::string> paths;
    pfa* entry = nullptr;
    pfa_alloc_kdx_file(&entry);
    while (pfa_dir_read_next(found, entry) == 0)
        paths.insert(pathOf(entry));
    pfa_free_kdx_file(&entry);
    return paths;
}

// A tree of mixed-case names three levels deep, versions and a hidden
// file among them, and a link back to the root.
void makeTree(const TempDir& root) {
    const char* files[] = {"a.prt",    "A.PRT.3",  "b.txt",      "Bolt.prt.12", ".hidden.prt",
                           "notes.md", "x.prt.07", "readme.TXT", "c.asm"};
    const char* folders[] = {"", "Sub", "Sub/inner", "Sub/inner/DeepPrt.prt", "other"};
    for (const char* folder : folders) {
        const std::string base = folder[0] ? root.file(folder) : root.path();
        std::filesystem::create_directories(base);
        for (const char* f : files)
            writeFile(base + "/" + f, "x");
    }
    std::filesystem::create_directory_symlink(root.path(), root.file("Sub/loop"));
}

TEST(PfaWildcard, MatchesFindOnAGeneratedTree) {
    TempDir root;
    makeTree(root);
    pfa* dir = pfa_new_dir_from_name(root.path().c_str());
    ASSERT_NE(dir, nullptr);
    for (const char* pattern : {"*.prt", "a*", "*.PRT.?*", "b*.txt", "[ab]*", "loop", "*"}) {
        const auto expected = findOracle(root.path(), pattern);
        ASSERT_FALSE(expected.empty()) << pattern;
        pfa* found = nullptr;
        ASSERT_EQ(pfa_wildcard_search(dir, wide(pattern).c_str(), &found), 0) << pattern;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(pfa_is_wildcard_dir(found), 1);
        EXPECT_TRUE(pfa_is_open(found));
        EXPECT_EQ(readHits(found), expected) << pattern;
        // Each hit knows its folder below the one searched.
        if (std::string(pattern) == "a*") {
            std::set<std::u16string> folders;
            pfa* entry = nullptr;
            pfa_alloc_kdx_file(&entry);
            pfa_rewind_dir(found);
            while (pfa_dir_read_next(found, entry) == 0) {
                wchar16 folder[PFA_TEXT_CAP] = {};
                EXPECT_EQ(pfafs_search_hit_folder(entry, found->stream, folder), 1);
                folders.insert(folder);
            }
            EXPECT_EQ(pfafs_search_hit_folder(entry, dir->stream, nullptr), 0);
            pfa_free_kdx_file(&entry);
            EXPECT_EQ(folders,
                      (std::set<std::u16string>{u"", u"Sub\\", u"Sub\\inner\\",
                                                u"Sub\\inner\\DeepPrt.prt\\", u"other\\"}));
        }
        // Rewinding hands the hits out again.
        EXPECT_EQ(pfa_rewind_dir(found), 0);
        EXPECT_EQ(readHits(found).size(), expected.size());
        EXPECT_EQ(pfa_dispose(&found), 0);
    }
    EXPECT_EQ(pfa_is_wildcard_dir(dir), 0);
    pfa_free_kdx_file(&dir);
}

TEST(PfaWildcard, TheWalkStopsAtTheDepthLimit) {
    TempDir root;
    writeFile(root.file("m.prt"), "x");
    std::filesystem::create_directory(root.file("s"));
    writeFile(root.file("s/n.prt"), "x");
    pfa* dir = pfa_new_dir_from_name(root.path().c_str());
    cttest::ReportCapture reports;
    for (const int depth : {258, 259}) {
        pfa** hits = nullptr;
        pfafs_search_state state;
        const int found = pfafs_search_a_dir(dir, "*.PRT", &hits, &state, depth);
        EXPECT_EQ(found, depth == 258 ? 2 : 1) << depth;
        EXPECT_EQ(xar_count(hits), found);
        EXPECT_EQ(state.error, depth == 259 ? 1 : 0) << depth;
        EXPECT_EQ(reports.reported("pfafs_search_a_dir", "recursion depth exceeded"), depth == 259);
        for (int i = 0; i < xar_count(hits); ++i)
            pfa_free_kdx_file(&hits[i]);
        xar_free(&hits);
    }
    pfa_free_kdx_file(&dir);
}

TEST(PfaWildcard, ADeepTreeEndsWithinTheNameLimit) {
    // Deeper than any 260-byte name can reach: the walk ends, and every hit
    // find reports with a name that fits is found.
    TempDir root;
    std::string path = root.path();
    for (int level = 0; level < 160; ++level) {
        path += "/d";
        std::filesystem::create_directory(path);
        writeFile(path + "/f.prt", "x");
    }
    pfa* dir = pfa_new_dir_from_name(root.path().c_str());
    pfa* found = nullptr;
    ASSERT_EQ(pfa_wildcard_search(dir, u"F.PRT", &found), 0);
    const auto hits = readHits(found);
    const auto expected = findOracle(root.path(), "f.prt");
    EXPECT_EQ(expected.size(), 160u);
    size_t fitting = 0;
    for (const std::string& p : expected)
        if (p.size() < 250) {
            ++fitting;
            EXPECT_TRUE(hits.count(p)) << p;
        }
    EXPECT_GT(fitting, 50u);
    for (const std::string& p : hits)
        EXPECT_TRUE(expected.count(p)) << p;
    pfa_dispose(&found);
    pfa_free_kdx_file(&dir);
}

TEST(PfaWildcard, BadInput) {
    cttest::ReportCapture reports;
    TempDir root;
    pfa* dir = pfa_new_dir_from_name(root.path().c_str());
    pfa* file = pfa_new_from_name(root.file("f.txt").c_str());
    pfa* found = nullptr;
    EXPECT_EQ(pfa_wildcard_search(file, u"*", &found), PFA_E_INVALID_INPUT);
    EXPECT_TRUE(reports.reported("pfa_wildcard_search", "invalid input"));
    EXPECT_EQ(pfa_wildcard_search(dir, nullptr, &found), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_library_search(dir, nullptr, 0), PFA_E_INVALID_INPUT);
    EXPECT_TRUE(reports.reported("pfa_library_search", "invalid input"));
    EXPECT_EQ(pfa_make_wildcard_dir(file, u"*", 0, &found), PFA_E_INVALID_INPUT);
    // A pattern longer than a name can be finds nothing: the location says no.
    const std::u16string longPattern(300, u'a');
    EXPECT_EQ(pfa_wildcard_search(dir, longPattern.c_str(), &found), PFA_E_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
    // The standard streams cannot be searched.
    pfa* out = pfa_new_from_name("stdio://out");
    pfa* streams = pfa_new_dir_of(out);
    EXPECT_EQ(pfa_wildcard_search(streams, u"*", &found), PFA_E_NOT_FOUND);
    // An empty folder gives an empty search folder.
    ASSERT_EQ(pfa_wildcard_search(dir, u"*", &found), 0);
    EXPECT_TRUE(readHits(found).empty());
    pfa_dispose(&found);
    for (pfa** p : {&dir, &file, &out, &streams})
        pfa_free_kdx_file(p);
}

}  // namespace
