// Relative names: relative paths between two names against Python's
// posixpath.relpath (with the layer's "./" and trailing-separator rules),
// drive, UNC, folder and file splits against ntpath, parents, joins and
// location comparisons.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "oracle.h"
#include "pfa_testhelp.h"
#include "pfa_testloc.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using pfatest::field;

// Checks relative paths, name splits, parents, joins and comparisons on handles built from name
// strings. Two tests collect the layer's results for a table of names, pass the same names to a
// short Python script through runOracle and compare the two outputs; the others compare with
// literal values. Handle frees its pfa at the end of the scope, whereas handles that a test
// allocates itself are freed by hand. Its h can be null when a name is refused, so the
// table-driven tests assert it before use.
struct Handle {
    explicit Handle(const char* name) : h(pfa_new_from_name(name)) {}
    ~Handle() { pfa_free_kdx_file(&h); }
    pfa* h;
};

// A newline at the very end yields no extra empty element, so nine printed rows give nine strings.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(PfaRelative, RelativePathsAgainstPosixpath) {
    // A trailing slash marks a folder. The pair "C:/a/b/" and "C:/a/bc/" shares characters but not
    // the folder b, so the result must be "../bc/".
    const std::pair<const char*, const char*> rows[] = {
        {"C:/a/b/c/", "C:/a/d/"},    {"C:/a/", "C:/a/b/"},       {"C:/a/", "C:/a/b/x.prt"},
        {"C:/a/b/", "C:/a/bc/"},     {"C:/a/b/", "C:/a/b/"},     {"C:/a/b/", "C:/a/"},
        {"C:/x/y/z/", "C:/p/q.txt"}, {"C:/a/b/", "C:/a/b/c/d/"}, {"C:/", "C:/w/v/"},
    };
    std::string input;
    std::vector<std::string> ours;
    for (const auto& [from, to] : rows) {
        Handle f(from), t(to);
        ASSERT_NE(f.h, nullptr) << from;
        ASSERT_NE(t.h, nullptr) << to;
        char out[PFA_TEXT_CAP];
        EXPECT_EQ(pfa_generate_relative_path(f.h, t.h, out), 0) << from << " " << to;
        ours.push_back(out);
        // Adding 2 skips the "C:", since posixpath knows no drives. The tab separates the two
        // names for the script's split.
        input += std::string(from + 2) + "\t" + (to + 2) + "\n";
    }
    // The file name is split off first, so relpath sees folders alone. From "/a/" to "/a/b/x.prt"
    // it gives "b", which becomes "./b/" and then "./b/x.prt"; equal folders give "./".
    const char* script =
        "import posixpath, sys\n"
        "for line in open(sys.argv[1]):\n"
        "    a, b = line.rstrip('\\n').split('\\t')\n"
        "    d, f = posixpath.split(b)\n"
        "    r = posixpath.relpath(d or '/', a)\n"
        "    r = (r + '/') if r.startswith('..') else ('./' if r == '.' else './' + r + '/')\n"
        "    print(r + f)\n";
    const OracleResult oracle = runOracle({MHVX_PYTHON, "-c", script}, input);
    // Stops here when Python failed, so that a missing output is not reported as wrong paths.
    ASSERT_EQ(oracle.status, 0);
    EXPECT_EQ(ours, lines(oracle.out));
}

TEST(PfaRelative, RelativePathEdges) {
    // Locations that compare without case; unrelated names answer the full name.
    Handle upper("C:/A/B/"), lower("C:/a/b/c/"), other("D:/a/"), file("C:/a/x.prt");
    char out[PFA_TEXT_CAP];
    EXPECT_EQ(pfa_generate_relative_path(upper.h, lower.h, out), 0);
    EXPECT_STREQ(out, "./c/");
    // Across drives the call returns an error code and still fills the buffer.
    EXPECT_EQ(pfa_generate_relative_path(upper.h, other.h, out), PFA_E_INVALID_NAME);
    EXPECT_STREQ(out, "D:\\a\\");
    // The starting name must be a folder, so "C:/a/x.prt" is refused with the same code as a null
    // buffer.
    EXPECT_EQ(pfa_generate_relative_path(file.h, lower.h, out), PFA_E_INVALID_INPUT);
    EXPECT_EQ(pfa_generate_relative_path(upper.h, lower.h, nullptr), PFA_E_INVALID_INPUT);
}

TEST(PfaRelative, SplitsAgainstNtpath) {
    const char* names[] = {"C:\\dir\\x.prt",
                           "C:\\a\\b\\c.txt",
                           "\\\\srv\\C$\\d\\f.txt",
                           "D:\\top\\name.ext",
                           "x.dat",
                           "C:\\one\\two\\three\\y.asm",
                           "\\\\host\\d$\\deep\\e\\g.prt"};
    std::string input, ours;
    for (const char* name : names) {
        Handle h(name);
        ASSERT_NE(h.h, nullptr) << name;
        std::string path = field(h.h, PFA_LOC3);
        // The path field separates folders with "/", while ntpath keeps the backslashes of its
        // input.
        for (char& c : path)
            if (c == '/')
                c = '\\';
        const std::string host = field(h.h, PFA_LOC1), device = field(h.h, PFA_LOC2);
        // For a UNC name, ntpath counts host and share together as the drive. Otherwise the device
        // field lacks the colon, which is added here; "x.dat" has no device and keeps an empty
        // drive.
        std::string drive =
            h.h->loc_type == PfaUNC ? host + device : (device.empty() ? "" : device + ":");
        for (char& c : drive)
            if (c == '/')
                c = '\\';
        ours += drive + "|" + path + "|" + field(h.h, PFA_NAME) + "|" + field(h.h, PFA_EXT) + "\n";
        input += std::string(name) + "\n";
    }
    // ntpath.split drops the folder's last backslash and splitext keeps the dot, so the script
    // restores the one and cuts the other. "C:\dir\x.prt" prints "C:|\dir\|x|prt".
    const char* script =
        "import ntpath, sys\n"
        "for line in open(sys.argv[1]):\n"
        "    n = line.rstrip('\\n')\n"
        "    drive, rest = ntpath.splitdrive(n)\n"
        "    folder, base = ntpath.split(rest)\n"
        "    if folder and not folder.endswith('\\\\'): folder += '\\\\'\n"
        "    stem, ext = ntpath.splitext(base)\n"
        "    print('|'.join([drive, folder, stem, ext[1:]]))\n";
    const OracleResult oracle = runOracle({MHVX_PYTHON, "-c", script}, input);
    ASSERT_EQ(oracle.status, 0);
    EXPECT_EQ(ours, oracle.out);
}

