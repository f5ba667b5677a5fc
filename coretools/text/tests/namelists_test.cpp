// Folder name lists, versions of names, the alternative table and the
// interface hooks, on temporary folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/textutil.h"
#include "coretools/versnames.h"
#include "dirtest.h"
#include "tempdir.h"
#include "touchfile.h"
#include "winshim/syscall.h"

namespace fs = std::filesystem;

namespace {

// "name.v" built by appending (prefix + string trips a compiler warning).
std::string versioned(const std::string& name, int v) {
    std::string out = name;
    out.append(".").append(std::to_string(v));
    return out;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorted because a directory walk has no fixed order and the tests compare whole lists.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The hooks, the alternative table and its switch live outside the fixture, for the whole process.
// Resetting them before and after each test lets the hook test find none installed, whatever ran
// earlier.
class NameLists : public ::testing::Test {
protected:
    void SetUp() override { versnames_reset_for_tests(); }
    void TearDown() override { versnames_reset_for_tests(); }
    TempDir mTree;
};

// Left out in every mode are folder.prt, a directory, d.txt, of another type, and e.prt.x, whose
// suffix is not a number. Mode -1 keeps all versions, 0 the newest of each name, and 2 that
// version alone.
TEST_F(NameLists, FilesOfTypesKeepTheVersionsTheModeAsks) {
    for (const char* f :
         {"a.prt.1", "a.prt.2", "a.prt.3", "b.prt", "b.prt.2", "c.asm.2", "d.txt", "e.prt.x"})
        touch(mTree / f);
    fs::create_directories(mTree / "folder.prt");
    const int types[] = {obj_type_find_by_ext("prt"), obj_type_find_by_ext("asm")};
    const std::u16string folder = wide(layerDir(mTree.path()));
    struct Case {
        int mode;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {-1, {"a.prt.1", "a.prt.2", "a.prt.3", "b.prt", "b.prt.2", "c.asm.2"}},
        {0, {"a.prt.3", "b.prt.2", "c.asm.2"}},
        // An unversioned name passes the listing (its version counts as the
        // mode's) and is then pruned (its suffix is none).
        {2, {"a.prt.2", "b.prt.2", "c.asm.2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        wchar16(*list)[260] = nullptr;
        const int n = list_files_of_types(folder.c_str(), types, 2, c.mode, &list);
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i)
            names.push_back(utf8(list[i]));
        EXPECT_EQ(names, c.names);
    }
    wchar16(*list)[260] = nullptr;
    EXPECT_EQ(list_files_of_types(u"\\no\\such\\folder\\", types, 2, 0, &list), 0);
    // The type asked for is dwg, of which the folder has no file, so the list is empty though the
    // folder exists.
    const int txt = obj_type_find_by_ext("dwg");
    EXPECT_EQ(list_files_of_types(folder.c_str(), &txt, 1, 0, &list), 0);
}

TEST_F(NameLists, PatternsVersionsAndFolderEntries) {
    int any = -1;
    int none = 0;
    int three = 3;
    struct Case {
        const char16_t* name;
        const char16_t* pattern;
        int* mode;
        int expected;
    };
    // The mode goes in by pointer: -1 takes any version, 3 takes version 3 and names without one.
    // Case does not matter. A leading dot or a '|' in the name refuses it, even where the pattern
    // would fit.
    const Case cases[] = {
        {u"a.prt.3", u"*.prt*", &any, 1},
        {u"a.prt.3", u"*.prt*", &three, 1},
        {u"a.prt.2", u"*.prt*", &three, 0},
        {u"a.prt", u"*.prt*", &three, 1},
        {u"A.PRT", u"*.prt*", &none, 1},
        {u"a.asm", u"*.prt*", &none, 0},
        {u".hidden.prt", u"*.prt*", &none, 0},
        {u".", u"*", &none, 0},
        {u"x", u"*", &none, 1},
        {u"a|b.prt", u"*.prt*", &none, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.name) + " " + utf8(c.pattern));
        EXPECT_EQ(name_matches_pattern(nullptr, c.name, c.pattern, c.mode), c.expected);
    }
    fs::create_directories(mTree / "Sub1");
    touch(mTree / "sub2");
    const std::u16string folder = wide(layerDir(mTree.path()));
    EXPECT_EQ(folder_entry_matches(folder.c_str(), u"Sub1", u"sub*"), 1);
    EXPECT_EQ(folder_entry_matches(folder.c_str(), u"sub2", u"sub*"), 0);  // a file
    EXPECT_EQ(folder_entry_matches(folder.c_str(), u"..", u"*"), 0);
    // Sub1 passes though it does not fit "*.prt*", because it is a directory. q.asm does not exist
    // on disk and is judged by the pattern alone, where a comma separates alternatives.
    EXPECT_EQ(folder_entry_filter(folder.c_str(), u"Sub1", u"*.prt*", &none), 1);
    EXPECT_EQ(folder_entry_filter(folder.c_str(), u"q.asm", u"*.prt*,*.asm*", &none), 1);
    EXPECT_EQ(folder_entry_filter(folder.c_str(), u"q.drw", u"*.prt*,*.asm*", &none), 0);
    // Folder and name make exactly 260 units, which leaves no place for a terminator: a folder of
    // 20 units gets a name of 240. The entry is refused although "*" fits it.
    const std::u16string longName(260 - folder.size(), u'n');
    EXPECT_EQ(folder_entry_filter(folder.c_str(), longName.c_str(), u"*", &none), 0);
}

TEST_F(NameLists, DirectoryNamesAreFoundAndDropped) {
    for (const char* d : {"sub/d1", "sub/d2"})
        fs::create_directories(mTree / d);
    touch(mTree / "sub/f1");
    std::vector<dirent_record> records(4);
    const char* names[] = {"d1", "f1", "d2", "missing"};
    // Holds pointers into records, which has its full size from the start; growing it later would
    // leave them dangling.
    std::vector<dirent_record*> table;
    for (int i = 0; i < 4; ++i) {
        std::strcpy(records[i].name, names[i]);
        records[i].length = static_cast<uint16_t>(std::strlen(names[i]));
        table.push_back(&records[i]);
    }
    const std::u16string folder = wide(layerDir(mTree.path()));
    int found = 0;
    // The positions are indexes into the table: d1 is at 0 and d2 at 2. f1 is a file and "missing"
    // is not on disk, so neither counts.
    const int* positions = find_directory_names(table.data(), 4, 0, folder.c_str(), u"sub", &found);
    ASSERT_EQ(found, 2);
    EXPECT_EQ(positions[0], 0);
    EXPECT_EQ(positions[1], 2);
    // The third argument is where the search starts; from 1 on, only d2 is left.
    find_directory_names(table.data(), 4, 1, folder.c_str(), u"sub", &found);
    EXPECT_EQ(found, 1);
    // The two directories go and the other entries close up in their old order.
    EXPECT_EQ(drop_directory_names(table.data(), 4, 0, folder.c_str(), u"sub"), 2);
    EXPECT_STREQ(table[0]->name, "f1");
    EXPECT_STREQ(table[1]->name, "missing");
    // Positions outside the list are left alone.
    const int outside[] = {-1, 7, 40000};
    // An index below 0 or past the end is skipped; the answer is the number of entries left, still
    // 2.
    EXPECT_EQ(remove_indexed(table.data(), 2, outside, 3), 2);
}

TEST_F(NameLists, SuffixesAndDots) {
    wchar16 text[32] = u"box.prt.12";
    EXPECT_EQ(utf8(find_version_suffix_w(text)), ".12");
    wchar16 plain[32] = u"box.prt";
    // Without a suffix the answer points at the terminator and is not null, so it can be read
    // directly. Digits alone, with no dot before them, are not a suffix either.
    EXPECT_EQ(*find_version_suffix_w(plain), 0);
    wchar16 digits[32] = u"1234";
    EXPECT_EQ(*find_version_suffix_w(digits), 0);
    wchar16 out[64] = {};
    EXPECT_EQ(format_versioned_name_w(u"box.prt", 4, out), 1);
    EXPECT_EQ(utf8(out), "box.prt.4");
    format_versioned_name_w(u"box.prt", -2, out);
    EXPECT_EQ(utf8(out), "box.prt.1");
    // A name and its version that do not fit in 260 units are refused.
    struct Row {
        // Name, dot, digits and terminator must fit together. 257 + 1 + 1 + 1 makes 260 and fits;
        // a name of 258 makes 261 and does not. With two digits the limit drops to 256. A refused
        // name leaves the path empty.
        int length, version, answer;
    } rows[] = {{257, 9, 1}, {258, 9, 0}, {256, 12, 1}, {257, 12, 0}, {259, 1, 0}};
    for (const Row& row : rows) {
        const std::u16string name(size_t(row.length), u'v');
        wchar16 path[260] = {};
        EXPECT_EQ(format_versioned_name_w(name.c_str(), row.version, path), row.answer)
            << row.length;
        EXPECT_EQ(utf8(path),
                  row.answer ? utf8(name.c_str()) + "." + std::to_string(row.version) : "")
            << row.length;
    }
    wchar16 dotted[32] = u"a.b.c";
    // There are two kinds of answer: the address of the text when it was cut at a dot, and
    // otherwise its length, 4 for "abcd".
    EXPECT_EQ(cut_at_first_dot_w(dotted), reinterpret_cast<intptr_t>(dotted));
    EXPECT_EQ(utf8(dotted), "a");
    wchar16 nodot[32] = u"abcd";
    EXPECT_EQ(cut_at_first_dot_w(nodot), 4);
    const uint16_t a[] = {u'b', 0};
    const uint16_t b[] = {u'a', 0};
    EXPECT_EQ(compare_first_unit(a, b), 1);
}

TEST_F(NameLists, NewestAndNextVersions) {
    touch(mTree / "box.prt.2");
    touch(mTree / "box.prt.5");
    const std::string dir = layerDir(mTree.path());
    EXPECT_EQ(utf8(newest_version_name_w(wide(dir + "box").c_str(), u"prt")), dir + "box.prt.5");
    // The next version is one past the highest, 5, so the gaps at 3 and 4 stay unused; with no
    // file of that name it is 1.
    EXPECT_EQ(utf8(next_version_name_w(wide(dir + "box").c_str(), u"prt")), dir + "box.prt.6");
    // A null extension means that the name already carries its own.
    EXPECT_EQ(utf8(next_version_name_w(wide(dir + "new.prt").c_str(), nullptr)), dir + "new.prt.1");
    wchar16 path[260] = {};
    wcs_cpy(path, wide(dir + "box.prt.2").c_str());
    // Replaces the suffix in place: .2 goes, and .6 comes from the highest version in the folder,
    // not from the 2 in the path.
    append_next_version_w(path);
    EXPECT_EQ(utf8(path), dir + "box.prt.6");
    wcs_cpy(path, wide(dir + "fresh.prt").c_str());
    append_next_version_w(path);
    EXPECT_EQ(utf8(path), dir + "fresh.prt.1");
}

TEST_F(NameLists, PurgesKeepTheNewestVersionUnderItsName) {
    // Each file holds its version as text, so the content shows that the surviving box.prt.5 is
    // the old version 5 and not another file renamed.
    for (int v : {1, 2, 5})
        touch(mTree / versioned("box.prt", v), std::string("v").append(std::to_string(v)));
    touch(mTree / "other.prt.1");
    const std::string dir = layerDir(mTree.path());
    EXPECT_EQ(purge_old_versions_w(wide(dir + "box.prt").c_str(), nullptr), 1);
    EXPECT_EQ(filesIn(mTree.path()), (std::vector<std::string>{"box.prt.5", "other.prt.1"}));
    EXPECT_EQ(contentOf(mTree / "box.prt.5"), "v5");
    // One version only: nothing to do.
    EXPECT_EQ(purge_old_versions_w(wide(dir + "box.prt").c_str(), nullptr), 1);
    EXPECT_EQ(purge_all_versions_w(wide(dir + "box").c_str(), u"prt"), 1);
    EXPECT_EQ(filesIn(mTree.path()), (std::vector<std::string>{"other.prt.1"}));
}

// Set before the override starts, since refusingUnlink is called through a plain function pointer
// and has no other way to learn the path.
std::string gRefused;

int refusingUnlink(const char* path) {
    if (gRefused == path) {
        errno = EACCES;
        return -1;
    }
    return ::unlink(path);
}

TEST_F(NameLists, APurgeThatFailsHalfWayStillEndsWithTheNewestUnderItsName) {
    for (int v : {1, 2, 3, 5})
        touch(mTree / versioned("box.prt", v), std::string("v").append(std::to_string(v)));
    gRefused = mTree / "box.prt.2";
    const std::string dir = layerDir(mTree.path());
    int result = -1;
    {
        // The block ends the override right after the purge, so the refusal does not reach later
        // deletions, such as the removal of the temporary folder.
        winshim::sys::ScopedOverride refuse(
            "unlink", reinterpret_cast<winshim::sys::SyscallPtr>(&refusingUnlink));
        result = purge_old_versions_w(wide(dir + "box.prt").c_str(), nullptr);
    }
    // A single refusal makes the answer 0 without sparing versions 1 and 3.
    EXPECT_EQ(result, 0);
    // The refused version stays, the others go, and no temporary name is left.
    EXPECT_EQ(filesIn(mTree.path()), (std::vector<std::string>{"box.prt.2", "box.prt.5"}));
    EXPECT_EQ(contentOf(mTree / "box.prt.5"), "v5");
}

// ---- tables and hooks

int gHookCalls = 0;
int hook1(pfa*, pfa*) { return ++gHookCalls, 21; }
// The answers depend on the arguments, so a swapped one shows: ui_hook_7(5, 2) must give 3, and
// the other way round it would give -3.
int hook2(int a, int b, int c) { return a + b + c; }
int hook3(pfa*) { return 23; }
int hook4(int a, int b, int c, int d) { return a * b * c * d; }
int hook5(int a, int, int) { return a; }
int hook6(int, int b) { return b; }
int hook7(int a, int b) { return a - b; }
int hook8(int a) { return -a; }

// The eighth hook differs from what the test's name says: it answers 0 until installed.
TEST_F(NameLists, HooksAnswerThirteenUntilInstalled) {
    // Each hook's call, its answer before installation and after it.
    const struct {
        const char* name;
        int (*call)();
        int before, after;
    } calls[] = {
        {"ui_hook_1", [] { return ui_hook_1(nullptr, nullptr); }, 13, 21},
        {"ui_hook_2", [] { return ui_hook_2(1, 2, 3); }, 13, 6},
        {"ui_hook_3", [] { return ui_hook_3(nullptr); }, 13, 23},
        {"ui_hook_4", [] { return ui_hook_4(1, 2, 3, 4); }, 13, 24},
        {"ui_hook_5", [] { return ui_hook_5(9, 2, 3); }, 13, 9},
        {"ui_hook_6", [] { return ui_hook_6(1, 8); }, 13, 8},
        {"ui_hook_7", [] { return ui_hook_7(5, 2); }, 13, 3},
        {"ui_hook_8", [] { return ui_hook_8(5); }, 0, -5},
    };
    EXPECT_EQ(ui_hooks_installed(), 0);
    for (const auto& c : calls)
        EXPECT_EQ(c.call(), c.before) << c.name;
    // Only the first call installs; the second, with nulls, answers 0 and changes nothing, as the
    // loop below shows.
    EXPECT_EQ(install_ui_hooks(hook1, hook2, hook3, hook4, hook5, hook6, hook7, hook8), 1);
    EXPECT_EQ(
        install_ui_hooks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        0);  // the first installation stays
    EXPECT_EQ(ui_hooks_installed(), 1);
    for (const auto& c : calls)
        EXPECT_EQ(c.call(), c.after) << c.name;
    // Counts hook1 alone: the call made before installation did not reach it.
    EXPECT_EQ(gHookCalls, 1);
    set_browser_value(42);
    EXPECT_EQ(get_browser_value(), 42);
}

TEST_F(NameLists, TheAlternativeTableAnswersOnlyWhenSwitchedOn) {
    int marker = 7;
    kdx_alt_table record = {{nullptr, nullptr, &marker, nullptr}};
    set_alt_table(&record);
    int* table = nullptr;
    EXPECT_EQ(get_alt_table_if_enabled(&table), 0);
    EXPECT_EQ(table, nullptr);
    set_alt_table_enabled(1);
    // The pointer is typed int* but leads to a whole kdx_alt_table, so it has to be cast before
    // members are read.
    EXPECT_EQ(get_alt_table_if_enabled(&table), 1);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(reinterpret_cast<kdx_alt_table*>(table)->members[2], &marker);
    record.members[2] = nullptr;  // the table keeps its own copy
    EXPECT_EQ(reinterpret_cast<kdx_alt_table*>(table)->members[2], &marker);
    // A null pointer is accepted: the call then only tells that the table is switched on.
    EXPECT_EQ(get_alt_table_if_enabled(nullptr), 1);
    set_alt_table_enabled(0);
    EXPECT_EQ(get_alt_table_if_enabled(&table), 0);
}

}  // namespace
