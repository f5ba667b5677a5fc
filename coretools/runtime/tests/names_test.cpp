// File-name grammar: building names, and the splits that need no file-layer
// parser (bare names, the plain operating-system split, instance names),
// delimiters, strippers and administrative-share paths, by table.
//
// Divisions, in order:
//   1. Helpers
//   2. Building names and the operating-system split
//   3. Bare names, instances and full paths
//   4. Delimiters, joins and strippers

#include "coretools/names.h"

#include "ct_reports.h"

#include "btk/crt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

// ===========================================================================
// 1. Helpers
// ===========================================================================

namespace {

using std::u16string;

u16string str(const wchar16* s) { return s ? u16string(s) : u16string(u"<null>"); }

// Each byte becomes one 16-bit unit with no decoding, which is right for plain ASCII text only.
u16string widenName(const std::string& s) { return u16string(s.begin(), s.end()); }

// For failure messages: the text with every unit cut to a byte.
std::string ascii(const char16_t* s) {
    std::string out;
    // The pointer is tested before it is read, so a null gives an empty message instead of a crash
    // inside a failing check.
    for (; s && *s; ++s)
        out += static_cast<char>(*s);
    return out;
}

// ===========================================================================
// 2. Building names and the operating-system split
// ===========================================================================

TEST(FileNames, BuildModelFileNames) {
    // Rows give the parts in the order of the call. Null and empty both stand for a part left out:
    // the row with empty type and version and the row with null ones get no dots at all.
    struct Case {
        const char16_t *dir, *instance, *generic, *type, *version;
        int status;
        const char16_t* out;
    };
    // Brackets appear only when instance and generic are both present and differ: i with g gives
    // i<g>, g with g gives g, and i with an empty generic gives i. A backslash joins the directory
    // unless it already ends in a delimiter, and a forward slash counts as one, so d/ stays d/g.
    const Case cases[] = {
        {u"d", u"i", u"g", u"prt", u"3", 0, u"d\\i<g>.prt.3"},
        {u"d", u"g", u"g", u"prt", u"3", 0, u"d\\g.prt.3"},
        {u"d\\", u"", u"g", u"", u"", 0, u"d\\g"},
        {u"d/", nullptr, u"g", nullptr, nullptr, 0, u"d/g"},
        {nullptr, u"i", u"", u"asm", nullptr, 0, u"i.asm"},
        {u"", u"bolt_m6", u"bolt", nullptr, u"12", 0, u"bolt_m6<bolt>.12"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, 0, u""},
    };
    // The extra unit is for the terminator.
    wchar16 out[NAME_PATH_MAX + 1];
    for (const Case& c : cases) {
        EXPECT_EQ(build_model_file_name(c.dir, c.instance, c.generic, c.type, c.version, out),
                  c.status);
        EXPECT_EQ(str(out), c.out);
    }
    // 259 characters fit, 260 do not.
    const u16string dir(253, u'd');
    EXPECT_EQ(build_model_file_name(dir.c_str(), nullptr, u"g", u"prt", nullptr, out), 0);
    EXPECT_EQ(str(out).size(), 259u);
    EXPECT_EQ(build_model_file_name(dir.c_str(), nullptr, u"gg", u"prt", nullptr, out), 1);
    // The buffer still held the 259 characters of the call before, so this shows that a refused
    // build empties it.
    EXPECT_EQ(str(out), u"");
    // A missing output buffer is answered with 92, the same status that get_model_name,
    // split_instance_name and split_name_ext give for a null argument below.
    EXPECT_EQ(build_model_file_name(u"d", u"i", u"g", nullptr, nullptr, nullptr), 92);

    EXPECT_EQ(build_instance_name(u"bolt_m6", u"bolt", out), 0);
    EXPECT_EQ(str(out), u"bolt_m6<bolt>");
    // The extension is chosen by type number: 2 gives prt and 1013 gives catpart, while -1 gives
    // none. An empty instance leaves the generic name without brackets.
    EXPECT_EQ(build_instance_name_with_type(u"bolt_m6", u"bolt", 2, out), 0);
    EXPECT_EQ(str(out), u"bolt_m6<bolt>.prt");
    EXPECT_EQ(build_instance_name_with_type(u"", u"top", 1013, out), 0);
    EXPECT_EQ(str(out), u"top.catpart");
    EXPECT_EQ(build_instance_name_with_type(u"bolt_m6", u"bolt", -1, out), 0);
    EXPECT_EQ(str(out), u"bolt_m6<bolt>");
    EXPECT_EQ(build_instance_name_with_type(u"a", u"b", 3, out), 0);  // unknown: no extension
    EXPECT_EQ(str(out), u"a<b>");
}

TEST(FileNames, OperatingSystemSplit) {
    // The expected directory keeps its closing backslash, while the dots and the semicolon belong
    // to no part.
    struct Case {
        const char16_t* file;
        const char16_t *dir, *name, *ext, *version;
    };
    // Only a backslash ends the directory here, so d/m.prt has the name d/m. A dot at the start of
    // the name begins no extension, and a dot in a directory is ignored. The version has to be a
    // number, after a dot or a semicolon, and may be negative. Text that fits neither form stays
    // whole: a.b.c1 ends in a non-number, and m.prt.3;1 uses both forms at once.
    const Case cases[] = {
        {u"c:\\x\\.profile", u"c:\\x\\", u".profile", u"<null>", u"<null>"},
        {u"a.b.c1", u"<null>", u"a.b.c1", u"<null>", u"<null>"},
        {u"a.b;7", u"<null>", u"a", u"b", u"7"},
        {u"dir\\model.prt.3", u"dir\\", u"model", u"prt", u"3"},
        {u"d.x\\m.prt", u"d.x\\", u"m", u"prt", u"<null>"},
        {u"m.prt.-2", u"<null>", u"m", u"prt", u"-2"},
        {u"m.prt.", u"<null>", u"m", u"prt", u"<null>"},
        {u"m.prt.3;1", u"<null>", u"m.prt.3;1", u"<null>", u"<null>"},
        {u"x\\", u"x\\", u"<null>", u"<null>", u"<null>"},
        {u"d/m.prt", u"<null>", u"d/m", u"prt", u"<null>"},
        {u"", u"<null>", u"<null>", u"<null>", u"<null>"},
    };
    for (const Case& c : cases) {
        // The pointers start without a value, so the call has to set all four, to null where a
        // part is absent, before the checks read them.
        const wchar16 *dir, *name, *ext, *version;
        EXPECT_EQ(parse_os_filename(c.file, &dir, &name, &ext, &version), 0);
        EXPECT_EQ(str(dir), c.dir) << ascii(c.file);
        EXPECT_EQ(str(name), c.name) << ascii(c.file);
        EXPECT_EQ(str(ext), c.ext) << ascii(c.file);
        EXPECT_EQ(str(version), c.version) << ascii(c.file);
    }
    // Reports are collected from here on, so the capture has to exist before the calls that are
    // expected to fail.
    cttest::ReportCapture reports;
    const u16string longer(261, u'a');
    // A value that is not null at the start lets the check below show that the failing call resets
    // it. The null arguments show that a caller may leave out parts it does not want.
    const wchar16* name = u"x";
    EXPECT_EQ(parse_os_filename(longer.c_str(), nullptr, &name, nullptr, nullptr), 11);
    EXPECT_EQ(name, nullptr);
    EXPECT_TRUE(reports.reported("parse_os_filename", "Filename too long"));
    EXPECT_EQ(parse_filename(longer.c_str(), nullptr, &name, nullptr, nullptr), 11);
    EXPECT_TRUE(reports.reported("parse_filename", "Filename too long"));
}

// ===========================================================================
// 3. Bare names, instances and full paths
// ===========================================================================

TEST(FileNames, BareNamesNeedNoParser) {
    // The pointers for directory, type and version start on a dummy text, so finding null
    // afterwards proves that the call cleared them and did not just leave them alone.
    const wchar16 *dir = u"x", *name = nullptr, *type = u"x", *version = u"x";
    EXPECT_EQ(parse_filename(u"model", &dir, &name, &type, &version), 0);
    EXPECT_EQ(str(name), u"model");
    EXPECT_EQ(dir, nullptr);
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(version, nullptr);

    wchar16 out[NAME_PATH_MAX + 1];
    EXPECT_EQ(get_model_name(u"bolt_m6", out), 0);
    EXPECT_EQ(str(out), u"bolt_m6");
    // This name has 32 characters and is refused with 1, with the output emptied; bolt_m6 passed
    // just above.
    EXPECT_EQ(get_model_name(u"a_name_of_thirty_two_characters_", out), 1);
    EXPECT_EQ(str(out), u"");
    EXPECT_EQ(get_model_name(u"x", nullptr), 92);
    EXPECT_EQ(get_generic_file_name(u"gear", out), 0);
    EXPECT_EQ(str(out), u"gear");

    // Instance names whose rest is bare.
    const wchar16 *instance = nullptr, *generic = nullptr;
    // Kept in a variable because the check on the generic compares addresses, and two equal
    // literals need not share one.
    const wchar16* plain = u"bolt";
    EXPECT_EQ(parse_instance_filename(plain, &dir, &instance, &generic, &type, &version), 0);
    EXPECT_EQ(generic, plain);  // the input itself
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(parse_instance_filename(u"bolt_m6<bolt>", &dir, &instance, &generic, &type, &version),
              0);
    EXPECT_EQ(str(instance), u"bolt_m6");
    EXPECT_EQ(str(generic), u"bolt");
    // With nothing between the brackets there is no instance: the text before them becomes the
    // generic and the instance is null.
    EXPECT_EQ(parse_instance_filename_strict(u"a<>", &dir, &instance, &generic, nullptr, nullptr),
              0);
    EXPECT_EQ(str(generic), u"a");  // an empty generic: the name
    EXPECT_EQ(instance, nullptr);
    // Holds the expected status of the loose and of the strict parser for one malformed name.
    struct Bad {
        const char16_t* file;
        int loose, strict;
    };
    const Bad bad[] = {{u"a<b", 11, 11}, {u"a<b>c>", 11, 0}, {u"a>b<c>", 11, 11}};
    for (const Bad& b : bad) {
        const int loose =
            parse_instance_filename(b.file, nullptr, &instance, &generic, nullptr, nullptr);
        EXPECT_EQ(loose, b.loose) << ascii(b.file);
        const int strict =
            parse_instance_filename_strict(b.file, nullptr, &instance, &generic, nullptr, nullptr);
        // A zero in the strict column means that the strict status is not checked, not that
        // success is expected. That leaves a<b>c> open, where only the loose parser has to answer
        // 11.
        if (b.strict) {
            EXPECT_EQ(strict, b.strict) << ascii(b.file);
        }
    }
}

TEST(FileNames, InstanceBracketsAndNameParts) {
    // A failed split is expected to leave both outputs empty, so rows with status 11 have empty
    // texts for rest and generic.
    struct Split {
        const char16_t* file;
        int status;
        const char16_t *rest, *generic;
        int is_instance;
    };
    // Brackets count only in the last part of the path: d\a<x>.prt gives d\a.prt and x, but
    // d<x>\a.prt comes back whole. The instance test is looser than the split, as a<x>y> is called
    // an instance although splitting it fails with 11.
    const Split splits[] = {
        {u"d\\a<x>.prt", 0, u"d\\a.prt", u"x", 1},
        {u"d<x>\\a.prt", 0, u"d<x>\\a.prt", u"", 0},
        {u"a<x", 11, u"", u"", 0},
        {u"a<x>y>", 11, u"", u"", 1},
        {u"plain", 0, u"plain", u"", 0},
        {u"a>b<", 11, u"", u"", 0},
    };
    wchar16 rest[NAME_PATH_MAX + 1], generic[NAME_PATH_MAX + 1];
    for (const Split& s : splits) {
        EXPECT_EQ(split_instance_brackets(s.file, rest, generic), s.status) << ascii(s.file);
        EXPECT_EQ(str(rest), s.rest) << ascii(s.file);
        EXPECT_EQ(str(generic), s.generic) << ascii(s.file);
        EXPECT_EQ(is_instance_filename(s.file), s.is_instance) << ascii(s.file);
    }
    // Both outputs may be null, which still returns the status; the next call shows that 261
    // characters are too many.
    EXPECT_EQ(split_instance_brackets(u"d\\a<x>", nullptr, nullptr), 0);
    EXPECT_EQ(split_instance_brackets(u16string(261, u'a').c_str(), rest, generic), 11);

    char first[64], second[64];
    // The generic comes out first and the instance second, the reverse of their order in the text.
    EXPECT_EQ(split_instance_name("bolt_m6<bolt>", first, second), 0);
    EXPECT_STREQ(first, "bolt");
    EXPECT_STREQ(second, "bolt_m6");
    // The closing bracket has to end the text. With c after it the whole text goes to the first
    // output and the second is empty.
    EXPECT_EQ(split_instance_name("a<b>c", first, second), 0);
    EXPECT_STREQ(first, "a<b>c");
    EXPECT_STREQ(second, "");
    EXPECT_EQ(split_instance_name("a", first, nullptr), 92);

    wchar16 base[NAME_PATH_MAX + 1], ext[NAME_PATH_MAX + 1];
    // The split is at the last dot, so a.b.c gives a.b and c. Without a dot the extension is empty
    // and the base is the whole name.
    EXPECT_EQ(split_name_ext(u"a.b.c", base, ext), 0);
    EXPECT_EQ(str(base), u"a.b");
    EXPECT_EQ(str(ext), u"c");
    EXPECT_EQ(split_name_ext(u"abc", base, ext), 0);
    EXPECT_EQ(str(base), u"abc");
    EXPECT_EQ(str(ext), u"");
    EXPECT_EQ(split_name_ext(nullptr, base, ext), 92);
}

TEST(FileNames, FullPathsAndAdministrativeShares) {
    wchar16 out[NAME_PATH_MAX + 1];
    // Success is 1 for this family, not 0 as for the parsers above. With a host the drive letter
    // becomes the share c$, and a version of 2 is added as .2.
    EXPECT_EQ(kdx_cat_full_path_name(u"h", u"c", u"\\w", u"a.prt", 2, out), 1);
    EXPECT_EQ(str(out), u"\\\\h\\c$\\w\\a.prt.2");
    // Without a host the path starts at the drive, a backslash already ending the folder is not
    // doubled, and version 0 adds no suffix.
    EXPECT_EQ(kdx_cat_full_path_name(nullptr, u"d", u"\\x\\", u"a", 0, out), 1);
    EXPECT_EQ(str(out), u"d:\\x\\a");
    EXPECT_EQ(kdx_cat_full_path_name(u"", u"", u"", u"name", 3, out), 1);
    EXPECT_EQ(str(out), u"name.3");
    EXPECT_EQ(kdx_cat_full_path_name_ext(u"h", u"c", u"\\w\\", u"a", u"prt", 0, out), 1);
    EXPECT_EQ(str(out), u"\\\\h\\c$\\w\\a.prt");

    // An empty folder is the current one, on the current drive (lower case);
    // a relative one is made absolute and gives its own drive letter.
    char cwd[1024];
    ASSERT_NE(btk_getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    // Drops the drive letter and colon: C:\work leaves \work.
    const u16string rest = widenName(here.substr(2));
    // At the root of a drive the current directory already ends in a backslash, and adding another
    // would make the expected path wrong.
    const u16string sep = here.back() == '\\' ? u"" : u"\\";
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    const char16_t lower = static_cast<char16_t>(std::tolower(static_cast<unsigned char>(here[0])));
    EXPECT_EQ(kdx_cat_full_path_name(u"h", nullptr, nullptr, u"a", 0, out), 1);
    u16string want = u"\\\\h\\";
    want.append(1, lower).append(u"$").append(rest).append(sep).append(u"a");
    EXPECT_EQ(str(out), want);
    EXPECT_EQ(kdx_cat_full_path_name(u"h", nullptr, u"sub", u"a", 0, out), 1);
    // For a relative folder the drive letter keeps the case it has in the current directory. From
    // C:\work the call above gives \\h\c$\work\a, and this one \\h\C$\work\sub\a.
    want = u"\\\\h\\";
    want.append(widenName(here.substr(0, 1)))
        .append(u"$")
        .append(rest)
        .append(sep)
        .append(u"sub\\a");
    EXPECT_EQ(str(out), want);

    // Too long together: nothing written.
    out[0] = u'#';
    out[1] = 0;
    const u16string longDir = u"\\" + u16string(258, u'd');
    EXPECT_EQ(kdx_cat_full_path_name(u"h", u"c", longDir.c_str(), u"a", 0, out), 0);
    EXPECT_EQ(str(out), u"#");
    // The version is left off when it would not fit.
    const u16string fits = u"\\" + u16string(248, u'd');
    EXPECT_EQ(kdx_cat_full_path_name(nullptr, u"c", fits.c_str(), u"abcd", 123, out), 1);
    EXPECT_EQ(str(out), u"c:" + fits + u"\\abcd");

    // Without host and device: a directory ending in a delimiter is joined.
    EXPECT_EQ(kdx_cat_full_path_name(nullptr, nullptr, u"w\\", u"a.prt", 2, out), 1);
    EXPECT_EQ(str(out), u"w\\a.prt.2");
    EXPECT_EQ(kdx_cat_full_path_name_ext(nullptr, nullptr, u"w/", u"a", u"prt", 0, out), 1);
    EXPECT_EQ(str(out), u"w/a.prt");
    // An empty directory adds no delimiter, so the result starts with the name.
    EXPECT_EQ(cat_dir_file_name_no_type(u"", -1, u"a", 4, out), 1);
    EXPECT_EQ(str(out), u"a.4");
}

// ===========================================================================
// 4. Delimiters, joins and strippers
// ===========================================================================

TEST(FileNames, DelimitersAndCharacters) {
    // One row serves both the byte and the wide function, which have to agree on result and text.
    struct Add {
        const char* in;
        int max_len, allow_empty, result;
        const char* out;
    };
    // The limit counts the terminator: abc plus a delimiter needs 5, so 5 is enough and 4 is
    // refused with the text unchanged. A limit of -1 turns the check off. A text that already ends
    // in either slash is left alone, and an empty one gets a delimiter only when that is allowed.
    const Add adds[] = {{"abc", 10, 0, 1, "abc\\"}, {"abc\\", 10, 0, 0, "abc\\"},
                        {"abc/", -1, 0, 0, "abc/"}, {"", 10, 0, 0, ""},
                        {"", 10, 1, 1, "\\"},       {"abc", 5, 0, 1, "abc\\"},
                        {"abc", 4, 0, 0, "abc"},    {"abc", -1, 0, 1, "abc\\"}};
    cttest::ReportCapture reports;
    for (const Add& a : adds) {
        char buf[16];
        std::strcpy(buf, a.in);
        EXPECT_EQ(add_dir_delim(buf, a.max_len, '\\', a.allow_empty), a.result) << a.in;
        EXPECT_STREQ(buf, a.out);
        wchar16 wide[16];
        const u16string w = widenName(a.in);
        // The one extra unit copies the terminator, which the function needs to find the end.
        std::copy(w.c_str(), w.c_str() + w.size() + 1, wide);
        EXPECT_EQ(add_dir_delim_w(wide, a.max_len, u'\\', a.allow_empty), a.result) << a.in;
        EXPECT_EQ(str(wide), widenName(a.out));
    }
    // The report comes from the row with limit 4.
    EXPECT_TRUE(reports.reported("add_dir_delim", "max len of 4 exceeded"));
    EXPECT_EQ(add_dir_delim(nullptr, 4, '\\', 1), 0);

    struct Remove {
        const char* in;
        int keep_root, result;
        const char* out;
    };
    const Remove removes[] = {{"c:\\", 1, 0, "c:\\"}, {"c:\\", 0, 1, "c:"}, {"a\\", 1, 1, "a"},
                              {"\\\\", 1, 0, "\\\\"}, {"/", 1, 0, "/"},     {"/", 0, 1, ""},
                              {"", 0, 0, ""},         {"a", 0, 0, "a"},     {"a//", 1, 0, "a//"}};
    for (const Remove& r : removes) {
        char buf[16];
        std::strcpy(buf, r.in);
        EXPECT_EQ(remove_dir_delim(buf, r.keep_root), r.result) << r.in;
        EXPECT_STREQ(buf, r.out);
        u16string w = widenName(r.in);
        EXPECT_EQ(remove_dir_delim_w(w.data(), r.keep_root), r.result) << r.in;
        // The function shortens the text inside the string's own storage, so size() still gives
        // the old length. Reading through c_str() stops at the new terminator.
        EXPECT_EQ(str(w.c_str()), widenName(r.out));
    }

    const char* text = "a\\b/c:d";
    const char* at = nullptr;
    // The third argument makes a colon count as a delimiter, and the fourth asks for the position
    // after the delimiter instead of the delimiter itself. In a\b/c:d the slash is at 3, and the
    // colon is at 5, so the second call gives 6.
    EXPECT_EQ(find_last_path_delim(text, &at, 0, 0), 1);
    EXPECT_EQ(at, text + 3);
    EXPECT_EQ(find_last_path_delim(text, &at, 1, 1), 1);
    EXPECT_EQ(at, text + 6);
    EXPECT_EQ(find_last_path_delim("abc", &at, 1, 1), 0);
    // With no delimiter the result is 0, but the pointer still gets the whole text, so it can be
    // used as the file name.
    EXPECT_STREQ(at, "abc");
    EXPECT_EQ(find_last_path_delim(nullptr, &at, 1, 1), 0);
    const wchar16* wtext = u"x\\y";
    const wchar16* wat = nullptr;
    EXPECT_EQ(find_last_path_delim_w(wtext, &wat, 0, 1), 1);
    EXPECT_EQ(wat, wtext + 2);

    const std::string invalid = "\\/:*?\"<>|";
    const std::string special = ".@;/[]\\$<>~!():";
    // The loop runs past 255 to catch a code cut to a byte: 289 is 256 plus 33, the code of the
    // exclamation mark, and must not count as special. Zero is left out because it would end the
    // name.
    for (int c = 1; c < 300; ++c) {
        // The range test comes first, since the cast would map larger codes onto ASCII ones.
        const bool isSpecial = c < 128 && special.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(is_filename_special_char(c), isSpecial ? 1 : 0) << c;
        if (c < 128) {
            const char name[] = {'a', static_cast<char>(c), 'b', 0};
            EXPECT_EQ(has_invalid_filename_char(name),
                      invalid.find(static_cast<char>(c)) != std::string::npos ? 1 : 0)
                << c;
        }
    }
    EXPECT_EQ(has_invalid_filename_char(nullptr), 0);
    EXPECT_EQ(filename_has_special_char(u"bolt_m6-x"), 0);
    // Letters outside ASCII are ordinary characters here.
    EXPECT_EQ(filename_has_special_char(u"\u00e9t\u00e9"), 0);
    EXPECT_EQ(filename_has_special_char(u"a.b"), 1);
    EXPECT_EQ(filename_has_special_char(nullptr), 0);
}

TEST(FileNames, JoinsAndStrippers) {
    char out[64];
    struct Relative {
        const char *dir, *path;
        int result;
        const char* out;
    };
    // The drive is not compared, and repeated backslashes after the directory are skipped, so c:\w
    // and d:\w\\a give a. The match has to end at a delimiter, which rules out c:\wx. An empty
    // directory removes just the drive, and a null one returns the path as it is.
    const Relative relatives[] = {{"c:\\w", "c:\\w\\a\\b", 1, "a\\b"},
                                  {"c:\\w", "c:\\w", 1, ""},
                                  {"c:\\w", "d:\\w\\\\a", 1, "a"},
                                  {"c:\\w", "c:\\wx", 0, ""},
                                  {"", "c:\\p", 1, "\\p"},
                                  {"c:\\w", "", 0, ""},
                                  {nullptr, "p", 1, "p"}};
    for (const Relative& r : relatives) {
        // Cleared for each row, so text from the row before cannot pass for a result.
        out[0] = '\0';
        EXPECT_EQ(path_relative_to_dir(r.dir, r.path, out), r.result) << r.path;
        EXPECT_STREQ(out, r.out) << r.path;
    }
    // Leading blanks go, and the two backslashes that meet become one. If one side is empty or
    // blank, no delimiter is added.
    EXPECT_EQ(join_paths_trimmed("  a\\", "\\b", out), 1);
    EXPECT_STREQ(out, "a\\b");
    EXPECT_EQ(join_paths_trimmed("", " b", out), 1);
    EXPECT_STREQ(out, "b");
    EXPECT_EQ(join_paths_trimmed("a", "  ", out), 1);
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(join_dir_and_name("d\\", "n", out), 1);
    EXPECT_STREQ(out, "d\\n");
    EXPECT_EQ(join_dir_and_name("d", "n", out), 1);
    EXPECT_STREQ(out, "d\\n");
    // A null directory is refused here, unlike in path_relative_to_dir above.
    EXPECT_EQ(join_dir_and_name(nullptr, "n", out), 0);

    struct Strip {
        const char* in;
        const char* no_version;
        const char* no_extension;
    };
    // The extension is cut at the first dot of the last path part: a.prt.3 gives a, and
    // .profile.x.1 gives an empty text because its first character is a dot. The dot in d.x does
    // not count.
    const Strip strips[] = {{"d.x\\a.prt.3", "d.x\\a.prt", "d.x\\a"},
                            {".profile.x.1", ".profile.x", ""},
                            {"a.prt", "a.prt", "a"},
                            {"a", "a", "a"}};
    for (const Strip& s : strips) {
        u16string w = widenName(s.in);
        // Input and output are the same buffer, so the function must cope with overwriting what it
        // reads.
        EXPECT_EQ(strip_version_w(w.c_str(), w.data()), 1);  // in place
        EXPECT_EQ(str(w.c_str()), widenName(s.no_version));
        // Filled again because the call above has shortened the text.
        w = widenName(s.in);
        wchar16 wide[64];
        EXPECT_EQ(strip_extension_w(w.c_str(), wide), 1);
        EXPECT_EQ(str(wide), widenName(s.no_extension));
        EXPECT_EQ(strip_extension(s.in, out), 1);
        EXPECT_STREQ(out, s.no_extension);
    }

    struct Suffix {
        const char* in;
        int result;
        const char* out;
    };
    // The result is the version that was removed, or 0. The digits are read as decimal, so 042 is
    // 42 and not octal 34. A lone dot or backslash at the end is dropped too, and a dot in a
    // directory is no version.
    const Suffix suffixes[] = {{"a.prt.3", 3, "a.prt"}, {"a.prt.", 0, "a.prt"},
                               {"a.prt", 0, "a.prt"},   {"dir\\", 0, "dir"},
                               {"d.1\\a", 0, "d.1\\a"}, {"x.042", 42, "x"}};
    for (const Suffix& s : suffixes) {
        EXPECT_EQ(strip_version_suffix(s.in, out), s.result) << s.in;
        EXPECT_STREQ(out, s.out) << s.in;
    }

    // An array and not a pointer to a literal, because the conversion writes into it. Mode 3 turns
    // backslashes and bars into forward slashes, mode 4 turns forward slashes into backslashes,
    // and mode 5 changes nothing.
    char path[] = "a\\b/c|d";
    convert_path_delims(path, 3);
    EXPECT_STREQ(path, "a/b/c/d");
    convert_path_delims(path, 4);
    EXPECT_STREQ(path, "a\\b\\c\\d");
    convert_path_delims(path, 5);
    EXPECT_STREQ(path, "a\\b\\c\\d");
}

}  // namespace
