// The shell association of versioned files and the module's file and folder
// helpers.

#include "coretools/appmode.h"

#include "coretools/pfa.h"
#include "coretools/text.h"

#include "ct_testutil.h"

#include "btk/env.h"
#include "btk/uwin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace {

using cttest::wide;

using cttest::narrowOf;

// ".N": built without operator+ on strings, which GCC 12 warns on wrongly.
std::string extKey(int version) {
    char key[16];
    std::snprintf(key, sizeof key, ".%d", version);
    return key;
}

// Every file of the registry store with its content: a write anywhere shows.
std::map<std::string, std::string> storeSnapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    std::error_code ignored;
    // With the error_code form a root that cannot be opened gives an empty map instead of an
    // exception. Folders get the mark "<key>", so a key made without a value shows up as well.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ignored))
        files[entry.path().string()] =
            entry.is_regular_file() ? cttest::readFile(entry.path().string()) : "<key>";
    return files;
}

// Gives each test a registry store in a temporary folder, chosen through MHVX_REGISTRY_DIR. The
// registration's state in the process is reset before and after each test, so that one test's
// store does not influence the next.
class ShellAssociation : public testing::Test {
protected:
    void SetUp() override {
        btkPutEnv("MHVX_REGISTRY_DIR", mRoot.path().c_str());
        register_versioned_file_exts_reset();
    }
    void TearDown() override {
        register_versioned_file_exts_reset();
        unsetenv("MHVX_REGISTRY_DIR");
    }
    // Seeds what the registration reads from the current user's key. Leaving out command or icon,
    // or passing a negative count, leaves that value absent, which is a different case from a
    // count of 0. The lengths include the terminating null: the command has 20 characters and
    // passes 21, the icon path 13 and passes 14.
    static void settings(bool command, bool icon, int registered) {
        if (command)
            reg_set_sz(HKEY_CURRENT_USER, "Software\\Zerith", "kadrixmsg", 21,
                       "\"C:\\kadrix.exe\" \"%1\"");
        if (icon)
            reg_set_sz(HKEY_CURRENT_USER, "Software\\Zerith", "zerithicon", 14, "C:\\kadrix.ico");
        if (registered >= 0)
            reg_set_dword(HKEY_CURRENT_USER, "Software\\Zerith", "kadrixFileVers",
                          static_cast<DWORD>(registered));
    }
    static std::string classOf(int version) {
        char out[64];
        return reg_get_sz(HKEY_CLASSES_ROOT, extKey(version).c_str(), "", sizeof out, out)
                   ? out
                   : "<none>";
    }
    // -1 stands for an absent count, so the table can tell it from a stored 0.
    static int stored() {
        DWORD value = 0;
        return reg_get_dword(HKEY_CURRENT_USER, "Software\\Zerith", "kadrixFileVers", &value)
                   ? static_cast<int>(value)
                   : -1;
    }
    cttest::TempDir mRoot;
};

