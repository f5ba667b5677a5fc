// Folder menu lists: titles, sizes and the "too many" report, adding,
// inserting, copying and taking entries, the dump, and the name and
// type-code filters.

#include "coretools/folderbrowse.h"

#include "coretools/binding.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include "ct_reports.h"
#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A null pointer becomes the text "<null>", so a missing name shows up as a readable mismatch
// instead of a crash. Any other pointer must lead to zero-terminated text, because the string
// constructor reads up to the terminator.
std::u16string flText(const wchar16* text) {
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"<null>";
}
// The pointer borrows the buffer of the string, so it is good only while that string lives and is
// not changed. Code that keeps the pointer past the call would need its own copy.
const wchar16* flW(const std::u16string& text) {
    return reinterpret_cast<const wchar16*>(text.c_str());
}

// Each stored title is at most twelve units: eleven from the title and the blank. The limit counts
// UTF-16 units, not bytes, so 600 two-byte letters after "t" leave ten of them, and a surrogate
// pair is never split.
TEST(FolderMenuLists, LongTitlesAreCutToElevenCharactersAndABlank) {
    const std::string e = "\xc3\xa9";             // two bytes, one unit
    const std::string clef = "\xf0\x9d\x84\x9e";  // four bytes, two units
    const std::u16string clef16 = u"\U0001D11E";
    struct Row {
        std::string title;
        std::u16string stored;
    } rows[] = {
        {std::string(999, 'x'), std::u16string(11, u'x') + u" "},
        {std::string(1000, 'x'), std::u16string(11, u'x') + u" "},
        {std::string(5000, 'y'), std::u16string(11, u'y') + u" "},
        {"t" +
             [&] {
                 std::string s;
                 for (int i = 0; i < 600; ++i)
                     s += e;
                 return s;
             }(),
         u"t" + std::u16string(10, u'\u00e9') + u" "},
        // Five clefs fill ten units; the sixth does not fit whole.
        {"a" +
             [&] {
                 std::string s;
                 for (int i = 0; i < 300; ++i)
                     s += clef;
                 return s;
             }(),
         u"a" + clef16 + clef16 + clef16 + clef16 + clef16 + u" "},
    };
    for (const Row& row : rows) {
        menu_list list{};
        int count = 1;
        EXPECT_EQ(init_menu_list_clear(&list, row.title.c_str(), nullptr, &count, 0, 0), 1);
        // The size in the message is in bytes. The last two rows both show 1201, since 1 + 600 * 2
        // equals 1 + 300 * 4, so tell those two apart by the text.
        EXPECT_EQ(flText(list.title), row.stored) << row.title.size();
        free_menu_list(&list);
    }
}

// The narrow title wins whenever it is not null, even when it is empty, and an empty one is stored
// without the blank. With both null the title is "dummy ". The wide row ends in two blanks: its
// eleventh unit is a blank already, and one more is added.
TEST(FolderMenuLists, TitlesByTable) {
    struct Row {
        const char* title;
        const char16_t* wtitle;
        std::u16string stored;
    } rows[] = {
        {"abcdefghijklmnopqrst", nullptr, u"abcdefghijk "},  // 20 characters
        {"parts", nullptr, u"parts "},
        {nullptr, u"wide title here", u"wide title  "},
        {nullptr, nullptr, u"dummy "},
        {"", u"ignored", u""},
        {"\xc3\xa4\xc3\xb6\xc3\xbc", nullptr, u"\u00e4\u00f6\u00fc "},
    };
    for (const Row& row : rows) {
        menu_list list{};
        int count = 2;
        // The arrays are sized from the count plus the next argument, here 2 + 3 = 5 entries. The
        // last argument asks for the type and code arrays.
        EXPECT_EQ(init_menu_list_clear(&list, row.title,
                                       reinterpret_cast<const wchar16*>(row.wtitle), &count, 3, 1),
                  1);
        EXPECT_EQ(flText(list.title), row.stored);
        // A count that fits is handed back unchanged; the next test shows it being lowered when it
        // does not fit.
        EXPECT_EQ(count, 2);
        // The list counts only entries that were added, so it stays at 0 although five slots are
        // already allocated and filled with defaults.
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(xar_count(list.names), 5);
        ASSERT_EQ(xar_count(list.types), 5);
        ASSERT_EQ(xar_count(list.codes), 5);
        EXPECT_EQ(list.types[4], MENU_TYPE_UNKNOWN);
        EXPECT_EQ(list.codes[0], MENU_NO_CODE);
        // Initialising a list that is already in use is allowed, and so is a null count. The size
        // is then the extra argument alone, 0 + 1 = 1, and the type array from the first call is
        // gone.
        EXPECT_EQ(init_menu_list(&list, nullptr, nullptr, nullptr, 1, 0), 1);  // resized, no types
        EXPECT_EQ(list.types, nullptr);
        EXPECT_EQ(xar_count(list.names), 1);
        EXPECT_EQ(free_menu_list(&list), 0);
    }
    EXPECT_EQ(free_menu_list(nullptr), 0);
}

