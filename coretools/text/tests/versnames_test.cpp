// Versioned names, library catalogues, the family scan and path patterns on
// temporary folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "coretools/dirvars.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/versnames.h"
#include "dirtest.h"
#include "tempdir.h"

#include "btk/xar.h"
#include "touchfile.h"

namespace fs = std::filesystem;

namespace {

TEST(VersionedNames, SuffixesResolveByTable) {
    TempDir tree;
    for (const char* v : {"1", "4", "7"})
        touch(tree / (std::string("box.prt.") + v));
    touch(tree / "plain.prt");
    const std::string dir = layerDir(tree.path());
    struct Case {
        std::string name;
        int ignore;
        int version;
        std::string out;  // the name after the folder
    };
    const Case cases[] = {
        {"box.prt.4", 0, 4, "box.prt.4"},      // explicit, present
        {"box.prt.3", 0, -1, ""},              // explicit, absent
        {"box.prt.-1", 0, 4, "box.prt.4"},     // one before the newest
        {"box.prt.-2", 0, 1, "box.prt.1"},     // two before
        {"box.prt.-3", 0, -1, ""},             // before the first
        {"box.prt", 0, 7, "box.prt.7"},        // newest
        {"box.prt.3", 1, 7, "box.prt.7"},      // the given one ignored
        {"plain.prt.1", 0, 1, "plain.prt.1"},  // version 1 of an unversioned file
        {"box.prt.99999999999", 0, -1, ""},    // a suffix past an int's range
        {"none.prt", 0, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " ignore " + std::to_string(c.ignore));
        wchar16 out[260] = {};
        EXPECT_EQ(kdx_versioned_name_simple(wide(dir + c.name).c_str(), out, c.ignore), c.version);
        if (c.version > 0) {
            EXPECT_EQ(utf8(out), dir + c.out);
        }
    }
    EXPECT_EQ(kdx_name_version(wide(dir + "box.prt.-1").c_str()), 4);
    wchar16 out[260] = {};
    EXPECT_EQ(kdx_versioned_name_simple(u"", out, 0), -1);
    // A name that leaves no room for its suffix gets none.
    const std::string longName = dir + std::string(250 - dir.size(), 'a') + ".prt";
    EXPECT_EQ(kdx_versioned_name_simple(wide(longName).c_str(), out, 1), -1);
}

TEST(VersionedNames, NameTypes) {
    const int part = obj_type_find_by_ext("prt");
    ASSERT_GE(part, 0);
    EXPECT_EQ(kdx_name_type(u"box.prt"), part);
    EXPECT_EQ(kdx_name_type(u"C:\\models\\box.prt.3"), part);
    EXPECT_EQ(kdx_name_type(u"box"), -2);
    EXPECT_EQ(kdx_name_type(u"box.prt.bak"), -2);
    EXPECT_EQ(kdx_name_type(u"box.nosuchtype"), -2);
    EXPECT_EQ(kdx_name_type(u""), -2);
}

TEST(VersionedNames, ResolvedNamesAreAsOnDisk) {
    TempDir tree;
    touch(tree / "Mixed.prt.2");
    const std::string dir = layerDir(tree.path());
    wchar16 out[260] = {};
    EXPECT_EQ(kdx_resolve_versioned_name(wide(dir + "Mixed.prt").c_str(), out), 1);
    EXPECT_EQ(utf8(out), dir + "Mixed.prt.2");
    EXPECT_EQ(kdx_resolve_versioned_name(wide(dir + "gone.prt").c_str(), out), 0);
}

// ---- library catalogues

// A catalogue with records of L bytes: header line padded to 65 bytes.
std::string catalogue(int n, int L, const std::vector<std::string>& records) {
    std::string header = "CATALOG " + std::to_string(n) + " " + std::to_string(L) + "\n";
    header.resize(65, ' ');
    header[64] = '\n';
    std::string text = header;
    const int width = L >= 200 && L <= 260 ? L : 256;
    for (std::string r : records) {
        r.resize(width, ' ');
        text += r + "\n";
    }
    return text;
}

class LibraryCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(mTree / "std.parts");
        mPart = obj_type_find_by_ext("prt");
        mAsm = obj_type_find_by_ext("asm");
        ASSERT_GE(mPart, 0);
        ASSERT_GE(mAsm, 0);
        ASSERT_LT(mAsm, mPart);  // records sort by type first
    }
    void write(const std::string& text) {
        std::ofstream(mTree / "std.parts/std_parts.ctg", std::ios::binary) << text;
    }
    std::vector<std::string> standard() {
        const std::string a = std::to_string(mAsm) + " ";
        const std::string p = std::to_string(mPart) + " ";
        return {a + "frame asm1", p + "alpha p1", p + "gamma p2", p + "mu p3", p + "zulu p4"};
    }
    // The folder the catalogue gives the target, or "<miss>".
    std::string locate(const char* target) {
        pfa* dir = pfa_new_dir_from_wide_name(wide(layerDir(mTree / "std.parts")).c_str());
        pfa* file = pfa_new_from_name(target);
        std::string where = "<miss>";
        int found = -1;
        if (dir && file && kdx_catalog_lookup(dir, file, nullptr, &found) == 0 && found == 1) {
            char full[4 * PFA_TEXT_CAP] = "";
            pfa_get_full_name(file, full);
            where = full;
        }
        pfa_dispose(&file);
        pfa_dispose(&dir);
        return where;
    }
    std::string in(const char* sub, const char* name) {
        return layerDir(mTree / "std.parts") + sub + "\\" + name;
    }
    TempDir mTree;
    int mPart = -1;
    int mAsm = -1;
};

