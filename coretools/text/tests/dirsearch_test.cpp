// File search along lists of directory variables on a temporary tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "coretools/dirsearch.h"
#include "coretools/dirvars.h"
#include "coretools/pfa.h"
#include "dirtest.h"
#include "tempdir.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh tree in which the variables SRCH_A, SRCH_B and SRCH_C name the folders a,
// b and c. The expected paths below depend on which of these folders holds which file.
class Search : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"a/sub", "b", "c"})
            fs::create_directories(mTree / d);
        // q7mhvx.ndx lies in both b and c but not in a, so the order of a search list decides
        // which copy is found, and a list with SRCH_A alone must miss it.
        for (const char* f : {"b/q7mhvx.ndx", "c/q7mhvx.ndx", "a/other.txt", "a/sub/x.msg"})
            std::ofstream(mTree / f) << "x";
        for (const char* v : {"a", "b", "c"})
            kdx_dirvar_set(wide(std::string("SRCH_") + char(v[0] - 32)).c_str(),
                           wide(mTree / v).c_str());
    }
    std::string found(const wchar16* name, const wchar16* ext, const char* list) {
        wchar16 out[260] = {};
        return kdx_perform_search_no_ver(name, ext, list, 1, out) ? utf8(out) : "<none>";
    }
    TempDir mTree;
};

TEST_F(Search, TheFirstVariableWhoseFolderHoldsTheFileWins) {
    // SRCH_A comes first but its folder lacks the file, so b wins over c. The upper-case name
    // still matches, and the path comes back in lower case.
    EXPECT_EQ(found(u"Q7MHVX", u".ndx", "SRCH_A,SRCH_B,SRCH_C"),
              layerDir(mTree / "b") + "q7mhvx.ndx");
    EXPECT_EQ(found(u"q7mhvx", u".ndx", "SRCH_C,SRCH_B"), layerDir(mTree / "c") + "q7mhvx.ndx");
    // A name may carry a relative folder, which is joined to the variable's folder: a plus
    // sub\x.msg.
    EXPECT_EQ(found(u"sub\\X", u".msg", "SRCH_B,SRCH_A"), layerDir(mTree / "a") + "sub\\x.msg");
    // Missing and empty variables and path arrays are passed over.
    kdx_dirvar_set(u"SRCH_EMPTY", u"");
    kdx_search_init_srch_array(u"SRCH_PATHS", nullptr);
    kdx_dirvar_add_paths(u"SRCH_PATHS", wide(mTree / "b").c_str(), 0);
    EXPECT_EQ(found(u"q7mhvx", u".ndx", "NO_SUCH_VAR,SRCH_EMPTY,SRCH_PATHS,SRCH_A"), "<none>");
    // Another extension than the default one is kept in the normal run.
    EXPECT_EQ(found(u"other.txt", u".ndx", "SRCH_A"), layerDir(mTree / "a") + "other.txt");
}

TEST_F(Search, AbsoluteNamesAreAnsweredUnchangedAndBadArgumentsFindNothing) {
    // Neither absolute name exists on the disk, yet both are answered. The default extension is
    // added just to the first, which has none of its own.
    EXPECT_EQ(found(u"C:\\nowhere\\file", u".ndx", "SRCH_A"), "C:\\nowhere\\file.ndx");
    EXPECT_EQ(found(u"\\nowhere\\file.txt", u".ndx", "SRCH_A"), "\\nowhere\\file.txt");
    // An extension without its leading dot is refused, although b holds the file.
    EXPECT_EQ(found(u"q7mhvx", u"ndx", "SRCH_B"), "<none>");
    EXPECT_EQ(found(u"", u".ndx", "SRCH_B"), "<none>");
    EXPECT_EQ(found(u"q7mhvx", u".ndx", ""), "<none>");
}

TEST_F(Search, JoinedNamesThatDoNotFitAreRefusedNotCut) {
    // A name of up to 259 units joined with its extension (or a bare ".")
    // must not pass the 260-unit buffers; such a name is found nowhere.
    struct Case {
        int length;
        const char16_t* ext;
        bool dotted;  // the name carries its own extension
    };
    // With four units of extension, 255 gives 259 and leaves room for the terminator, while 256
    // gives 260 and does not. With the bare "." the same edge lies between 258 and 259. The
    // lengths that fit find nothing either, since no such file exists.
    const Case cases[] = {{255, u".ndx", false}, {256, u".ndx", false}, {257, u".ndx", false},
                          {258, u".ndx", false}, {259, u".ndx", false}, {260, u".ndx", false},
                          {258, u".", false},    {259, u".", false},    {255, u".ndx", true},
                          {259, u".ndx", true}};
    for (const Case& c : cases) {
        std::u16string name(c.length, u'n');
        // Overwriting the last four units keeps the total length at the value of the case.
        if (c.dotted)
            name.replace(name.size() - 4, 4, u".ndx");
        EXPECT_EQ(found(name.c_str(), c.ext, "SRCH_A,SRCH_B"), "<none>") << c.length;
    }
}