TEST(FolderMenuLists, MoreEntriesThanAnArrayHoldsAreReportedAndCut) {
    cttest::ReportCapture reports;
    // The limit outlives this test, so the old value is put back at the end. The checks in between
    // are EXPECT and not ASSERT, because an ASSERT would return before the limit is restored.
    const int previous = btkXarSetCountLimit(100);
    menu_list list{};
    int count = 200;
    EXPECT_EQ(init_menu_list_clear(&list, "big", nullptr, &count, 3, 1), 0);
    EXPECT_TRUE(reports.reported("init_menu_list", "too many entries 203"));
    // The request was 200 + 3 = 203 entries against a limit of 100. The count is cut to 96, so
    // that with the 3 extra entries the arrays hold 99, one below the limit.
    EXPECT_EQ(count, 100 - 3 - 1);
    EXPECT_EQ(xar_count(list.names), 99);
    EXPECT_EQ(xar_count(list.types), 99);
    free_menu_list(&list);
    btkXarSetCountLimit(previous);
}

TEST(FolderMenuLists, AddInsertAndHandles) {
    menu_list list{};
    int count = 0;
    init_menu_list_clear(&list, "t", nullptr, &count, 0, 1);
    pfa* taken = pfa_new_from_name("/w/a.prt");
    pfa* copied = pfa_new_from_name("/w/b.prt");
    ASSERT_TRUE(taken && copied);
    // The list stores the label pointer itself and makes no copy, as the pointer comparison below
    // shows, so a label must live at least as long as the list.
    static const wchar16 kShared[] = u"(shared)";
    // The last argument decides who owns the handle. With 1 the list takes this very pointer, so
    // the test does not free it. With 0 the list makes its own copy, and the test frees the
    // original at the end.
    menu_list_add(&list, u"a.prt", nullptr, taken, 1);
    menu_list_add(&list, u"b.prt", kShared, copied, 0);
    const std::u16string long_name(300, u'n');
    menu_list_add(&list, flW(long_name), nullptr, nullptr, 0);
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.handles[0], taken);
    ASSERT_NE(list.handles[1], nullptr);
    EXPECT_NE(list.handles[1], copied);  // a copy
    EXPECT_EQ(pfa_compare(list.handles[1], copied), 0);
    EXPECT_EQ(list.handles[2], nullptr);
    // This compares pointers, not text: an entry added without a label uses its own name as the
    // label.
    EXPECT_EQ(list.labels[0], list.names[0]);
    EXPECT_EQ(list.labels[1], kShared);
    EXPECT_EQ(flText(list.names[2]).size(), size_t(MENU_ADD_NAME_UNITS));
    EXPECT_EQ(list.types[0], MENU_TYPE_UNKNOWN);
    EXPECT_EQ(list.codes[2], MENU_NO_CODE);

    // Inserting at 0 gives first, a.prt, b.prt, long name. Inserting at 2 then gives first, a.prt,
    // long name, b.prt, long name. Positions 9 and -1 lie outside the list and are ignored, so the
    // count stops at 5.
    menu_list_insert_name(&list, 0, u"first");
    menu_list_insert_name(&list, 2, flW(long_name));
    menu_list_insert_name(&list, 9, u"out of range");
    menu_list_insert_name(&list, -1, u"out of range");
    ASSERT_EQ(list.count, 5);
    EXPECT_EQ(flText(list.names[0]), u"first");
    EXPECT_EQ(flText(list.names[1]), u"a.prt");
    EXPECT_EQ(flText(list.names[2]).size(), size_t(MENU_INSERT_NAME_UNITS));
    EXPECT_EQ(flText(list.names[3]), u"b.prt");
    EXPECT_EQ(list.labels[2], list.names[2]);
    EXPECT_EQ(list.handles[1], taken);  // handles stay beside their names
    EXPECT_EQ(list.handles[0], nullptr);
    EXPECT_EQ(list.types[2], MENU_TYPE_UNKNOWN);

    cttest::CapturedOutput out;
    EXPECT_EQ(debug_dump_menu_list(&list), 0);
    const std::string dump = out.take();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the dump begins with these lines.
    EXPECT_EQ(dump.rfind("debug_dump_menu_list   -- menu list output\nPfa list\n", 0), 0u);
    EXPECT_NE(dump.find("name list\n 0 'first' \n 1 'a.prt' \n"), std::string::npos);
    EXPECT_EQ(menu_list_true(), 1);
    free_menu_list(&list);
    pfa_free_kdx_file(&copied);
}

