// Path strings, menu labels, temporary names, drives and the keyed search
// directories.
//
// Divisions, in order:
//   1. Narrow paths
//   2. Wide paths
//   3. Menu labels and plain existence
//   4. Temporary names
//   5. Drives
//   6. Keyed search directories

#include "coretools/paths.h"

#include "coretools/appmode.h"

#include "coretools/report.h"
#include "coretools/text.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "oracle.h"

#include "btk/crt.h"
#include "btk/env.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using cttest::wide;

// Goes through a fixed 1100-byte buffer, and wcs_to_utf8 is given no size, so the text must be
// short. The longest buffers converted here hold 300 units; at no more than 3 bytes per UTF-16
// unit that is under 900 bytes.
std::string narrowOf(const wchar16* text) {
    char out[1100];
    wcs_to_utf8(out, text);
    return out;
}

// Building a std::string from a null pointer is undefined, so null becomes a visible word. This
// also keeps an absent part (null) distinct from an empty one ("") when the tables are compared.
std::string orNull(const char* text) { return text ? text : "(null)"; }

// ===========================================================================
// 1. Narrow paths
// ===========================================================================

TEST(PathSplitStatic, PartsByTable) {
    // A nullptr in an expected field means the part is absent and the output pointer must come
    // back null, not pointing at an empty string.
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* type;
        const char* version;
    };
    // The first dot after the name ends it, the second ends the type, and the remainder is the
    // version text, dots included: "a.b.c.d" gives a, b and "c.d". A leading dot belongs to the
    // name, so ".cfg.2" has type "2". A ';' splits only after a type, which is why "bolt;2" stays
    // whole, and '/' is no folder separator in this grammar.
    const Case cases[] = {
        {"C:\\work\\bolt.prt.3", "C:\\work\\", "bolt", "prt", "3"},
        {"C:\\work\\.cfg", "C:\\work\\", ".cfg", nullptr, nullptr},
        {"bolt;2", nullptr, "bolt;2", nullptr, nullptr},
        {"bolt.prt;2", nullptr, "bolt", "prt", "2"},
        {"a.b.c.d", nullptr, "a", "b", "c.d"},
        {".cfg.2", nullptr, ".cfg", "2", nullptr},
        {"C:\\dir.x\\", "C:\\dir.x\\", nullptr, nullptr, nullptr},
        {"dir/with/slash.txt", nullptr, "dir/with/slash", "txt", nullptr},
        {"", nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Every output starts as "x", so one that the call leaves untouched shows up as a mismatch
        // instead of passing for null.
        const char *dir = "x", *name = "x", *type = "x", *version = "x";
        ASSERT_EQ(path_split_static(c.path, &dir, &name, &type, &version), 0) << c.path;
        EXPECT_EQ(orNull(dir), orNull(c.dir)) << c.path;
        EXPECT_EQ(orNull(name), orNull(c.name)) << c.path;
        EXPECT_EQ(orNull(type), orNull(c.type)) << c.path;
        EXPECT_EQ(orNull(version), orNull(c.version)) << c.path;
    }
    // Outputs not wanted are skipped; the buffers are overwritten by the next call.
    const char* name = nullptr;
    // The name pointer refers to storage owned by path_split_static. The second call passes null
    // for the name output and still rewrites that storage, so the old pointer now reads "second".
    // A caller that needs a part for longer has to copy it before the next split.
    path_split_static("x\\first.prt", nullptr, &name, nullptr, nullptr);
    path_split_static("x\\second.prt", nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(name, "second");
}

TEST(PathSplitStatic, OverLongPathIsRefused) {
    // The limit is 260 characters: 3 for "C:\" plus 257 gives exactly 260 and is accepted, and one
    // more character is refused.
    const std::string fits = "C:\\" + std::string(257, 'a');
    const std::string over = fits + "b";
    const char* name = "x";
    EXPECT_EQ(path_split_static(fits.c_str(), nullptr, &name, nullptr, nullptr), 0);
    EXPECT_EQ(std::strlen(name), 257u);
    const char* dir = "x";
    // A refusal also resets the wanted outputs to null: dir loses its "x" and name loses the
    // result of the call before, so no stale part can be mistaken for a fresh one.
    EXPECT_EQ(path_split_static(over.c_str(), &dir, &name, nullptr, nullptr), PATH_E_TOO_LONG);
    EXPECT_EQ(dir, nullptr);
    EXPECT_EQ(name, nullptr);
}

TEST(PathBuild, ResultsByTable) {
    char cwd[300];
    ASSERT_NE(btk_getcwd(cwd, sizeof cwd), nullptr);
    const std::string cwdDir = cwd + 2;  // without "C:"
    // Without a drive argument, an absolute folder gets the current drive in lower case, whatever
    // case the working directory reports, so the expected letter is lowered here.
    const std::string cwdDrive(1, static_cast<char>(std::tolower(cwd[0])));
    struct Case {
        const char* host;
        const char* drive;
        const char* dir;
        const char* name;
        const char* ext;
        int version;
        std::string expected;
    };
    // With a host, the drive takes the place of the share: srv and d give "\\srv\d". An empty
    // string counts like null for host, drive, folder and extension. A version is appended only
    // when it is above zero, so 0 and -1 add nothing. A drive with an empty folder borrows the
    // folder of the working directory, while a name with neither drive nor folder stays bare.
    const Case cases[] = {
        {nullptr, "d", "\\parts", "a", "prt", 2, "d:\\parts\\a.prt.2"},
        {"srv", "d", "\\parts", "a", "prt", 2, "\\\\srv\\d\\parts\\a.prt.2"},
        {"srv", "d", "\\parts\\", "a", "", 0, "\\\\srv\\d\\parts\\a"},
        {nullptr, nullptr, nullptr, "a", nullptr, 0, "a"},
        {"", "", "", "a", "prt", 3, "a.prt.3"},
        {nullptr, "e", "", "b", nullptr, 0, "e:" + cwdDir + "\\b"},
        {nullptr, nullptr, "\\x", "b", nullptr, -1, cwdDrive + ":\\x\\b"},
        // A relative folder is made absolute, and its drive letter is taken as it is.
        {nullptr, nullptr, "sub", "b", nullptr, 0,
         std::string(1, cwd[0]) + ":" + cwdDir + "\\sub\\b"},
    };
    for (const Case& c : cases) {
        char out[261];
        ASSERT_EQ(path_build(c.host, c.drive, c.dir, c.name, c.ext, c.version, out), 0)
            << c.expected;
        EXPECT_EQ(std::string(out), c.expected);
    }
    // A null output buffer has an error code of its own, apart from the one for length.
    EXPECT_EQ(path_build(nullptr, "d", "\\p", "a", nullptr, 0, nullptr), PATH_E_NULL_OUT);
    // The "junk" lets the last check see that a failed build empties the buffer instead of leaving
    // old text in it.
    char out[261] = "junk";
    // "d:\p\" is 5 characters, and with 258 for the name the result would be 263, more than the
    // 260 that fit beside the terminator in a 261-byte buffer.
    const std::string longName(258, 'n');
    EXPECT_EQ(path_build(nullptr, "d", "\\p", longName.c_str(), nullptr, 0, out), PATH_E_TOO_LONG);
    EXPECT_STREQ(out, "");
}

// ===========================================================================
// 2. Wide paths
// ===========================================================================

struct WideParts {
    // The order of the fields matters, because the tables below fill them by position.
    std::string host, device, dir, name, ext;
    // No row expects -99, so a version that path_split_w fails to write cannot pass for the 0 that
    // means "no version".
    int version = -99;
    bool operator==(const WideParts&) const = default;
};

// Lets a failed comparison print readable parts; the bars make empty parts visible, as in
// "{|C|\work\|bolt|prt|3}".
std::ostream& operator<<(std::ostream& os, const WideParts& p) {
    return os << "{" << p.host << "|" << p.device << "|" << p.dir << "|" << p.name << "|" << p.ext
              << "|" << p.version << "}";
}

// Asks path_split_w for every part at once and collects them in narrow form, so that a table row
// can be compared in one step. What changes when some outputs are left out is tested separately in
// OutputsAreOptional.
WideParts splitW(const std::string& path) {
    wchar16 host[261], device[261], dir[261], name[261], ext[261];
    WideParts p;
    const std::u16string w = wide(path);
    path_split_w(w.c_str(), host, device, dir, name, ext, &p.version);
    p.host = narrowOf(host);
    p.device = narrowOf(device);
    p.dir = narrowOf(dir);
    p.name = narrowOf(name);
    p.ext = narrowOf(ext);
    return p;
}

TEST(PathSplitWide, PartsByTable) {
    struct Case {
        const char* path;
        WideParts parts;
    };
    // Unlike the narrow split, drive and folder are separate parts, both '\' and '/' end a folder,
    // and the version is a number that may be negative after ';'. For a "\\srv\share" path the
    // share lands in device. A leading '$' also introduces a device and is dropped. Zero does not
    // count as a version, so "a.prt.0" keeps "a.prt" as its name and gets "0" as its extension.
    const Case cases[] = {
        {"C:\\work\\bolt.prt.3", {"", "C", "\\work\\", "bolt", "prt", 3}},
        {"C:\\work\\bolt.prt;-3", {"", "C", "\\work\\", "bolt", "prt", -3}},
        {"\\\\srv\\share\\dir\\a.prt", {"srv", "share", "\\dir\\", "a", "prt", 0}},
        {"\\\\srv\\share", {"srv", "share", "", "", "", 0}},
        {"\\\\srv", {"srv", "", "", "", "", 0}},
        {"$vol\\dir/x.txt", {"", "vol", "dir/", "x", "txt", 0}},
        {"rel\\.cfg", {"", "", "rel\\", ".cfg", "", 0}},
        {"a.prt.0", {"", "", "", "a.prt", "0", 0}},
        {"noext", {"", "", "", "noext", "", 0}},
        {"C:", {"", "C", "", "", "", 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitW(c.path), c.parts) << c.path;
}

TEST(PathSplitWide, OutputsAreOptional) {
    const std::u16string path = u"D:\\x\\y.prt.7";
    // Name and extension start as "junk" and the version as 5, so the checks can tell a written
    // result from an untouched buffer.
    wchar16 name[261] = u"junk", ext[261] = u"junk";
    int version = 5;
    // Without a directory output the file part is the whole remainder.
    path_split_w(path.c_str(), nullptr, nullptr, nullptr, name, ext, &version);
    // The number and the extension are still cut off the end: ".7" goes to version and ".prt" to
    // ext, and everything before them, drive and folder included, stays in name.
    EXPECT_EQ(narrowOf(name), "D:\\x\\y");
    EXPECT_EQ(narrowOf(ext), "prt");
    EXPECT_EQ(version, 7);
    // Without a name output, extension and version are cleared.
    wchar16 dir[261];
    path_split_w(path.c_str(), nullptr, nullptr, dir, nullptr, ext, &version);
    // No device output was given either, so the drive stays at the front of the folder text
    // instead of being lost.
    EXPECT_EQ(narrowOf(dir), "D:\\x\\");
    EXPECT_EQ(narrowOf(ext), "");
    EXPECT_EQ(version, 0);
    // A path over 260 units gives empty outputs.
    const std::u16string over(261, u'a');
    // name still holds "D:\x\y" from the first call, since the second passed null for it. Finding
    // it empty afterwards shows that the refusal itself clears the output.
    path_split_w(over.c_str(), nullptr, nullptr, dir, name, ext, &version);
    EXPECT_EQ(narrowOf(name), "");
    EXPECT_EQ(version, 0);
}

// Where the grammars agree (no numeric suffix), drive, folder and
// extension match Python's ntpath.
TEST(PathSplitWide, AgreesWithNtpath) {
    // None of these ends in a number, because ntpath would call a trailing ".3" the extension
    // where path_split_w takes it as a version. They also use '\' alone as separator.
    const std::vector<std::string> paths = {
        "C:\\work\\bolt.prt", "C:\\a\\b\\c",         "\\\\srv\\share\\dir\\a.prt",
        "rel\\x.y.z",         "D:\\.hidden",         "E:\\dir.d\\file.ext",
        "plain.txt",          "\\\\h\\s\\x\\y\\z.q", "Q:\\deep\\er\\name.longext",
    };
    // One path per line. The script prints one answer per line in the same order, which lets the
    // loop below pair them by position.
    std::string input;
    for (const std::string& p : paths)
        input += p + "\n";
    // ntpath.split drops the backslash after the folder, while path_split_w keeps it, so the
    // script puts it back. splitext returns the extension with its dot, which ext[1:] removes.
    const std::string script =
        "import ntpath,sys\n"
        "for line in open(sys.argv[1]).read().splitlines():\n"
        "    drive, rest = ntpath.splitdrive(line)\n"
        "    head, tail = ntpath.split(rest)\n"
        "    stem, ext = ntpath.splitext(tail)\n"
        "    if head and not head.endswith('\\\\'): head += '\\\\'\n"
        "    print(drive + '|' + head + '|' + stem + '|' + ext[1:])\n";
    const OracleResult r = runOracle({MHVX_PYTHON, "-c", script}, input);
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    for (const std::string& p : paths) {
        std::string expected;
        // Stops at once if the script printed fewer lines than there are paths, instead of
        // comparing against an empty answer.
        ASSERT_TRUE(std::getline(lines, expected));
        const WideParts parts = splitW(p);
        // ntpath reports the drive as one text, "C:" or "\\srv\share", so host and device are
        // joined back into that form. An empty host means a drive letter or no drive at all.
        const std::string drive = parts.host.empty()
                                      ? (parts.device.empty() ? "" : parts.device + ":")
                                      : "\\\\" + parts.host + "\\" + parts.device;
        EXPECT_EQ(drive + "|" + parts.dir + "|" + parts.name + "|" + parts.ext, expected) << p;
    }
}

TEST(SplitVersionSuffix, ByTable) {
    struct Case {
        const char16_t* file;
        int version;
        const char* base;
    };
    // A suffix counts only when a nonzero number follows the '.' or ';' and some text stands
    // before it, so "a.prt.0", ".5" and "a.-" come back unchanged with version 0. In "a;2.3" the
    // cut is at the ';': the version is 2 and ".3" is dropped. A number too large for an int is
    // held at 2147483647.
    const Case cases[] = {
        {u"a.prt.0", 0, "a.prt.0"}, {u"a.prt;-3", -3, "a.prt"},
        {u".5", 0, ".5"},           {u"a.prt.12", 12, "a.prt"},
        {u"a.prt", 0, "a.prt"},     {u"a;2.3", 2, "a"},
        {u"a.-", 0, "a.-"},         {u"x.99999999999", 2147483647, "x"},
    };
    for (const Case& c : cases) {
        wchar16 base[261];
        // Starts at -1 so that the rows expecting 0 prove that a zero was written.
        int version = -1;
        split_version_suffix_w(c.file, &version, base);
        EXPECT_EQ(version, c.version) << narrowOf(c.file);
        EXPECT_EQ(narrowOf(base), c.base) << narrowOf(c.file);
    }
    // base may be the input itself
    wchar16 same[261];
    wcs_cpy(same, u"b.asm.4");
    int version = 0;
    split_version_suffix_w(same, &version, same);
    EXPECT_EQ(narrowOf(same), "b.asm");
}

// ===========================================================================
// 3. Menu labels and plain existence
// ===========================================================================

TEST(MruShortLabel, ByTable) {
    struct Case {
        const char* path;
        int max;
        const char* label;
        // 1 when the label was shortened, 0 when the path fits and is copied unchanged.
        int answer;
    };
    // max counts characters without the terminator: the first path is 19 long, so 19 leaves it
    // whole, while 15 just holds "C:\...\file.prt". Leading folders are kept in preference to
    // trailing ones: at 18, "C:\a\...\file.prt" wins although "C:\...\dd\file.prt" would also fit.
    // When "aaaa" is too long to keep, the last folder d stays instead. If even the file name does
    // not fit, it is cut too, and a limit of 2 leaves only dots.
    const Case cases[] = {
        {"C:\\a\\b\\c\\d\\file.prt", 15, "C:\\...\\file.prt", 1},
        {"C:\\a\\b\\c\\d\\file.prt", 12, "C...\\file...", 1},
        {"C:\\a\\b\\c\\d\\file.prt", 19, "C:\\a\\b\\c\\d\\file.prt", 0},
        {"C:\\a\\b\\c\\d\\file.prt", 40, "C:\\a\\b\\c\\d\\file.prt", 0},
        {"C:\\a\\b\\c\\d\\file.prt", 17, "C:\\a\\...\\file.prt", 1},
        {"C:\\a\\b\\c\\dd\\file.prt", 18, "C:\\a\\...\\file.prt", 1},
        {"C:\\aaaa\\b\\c\\d\\file.prt", 18, "C:\\...\\d\\file.prt", 1},
        {"abcdefghijklmnop", 10, "abcdefg...", 1},
        {"/usr/local/share/doc/readme", 18, "/usr/.../readme", 1},
        {"abcdef", 2, "..", 1},
    };
    for (const Case& c : cases) {
        wchar16 out[300];
        const std::u16string path = wide(c.path);
        EXPECT_EQ(mru_short_label(path.c_str(), out, c.max), c.answer) << c.path << " " << c.max;
        EXPECT_EQ(narrowOf(out), c.label) << c.path << " " << c.max;
        // The terminator comes on top of max, so the output buffer needs max + 1 units.
        EXPECT_LE(wcs_len(out), c.max);
    }
    // In place, when it fits.
    wchar16 same[40];
    wcs_cpy(same, u"C:\\x.prt");
    EXPECT_EQ(mru_short_label(same, same, 20), 0);
    EXPECT_EQ(narrowOf(same), "C:\\x.prt");
}

TEST(MruShortLabel, BadInputIsReported) {
    // Bad input answers 0, the same as a path that needed no shortening. The report is what tells
    // the two apart, so each refusal is checked for both.
    cttest::ReportCapture reports;
    wchar16 out[10];
    EXPECT_EQ(mru_short_label(nullptr, out, 5), 0);
    EXPECT_TRUE(reports.reported("mru_short_label", "invalid input"));
    EXPECT_EQ(mru_short_label(u"x", nullptr, 5), 0);
    EXPECT_TRUE(reports.reported("mru_short_label", "invalid input"));
    EXPECT_EQ(mru_short_label(u"x", out, 0), 0);
    EXPECT_TRUE(reports.reported("mru_short_label", "invalid input"));
}

TEST(FileExistsPlain, FilesFoldersAndLimits) {
    cttest::TempDir dir;
    cttest::writeFile(dir / "a.prt", "x");
    cttest::writeFile(dir / "noext.txt", "x");
    // The folder's name contains a dot, so it is looked up as written. The 0 expected for it below
    // comes from its being a folder, not from a failed match.
    mkdir((dir / "sub.d").c_str(), 0755);
    EXPECT_EQ(file_exists_plain((dir / "a.prt").c_str()), 1);
    EXPECT_EQ(file_exists_plain((dir / "noext").c_str()), 1);  // searched as noext.*
    EXPECT_EQ(file_exists_plain((dir / "sub.d").c_str()), 0);
    EXPECT_EQ(file_exists_plain((dir / "none.prt").c_str()), 0);
    EXPECT_EQ(file_exists_plain(nullptr), 0);
    EXPECT_EQ(file_exists_plain(""), 0);
    // The name alone is 84 characters, so the path passes the limit however short the temporary
    // folder's own path is. The file really exists, which makes the length the reason for the 0.
    const std::string deep = dir.path() + "/" + std::string(80, 'z') + ".prt";
    cttest::writeFile(deep, "x");
    EXPECT_EQ(file_exists_plain(deep.c_str()), 0);  // beyond the 80-byte buffer
}

// ===========================================================================
// 4. Temporary names
// ===========================================================================

int gToken = 0;
// With prefix "pre" and suffix ".x" the first candidate becomes "pret0000.x", which lets a test
// occupy names before they are tried.
void countingToken(char* out, int size) { std::snprintf(out, size, "t%04d", gToken++); }

TEST(TempNames, TakenNamesAreSkippedAndTmpStaysUnchanged) {
    cttest::TempDir dir;
    // TMP points at a folder that does not exist, so a call that fell back to it instead of using
    // the folder argument would not produce the expected path.
    btkPutEnv("TMP", "/nonexistent-tmp-for-test");
    gToken = 0;
    // The source is set for the whole process and outlives this call, so the test hands back
    // nullptr when it is done with its own sources.
    set_temp_name_token_source(countingToken);
    // A file holds the first candidate and a folder the second. Both count as taken, so the
    // counter has to reach t0002.
    cttest::writeFile(dir / "pret0000.x", "taken");
    mkdir((dir / "pret0001.x").c_str(), 0700);
    char out[261];
    ASSERT_EQ(make_temp_file_name(dir.path().c_str(), "pre", ".x", out), 1);
    EXPECT_EQ(std::string(out), dir / "pret0002.x");
    EXPECT_STREQ(btk_getenv("TMP"), "/nonexistent-tmp-for-test");  // never changed
    // Characters that are no name characters become '_', upper case lower.
    set_temp_name_token_source(+[](char* o, int size) { std::snprintf(o, size, "A.b/C"); });
    // Without prefix and suffix the cleaned token is the whole name: "A.b/C" becomes "a_b_c". The
    // narrow form adds no suffix for null, whereas the wide form below adds ".tmp".
    ASSERT_EQ(make_temp_file_name(dir.path().c_str(), nullptr, nullptr, out), 1);
    EXPECT_EQ(std::string(out), dir / "a_b_c");
    // Every candidate taken: 0 after 1,024 tries.
    set_temp_name_token_source(+[](char* o, int size) { std::snprintf(o, size, "same"); });
    cttest::writeFile(dir / "same", "x");
    EXPECT_EQ(make_temp_file_name(dir.path().c_str(), nullptr, nullptr, out), 0);
    set_temp_name_token_source(nullptr);
    EXPECT_EQ(make_temp_file_name(dir.path().c_str(), nullptr, nullptr, nullptr), 0);
    unsetenv("TMP");
}

TEST(TempNames, ManyThreadsGetDistinctNamesEachCreatedExclusively) {
    cttest::TempDir dir;
    constexpr int kThreads = 8, kEach = 150;
    std::vector<std::vector<std::string>> names(kThreads);
    // Each thread writes only to its own slot of names and failures, and both vectors get their
    // full size before the first thread starts, so no lock is needed.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it while the thread runs. The rest is
        // captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                char out[261];
                if (!make_temp_file_name(dir.path().c_str(), "mt", ".tmp", out)) {
                    ++failures[t];
                    continue;
                }
                // O_EXCL makes the open fail if the name already exists, so two threads given the
                // same name show up as a failure. The files are left in place, which keeps their
                // names taken for later calls.
                const int fd = ::open(out, O_CREAT | O_EXCL | O_WRONLY, 0600);
                if (fd < 0)
                    ++failures[t];
                else
                    ::close(fd);
                names[t].push_back(out);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::set<std::string> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0);
        all.insert(names[t].begin(), names[t].end());
    }
    // A repeated name collapses in the set, so only 8 * 150 = 1200 different names give the full
    // size.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(TempNames, ADanglingLinkHoldsItsName) {
    cttest::TempDir dir;
    gToken = 0;
    set_temp_name_token_source(countingToken);
    // A link to a file that does not exist yet: creating at the name would
    // create the file elsewhere.
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "pret0000.x").c_str()), 0);
    char out[261];
    // A check that follows links would see nothing at pret0000.x and hand the name out. The link
    // itself has to count as an occupant, which moves the answer on to t0001.
    ASSERT_EQ(make_temp_file_name(dir.path().c_str(), "pre", ".x", out), 1);
    EXPECT_EQ(std::string(out), dir / "pret0001.x");
    set_temp_name_token_source(nullptr);
}