TEST_F(Search, AnAbsoluteNameTakesTheExtensionOnlyWhenItFits) {
    // Folders of 50 units, then the name: 255 to 257 units in all.
    std::u16string folders = u"\\";
    // The leading separator and four times 51 units make 205, so the name below takes 50 to 52
    // units.
    for (int i = 0; i < 4; ++i)
        folders += std::u16string(50, u'd') + u"\\";
    for (int length = 255; length <= 257; ++length) {
        const std::u16string name = folders + std::u16string(length - folders.size(), u'n');
        // At 255 the result has 259 units and fits with its terminator; at 256 it would have 260
        // and is refused.
        EXPECT_EQ(found(name.c_str(), u".ndx", "SRCH_A"),
                  length + 4 < 260 ? utf8(name.c_str()) + ".ndx" : "<none>")
            << length;
    }
}

// The callback receives just a folder and a number, so the visits are gathered in a global that
// must be cleared before use.
std::vector<std::string> gVisited;

void visit(wchar16* dir, int data) { gVisited.push_back(utf8(dir) + "#" + std::to_string(data)); }

TEST_F(Search, EachFolderIsTriedOnce) {
    // A second variable for the same folder shows that repeats are recognised by folder, not by
    // variable name.
    kdx_dirvar_set(u"SRCH_A_AGAIN", wide(mTree / "a").c_str());
    gVisited.clear();
    kdx_for_each_dir("SRCH_A,SRCH_B,SRCH_A_AGAIN,NO_SUCH_VAR", visit, 7);
    EXPECT_EQ(gVisited, (std::vector<std::string>{layerDir(mTree / "a") + "#7",
                                                  layerDir(mTree / "b") + "#7"}));
    // Nested searches take sets from the stack and give them back in turn.
    PathMatchSet* outer = nullptr;
    PathMatchSet* inner = nullptr;
    init_or_clear_path_match_info(&outer, 1);
    init_or_clear_path_match_info(&inner, 1);
    ASSERT_TRUE(outer && inner && outer != inner);
    // The answer is 0 for a folder not yet covered by the set and 1 for one that is.
    EXPECT_EQ(add_check_path_match(u"\\x\\", 4, 1, outer), 0);
    EXPECT_EQ(add_check_path_match(u"\\x\\", 0, 1, outer), 1);  // kind 4 counts as 0
    EXPECT_EQ(add_check_path_match(u"\\x\\", 0, 1, inner), 0);
    EXPECT_EQ(add_check_path_match(u"\\db\\", 6, 1, inner), 0);
    EXPECT_EQ(add_check_path_match(u"\\db\\below\\", 0, 1, inner), 1);
    EXPECT_EQ(add_check_path_match(u"\\y\\", 0, 0, inner), 0);
    EXPECT_EQ(add_check_path_match(u"\\y\\", 0, 0, inner), 0);  // not added
    init_or_clear_path_match_info(&outer, 0);                   // not the latest: refused
    EXPECT_NE(outer, nullptr);
    // Sets go back in reverse order, inner before outer, and a successful return sets the caller's
    // pointer to null.
    init_or_clear_path_match_info(&inner, 0);
    init_or_clear_path_match_info(&outer, 0);
    EXPECT_EQ(inner, nullptr);
    EXPECT_EQ(outer, nullptr);
    EXPECT_EQ(found(u"q7mhvx", u".ndx", "SRCH_A,SRCH_B"), layerDir(mTree / "b") + "q7mhvx.ndx");
}

TEST_F(Search, SearchOpenTakesTheFirstFolderWhereTheFileOpens) {
    pfa* file = nullptr;
    ASSERT_EQ(pfa_alloc_kdx_file(&file), 0);
    ASSERT_EQ(pfa_put_full_name(file, "q7mhvx.ndx"), 0);
    // Folder a lacks the file, and SRCH_C stands before SRCH_B, so the copy in c is opened.
    EXPECT_EQ(pfa_search_fopen(file, u"SRCH_A,SRCH_C,SRCH_B", "rb", 0), 0);
    char name[1100] = {};
    pfa_get_full_name(file, name);
    EXPECT_EQ(std::string(name), layerDir(mTree / "c") + "q7mhvx.ndx");
    pfa_dispose(&file);
    // A name with its own folder is opened there only.
    ASSERT_EQ(pfa_alloc_kdx_file(&file), 0);
    ASSERT_EQ(pfa_put_full_name(file, (mTree / "a/q7mhvx.ndx").c_str()), 0);
    // Folder a has no such file while c does, so the answer 1 shows that the list was not
    // consulted.
    EXPECT_EQ(pfa_search_fopen(file, u"SRCH_C", "rb", 0), 1);
    pfa_dispose(&file);
}

}  // namespace