TEST(FolderMenuLists, CopyStopsAtTheFirstEmptyName) {
    menu_list src{};
    int count = 0;
    init_menu_list_clear(&src, "source", nullptr, &count, 0, 0);
    // Forty units are enough to reach the name limit of the copy, which is checked below.
    const std::u16string long_name(40, u'l');
    for (const std::u16string& name :
         {std::u16string(u"one"), long_name, std::u16string(), std::u16string(u"after")})
        menu_list_add(&src, flW(name), nullptr, nullptr, 0);
    // The value is set by hand so that the copy can be seen to carry it over.
    src.user_value = 77;
    menu_list dst{};
    // Only "one" and the long name come before the empty third entry, so the answer is 2 and
    // "after" is lost. The given title is not used while the source has one of its own.
    EXPECT_EQ(menu_list_copy(u"given", 0, 0, &src, &dst), 2);
    EXPECT_EQ(flText(dst.title), u"source  ");  // the title is made again: a second blank
    EXPECT_EQ(dst.user_value, 77);
    EXPECT_EQ(flText(dst.names[0]), u"one");
    EXPECT_EQ(flText(dst.names[1]).size(), size_t(MENU_COPY_NAME_UNITS - 1));
    EXPECT_EQ(flText(dst.names[2]), u"");  // the terminating empty name
    free_menu_list(&dst);

    // With descriptions they are copied beside the names.
    src.descriptions =
        static_cast<menu_description*>(xar_alloc(0, sizeof(menu_description), MENU_LIST_GROWTH));
    // The array starts as zeros, and that terminates both texts, since the copies below take 9 and
    // 6 units without a terminator.
    menu_description d[2] = {};
    std::copy_n(u"first one", 9, d[0]);
    std::copy_n(u"second", 6, d[1]);
    xar_append(&src.descriptions, 2, d);
    // With the source title emptied, the title passed by the caller is used instead.
    src.title[0] = 0;
    EXPECT_EQ(menu_list_copy(u"given", 0, 0, &src, &dst), 2);
    EXPECT_EQ(flText(dst.title), u"given ");
    ASSERT_EQ(xar_count(dst.descriptions), 2);
    EXPECT_EQ(flText(dst.descriptions[1]), u"second");
    free_menu_list(&dst);
    // A missing source answers -1 but still leaves the target as an empty list that can be freed
    // like any other.
    EXPECT_EQ(menu_list_copy(u"empty", 0, 0, nullptr, &dst), -1);
    EXPECT_EQ(dst.count, 0);
    free_menu_list(&dst);
    free_menu_list(&src);
}

