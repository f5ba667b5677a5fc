// Names: text to fields and back, through the standard file system's claim
// and the parser's version, private-part and extension rules.

#include "coretools/pfa.h"

#include "coretools/pfaloc.h"
#include "pfainternal.h"

#include "coretools/objtype.h"

#include "ct_reports.h"
#include "pfa_testhelp.h"
#include "pfa_testloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using cttest::ReportCapture;

using pfatest::field;

// Joins the PFA_FIELDS fields with '|' between them. An empty field still leaves its bar, so
// "C:/work/part.prt.5" gives "|C|/work/|part|prt|" and a missing part shows by its position. A bar
// inside a field is not escaped and adds to the count.
std::string fields(const pfa* h) {
    std::string out;
    for (int f = 0; f < PFA_FIELDS; ++f) {
        if (f)
            out += '|';
        out += field(h, f);
    }
    return out;
}

// Everything a parse leaves behind, copied out as plain values, so a row can state it in full and
// nothing refers to the freed handle.
struct Parsed {
    int status;
    std::string fields;  // host|device|path|name|ext|private
    int version;
    int type;
    std::string full;
    std::string neutral;
};

// Parses text into a new handle, copies out the fields and both printed forms, then frees the
// handle. The getters run even after a refused parse, so for bad input the status is the result to
// test.
Parsed parse(const char* text, int dirHint = 0) {
    pfa* h = nullptr;
    pfa_alloc_kdx_file(&h);
    Parsed p;
    p.status = pfa_put_full_name_low(h, nullptr, text, dirHint);
    p.fields = fields(h);
    p.version = h->version;
    p.type = h->obj_type;
    char out[PFA_TEXT_CAP] = "";
    pfa_get_full_name(h, out);
    p.full = out;
    // Emptied between the two getters, so that a call that writes nothing can't pass off the first
    // name as the neutral one.
    out[0] = '\0';
    pfa_get_neutral_full_name(h, out);
    p.neutral = out;
    pfa_free_kdx_file(&h);
    return p;
}

// The whole text must be a plain decimal number from -32768 to 32767. Leading zeros, "-0",
// trailing letters and values past either end all give 0, the same answer as for no version.
TEST(PfaNames, VersionSuffixRule) {
    const struct {
        const char* text;
        int version;
    } rows[] = {{"5", 5},         {"12", 12},   {"-2", -2},         {"0", 0},
                {"007", 0},       {"prt", 0},   {"5a", 0},          {"-", 0},
                {"32767", 32767}, {"32768", 0}, {"-32768", -32768}, {"-32769", 0},
                {"", 0},          {"-0", 0},    {"99999999999", 0}};
    for (const auto& r : rows)
        EXPECT_EQ(pfa_parse_version_suffix(r.text), r.version) << r.text;
}

