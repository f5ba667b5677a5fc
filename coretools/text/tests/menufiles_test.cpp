// Folder menu lists from menu files: finding a folder's menu file and its
// title, the common-space rule, entries checked against the folder's
// listing, and the list built from the file with descriptions, "UP..",
// folder entries and the browser's listing filters.

#include "coretools/folderbrowse.h"

#include "coretools/dirvars.h"
#include "coretools/fileversions.h"
#include "coretools/menuindex.h"
#include "coretools/pfa.h"
#include "coretools/text.h"

#include "btk/xar.h"

#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A null pointer becomes the visible text "<null>", so a missing text cannot be mistaken for an
// empty one in a comparison and a failure prints something readable.
std::u16string mfText(const wchar16* text) {
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"<null>";
}

// A "%" line is a comment. Then come blocks closed by an empty line: first the title, then for
// each entry a word and its description. A leading "/" marks a folder. ZZZ has no counterpart in
// the folder, so the tests can see it dropped.
const char kMenu[] =
    "% the folder's menu\n"
    "title\nParts menu\n\n"
    "A\nThe a part\n\n"
    "/SUB\nThe sub folder\n\n"
    "ZZZ\nNot in the folder\n\n"
    "B\nB assembly\n\n";

// Builds a real folder on disk with two files, a subfolder and a menu file, and opens it as a pfa.
// mList is shared by all builds within one test and released once at the end.
class MenuFiles : public testing::Test {
protected:
    void SetUp() override {
        mRoot = mDir.path() + "/parts";
        // This creates the parts folder itself too, as the parent of sub.
        std::filesystem::create_directories(mRoot + "/sub");
        for (const char* name : {"a.prt", "b.asm"})
            cttest::writeFile(mRoot + "/" + name, "x");
        cttest::writeFile(mRoot + "/index.mnu", kMenu);
        mFolder = pfa_new_dir_from_name((mRoot + "/").c_str());
        ASSERT_NE(mFolder, nullptr);
    }
    void TearDown() override {
        // This runs for tests that never built a list as well, so freeing has to accept the zeroed
        // mList.
        free_menu_list(&mList);
        pfa_dispose(&mFolder);
    }
    std::u16string wide(const std::string& path) {
        // UTF-8 text never needs more 16-bit units than it has bytes, so its size plus one for the
        // terminator is enough.
        std::vector<wchar16> out(path.size() + 1);
        EXPECT_TRUE(wcs_from_utf8(out.data(), path.c_str()));
        return mfText(out.data());
    }
    std::vector<std::u16string> names() const {
        std::vector<std::u16string> out;
        for (int i = 0; i < mList.count; ++i)
            out.push_back(mfText(mList.names[i]));
        return out;
    }
    std::vector<std::u16string> descriptions() const {
        std::vector<std::u16string> out;
        for (int i = 0; i < mList.count; ++i)
            out.push_back(mfText(mList.description_ptrs[i]));
        // The descriptions are read through their pointers, one for each name; a missing one would
        // show as "<null>".
        return out;
    }
    cttest::TempDir mDir;
    std::string mRoot;
    pfa* mFolder = nullptr;
    menu_list mList{};
};

TEST_F(MenuFiles, AFolderWithAnIndexFileHasAMenuAndItsTitle) {
    wchar16 title[MENU_FILE_TITLE_UNITS + 1] = {};
    const std::u16string folder = wide(mRoot + "/");
    EXPECT_EQ(folder_has_menu_file(reinterpret_cast<const wchar16*>(folder.c_str()), title), 1);
    EXPECT_EQ(mfText(title), u"Parts menu");
    const std::u16string sub = wide(mRoot + "/sub/");
    // The title is optional: null asks just whether there is a menu. The subfolder has no menu
    // file at this point.
    EXPECT_EQ(folder_has_menu_file(reinterpret_cast<const wchar16*>(sub.c_str()), nullptr), 0);
    // A long title is cut to 31 units.
    cttest::writeFile(mRoot + "/sub/index.mnu", "t\n" + std::string(70, 'x') + "\n\n");
    // The title block may begin with "t" instead of "title". Of the 70 characters 31 arrive, and
    // the earlier title in the buffer is replaced.
    EXPECT_EQ(folder_has_menu_file(reinterpret_cast<const wchar16*>(sub.c_str()), title), 1);
    EXPECT_EQ(mfText(title), std::u16string(31, u'x'));
    // Handed the menu file itself, the browser opens it.
    pfa* file = pfa_new_from_name((mRoot + "/index.mnu").c_str());
    pfa* out = nullptr;
    // The target pfa must be allocated before the call. Opening leaves it open, with the title
    // already read.
    ASSERT_EQ(pfa_alloc_kdx_file(&out), 0);
    EXPECT_EQ(open_folder_menu_file(out, file, title), 0);
    EXPECT_EQ(pfa_is_open(out), 1);
    EXPECT_EQ(mfText(title), u"Parts menu");
    pfa_dispose(&out);
    pfa_dispose(&file);
}