TEST(FolderMenuLists, CopyAndTakeEntries) {
    menu_list src{};
    menu_list dst{};
    int none = 0;
    init_menu_list_clear(&src, "s", nullptr, &none, 0, 1);
    init_menu_list_clear(&dst, "d", nullptr, &none, 0, 1);
    menu_list_add(&src, u"x.prt", nullptr, nullptr, 0);
    // Type and code are set to values that adding does not give, so finding 7 and 5 in the target
    // proves they came from the source entry.
    src.types[0] = 7;
    src.codes[0] = 5;
    EXPECT_EQ(menu_list_copy_entry(&src, 0, &dst, pfa_new_from_name("/w/x.prt")), 1);
    // The source has one entry, so index 1 is past its end: the answer is 0 and the target does
    // not grow.
    EXPECT_EQ(menu_list_copy_entry(&src, 1, &dst, nullptr), 0);
    ASSERT_EQ(dst.count, 1);
    EXPECT_EQ(dst.labels[0], dst.names[0]);  // never a pointer into the source
    EXPECT_EQ(dst.types[0], 7);
    EXPECT_EQ(dst.codes[0], 5);
    EXPECT_NE(dst.handles[0], nullptr);
    // Without a source list the type is worked out from the name. The version number is skipped,
    // so "bolt.prt.3" counts as "prt", while "readme" has no extension and stays unknown.
    EXPECT_EQ(menu_list_take_entry(nullptr, u"bolt.prt.3", 0, &dst, nullptr), 1);
    EXPECT_EQ(menu_list_take_entry(nullptr, u"readme", 0, &dst, nullptr), 1);
    ASSERT_EQ(dst.count, 3);
    EXPECT_EQ(dst.types[1], obj_type_find_by_ext("prt"));
    EXPECT_EQ(dst.types[2], MENU_TYPE_UNKNOWN);
    free_menu_list(&src);
    free_menu_list(&dst);
}

// The rows show that the case of the filter does not matter but that of the name does: "*.prt"
// accepts A.PRT and refuses a.prt. A null or empty filter accepts the name, yet "," holds only
// empty patterns and matches nothing. An empty pattern between others is skipped.
TEST(FolderMenuLists, NameFiltersByTable) {
    struct Row {
        const char16_t* name;
        const char16_t* filters;
        int answer;
    } rows[] = {
        {u"A.PRT", nullptr, 1},        {u"A.PRT", u"", 1},
        {u"A.PRT", u"*.prt", 1},       {u"a.prt", u"*.prt", 0},
        {u"A.ASM", u"*.prt,*.asm", 1}, {u"A.DRW", u"*.prt,*.asm", 0},
        {u".HIDDEN", u"*", 1},         {u"B1.PRT", u"b?.*", 1},
        {u"A.PRT", u",", 0},           {u"A.PRT", u"x,,*.PRT", 1},
    };
    // The failure message takes six units of the name, which is a five-letter name with its
    // terminator. A new row must not have a shorter name, or the message would read past it.
    for (const Row& row : rows)
        EXPECT_EQ(name_matches_filter_list(reinterpret_cast<const wchar16*>(row.name),
                                           reinterpret_cast<const wchar16*>(row.filters)),
                  row.answer)
            << std::string(row.name, row.name + 6);
}

TEST(FolderMenuLists, TypeCodeRowsWithoutAModelKeepTheEntry) {
    pfa* entry = pfa_new_from_name("/nowhere/x.prt");
    ASSERT_NE(entry, nullptr);
    int32_t codes[] = {5};
    // This row matches the type of the entry, so the entry's code would have to be read to judge
    // it. The row below asks for another type and so does not apply to the entry at all.
    const type_code_filter rows[] = {{pfa_get_obj_type(entry), MENU_CODES_EXCEPT, 1, codes}};
    const type_code_filter other[] = {{pfa_get_obj_type(entry) + 1, MENU_CODES_ONLY, 1, codes}};
    int code = 0;
    EXPECT_EQ(entry_passes_type_codes(entry, nullptr, 1, &code), 1);
    EXPECT_EQ(code, MENU_NO_CODE);
    EXPECT_EQ(entry_passes_type_codes(entry, rows, 0, &code), 1);
    EXPECT_EQ(entry_passes_type_codes(entry, other, 1, &code), 1);
    // The file is not there, so no code can be found. The entry is kept, and the code comes back
    // as MENU_NO_CODE.
    EXPECT_EQ(entry_passes_type_codes(entry, rows, 1, &code), 1);  // no code to read
    EXPECT_EQ(code, MENU_NO_CODE);
    pfa_free_kdx_file(&entry);
}

// Instance-name arrays as a location answers them: 74 units per entry.
std::vector<wchar16> flInstanceNames(const std::vector<std::u16string>& names) {
    // The zero fill terminates shorter names. A name of exactly 74 units fills its slot and has no
    // terminator, which a later test relies on; a longer one would run into the next slot.
    std::vector<wchar16> out(names.size() * MENU_INSTANCE_NAME_UNITS, 0);
    for (size_t i = 0; i < names.size(); ++i)
        std::copy(names[i].begin(), names[i].end(),
                  out.begin() + long(i * MENU_INSTANCE_NAME_UNITS));
    return out;
}