TEST(TempNames, APrefixOrSuffixNeverLeavesTheFolder) {
    cttest::TempDir dir;
    // Names the same folder that the wide calls receive as an argument, so the narrow calls
    // further down, which pass no folder, must land there as well.
    btkPutEnv("TMP", dir.path().c_str());
    struct Row {
        const char16_t* prefix;
        const char16_t* suffix;
        int answer;
    };
    // A separator of either kind is refused in the prefix and in the suffix, and so is a part that
    // is exactly "..". Two dots inside longer text are harmless, since without a separator they
    // cannot name a parent folder: "a..b" and "..x" are accepted.
    const Row rows[] = {
        {u"..\\..\\esc", nullptr, 0},
        {u"../esc", nullptr, 0},
        {u"a/b", nullptr, 0},
        {u"a\\b", nullptr, 0},
        {u"..", nullptr, 0},
        {u"p", u"/../x", 0},
        {u"p", u"\\x", 0},
        {u"p", u"..", 0},
        {u"a..b", u"..x", 1},
        {u"p", u".tmp", 1},
        {nullptr, nullptr, 1},
    };
    const std::u16string wdir = wide(dir.path());
    for (const Row& row : rows) {
        SCOPED_TRACE(narrowOf(row.prefix ? row.prefix : u"(null)") + " " +
                     narrowOf(row.suffix ? row.suffix : u"(null)"));
        wchar16 out[261] = {};
        EXPECT_EQ(make_temp_file_name_w(wdir.c_str(), row.prefix, row.suffix, out), row.answer);
        if (row.answer) {
            const std::string name = narrowOf(out);
            // The result must start with the folder and a slash, and the rest must hold no further
            // separator, so the file lies directly in the folder and not below it.
            EXPECT_EQ(name.rfind(dir.path() + "/", 0), 0u) << name;
            EXPECT_EQ(name.find_first_of("/\\", dir.path().size() + 1), std::string::npos) << name;
        }
        char narrow[261];
        const std::string prefix = row.prefix ? narrowOf(row.prefix) : "";
        const std::string suffix = row.suffix ? narrowOf(row.suffix) : "";
        // The narrow form must give the same verdict for each row; a null prefix or suffix is
        // passed here as an empty string.
        EXPECT_EQ(make_temp_file_name(nullptr, prefix.c_str(), suffix.c_str(), narrow), row.answer);
    }
    unsetenv("TMP");
}

