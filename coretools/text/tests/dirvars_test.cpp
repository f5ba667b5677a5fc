// Directory variables on a temporary tree: each kind, path arrays and their
// limits, search lists, search-path files, the standard layout and the
// system directory. Every test starts with an empty table in the tree's
// root folder and goes back to the folder it found.

#include "coretools/dirvars.h"

#include "coretools/lang.h"
#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/textutil.h"

#include "btk/xar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dirtest.h"
#include "tempdir.h"

namespace {

// The variable table and the current folder belong to the whole process, so the fixture resets
// both around each test.
class DirVars : public ::testing::Test {
protected:
    void SetUp() override {
        kdx_dirvars_reset_for_tests();
        textutil_reset_for_tests();
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        mOldCwd = cwd;
        // mkdir makes one level at a time, so "sys" must come before "sys/text".
        for (const char* d : {"a", "b", "c", "sys", "sys/text", "proj"})
            ASSERT_EQ(mkdir((mTree / d).c_str(), 0755), 0);
        std::ofstream(mTree / "f.txt") << "x";
        // From here on, relative names such as "a" in the tests mean folders of the tree.
        changeTo(mTree.path());
    }
    void TearDown() override {
        // The tree is a member and outlives TearDown, so the process leaves it while it still
        // exists.
        changeTo(mOldCwd);
        kdx_dirvars_reset_for_tests();
        // SearchPathFiles ends with a limit of 2, which would otherwise carry over into later
        // tests.
        btkXarSetCountLimit(0);
    }
    // A failed ASSERT leaves just this helper, not the test that called it. The folder object can
    // be freed once the change is made, as the current folder does not depend on it.
    static void changeTo(const std::string& dir) {
        pfa* d = pfa_new_dir_from_name(dir.c_str());
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(pfa_change_dir(d), 0);
        pfa_free_kdx_file(&d);
    }
    std::string dir(const char* name) const { return layerDir(mTree / name); }

