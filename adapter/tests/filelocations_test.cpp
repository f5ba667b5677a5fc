// The application file locations, the product home and the per-user folder,
// driven by the environment over a temporary tree reached through a mapped
// drive.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "appfilelocations.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary tree, and MHVX_DRIVE_Q maps drive Q: onto it. A path such as
// Q:\app handed to the code and mRoot / "app" in a check are therefore the same folder, which lets
// a test compare the answer's text and also look at what was made on disk.
class FileLocations : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("MHVX_DRIVE_Q", mRoot.c_str(), 1);
        // Tests set some of these and TearDown leaves them set, so clearing them here keeps one
        // test's values, or the calling shell's, out of the next.
        for (const char* v : {"ZERITH_HVX_ROOT", "ZERITH_BRT_ROOT", "KDX_DIRECTORY", "USERPROFILE",
                              "XDG_CONFIG_HOME"})
            ::unsetenv(v);
        ::setenv("APPDATA", (mRoot / "appdata").c_str(), 1);
        // APPDATA holds the host path, yet the tests expect answers beginning Q:\appdata, so
        // per-user results depend on the drive mapping as well.
        fs::create_directories(mRoot / "appdata");
    }
    void TearDown() override {
        ::unsetenv("MHVX_DRIVE_Q");
        ::unsetenv("APPDATA");
    }
    // Parents are made first because an ofstream creates no folders. A second write to the same
    // path replaces the content, and binary mode keeps \r\n as given.
    void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    TempDir mTemp;
    // Initialised from mTemp, so it must stay declared after it.
    fs::path mRoot = mTemp.path();
};

}  // namespace

