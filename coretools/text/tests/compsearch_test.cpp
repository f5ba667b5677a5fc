// The component search: folders, nested lists, path arrays and catalogue
// folders of a list, with a caller's filter and the family retry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "coretools/binding.h"
#include "coretools/dirsearch.h"
#include "coretools/dirvars.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "dirtest.h"
#include "tempdir.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "touchfile.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a tree with folders a, b and c and a directory variable for each. The variables
// are set as CS_a, CS_b and CS_c while the tests ask for CS_A and so on, so they also depend on
// names being found regardless of case.
class ComponentSearch : public ::testing::Test {
protected:
    void SetUp() override {
        kdx_dirsearch_reset_for_tests();
        for (const char* f :
             {"a/m1.prt", "a/m2.prt", "a/notes.txt", "b/m1.prt", "b/m3.prt.2", "c/m4.prt"})
            touch(mTree / f);
        for (const char* v : {"a", "b", "c"})
            kdx_dirvar_set(name(v).c_str(), wide(layerDir(mTree / v)).c_str());
    }
    // Variables and bindings belong to the process, not to the fixture; a family function left
    // bound would answer in the searches of later tests.
    void TearDown() override {
        kdx_dirsearch_reset_for_tests();
        kdx_rebind("find_file_fam_name", nullptr, nullptr);
    }
    static std::u16string name(const char* v) { return wide(std::string("CS_") + v); }
    // The folder text from layerDir already ends in a separator, so the file name is simply
    // appended.
    std::string in(const char* dir, const char* file) { return layerDir(mTree / dir) + file; }

    // Every match of the list for the pattern, with the info given.
    std::vector<std::string> all(const char16_t* list, const char16_t* pattern, SearchInfo* info) {
        // The match set is initialised with 1 and cleared with 0 around a single search, so
        // nothing passes from one call to the next. The matches are copied before their array is
        // freed; match_count in the info stays readable for the caller.
        PathMatchSet* set = nullptr;
        init_or_clear_path_match_info(&set, 1);
        kdx_search_components(list, pattern, info, set);
        init_or_clear_path_match_info(&set, 0);
        std::vector<std::string> out;
        for (int i = 0; i < xar_count(info->matches); ++i)
            out.push_back(utf8(info->matches[i]));
        xar_free(&info->matches);
        return out;
    }
    TempDir mTree;
};

// Counts its calls through the data pointer, so a test can see how many candidates were offered
// and not only how many were kept. The folder is sought between backslashes, the form in which the
// search gives its paths.
int acceptOnlyB(const wchar16* path, void* data) {
    ++*static_cast<int*>(data);
    return utf8(path).find("\\b\\") != std::string::npos;
}
int acceptNone(const wchar16*, void*) { return 0; }

TEST_F(ComponentSearch, TheFilterDecidesWhichMatchesAreCollected) {
    SearchInfo info = {};
    EXPECT_EQ(all(u"CS_A,CS_B,CS_C", u"m*.prt*", &info),
              (std::vector<std::string>{in("a", "m1.prt"), in("a", "m2.prt"), in("b", "m1.prt"),
                                        in("b", "m3.prt.2"), in("c", "m4.prt")}));
    EXPECT_EQ(info.match_count, 5);
    int asked = 0;
    SearchInfo one = {};
    one.filter = acceptOnlyB;
    one.filter_data = &asked;
    // The pattern is in capitals and still finds the lower-case files. The filter is asked about
    // all five candidates although it keeps just the two in b.
    EXPECT_EQ(all(u"CS_A,CS_B,CS_C", u"M*.PRT*", &one),
              (std::vector<std::string>{in("b", "m1.prt"), in("b", "m3.prt.2")}));
    EXPECT_EQ(asked, 5);
    SearchInfo none = {};
    none.filter = acceptNone;
    EXPECT_TRUE(all(u"CS_A,CS_B,CS_C", u"m*.prt*", &none).empty());
    // A plain name gives its newest version; the first match ends a find.
    wchar16 out[260] = {};
    EXPECT_EQ(kdx_search_find_first(u"CS_A,CS_B", u"m3.prt", out), 1);
    EXPECT_EQ(utf8(out), in("b", "m3.prt.2"));
    // Both folders hold an m1.prt, so the order of the list decides and the one in a wins.
    EXPECT_EQ(kdx_search_find_first(u"CS_A,CS_B", u"m1.prt", out), 1);
    EXPECT_EQ(utf8(out), in("a", "m1.prt"));
    EXPECT_EQ(kdx_search_find_first(u"CS_A,CS_B", u"m4.prt", out), 0);
    EXPECT_EQ(kdx_search_find_first(u"", u"m4.prt", out), 0);
    EXPECT_EQ(kdx_search_find_first(u"CS_C", nullptr, out), 0);
    int n = -1;
    // The last argument of 1 stops the search at the first match, so n is 1 although the pattern
    // fits files in all three folders.
    wchar16(*first)[260] = kdx_search_all(u"CS_A,CS_B,CS_C", u"m*.prt", &n, 1);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(utf8(first[0]), in("a", "m1.prt"));
    xar_free(&first);
    EXPECT_EQ(kdx_search_dir(wide(layerDir(mTree / "a")).c_str(), u"*.txt", &n, 0) != nullptr,
              true);
    EXPECT_EQ(n, 1);
    // Without a match the answer is null and n is set to 0, overwriting the 1 of the call before.
    EXPECT_EQ(kdx_search_dir(wide(layerDir(mTree / "a")).c_str(), u"*.asm", &n, 0), nullptr);
    EXPECT_EQ(n, 0);
}