TEST_F(MenuFiles, TheCommonSpaceHasNoMenusUnlessMenusGoByName) {
    // The browser's folder texts are full names.
    wchar16 text[PFA_TEXT_CAP];
    ASSERT_EQ(pfa_get_full_wide_name(mFolder, text), 0);
    EXPECT_EQ(folder_has_menu_file_checked(text), 1);
    // The temporary directory that contains parts is made the common space, so the browsed folder
    // lies inside it.
    pfa* above = pfa_new_dir_from_name((mDir.path() + "/").c_str());
    wchar16 common[PFA_TEXT_CAP];
    ASSERT_EQ(pfa_get_full_wide_name(above, common), 0);
    pfa_dispose(&above);
    kdx_dirvar_set(u"PDM_COMMONSPACE", common);
    ASSERT_NE(kdx_dirvar_get(u"PDM_COMMONSPACE"), nullptr);
    // The same folder had a menu before the variable was set, so the 0 comes from the common space
    // alone.
    EXPECT_EQ(folder_has_menu_file_checked(text), 0);
    // Both this setting and the variable are global, so the test keeps the previous value and puts
    // both back before it ends.
    const int previous = set_folder_menu_by_name(1);
    EXPECT_EQ(folder_has_menu_file_checked(text), 1);
    set_folder_menu_by_name(previous);
    kdx_dirvar_set(u"PDM_COMMONSPACE", u"");
    EXPECT_EQ(folder_has_menu_file_checked(nullptr), 0);
}

// A plain word is accepted if a listed name begins with it, whatever the case: "BOLT" matches
// "bolt.prt". A word starting with "/" has to match a whole name, so "/SUB" finds "Sub" but "/SU"
// does not. "SUBX" fails because it is longer than the name it resembles.
TEST(MenuFileEntries, EntriesAgainstTheListingByTable) {
    const char* listing[] = {"a.prt", "Sub", "bolt.prt"};
    struct Row {
        const char16_t* target;
        const char* const* listing;
        int count;
        int accepted;
        std::u16string after;
    } rows[] = {
        {u"A", listing, 3, 1, u"A"},       {u"BOLT", listing, 3, 1, u"BOLT"},
        {u"/SUB", listing, 3, 1, u"/Sub"},  // takes the listed spelling
        {u"/SU", listing, 3, 0, u"/SU"},    // folders match whole names only
        {u"SUBX", listing, 3, 0, u"SUBX"}, {u"X", listing, 3, 0, u"X"},
        {u"X", nullptr, 0, 1, u"X"},  // no listing: everything
        {u"X", listing, 0, 1, u"X"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(mfText(reinterpret_cast<const wchar16*>(row.target)).size());
        idx_entry entry{};
        entry.kind = IDX_KIND_HELD;
        // The text is copied into the entry because the check may rewrite it there: "/SUB" comes
        // back as "/Sub".
        wcs_cpy(entry.target, reinterpret_cast<const wchar16*>(row.target));
        EXPECT_EQ(menu_entry_in_listing(nullptr, &entry, row.listing, row.count), row.accepted);
        EXPECT_EQ(mfText(idx_entry_get_target(&entry)), row.after);
    }
}

TEST_F(MenuFiles, TheListFromTheMenuFileHoldsTheListedEntriesWithDescriptions) {
    // The folder is also given as the previous one and show_up is 0, so the list has no "UP.." in
    // front.
    browser_context ctx{mFolder, mFolder, 0, 0, nullptr, nullptr};
    // The menu file has four entries; ZZZ matches nothing in the folder, which leaves three.
    EXPECT_EQ(build_menu_list_from_menu_file(&ctx, 0, 0, 0, &mList, 0, nullptr, nullptr, 0), 3);
    // The order is that of the menu file. Files keep the spelling of the menu, while the folder
    // takes the one on disk and loses its slash.
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"A", u"sub", u"B"}));
    EXPECT_EQ(descriptions(),
              (std::vector<std::u16string>{u"The a part", u"The sub folder", u"B assembly"}));
    EXPECT_EQ(mfText(mList.title), u"Parts menu");
    ASSERT_NE(mList.types, nullptr);
    EXPECT_EQ(mList.types[1], MENU_TYPE_DIR);
    EXPECT_NE(mList.types[0], MENU_TYPE_DIR);
    EXPECT_EQ(mList.codes[0], MENU_NO_CODE);
    ASSERT_NE(mList.handles[1], nullptr);
    EXPECT_EQ(pfa_is_dir(mList.handles[1]), 1);
    char parent[PFA_TEXT_CAP] = "";
    // A file entry's handle has to point into the browsed folder, so its location is compared with
    // that of the folder itself.
    pfa_get_location_string(mList.handles[0], parent, nullptr);
    char expected[PFA_TEXT_CAP] = "";
    pfa_get_location_string(mFolder, expected, nullptr);
    EXPECT_STREQ(parent, expected);
    // Pointers are compared here, not texts: the label of an ordinary entry is the very same
    // string as its name.
    EXPECT_EQ(mList.labels[0], mList.names[0]);
    EXPECT_EQ(mList.labels[3], nullptr);  // both arrays end in null
    EXPECT_EQ(mList.description_ptrs[3], nullptr);
    // The names also run one past the count, but end in an empty text where the other two arrays
    // end in null.
    EXPECT_EQ(mfText(mList.names[3]), u"");
}