TEST(PfaRelative, ParentsAndJoins) {
    const struct {
        const char* name;
        int status;
        const char* parent;
    } rows[] = {{"C:/a/b/", 0, "C:\\a\\"},     {"C:/a/b/x.prt.3", 0, "C:\\a\\b\\"},
                {"C:/", 0, "pfafs:drives"},    {"pfafs:drives", PFA_E_ROOT_DIR, ""},
                {"srv:/", PFA_E_ROOT_DIR, ""}, {"C:/a/", 0, "C:\\"}};
    for (const auto& r : rows) {
        Handle h(r.name);
        ASSERT_NE(h.h, nullptr) << r.name;
        pfa* parent = nullptr;
        // The caller supplies the handle that receives the parent.
        pfa_alloc_kdx_file(&parent);
        EXPECT_EQ(pfa_get_parent_dir(h.h, parent), r.status) << r.name;
        if (r.status == 0) {
            char out[PFA_TEXT_CAP];
            pfa_get_full_name(parent, out);
            EXPECT_STREQ(out, r.parent) << r.name;
            EXPECT_EQ(pfa_is_dir(parent), 1) << r.name;
            // The ".3" of "x.prt.3" must not carry over to the folder.
            EXPECT_EQ(pfa_get_version(parent), 0) << r.name;
        }
        pfa_free_kdx_file(&parent);
    }

    Handle base("C:/work/");
    pfa* rel = pfa_new_from_name_rel(base.h, "sub/x.prt");
    ASSERT_NE(rel, nullptr);
    char out[PFA_TEXT_CAP];
    pfa_get_full_name(rel, out);
    EXPECT_STREQ(out, "C:\\work\\sub\\x.prt");
    pfa_free_kdx_file(&rel);
    // With a file as base, the name is resolved from the file's folder: ".." leaves "C:/work/" and
    // reaches "C:/".
    Handle baseFile("C:/work/y.prt");
    rel = pfa_new_from_name_rel(baseFile.h, "../z.prt");
    ASSERT_NE(rel, nullptr);
    pfa_get_full_name(rel, out);
    EXPECT_STREQ(out, "C:\\z.prt");
    pfa_free_kdx_file(&rel);
    rel = pfa_new_from_name_rel(base.h, "D:/abs.prt");  // absolute names stay
    pfa_get_full_name(rel, out);
    EXPECT_STREQ(out, "D:\\abs.prt");
    pfa_free_kdx_file(&rel);
    // This base is one level deep, so the first ".." reaches the drive's root and the second has
    // nowhere to go. The answer is null, not a shortened name.
    Handle top("C:/w/");
    EXPECT_EQ(pfa_new_from_name_rel(top.h, "../../x.prt"), nullptr);  // above the drive

    pfa* joined = nullptr;
    pfa_alloc_kdx_file(&joined);
    EXPECT_EQ(pfa_dir_join(base.h, "a/b/", joined), 0);
    pfa_get_full_name(joined, out);
    EXPECT_STREQ(out, "C:\\work\\a\\b\\");
    Handle inner("C:/work/a/b/");
    // Reuses the handle that still holds the joined name, so its path field must be replaced by
    // the part below the base.
    EXPECT_EQ(pfa_subdir_relative(base.h, inner.h, joined), 0);
    EXPECT_EQ(field(joined, PFA_LOC3), "a/b/");
    Handle elsewhere("C:/other/");
    // A folder outside the base answers 1.
    EXPECT_EQ(pfa_subdir_relative(base.h, elsewhere.h, joined), 1);
    pfa_free_kdx_file(&joined);
}

TEST(PfaRelative, ComparisonsOfLocations) {
    Handle a("C:/Work/x.prt"), b("c:/work/y.prt"), c("C:/other/x.prt"), d("C:/Work/x.prt");
    EXPECT_EQ(pfa_same_location(a.h, b.h), 1);  // the standard file system ignores case
    EXPECT_EQ(pfa_same_location(a.h, c.h), 0);
    // Built at run time, because the host name depends on the machine running the test.
    const std::string self = std::string(pfa_this_computer_name()) + ":/Work/";
    Handle local(self.c_str());
    EXPECT_EQ(pfa_same_location(a.h, local.h), 0);  // this machine, but no device
    EXPECT_EQ(pfa_compare(a.h, d.h), 0);
    // Both handles come from the same text, so the version is their one difference.
    d.h->version = 5;
    a.h->version = 3;
    EXPECT_EQ(pfa_compare(a.h, d.h), 0);  // the location keeps no numbered versions
    // Null is accepted on either side and sorts before a handle.
    EXPECT_LT(pfa_compare(nullptr, a.h), 0);
    EXPECT_GT(pfa_compare(a.h, nullptr), 0);
    EXPECT_NE(pfa_compare(a.h, c.h), 0);
}

}  // namespace
