// Split-path records of the directory browser: pre-read then post-read keeps
// the file, the too-long join, the readers and setters, and the re-rooting
// of a list under a folder.

#include "coretools/splitpath.h"

#include "coretools/pfa.h"
#include "coretools/text.h"

#include "btk/xar.h"

#include "ct_reports.h"
#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// The buffer has four bytes per unit, and a UTF-16 unit needs at most three in UTF-8, so a text
// shorter than PFA_TEXT_CAP units is converted whole.
std::string spNarrow(const wchar16* text) {
    char out[PFA_TEXT_CAP * 4] = "";
    wcs_to_utf8(out, text);
    return out;
}

// Reads the name back through the library's getter and not from the record's fields, so a test
// sees what a caller of the record would see.
std::string spFullName(const kdx_splitpath_info* rec) {
    wchar16 out[PFA_TEXT_CAP];
    splitpath_get_full_name_w(rec, out);
    return spNarrow(out);
}

// The full name the file layer gives a name parsed on its own.
std::string spParsedFullName(const std::string& name) {
    pfa* h = pfa_new_from_name(name.c_str());
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a string. The check that follows leaves by hand with an
    // empty string.
    EXPECT_NE(h, nullptr) << name;
    if (!h)
        return {};
    wchar16 out[PFA_TEXT_CAP];
    // The mask names host, device, path and name but no version, so the tests check a record's
    // version apart from this text.
    pfa_get_wide_file_name(h, PFA_PART_HOST | PFA_PART_DEVICE | PFA_PART_PATH | PFA_PART_NAME, out);
    pfa_free_kdx_file(&h);
    return spNarrow(out);
}

// The whole name (with extension and version) of a name parsed on its own.
std::string spParsedWholeName(const std::string& name) {
    pfa* h = pfa_new_from_name(name.c_str());
    EXPECT_NE(h, nullptr) << name;
    if (!h)
        return {};
    wchar16 out[PFA_TEXT_CAP];
    pfa_get_full_wide_name(h, out);
    // The text is already in the local array, so the handle can go before the conversion.
    pfa_free_kdx_file(&h);
    return spNarrow(out);
}

// Fills one of the record's text slots by hand, in place of a reader. The block comes from getmem
// and passes to the record: the tests expect kdx_splitpath_postread to leave the slot null and do
// not release the text themselves.
void spSetText(wchar16** slot, int units, const std::u16string& text) {
    *slot = static_cast<wchar16*>(getmem(units * sizeof(wchar16)));
    // Strictly less keeps at least one unit free behind the text. A fatal failure here leaves this
    // helper alone, while the calling test runs on.
    ASSERT_LT(int(text.size()), units);
    std::copy(text.begin(), text.end(), *slot);
}

TEST(SplitPathRecords, PrereadThenPostreadKeepsHandleAndVersion) {
    // A version in a folder, no version in a subfolder, a file directly under the root, and a
    // relative name.
    const char* names[] = {"/parts/bolt.prt.3", "/parts/sub/nut.asm", "/top.prt.12", "rel/x.prt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        kdx_splitpath_info* rec = splitpath_alloc();
        ASSERT_NE(rec, nullptr);
        // The name goes straight into the handle that splitpath_alloc has already put in the
        // record; the text slots are left for the pre-read to fill.
        ASSERT_EQ(pfa_put_full_name(rec->file_pfa, name), 0);
        // Name and version are taken before the round trip, since they are what it has to
        // preserve.
        const std::string before = spFullName(rec);
        const int version = pfa_get_version(rec->file_pfa);
        // The two halves report success differently: the pre-read answers 0, the post-read 1.
        ASSERT_EQ(kdx_splitpath_preread(rec), 0);
        // Shows that the pre-read really filled the slot. Without this check the null tests after
        // the post-read would also pass on a record that was never touched.
        ASSERT_NE(rec->dir_text, nullptr);
        EXPECT_EQ(kdx_splitpath_postread(rec), 1);
        EXPECT_EQ(rec->name_text, nullptr);
        EXPECT_EQ(rec->dir_text, nullptr);
        EXPECT_EQ(spFullName(rec), before);
        EXPECT_EQ(pfa_get_version(rec->file_pfa), version);
        // The record is freed through the address of the pointer, which comes back null.
        EXPECT_EQ(splitpath_free(&rec), 1);
        EXPECT_EQ(rec, nullptr);
    }
}