TEST(TempNames, WideFormsAndTheTemporaryFolder) {
    cttest::TempDir dir;
    btkPutEnv("TMP", dir.path().c_str());
    wchar16 out[261];
    const std::u16string wdir = wide(dir.path());
    ASSERT_EQ(make_temp_file_name_w(wdir.c_str(), u"p", nullptr, out), 1);
    std::string name = narrowOf(out);
    EXPECT_EQ(name.rfind(dir.path() + "/p", 0), 0u) << name;
    // A null suffix means ".tmp" in the wide form.
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    // This variant takes the output first, then the folder and the suffix, and has no prefix.
    ASSERT_EQ(make_temp_file_name_in_w(out, wdir.c_str(), u".abc"), 1);
    name = narrowOf(out);
    EXPECT_EQ(name.substr(name.size() - 4), ".abc");
    // No folder given: the temporary folder (TMP here).
    ASSERT_EQ(make_temp_file_name_w(nullptr, nullptr, nullptr, out), 1);
    EXPECT_EQ(narrowOf(out).rfind(dir.path() + "/", 0), 0u);
    EXPECT_EQ(make_temp_file_name_w(nullptr, nullptr, nullptr, nullptr), 0);
    char path[261];
    ASSERT_EQ(kdx_temp_path(path), 1);
    // The folder comes back with a trailing slash although TMP was set without one, so a file name
    // can be appended directly.
    EXPECT_EQ(std::string(path), dir.path() + "/");
    EXPECT_EQ(kdx_temp_path(nullptr), 0);
    unsetenv("TMP");
}

