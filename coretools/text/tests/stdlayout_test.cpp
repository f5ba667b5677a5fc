// The program name, the system directory and the standard layout below it,
// by table over the environment (ALT_PMT, P_PROJECT_PATH, P_CURR_PROJ) and
// the language switches.

#include "coretools/dirvars.h"

#include "coretools/pfa.h"
#include "coretools/text.h"
#include "coretools/textutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dirtest.h"
#include "tempdir.h"

namespace {

// Gives each test an empty system directory in a temporary tree and fresh library state. The
// ScopedEnv members take KDX_DIRECTORY and ALT_PMT out of the environment before SetUp runs, so
// the settings of the machine running the tests do not leak in; a test that needs one sets it with
// its own ScopedEnv.
class Layout : public ::testing::Test {
protected:
    void SetUp() override {
        // Directory variables and language switches outlive a test, so both are reset before
        // anything is looked up.
        kdx_dirvars_reset_for_tests();
        textutil_reset_for_tests();
        ASSERT_EQ(mkdir((mTree / "kdx").c_str(), 0755), 0);
        // The expected form of the directory, ending in a separator: the tests append "text\\" and
        // the like directly to it.
        mSys = layerDir(mTree / "kdx");
    }
    void TearDown() override { kdx_dirvars_reset_for_tests(); }
    // An absent variable reads as "(null)", which the table in TextDirectoriesByTable relies on to
    // tell absent from set.
    std::string var(const char16_t* name) { return utf8(kdx_dirvar_get(name)); }

    TempDir mTree;
    std::string mSys;
    ScopedEnv mKdxDir{"KDX_DIRECTORY", nullptr};
    ScopedEnv mAlt{"ALT_PMT", nullptr};
};

TEST_F(Layout, MachineTypeTable) {
    EXPECT_EQ(kdx_machine_type(), 29);
    // Ids without a name answer an empty text and not null.
    const struct {
        int id;
        const char* name;
    } rows[] = {{29, "i486_nt"}, {1, "vax"}, {21, "nec_risc"}, {36, "x86e_win64"},
                {2, ""},         {15, ""},   {99, ""},         {6, ""}};
    for (const auto& row : rows)
        EXPECT_STREQ(kdx_machine_type_name(row.id), row.name) << row.id;
    // The environment wins over the id: 2 had no name in the table and now gets the one from
    // ALT_PMT.
    ScopedEnv alt("ALT_PMT", "x86e_win64");
    EXPECT_STREQ(kdx_machine_type_name(2), "x86e_win64");
}

TEST_F(Layout, MissingSystemDirectoryAnswersNullAfterItsMessage) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_system_directory(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "system directory not found, (check configuration)\n");
    EXPECT_STREQ(get_program_name(), "KDX");
    // Starts non-empty, so the check at the end shows that the failed call cleared it.
    wchar16 out[DIRVAR_VALUE_SIZE] = u"x";
    // The further calls may write to stderr too; this capture keeps that out of the test log
    // without comparing it.
    testing::internal::CaptureStderr();
    // Status 100 is the answer of all three setters when there is no system directory, and
    // KDX_TEXT_DIR stays unset.
    EXPECT_EQ(system_subdir_w("/text", out), 100);
    EXPECT_EQ(kdx_set_text_dirs(0, "japanese", 1), 100);
    EXPECT_EQ(kdx_set_system_dirs(), 100);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(kdx_dirvar_get(u"KDX_TEXT_DIR"), nullptr);
}

TEST_F(Layout, SystemDirectoryFromTheProgramsVariable) {
    ScopedEnv env("KDX_DIRECTORY", (mTree / "kdx").c_str());
    EXPECT_EQ(utf8(get_system_directory()), mSys);
    wchar16 out[DIRVAR_VALUE_SIZE];
    EXPECT_EQ(system_subdir_w("/text/usascii", out), 0);
    EXPECT_EQ(utf8(out), mSys + "text\\usascii\\");
    // A subdirectory too long for the buffer answers 9, which keeps it apart from the 100 for a
    // missing system directory.
    EXPECT_EQ(system_subdir_w(std::string(300, 'x').c_str(), out), 9);

    // The reset drops what was found under the first program name, so the next lookup starts
    // afresh.
    kdx_dirvars_reset_for_tests();
    ScopedEnv mine("MYAPP_DIRECTORY", (mTree / "kdx").c_str());
    // The variable's name is built from the program name in capitals: "myapp" gives
    // MYAPP_DIRECTORY.
    EXPECT_EQ(set_program_name("myapp"), 1);
    EXPECT_STREQ(program_directory_variable(), "MYAPP_DIRECTORY");
    EXPECT_EQ(program_is_default(), 0);
    EXPECT_EQ(utf8(kdx_dirvar_get(u"SYSTEM_DIRECTORY")), mSys);
}