TEST(SplitPathRecords, PostreadJoinsDirAndNameWithStoredVersion) {
    kdx_splitpath_info* rec = splitpath_alloc();
    ASSERT_NE(rec, nullptr);
    // The directory has no separator at its end, so the join has to supply one: "C:\parts" and
    // "bolt.prt" give "C:\parts\bolt.prt".
    spSetText(&rec->dir_text, KDX_SPLITPATH_DIR_UNITS, u"C:\\parts");
    spSetText(&rec->name_text, KDX_SPLITPATH_NAME_UNITS, u"bolt.prt");
    // The version travels in its own field and not in the name text; the post-read must carry it
    // into the file handle, where the getter finds 3.
    rec->version = 3;
    EXPECT_EQ(kdx_splitpath_postread(rec), 1);
    EXPECT_EQ(rec->name_text, nullptr);
    EXPECT_EQ(rec->dir_text, nullptr);
    EXPECT_EQ(spFullName(rec), spParsedFullName("C:\\parts\\bolt.prt"));
    EXPECT_EQ(splitpath_get_version(rec), 3);
    wchar16 out[PFA_TEXT_CAP];
    // The name text keeps the extension, unlike splitpath_get_bare_name_w, which gives the name
    // without it.
    EXPECT_EQ(splitpath_get_name_text_w(rec, out), 1);
    EXPECT_EQ(spNarrow(out), "bolt.prt");
    splitpath_free(&rec);
    EXPECT_EQ(kdx_splitpath_postread(nullptr), 0);
}

TEST(SplitPathRecords, TooLongJoinIsReportedAndKeepsTheNameAlone) {
    // The capture must exist before the post-read runs, or the report would be missed.
    cttest::ReportCapture reports;
    kdx_splitpath_info* rec = splitpath_alloc();
    ASSERT_NE(rec, nullptr);
    // Each text fits its own slot, which spSetText asserts, and only the join of 200 + 70 = 270
    // units is too long.
    const std::u16string dir = u"/" + std::u16string(198, u'd') + u"/";  // 200 units
    const std::u16string name = std::u16string(66, u'n') + u".prt";      // 70 units
    spSetText(&rec->dir_text, KDX_SPLITPATH_DIR_UNITS, dir);
    spSetText(&rec->name_text, KDX_SPLITPATH_NAME_UNITS, name);
    rec->version = 2;
    // A join that is too long still counts as success: the record stays usable with its name and
    // version, and just the directory is lost.
    EXPECT_EQ(kdx_splitpath_postread(rec), 1);
    EXPECT_TRUE(reports.reported(
        "kdx_splitpath_postread",
        "path " + spNarrow(reinterpret_cast<const wchar16*>(dir.c_str())) + " too long"));
    EXPECT_EQ(spFullName(rec), spParsedFullName(std::string(66, 'n') + ".prt"));
    EXPECT_EQ(splitpath_get_version(rec), 2);
    EXPECT_EQ(rec->dir_text, nullptr);
    splitpath_free(&rec);
}