TEST_F(LibraryCatalogue, TheFolderNameGivesTheCatalogueName) {
    pfa* dir = pfa_new_dir_from_wide_name(wide(layerDir(mTree / "std.parts")).c_str());
    char name[PFA_TEXT_CAP] = "";
    EXPECT_EQ(kdx_catalog_name(name, dir), 0);
    EXPECT_STREQ(name, "std_parts");
    pfa_dispose(&dir);
    pfa* file = pfa_new_from_name("x.prt");
    EXPECT_EQ(kdx_catalog_name(name, file), 1);  // no folder text ending in '\'
    pfa_dispose(&file);
}

TEST_F(LibraryCatalogue, BisectionFindsBothEndsAndMissesAround) {
    write(catalogue(5, 220, standard()));
    EXPECT_EQ(locate("frame.asm"), in("asm1", "frame.asm"));  // first record
    EXPECT_EQ(locate("alpha.prt"), in("p1", "alpha.prt"));
    EXPECT_EQ(locate("mu.prt"), in("p3", "mu.prt"));
    EXPECT_EQ(locate("zulu.prt"), in("p4", "zulu.prt"));  // last record
    EXPECT_EQ(locate("aaa.asm"), "<miss>");               // before the first
    EXPECT_EQ(locate("beta.prt"), "<miss>");              // between
    EXPECT_EQ(locate("zzz.prt"), "<miss>");               // after the last
    EXPECT_EQ(locate("alpha.asm"), "<miss>");             // name of another type
}

TEST_F(LibraryCatalogue, BadCataloguesNeverReadPastARecordOrTheFile) {
    // A count past the file's end: the records held are searched.
    write(catalogue(1000, 220, standard()));
    EXPECT_EQ(locate("zulu.prt"), in("p4", "zulu.prt"));
    // A record length outside 200..260 reads as 256.
    write(catalogue(5, 40, standard()));
    EXPECT_EQ(locate("gamma.prt"), in("p2", "gamma.prt"));
    // A file cut inside the last record: that record is not there.
    std::string cut = catalogue(5, 220, standard());
    cut.resize(cut.size() - 100);
    write(cut);
    EXPECT_EQ(locate("zulu.prt"), "<miss>");
    EXPECT_EQ(locate("alpha.prt"), in("p1", "alpha.prt"));
    // Records without blanks, one long word, a header without numbers.
    write(catalogue(3, 220, {std::string(220, 'w'), std::string(220, '7'), "x"}));
    EXPECT_EQ(locate("alpha.prt"), "<miss>");
    write("CATALOG\n");
    EXPECT_EQ(locate("alpha.prt"), "<miss>");
    write(std::string(300, 'q'));
    EXPECT_EQ(locate("alpha.prt"), "<miss>");
    write("");
    EXPECT_EQ(locate("alpha.prt"), "<miss>");
    // A folder that leaves no room for the name is no hit; one that leaves
    // just enough is. Bytes that are no text count as themselves.
    const std::string base = layerDir(mTree / "std.parts");
    const std::string odd = "99\xdc\xdc\\tmp\\" + std::string(100, '\xdc') + "/9\x80";
    for (const std::string& head : {odd, std::string("d")}) {
        for (size_t room : {PFA_TEXT_CAP - 10, PFA_TEXT_CAP - 9}) {
            SCOPED_TRACE(room);
            const std::string dir = head + std::string(room - base.size() - 1 - head.size(), '/');
            write(catalogue(1, 256, {std::to_string(mAsm) + " frame " + dir}));
            const std::string where = locate("frame.asm");
            if (room + 9 < PFA_TEXT_CAP)
                EXPECT_EQ(where.size(), room + 9);
            else
                EXPECT_EQ(where, "<miss>");
        }
    }
}

