// Workspace roles, the object search in the current, object and search-path
// folders, secondary contents of workspace locations and the search for a
// database operation, on temporary folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "coretools/dbmsop.h"
#include "coretools/dirsearch.h"
#include "coretools/dirvars.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/versnames.h"
#include "dirtest.h"
#include "tempdir.h"

#include "btk/mem.h"
#include "btk/xar.h"
#include "touchfile.h"

namespace fs = std::filesystem;

namespace {

// These tests search real temporary folders and compare the path that comes back with the file
// expected. The fixture clears the process-wide folder variables, roles and version names, makes
// cur the current folder and registers def as search path. A test then creates files, switches
// roles and asks find, while in() spells the expected path in the same layer form. Later tests
// replace the content listing and the unzip step with callbacks fed from gContent and gZipFolder,
// which must be filled before the call under test.
class ObjectSearch : public ::testing::Test {
protected:
    // The resets come first, since variables and roles outlive a single test. The old folder is
    // read before changeTo because TearDown has to return there.
    void SetUp() override {
        kdx_dirvars_reset_for_tests();
        kdx_roles_reset_for_tests();
        versnames_reset_for_tests();
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        mOldCwd = cwd;
        fs::create_directories(mTree / "cur");
        fs::create_directories(mTree / "def");
        changeTo(mTree / "cur");
        kdx_search_component_set(u"CURRENT_DIR", u"", DIRVAR_CURRENT, nullptr);
        kdx_search_init_srch_array(u"KDX_DEF_SEARCH", nullptr);
        // This fills the search path but does not switch its role on. Until a test calls
        // kdx_set_def_search_role(1), files in def are not found.
        kdx_dirvar_add_paths(u"KDX_DEF_SEARCH", wide(layerDir(mTree / "def")).c_str(), 0);
    }
    // The process leaves the temporary tree first, so that it does not stand in a folder that goes
    // away with mTree. The resets then keep this test's roles and variables from the next one.
    void TearDown() override {
        changeTo(mOldCwd);
        kdx_dirvars_reset_for_tests();
        kdx_roles_reset_for_tests();
        versnames_reset_for_tests();
    }
    // The change goes through a pfa handle, as the library does it, and the handle belongs to this
    // helper, which frees it once the change is made.
    static void changeTo(const std::string& dir) {
        pfa* d = pfa_new_dir_from_name(dir.c_str());
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(pfa_change_dir(d), 0);
        pfa_free_kdx_file(&d);
    }
    std::string in(const char* dir, const char* file) { return layerDir(mTree / dir) + file; }
    std::string find(int type, const char16_t* name) {
        wchar16 out[260] = {};
        return kdx_find_object_simple(type, name, out) ? utf8(out) : "<none>";
    }
    TempDir mTree;
    std::string mOldCwd;
};

// The list is a string of variable names with a comma after each, the last included. A role's
// place in it is fixed and does not depend on when it was switched on: KDX_PROJECT_DIR is on from
// the start, yet ends up behind the format and trail folders that are added later.
TEST_F(ObjectSearch, TheListFollowsTheRolesInTheirOrder) {
    EXPECT_STREQ(kdx_object_search_list(),
                 "USR_OBJECT_DIR,PDM_WORKSPACE,PDM_COMMONSPACE,CURRENT_DIR,KDX_PROJECT_DIR,");
    // A setter is paired with the run of names it brings in. A role may add several, and searching
    // for the whole run also checks that they stand next to each other in this order.
    struct Row {
        int (*set)(int);
        const char* names;
    };
    // Setters that answer the previous state, switched on one after another.
    const Row rows[] = {
        {kdx_set_format_role, "KDX_FORMAT_DIR,SYS_FORMAT_DIR,"},
        {kdx_set_trail_role, "TRAIL_EXECUTION_DIR,TRAIN_FILE_PATH,SYS_TRAIN_DIR,"},
        {kdx_set_def_search_role, "KDX_DEF_SEARCH,"},
        {kdx_set_library_role, "KDX_LIBRARY_DIR,"},
        {kdx_set_texture_role, "KDX_TEXTURE_LIBRARY,"},
        {kdx_set_pipfitt_role, "KDX_PIP_FITT_DIR,"},
        {kdx_set_template_role, "SYS_TEMPLATE_DIR,"},
        {kdx_set_viewsym_role, "SYS_VIEW_SYM_DIR,"},
    };
    // The first call answers 0 for the state before it and the second answers 1, which shows that
    // the switch took effect and that setting a role twice is allowed.
    for (const Row& row : rows) {
        EXPECT_EQ(row.set(1), 0) << row.names;
        EXPECT_EQ(row.set(1), 1) << row.names;
        EXPECT_NE(std::string(kdx_object_search_list()).find(row.names), std::string::npos);
    }
    // The override folder follows its value instead of a role switch: a non-empty text puts
    // TEMP_OVERRIDE_DIR into the list and the empty text below takes it out. No folder of this
    // name exists, so the list is built without looking for it.
    kdx_set_temp_override_dir(u"anything");
    EXPECT_STREQ(kdx_object_search_list(),
                 "USR_OBJECT_DIR,PDM_WORKSPACE,PDM_COMMONSPACE,TEMP_OVERRIDE_DIR,CURRENT_DIR,"
                 "KDX_FORMAT_DIR,SYS_FORMAT_DIR,TRAIL_EXECUTION_DIR,TRAIN_FILE_PATH,"
                 "SYS_TRAIN_DIR,KDX_PROJECT_DIR,KDX_DEF_SEARCH,KDX_LIBRARY_DIR,"
                 "KDX_TEXTURE_LIBRARY,KDX_PIP_FITT_DIR,SYS_TEMPLATE_DIR,SYS_VIEW_SYM_DIR,");
    // These five roles were on at the start. With them, the table's roles and the override gone,
    // the list must be an empty string and not null.
    kdx_set_objdir_role(0);
    kdx_set_workspace_role(0);
    EXPECT_EQ(kdx_set_commonspace_role(0), 1);
    kdx_set_curdir_role(0);
    EXPECT_EQ(kdx_set_project_role(0), 1);
    EXPECT_EQ(kdx_get_workspace_role() + kdx_get_commonspace_role() + kdx_get_curdir_role(), 0);
    for (const Row& row : rows)
        row.set(0);
    kdx_set_temp_override_dir(u"");
    EXPECT_STREQ(kdx_object_search_list(), "");
    // The library folder becomes a catalogue folder only when it exists.
    EXPECT_EQ(kdx_enable_library_dir(), 0);
    EXPECT_EQ(kdx_get_library_role(), 0);
    kdx_dirvar_set(u"KDX_LIBRARY_DIR", wide(layerDir(mTree / "def")).c_str());
    // The answer is 0 here just as it was for the missing folder, so the role getter below has to
    // tell the two outcomes apart.
    EXPECT_EQ(kdx_enable_library_dir(), 0);
    EXPECT_EQ(kdx_get_library_role(), 1);
    EXPECT_EQ(kdx_dirvar_lookup(u"KDX_LIBRARY_DIR", 0)->kind, DIRVAR_LIBRARY);
}

// gear lies in both folders, so the path alone shows which one was asked first; only lies in def
// and shows when the search path is used at all.
TEST_F(ObjectSearch, TheCurrentFolderComesBeforeTheSearchPath) {
    touch(mTree / "cur/gear.prt");
    touch(mTree / "def/gear.prt");
    // The search is given no version number, yet it must find this file and keep the ".4" in the
    // path it returns.
    touch(mTree / "def/only.prt.4");
    kdx_set_def_search_role(1);
    EXPECT_EQ(find(2, u"gear"), in("cur", "gear.prt"));
    EXPECT_EQ(find(2, u"GEAR.prt"), in("cur", "gear.prt"));  // part names are lower-cased
    EXPECT_EQ(find(2, u"only"), in("def", "only.prt.4"));
    // cur/gear.prt still exists, but without its role the current folder is passed over and def's
    // copy is found.
    kdx_set_curdir_role(0);
    EXPECT_EQ(find(2, u"gear"), in("def", "gear.prt"));
    kdx_set_curdir_role(1);
    // An instance is named beside its generic's file.
    EXPECT_EQ(find(2, u"Left<gear>"), in("cur", "left<gear>.prt"));
    kdx_set_def_search_role(0);
    EXPECT_EQ(find(2, u"only"), "<none>");
    // An empty name counts as not found; it must not match a folder.
    EXPECT_EQ(find(2, u""), "<none>");
}

// The same file name lies in three folders, so each answer names the folder that won. The
// variables are set one at a time to show how each changes the winner.
TEST_F(ObjectSearch, TheObjectFolderAndWorkspaceComeFirst) {
    fs::create_directories(mTree / "ws");
    fs::create_directories(mTree / "obj");
    touch(mTree / "cur/gear.prt");
    touch(mTree / "ws/gear.prt");
    touch(mTree / "obj/gear.prt");
    kdx_dirvar_set(u"PDM_WORKSPACE", wide(layerDir(mTree / "ws")).c_str());
    EXPECT_EQ(is_pdm_workspace_set(), 1);
    EXPECT_EQ(is_pdm_commonspace_set(), 0);
    EXPECT_EQ(find(2, u"gear"), in("ws", "gear.prt"));
    kdx_dirvar_set(u"USR_OBJECT_DIR", wide(layerDir(mTree / "obj")).c_str());
    EXPECT_EQ(find(2, u"gear"), in("obj", "gear.prt"));
    // The other order: workspace, current folder, object folder.
    EXPECT_EQ(kdx_set_alt_object_search(1), 0);
    EXPECT_EQ(find(2, u"gear"), in("ws", "gear.prt"));
    // The default order has to be back before the next check. Under the other order ws would win
    // anyway, and the rule about the common space would go untested.
    kdx_set_alt_object_search(0);
    // An object folder inside the common space is left to the common space.
    kdx_dirvar_set(u"PDM_COMMONSPACE", wide(layerDir(mTree.path())).c_str());
    EXPECT_EQ(find(2, u"gear"), in("ws", "gear.prt"));
    // The caller owns this handle and gives it back with pfa_dispose below.
    pfa* ws = kdx_workspace_handle();
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(kdx_dir_is_commonspace(ws), 0);  // no property; a common space is set
    pfa_dispose(&ws);
    EXPECT_EQ(kdx_workspace_is_shared(), 0);
    EXPECT_EQ(kdx_workspace_read_only(), 0);
}

// Type 33 is asked for while the folder holds just plate.sec, so a hit means that the search fell
// back to the sketch.
TEST_F(ObjectSearch, AFormatNotFoundIsLookedForAsASketch) {
    touch(mTree / "cur/plate.sec");
    wchar16 out[260] = {};
    SearchInfo info = {};
    EXPECT_EQ(kdx_search_object_in_list(33, u"plate", out, &info), 1);
    EXPECT_EQ(utf8(out), in("cur", "plate.sec"));
    // The search may leave its matches in the info structure, and the caller has to free them.
    xar_free(&info.matches);
    SearchInfo keep = {};
    // With keep_type set the search stays with the type asked for, and the same call now misses.
    keep.keep_type = 1;
    EXPECT_EQ(kdx_search_object_in_list(33, u"plate", out, &keep), 0);
    // This form takes the choice as its last argument: 0 stays with the type and 1 allows the
    // sketch.
    EXPECT_EQ(kdx_search_object_in_list_ex(33, u"plate", out, 0), 0);
    EXPECT_EQ(kdx_search_object_in_list_ex(33, u"plate", out, 1), 1);
    // The object search asks the first four roles' folders under the format's
    // own extension only; the sketch comes from the rest of the list.
    EXPECT_EQ(find(33, u"plate"), "<none>");
    touch(mTree / "def/plate.sec");
    kdx_set_def_search_role(1);
    // cur/plate.sec is still there, yet def's copy is the answer, because the sketch is not looked
    // for in the current folder here.
    EXPECT_EQ(find(33, u"plate"), in("def", "plate.sec"));
    EXPECT_EQ(kdx_search_object_in_list_simple(PFA_TYPE_UNNAMED, u"plate.sec", out), 1);
}

// ---- secondary contents through a faked content listing

std::vector<std::pair<std::u16string, int>> gContent;

// Stands in for a location's content method and reports gContent as two parallel arrays and a
// count. The arrays and the copied names are allocated anew on each call and handed to the caller;
// no pointer is kept here. The extra element keeps the allocation from being zero bytes when the
// listing is empty.
int contentNames(pfa*, void* namesArg, void* kindsArg, void* countArg, void*) {
    auto** names = static_cast<wchar16***>(namesArg);
    auto** kinds = static_cast<int**>(kindsArg);
    *names = static_cast<wchar16**>(getmem(sizeof(wchar16*) * (gContent.size() + 1)));
    *kinds = static_cast<int*>(getmem(sizeof(int) * (gContent.size() + 1)));
    for (size_t i = 0; i < gContent.size(); ++i) {
        (*names)[i] = wcs_dup(gContent[i].first.c_str());
        (*kinds)[i] = gContent[i].second;
    }
    *static_cast<int*>(countArg) = static_cast<int>(gContent.size());
    return 0;
}

// Registers contentNames for the standard file system while an object of this type lives and
// unregisters it on leaving the scope. Each change stands between pfa_loc_register_append and
// pfa_loc_register_setup, in that order.
struct ContentListing {
    ContentListing() {
        pfa_loc_register_append(PfaStdFilesystem);
        pfa_loc_method_register(PfaStdFilesystem, PfaGetContentNames, PLM_CALL_FPPPP,
                                pfaloc_entry_of(contentNames));
        pfa_loc_register_setup(0);
    }
    ~ContentListing() {
        pfa_loc_register_append(PfaStdFilesystem);
        pfa_loc_method_unregister(PfaStdFilesystem, PfaGetContentNames);
        pfa_loc_register_setup(0);
    }
};

TEST_F(ObjectSearch, SecondaryContentsOfWorkspaceLocations) {
    // One listing with the expected answer and the type reported for a.prt. The number beside a
    // name is the kind of entry; the table expects kinds 1 and 5 to count and kind 3 to be passed
    // over.
    struct Case {
        std::vector<std::pair<std::u16string, int>> content;
        int answer;
        int type;
    };
    // A plain a.prt is found with type 0, a ".zip" beside the name gives 9000 and a ".jar" gives
    // 10020. The second case also shows that letter case is ignored and that the search goes on
    // past an entry that does not match.
    const Case cases[] = {
        {{{u"a.prt", 1}}, 1, 0},           {{{u"b.prt", 1}, {u"A.PRT.zip", 5}}, 1, 9000},
        {{{u"a.prt.jar", 1}}, 1, 10020},   {{{u"a.prt.zip", 3}}, 0, 0},  // another kind of entry
        {{{u"", 1}, {u"b.prt", 1}}, 0, 0}, {{}, 0, 0},
    };
    {
        ContentListing listing;
        for (const Case& c : cases) {
            gContent = c.content;
            // Set back for each case, or a type from an earlier row could show through in a row
            // that reports none.
            int type = 0;
            EXPECT_EQ(check_secondary_contents(u"qvws://ws/a.prt", &type, nullptr), c.answer);
            EXPECT_EQ(type, c.type);
        }
        gContent = {{u"a.prt.jar", 1}};
        EXPECT_EQ(kdx_secondary_contents_type(u"qvpub://ws/a.prt", nullptr), 10020);
        // Paths outside the workspace locations are taken as they are.
        int type = 0;
        EXPECT_EQ(check_secondary_contents(u"C:\\models\\a.prt", &type, nullptr), 1);
    }
    // Without a content listing and without hooks: nothing there.
    int type = 0;
    // gContent still holds the jar, so the 0 comes from the listing being unregistered at the end
    // of the block above.
    EXPECT_EQ(check_secondary_contents(u"qvws://ws/a.prt", &type, nullptr), 0);
    EXPECT_EQ(type, 0);
}

// The folder changes when a value is already there and the new one is neither empty nor null. In
// the first step the variable is empty, so the call answers 0 and the variable still reads back as
// "(null)".
TEST_F(ObjectSearch, TheUsersObjectFolderIsReplacedOnlyWhenSet) {
    struct Step {
        const char16_t* current;
        const char16_t* value;
        int answer;
        const char* after;
    };
    const Step steps[] = {
        {u"", u"\\x\\", 0, "(null)"},
        {u"\\old\\", u"", 0, "\\old\\"},
        {u"\\old\\", nullptr, 0, "\\old\\"},
        {u"\\old\\", u"\\new\\", 1, "\\new\\"},
    };
    for (const Step& s : steps) {
        // Each step sets its own starting value and so does not depend on the one before.
        kdx_dirvar_set(u"USR_OBJECT_DIR", s.current);
        EXPECT_EQ(kdx_set_usr_object_dir(s.value, 1), s.answer);
        EXPECT_EQ(utf8(kdx_dirvar_get(u"USR_OBJECT_DIR")), s.after);
    }
}

// ---- the search for a database operation

std::string gZipFolder;

// Plays the unzip hook without opening an archive: it names gZipFolder in the zip handle, so an
// ordinary folder serves as the unpacked contents.
int makeZipHandle(pfa*, pfa* zip) { return pfa_put_full_name(zip, gZipFolder.c_str()); }

// A successful search leaves a handle in the operation, and later searches with that operation
// answer from it. The plain model and the instance therefore each get an operation of their own.
TEST_F(ObjectSearch, TheOperationRecordsWhatTheSearchFound) {
    touch(mTree / "cur/gear.prt.2");
    DbmsOp_Info op = {};
    ASSERT_EQ(
        dbmsop_retr_info_init(&op, 2, u"gear.prt", nullptr, 0, -1, 0, 1, 0, nullptr, nullptr, 0, 0),
        0);
    wchar16 out[260] = {};
    EXPECT_EQ(kdx_find_object_for_op(2, u"gear", out, &op), 1);
    EXPECT_EQ(utf8(out), in("cur", "gear.prt.2"));
    pfa* recorded = dbmsop_retr_get_pfa(&op);
    ASSERT_NE(recorded, nullptr);
    wchar16 name[520] = {};
    pfa_get_full_wide_name(recorded, name);
    EXPECT_EQ(utf8(name), in("cur", "gear.prt.2"));
    EXPECT_EQ(dbmsop_retr_get_path_known_generic(&op), 0);
    // With a handle recorded, its name is the answer.
    EXPECT_EQ(kdx_find_object_for_op(2, u"other", out, &op), 1);
    // No file called other exists, so this path can only come from the recorded handle.
    EXPECT_EQ(utf8(out), in("cur", "gear.prt.2"));
    dbmsop_info_clear(&op);
    // An instance's generic is searched and the operation marked.
    DbmsOp_Info inst = {};
    dbmsop_retr_info_init(&inst, 2, u"left<gear>.prt", nullptr, 0, -1, 0, 1, 0, nullptr, nullptr, 0,
                          0);
    EXPECT_EQ(kdx_find_object_for_op(2, u"left<gear>", out, &inst), 1);
    // The file on disk is gear.prt.2. The answer puts the instance's name before it and keeps the
    // generic's version, so no file of this exact name exists.
    EXPECT_EQ(utf8(out), in("cur", "left<gear>.prt.2"));
    EXPECT_EQ(dbmsop_retr_get_path_known_generic(&inst), 1);
    dbmsop_info_clear(&inst);
}

// The path buffer is both input and output, and USR_OBJECT_DIR is changed as a side effect, so
// each call is checked for its answer, the path, the saved folder and the variable.
TEST_F(ObjectSearch, AModelIsFoundInsideItsSecondaryArchive) {
    touch(mTree / "unzipped/gear.prt");
    gZipFolder = layerDir(mTree / "unzipped");
    kdx_dirvar_set(u"USR_OBJECT_DIR", wide(layerDir(mTree / "cur")).c_str());
    DbmsOp_Info op = {};
    dbmsop_retr_info_init(&op, 2, u"gear.prt", nullptr, 0, -1, 0, 1, 0, nullptr, nullptr, 0, 0);
    wchar16 path[260] = {};
    // The folder ws is never created here. The model's name is taken from this path and looked up
    // in the unpacked folder.
    wcs_cpy(path, wide(in("ws", "gear.prt")).c_str());
    wchar16 saved[260] = {};
    // No hooks: the archive cannot be opened.
    EXPECT_EQ(get_secondary_zip(&op, path, saved, 9000), 0);
    EXPECT_EQ(utf8(kdx_dirvar_get(u"USR_OBJECT_DIR")), layerDir(mTree / "cur"));
    ASSERT_EQ(install_ui_hooks(makeZipHandle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr),
              1);
    EXPECT_EQ(get_secondary_zip(&op, path, saved, 9000), 1);
    EXPECT_EQ(utf8(path), layerDir(mTree / "unzipped") + "gear.prt");
    // On success the old object folder is handed back in saved while the variable points at the
    // unpacked one. Restoring it is left to the caller, as the next step does.
    EXPECT_EQ(utf8(saved), layerDir(mTree / "cur"));
    EXPECT_EQ(utf8(kdx_dirvar_get(u"USR_OBJECT_DIR")), layerDir(mTree / "unzipped"));
    // A model the archive does not hold: the object folder comes back.
    kdx_dirvar_set(u"USR_OBJECT_DIR", saved);
    wcs_cpy(path, wide(in("ws", "wheel.prt")).c_str());
    EXPECT_EQ(get_secondary_zip(&op, path, saved, 9000), 0);
    // After a miss saved is empty, because the variable has already been put back and the caller
    // has nothing to restore.
    EXPECT_EQ(saved[0], 0);
    EXPECT_EQ(utf8(kdx_dirvar_get(u"USR_OBJECT_DIR")), layerDir(mTree / "cur"));
    dbmsop_info_clear(&op);
}

}  // namespace
