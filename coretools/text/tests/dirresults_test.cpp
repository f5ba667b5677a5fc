// The directory browser's result cache: equal requests share a slot and its
// references, a folder dropped by the directory cache is listed again,
// releases below zero and re-entry are refused, the entries' texts are made
// once on demand, hidden entries stay out unless shown, and two threads
// asking at once each get a slot or the refusal.

#include "coretools/dirresults.h"

#include "coretools/appmode.h"
#include "coretools/folderbrowse.h"
#include "coretools/notify.h"
#include "coretools/pfa.h"
#include "coretools/procs.h"
#include "coretools/text.h"

#include "btk/cthread.h"
#include "btk/env.h"

// Called after each change of the registry value in the hidden-entries test, so that the next
// listing goes by the new value.
void ctreg_display_hidden_reset();  // the file layer's own, for tests

#include "ct_reports.h"
#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// A missing text becomes "<null>", so it fails a comparison with a readable message instead of
// being read through a null pointer.
std::u16string rcText(const wchar16* text) {
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"<null>";
}

// The folder's time set far back, so the directory cache trusts its listing.
void rcAge(const std::string& path) {
    // Creating an entry moves the folder's time forward again, so this has to come after the last
    // file is written. Both the access and the modification time are set.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 1600000000;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The directory cache lets go of the folder's listing.
void rcDrop(const pfa* folder) {
    // The directory cache is told by text and not by handle, so the folder's location string is
    // made first. The folder must still be alive here.
    char text[PFA_TEXT_CAP] = "";
    ASSERT_EQ(pfa_get_location_string(folder, text, nullptr), 0);
    pfa_dir_cache_invalidate_text(text);
}

// The names are sorted, so the comparisons do not depend on the order of the listing. Only name
// and extension are asked for, which is why "c.prt.3" appears as "c.prt".
std::vector<std::string> rcNames(int count, pfa** handles) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        char text[PFA_TEXT_CAP] = "";
        pfa_get_file_name(handles[i], PFA_PART_NAME | PFA_PART_EXT, text);
        out.push_back(text);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class ResultCache : public testing::Test {
protected:
    // The mode is remembered before it is changed, so that TearDown can restore it for other
    // tests.
    void SetUp() override {
        mMode = get_nt_directory_caching();
        set_nt_directory_caching(0);
        set_nt_directory_caching(2);
        mRoot = mDir.path() + "/parts";
        std::filesystem::create_directories(mRoot + "/sub");
        for (const char* name : {"a.prt", "b.asm", "c.prt.3"})
            cttest::writeFile(mRoot + "/" + name, "x");
        rcAge(mRoot);
        // Folders on a drive: the directory cache keeps their listings.
        std::string name = "C:" + mRoot + "/";
        // The path gets a drive and backslashes, so "/tmp/x/parts/" becomes "C:\tmp\x\parts\". The
        // closing separator is kept. The fixture owns the handle made from it.
        std::replace(name.begin(), name.end(), '/', '\\');
        mFolder = pfa_new_dir_from_name(name.c_str());
        ASSERT_NE(mFolder, nullptr);
    }
    // The listing is dropped while the folder handle still exists, since rcDrop reads it. The icon
    // callback is cleared because it would otherwise stay set after the test that chose it.
    void TearDown() override {
        rcDrop(mFolder);
        pfa_dispose(&mFolder);
        dir_ui_set_icon_callback(nullptr);
        set_nt_directory_caching(0);
        set_nt_directory_caching(mMode);
    }
    // Each call that answers a slot adds a reference, and the caller has to give it back with
    // kdx_dir_ui_release_results. A negative answer holds none.
    int entries(const wchar16* filter = nullptr, int mode = 0, int* count = nullptr,
                pfa*** handles = nullptr) {
        return kdx_dir_ui_entries(mFolder, MENU_SCAN_FILES | MENU_SCAN_DIRS | MENU_SCAN_SORT,
                                  filter, mode, 0, count, handles);
    }
    cttest::TempDir mDir;
    std::string mRoot;
    pfa* mFolder = nullptr;
    int mMode = 2;
};

TEST_F(ResultCache, EqualRequestsShareASlotWhileTheFolderIsCached) {
    int count = 0;
    pfa** handles = nullptr;
    const int slot = entries(nullptr, 0, &count, &handles);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(rcNames(count, handles),
              (std::vector<std::string>{"a.prt", "b.asm", "c.prt", "sub"}));
    EXPECT_EQ(kdx_dir_ui_contents_valid(slot), 1);
    EXPECT_EQ(pdui_slot_references(slot), 1);
    int again_count = 0;
    pfa** again = nullptr;
    // The second ask gets the very same handle array and not a copy, so the handles belong to the
    // slot and may be used only while a reference is held.
    EXPECT_EQ(entries(nullptr, 0, &again_count, &again), slot);
    EXPECT_EQ(again, handles);
    EXPECT_EQ(again_count, count);
    EXPECT_EQ(pdui_slot_references(slot), 2);
    // Another filter or mode is another request.
    const int filtered = entries(u"*.prt");
    EXPECT_NE(filtered, slot);
    const int versions = entries(nullptr, DIR_UI_SHOW_VERSIONS);
    EXPECT_NE(versions, slot);
    EXPECT_NE(versions, filtered);
    // Two asks need two releases. At zero the slot keeps its contents, and the next equal request
    // finds it again without a new listing.
    kdx_dir_ui_release_results(slot);
    kdx_dir_ui_release_results(slot);
    EXPECT_EQ(pdui_slot_references(slot), 0);
    EXPECT_EQ(pdui_slot_is_free(slot), 0);  // kept while valid
    EXPECT_EQ(entries(), slot);
    kdx_dir_ui_release_results(slot);
    kdx_dir_ui_release_results(filtered);
    kdx_dir_ui_release_results(versions);
}

TEST_F(ResultCache, AFolderTheDirectoryCacheDropsIsListedAgain) {
    const int slot = entries();
    ASSERT_GE(slot, 0);
    kdx_dir_ui_release_results(slot);
    // The order matters: write the file, set the folder's time back, then drop the listing. Only
    // the drop makes the slot invalid.
    cttest::writeFile(mRoot + "/d.prt", "x");
    rcAge(mRoot);
    rcDrop(mFolder);
    EXPECT_EQ(kdx_dir_ui_contents_valid(slot), 0);
    EXPECT_EQ(pdui_slot_is_free(slot), 1);  // unused and invalid: cleaned
    int count = 0;
    pfa** handles = nullptr;
    // The new listing may land in any slot, so the test compares the names and not the slot
    // numbers.
    const int fresh = entries(nullptr, 0, &count, &handles);
    ASSERT_GE(fresh, 0);
    EXPECT_EQ(rcNames(count, handles),
              (std::vector<std::string>{"a.prt", "b.asm", "c.prt", "d.prt", "sub"}));
    EXPECT_EQ(kdx_dir_ui_contents_valid(fresh), 1);
    // A slot still in use when its folder goes is cleaned at its last
    // release.
    rcDrop(mFolder);
    EXPECT_EQ(pdui_slot_is_free(fresh), 0);
    EXPECT_EQ(pdui_slot_references(fresh), 1);
    kdx_dir_ui_release_results(fresh);
    EXPECT_EQ(pdui_slot_is_free(fresh), 1);
}

TEST_F(ResultCache, ReleasingBelowZeroAndOutOfRangeChangesNothing) {
    cttest::ReportCapture reports;
    const int slot = entries();
    ASSERT_GE(slot, 0);
    kdx_dir_ui_release_results(slot);
    // Earlier reports are discarded, so the one looked for below must come from the second
    // release.
    reports.take();
    kdx_dir_ui_release_results(slot);
    EXPECT_TRUE(
        reports.reported("kdx_dir_ui_release_results", "attempt to reduce references below 0"));
    EXPECT_EQ(pdui_slot_references(slot), 0);
    EXPECT_EQ(kdx_dir_ui_contents_valid(slot), 1);
    // Numbers outside the table are ignored by the release, count as invalid, and have -1
    // references. The loop in ARefusedRequestForTextsKeepsNoReference relies on that -1 to find
    // the end of the table.
    kdx_dir_ui_release_results(-1);
    kdx_dir_ui_release_results(1 << 20);
    EXPECT_EQ(kdx_dir_ui_contents_valid(1 << 20), 0);
    EXPECT_EQ(pdui_slot_references(1 << 20), -1);
}

std::atomic<int> gRcNested{0};
void rcIconOf(int type, char* out) { std::strcpy(out, type == MENU_TYPE_DIR ? "folder" : "file"); }
// Asks the cache for entries from inside its own callback and keeps the answer in gRcNested, since
// the callback itself returns nothing. The out text is still filled in for the caller.
void rcReenteringIcon(int, char* out) {
    gRcNested = kdx_dir_ui_entries(nullptr, 0, nullptr, 0, 0, nullptr, nullptr);
    std::strcpy(out, "x");
}

TEST_F(ResultCache, TextsAreMadeOnceOnDemand) {
    dir_ui_set_icon_callback(rcIconOf);
    int count = 0;
    pfa** handles = nullptr;
    char** full = nullptr;
    wchar16** display = nullptr;
    char** icons = nullptr;
    // Versions are shown in this request, so the display text of the third file is "c.prt.3" and
    // not "c.prt".
    const int slot =
        kdx_dir_ui_contents(mFolder, MENU_SCAN_FILES | MENU_SCAN_DIRS | MENU_SCAN_SORT, nullptr,
                            DIR_UI_SHOW_VERSIONS, &count, &handles, &full, &display, &icons);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(count, 4);
    std::vector<std::u16string> shown;
    for (int i = 0; i < count; ++i) {
        shown.push_back(rcText(display[i]));
        // A folder whose location describes it shows the location's texts.
        alignas(8) wchar16 own[4][PFA_TEXT_CAP] = {};
        // The four buffers receive the location's full name, display text, icon and a number. An
        // answer of 0 means that the location describes the folder, and then the slot's texts must
        // be these and not the ones built from the name.
        if (pfa_is_dir(handles[i]) &&
            pfa_get_ui_info(handles[i], handles[i], reinterpret_cast<char*>(own[0]),
                            reinterpret_cast<char*>(own[1]), reinterpret_cast<char*>(own[2]),
                            reinterpret_cast<int*>(own[3])) == 0) {
            EXPECT_STREQ(full[i], reinterpret_cast<const char*>(own[0]));
            EXPECT_STREQ(icons[i], reinterpret_cast<const char*>(own[2]));
            continue;
        }
        char expected[PFA_TEXT_CAP] = "";
        ASSERT_EQ(pfa_get_full_name(handles[i], expected), 0);
        // Full names are given in lower case, so the expected one is lowered before the
        // comparison.
        std::string lower = expected;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_EQ(std::string(full[i]), lower);
        EXPECT_STREQ(icons[i], pfa_is_dir(handles[i]) ? "folder" : "file");
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"a.prt", u"b.asm", u"c.prt.3", u"sub"}));
    // The second ask answers the same texts, made before.
    dir_ui_set_icon_callback(rcReenteringIcon);
    char** again = nullptr;
    EXPECT_EQ(
        kdx_dir_ui_contents(mFolder, MENU_SCAN_FILES | MENU_SCAN_DIRS | MENU_SCAN_SORT, nullptr,
                            DIR_UI_SHOW_VERSIONS, nullptr, nullptr, nullptr, nullptr, &again),
        slot);
    EXPECT_EQ(again, icons);
    kdx_dir_ui_release_results(slot);
    kdx_dir_ui_release_results(slot);
}