TEST(SplitPathRecords, SameFullNameAndNullRules) {
    kdx_splitpath_info bare{};  // no file handle
    // A record without a handle equals itself, but a record and a null pointer are not the same
    // name.
    EXPECT_EQ(splitpath_same_full_name(&bare, &bare), 1);
    EXPECT_EQ(splitpath_same_full_name(&bare, nullptr), 0);
    // a and b spell one file in two ways, with and without the separator after the folder and the
    // dot before the extension. splitpath_new adds what is missing and doubles nothing, so both
    // read "/w/sub/a.prt".
    kdx_splitpath_info* a = splitpath_new(nullptr, u"/w/sub", u"a", u"prt");
    kdx_splitpath_info* b = splitpath_new(nullptr, u"/w/sub/", u"a", u".prt");
    kdx_splitpath_info* c = splitpath_new(nullptr, u"/w/sub", u"c", u"prt");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(spFullName(a), spParsedFullName("/w/sub/a.prt"));
    EXPECT_EQ(splitpath_same_full_name(a, b), 1);
    EXPECT_EQ(splitpath_same_full_name(a, c), 0);
    // The comparison takes the bare name, without folder and extension, and its sign orders the
    // names as strcmp does. A null record compares equal to an empty text.
    EXPECT_EQ(splitpath_compare_name(a, "a"), 0);
    EXPECT_LT(splitpath_compare_name(a, "b"), 0);
    EXPECT_EQ(splitpath_compare_name(nullptr, ""), 0);
    EXPECT_EQ(splitpath_get_version(nullptr), KDX_SPLITPATH_NO_FILE);
    wchar16 out[PFA_TEXT_CAP];
    EXPECT_EQ(splitpath_get_base_location_w(nullptr, out), PFA_E_NOT_VALID);
    EXPECT_EQ(splitpath_has_base_location(a), 0);
    EXPECT_EQ(splitpath_has_dir_text(a), 1);
    // A joined path of 260 units has no buffer: no record; 259 fit.
    const std::u16string fits(250, u'd');
    // A folder of 251 units, a separator, "name" and ".prt" make 251 + 1 + 4 + 4 = 260 units. The
    // folder of 250 gives 259, the longest join accepted here.
    const std::u16string too_long(251, u'd');
    kdx_splitpath_info* longest =
        splitpath_new(nullptr, reinterpret_cast<const wchar16*>(fits.c_str()), u"name", u"prt");
    EXPECT_NE(longest, nullptr);
    splitpath_free(&longest);
    EXPECT_EQ(
        splitpath_new(nullptr, reinterpret_cast<const wchar16*>(too_long.c_str()), u"name", u"prt"),
        nullptr);
    splitpath_free(&a);
    splitpath_free(&b);
    splitpath_free(&c);
}

TEST(SplitPathRecords, SettersChangeTheFileHandle) {
    kdx_splitpath_info* rec = nullptr;
    // A null record pointer is allowed: the setter makes the record and stores it through the
    // address. The whole path is lowered, folders included.
    EXPECT_EQ(splitpath_set_name_lower(&rec, u"/W/Sub/Bolt.PRT"), 1);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(spFullName(rec), spParsedFullName("/w/sub/bolt.prt"));
    // A name given without a version reads as -1 until splitpath_set_version puts a number there.
    EXPECT_EQ(pfa_get_version(rec->file_pfa), -1);
    EXPECT_EQ(splitpath_set_version(rec, 4), 1);
    EXPECT_EQ(splitpath_get_version(rec), 4);
    EXPECT_EQ(splitpath_set_name_ext_w(rec, u"nut", nullptr), 1);
    wchar16 out[PFA_TEXT_CAP];
    EXPECT_EQ(splitpath_get_bare_name_w(rec, out), 1);
    EXPECT_EQ(spNarrow(out), "nut");
    // A complete file name replaces everything set so far, so bare name and extension both come
    // from the new text.
    EXPECT_EQ(splitpath_set_from_file_name_w(rec, u"\\\\srv\\x\\washer.asm"), 1);
    EXPECT_EQ(splitpath_get_bare_name_w(rec, out), 1);
    EXPECT_EQ(spNarrow(out), "washer");
    EXPECT_EQ(splitpath_get_ext_w(rec, out), 1);
    EXPECT_EQ(spNarrow(out), "asm");
    EXPECT_EQ(splitpath_set_base_name(nullptr, rec), PFA_E_NOT_VALID);
    // Mind the order and the answer: the base comes first and the record second, and success is 0,
    // while the other setters in this test answer 1.
    EXPECT_EQ(splitpath_set_base_name(u"/w/", rec), 0);
    EXPECT_EQ(splitpath_has_base_location(rec), 1);
    EXPECT_EQ(splitpath_set_name_ext_w(nullptr, u"x", nullptr), 0);
    // Giving a name to an existing record clears its base location as well, so a caller who needs
    // the base must set it again afterwards.
    EXPECT_EQ(splitpath_set_name(&rec, u"/w/other.prt"), 1);
    EXPECT_EQ(splitpath_has_base_location(rec), 0);  // recycled
    splitpath_free(&rec);
    // The first call has set rec to null. Freeing a null record still answers 1, while a null
    // address answers 0.
    EXPECT_EQ(splitpath_free(&rec), 1);
    EXPECT_EQ(splitpath_free(nullptr), 0);
    EXPECT_EQ(splitpath_recycle(nullptr), 0);
}