TEST_F(ComponentSearch, NestedListsAreSearchedOnceEach) {
    // The list texts are static and writable, so they stay valid for as long as the variables may
    // refer to them, including the reset in TearDown.
    static wchar16 inner[] = u"CS_B,CS_C";
    static wchar16 outer[] = u"CS_A,CS_INNER,CS_B";
    static wchar16 loop[] = u"CS_LOOP,CS_C";
    kdx_search_component_set(u"CS_INNER", u"", DIRVAR_LIST, inner);
    kdx_search_component_set(u"CS_OUTER", u"", DIRVAR_LIST, outer);
    kdx_search_component_set(u"CS_LOOP", u"", DIRVAR_LIST, loop);
    SearchInfo info = {};
    // CS_B comes through the inner list first and is not searched again.
    EXPECT_EQ(all(u"CS_OUTER", u"m1.prt", &info),
              (std::vector<std::string>{in("a", "m1.prt"), in("b", "m1.prt")}));
    SearchInfo looping = {};
    // CS_LOOP names itself as its first entry. The search must skip that entry instead of going
    // round for ever, and still reach CS_C behind it.
    EXPECT_EQ(all(u"CS_LOOP", u"m4.prt", &looping), (std::vector<std::string>{in("c", "m4.prt")}));
}

TEST_F(ComponentSearch, PathArraysTestInvalidEntriesAgainOnlyAfterTheRetrySwitch) {
    kdx_search_init_srch_array(u"CS_PATHS", nullptr);
    const std::string late = mTree / "late";
    const std::string never = mTree / "never";
    // The order fixes the indexes checked below: 0 is the folder that never exists, 1 is a, and 2
    // is the one created later. All three are stored, valid or not.
    const std::string joined = layerDir(never) + ";" + layerDir(mTree / "a") + ";" + layerDir(late);
    auto* rec = kdx_dirvar_lookup(u"CS_PATHS", 0);
    ASSERT_NE(rec, nullptr);
    auto* array = static_cast<PathArray*>(rec->array);
    ASSERT_EQ(add_path_to_array_low(wide(joined).c_str(), array, 1, 1), 0);
    ASSERT_EQ(array->count, 3);
    touch(late + "/m9.prt");  // the folder appears after it was added
    SearchInfo before = {};
    // The late folder holds a matching file by now, but its entry was marked invalid when it was
    // added and is not tested again, so only the files in a are found.
    EXPECT_EQ(all(u"CS_PATHS", u"m*.prt", &before),
              (std::vector<std::string>{in("a", "m1.prt"), in("a", "m2.prt")}));
    EXPECT_EQ(kdx_search_retry_invalid_dirs(), 1);
    SearchInfo after = {};
    EXPECT_EQ(all(u"CS_PATHS", u"m*.prt", &after),
              (std::vector<std::string>{in("a", "m1.prt"), in("a", "m2.prt"),
                                        layerDir(late) + "m9.prt"}));
    // The entry that is still no folder was erased.
    EXPECT_EQ(array->paths[0][0], 0);
    // Erasing entry 0 empties its text but does not move the others, so the late folder is still
    // at index 2 and now has its handle.
    EXPECT_NE(array->handles[2], nullptr);
}

TEST_F(ComponentSearch, CatalogueFoldersLocateTheirModels) {
    fs::create_directories(mTree / "lib/std.parts/sub");
    touch(mTree / "lib/std.parts/sub/bolt.prt");
    std::string header = "LIB 1 220\n";
    // The header is padded to 64 characters with a line feed as the 65th. The record holds the
    // type number, the name and the subfolder and is padded to 220 characters, the same number the
    // header gives.
    header.resize(65, ' ');
    header[64] = '\n';
    std::string record = std::to_string(obj_type_find_by_ext("prt")) + " bolt sub";
    record.resize(220, ' ');
    std::ofstream(mTree / "lib/std.parts/std_parts.ctg", std::ios::binary)
        << header << record << "\n";
    kdx_search_component_set(u"CS_LIB", wide(layerDir(mTree / "lib/std.parts")).c_str(),
                             DIRVAR_LIBRARY, nullptr);
    wchar16 out[260] = {};
    // Folder a has no bolt.prt, so the search goes on to the catalogue; its record supplies "sub",
    // which is put between the library folder and the file name.
    EXPECT_EQ(kdx_search_find_first(u"CS_A,CS_LIB", u"bolt.prt", out), 1);
    EXPECT_EQ(utf8(out), layerDir(mTree / "lib/std.parts") + "sub\\bolt.prt");
    EXPECT_EQ(kdx_search_find_first(u"CS_LIB", u"nut.prt", out), 0);
}