// ===========================================================================
// 5. Drives
// ===========================================================================

class Drives : public testing::Test {
protected:
    // Points the registry at an empty temporary folder, so a policy value written by one test is
    // not seen by the next, and maps four drives of different kinds. gtest builds a new fixture,
    // and so new folders, for each test.
    void SetUp() override {
        btkPutEnv("MHVX_REGISTRY_DIR", mRegistry.path().c_str());
        map('R', mRemovable.path(), "type=removable;media=3");
        map('S', mRemote.path(), "type=remote;remote=\\\\server\\share\\sub;fs=NFS");
        map('T', mFixed.path(), "type=fixed;label=WORK;fs=NTFS");
        map('U', mBare.path(), "type=remote;remote=plainname");
    }
    // The environment belongs to the process, so both variables of each mapped drive are removed
    // again. This runs before the TempDir members are destroyed, so no variable is left naming a
    // deleted folder.
    void TearDown() override {
        for (char letter : std::string("RSTU")) {
            unsetenv((std::string("MHVX_DRIVE_") + letter).c_str());
            unsetenv((std::string("MHVX_DRIVE_") + letter + "_INFO").c_str());
        }
        unsetenv("MHVX_REGISTRY_DIR");
    }
    // A drive takes two variables: MHVX_DRIVE_R holds its folder and MHVX_DRIVE_R_INFO its
    // properties as key=value pairs separated by ';'. A letter added in SetUp must also be added
    // to the string in TearDown.
    static void map(char letter, const std::string& folder, const char* info) {
        setenv((std::string("MHVX_DRIVE_") + letter).c_str(), folder.c_str(), 1);
        setenv((std::string("MHVX_DRIVE_") + letter + "_INFO").c_str(), info, 1);
    }
    cttest::TempDir mRegistry, mRemovable, mRemote, mFixed, mBare;
};

