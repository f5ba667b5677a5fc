// The browser's location methods: registration once with the icon names
// replaced on every call, the computer root, drives by type with their
// catalogue labels and icons, the network root with its policy values and
// filter, shortcuts and top parents; the name services: "file://" prefixes
// and model files resolved by version.

#include "coretools/browserloc.h"

#include "coretools/appmode.h"
#include "coretools/dirresults.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/text.h"

#include "btk/env.h"
#include "btk/mem.h"
#include "btk/xar.h"
#include "winshim/registry.h"

#include "childrun.h"
#include "ct_testutil.h"
#include "msg_testcat.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A null text becomes the visible marker "<null>", so a failed comparison prints something
// readable and a null never passes for an empty string.
std::u16string btText(const wchar16* text) {
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"<null>";
}

// The names are positional: each type of location takes its icon by index, so the order here
// decides which name a drive gets. The first entry belongs to the computer root, as the
// replacement by "pc" further down shows.
const char* const kIcons[BROWSER_ICON_COUNT] = {"computer", "network", "removable",
                                                "floppy35", "floppy",  "netdrive",
                                                "cdrom",    "ramdisk", "fixed"};

// Registers the methods (once for the program) and answers whether this
// call was the first.
int btRegister(const char* const* icons = kIcons, browser_network_filter_fn filter = nullptr) {
    // The handle is made for its side effect alone and disposed at once, so the registration below
    // runs with the file layer in place. The child test needs the opposite order and therefore
    // calls pfafs_register_ui_methods itself.
    pfa* setup = pfa_new_from_name("x.txt");  // sets the file layer up
    pfa_dispose(&setup);
    return pfafs_register_ui_methods(icons, filter);
}

// Takes the four texts of one item. The buffers start zeroed, so a text that was not written reads
// as empty, but an object used for several calls keeps what an earlier call left in it.
struct BtTexts {
    char name[PFA_TEXT_CAP] = "";
    wchar16 label[PFA_TEXT_CAP] = {};
    char icon[PFA_TEXT_CAP] = "";
    wchar16 full[PFA_TEXT_CAP] = {};
};

// Calls the location's own method directly, without the file layer's dispatch, and hands the same
// item in for both handles. An answer of 0 means the texts were filled in; 1 leaves the caller to
// its defaults.
int btInfo(pfa* item, BtTexts& t, bool unc = false) {
    return unc ? pfaunc_get_ui_info(item, item, t.name, t.label, t.icon, t.full)
               : pfafs_get_ui_info(item, item, t.name, t.label, t.icon, t.full);
}

// A registry of the test's own for the policy values.
class BtRegistry {
public:
    // The old value is copied into a string before the variable is changed, because the pointer
    // from getenv need not survive the change.
    BtRegistry() {
        const char* old = getenv("MHVX_REGISTRY_DIR");
        mHad = old != nullptr;
        mSaved = old ? old : "";
        btkPutEnv("MHVX_REGISTRY_DIR", mDir.path().c_str());
    }
    // The body runs before the members are destroyed, so the variable stops naming the temporary
    // folder before that folder's object goes away.
    ~BtRegistry() {
        if (mHad)
            btkPutEnv("MHVX_REGISTRY_DIR", mSaved.c_str());
        else
            unsetenv("MHVX_REGISTRY_DIR");
    }

private:
    cttest::TempDir mDir;
    // Tells an unset variable from one set to an empty text; mSaved is empty in both cases, and
    // restoring the wrong one would change the environment for later tests.
    bool mHad = false;
    std::string mSaved;
};

TEST(BrowserMethods, FileUrlPrefixesByTable) {
    struct Row {
        const char16_t* text;
        int answer;
        const char16_t* rest;
    } rows[] = {
        {u"file://C:/x", 1, u"C:/x"},
        {u"file://srv/share", 1, u"//srv/share"},
        {u"file://", 1, u"//"},
        {u"FILE://C:/x", 0, u"FILE://C:/x"},
        {u"http://srv", 0, u"http://srv"},
        {u"file:/x", 0, u"file:/x"},
    };
    for (const Row& row : rows) {
        const auto* text = reinterpret_cast<const wchar16*>(row.text);
        EXPECT_EQ(skip_file_url_prefix(&text), row.answer);
        EXPECT_EQ(btText(text), row.rest);
    }
    // Both kinds of null, a null text and a null address of the text, answer 0.
    const wchar16* none = nullptr;
    EXPECT_EQ(skip_file_url_prefix(&none), 0);
    EXPECT_EQ(skip_file_url_prefix(nullptr), 0);
}