    TempDir mTree;
    std::string mOldCwd;
};

TEST_F(DirVars, PlainValuesByTable) {
    // The rows share one variable, so their order matters: the overlong value follows the empty
    // one, and reading "(null)" there shows that no shortened text was stored.
    const std::string overlong(300, 'x');
    const struct {
        std::string value, stored;
    } rows[] = {
        {"a", dir("a")},                     // an existing relative folder: made whole
        {"./b/../c", dir("c")},              // folded as text
        {"C:\\a\\b\\", "C:\\a\\b\\"},        // ends with a separator: as given
        {"nothere", "nothere"},              // not a folder: as given
        {mTree / "f.txt", mTree / "f.txt"},  // a file: as given
        {"", "(null)"},                      // empty reads as missing
        {overlong, "(null)"},                // does not fit: refused
    };
    for (const auto& row : rows) {
        kdx_dirvar_set(u"KDX_TEXT_DIR", wide(row.value).c_str());
        // The variable is set in upper case and read in lower case, so names are matched without
        // regard to case.
        EXPECT_EQ(utf8(kdx_dirvar_get(u"kdx_text_dir")), row.stored) << row.value;
    }
    EXPECT_EQ(kdx_dirvar_get(u"NO_SUCH_VARIABLE"), nullptr);
    EXPECT_EQ(kdx_dirvar_lookup(u"NO_SUCH_VARIABLE", 0), nullptr);
}

TEST_F(DirVars, CurrentDirectoryKindFollowsAChangeOfFolder) {
    // The variable is given an empty value, because this kind takes its answer from the current
    // folder at the moment it is read.
    kdx_search_component_set(u"CURRENT_DIR", u"", DIRVAR_CURRENT, nullptr);
    EXPECT_EQ(utf8(kdx_dirvar_get(u"CURRENT_DIR")), layerDir(mTree.path()));
    changeTo(mTree / "a");
    EXPECT_EQ(utf8(kdx_dirvar_get(u"CURRENT_DIR")), dir("a"));
    wchar16** list = nullptr;
    // Expanding a search list must follow the change too, not just a direct read.
    kdx_expand_dir_list("CURRENT_DIR", &list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(utf8(list[0]), dir("a"));
}

TEST_F(DirVars, PathArraysKeepEachFolderOnce) {
    kdx_search_init_srch_array(u"KDX_DEF_SEARCH", nullptr);
    // Semicolon, comma and blank all separate entries, and the empty entry in ";;" is skipped. The
    // second "a" is a repeat, "nothere" does not exist and "f.txt" is a file, so three of the
    // entries remain.
    EXPECT_EQ(kdx_dirvar_add_paths(u"KDX_DEF_SEARCH", u"a;b,a  c;nothere;;f.txt", 1), 0);
    wchar16* paths = nullptr;
    // The paths come as one flat block in which entry i starts at i * DIRVAR_VALUE_SIZE.
    ASSERT_EQ(kdx_dirvar_get_paths(u"KDX_DEF_SEARCH", &paths), 3);
    EXPECT_EQ(utf8(paths), dir("a"));
    EXPECT_EQ(utf8(paths + DIRVAR_VALUE_SIZE), dir("b"));
    EXPECT_EQ(utf8(paths + 2 * DIRVAR_VALUE_SIZE), dir("c"));
    // The buffer has the full value size because the check writes the whole path back into it.
    wchar16 rel[DIRVAR_VALUE_SIZE] = u"./c";
    EXPECT_EQ(kdx_dirvar_has_path(u"KDX_DEF_SEARCH", rel), 1);
    EXPECT_EQ(utf8(rel), dir("c"));  // normalised in place
    // "sys" is an existing folder but not an entry of the array, so the answer is 0.
    wchar16 absent[DIRVAR_VALUE_SIZE] = u"sys";
    EXPECT_EQ(kdx_dirvar_has_path_mb("KDX_DEF_SEARCH", absent), 0);
    EXPECT_EQ(kdx_dirvar_get_paths_mb("kdx_def_search", &paths), 3);
    // Each entry is followed by a blank, the last one included.
    EXPECT_EQ(utf8(kdx_def_search_text()), dir("a") + " " + dir("b") + " " + dir("c") + " ");

    // The option keeps what is no folder, the list offers only folders.
    EXPECT_EQ(kdx_add_search_path_option(0, u"nothere"), 0);
    EXPECT_EQ(kdx_get_def_search_role(), 1);
    EXPECT_EQ(kdx_dirvar_get_paths(u"KDX_DEF_SEARCH", &paths), 4);
    EXPECT_EQ(utf8(paths + 3 * DIRVAR_VALUE_SIZE), "nothere");
    // The list ends with a null pointer. It leaves out "nothere", so it has 3 entries while the
    // array has 4.
    wchar16** valid = kdx_def_search_list();
    ASSERT_NE(valid, nullptr);
    int n = 0;
    while (valid[n])
        ++n;
    EXPECT_EQ(n, 3);

    // A count of -1 marks an array that has not been created. The first add creates it, and
    // clearing brings it back to -1.
    PathArray fresh{nullptr, nullptr, -1};
    // The answer is 100 although both names are stored, so this status does not mean that the
    // array stayed unchanged.
    EXPECT_EQ(add_path_to_array_low(u"x1 x2", &fresh, 1, 1), 100);
    EXPECT_EQ(fresh.count, 2);
    EXPECT_EQ(add_path_to_array_low(u"a", nullptr, 0, 0), 92);
    kdx_path_array_clear(&fresh);
    EXPECT_EQ(fresh.count, -1);
}

TEST_F(DirVars, AnswersForTheWrongKindOrAMissingVariable) {
    kdx_dirvar_set(u"PLAIN", u"a");
    kdx_search_component_set(u"KDX_PROJECT_DIR", u"", DIRVAR_PATHS, nullptr);
    wchar16* paths = nullptr;
    // The negative answers tell the cases apart: -3 for a variable that is no path array, -4 for a
    // missing one, -2 for an array kind that was never initialised and -5 for a null name. An
    // initialised array without entries gives -1, as InitialEntriesOfASearchArray shows.
    EXPECT_EQ(kdx_dirvar_get_paths(u"PLAIN", &paths), -3);
    EXPECT_EQ(kdx_dirvar_get_paths(u"MISSING", &paths), -4);
    EXPECT_EQ(kdx_dirvar_get_paths(u"KDX_PROJECT_DIR", &paths), -2);
    EXPECT_EQ(kdx_dirvar_get_paths_mb(nullptr, &paths), -5);
    // Adding answers 4 when the variable is missing, but 92 when it exists and cannot take paths
    // or when the name is null.
    EXPECT_EQ(kdx_dirvar_add_paths(u"MISSING", u"a", 1), 4);
    EXPECT_EQ(kdx_dirvar_add_paths(u"PLAIN", u"a", 1), 92);
    EXPECT_EQ(kdx_dirvar_add_paths(u"KDX_PROJECT_DIR", u"a", 1), 92);
    EXPECT_EQ(kdx_dirvar_add_paths_mb(nullptr, u"a", 1), 92);
    // The option adds to KDX_DEF_SEARCH, which this test has not created, hence the answer for a
    // missing variable.
    EXPECT_EQ(kdx_add_search_path_option(0, u"a"), 4);
    EXPECT_EQ(kdx_dirvar_set_array_mb("PLAIN", nullptr), 0);
    EXPECT_EQ(kdx_dirvar_clear_array_mb("KDX_PROJECT_DIR"), 0);
}

TEST_F(DirVars, FullPathArraysAnswer78) {
    kdx_search_init_srch_array(u"KDX_DEF_SEARCH", nullptr);
    btkXarSetCountLimit(2);
    // The third folder meets the limit of 2. The two stored before it stay, so a 78 can come with
    // part of the list added.
    EXPECT_EQ(kdx_dirvar_add_paths(u"KDX_DEF_SEARCH", u"a b c", 1), 78);
    EXPECT_EQ(kdx_dirvar_add_paths(u"KDX_DEF_SEARCH", u"c", 1), 78);
    btkXarSetCountLimit(0);
    wchar16* paths = nullptr;
    EXPECT_EQ(kdx_dirvar_get_paths(u"KDX_DEF_SEARCH", &paths), 2);
}

TEST_F(DirVars, InitialEntriesOfASearchArray) {
    // Initial entries are char strings in slots of DIRVAR_VALUE_SIZE bytes, and an empty slot ends
    // them. The third slot stays zero for that reason: "a", "b", end.
    std::vector<char> initial(3 * DIRVAR_VALUE_SIZE, 0);
    std::strcpy(initial.data(), "a");
    std::strcpy(initial.data() + DIRVAR_VALUE_SIZE, "b");
    kdx_search_init_srch_array(u"KDX_TEXTURE_LIBRARY", initial.data());
    wchar16* paths = nullptr;
    EXPECT_EQ(kdx_dirvar_get_paths(u"KDX_TEXTURE_LIBRARY", &paths), 2);
    kdx_search_init_srch_array(u"KDX_TEXTURE_LIBRARY", nullptr);  // cleared again
    EXPECT_EQ(kdx_dirvar_get_paths(u"KDX_TEXTURE_LIBRARY", &paths), -1);
}

TEST_F(DirVars, SearchListsSkipUnknownAndEmptyNames) {
    kdx_dirvar_set(u"X", u"a");
    kdx_search_init_srch_array(u"KDX_DEF_SEARCH", nullptr);
    kdx_dirvar_add_paths(u"KDX_DEF_SEARCH", u"b c", 1);
    wchar16** list = nullptr;
    // Entries come in list order, with the array opened up in its place. Unlike a path array, the
    // list keeps repeats: "x" names the same variable as "X" and gives folder a a second time.
    kdx_expand_dir_list("X,,NOPE,KDX_DEF_SEARCH,x,", &list);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> got;
    for (int i = 0; list[i]; ++i)
        got.push_back(utf8(list[i]));
    EXPECT_EQ(got, (std::vector<std::string>{dir("a"), dir("b"), dir("c"), dir("a")}));
    // When no name yields a folder the result is a null list, not a list with zero entries, so
    // callers must check it before reading. The pointer from the call before is overwritten.
    kdx_expand_dir_list("NOPE,", &list);
    EXPECT_EQ(list, nullptr);
    kdx_expand_dir_list(nullptr, &list);
    EXPECT_EQ(list, nullptr);
}

TEST_F(DirVars, SearchPathFiles) {
    // The line repeats folder a up to at least 600 characters and names c just at its end, so c
    // can appear in the array only if the line is read to its end.
    const std::string longLine = [&] {
        std::string t;
        while (t.size() < 600)
            t += (mTree / "a") + " ";
        return t + (mTree / "c");
    }();
    // The lines cover a comment, the keyword in either case with blanks or a tab after it, a bare
    // path, a carriage return before the line feed, and a word that merely begins like the keyword
    // and adds nothing.
    std::ofstream(mTree / "sys/search.kdx") << "! comment\n"
                                            << "search_path  " << (mTree / "a") << "\n"
                                            << "\n"
                                            << (mTree / "b") << "\r\n"
                                            << "SEARCH_PATH\t" << longLine << "\n"
                                            << "search_pathx\n";
    kdx_search_init_srch_array(u"KDX_DEF_SEARCH", nullptr);
    // A folder means its search.kdx.
    EXPECT_EQ(kdx_read_search_path_file(0, wide(mTree / "sys").c_str()), 0);
    EXPECT_EQ(kdx_get_def_search_role(), 1);
    wchar16* paths = nullptr;
    // Folder a is named many times but stored once, which leaves a, b and c in the order of first
    // appearance.
    ASSERT_EQ(kdx_dirvar_get_paths(u"KDX_DEF_SEARCH", &paths), 3);
    EXPECT_EQ(utf8(paths), dir("a"));
    EXPECT_EQ(utf8(paths + DIRVAR_VALUE_SIZE), dir("b"));
    EXPECT_EQ(utf8(paths + 2 * DIRVAR_VALUE_SIZE), dir("c"));
    // A file in UTF-16 with its byte-order mark is read in its encoding.
    const std::u16string utf16 = u"\uFEFFsearch_path " + wide(mTree / "sys") + u"\n";
    // Binary mode and the raw units write the text in the host's byte order, and the leading mark
    // tells the reader which one that is.
    std::ofstream(mTree / "wide.kdx", std::ios::binary)
        .write(reinterpret_cast<const char*>(utf16.data()),
               static_cast<std::streamsize>(2 * utf16.size()));
    EXPECT_EQ(kdx_load_search_path_file(wide(mTree / "wide.kdx").c_str()), 0);
    ASSERT_EQ(kdx_dirvar_get_paths(u"KDX_DEF_SEARCH", &paths), 4);
    EXPECT_EQ(utf8(paths + 3 * DIRVAR_VALUE_SIZE), dir("sys"));
    // Loading a missing file directly reports 100, while the reading call answers 0 for the same
    // name and still records it.
    EXPECT_EQ(kdx_load_search_path_file(u"no_such_file.kdx"), 100);
    EXPECT_EQ(kdx_read_search_path_file(0, u"no_such_file.kdx"), 0);
    wchar16** files = kdx_search_path_files();
    ASSERT_NE(files, nullptr);
    // The record keeps the names as they were passed: the folder itself, not the search.kdx inside
    // it. wide.kdx is absent because it was loaded directly.
    EXPECT_EQ(utf8(files[0]), mTree / "sys");
    EXPECT_EQ(utf8(files[1]), "no_such_file.kdx");
    EXPECT_EQ(files[2], nullptr);
    // The file names three different folders, so a limit of 2 makes the load stop with 78.
    btkXarSetCountLimit(2);
    kdx_search_init_srch_array(u"KDX_DEF_SEARCH", nullptr);
    EXPECT_EQ(kdx_load_search_path_file(wide(mTree / "sys/search.kdx").c_str()), 78);
}

TEST_F(DirVars, SearchPathLinesWithASecondColonAreSkipped) {
    // The second colon counts wherever it stands: after a drive letter, after the keyword, at the
    // start or behind a separator. The last line has none and is the one that adds an entry.
    std::ofstream(mTree / "colons.kdx") << "Q::\n"
                                        << "search_path C::\n"
                                        << "[::\n"
                                        << "::\n"
                                        << "n:/::\n"
                                        << "node:::x\n"
                                        << (mTree / "a") << "\n";
    kdx_search_init_srch_array(u"KDX_DEF_SEARCH", nullptr);
    EXPECT_EQ(kdx_load_search_path_file(wide(mTree / "colons.kdx").c_str()), 0);
    // The option normally keeps names that are no folders, yet these two are dropped as well, and
    // the answer is still 0.
    EXPECT_EQ(kdx_add_search_path_option(0, u"X:: [::/b"), 0);
    wchar16* paths = nullptr;
    ASSERT_EQ(kdx_dirvar_get_paths(u"KDX_DEF_SEARCH", &paths), 1);
    EXPECT_EQ(utf8(paths), dir("a"));
}

TEST_F(DirVars, TemporaryOverrideAndObjectDirectory) {
    kdx_set_temp_override_dir(u"a");
    // The role follows the value: 1 while an override is set, 0 after an empty one.
    EXPECT_EQ(kdx_get_temp_override_role(), 1);
    EXPECT_EQ(utf8(kdx_dirvar_get(u"TEMP_OVERRIDE_DIR")), dir("a"));
    kdx_set_temp_override_dir(u"");
    EXPECT_EQ(kdx_get_temp_override_role(), 0);
    kdx_dirvar_set(u"USR_OBJECT_DIR", u"b");
    // After the reset the variable reads as missing.
    EXPECT_EQ(kdx_reset_usr_object_dir(), 0);
    EXPECT_EQ(kdx_dirvar_get(u"USR_OBJECT_DIR"), nullptr);
    kdx_dirvar_set(u"KDX_PLOT_CONFIG_DIR", u"c");
    EXPECT_EQ(utf8(kdx_get_plot_config_dir()), dir("c"));
}

TEST_F(DirVars, ResolveDirByTable) {
    const struct {
        const char16_t* name;
        int answer;
        std::string full;
    } rows[] = {
        {u"", 1, layerDir(mTree.path())},
        {u"  \t", 1, layerDir(mTree.path())},
        {u"a", 1, dir("a")},
        {u"./a/../b/", 1, dir("b")},
        {u"../", 1, layerDir(std::filesystem::path(mTree.path()).parent_path().string())},
        {u"nothere", 0, ""},
    };
    for (const auto& row : rows) {
        wchar16 out[DIRVAR_VALUE_SIZE] = {};
        EXPECT_EQ(resolve_dir_w(row.name, out), row.answer) << utf8(row.name);
        // The buffer is compared just for names that resolve, since a failed call promises nothing
        // about it.
        if (row.answer) {
            EXPECT_EQ(utf8(out), row.full);
        }
    }
    // A null name is answered like an empty one, and a null buffer asks for the yes or no alone.
    EXPECT_EQ(resolve_dir_w(nullptr, nullptr), 1);
    EXPECT_EQ(resolve_dir_w(wide(mTree / "c").c_str(), nullptr), 1);
    EXPECT_EQ(resolve_dir_w(wide(mTree / "none").c_str(), nullptr), 0);
}

// Another thread of the host watches the process's folder while names are
// resolved: it must never see it change.
TEST_F(DirVars, ResolvingNeverChangesTheProcessFolder) {
    char before[4096];
    ASSERT_TRUE(getcwd(before, sizeof before));
    std::atomic<bool> done{false};
    std::atomic<int> changes{0}, looks{0};
    std::thread watcher([&] {
        char now[4096];
        // The second condition makes the watcher look at least once, even if the main thread
        // finishes before it starts.
        while (!done.load() || looks.load() == 0) {
            // A getcwd that fails counts as a change too.
            if (!getcwd(now, sizeof now) || std::strcmp(now, before) != 0)
                ++changes;
            ++looks;
        }
    });
    for (int i = 0; i < 300; ++i) {
        wchar16 out[DIRVAR_VALUE_SIZE];
        // The names alternate between one that passes through an existing folder and one that
        // passes through a missing folder, so both ways are watched. Setting a relative value
        // resolves a name as well.
        resolve_dir_w(i % 2 ? u"a/../b" : u"nothere/..", out);
        kdx_dirvar_set(u"RELATIVE", u"c");
    }
    done = true;
    // The watcher uses this function's locals, so it must end before they go out of scope and
    // before the counts are judged.
    watcher.join();
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(changes.load(), 0);
}

}  // namespace

namespace {

TEST_F(DirVars, TextLinesOfAnyLength) {
    const std::string longLine(1500, 'x');
    // The 511 characters fill a piece, so the next read returns the line feed alone; that must end
    // this line and not produce an extra empty one.
    const std::string edge(511, 'e');  // one full piece, then only the line feed
    std::ofstream(mTree / "lines.txt") << longLine << "\n\nshort\n" << edge << "\nlast";
    pfa* file = pfa_open_name((mTree / "lines.txt").c_str(), "r", 0);
    ASSERT_NE(file, nullptr);
    wchar16* line = nullptr;
    std::vector<std::string> got;
    int status = 0;
    // Each call returns one line without its line feed, and the same pointer is passed again for
    // the next. PFA_E_QUIT comes after "last", which has no line feed but still counts as a line.
    while ((status = get_pfa_text_file_line(file, &line)) == 0)
        got.push_back(utf8(line));
    EXPECT_EQ(status, PFA_E_QUIT);
    EXPECT_EQ(got, (std::vector<std::string>{longLine, "", "short", edge, "last"}));
    // The line buffer belongs to the caller and is freed once, after the loop.
    xar_free(&line);
    pfa_dispose(&file);
}

// A piece that the read gives back short, so as not to cut a character,
// does not end the line: only a line feed or the file's end does.
TEST_F(DirVars, LongLinesOfWideCharactersComeBackWhole) {
    std::vector<std::string> lines;
    // The three characters take 3, 2 and 4 bytes in UTF-8. Putting 0 to 3 single-byte letters in
    // front shifts them, so a piece boundary falls at different places inside a character: 170
    // times 3 bytes is 510, and a shift of 2 makes 512.
    for (const char* character : {"部", "é", "𝄞"})
        for (const int count : {170, 400, 600})
            for (const int shift : {0, 1, 2, 3}) {
                std::string line(static_cast<size_t>(shift), 'a');
                for (int i = 0; i < count; ++i)
                    line += character;
                lines.push_back(line);
            }
    lines.push_back(std::string(1500, 'x'));
    // The mark must outweigh the current language, so the same file has to give the same lines
    // under each language tried below.
    std::string text = "\xEF\xBB\xBF";  // UTF-8 by its mark, in every language
    for (const std::string& line : lines)
        text += line + "\n";
    text += lines.front();  // the last line without its line feed
    std::ofstream(mTree / "wide.txt") << text;
    for (const int language : {0, 1, 2, 11}) {
        // The call returns the former language, which is put back at the end of the round.
        const int before = lang_set_current(language);
        pfa* file = pfa_open_name((mTree / "wide.txt").c_str(), "r", 0);
        ASSERT_NE(file, nullptr);
        wchar16* line = nullptr;
        std::vector<std::string> got;
        int status = 0;
        while ((status = get_pfa_text_file_line(file, &line)) == 0)
            got.push_back(utf8(line));
        EXPECT_EQ(status, PFA_E_QUIT);
        std::vector<std::string> want = lines;
        want.push_back(lines.front());
        // There are 38 lines: 36 combinations, the plain long one and the repeated first. The
        // comparison below uses EXPECT_TRUE, which reports a mismatch without printing all their
        // text.
        EXPECT_EQ(got.size(), want.size()) << "language " << language;
        EXPECT_TRUE(got == want) << "language " << language;
        xar_free(&line);
        pfa_dispose(&file);
        lang_set_current(before);
    }
}

}  // namespace