TEST_F(ResultCache, ACallbackDuringTheTextsIsRefused) {
    cttest::ReportCapture reports;
    dir_ui_set_icon_callback(rcReenteringIcon);
    // Cleared first, so that the refusal seen below comes from this run. Icons are the only texts
    // asked for, and asking for them is what brings the callback in.
    gRcNested = 0;
    char** icons = nullptr;
    const int slot = kdx_dir_ui_contents(mFolder, MENU_SCAN_FILES, nullptr, 0, nullptr, nullptr,
                                         nullptr, nullptr, &icons);
    // Only the nested request is refused; the outer one still gets its slot, and the depth has to
    // be back at zero afterwards.
    ASSERT_GE(slot, 0);
    EXPECT_EQ(gRcNested.load(), DIR_UI_REFUSED);
    EXPECT_TRUE(reports.reported("kdx_dir_ui_entries", "recursion not allowed"));
    EXPECT_EQ(dir_ui_recursion_depth(), 0);
    kdx_dir_ui_release_results(slot);
}

TEST_F(ResultCache, HiddenEntriesStayOutUnlessShown) {
    cttest::writeFile(mRoot + "/.hidden.prt", "x");
    rcAge(mRoot);
    rcDrop(mFolder);
    cttest::TempDir registry;
    const char* old = getenv("MHVX_REGISTRY_DIR");
    // The value is copied at once, because changing the environment can make the pointer from
    // getenv invalid.
    const std::string saved = old ? old : "";
    btkPutEnv("MHVX_REGISTRY_DIR", registry.path().c_str());
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
    struct Row {
        DWORD value;
        bool listed;
    } rows[] = {{1, true}, {2, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        reg_set_dword(HKEY_CURRENT_USER, key, "Hidden", row.value);
        // The remembered setting is cleared after the registry is written and before the listing,
        // or the second row could still see the first row's value.
        ctreg_display_hidden_reset();
        int count = 0;
        pfa** handles = nullptr;
        const int slot = entries(nullptr, 0, &count, &handles);
        ASSERT_GE(slot, 0);
        const auto names = rcNames(count, handles);
        EXPECT_EQ(std::count(names.begin(), names.end(), ".hidden.prt"), row.listed ? 1 : 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "a.prt"), 1);
        kdx_dir_ui_release_results(slot);
        // Without the drop, the second row would ask an equal request and get the slot listed
        // under the first row's setting.
        rcDrop(mFolder);
    }
    ctreg_display_hidden_reset();
    // A variable that was not set before is removed and not set to an empty text, which is a
    // different state.
    if (old)
        btkPutEnv("MHVX_REGISTRY_DIR", saved.c_str());
    else
        unsetenv("MHVX_REGISTRY_DIR");
}