TEST(BrowserMethods, RegisteredOnceWithTheIconNamesReplacedEachTime) {
    // The answer is not checked here: another test in the same process may have registered
    // already. From the second call on it must be 0.
    btRegister();
    EXPECT_EQ(btRegister(), 0);  // registered before
    pfa* root = pfa_new_from_name(BROWSER_DRIVES_ROOT);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(pfa_is_dir(root), 1);
    BtTexts t;
    EXPECT_EQ(btInfo(root, t), 0);
    EXPECT_STREQ(t.name, BROWSER_DRIVES_ROOT);
    EXPECT_STREQ(t.icon, "computer");
    // The computer's name, lower-cased.
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // The host name is widened byte by byte, which gives the right text for ASCII names only.
    EXPECT_EQ(btText(t.label), std::u16string(lower.begin(), lower.end()));
    // Through the file layer's dispatch too.
    BtTexts through;
    // The dispatch declares the label and the full name as char and int pointers, so the wide
    // buffers are cast on the way in; the first BtTexts is left alone to keep the two results
    // apart.
    EXPECT_EQ(pfa_get_ui_info(root, root, through.name, reinterpret_cast<char*>(through.label),
                              through.icon, reinterpret_cast<int*>(through.full)),
              0);
    EXPECT_STREQ(through.name, BROWSER_DRIVES_ROOT);
    // Only the first name is given and the rest of the array is filled with null pointers, so
    // until kIcons is registered again only the computer root may be asked for its icon.
    const char* const other[BROWSER_ICON_COUNT] = {"pc"};
    EXPECT_EQ(btRegister(other), 0);
    EXPECT_EQ(btInfo(root, t), 0);
    EXPECT_STREQ(t.icon, "pc");
    // The icon names belong to the whole process, so the usual ones are put back before the test
    // goes on.
    btRegister();
    // A file is no folder: the caller's defaults.
    pfa* file = pfa_new_from_name("C:\\x.txt");
    EXPECT_EQ(btInfo(file, t), 1);
    pfa_dispose(&file);
    pfa_dispose(&root);
    char parent[PFA_TEXT_CAP] = "";
    // Without a handle each location names its own root: the drives root for the file system and
    // two backslashes for the network.
    EXPECT_EQ(pfafs_top_parent_name(nullptr, parent), 0);
    EXPECT_STREQ(parent, BROWSER_DRIVES_ROOT);
    EXPECT_EQ(pfaunc_top_parent_name(nullptr, parent), 0);
    EXPECT_STREQ(parent, "\\\\");
}

// Run alone in a process of its own: no file handle was made before.
TEST(BrowserMethods, DISABLED_RegistrationBeforeTheFirstHandleChild) {
    // btRegister would make a handle first and spoil the condition under test, hence the direct
    // call. In a fresh process this one must answer 1, which the tests sharing a process cannot
    // rely on.
    EXPECT_EQ(pfafs_register_ui_methods(kIcons, nullptr), 1);
    EXPECT_EQ(pfafs_register_ui_methods(kIcons, nullptr), 0);
    pfa* root = pfa_new_from_name(BROWSER_DRIVES_ROOT);
    ASSERT_NE(root, nullptr);
    BtTexts through;
    // The first handle was made after the registration, so this fails if setting up the file layer
    // drops methods registered earlier.
    EXPECT_EQ(pfa_get_ui_info(root, root, through.name, reinterpret_cast<char*>(through.label),
                              through.icon, reinterpret_cast<int*>(through.full)),
              0);
    EXPECT_STREQ(through.name, BROWSER_DRIVES_ROOT);
    EXPECT_STREQ(through.icon, "computer");
    pfa_dispose(&root);
    void** top = nullptr;
    ASSERT_EQ(pfa_get_top_level_folders(&top, 0), 0);
    EXPECT_GT(xar_count(top), 0);
    for (int i = 0; i < xar_count(top); ++i) {
        // The array holds untyped pointers while pfa_dispose wants the address of a typed one, so
        // each handle is copied to a local first. Handles are disposed one by one before the array
        // itself is freed.
        pfa* h = static_cast<pfa*>(top[i]);
        pfa_dispose(&h);
    }
    xar_free(&top);
}