// Only the counted entries are read, so the empty terminating entry after them does not appear in
// comparisons.
std::vector<std::u16string> flNames(const menu_list& list) {
    std::vector<std::u16string> out;
    for (int i = 0; i < list.count; ++i)
        out.push_back(flText(list.names[i]));
    return out;
}

TEST(FolderMenuLists, InstanceNamesMergeInNameOrder) {
    menu_list list{};
    int count = 0;
    init_menu_list_clear(&list, "folder", nullptr, &count, 0, 1);
    pfa* kept[3] = {};
    const char16_t* files[] = {u"a.prt", u"c.prt", u"e.prt"};
    for (int i = 0; i < 3; ++i) {
        // The step of two letters gives a, c and e, matching the names in files, and leaves gaps
        // for the instance names to fall into.
        const std::string name = "/w/" + std::string(1, char('a' + 2 * i)) + ".prt";
        kept[i] = pfa_new_from_name(name.c_str());
        menu_list_add(&list, reinterpret_cast<const wchar16*>(files[i]), nullptr, kept[i], 1);
    }
    // The merge expects the current number of entries on the way in and writes the merged number
    // back: 3 + 4 = 7. Equal names are not dropped, so c.prt appears twice.
    count = list.count;
    const auto names = flInstanceNames({u"d.prt", u"b.prt", u"f.asm", u"c.prt"});
    EXPECT_EQ(merge_name_list("\\w\\", 1, &count, names.data(), 4, &list), 0);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(flNames(list), (std::vector<std::u16string>{u"a.prt", u"b.prt", u"c.prt", u"c.prt",
                                                          u"d.prt", u"e.prt", u"f.asm"}));
    EXPECT_EQ(flText(list.title), u"folder ");
    EXPECT_EQ(list.handles[0], kept[0]);  // moved, not copied
    EXPECT_EQ(list.handles[2], kept[1]);  // the listed one comes first among equals
    EXPECT_EQ(list.handles[5], kept[2]);
    // These places hold the merged names b.prt, the second c.prt, d.prt and f.asm. Each got a new
    // handle marked as an instance, in the location passed to the merge.
    for (const int i : {1, 3, 4, 6}) {
        ASSERT_NE(list.handles[i], nullptr) << i;
        EXPECT_EQ(pfa_is_instance(list.handles[i]), 1) << i;
    }
    EXPECT_EQ(pfa_is_instance(list.handles[0]), 0);
    EXPECT_EQ(list.types[1], obj_type_find_by_ext("prt"));
    EXPECT_EQ(list.types[6], obj_type_find_by_ext("asm"));
    char location[PFA_TEXT_CAP] = "";
    pfa_get_location_string(list.handles[1], location, nullptr);
    EXPECT_EQ(std::string(location), "\\w\\");
    free_menu_list(&list);
}

TEST(FolderMenuLists, InstanceNamesIntoAnEmptyListKeepTheirOrder) {
    menu_list list{};
    int count = 0;
    init_menu_list_clear(&list, "f", nullptr, &count, 0, 1);
    // There is nothing to merge with, so z.prt stays ahead of a.prt. The third name fills its
    // whole slot, so reading it must stop at the slot's end and not at a terminator.
    const auto names = flInstanceNames({u"z.prt", u"a.prt", std::u16string(74, u'n')});
    EXPECT_EQ(merge_name_list(nullptr, 1, &count, names.data(), 3, &list), 0);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(flText(list.names[0]), u"z.prt");
    EXPECT_EQ(flText(list.names[1]), u"a.prt");
    EXPECT_EQ(flText(list.names[2]).size(),
              size_t(MENU_INSERT_NAME_UNITS));  // no terminator read past
    // A null name array adds nothing, even with a count of 3 beside it.
    EXPECT_EQ(merge_name_list(nullptr, 1, &count, nullptr, 3, &list), 0);
    EXPECT_EQ(list.count, 3);
    free_menu_list(&list);
}