// Two threads asking at once: each answer is a slot with the folder's
// entries, or the refusal while the other one scans.
TEST_F(ResultCache, TwoThreadsEachGetASlotOrTheRefusal) {
    cttest::ReportCapture reports;
    std::atomic<int> served{0}, refused{0}, wrong{0};
    auto ask = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            int count = 0;
            pfa** handles = nullptr;
            // Every third round asks with a filter, so the threads work on two different requests
            // and not on one shared slot only.
            const int slot = entries(i % 3 == 0 ? u"*.prt" : nullptr, 0, &count, &handles);
            // A refusal carries no reference, so there is nothing to release.
            if (slot == DIR_UI_REFUSED) {
                ++refused;
                continue;
            }
            ++served;
            if (slot < 0 || count < 2 || !handles)
                ++wrong;
            // Every seventh round the folder is dropped while this thread still holds the slot,
            // which forces a new listing and leaves the cleaning to the last release.
            if (i % 7 == 0)
                rcDrop(mFolder);
            kdx_dir_ui_release_results(slot);
        }
    };
    // Threads run inside the multi-threaded section, where the directory
    // cache locks too.
    const int forced = btkSetMTSection(1);
    std::thread first(ask, 200);
    std::thread second(ask, 200);
    first.join();
    second.join();
    btkSetMTSection(forced);
    EXPECT_EQ(wrong.load(), 0);
    // Two threads of 200 rounds give 400 answers, and each must be either served or refused. How
    // many are refused depends on timing, so only the sum is fixed.
    EXPECT_EQ(served.load() + refused.load(), 400);
    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(dir_ui_recursion_depth(), 0);
}