// Starts this same program again through /proc/self/exe with only the child test selected, which
// is how the child gets a process without any file handle. The flag for disabled tests is needed,
// as the filter alone would select the child but not run it.
TEST(BrowserMethods, RegistrationBeforeTheFirstHandleRegistersOnThatCall) {
    std::string out;
    const int rc =
        runChild({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                  "--gtest_filter=BrowserMethods.DISABLED_RegistrationBeforeTheFirstHandleChild"},
                 "", &out);
    EXPECT_EQ(rc, 0) << out;
    // An exit status of 0 is not enough, since a filter that matches nothing also ends with 0; the
    // line proves that exactly one test ran and passed.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Each row makes a drive out of two environment variables, MHVX_DRIVE_ and the letter for its
// folder and the same name with _INFO for its type, media code and label. For N the remote name
// \\srv\share is taken apart: %0w is "share", %1w "srv" and %2w "N", which gives "share on srv
// (N:)".
TEST(BrowserMethods, DrivesByTypeWithLabelsAndIcons) {
    btRegister();
    msgtest::TestCatalogue cat(msgtest::line(MSG_BROWSER_REMOVABLE_DISK, 'L', "Disk (%0w:)") +
                               msgtest::line(MSG_BROWSER_REMOVABLE_MEDIA, 'L', "Media (%0w:)") +
                               msgtest::line(MSG_BROWSER_NET_DRIVE, 'L', "%0w on %1w (%2w:)") +
                               msgtest::line(MSG_BROWSER_NETWORK, 'L', "Whole network"));
    cttest::TempDir dir;
    struct Row {
        char letter;
        const char* info;
        const char16_t* label;
        const char* icon;
    } rows[] = {
        {'M', "type=removable", u"Media (M:)", "removable"},
        {'R', "type=removable;media=2", u"Disk (R:)", "floppy35"},  // a 3.5-inch code
        {'S', "type=removable;media=1", u"Disk (S:)", "floppy"},    // a 5.25-inch code
        {'N', "type=remote;remote=\\\\srv\\share", u"share on srv (N:)", "netdrive"},
        {'O', "type=cdrom;label=DISC", u"DISC (O:)", "cdrom"},
        {'P', "type=ramdisk;label=RAM", u"RAM (P:)", "ramdisk"},
        {'Q', "type=fixed;label=Data", u"Data (Q:)", "fixed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.letter);
        const std::string drive = std::string("MHVX_DRIVE_") + row.letter;
        // Both variables must be set before the handle is made and are removed at the end of the
        // row, so a drive does not show up in later rows or tests.
        btkPutEnv(drive.c_str(), dir.path().c_str());
        btkPutEnv((drive + "_INFO").c_str(), row.info);
        pfa* item = pfa_new_dir_from_name((std::string(1, row.letter) + ":\\").c_str());
        ASSERT_NE(item, nullptr);
        BtTexts t;
        EXPECT_EQ(btInfo(item, t), 0);
        // The name is the lower-cased letter with its colon and without the backslash: "M:\" gives
        // "m:".
        EXPECT_EQ(std::string(t.name), std::string(1, char(std::tolower(row.letter))) + ":");
        EXPECT_EQ(btText(t.label), row.label);
        EXPECT_STREQ(t.icon, row.icon);
        pfa_dispose(&item);
        unsetenv(drive.c_str());
        unsetenv((drive + "_INFO").c_str());
    }
}

// Runs one location's top-level method on an empty array and returns what it added. The method
// gets the address of the local pointer, which is read again afterwards. Only the array is freed
// here; the handles pass to the caller, who must dispose them.
std::vector<pfa*> btTop(void (*add)(void**)) {
    void** list = static_cast<void**>(xar_alloc(0, sizeof(void*), 10));
    add(reinterpret_cast<void**>(&list));
    std::vector<pfa*> out;
    for (int i = 0; i < xar_count(list); ++i)
        out.push_back(static_cast<pfa*>(list[i]));
    xar_free(&list);
    return out;
}

// The filter is a plain function without a data pointer, so the answer it gives has to live in a
// global. A 0 hides the network root.
int gBtFilterAnswer = 1;
int btFilter(int) { return gBtFilterAnswer; }

TEST(BrowserMethods, TheNetworkRootByThePolicyAndTheFilter) {
    btRegister(kIcons, btFilter);
    BtRegistry registry;
    msgtest::TestCatalogue cat(msgtest::line(MSG_BROWSER_NETWORK, 'L', "Whole network"));
    auto uncTop = [](void** list) { pfaunc_top_level_folders(list, nullptr); };
    // The registry is new and empty at this point, so the network root is offered when neither
    // policy value exists.
    std::vector<pfa*> top = btTop(uncTop);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(pfa_is_location_type(top[0], PfaUNC), 1);
    EXPECT_EQ(pfa_get_obj_type(top[0]), PFA_TYPE_DIR);
    BtTexts t;
    EXPECT_EQ(btInfo(top[0], t, true), 0);
    EXPECT_STREQ(t.name, "\\\\");
    EXPECT_EQ(btText(t.label), u"Whole network");
    EXPECT_STREQ(t.icon, "network");
    pfa_dispose(&top[0]);
    const char* explorer = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
    const char* network = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Network";
    struct Row {
        DWORD no_net_hood, no_entire_network;
        int filter;
        // In the first three rows one condition at a time hides the root: NoNetHood,
        // NoEntireNetwork, or a filter answering 0. The last row, with nothing against it, shows
        // the root again.
        size_t offered;
    } rows[] = {{1, 0, 1, 0}, {0, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 1, 1}};
    for (const Row& row : rows) {
        // Both values are written in every row, so nothing carries over; the second row, for
        // example, sets NoNetHood back to 0.
        reg_set_dword(HKEY_CURRENT_USER, explorer, "NoNetHood", row.no_net_hood);
        reg_set_dword(HKEY_CURRENT_USER, network, "NoEntireNetwork", row.no_entire_network);
        gBtFilterAnswer = row.filter;
        top = btTop(uncTop);
        EXPECT_EQ(top.size(), row.offered);
        for (pfa*& h : top)
            pfa_dispose(&h);
    }
    gBtFilterAnswer = 1;
    // The drives root from the file system's top level.
    top = btTop([](void** list) { pfafs_top_level_folders(list, nullptr); });
    ASSERT_EQ(top.size(), 1u);
    char text[PFA_TEXT_CAP] = "";
    pfa_get_full_name(top[0], text);
    EXPECT_STREQ(text, BROWSER_DRIVES_ROOT);
    pfa_dispose(&top[0]);
}

// A request of the result cache without folder lists the locations' top
// level: the drives root and the network root.
TEST(BrowserMethods, TheCachesTopLevelHoldsTheDrivesAndTheNetwork) {
    btRegister();
    // An empty registry keeps policy values of the surrounding environment from hiding the network
    // root.
    BtRegistry registry;
    int count = 0;
    pfa** handles = nullptr;
    char** full = nullptr;
    const int slot =
        kdx_dir_ui_contents(nullptr, 0, nullptr, 0, &count, &handles, &full, nullptr, nullptr);
    ASSERT_GE(slot, 0);
    std::vector<std::string> names;
    // The names are copied into strings while the slot is still held, because the arrays come from
    // the cache and the slot is released at the end.
    for (int i = 0; i < count; ++i)
        names.push_back(full[i]);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"\\\\", BROWSER_DRIVES_ROOT}));
    kdx_dir_ui_release_results(slot);
}