TEST_F(FileLocations, KeysUnderTheProductsRootFromTheEnvironment) {
    ::setenv("ZERITH_HVX_ROOT", "Q:\\app", 1);
    ::setenv("ZERITH_BRT_ROOT", "Q:\\brt", 1);
    ::setenv("USERPROFILE", "Q:\\me", 1);
    mhvxAppFileLocationsImpl where;
    struct Case {
        const char* key;
        const char* answer;  // nullptr: the null string
        const char* folder;  // made under the root, or nullptr
    };
    // Keys are case-sensitive: RPC has an answer, Rpc gives the null string, and so does a null
    // key. The test makes neither app nor brt itself, so the folders checked below exist only
    // because the lookups made them.
    const Case cases[] = {
        {"APP_ROOT", "Q:\\app", "app"},
        {"APP_REG", "Q:\\app\\.Settings", "app/.Settings"},
        {"RPC", "Q:\\app\\.rpc", "app/.rpc"},
        {"BRT_ROOT", "Q:\\brt", "brt"},
        {"LOCK", "Q:\\brt\\.applock", "brt/.applock"},
        {"INST_FILE", "Q:\\app", nullptr},
        {"HOME", "Q:\\me", nullptr},
        {"load", nullptr, nullptr},
        {"Rpc", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const xstring got = where.getLocation(c.key);
        if (c.answer) {
            EXPECT_EQ(got.str(), c.answer) << c.key;
        } else {
            EXPECT_TRUE(got.isNull()) << (c.key ? c.key : "null");
        }
        if (c.folder) {
            EXPECT_TRUE(fs::is_directory(mRoot / c.folder)) << c.folder;
        }
    }
    struct stat st;
    ASSERT_EQ(::stat((mRoot / "app/.rpc").c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Cached: a later change of the environment is not seen.
    ::setenv("ZERITH_HVX_ROOT", "Q:\\other", 1);
    EXPECT_EQ(where.getLocation("RPC").str(), "Q:\\app\\.rpc");
    ::unsetenv("USERPROFILE");
    // HOME, unlike RPC, follows the environment after its first lookup: it answered Q:\me above
    // and gives empty text once USERPROFILE is gone.
    EXPECT_EQ(where.getLocation("HOME").str(), "");
}

TEST_F(FileLocations, WithoutTheRootVariableThePerUserFolderIsUsed) {
    mhvxAppFileLocationsImpl where;
    const std::string root = where.getLocation("APP_ROOT").str();
    EXPECT_EQ(root, "Q:\\appdata\\Zerith\\Morvane Halvex");
    EXPECT_EQ(where.getLocation("RPC").str(), root + "\\.rpc");
    // Only appdata existed before, so the lookup made every missing level down to .rpc.
    EXPECT_TRUE(fs::is_directory(mRoot / "appdata/Zerith/Morvane Halvex/.rpc"));
    std::optional<std::string> dir;
    EXPECT_EQ(getUserAppDataDir(dir), kLocationOk);
    EXPECT_EQ(dir.value_or(""), root);
}

// A root that names a file is reported and answered null, never fatal.
TEST_F(FileLocations, ARootThatIsAFileGivesTheNullString) {
    write(mRoot / "brtfile", "x");
    ::setenv("ZERITH_BRT_ROOT", "Q:\\brtfile", 1);
    mhvxAppFileLocationsImpl where;
    EXPECT_TRUE(where.getLocation("BRT_ROOT").isNull());
    // LOCK lies under the BRT root, so a root that cannot be used makes it null too.
    EXPECT_TRUE(where.getLocation("LOCK").isNull());
    EXPECT_FALSE(ensureDirectory("Q:\\brtfile"));
    EXPECT_TRUE(ensureDirectory("Q:\\new\\deep"));
    EXPECT_TRUE(fs::is_directory(mRoot / "new/deep"));
}

TEST_F(FileLocations, TheProductHomeFile) {
    struct Case {
        std::string content;
        const char* text;  // nullptr: no text
    };
    const std::string long300(300, 'a');
    // Only the first line counts: leading semicolons are skipped, the text runs to the next
    // semicolon, trailing blanks go and slashes become backslashes. So ";;C:/Apps/Product;more"
    // loses ";;" and ";more", while ";\nC:/x" has nothing left on its first line and gives no
    // text.
    const Case cases[] = {
        {";;C:/Apps/Product;more", "C:\\Apps\\Product"},
        {";", nullptr},
        {"D:\\Home\nnext;x", "D:\\Home"},  // one line: cut at its end
        {"C:/Apps/Product\n", "C:\\Apps\\Product"},
        {"C:/Apps/Product\r\n", "C:\\Apps\\Product"},
        {"C:/Apps/Product \t \r\n", "C:\\Apps\\Product"},
        {"C:/Apps/Product  ", "C:\\Apps\\Product"},
        {"C:/Apps/My Product\rD:/x", "C:\\Apps\\My Product"},
        {" C:/lead", " C:\\lead"},  // only the end is trimmed
        {"C:/Apps/Product", "C:\\Apps\\Product"},
        {"", nullptr},
        {"\n", nullptr},
        {" \r\n", nullptr},
        {";\nC:/x", nullptr},
        {long300, nullptr},  // its first 260 bytes
    };
    for (const Case& c : cases) {
        write(mRoot / "app/hvx_home", c.content);
        std::optional<std::string> text;
        // The status says that the file could be read, not that it names a home: an empty file
        // also gives kLocationOk, with no text.
        EXPECT_EQ(readHomeFile(text, "Q:\\app\\hvx_home"), kLocationOk);
        // Must come before the other branches, as this case's null text would otherwise demand no
        // value.
        if (c.content == long300) {
            EXPECT_EQ(text.value_or(""), std::string(260, 'a'));
        } else if (c.text) {
            EXPECT_EQ(text.value_or("(none)"), c.text);
        } else {
            EXPECT_FALSE(text.has_value());
        }
    }
    std::optional<std::string> none;
    EXPECT_EQ(readHomeFile(none, "Q:\\missing\\hvx_home"), kLocationNoHomeFile);

    // The root's home file first, then KDX_DIRECTORY, then the per-user one.
    write(mRoot / "app/hvx_home", "Q:/product");
    ::setenv("ZERITH_HVX_ROOT", "Q:\\app", 1);
    std::optional<std::string> home;
    EXPECT_EQ(findProductHome(home), kLocationOk);
    EXPECT_EQ(home.value_or(""), "Q:\\product");
    ::setenv("ZERITH_HVX_ROOT", "Q:\\nothing", 1);
    ::setenv("KDX_DIRECTORY", "Q:/kdx", 1);
    // Q:\nothing has no home file, so the search moves on to KDX_DIRECTORY, whose value is itself
    // the home rather than a folder holding a home file.
    EXPECT_EQ(findProductHome(home), kLocationOk);
    EXPECT_EQ(home.value_or(""), "Q:\\kdx");
    ::unsetenv("ZERITH_HVX_ROOT");
    ::unsetenv("KDX_DIRECTORY");
    // Nothing has been written to the per-user folder yet, so the last place searched fails too.
    EXPECT_EQ(findProductHome(home), kLocationNoHomeFile);
    write(mRoot / "appdata/Zerith/Morvane Halvex/hvx_home", ";Q:/per-user");
    EXPECT_EQ(findProductHome(home), kLocationOk);
    EXPECT_EQ(home.value_or(""), "Q:\\per-user");
    mhvxAppFileLocationsImpl where;
    EXPECT_EQ(where.getLocation("LOAD").str(), "Q:\\per-user");
    // A home file holding only ";" makes LOAD null.
    write(mRoot / "appdata/Zerith/Morvane Halvex/hvx_home", ";");
    mhvxAppFileLocationsImpl fresh;
    EXPECT_TRUE(fresh.getLocation("LOAD").isNull());
}

TEST(FileLocationTexts, SeparatorsAndSimpleSearches) {
    // The separator is added without looking at the end of the first part, so a trailing backslash
    // gives two.
    EXPECT_EQ(appendPathElement("C:\\a\\", "b"), "C:\\a\\\\b");
    std::string t = "a/b\\c/";
    toBackslashes(t);
    EXPECT_EQ(t, "a\\b\\c\\");
    const char* home = std::getenv("HOME");
    // Copied because the setenv below may invalidate the pointer from getenv; home itself serves
    // afterwards only to tell set from unset.
    const std::string saved = home ? home : "";
    std::optional<std::string> out;
    ::setenv("HOME", "/h", 1);
    EXPECT_EQ(getHomeAppDataDir(out), kLocationOk);
    // The value of HOME keeps its forward slash; only the appended parts bring backslashes.
    EXPECT_EQ(out.value_or(""), "/h\\Zerith\\Morvane Halvex");
    ::unsetenv("HOME");
    EXPECT_EQ(getHomeAppDataDir(out), kLocationNoHome);
    if (home)
        ::setenv("HOME", saved.c_str(), 1);
    ::unsetenv("KDX_DIRECTORY");
    EXPECT_EQ(getKdxDirectory(out), kLocationNoKdxDirectory);
    // out held the HOME answer earlier, so a failed search leaves it empty rather than stale.
    EXPECT_FALSE(out.has_value());
}

TEST_F(FileLocations, LibraryAndResourceFolderSearches) {
    // The fixture does not handle these three, so the test clears them itself, here and at its
    // end.
    for (const char* v : {"MHVX_ADAPTERS_PATH", "KDX_MACHINE_TYPE", "MHVX_BUILD_MODE"})
        ::unsetenv(v);
    std::optional<locationList> list;
    EXPECT_EQ(getAdaptersPathList(list), kLocationNoAdaptersPath);
    // Without MHVX_ADAPTERS_PATH the search falls back to KDX_DIRECTORY, and the status names that
    // second miss.
    EXPECT_EQ(getAdapterDirs(list), kLocationNoKdxDirectory);
    EXPECT_EQ(getBuildSubDirs(list), kLocationNoMachineType);
    EXPECT_FALSE(list.has_value());

    ::setenv("MHVX_ADAPTERS_PATH", "A;;B/c", 1);
    EXPECT_EQ(getAdapterDirs(list), kLocationOk);
    // The empty piece between the two semicolons is dropped.
    EXPECT_EQ(*list, (locationList{"A", "B\\c"}));

    ::setenv("KDX_MACHINE_TYPE", "x64", 1);
    ::setenv("MHVX_BUILD_MODE", "Debug", 1);
    EXPECT_EQ(getBuildSubDirs(list), kLocationOk);
    EXPECT_EQ(*list, (locationList{".", "obj", "x64\\obj"}));
    ::setenv("MHVX_BUILD_MODE", "debug", 1);
    EXPECT_EQ(getBuildSubDirs(list), kLocationOk);
    // The build mode is compared with case: "Debug" gave x64\obj, "debug" gives x64\dobj.
    EXPECT_EQ(list->back(), "x64\\dobj");

    const locationList first{"en", "ja"}, second{"menus"};
    EXPECT_EQ(getResourceSubPaths(list, &first, nullptr), kLocationMissingInput);
    EXPECT_EQ(getResourceSubPaths(list, &first, &second), kLocationOk);
    // One ZIP folder, then each first part paired with each second part (2 x 1), then recipe: four
    // relative paths, whether or not they exist.
    EXPECT_EQ(*list, (locationList{"x64\\dobj\\ZIP", "libs\\q7libs\\resources\\en\\text\\menus",
                                   "libs\\q7libs\\resources\\ja\\text\\menus",
                                   "libs\\q7libs\\resources\\recipe"}));

    // Two adapter folders on the mapped drive, some library folders present.
    write(mRoot / "a1/obj/lib.so", "x");
    write(mRoot / "a1/x64/dobj/lib.so", "x");
    write(mRoot / "a2/x64/dobj/other", "x");
    ::setenv("MHVX_ADAPTERS_PATH", "Q:\\a1;Q:/a2", 1);
    EXPECT_EQ(getLibraryDirs(list, true), kLocationOk);
    // Two adapter folders times three build folders make six candidates; Q:\a2\obj is missing on
    // disk, which leaves five.
    EXPECT_EQ(*list, (locationList{"Q:\\a1\\.", "Q:\\a1\\obj", "Q:\\a1\\x64\\dobj", "Q:\\a2\\.",
                                   "Q:\\a2\\x64\\dobj"}));
    EXPECT_EQ(getLibraryDirs(list, false), kLocationOk);
    // With false the search stops at the first existing folder of each adapter folder, not at the
    // first overall.
    EXPECT_EQ(*list, (locationList{"Q:\\a1\\.", "Q:\\a2\\."}));
    EXPECT_EQ(findInLibraryDirs(list, "lib.so", true), kLocationOk);
    EXPECT_EQ(*list, (locationList{"Q:\\a1\\obj\\lib.so", "Q:\\a1\\x64\\dobj\\lib.so"}));
    EXPECT_EQ(findInLibraryDirs(list, "lib.so", false), kLocationOk);
    // Here false means the first match overall. It lies in obj, past the "." folder, so the search
    // covers more than the short list that getLibraryDirs gives for false.
    EXPECT_EQ(*list, (locationList{"Q:\\a1\\obj\\lib.so"}));
    EXPECT_EQ(findInLibraryDirs(list, nullptr, false), kLocationMissingInput);

    // Written a2 first, yet a1 leads the results below: the order comes from MHVX_ADAPTERS_PATH.
    write(mRoot / "a2/libs/q7libs/resources/recipe/r", "x");
    write(mRoot / "a1/libs/q7libs/resources/recipe/r", "x");
    EXPECT_EQ(getResourcePaths(list, &first, &second, false), kLocationOk);
    // Of the four candidates under each adapter folder only recipe exists, and false keeps just
    // the first one found.
    EXPECT_EQ(*list, (locationList{"Q:\\a1\\libs\\q7libs\\resources\\recipe"}));
    EXPECT_EQ(getResourcePaths(list, &first, &second, true), kLocationOk);
    EXPECT_EQ(*list, (locationList{"Q:\\a1\\libs\\q7libs\\resources\\recipe",
                                   "Q:\\a2\\libs\\q7libs\\resources\\recipe"}));
    for (const char* v : {"MHVX_ADAPTERS_PATH", "KDX_MACHINE_TYPE", "MHVX_BUILD_MODE"})
        ::unsetenv(v);
}