TEST_F(Drives, DescriptionsFromTheDriveTable) {
    // One record serves all the queries, so a field left over from the drive before would show up
    // in the checks that expect an empty text or 0.
    drive_info d;
    ASSERT_EQ(query_drive_info('R', &d, 0), 0);
    EXPECT_EQ(d.letter, 'R');
    // The type words map to numbers: removable is 2, fixed is 3 and remote is 4.
    EXPECT_EQ(d.drive_type, 2);
    EXPECT_EQ(d.media_type, 3);
    EXPECT_EQ(d.floppy_size, 3);
    EXPECT_STREQ(d.volume_label, "");
    ASSERT_EQ(query_drive_info('S', &d, 0), 0);
    EXPECT_EQ(d.drive_type, 4);
    EXPECT_STREQ(d.server, "server");
    // The remote name is split at the first backslash after the server, so everything behind it,
    // subfolder included, counts as the share.
    EXPECT_STREQ(d.share, "share\\sub");
    EXPECT_STREQ(d.fs_name, "");  // remote volumes are read only with force
    ASSERT_EQ(query_drive_info('S', &d, 1), 0);
    EXPECT_STREQ(d.fs_name, "NFS");
    ASSERT_EQ(query_drive_info('U', &d, 0), 0);
    // A remote name without the leading "\\" cannot be split and is given whole as both server and
    // share.
    EXPECT_STREQ(d.server, "plainname");
    EXPECT_STREQ(d.share, "plainname");
    ASSERT_EQ(query_drive_info('T', &d, 0), 0);
    EXPECT_EQ(d.drive_type, 3);
    EXPECT_STREQ(d.volume_label, "WORK");
    EXPECT_STREQ(d.fs_name, "NTFS");
    EXPECT_EQ(d.media_type, 0);
    EXPECT_EQ(query_drive_info('W', &d, 1), DRIVE_E_NO_ROOT);  // not mapped
    EXPECT_EQ(get_removable_media_type('T'), 0);
    EXPECT_EQ(get_removable_media_type('R'), 3);
}