TEST_F(ShellAssociation, EdgeCasesByTable) {
    struct Case {
        const char* what;
        bool command, icon;
        int registered;   // -1 absent
        int existingExt;  // an extension key seeded with "OtherClass" (0 none)
        int maxVersion;
        int answer;
        int stored;                          // -1 absent
        std::map<int, std::string> classes;  // expected classes of extensions
    };
    // Thirty versions share a class: version v belongs to class (v - 1) / 30 + 1, so 30 gives 29 /
    // 30 + 1 = 1, 31 gives 2 and 400 gives 399 / 30 + 1 = 14. Registration starts one above the
    // stored count: from 40 up to 62 it begins at .41 and leaves .40 alone. A count already above
    // maxVersion, 50 against 31, answers 0 and stays 50.
    const Case cases[] = {
        {"from scratch",
         true,
         true,
         0,
         0,
         31,
         31,
         31,
         {{1, "kadrixFile1"}, {30, "kadrixFile1"}, {31, "kadrixFile2"}, {32, "<none>"}}},
        {"absent count",
         true,
         true,
         -1,
         0,
         3,
         3,
         3,
         {{1, "kadrixFile1"}, {3, "kadrixFile1"}, {4, "<none>"}}},
        // A run through 400 leaves .123, .323 and .386 alone (in three short
        // runs: every registry write is a file made atomically).
        {"123 skipped",
         true,
         true,
         118,
         0,
         130,
         130,
         130,
         {{119, "kadrixFile4"}, {122, "kadrixFile5"}, {123, "<none>"}, {124, "kadrixFile5"}}},
        {"323 skipped",
         true,
         true,
         318,
         0,
         330,
         330,
         330,
         {{322, "kadrixFile11"}, {323, "<none>"}, {324, "kadrixFile11"}}},
        {"386 skipped",
         true,
         true,
         380,
         0,
         400,
         400,
         400,
         {{385, "kadrixFile13"}, {386, "<none>"}, {387, "kadrixFile13"}, {400, "kadrixFile14"}}},
        {"existing extension kept",
         true,
         true,
         0,
         12,
         15,
         15,
         15,
         {{11, "kadrixFile1"}, {12, "OtherClass"}, {13, "kadrixFile1"}}},
        {"continues from the count",
         true,
         true,
         40,
         0,
         62,
         62,
         62,
         {{40, "<none>"}, {41, "kadrixFile2"}, {61, "kadrixFile3"}, {62, "kadrixFile3"}}},
        {"stops before 1000",
         true,
         true,
         995,
         0,
         1005,
         999,
         999,
         {{996, "kadrixFile34"}, {999, "kadrixFile34"}, {1000, "<none>"}}},
        {"no command", false, true, 0, 0, 31, 0, 0, {{1, "<none>"}}},
        {"no icon", true, false, 0, 0, 31, 0, 0, {{1, "<none>"}}},
        {"already registered", true, true, 50, 0, 31, 0, 50, {{1, "<none>"}, {31, "<none>"}}},
    };
    for (const Case& c : cases) {
        // Each row gets its own store in place of the fixture's. The folder has to be switched
        // before settings runs, or the values would land in the store used before.
        cttest::TempDir root;
        btkPutEnv("MHVX_REGISTRY_DIR", root.path().c_str());
        register_versioned_file_exts_reset();
        settings(c.command, c.icon, c.registered);
        if (c.existingExt)
            reg_set_sz(HKEY_CLASSES_ROOT, extKey(c.existingExt).c_str(), "", 10, "OtherClass");
        EXPECT_EQ(register_versioned_file_exts(c.maxVersion), c.answer) << c.what;
        EXPECT_EQ(stored(), c.stored) << c.what;
        for (const auto& [version, name] : c.classes)
            EXPECT_EQ(classOf(version), name) << c.what << " ." << version;
        // A second call up to the same version touches nothing.
        const auto before = storeSnapshot(root.path());
        // This holds for the capped row too: 1005 is asked for again while the count stands at
        // 999, and nothing may be written.
        EXPECT_EQ(register_versioned_file_exts(c.maxVersion), 0) << c.what;
        EXPECT_EQ(storeSnapshot(root.path()), before) << c.what;
    }
}

// A command setting that is empty, not a string, or longer than its 260
// bytes registers nothing.
TEST_F(ShellAssociation, BadSettingsRegisterNothing) {
    const std::string tooLong(300, 'c');
    // Each seed writes a bad kadrixmsg value. The last one captures tooLong by reference, so the
    // string has to outlive the array.
    const std::function<void()> seeds[] = {
        [] { reg_set_sz(HKEY_CURRENT_USER, "Software\\Zerith", "kadrixmsg", 0, ""); },
        [] { reg_set_dword(HKEY_CURRENT_USER, "Software\\Zerith", "kadrixmsg", 7); },
        [&] {
            reg_set_sz(HKEY_CURRENT_USER, "Software\\Zerith", "kadrixmsg",
                       static_cast<int>(tooLong.size()), tooLong.c_str());
        },
    };
    for (const auto& seed : seeds) {
        cttest::TempDir root;
        btkPutEnv("MHVX_REGISTRY_DIR", root.path().c_str());
        register_versioned_file_exts_reset();
        // The command is left to the seed, while the icon is present and the count is 0 as in the
        // good rows above, so a refusal can come from the command alone.
        settings(false, true, 0);
        seed();
        EXPECT_EQ(register_versioned_file_exts(5), 0);
        EXPECT_EQ(classOf(1), "<none>");
        EXPECT_EQ(stored(), 0);
    }
}