// Each row checks the stored fields and two printed forms. Fields keep the case given, while the
// full name prints Part.PRT in lower case with backslashes. The neutral name uses '/', drops the
// private part and resolves "..": C:/a/../b/ stays as typed in the full name but becomes ///C/b/
// in the neutral one.
TEST(PfaNames, RoundTrip) {
    const int prt = obj_type_find_by_ext("prt");
    const int dir = PFA_TYPE_DIR;
    // The last suffix is tried as a version before it counts as an extension: "part.5" is name
    // part, version 5, but "007" is no version, so it becomes the extension. With a private part
    // no version is taken: "part.prt.5|data" has name part.prt and extension 5. The hint 1 turns
    // the last component into a folder, so "C:/work/data" gets the path /work/data/ and no name.
    const struct {
        const char* text;
        int dirHint;
        Parsed want;
    } rows[] = {
        {"C:/work/part.prt.5",
         0,
         {0, "|C|/work/|part|prt|", 5, prt, "C:\\work\\part.prt.5", "///C/work/part.prt.5"}},
        {"C:\\work\\Part.PRT",
         0,
         {0, "|C|/work/|Part|PRT|", 0, prt, "C:\\work\\part.prt", "///C/work/part.prt"}},
        {"part.5", 0, {0, "|||part||", 5, PFA_TYPE_UNNAMED, "part.5", "part.5"}},
        {"part.007", 0, {0, "|||part|007|", 0, PFA_TYPE_UNNAMED, "part.007", "part.007"}},
        {"a.b.c", 0, {0, "|||a.b|c|", 0, PFA_TYPE_UNNAMED, "a.b.c", "a.b.c"}},
        {"part.prt|data", 0, {0, "|||part|prt|data", 0, prt, "part.prt|data", "part.prt"}},
        {"part.prt.5|data",
         0,
         {0, "|||part.prt|5|data", 0, PFA_TYPE_UNNAMED, "part.prt.5|data", "part.prt.5"}},
        {".cshrc", 0, {0, "|||.cshrc||", 0, PFA_TYPE_UNNAMED, ".cshrc", ".cshrc"}},
        {"C:/work/", 0, {0, "|C|/work/||DIR|", 0, dir, "C:\\work\\", "///C/work/"}},
        {"srv:/dir/x.prt",
         0,
         {0, "srv||/dir/|x|prt|", 0, prt, "srv:/dir\\x.prt", "/////srv/dir/x.prt"}},
        {"\\\\srv\\C$\\dir\\x.prt",
         0,
         {0, "//srv|/C$|/dir/|x|prt|", 0, prt, "\\\\srv\\C$\\dir\\x.prt", "//srv/C$/dir/x.prt"}},
        {"///C/dir/x.prt", 0, {0, "|C|/dir/|x|prt|", 0, prt, "C:\\dir\\x.prt", "///C/dir/x.prt"}},
        {"pfafs:drives", 0, {0, "|/|||DIR|", 0, dir, "pfafs:drives", "pfafs:drives"}},
        {"C:dir\\x.prt", 0, {0, "|C|dir/|x|prt|", 0, prt, "C:dir\\x.prt", "///Cdir/x.prt"}},
        {"C:/a/../b/x.prt",
         0,
         {0, "|C|/a/../b/|x|prt|", 0, prt, "C:\\a\\..\\b\\x.prt", "///C/b/x.prt"}},
        {"C:/work/data",
         1,
         {0, "|C|/work/data/||DIR|", 0, dir, "C:\\work\\data\\", "///C/work/data/"}},
        {"bolt_m6<bolt>.prt.2",
         0,
         {0, "|||bolt_m6<bolt>|prt|", 2, prt, "bolt_m6<bolt>.prt.2", "bolt_m6<bolt>.prt.2"}},
    };
    for (const auto& r : rows) {
        const Parsed p = parse(r.text, r.dirHint);
        EXPECT_EQ(p.status, r.want.status) << r.text;
        EXPECT_EQ(p.fields, r.want.fields) << r.text;
        EXPECT_EQ(p.version, r.want.version) << r.text;
        EXPECT_EQ(p.type, r.want.type) << r.text;
        EXPECT_EQ(p.full, r.want.full) << r.text;
        EXPECT_EQ(p.neutral, r.want.neutral) << r.text;
    }
}

// Covers a doubled private mark and the length limits on the whole text and on the host, testing
// the longest accepted value against one character more.
TEST(PfaNames, PrivatePartsAndBadInput) {
    ReportCapture reports;
    Parsed p = parse("abc|x|y");
    EXPECT_TRUE(reports.reported("pfa_parse_PRIVATE_in_ctpfa", "not expecting two"));
    // Six bars where five separate the fields: the split is at the last '|', so the name is
    // "abc|x", the extension is empty and the private part is y.
    EXPECT_EQ(p.fields, "|||abc|x||y");
    const std::string longName(260, 'a');
    EXPECT_EQ(parse(longName.c_str()).status, PFA_E_INVALID_INPUT);
    EXPECT_EQ(parse(std::string(259, 'a').c_str()).status, 0);
    std::string noHost(32, 'h');
    EXPECT_EQ(parse(noHost.append(":/x").c_str()).status, 0);  // a 32-byte prefix is no host
    // 31 characters is the longest host. In this form a longer prefix just stops being a host and
    // the parse still succeeds.
    std::string host(31, 'h');
    EXPECT_EQ(parse(host.append(":/x").c_str()).fields, std::string(31, 'h').append("||/|x||"));
    // Five leading slashes announce a host, so here a prefix that is too long, or empty as in the
    // next case, has no other reading and is refused.
    EXPECT_EQ(parse(("/////" + std::string(32, 'h') + "/f").c_str()).status, PFA_E_INVALID_INPUT);
    EXPECT_EQ(parse("/////").status, PFA_E_INVALID_INPUT);
}