TEST_F(MenuFiles, UpAndTheBrowsersFiltersByTable) {
    // A previous folder other than the current one brings in "UP.." even with show_up at 0, as the
    // second row shows.
    pfa* elsewhere = pfa_new_dir_from_name((mDir.path() + "/").c_str());
    // A browser filter that rejects a.prt by returning 0. It receives the pattern text unchanged
    // and a mode of -1. Once the file is out of the listing, the menu's entry "A" has nothing to
    // match and drops out as well.
    static int (*const dropA)(const wchar16*, const wchar16*, const wchar16*, int*) =
        [](const wchar16*, const wchar16* name, const wchar16* patterns, int* mode) {
            EXPECT_EQ(mfText(patterns), u"*.prt");
            EXPECT_EQ(*mode, -1);
            return wcs_icmp(name, u"a.prt") == 0 ? 0 : 1;
        };
    // A post filter that returns -1 leaves the listing empty. Without a listing nothing is
    // checked, so even ZZZ appears and SUB keeps the menu's spelling.
    static int (*const none)(const void*, dirent_record**, int,
                             int) = [](const void*, dirent_record**, int, int) { return -1; };
    struct Row {
        int show_up;
        pfa* previous;
        browser_entry_filter_fn filter;
        browser_post_filter_fn post;
        std::vector<std::u16string> names;
    } rows[] = {
        {1, mFolder, nullptr, nullptr, {u"UP..", u"A", u"sub", u"B"}},
        {0, elsewhere, nullptr, nullptr, {u"UP..", u"A", u"sub", u"B"}},
        {0, mFolder, dropA, nullptr, {u"sub", u"B"}},
        // An empty listing holds every entry as the menu file spells it.
        {0, mFolder, nullptr, none, {u"A", u"SUB", u"ZZZ", u"B"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.names.size() * 10 + row.show_up);
        browser_context ctx{mFolder, row.previous, row.show_up, 0, row.filter, row.post};
        // The list is not freed between rows, so each build starts from what the previous one left
        // in it.
        EXPECT_EQ(build_menu_list_from_menu_file(&ctx, 0, 0, 0, &mList, 0, nullptr, u"*.prt", 1),
                  int(row.names.size()));
        EXPECT_EQ(names(), row.names);
        if (row.names[0] == u"UP..") {
            EXPECT_EQ(mList.types[0], MENU_TYPE_DIR);
            EXPECT_EQ(mfText(mList.description_ptrs[0]), u"");
            EXPECT_NE(mList.labels[0], mList.names[0]);  // the shared label
        }
    }
    // A context without a folder gives an empty list and resets the count that the last row had
    // left at four.
    browser_context empty{};
    EXPECT_EQ(build_menu_list_from_menu_file(&empty, 0, 0, 0, &mList, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(mList.count, 0);
    pfa_dispose(&elsewhere);
}

TEST_F(MenuFiles, LongNamesAndDescriptionsAreCutAndAFolderWithoutFileListsNothing) {
    cttest::writeFile(mRoot + "/index.mnu",
                      "t\nT\n\n" + std::string(300, 'A') + "\n" + std::string(300, 'd') + "\n\n");
    browser_context ctx{mFolder, mFolder, 0, 0, nullptr, nullptr};
    // The long word is no prefix of a listed name.
    EXPECT_EQ(build_menu_list_from_menu_file(&ctx, 0, 0, 0, &mList, 0, nullptr, nullptr, 0), 0);
    // The check ignores case and compares the cut word, so a file name of sixty a's begins with it
    // and the entry is accepted.
    cttest::writeFile(mRoot + "/" + std::string(60, 'a') + ".prt", "x");
    EXPECT_EQ(build_menu_list_from_menu_file(&ctx, 0, 0, 0, &mList, 0, nullptr, nullptr, 0), 1);
    // Both texts are cut to one unit less than their limit, which leaves room for the terminator.
    EXPECT_EQ(mfText(mList.names[0]), std::u16string(IDX_WORD_UNITS - 1, u'A'));
    EXPECT_EQ(mfText(mList.description_ptrs[0]), std::u16string(IDX_TEXT_UNITS - 1, u'd'));
    std::filesystem::remove(mRoot + "/index.mnu");
    EXPECT_EQ(build_menu_list_from_menu_file(&ctx, 0, 0, 0, &mList, 0, nullptr, nullptr, 0), 0);
    // Without a menu file the list is emptied too: the pointers of the build before must not
    // remain.
    EXPECT_EQ(mList.description_ptrs, nullptr);
}

}  // namespace