TEST_F(ShellAssociation, ClassKeysCarryTheSettings) {
    settings(true, true, 0);
    // 61 is the lowest version that needs the third class: (61 - 1) / 30 + 1 = 3. A single call
    // thus makes all three classes checked below.
    ASSERT_EQ(register_versioned_file_exts(61), 61);
    char out[300];
    ASSERT_EQ(reg_get_sz(HKEY_CLASSES_ROOT, "kadrixFile3", "", sizeof out, out), 1);
    EXPECT_STREQ(out, "Kadrix Versioned File  ");  // two blanks for the third class
    ASSERT_EQ(reg_get_sz(HKEY_CLASSES_ROOT, "kadrixFile1", "", sizeof out, out), 1);
    EXPECT_STREQ(out, "Kadrix Versioned File");
    ASSERT_EQ(reg_get_sz(HKEY_CLASSES_ROOT, "kadrixFile2\\DefaultIcon", "", sizeof out, out), 1);
    EXPECT_STREQ(out, "C:\\kadrix.ico");
    // The default value of shell names the verb, and the subkey of that name carries the menu text
    // and the command.
    ASSERT_EQ(reg_get_sz(HKEY_CLASSES_ROOT, "kadrixFile2\\shell", "", sizeof out, out), 1);
    EXPECT_STREQ(out, "Open");
    ASSERT_EQ(reg_get_sz(HKEY_CLASSES_ROOT, "kadrixFile2\\shell\\Open", "", sizeof out, out), 1);
    EXPECT_STREQ(out, "Open with Kadrix");
    ASSERT_EQ(
        reg_get_sz(HKEY_CLASSES_ROOT, "kadrixFile2\\shell\\Open\\command", "", sizeof out, out), 1);
    EXPECT_STREQ(out, "\"C:\\kadrix.exe\" \"%1\"");
}

TEST_F(ShellAssociation, AnEmptyStoreStaysEmpty) {
    EXPECT_EQ(register_versioned_file_exts(10), 0);
    // Without settings not even an empty key may be created, which the snapshot would show as
    // "<key>".
    EXPECT_TRUE(storeSnapshot(mRoot.path()).empty());
}

// ===========================================================================
// File and folder helpers
// ===========================================================================

TEST(FileHelpers, KindsAndImageLists) {
    cttest::TempDir dir;
    cttest::writeFile(dir / "f.txt", "x");
    mkdir((dir / "d").c_str(), 0755);
    const std::u16string file = wide(dir / "f.txt"), folder = wide(dir / "d"),
                         missing = wide(dir / "none.txt"), base = wide(dir.path());
    EXPECT_EQ(get_file_kind_w(file.c_str()), 2);
    EXPECT_EQ(get_file_kind_w(folder.c_str()), 1);
    EXPECT_EQ(get_file_kind_w(missing.c_str()), -1);
    EXPECT_EQ(get_file_kind_w(nullptr), -1);
    EXPECT_EQ(is_directory_name_w(folder.c_str()), 1);
    EXPECT_EQ(is_directory_name_w(file.c_str()), 0);
    EXPECT_EQ(dir_entry_is_directory(base.c_str(), u"d"), 1);
    EXPECT_EQ(dir_entry_is_directory(base.c_str(), u"f.txt"), 0);
    // The first argument selects the list: 587 is in list 0 but not in list 4, and an unknown
    // category answers 0.
    EXPECT_EQ(obj_type_image_list_contains(0, 587), 1);
    EXPECT_EQ(obj_type_image_list_contains(4, 644), 1);
    EXPECT_EQ(obj_type_image_list_contains(4, 587), 0);
    EXPECT_EQ(obj_type_image_list_contains(7, 587), 0);  // no such category
}