// Two threads asking for the texts of three folders while a third changes
// them: a refused request keeps no reference, so once every answer is
// released no slot is referenced.
TEST_F(ResultCache, ARefusedRequestForTextsKeepsNoReference) {
    cttest::ReportCapture reports;
    std::vector<pfa*> folders;
    for (const char* sub : {"one", "two", "three"}) {
        const std::string path = mRoot + "/" + sub;
        std::filesystem::create_directories(path);
        for (int i = 0; i < 3; ++i)
            cttest::writeFile(path + "/f" + std::to_string(i) + ".prt", "x");
        std::string name = "C:" + path + "/";
        std::replace(name.begin(), name.end(), '/', '\\');
        folders.push_back(pfa_new_dir_from_name(name.c_str()));
        ASSERT_NE(folders.back(), nullptr);
    }
    std::atomic<bool> done{false};
    std::atomic<int> refused{0}, wrong{0};
    auto ask = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            int count = 0;
            pfa** handles = nullptr;
            char** full = nullptr;
            wchar16** display = nullptr;
            const int slot =
                kdx_dir_ui_contents(folders[size_t(i % 3)], MENU_SCAN_FILES | MENU_SCAN_SORT,
                                    nullptr, 0, &count, &handles, &full, &display, nullptr);
            if (slot == DIR_UI_REFUSED) {
                ++refused;
                // A refused request must also leave its outputs empty, with count 0 and no
                // handles.
                if (count != 0 || handles)
                    ++wrong;
                continue;
            }
            kdx_dir_ui_release_results(slot);
        }
    };
    auto change = [&] {
        // Runs until the askers are finished, dropping the three folders in turn, so slots lose
        // their folder while their texts are being made.
        for (int i = 0; !done.load(); ++i)
            rcDrop(folders[size_t(i % 3)]);
    };
    const int forced = btkSetMTSection(1);
    std::thread changer(change);
    std::vector<std::thread> askers;
    // Six threads of 1500 rounds each make 9000 requests over the three folders.
    for (int i = 0; i < 6; ++i)
        askers.emplace_back(ask, 1500);
    for (std::thread& t : askers)
        t.join();
    // The flag is set after the askers have ended and before the changer is joined; without it the
    // changer would never stop and the join would wait forever.
    done = true;
    changer.join();
    btkSetMTSection(forced);
    EXPECT_EQ(wrong.load(), 0);
    int referenced = 0;
    // Goes through the table from slot 0 until the answer is negative, which marks the first
    // number outside it.
    for (int slot = 0; pdui_slot_references(slot) >= 0; ++slot)
        referenced += pdui_slot_references(slot) > 0 ? 1 : 0;
    EXPECT_EQ(referenced, 0) << refused.load() << " refused";
    EXPECT_EQ(dir_ui_recursion_depth(), 0);
    // The loop works on a copy of each pointer, so the ones in the vector are stale after this and
    // must not be used again.
    for (pfa* folder : folders) {
        rcDrop(folder);
        pfa_dispose(&folder);
    }
}

}  // namespace