TEST_F(Drives, FloppySizesByCode) {
    // The index is the media code. Codes 0, 11, 12, 23 and 24 have no floppy size and answer -1.
    // The loop bound of 25 must match the number of entries.
    const int expected[] = {-1, 5, 3, 3, 3, 3, 5, 5, 5, 5, 5,  -1, -1,
                            3,  3, 5, 5, 3, 3, 5, 3, 3, 8, -1, -1};
    for (int code = 0; code < 25; ++code)
        EXPECT_EQ(media_type_floppy_size(code), expected[code]) << code;
}

TEST_F(Drives, ListSkipsHiddenDrives) {
    drive_info* list = nullptr;
    const int all = list_drives(&list);
    std::string letters;
    for (int i = 0; i < all; ++i)
        letters += list[i].letter;
    // The machine may offer further drives, so the test looks for the four letters as a run
    // instead of comparing the whole list. The run also shows that the list is in alphabetical
    // order.
    EXPECT_NE(letters.find("RSTU"), std::string::npos) << letters;
    xar_free(&list);
    // "NoDrives" bit 17 hides R, bit 19 hides T.
    ASSERT_EQ(reg_set_dword(HKEY_CURRENT_USER,
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
                            "NoDrives", (1u << 17) | (1u << 19)),
              1);
    // The bit number is the letter's distance from 'A': 'R' - 'A' is 17 and 'T' - 'A' is 19. The
    // policy is read on each call, so it takes effect without a restart.
    const int shown = list_drives(&list);
    letters.clear();
    for (int i = 0; i < shown; ++i)
        letters += list[i].letter;
    // Compared with the first count, not with a fixed number, because the unmapped drives differ
    // between machines.
    EXPECT_EQ(shown, all - 2);
    EXPECT_EQ(letters.find('R'), std::string::npos);
    EXPECT_EQ(letters.find('T'), std::string::npos);
    // With T gone, S and U become neighbours: hidden drives are left out of the list and leave no
    // gap.
    EXPECT_NE(letters.find("SU"), std::string::npos);
    xar_free(&list);
}