// The three arrays run in parallel: the entry at one index of each describes the same shortcut,
// here a null handle, "network" and the two backslashes.
TEST(BrowserMethods, NetworkShortcut) {
    void** first = static_cast<void**>(xar_alloc(0, sizeof(void*), 10));
    void** second = static_cast<void**>(xar_alloc(0, sizeof(void*), 10));
    char** names = static_cast<char**>(xar_alloc(0, sizeof(char*), 10));
    EXPECT_EQ(pfaunc_browser_shortcuts(nullptr, &first, &second, &names, nullptr), 0);
    ASSERT_EQ(xar_count(first), 1);
    EXPECT_EQ(first[0], nullptr);
    ASSERT_EQ(xar_count(second), 1);
    EXPECT_STREQ(static_cast<char*>(second[0]), "network");
    ASSERT_EQ(xar_count(names), 1);
    EXPECT_STREQ(names[0], "\\\\");
    // The strings are allocated one by one and freeing an array does not free what its entries
    // point to, so they are released first.
    rlsmem(second[0]);
    rlsmem(names[0]);
    xar_free(&first);
    xar_free(&second);
    xar_free(&names);
}

// A null handle gives the error 92. A name that already has its drive and folders succeeds and
// comes back unchanged, with no workspace needed.
TEST(BrowserMethods, NamesWithALocationAreMadeAbsoluteWithoutAWorkspace) {
    EXPECT_EQ(pfa_default_to_workspace(nullptr), 92);
    pfa* named = pfa_new_from_name("C:\\parts\\a.txt");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(pfa_default_to_workspace(named), 0);
    char text[PFA_TEXT_CAP] = "";
    pfa_get_full_name(named, text);
    EXPECT_STREQ(text, "C:\\parts\\a.txt");
    pfa_dispose(&named);
    wchar16 part[PFA_TEXT_CAP] = {};
    // The expected text comes from pfa_get_wname_part instead of a literal, so the test holds the
    // two functions to the same answer.
    EXPECT_EQ(browser_get_wname_part(u"C:\\parts\\a.txt", part), 0);
    wchar16 expected[PFA_TEXT_CAP] = {};
    pfa_get_wname_part(u"C:\\parts\\a.txt", expected);
    EXPECT_EQ(btText(part), btText(expected));
}