std::vector<std::string> gFamilyAsked;

// Stands in for the family lookup: it logs the folder and the generic name and answers MEMBER for
// every folder, whether or not a member file is there.
intptr_t familyName(const wchar16* dir, SearchInfo* info, wchar16* out, int) {
    gFamilyAsked.push_back(utf8(dir) + "|" + utf8(info->generic));
    wcs_cpy(out, u"MEMBER");
    return 1;
}

TEST_F(ComponentSearch, TheFamilyRetryFindsTheMemberThroughTheBoundFunction) {
    touch(mTree / "c/member.prt.3");
    wchar16 out[260] = {};
    // Unbound: no family mode.
    EXPECT_EQ(kdx_search_find_first(u"CS_C", u"gen.prt", out), 0);
    kdx_rebind("find_file_fam_name", reinterpret_cast<kdx_func>(&familyName), nullptr);
    ASSERT_TRUE(kdx_is_bound("find_file_fam_name"));
    gFamilyAsked.clear();
    EXPECT_EQ(kdx_search_find_first(u"CS_A,CS_C", u"gen.prt", out), 1);
    // For gen.prt the function is asked in a, where no member file exists, and then in c, where
    // MEMBER fits member.prt.3. The result keeps the file's own spelling and version and carries
    // the generic name in angle brackets.
    EXPECT_EQ(utf8(out), layerDir(mTree / "c") + "member<gen>.prt.3");
    EXPECT_EQ(gFamilyAsked, (std::vector<std::string>{layerDir(mTree / "a") + "|gen",
                                                      layerDir(mTree / "c") + "|gen"}));
    // Only parts and assemblies have families.
    gFamilyAsked.clear();
    EXPECT_EQ(kdx_search_find_first(u"CS_C", u"gen.txt", out), 0);
    EXPECT_TRUE(gFamilyAsked.empty());
}

TEST_F(ComponentSearch, SearchesByNameTypeAndFirstOf) {
    SearchInfo info = {};
    wchar16 out[260] = {};
    EXPECT_EQ(kdx_perform_search_low(u"M3", u".prt", "CS_A,CS_B", out, &info), 1);
    EXPECT_EQ(utf8(out), in("b", "m3.prt.2"));
    xar_free(&info.matches);
    EXPECT_EQ(kdx_perform_search(u"m3.prt.2", u".prt", "CS_B", out), 1);
    // A version in the name is binding: version 7 is not replaced by the existing version 2.
    EXPECT_EQ(kdx_perform_search(u"m3.prt.7", u".prt", "CS_B", out), 0);
    EXPECT_EQ(kdx_perform_search(u"m1", u"prt", "CS_B", out), 0);  // no leading dot
    // A name with its folder is looked up there.
    EXPECT_EQ(kdx_perform_search(wide(in("b", "m3.prt")).c_str(), u".prt", "CS_A", out), 1);
    EXPECT_EQ(utf8(out), in("b", "m3.prt.2"));
    const wchar16* names[] = {u"zz.prt", u"m4.prt"};
    // The names are tried in order, so the missing zz.prt is passed over for m4.prt. When none is
    // found, out is emptied and no longer shows the earlier path.
    EXPECT_EQ(kdx_perform_search_first_of(names, 2, "CS_A,CS_B,CS_C", out), 1);
    EXPECT_EQ(utf8(out), in("c", "m4.prt"));
    EXPECT_EQ(kdx_perform_search_first_of(names, 1, "CS_A", out), 0);
    EXPECT_EQ(out[0], 0);
    const int types[] = {obj_type_find_by_ext("prt")};
    int n = 0;
    wchar16(*newest)[SEARCH_PATH_MAX] = kdx_search_types(types, 1, "CS_A,CS_B,CS_C", &n);
    std::vector<std::string> found;
    for (int i = 0; i < n; ++i)
        found.push_back(utf8(newest[i]));
    xar_free(&newest);
    std::sort(found.begin(), found.end());
    // The m1.prt in b is absent because the one in a, earlier in the list, already stands for that
    // name. The result was sorted first, so the order of the search is not tested.
    EXPECT_EQ(found, (std::vector<std::string>{in("a", "m1.prt"), in("a", "m2.prt"),
                                               in("b", "m3.prt.2"), in("c", "m4.prt")}));
}

}  // namespace