// ===========================================================================
// 6. Keyed search directories
// ===========================================================================

// The file layer's full names are Windows texts.
std::string windowsForm(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

TEST(SearchDirs, AddRemoveAndFind) {
    cttest::TempDir one, two;
    // b.txt lies only in the second folder and c.txt in both, so the first shows that the search
    // goes on past a miss and the second shows which folder wins.
    cttest::writeFile(two / "b.txt", "b");
    cttest::writeFile(one / "c.txt", "c");
    cttest::writeFile(two / "c.txt", "c");
    const std::u16string a = wide(one.path()), b = wide(two.path());
    // Keys 0 and 8 are both refused, and so is 9 further down; the keys that work here lie between
    // them.
    EXPECT_EQ(search_dirs_add(0, a.c_str()), 0);
    EXPECT_EQ(search_dirs_add(8, a.c_str()), 0);
    EXPECT_EQ(search_dirs_find_file(u"b.txt", 3, nullptr), 0);  // empty slot
    EXPECT_EQ(search_dirs_add(3, a.c_str()), 1);
    EXPECT_EQ(search_dirs_add(3, a.c_str()), 1);  // kept once
    EXPECT_EQ(search_dirs_add(3, b.c_str()), 1);
    wchar16 found[261];
    ASSERT_EQ(search_dirs_find_file(u"b.txt", 3, found), 1);
    EXPECT_EQ(narrowOf(found), windowsForm(two / "b.txt"));
    ASSERT_EQ(search_dirs_find_file(u"c.txt", 3, found), 1);
    EXPECT_EQ(narrowOf(found), windowsForm(one / "c.txt"));  // the first directory added
    EXPECT_EQ(search_dirs_find_file(u"none.txt", 3, found), 0);
    EXPECT_EQ(search_dirs_find_file(u"b.txt", 4, found), 0);  // another key
    EXPECT_EQ(search_dirs_remove(3, a.c_str()), 1);
    // The folder was added twice, yet one removal was enough, which confirms that the repeated add
    // stored no second entry.
    EXPECT_EQ(search_dirs_remove(3, a.c_str()), 0);  // no longer there
    // With the first folder removed, the same search falls through to the copy in the second.
    ASSERT_EQ(search_dirs_find_file(u"c.txt", 3, found), 1);
    EXPECT_EQ(narrowOf(found), windowsForm(two / "c.txt"));
    EXPECT_EQ(search_dirs_remove(9, b.c_str()), 0);
    // The directories are kept per key outside any object, so slot 3 is emptied again and nothing
    // under it carries over to later tests.
    EXPECT_EQ(search_dirs_remove(3, b.c_str()), 1);
    EXPECT_EQ(search_dirs_find_file(u"b.txt", 3, found), 0);
    // A directory of 260 units or more does not fit an entry.
    const std::u16string over(260, u'd');
    EXPECT_EQ(search_dirs_add(5, over.c_str()), 0);
}

}  // namespace