// Expansion answers 1 when the output can be used, even if nothing was replaced, and 0 when the
// text must be refused. The parser turns that 0 into PFA_E_INVALID_INPUT.
TEST(PfaNames, EnvironmentAndHome) {
    setenv("PFA_TEST_DIR", "C:/data", 1);
    unsetenv("PFA_TEST_NOSUCH");
    char out[PFA_TEXT_CAP];
    EXPECT_EQ(pfa_expand_env_vars("$PFA_TEST_DIR/x.prt", out, PFA_TEXT_CAP), 1);
    EXPECT_STREQ(out, "C:/data/x.prt");
    // An unknown variable is no failure: its text stays, dollar sign included, as does a lone '$'
    // at the end.
    EXPECT_EQ(pfa_expand_env_vars("$PFA_TEST_NOSUCH/x", out, PFA_TEXT_CAP), 1);
    EXPECT_STREQ(out, "$PFA_TEST_NOSUCH/x");
    EXPECT_EQ(pfa_expand_env_vars("a/$", out, PFA_TEXT_CAP), 1);
    EXPECT_STREQ(out, "a/$");
    // An expansion that does not fit is refused, never used cut short.
    setenv("PFA_TEST_LONG", std::string(250, 'L').c_str(), 1);
    // The input has just 31 characters, but expanded it needs 8 + 250 + 9 = 267, more than the 259
    // the parser takes at most.
    EXPECT_EQ(pfa_expand_env_vars("C:/data/$PFA_TEST_LONG/part.prt", out, PFA_TEXT_CAP), 0);
    EXPECT_EQ(parse("C:/data/$PFA_TEST_LONG/part.prt").status, PFA_E_INVALID_INPUT);
    EXPECT_EQ(parse("$PFA_TEST_DIR/x.prt").fields, "|C|/data/|x|prt|");

    // HOME has to be set before the reset, so that the expansion below works from this value and
    // not from a home directory found earlier.
    setenv("HOME", "/home/tester", 1);
    pfa_home_dir_reset();
    EXPECT_EQ(pfa_expand_home("~/a.txt", out, PFA_TEXT_CAP), 1);
    EXPECT_STREQ(out, "\\home\\tester\\a.txt");
    // Another user's home is not looked up: '~' must be followed by a separator here. A '~' later
    // in the text, as in "x~", is an ordinary character.
    EXPECT_EQ(pfa_expand_home("~user/x", out, PFA_TEXT_CAP), 0);
    EXPECT_EQ(parse("~user/x").status, PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_expand_home("x~", out, PFA_TEXT_CAP), 1);
    EXPECT_STREQ(out, "x~");
    unsetenv("PFA_TEST_LONG");
}