// ---- the family scan

TEST(FamilyScan, TheNewestVersionOfEachNameAcrossFolders) {
    TempDir tree;
    touch(tree / "d1/a.prt.3");
    touch(tree / "d1/b.prt.2");
    touch(tree / "d1/c.txt");
    touch(tree / "d2/a.prt.5");
    touch(tree / "d2/b.prt.2");
    touch(tree / "d2/B.PRT.1");
    std::u16string d1 = wide(layerDir(tree / "d1"));
    std::u16string d2 = wide(layerDir(tree / "d2"));
    wchar16* dirs[] = {d1.data(), d2.data(), nullptr};
    int n = 0;
    wchar16(*paths)[260] = kdx_scan_dirs_for_families("*.prt*", dirs, &n);
    ASSERT_NE(paths, nullptr);
    std::vector<std::string> found;
    for (int i = 0; i < n; ++i)
        found.push_back(utf8(paths[i]));
    xar_free(&paths);
    std::sort(found.begin(), found.end());
    // Names compare without case; equal versions keep the first folder.
    EXPECT_EQ(found, (std::vector<std::string>{layerDir(tree / "d1") + "b.prt.2",
                                               layerDir(tree / "d2") + "a.prt.5"}));
    wchar16* none[] = {nullptr};
    EXPECT_EQ(kdx_scan_dirs_for_families("*.prt*", none, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(kdx_scan_dir_family(d1.c_str(), "*.asm*", nullptr), nullptr);
}

// ---- path patterns

TEST(PathPatterns, ComponentsResolveFolderByFolder) {
    TempDir tree;
    for (const char* d : {"proj/alpha1", "proj/alpha2", "proj/beta/deep", "proj/gamma"})
        fs::create_directories(tree / d);
    touch(tree / "proj/betafile");
    const std::string root = layerDir(tree.path());
    struct Case {
        std::string path;
        int result;
        std::string resolved;
    };
    const Case cases[] = {
        {root + "proj\\be*", 1, root + "proj\\beta\\"},  // the file does not count
        {root + "proj\\b?ta\\d*", 1, root + "proj\\beta\\deep\\"},
        {root + "proj\\alpha*", 2, ""},  // ambiguous: the count
        {root + "proj\\*", 4, ""},
        {root + "proj\\zz*", 0, ""},
        {root + "proj\\beta\\..\\GAM*", 1, root + "proj\\gamma\\"},
        {root + "proj\\.\\\\gamma", 1, root + "proj\\gamma\\"},
        {root + "proj\\missing", 0, ""},
        {"\\..", 0, ""},
        {"\\..\\..\\etc", 0, ""},
        // Linux spellings and mixed separators.
        {tree.path() + "/proj/beta", 1, root + "proj\\beta\\"},
        {tree.path() + "/proj/beta/../gam*/", 1, root + "proj\\gamma\\"},
        {tree.path() + "/proj/missing", 0, ""},
        {tree.path() + "/no/such/folder", 0, ""},
        {root + "proj/b?ta\\deep", 1, root + "proj\\beta\\deep\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        wchar16 path[260] = {};
        wcs_cpy(path, wide(c.path).c_str());
        EXPECT_EQ(kdx_resolve_path(path), c.result);
        if (c.result == 1) {
            EXPECT_EQ(utf8(path), c.resolved);
        }
    }
    // Relative components from a given folder.
    wchar16 rest[260] = u"proj\\b*\\..\\g*";
    wchar16 out[260] = {};
    EXPECT_EQ(kdx_resolve_path_from(wide(root).c_str(), rest, out), 1);
    EXPECT_EQ(utf8(out), root + "proj\\gamma\\");
    wchar16 ambiguous[260] = u"proj\\alpha?";
    EXPECT_EQ(kdx_resolve_path_from(wide(root).c_str(), ambiguous, out), 2);
}

}  // namespace