TEST(FolderMenuLists, AListShorterThanItsCountIsReportedAndKept) {
    cttest::ReportCapture reports;
    menu_list list{};
    int count = 0;
    init_menu_list_clear(&list, "f", nullptr, &count, 0, 1);
    pfa* handle = pfa_new_from_name("/w/a.prt");
    menu_list_add(&list, u"a.prt", nullptr, handle, 1);
    count = 3;  // the caller claims three entries
    const auto names = flInstanceNames({u"b.prt"});
    // The answer is 0 here too, so the report is the only sign of trouble. The list keeps its one
    // entry and handle, and the caller's count stays at 3.
    EXPECT_EQ(merge_name_list(nullptr, 1, &count, names.data(), 1, &list), 0);
    EXPECT_TRUE(reports.reported("merge_name_list", "merging error: m_i 2 != f_i 1 + i_i 1"));
    EXPECT_EQ(count, 3);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.handles[0], handle);
    free_menu_list(&list);
}

// The order of the calls leaves both options as they were found, 1 and 0. Later scans in the same
// process depend on that.
TEST(FolderMenuLists, ScanOptionsAnswerTheirPreviousValue) {
    EXPECT_EQ(get_scan_instance_names(), 1);
    EXPECT_EQ(set_scan_instance_names(0), 1);
    EXPECT_EQ(set_scan_instance_names(1), 0);
    EXPECT_EQ(get_folder_menu_by_name(), 0);
    EXPECT_EQ(set_folder_menu_by_name(1), 0);
    EXPECT_EQ(set_folder_menu_by_name(0), 1);
}

// The fake provider of instance names: what the next scan hears.
std::vector<std::u16string> gFakeInstances;
// Any value other than 0 is returned by the provider before it sets its outputs.
intptr_t gFakeAnswer = 0;
std::string gFakeLocation;

// The outputs are written only when the answer is 0 and there are names to give. The array then
// passes to the caller, as nothing here frees it.
intptr_t flFakeInstanceSearch(const char* location, const wchar16*, wchar16** names_out,
                              int* count_out) {
    gFakeLocation = location ? location : "";
    if (gFakeAnswer != 0 || gFakeInstances.empty())
        return gFakeAnswer;
    auto* names = static_cast<wchar16*>(
        getmem(gFakeInstances.size() * MENU_INSTANCE_NAME_UNITS * sizeof(wchar16)));
    for (size_t i = 0; i < gFakeInstances.size(); ++i)
        std::copy(gFakeInstances[i].begin(), gFakeInstances[i].end(),
                  names + i * MENU_INSTANCE_NAME_UNITS);
    *names_out = names;
    *count_out = int(gFakeInstances.size());
    return 0;
}

// Each test gets its own temporary folder with one subfolder and five files. Two of those are
// versions of c.prt, and trail.txt is there to be left out of the listings.
class FolderScan : public testing::Test {
protected:
    void SetUp() override {
        // The static makes the binding happen once per process, and it is not undone afterwards.
        // Clearing the provider's names and answer before each test keeps it silent unless a test
        // fills them.
        static const bool bound = kdx_bind(SEARCH_FOR_INSTANCE_NAMES,
                                           reinterpret_cast<kdx_func>(flFakeInstanceSearch)) == 0;
        (void)bound;
        gFakeInstances.clear();
        gFakeAnswer = 0;
        mRoot = mDir.path() + "/parts";
        std::filesystem::create_directories(mRoot + "/sub");
        for (const char* name : {"a.prt", "b.asm", "trail.txt", "c.prt.2", "c.prt.4"})
            cttest::writeFile(mRoot + "/" + name, "x");
        mFolder = pfa_new_dir_from_name((mRoot + "/").c_str());
        ASSERT_NE(mFolder, nullptr);
    }
    // Cleaning up here and not in the tests means the list and the folder handle are freed even
    // when a test stops at an ASSERT.
    void TearDown() override {
        free_menu_list(&mList);
        pfa_free_kdx_file(&mFolder);
    }
    // Flags 14 list files and folders, 12 only folders and 10 only files, as the tests below show.
    // The result stays in mList, so a test can look at handles and types after comparing the
    // names.
    std::vector<std::u16string> scan(int add_here, int show_up, pfa* other, int flags,
                                     int all_versions = 0, const type_code_filter* rows = nullptr,
                                     int row_count = 0) {
        const int count =
            scan_cdir_folder_low(mFolder, other, add_here, show_up, rows, row_count, &mList,
                                 nullptr, 0, nullptr, all_versions, nullptr, flags);
        EXPECT_EQ(count, mList.count);
        return flNames(mList);
    }
    cttest::TempDir mDir;
    std::string mRoot;
    pfa* mFolder = nullptr;
    menu_list mList{};
};