// The mask picks the parts by bit. From the rows, 2 is the device, 4 the path, 8 the name, 16 the
// extension and 32 the version, so 24 = 8 + 16 gives "bolt.prt" and 56 adds ".3". Separators come
// with their parts.
TEST(PfaNames, FormattingByPartMask) {
    pfa* h = pfa_new_from_name("C:/work/Bolt.PRT.3");
    ASSERT_NE(h, nullptr);
    const struct {
        int mask;
        const char* text;
        int status;
    } rows[] = {{127, "C:\\work\\bolt.prt.3", 0},
                {24, "bolt.prt", 0},
                {8, "bolt", 0},
                {56, "bolt.prt.3", 0},
                {6, "C:\\work\\", 0},
                {62, "C:\\work\\bolt.prt.3", 0},
                {7, "C:\\work\\", 0},
                {2, "C:", 0}};
    for (const auto& r : rows) {
        // Starts as "?", so a call that leaves the buffer untouched fails the comparison.
        char out[PFA_TEXT_CAP] = "?";
        EXPECT_EQ(pfa_get_file_name(h, r.mask, out), r.status) << r.mask;
        EXPECT_STREQ(out, r.text) << r.mask;
    }
    h->flags |= PFA_F_FROM_LISTING;  // a listed name keeps its case
    char out[PFA_TEXT_CAP];
    EXPECT_EQ(pfa_get_file_name(h, 24, out), 0);
    EXPECT_STREQ(out, "Bolt.PRT");
    // A negative version is printed with its sign, in the form the suffix parser reads back.
    h->version = -2;
    EXPECT_EQ(pfa_get_full_name(h, out), 0);
    EXPECT_STREQ(out, "C:\\work\\Bolt.PRT.-2");
    // With a private part set, the full name leaves out version 5, which the parser would take for
    // the extension in front of a '|'. The listed case is gone from the output as well.
    pfa_put_field(h, PFA_PRIVATE, "x");
    h->version = 5;
    EXPECT_EQ(pfa_get_full_name(h, out), 0);
    EXPECT_STREQ(out, "C:\\work\\bolt.prt|x");

    ReportCapture reports;
    // The type is changed by hand while the fields stay, which gives a location that the formatter
    // can't split into device and path. Both the mask call and the ranged call must refuse and
    // report it.
    h->loc_type = PfaUNC;
    EXPECT_EQ(pfa_get_file_name(h, 2, out), PFA_E_INVALID_INPUT);
    EXPECT_TRUE(
        reports.reported("pfa_get_file_name_mixed_case", "can't split non-standard location"));
    EXPECT_EQ(pfa_get_full_name_low(h, out, 0, 3), PFA_E_INVALID_INPUT);
    EXPECT_TRUE(reports.reported("pfa_get_full_name_low", "can't split location"));
    pfa_free_kdx_file(&h);

    // A directory handle with no location prints as the current folder, not as an empty string.
    pfa* dir = nullptr;
    pfa_alloc_kdx_file(&dir);
    pfa_put_obj_type(dir, PFA_TYPE_DIR);
    EXPECT_EQ(pfa_get_full_name(dir, out), 0);
    EXPECT_STREQ(out, ".\\");
    pfa_free_kdx_file(&dir);
}