TEST(BrowserMethods, ModelFilesResolvedByVersion) {
    cttest::TempDir dir;
    cttest::writeFile(dir.file("plain.txt"), "x");
    cttest::writeFile(dir.file("m.prt.2"), "x");
    cttest::writeFile(dir.file("m.prt.3"), "x");
    auto wide = [](const std::string& text) {
        // One unit for each byte and one for the end is always enough, as UTF-8 never needs fewer
        // bytes than UTF-16 needs units.
        std::vector<wchar16> out(text.size() + 1);
        wcs_from_utf8(out.data(), text.c_str());
        return btText(out.data());
    };
    // Only the end of the answer is compared, because the folder in front of it is a temporary
    // one. An empty ending marks a row without a result, whose output is not looked at.
    struct Row {
        std::string name;
        int answer;
        std::string ends;
    } rows[] = {
        // A file without version on a versioned location is named version 1.
        {dir.file("plain.txt"), BROWSER_FOUND, "plain.txt.1"},
        {dir.file("plain.txt.1"), BROWSER_FOUND, "plain.txt.1"},
        {dir.file("m.prt"), BROWSER_FOUND, "m.prt.3"},  // the newest
        {dir.file("m.prt.2"), BROWSER_FOUND, "m.prt.2"},
        {dir.file("m.prt.5"), BROWSER_NOT_FOUND, ""},
        {dir.file("none.txt"), BROWSER_NOT_FOUND, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::u16string name = wide(row.name);
        wchar16 out[PFA_TEXT_CAP] = {};
        EXPECT_EQ(resolve_model_file_w(reinterpret_cast<const wchar16*>(name.c_str()), -1, 1, out,
                                       nullptr),
                  row.answer);
        if (!row.ends.empty()) {
            const std::u16string text = btText(out);
            const std::u16string ends(row.ends.begin(), row.ends.end());
            ASSERT_GE(text.size(), ends.size());
            EXPECT_EQ(text.substr(text.size() - ends.size()), ends);
        }
    }
    wchar16 out[PFA_TEXT_CAP];
    // A null name answers 0; the buffer is uninitialised here and must not be read.
    EXPECT_EQ(resolve_model_file_w(nullptr, 0, 0, out, nullptr), 0);
}

}  // namespace