TEST(FileHelpers, NamesWithoutVersionAndJoinedSearchNames) {
    wchar16 out[261];
    // With a null extension the version alone is dropped; a given extension is added to a name
    // that has none.
    ASSERT_EQ(get_full_file_name_no_version(u"C:\\x\\a.prt.3", nullptr, out), 0);
    EXPECT_EQ(narrowOf(out), "C:\\x\\a.prt");
    ASSERT_EQ(get_full_file_name_no_version(u"C:\\x\\b", u"prt", out), 0);
    EXPECT_EQ(narrowOf(out), "C:\\x\\b.prt");
    EXPECT_EQ(get_full_file_name_no_version(nullptr, nullptr, out), 92);
    EXPECT_EQ(get_full_file_name_no_version(u"C:\\x\\a.prt", nullptr, nullptr), 92);
    // The .4 in the name is not taken over as the handle's version, which reads 0.
    pfa* h = pfa_alloc_for_name_ext(u"C:\\x\\b.prt.4", u"");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(pfa_get_version(h), 0);
    pfa_free_kdx_file(&h);

    // Percent signs separate folders here: "%sub%deeper" becomes sub\deeper, and the leading one
    // adds no second backslash.
    ASSERT_EQ(search_dir_join_name(u"f.txt", u"C:\\base", u"%sub%deeper", out), 0);
    EXPECT_EQ(narrowOf(out), "C:\\base\\sub\\deeper\\f.txt");
    ASSERT_EQ(search_dir_join_name(u"f.txt", u"C:\\base", nullptr, out), 0);
    EXPECT_EQ(narrowOf(out), "C:\\base\\f.txt");
    ASSERT_EQ(search_dir_join_name(u"", u"C:\\base", u"sub", out), 0);
    EXPECT_EQ(narrowOf(out), "C:\\base\\sub\\");
    EXPECT_EQ(search_dir_join_name(u"f.txt", nullptr, nullptr, out), 92);
}

TEST(FileHelpers, FolderMadeLikeItsParent) {
    cttest::TempDir dir;
    const std::string parent = dir / "parent";
    mkdir(parent.c_str(), 0700);
    // mkdir's mode is cut by the umask, so chmod sets the exact bits. 0751 is an unusual mode, so
    // finding it on the child shows that it was copied from the parent.
    chmod(parent.c_str(), 0751);
    ASSERT_EQ(make_dir_like_parent((parent + "/child").c_str(), 0), 1);
    struct stat st {};
    ASSERT_EQ(stat((parent + "/child").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0751u);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(make_dir_like_parent((parent + "/child").c_str(), 0), 0);  // there already
    EXPECT_EQ(make_dir_like_parent(nullptr, 0), 0);

    // A parent without the owner-write bit gets it only while the folder is made.
    const std::string locked = dir / "locked";
    mkdir(locked.c_str(), 0700);
    chmod(locked.c_str(), 0555);
    if (geteuid() != 0) {  // the super-user writes into any folder
        EXPECT_EQ(make_dir_like_parent((locked + "/a").c_str(), 0), 0);
    }
    // The second argument allows the parent's mode to be changed for the moment. Afterwards the
    // parent is back at 0555 and the child has that mode too, not the temporary one with owner
    // write.
    ASSERT_EQ(make_dir_like_parent((locked + "/b").c_str(), 1), 1);
    ASSERT_EQ(stat(locked.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    ASSERT_EQ(stat((locked + "/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    // Write permission comes back so that the temporary folder can be cleared: removing b needs
    // write access to locked.
    chmod(locked.c_str(), 0755);
    chmod((locked + "/b").c_str(), 0755);
}

}  // namespace