TEST(PfaNames, PartsOfAName) {
    pfa* h = pfa_new_from_name("C:/a/b/../c/x.prt");
    ASSERT_NE(h, nullptr);
    char out[PFA_TEXT_CAP];
    // The path getter resolves "..", so /a/b/../c/ comes out as \a\c\, whereas the location string
    // further down keeps the ".." as typed.
    EXPECT_EQ(pfa_get_path(h, out), 0);
    EXPECT_STREQ(out, "\\a\\c\\");
    EXPECT_EQ(pfa_get_device(h, out), 0);
    EXPECT_STREQ(out, "C");
    EXPECT_EQ(pfa_get_host(h, out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(pfa_get_name(h, out), 0);
    EXPECT_STREQ(out, "x");
    EXPECT_EQ(pfa_get_extension(h, out), 0);
    EXPECT_STREQ(out, "prt");
    int type = 0;
    EXPECT_EQ(pfa_get_location_string(h, out, &type), 0);
    EXPECT_STREQ(out, "C:\\a\\b\\..\\c\\");
    EXPECT_EQ(type, PfaStdFilesystem);
    EXPECT_EQ(pfa_is_absolute(h), 1);
    EXPECT_EQ(pfafs_is_drive_relative(h), 0);
    pfa_free_kdx_file(&h);

    // A drive followed by a path without a leading separator depends on that drive's current
    // folder, so it counts as drive-relative and not as absolute.
    h = pfa_new_from_name("C:work/x.prt");
    EXPECT_EQ(pfafs_is_drive_relative(h), 1);
    EXPECT_EQ(pfa_is_absolute(h), 0);
    pfa_free_kdx_file(&h);
    h = pfa_new_dir_from_name("/tmp/a/b");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(pfa_is_dir(h), 1);
    EXPECT_EQ(pfa_get_name(h, out), 0);
    // For a directory the name is its last folder, although no file name was given.
    EXPECT_STREQ(out, "b");
    pfa_free_kdx_file(&h);

    // '@' and '[' are the ASCII neighbours of 'A' and 'Z', so they catch a range check that is off
    // by one.
    const struct {
        char letter;
        int number;
    } drives[] = {{'A', 1}, {'a', 1}, {'Z', 26}, {'z', 26}, {'@', -1}, {'[', -1}, {'1', -1}};
    for (const auto& d : drives)
        EXPECT_EQ(pfafs_drive_number(d.letter), d.number) << d.letter;
}

// The steps build on one handle, so their order matters: each expected value includes what the
// earlier setters left.
TEST(PfaNames, Setters) {
    pfa* h = pfa_new_from_name("C:/w/x.prt");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(pfa_put_ext(h, "dir"), 0);  // an extension never makes a directory
    EXPECT_EQ(h->obj_type, PFA_TYPE_UNNAMED);
    EXPECT_EQ(pfa_put_ext(h, "prt"), 0);
    EXPECT_EQ(h->obj_type, obj_type_find_by_ext("prt"));
    ReportCapture reports;
    // The type asm contradicts the extension prt, which stays. The mismatch is reported and
    // answered with 1.
    EXPECT_EQ(pfa_put_obj_type_keep_ext(h, obj_type_find_by_ext("asm")), 1);
    EXPECT_TRUE(reports.reported("pfa_put_obj_type_keep_ext", "extension mismatch"));
    EXPECT_EQ(pfa_put_host(h, std::string(32, 'h').c_str()), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_put_device(h, "D"), 0);
    // Storing a path turns backslashes into '/', drops "." components, keeps ".." and adds the
    // closing separator.
    EXPECT_EQ(pfa_put_path(h, ".\\a\\./b\\../c"), 0);
    EXPECT_EQ(field(h, PFA_LOC3), "a/b/../c/");
    EXPECT_EQ(pfa_put_location_type(h, PfaDrevik), PFA_E_INVALID_INPUT);
    // Replaces the device and path together and leaves name and extension alone, hence x and prt
    // in the next check.
    EXPECT_EQ(pfa_put_location_string(h, "E:/z/", -1), 0);
    EXPECT_EQ(fields(h), "|E|/z/|x|prt|");
    EXPECT_EQ(pfa_put_version(h, 7), 0);
    EXPECT_EQ(h->version, 7);
    // Making it a directory folds name, extension and version into the path as one more folder,
    // x.prt.7, so the version set just before shows up there.
    EXPECT_EQ(pfa_put_obj_type(h, PFA_TYPE_DIR), 0);
    EXPECT_EQ(fields(h), "|E|/z/x.prt.7/||DIR|");
    EXPECT_EQ(pfa_put_name(nullptr, "x"), PFA_E_NOT_VALID);
    pfa_free_kdx_file(&h);
}

// Asks one location type directly how much of the text it takes. consumed counts the characters up
// to where the name starts: "C:/dir/file.prt" gives 7, the length of "C:/dir/". A closing "." or
// ".." belongs to the path, so "C:/dir/.." is consumed whole, all 9 characters.
TEST(PfaNames, ClaimsByTheStandardFileSystem) {
    const struct {
        const char* text;
        int status;
        const char* fields;  // host|device|path
        int consumed;
    } rows[] = {
        {"C:/dir/file.prt", 0, "|C|/dir/", 7},
        {"pfafs:drives", 0, "|/|", 12},
        {"srv:/dir/x", 0, "srv||/dir/", 9},
        {"srv::C:/d/x", 0, "srv|C|/d/", 10},
        {"qvws://a/b", 0, "|qvws|//a/", 9},
        {"groove://a/b", 0, "|groove|//a/", 11},
        {"\\\\srv\\C$\\dir\\f", 0, "srv|C|/dir/", 13},  // the share asked of type 1
        {"\\\\srv\\share\\f", PFA_E_INVALID_INPUT, "||", 0},
        {"/////srv///C/d/x", 0, "srv|C|/d/", 15},
        {"///C|", 0, "|C|", 4},
        {"////x/y", 0, "||/x/", 6},
        {"x:$VAR/rest", 0, "|x|$VAR/", 7},
        {"srv::$VAR/rest", 0, "srv|VAR|", 9},  // the name is left from the '/' on
        {"C:/dir/..", 0, "|C|/dir/../", 9},
        {"C:/dir/.", 0, "|C|/dir/", 8},
    };
    for (const auto& r : rows) {
        pfa* h = nullptr;
        pfa_alloc_kdx_file(&h);
        int consumed = -1;
        EXPECT_EQ(pfa_claim_location(h, r.text, &consumed, PfaStdFilesystem), r.status) << r.text;
        // Fields and count are compared for accepted claims alone; in a refused row those columns
        // are placeholders.
        if (r.status == 0) {
            EXPECT_EQ(field(h, 0) + "|" + field(h, 1) + "|" + field(h, 2), r.fields) << r.text;
            EXPECT_EQ(consumed, r.consumed) << r.text;
        }
        pfa_free_kdx_file(&h);
    }
    const std::string longHost = "/////" + std::string(32, 'h') + "/x";
    pfa* h = nullptr;
    pfa_alloc_kdx_file(&h);
    int consumed = 0;
    EXPECT_EQ(pfa_claim_location(h, longHost.c_str(), &consumed, PfaStdFilesystem),
              PFA_E_INVALID_INPUT);
    // A type that doesn't recognise the text answers PFA_E_NOT_FOUND, as distinct from
    // PFA_E_INVALID_INPUT for a recognised form with a bad part.
    EXPECT_EQ(pfa_claim_location(h, "stdio://out", &consumed, PfaZip), PFA_E_NOT_FOUND);
    pfa_free_kdx_file(&h);
}

TEST(PfaNames, FoldersOnDisk) {
    cttest::TempDir tree;
    std::filesystem::create_directories(tree.file("sub/deeper"));
    cttest::writeFile(tree.file("sub/file.prt"), "x");
    pfa* dir = pfa_new_from_name(tree.file("sub").c_str());
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(pfa_is_dir(dir), 1);  // asked the disk: a folder without its separator
    // The location call answers PFA_E_EXIST for a folder and 0 for a plain file, so 0 does not
    // mean yes here. pfa_is_dir gives 1 and 0 instead.
    EXPECT_EQ(pfaloc_call_F(dir, PfaIsFolder), PFA_E_EXIST);
    pfa* file = pfa_new_from_name(tree.file("sub/file.prt").c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(pfa_is_dir(file), 0);
    EXPECT_EQ(pfaloc_call_F(file, PfaIsFolder), 0);
    // A name with nothing on disk gives 0, the same answer as a file, so 0 does not prove that a
    // file exists.
    pfa* missing = pfa_new_from_name(tree.file("nothing").c_str());
    EXPECT_EQ(pfa_is_dir(missing), 0);
    pfa_free_kdx_file(&missing);
    pfa_free_kdx_file(&file);
    pfa_free_kdx_file(&dir);

    wchar16 out[PFA_TEXT_CAP];
    EXPECT_EQ(pfa_wide_absolute_name(u"C:\\a\\b.prt", out), 0);
    EXPECT_EQ(std::u16string(out), u"C:\\a\\b.prt");
    // The 31-character host limit holds for wide names too, and shows up as a status.
    const std::u16string longHost = u"/////" + std::u16string(32, u'h') + u"/x";
    EXPECT_EQ(pfa_wide_absolute_name(longHost.c_str(), out), PFA_E_INVALID_INPUT);
}

}  // namespace