TEST_F(Layout, StandardDirectoriesAreSetOnce) {
    ScopedEnv home("HOME", mTree.path().c_str());
    EXPECT_EQ(init_standard_directories((mTree / "kdx").c_str()), 1);
    EXPECT_EQ(var(u"SYSTEM_DIRECTORY"), mSys);
    EXPECT_NE(kdx_dirvar_get(u"KDX_STARTUP_DIR"), nullptr);
    EXPECT_EQ(kdx_dirvar_lookup(u"CURRENT_DIR", 0)->kind, DIRVAR_CURRENT);
    // Both start out as the same folder, but CURRENT_DIR has a kind of its own, DIRVAR_CURRENT.
    EXPECT_EQ(var(u"CURRENT_DIR"), var(u"KDX_STARTUP_DIR"));
    // A value no initialisation would produce: if the second call set the variables again, it
    // would be overwritten. That call answers 0 and leaves it alone.
    kdx_dirvar_set(u"SYSTEM_DIRECTORY", u"changed\\");
    EXPECT_EQ(init_standard_directories((mTree / "kdx").c_str()), 0);
    EXPECT_EQ(var(u"SYSTEM_DIRECTORY"), "changed\\");
}

// Each row: the environment, the language and its switch, and the
// variables expected (a value's end, or absent).
TEST_F(Layout, TextDirectoriesByTable) {
    const std::string proj = mTree / "proj";
    const std::string overlong(400, 'm');
    // ALT_PMT is lowered to make the machine folder, and when empty or overlong it removes
    // MACHINE_TEXT_DIR instead of falling back to i486_nt. The project directories need both
    // project variables and keep plain slashes. With the switch off the KDX and PROJ language
    // directories go but the machine's stays; with withLang 0 the machine's goes too.
    const struct {
        const char *alt, *path, *project, *lang;
        int withLang, switchOn;
        std::map<std::u16string, std::string> expected;  // "" = absent
    } rows[] = {
        {nullptr,
         nullptr,
         nullptr,
         "japanese",
         1,
         1,
         {{u"KDX_TEXT_DIR", mSys + "text\\usascii\\"},
          {u"KDX_LANG_TEXT_DIR", mSys + "text\\japanese\\"},
          {u"MACHINE_TEXT_DIR", mSys + "i486_nt\\text\\usascii\\"},
          {u"MACHINE_LANG_TEXT_DIR", mSys + "i486_nt\\text\\japanese\\"},
          {u"PROJ_TEXT_DIR", ""},
          {u"PROJ_LANG_TEXT_DIR", ""}}},
        {"X86E_WIN64",
         proj.c_str(),
         "X",
         "japanese",
         1,
         1,
         {{u"MACHINE_TEXT_DIR", mSys + "x86e_win64\\text\\usascii\\"},
          {u"PROJ_TEXT_DIR", proj + "/X/text/usascii"},
          {u"PROJ_LANG_TEXT_DIR", proj + "/X/text/japanese"}}},
        {nullptr,
         proj.c_str(),
         "X",
         "japanese",
         1,
         0,
         {{u"KDX_LANG_TEXT_DIR", ""},
          {u"PROJ_LANG_TEXT_DIR", ""},
          {u"MACHINE_LANG_TEXT_DIR", mSys + "i486_nt\\text\\japanese\\"}}},
        {nullptr,
         proj.c_str(),
         nullptr,
         "japanese",
         0,
         1,
         {{u"KDX_LANG_TEXT_DIR", ""}, {u"MACHINE_LANG_TEXT_DIR", ""}, {u"PROJ_TEXT_DIR", ""}}},
        {"",
         nullptr,
         nullptr,
         "",
         1,
         1,
         {{u"KDX_TEXT_DIR", mSys + "text\\usascii\\"},
          {u"MACHINE_TEXT_DIR", ""},
          {u"KDX_LANG_TEXT_DIR", ""}}},
        {overlong.c_str(),
         nullptr,
         nullptr,
         "french",
         1,
         1,
         {{u"KDX_TEXT_DIR", mSys + "text\\usascii\\"}, {u"MACHINE_TEXT_DIR", ""}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lang);
        // Without a reset for each row, a directory set by an earlier row would stand where this
        // one expects none. The system directory is lost with it and has to be set again before
        // the text directories.
        kdx_dirvars_reset_for_tests();
        ScopedEnv alt("ALT_PMT", row.alt), path("P_PROJECT_PATH", row.path),
            project("P_CURR_PROJ", row.project);
        set_system_directory((mTree / "kdx").c_str());
        lang_set_lang_text_dirs(row.switchOn);
        EXPECT_EQ(kdx_set_text_dirs(0, row.lang, row.withLang), 0);
        for (const auto& [name, value] : row.expected)
            EXPECT_EQ(var(name.c_str()), value.empty() ? "(null)" : value) << utf8(name.c_str());
    }
    // KDX_TEXT_DIR is still set from the last row, and the directory cache must accept it.
    char allowed[PFA_TEXT_CAP];
    wcs_to_utf8(allowed, kdx_dirvar_get(u"KDX_TEXT_DIR"));
    EXPECT_EQ(pfa_dir_cache_is_allowed(allowed), 1);
}

TEST_F(Layout, MenuHelpObjectAndSystemDirectories) {
    set_system_directory((mTree / "kdx").c_str());
    // The APP directories are built under the folder given here and keep its slashes, while the
    // KDX ones lie under the system directory and use backslashes.
    EXPECT_EQ(kdx_set_menu_dirs("/app", "german", 1), 0);
    EXPECT_EQ(var(u"APP_LANG_MENU_DIR"), "/app/text/german/menus");
    EXPECT_EQ(var(u"APP_MENU_DIR"), "/app/text/usascii/menus");
    EXPECT_EQ(var(u"KDX_LANG_MENU_DIR"), mSys + "text\\german\\menus\\");
    EXPECT_EQ(var(u"KDX_MENU_DIR"), mSys + "text\\usascii\\menus\\");
    // With the help language off, the language help directory stays absent even though the call
    // below asks for it; the usascii one is still set.
    lang_set_help_language(0);
    EXPECT_EQ(kdx_set_help_dirs(0, "german", 1), 0);
    EXPECT_EQ(kdx_dirvar_get(u"KDX_LANG_HELP_DIR"), nullptr);
    EXPECT_EQ(var(u"KDX_HELP_DIR"), mSys + "fullhelp\\usascii\\");
    EXPECT_EQ(kdx_set_obj_dir(), 0);
    EXPECT_EQ(var(u"KDX_OBJ_DIR"), mSys + "i486_nt\\obj\\");

    EXPECT_EQ(kdx_set_system_dirs(), 0);
    EXPECT_EQ(var(u"KDX_DIRECTORY"), mSys);
    EXPECT_EQ(var(u"SYS_TEXT_DIR"), mSys + "text\\");
    EXPECT_EQ(var(u"KDX_FONT_DIR"), mSys + "text\\fonts\\");
    EXPECT_EQ(var(u"KDX_GPLUG_DIR"), mSys + "i486_nt\\gplugs\\");
    EXPECT_EQ(var(u"KDX_HOLEPARAM_SYM_DIR"), mSys + "text\\hole\\");
    EXPECT_EQ(var(u"KDX_SYMBOL_DIR"), var(u"CURRENT_DIR"));
    wchar16* paths = nullptr;
    // Two different refusals: KDX_PROJECT_DIR answers -2, while KDX_DEF_SEARCH and
    // KDX_COLORMAP_PATHS answer -1. KDX_DEF_SEARCH does accept a path afterwards.
    EXPECT_EQ(kdx_dirvar_get_paths(u"KDX_PROJECT_DIR", &paths), -2);
    EXPECT_EQ(kdx_dirvar_get_paths(u"KDX_DEF_SEARCH", &paths), -1);
    EXPECT_EQ(kdx_dirvar_add_paths(u"KDX_DEF_SEARCH", u"/", 0), 0);
    EXPECT_EQ(kdx_dirvar_get_paths(u"KDX_COLORMAP_PATHS", &paths), -1);
    // Searching backwards from position 0 can match at the start alone, so this is a test for the
    // prefix.
    EXPECT_EQ(std::string(kdx_text_dir_text(nullptr)).rfind(mSys + "\\text\\", 0), 0u);
}

TEST_F(Layout, FindInPathReadsALongPathWhole) {
    ASSERT_EQ(mkdir((mTree / "bin").c_str(), 0755), 0);
    std::ofstream(mTree / "bin/tool") << "x";
    std::string path;
    // Each entry has 16 characters, a number and a colon, so 200 of them make 3400 + 490 = 3890
    // characters before the one folder that holds the tool.
    for (int i = 0; i < 200; ++i)
        path += "/no/such/folder/" + std::to_string(i) + ":";
    // The extra colons add empty entries, which the search has to pass over.
    path += "::" + (mTree / "bin");
    ASSERT_GT(path.size(), 1399u);
    ScopedEnv env("PATH", path.c_str());
    char out[PFA_TEXT_CAP] = "";
    EXPECT_EQ(kdx_find_in_path("tool", out), 0);
    EXPECT_EQ(std::string(out), "C:" + layerDir(mTree / "bin") + "tool");
    // The second function answers the parent of the folder with the tool: found in bin, it gives
    // the tree above it.
    EXPECT_EQ(kdx_find_dir_in_path("tool", out), 0);
    EXPECT_EQ(std::string(out), "C:" + layerDir(mTree.path()));
    // A search that finds nothing answers 4; an empty name or an unset PATH answers 100.
    EXPECT_EQ(kdx_find_in_path("no_such_tool", out), 4);
    EXPECT_EQ(kdx_find_in_path("", out), 100);
    ScopedEnv none("PATH", nullptr);
    EXPECT_EQ(kdx_find_in_path("tool", out), 100);
}

}  // namespace