TEST_F(FolderScan, FilesAndFoldersWithoutHereAndTrail) {
    // HERE is asked for but does not appear, because files are being listed as well. It shows up
    // only in the folder-only scans below.
    const auto names = scan(1, 0, nullptr, 14);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a.prt", u"b.asm", u"c.prt", u"sub"}));
    EXPECT_EQ(flText(mList.title), u"parts ");
    ASSERT_NE(mList.labels, nullptr);
    EXPECT_EQ(mList.labels[mList.count], nullptr);  // the terminating entry
    EXPECT_EQ(flText(mList.names[mList.count]), u"");
    EXPECT_EQ(mList.types[3], MENU_TYPE_DIR);
    EXPECT_EQ(mList.labels[0], mList.names[0]);
    for (int i = 0; i < mList.count; ++i)
        EXPECT_NE(mList.handles[i], nullptr) << i;
}

TEST_F(FolderScan, NamesWhoseHandlesNameAnotherFileAreLeftOut) {
    // With this file in place, "back\slash.prt" read as a path leads to a real but different file.
    // The folder is made before the first scan, so it is in both results.
    std::filesystem::create_directories(mRoot + "/back");
    cttest::writeFile(mRoot + "/back/slash.prt", "x");
    const auto before = scan(0, 0, nullptr, 14);
    free_menu_list(&mList);
    mList = menu_list{};
    // These characters are allowed in POSIX file names, but a handle made from such a name reads
    // them as separators and so names something else.
    for (const char* name : {"back\\slash.prt", "pipe|priv.prt", "colon:c.prt"})
        cttest::writeFile(mRoot + "/" + name, "x");
    EXPECT_EQ(scan(0, 0, nullptr, 14), before);
    // Every listed entry's handle names the listed file.
    for (int i = 0; i < mList.count; ++i) {
        wchar16 back[PFA_TEXT_CAP] = {};
        ASSERT_EQ(pfa_get_wide_file_name(mList.handles[i], PFA_PART_NAME | PFA_PART_EXT, back), 0);
        EXPECT_EQ(flText(back), flText(mList.names[i]));
    }
}

TEST_F(FolderScan, HereAndUpByTable) {
    pfa* same = pfa_new_dir_from_name((mRoot + "/").c_str());
    // This is the parent of the scanned folder. It serves as the differing other folder and as the
    // place each UP.. entry has to lead to.
    pfa* elsewhere = pfa_new_dir_from_name((mDir.path() + "/").c_str());
    // UP.. appears when it is asked for, or when the other folder differs from the scanned one;
    // passing the same folder does not bring it. The last row lists files, so HERE is missing
    // although it was requested.
    struct Row {
        int add_here, show_up;
        pfa* other;
        int flags;
        std::vector<std::u16string> names;
    } rows[] = {
        {1, 0, nullptr, 12, {u"HERE", u"sub"}},
        {1, 1, nullptr, 12, {u"HERE", u"UP..", u"sub"}},
        {0, 0, elsewhere, 12, {u"UP..", u"sub"}},
        {1, 0, same, 12, {u"HERE", u"sub"}},
        {1, 1, nullptr, 10, {u"UP..", u"a.prt", u"b.asm", u"c.prt"}},
    };
    for (const Row& row : rows) {
        // The trace packs the row into one number: flags 12 with add_here 1 and show_up 0 give
        // 1210. The first and fourth rows share that number and differ only in the other folder.
        SCOPED_TRACE(row.flags * 100 + row.add_here * 10 + row.show_up);
        EXPECT_EQ(scan(row.add_here, row.show_up, row.other, row.flags), row.names);
        for (int i = 0; i < mList.count; ++i) {
            if (flText(mList.names[i]) == u"UP..") {
                EXPECT_EQ(mList.types[i], MENU_TYPE_DIR);
                char text[PFA_TEXT_CAP] = "";
                ASSERT_NE(mList.handles[i], nullptr);
                pfa_get_location_string(mList.handles[i], text, nullptr);
                // The expected text is produced by the same call as the actual one, so the check
                // does not depend on how a location is written.
                char expected[PFA_TEXT_CAP] = "";
                pfa_get_location_string(elsewhere, expected, nullptr);
                EXPECT_STREQ(text, expected);
            }
        }
    }
    pfa_free_kdx_file(&same);
    pfa_free_kdx_file(&elsewhere);
}