TEST(SplitPathRecords, RebaseByTable) {
    struct Row {
        const char16_t* file;
        const char16_t* folder;
        const char* location;  // the file's location afterwards
        bool based;            // the folder became its base
    };
    // A hit cuts the folder off and leaves the rest as a relative location with backslashes. The
    // folder matches with or without its last separator, but only at a folder boundary: "/wx"
    // begins with "/w" and is still a miss. A miss keeps the whole location.
    const Row rows[] = {
        {u"/w/sub/a.prt", u"/w/", "sub\\", true},
        {u"/w/a.prt", u"/w/", "", true},
        {u"/w/sub/deep/a.prt", u"/w", "sub\\deep\\", true},
        {u"\\w\\sub\\a.prt", u"\\w", "sub\\", true},
        {u"/wx/a.prt", u"/w/", "\\wx\\", false},
        {u"/wx/a.prt", u"/w", "\\wx\\", false},
        {u"/other/w/a.prt", u"/w/", "\\other\\w\\", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(spNarrow(reinterpret_cast<const wchar16*>(row.file)));
        auto** list = static_cast<kdx_splitpath_info**>(xar_alloc(0, sizeof(void*), 4));
        kdx_splitpath_info* rec = splitpath_from_pfa(nullptr, row.file, nullptr);
        ASSERT_NE(rec, nullptr);
        // A foreign base is set first, so the rows that miss also show that the old base is
        // removed and does not survive the rebase.
        ASSERT_EQ(splitpath_set_base_name(u"/elsewhere/", rec), 0);
        xar_append(&list, 1, &rec);
        EXPECT_EQ(splitpath_rebase(list, row.folder, 1), 1);
        char text[PFA_TEXT_CAP] = "";
        pfa_get_location_string(rec->file_pfa, text, nullptr);
        EXPECT_EQ(std::string(text), row.location);
        EXPECT_EQ(splitpath_has_base_location(rec), row.based ? 1 : 0);
        // The record is not freed apart from the list, because splitpath_free_list is handed the
        // list with the record in it.
        EXPECT_EQ(splitpath_free_list(list), 1);
    }
    // A null list is accepted as long as the count is 0. With a count of 1 it is refused, and so
    // is a negative count on a real list.
    EXPECT_EQ(splitpath_rebase(nullptr, u"/w/", 0), 1);
    EXPECT_EQ(splitpath_rebase(nullptr, u"/w/", 1), 0);
    kdx_splitpath_info* one = nullptr;
    EXPECT_EQ(splitpath_rebase(&one, u"/w/", -1), 0);
    EXPECT_EQ(splitpath_free_list(nullptr), 0);
}

}  // namespace