namespace {

std::vector<std::string> gRcTold;
// Records each call as "data:folder:arg", as in "1:parts:7", and answers 1 so that the next
// handler is called too.
int rcHandlerGoesOn(int, intptr_t data, const pfa* dir, int arg) {
    char text[PFA_TEXT_CAP] = "";
    pfa_get_file_name(dir, PFA_PART_NAME | PFA_PART_EXT, text);
    gRcTold.push_back(std::to_string(data) + ":" + text + ":" + std::to_string(arg));
    return 1;
}
// Records the call through the other handler and then answers 0, which ends the round.
int rcHandlerStops(int id, intptr_t data, const pfa* dir, int arg) {
    rcHandlerGoesOn(id, data, dir, arg);
    return 0;
}

TEST_F(ResultCache, FolderChangesAreToldToTheHandlersInOrderUntilOneAnswersZero) {
    EXPECT_EQ(fileutils_notify(5, nullptr), 1);
    EXPECT_EQ(fileutils_notify(5, mFolder), 1);  // no handlers
    const int app = fileutils_notify_application();
    ASSERT_GE(app, 0);
    // The registry takes one general function type, so the handler goes through void* to fit it.
    // It has to be called with its own type again, since a call through any other is undefined.
    auto as_notify = [](fileutils_handler_fn fn) {
        return reinterpret_cast<kdx_notify_fn>(reinterpret_cast<void*>(fn));
    };
    kdx_notification_add(app, FILEUTILS_EVENT_FOLDER, as_notify(rcHandlerGoesOn), 1, nullptr);
    kdx_notification_add(app, FILEUTILS_EVENT_FOLDER, as_notify(rcHandlerStops), 2, nullptr);
    gRcTold.clear();
    pfa* file = pfa_new_from_name_rel(mFolder, "a.prt");
    EXPECT_EQ(fileutils_notify(7, file), 0);
    // A file is told as its folder; the handler after the one answering 0
    // is not called (the first one is called once only).
    EXPECT_EQ(gRcTold, (std::vector<std::string>{"1:parts:7", "2:parts:7"}));
    // With the stopping handler gone, the round runs to its end and answers 1. Both handlers are
    // removed by the end of the test, so later ones start without them.
    kdx_notification_remove(app, FILEUTILS_EVENT_FOLDER, as_notify(rcHandlerStops));
    gRcTold.clear();
    EXPECT_EQ(fileutils_notify(3, mFolder), 1);
    EXPECT_EQ(gRcTold, (std::vector<std::string>{"1:parts:3"}));
    kdx_notification_remove(app, FILEUTILS_EVENT_FOLDER, as_notify(rcHandlerGoesOn));
    pfa_dispose(&file);
}

TEST_F(ResultCache, TheDumpListsEverySlotAndTheIndex) {
    cttest::ReportCapture output;
    const int slot = entries();
    ASSERT_GE(slot, 0);
    // Anything captured so far is discarded, so the text checked below is the dump alone.
    output.take();
    EXPECT_EQ(pdui_dump_all(), 0);
    const std::string text = output.take();
    EXPECT_NE(text.find("scan results:\n"), std::string::npos) << text;
    char row[32];
    // The slot number has at least two digits, so slot 3 gives "03: 1 refs to ". The count is 1
    // because the reference from the ask above is still held.
    std::snprintf(row, sizeof row, "%02d: 1 refs to ", slot);
    EXPECT_NE(text.find(row), std::string::npos) << text;
    EXPECT_NE(text.find("[ valid ]"), std::string::npos) << text;
    EXPECT_NE(text.find("index:\n"), std::string::npos) << text;
    kdx_dir_ui_release_results(slot);
}

}  // namespace