TEST_F(FolderScan, AllVersionsNameEachVersion) {
    const auto names = scan(0, 0, nullptr, 10, 1);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a.prt", u"b.asm", u"c.prt.2", u"c.prt.4"}));
}

TEST_F(FolderScan, InstanceNamesFromTheBoundProviderMergeInOrder) {
    gFakeInstances = {u"bb.prt", u"aa.prt"};
    // The provider's names arrive unsorted and are sorted into the listing. The name a.prt comes
    // before aa.prt because the dot sorts ahead of the letter.
    EXPECT_EQ(scan(0, 0, nullptr, 10),
              (std::vector<std::u16string>{u"a.prt", u"aa.prt", u"b.asm", u"bb.prt", u"c.prt"}));
    EXPECT_EQ(pfa_is_instance(mList.handles[1]), 1);
    EXPECT_FALSE(gFakeLocation.empty());
    // Turning the option off hides the names although the provider is still bound. It has to be
    // set back to 1, since the fixture does not reset it for the next test.
    set_scan_instance_names(0);
    EXPECT_EQ(scan(0, 0, nullptr, 10), (std::vector<std::u16string>{u"a.prt", u"b.asm", u"c.prt"}));
    set_scan_instance_names(1);
}

std::vector<std::u16string> gPerFile;
// The text is copied, so the record does not depend on how long the scan keeps its name buffer.
void flRecordFile(const wchar16* name) { gPerFile.push_back(flText(name)); }

TEST_F(FolderScan, BrowserScansByTable) {
    pfa* previous = pfa_new_dir_from_name((mDir.path() + "/").c_str());
    // The context holds plain pointers to both folders, so previous may be freed only after the
    // last scan. Because it differs from the scanned folder, UP.. is listed.
    browser_context ctx{mFolder, previous, 0, 0, nullptr, nullptr};
    // With this filter the scans list folders only and add HERE, whichever way they are started.
    const wchar16* select = reinterpret_cast<const wchar16*>(MENU_SELECT_DIR_FILTER);
    struct Row {
        int which;  // 0 open, 1 files, 2 unsorted
        const wchar16* filter;
        std::vector<std::u16string> names;
    } rows[] = {
        {0, nullptr, {u"UP..", u"a.prt", u"b.asm", u"c.prt", u"sub"}},
        {0, select, {u"HERE", u"UP..", u"sub"}},
        {1, nullptr, {u"UP..", u"a.prt", u"b.asm", u"c.prt"}},
        {2, select, {u"HERE", u"UP..", u"sub"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.which);
        gPerFile.clear();
        int count = 0;
        if (row.which == 0)
            count = scan_cdir_folder_for_open(&ctx, nullptr, 0, &mList, flRecordFile, row.filter, 0,
                                              nullptr);
        else if (row.which == 1)
            count = scan_cdir_folder_for_files(&ctx, nullptr, 0, &mList, flRecordFile, row.filter,
                                               0, nullptr);
        else
            count = scan_cdir_folder_unsorted(&ctx, nullptr, 0, &mList, flRecordFile, row.filter,
                                              nullptr);
        EXPECT_EQ(count, int(row.names.size()));
        EXPECT_EQ(flNames(mList), row.names);
        // The callback hears of files only: UP.. is in the list but not among the recorded names.
        if (row.which == 1) {
            EXPECT_EQ(gPerFile, (std::vector<std::u16string>{u"a.prt", u"b.asm", u"c.prt"}));
        }
    }
    // Unsorted with all versions names each version.
    gPerFile.clear();
    scan_cdir_folder_unsorted(&ctx, nullptr, 0, &mList, flRecordFile, nullptr, nullptr);
    // The unsorted scan promises no order, so the record is sorted before it is compared.
    std::sort(gPerFile.begin(), gPerFile.end());
    EXPECT_EQ(gPerFile, (std::vector<std::u16string>{u"a.prt", u"b.asm", u"c.prt.2", u"c.prt.4"}));
    // A context without a folder and a null context both answer 0 entries.
    browser_context none{};
    EXPECT_EQ(scan_cdir_folder_for_open(&none, nullptr, 0, &mList, nullptr, nullptr, 0, nullptr),
              0);
    EXPECT_EQ(scan_cdir_folder_for_files(nullptr, nullptr, 0, &mList, nullptr, nullptr, 0, nullptr),
              0);
    pfa_free_kdx_file(&previous);
}

}  // namespace