namespace {

TEST(SplitPathRecords, DotRelativeTextsByTable) {
    // Answer 0 means dot relative: exactly "..", or one or two dots followed by a backslash. A
    // forward slash does not count, nor does a single dot alone, and in "...\x" the third
    // character is a dot and not the separator.
    struct Row {
        const char16_t* text;
        int answer;
    } rows[] = {{u".\\x", 0}, {u"..\\x", 0}, {u"..", 0},    {u".", 1},   {u"...\\x", 1},
                {u".x", 1},   {u"..x", 1},   {u"a\\..", 1}, {u"./x", 1}, {u"", 1}};
    for (const Row& row : rows)
        EXPECT_EQ(wpath_not_dot_relative(reinterpret_cast<const wchar16*>(row.text)), row.answer)
            << spNarrow(reinterpret_cast<const wchar16*>(row.text));
    EXPECT_EQ(wpath_not_dot_relative(nullptr), 1);
}

TEST(SplitPathRecords, FullNameAndDirectoryAgainstBaseOrLocation) {
    cttest::TempDir dir;
    const std::string root = dir.path();
    cttest::writeFile(root + "/a.prt.2", "x");
    cttest::writeFile(root + "/a.prt.5", "x");
    // The record holds just the file name; the folder comes from the base set below.
    kdx_splitpath_info* rec = splitpath_from_pfa(nullptr, u"a.prt", nullptr);
    ASSERT_NE(rec, nullptr);
    wchar16 base[PFA_TEXT_CAP];
    wcs_from_utf8(base, (root + "/").c_str());
    ASSERT_EQ(splitpath_set_base_name(base, rec), 0);
    wchar16 out[PFA_TEXT_CAP];
    ASSERT_EQ(splitpath_full_name_w(rec, nullptr, 0, out), 1);
    EXPECT_EQ(spNarrow(out), spParsedWholeName(root + "/a.prt"));
    // The third argument asks for the version on disk. Of the files .2 and .5 the answer carries
    // 5; with 0 the name stays without a version.
    ASSERT_EQ(splitpath_full_name_w(rec, nullptr, 1, out), 1);
    EXPECT_EQ(spNarrow(out), spParsedWholeName(root + "/a.prt.5"));  // the newest
    // A folder passed by the caller wins over the record's own base.
    ASSERT_EQ(splitpath_full_name_w(rec, u"/elsewhere/", 0, out), 1);
    EXPECT_EQ(spNarrow(out), spParsedWholeName("/elsewhere/a.prt"));
    EXPECT_EQ(splitpath_full_name_w(nullptr, nullptr, 0, out), 0);
    // The array still held the previous name, so an empty text proves that the failed call cleared
    // it.
    EXPECT_EQ(out[0], 0);

    wchar16 folder[PFA_TEXT_CAP + 1];
    // The record has no location of its own, so both values of the flag end at the base's folder.
    // Without a base there is nothing to answer, as the record named b.prt shows.
    EXPECT_EQ(splitpath_get_dir_w(rec, folder, 1), 1);
    const std::string with_file = spNarrow(folder);
    EXPECT_EQ(splitpath_get_dir_w(rec, folder, 0), 1);  // the base's folder
    EXPECT_EQ(spNarrow(folder), with_file);
    EXPECT_EQ(with_file, spParsedFullName(root + "/"));
    kdx_splitpath_info* bare = splitpath_from_pfa(nullptr, u"b.prt", nullptr);
    EXPECT_EQ(splitpath_get_dir_w(bare, folder, 1), 0);  // no directory at all
    splitpath_free(&bare);
    splitpath_free(&rec);
}

TEST(SplitPathRecords, TargetExistsByTable) {
    cttest::TempDir dir;
    const std::string root = dir.path();
    std::filesystem::create_directories(root + "/w/sub");
    // Folder and name are joined with or without separators at their ends, and the name may be a
    // full path when the folder is empty. Dot-relative texts answer 0 even where the target
    // exists, as for ".\sub", and so does a name of 300 characters.
    struct Row {
        std::string dir, name;
        int answer;
    } rows[] = {
        {root + "/w", "sub", 1},
        {root + "/w/", "sub\\", 1},
        {root + "/w", "none", 0},
        {"", "", 0},
        {root + "/w", ".\\sub", 0},
        {"..\\w", "sub", 0},
        {root, "w", 1},
        {"", root + "/w/sub", 1},
        {root + "/w", std::string(300, 's'), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dir + " | " + row.name);
        // Larger than the overlong row needs, so the 300 characters reach the function uncut and
        // the refusal is its own.
        wchar16 d[400], n[400];
        wcs_from_utf8(d, row.dir.c_str());
        wcs_from_utf8(n, row.name.c_str());
        kdx_splitpath_info* rec = splitpath_alloc();
        EXPECT_EQ(splitpath_target_exists(d, n, rec), row.answer);
        splitpath_free(&rec);
    }
    EXPECT_EQ(splitpath_target_exists(u"/", u"x", nullptr), 0);
}

}  // namespace
