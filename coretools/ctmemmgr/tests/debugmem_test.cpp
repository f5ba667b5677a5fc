// Debug memory tracking: slots of allocations and releases under style 2,
// owners with their requests, the managers' and the owner file, the tracker
// filter, the known-leak replay across two child processes, bad known-leak
// files, the style-0 file's place (never through a link) and contents, the
// pause counter and the commands.

#include "coretools/memdebug.h"

#include "ct_reports.h"

#include "btk/cthread.h"
#include "btk/mem.h"
#include "btk/memdebug.h"

#include "childprocess.h"
#include "tempdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exercises the debug memory tracking from outside, by allocating through a manager or the hooks
// and then comparing slots, messages and written files with exact expectations. The tests under
// style 2 share a fixture with its own manager and a temporary working folder, where the tracking
// writes its files and looks for known leaks. The replay test starts this same program again as a
// child, with a phase in the environment, because the leaks of one run must be read by the next.
// The tests under style 0 point APPDATA at a temporary folder instead. Both fixtures change
// process-wide settings and put the saved ones back at the end.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The newest version of a file the file layer wrote ("name", "name.N").
std::string newestOf(const std::string& folder, const std::string& name) {
    // The plain name counts as version 0 and "name.3" as 3; other files keep -1 and are never
    // chosen. The result is empty when nothing matches, which the callers use to test whether a
    // file was written at all.
    std::string best;
    int bestVersion = -1;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        int version = -1;
        if (file == name)
            version = 0;
        else if (file.rfind(name + ".", 0) == 0)
            version = std::atoi(file.c_str() + name.size() + 1);
        if (version > bestVersion) {
            bestVersion = version;
            best = entry.path().string();
        }
    }
    return best;
}

// Style 2 in a fresh folder, the process taken as single-threaded; the
// tracking is stopped and freed at the end.
class Tracking : public ::testing::Test {
protected:
    // The style is switched before the manager is made, so the manager comes into being under
    // style 2. The current folder changes as well because the tracking files are looked for under
    // relative names.
    void SetUp() override {
        mOldStyle = btkSetMemmgrStyle(2);
        mOldMT = btkSetMTSection(0);
        mOldVerbose = set_memmgr_verbose(1);
        mCwd = fs::current_path();
        fs::current_path(mDir.path());
        mManager = alloc_memmgr(0, -1);
    }
    // Stops and frees the tracking while style 2 is still set, and leaves the temporary folder
    // before mDir is destroyed with the fixture.
    void TearDown() override {
        debugmem_tracking_stop();
        debugmem_tracking_free();
        debugmem_set_filter("");
        debugmem_set_include_manager_owner(0);
        fs::current_path(mCwd);
        set_memmgr_verbose(mOldVerbose);
        btkSetMTSection(mOldMT);
        btkSetMemmgrStyle(mOldStyle);
    }
    // Read afresh on each call, because freeing the tracking and starting it again may leave a
    // different tracker for the same manager.
    void* tracker() const { return *memmgr_debug_info(mManager); }
    // A block of the manager recorded by the hooks under an owner name.
    void* owned(const char* owner, size_t size, unsigned* slot) {
        // The pause keeps memmgr_getmem from recording the block itself; the hook call then
        // records it once, under the chosen owner. The pause has to be left again, since its calls
        // are counted.
        memmgr_debug_pause(mManager, 1);
        void* block = memmgr_getmem(mManager, size);
        memmgr_debug_pause(mManager, 0);
        *slot = debugmem_hooks()->alloc(mManager, tracker(), block, owner);
        return block;
    }
    // The slot was taken by a direct hook call, so it is given back the same way, with the number
    // owned() returned, before the block itself goes.
    void release(void* block, unsigned slot) {
        debugmem_hooks()->release(mManager, tracker(), slot);
        rlsmem(block);
    }
    // Takes the newest version because a test may write the file several times, and a later write
    // can leave the earlier one beside it.
    std::string managerFile() const {
        return newestOf(mDir.path(),
                        "memmgr" + std::to_string(debugmem_tracker_id(mManager)) + ".dat");
    }

    TempDir mDir;
    fs::path mCwd;
    btkMemMgr* mManager = nullptr;
    // Placeholders until SetUp stores the values returned by the setters.
    int mOldStyle = 1, mOldMT = -1, mOldVerbose = 0;
};

TEST_F(Tracking, AllocationsAndReleasesKeepSlots) {
    debugmem_tracking_start();
    ASSERT_EQ(debugmem_tracker_state(mManager), DEBUGMEM_TRACKING);
    EXPECT_GT(debugmem_tracker_id(mManager), 0);
    void* a = memmgr_getmem(mManager, 40);
    void* b = memmgr_getmem(mManager, 24);
    // Slot 0 means that a block is not recorded, so a recorded one must have another number.
    EXPECT_NE(memmgr_debug_slot(a), 0u);
    EXPECT_NE(memmgr_debug_slot(a), memmgr_debug_slot(b));
    EXPECT_EQ(debugmem_live_slots(mManager), 2);

    // A moved block takes a new slot and keeps the old one until released.
    const unsigned before = memmgr_debug_slot(b);
    b = relocmem(b, 4000);
    EXPECT_NE(memmgr_debug_slot(b), before);
    EXPECT_EQ(debugmem_live_slots(mManager), 2);
    char name[DEBUGMEM_OWNER_NAME_MAX + 1] = "";
    // The buffer has one place more than the longest owner name, for the terminating zero. No
    // owner was given for this block, so the manager's own name is expected.
    debugmem_hooks()->ownerName(mManager, tracker(), memmgr_debug_slot(b), name);
    EXPECT_STREQ(name, DEBUGMEM_MANAGER_OWNER);

    // Read while the block still exists; after rlsmem its slot can no longer be asked for.
    const unsigned freedSlot = memmgr_debug_slot(a);
    rlsmem(a);
    rlsmem(b);
    EXPECT_EQ(debugmem_live_slots(mManager), 0);
    // A released slot is taken again first.
    void* c = memmgr_getmem(mManager, 8);
    EXPECT_NE(memmgr_debug_slot(c), 0u);
    EXPECT_EQ(debugmem_live_slots(mManager), 1);
    rlsmem(c);

    // Releasing a slot twice is reported and changes nothing.
    testing::internal::CaptureStderr();
    // c may have taken this very slot, so it had to be released first. The number is then free
    // again, and the hook has to answer 0.
    EXPECT_EQ(debugmem_hooks()->release(mManager, tracker(), freedSlot), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "debugmem_release_slot: slot id " + std::to_string(freedSlot) + " not valid?"),
              std::string::npos);

    // After the stop, allocations are no longer recorded.
    debugmem_command(u"finish");
    EXPECT_EQ(debugmem_tracker_state(mManager), DEBUGMEM_FINISHED);
    void* d = memmgr_getmem(mManager, 8);
    EXPECT_EQ(memmgr_debug_slot(d), 0u);
    rlsmem(d);
}

TEST_F(Tracking, ABlockMovedWhileNotRecordingKeepsItsSlotAtItsNewPlace) {
    debugmem_tracking_start();
    void* a = memmgr_getmem(mManager, 16);
    const unsigned slot = memmgr_debug_slot(a);
    ASSERT_NE(slot, 0u);
    debugmem_tracking_stop();
    // The jump from 16 to 100000 bytes is meant to move the block while the tracking is stopped.
    // The slot must follow it, or the later check would read the old place.
    a = relocmem(a, 100000);
    EXPECT_EQ(memmgr_debug_slot(a), slot);
    EXPECT_EQ(debugmem_live_slots(mManager), 1);
    testing::internal::CaptureStderr();
    checkmem_chain();  // reads every live slot's block: none was given back
    const std::string check = testing::internal::GetCapturedStderr();
    // Only this one block is live, so the total equals its new size; a slot still describing the
    // old block would give 16.
    EXPECT_NE(check.find("Application size of tracked memory: 100000"), std::string::npos) << check;
    // The release has to clear the slot although the tracking is stopped, otherwise the block
    // would stay listed as live.
    rlsmem(a);
    EXPECT_EQ(debugmem_live_slots(mManager), 0);
}

TEST_F(Tracking, ManagerFileListsLiveSlotsByOwnerAndDescendingRequest) {
    debugmem_tracking_start();
    // Requests are numbered per owner from 0: A asks for 20, 40 and 50 as 0, 1 and 2, B for 10 and
    // 30 as 0 and 1. With A's request 1 released, the file lists A's 2 and 0, then B's 1 and 0;
    // the last two columns are request and size.
    unsigned s[6];
    void* blocks[6] = {owned("B", 10, &s[0]), owned("A", 20, &s[1]), owned("B", 30, &s[2]),
                       owned("A", 40, &s[3]), owned("A", 50, &s[4]), owned(nullptr, 60, &s[5])};
    release(blocks[3], s[3]);  // A's request 1
    ASSERT_EQ(debugmem_write_memmgr_files(), 0);
    EXPECT_EQ(readText(managerFile()),
              "A 1 2 50\n"
              "A 1 0 20\n"
              "B 1 1 30\n"
              "B 1 0 10\n");
    // The block without an owner falls to the manager and is left out by default, which is why the
    // first comparison has no line for it.
    debugmem_set_include_manager_owner(1);
    ASSERT_EQ(debugmem_write_memmgr_files(), 0);
    EXPECT_NE(readText(managerFile()).find("~memmgr 1 0 60\n"), std::string::npos);
    for (int i : {0, 1, 2, 4, 5})
        release(blocks[i], s[i]);
}

TEST_F(Tracking, OwnerFileGroupsSlotsAndTheStyle2CopyFollowsIt) {
    debugmem_tracking_start();
    std::vector<std::pair<void*, unsigned>> kept, dropped;
    const size_t sizes[] = {10, 20, 30};
    int k = 0;
    // Ten requests of one owner, of which 4, 7 and 9 stay live with 10, 20 and 30 bytes. The other
    // seven take 1 byte each, so any of them left in the sum would show.
    for (int request = 0; request < 10; ++request) {
        unsigned slot = 0;
        const bool keep = request == 4 || request == 7 || request == 9;
        void* block = owned("A", keep ? sizes[k++] : 1, &slot);
        (keep ? kept : dropped).emplace_back(block, slot);
    }
    for (auto [block, slot] : dropped)
        release(block, slot);
    ASSERT_EQ(debugmem_write_owner_file(), 0);
    // One line for the whole owner: 4 is the lowest live request, 60 the sum of 10, 20 and 30, and
    // 3 the number of live slots.
    EXPECT_EQ(readText(newestOf(mDir.path(), "memowner.dat")), "\nA 4 60 3\n");

    // The style-2 unreleased file is a copy of the owner file, made afresh
    // even where a link stood.
    std::ofstream(mDir / "victim") << "keep\n";
    // The link points at a file with known text. If the write followed it, the text in "victim"
    // would change; the checks below expect the link replaced and its target untouched.
    fs::create_symlink(mDir / "victim", mDir / DEBUGMEM_UNRELEASED_FILE);
    EXPECT_EQ(mem_debug_write_unreleased(), 0);
    EXPECT_FALSE(fs::is_symlink(mDir / DEBUGMEM_UNRELEASED_FILE));
    EXPECT_EQ(readText(mDir / DEBUGMEM_UNRELEASED_FILE), "\nA 4 60 3\n");
    EXPECT_EQ(readText(mDir / "victim"), "keep\n");
    for (auto [block, slot] : kept)
        release(block, slot);
}

// Two passes with the same allocation: first the filter names this manager's id, then the id after
// it. Only the first may add the owner-name stack, the "! module" line, to the owner file.
TEST_F(Tracking, FilterKeepsTrackerDataOnlyForItsId) {
    appname_enable();
    debugmem_tracking_start();
    appname_push(mManager, "module");
    const int id = debugmem_tracker_id(mManager);
    std::string lines[2], owners[2];
    for (int pass = 0; pass < 2; ++pass) {
        debugmem_set_filter(std::to_string(pass == 0 ? id : id + 1).c_str());
        unsigned slot = 0;
        void* block = owned("A", 16, &slot);
        ASSERT_EQ(debugmem_write_memmgr_files(), 0);
        ASSERT_EQ(debugmem_write_owner_file(), 0);
        lines[pass] = readText(managerFile());
        owners[pass] = readText(newestOf(mDir.path(), "memowner.dat"));
        release(block, slot);
    }
    EXPECT_EQ(lines[0], "A 1 0 16\n");
    // The request number has gone from 0 to 1 although the first block was released: releasing a
    // slot does not set the owner's count back.
    EXPECT_EQ(lines[1], "A 1 1 16\n");
    EXPECT_EQ(owners[0], "\nA 0 16 1\n! module\n");
    EXPECT_EQ(owners[1], "\nA 1 16 1\n");
    // Text that is not a number has to give -1, the value for no id.
    debugmem_set_filter("none");
    EXPECT_EQ(debugmem_get_filter(), -1);
    appname_pop(mManager);
    appname_set_enabled(0);
}

TEST_F(Tracking, BadKnownLeakFilesNeverStopTheStart) {
    debugmem_tracking_start();
    // The tracking is started once only to learn the manager's id, which is part of the file name.
    // It is freed again so that each start in the loop reads the file written just before it.
    const int id = debugmem_tracker_id(mManager);
    debugmem_tracking_free();
    ASSERT_EQ(debugmem_tracker_state(mManager), -1);
    const std::string name = "memmgr" + std::to_string(id) + ".dat";
    // Each file, and whether the second allocation of X is found again as
    // a known leak (request 1, 4 bytes).
    const std::vector<std::pair<std::string, bool>> files{
        {"X 1 1 4", true},  // no line end, still read
        {"X 1 -5 4\nX 1 99999999999 4\nX 99999999999 1 4\nX 1 1 -1\nX 1 1 4\n", true},
        {"X 1\nX 1 1 4\n", false},  // a truncated line ends the list
        {std::string(300, 'n') + " 1 1 4\n", false},
        {std::string(2000000, 'x'), false},
        {"\n\n", false},
    };
    for (const auto& [text, replayed] : files) {
        // The stream is a temporary, so the file is closed and complete at the end of this
        // statement, before the start reads it.
        std::ofstream(mDir / name, std::ios::trunc) << text;
        debugmem_tracking_start();
        ASSERT_EQ(debugmem_tracker_state(mManager), DEBUGMEM_TRACKING);
        unsigned s0 = 0, s1 = 0;
        testing::internal::CaptureStderr();
        // Two requests are needed because the entries name request 1: the first allocation of X is
        // request 0, the second is the one that can match.
        void* a = owned("X", 4, &s0);
        void* b = owned("X", 4, &s1);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(s1, 0u);
        // The owner is printed when a known leak is met again, so its presence shows whether the
        // good line was reached. The text is cut to 80 characters as one of the files is 2000000
        // long.
        EXPECT_EQ(said.find("(owner: X)") != std::string::npos, replayed) << text.substr(0, 80);
        release(a, s0);
        release(b, s1);
        // Without this the next pass would go on with the present tracker instead of starting from
        // its own file.
        debugmem_tracking_free();
    }
}

TEST_F(Tracking, LongOwnerNamesAreKeptToTheirLimit) {
    debugmem_tracking_start();
    // 1 << 20 is 1048576 characters. The kept name must be exactly the leading
    // DEBUGMEM_OWNER_NAME_MAX of them, both from the hook and in the file.
    const std::string huge(1 << 20, 'o');
    unsigned slot = 0;
    void* block = owned(huge.c_str(), 8, &slot);
    ASSERT_NE(slot, 0u);
    char name[DEBUGMEM_OWNER_NAME_MAX + 1] = "";
    debugmem_hooks()->ownerName(mManager, tracker(), slot, name);
    EXPECT_EQ(std::string(name), huge.substr(0, DEBUGMEM_OWNER_NAME_MAX));
    ASSERT_EQ(debugmem_write_memmgr_files(), 0);
    EXPECT_EQ(readText(managerFile()), huge.substr(0, DEBUGMEM_OWNER_NAME_MAX) + " 1 0 8\n");
    release(block, slot);
}

TEST_F(Tracking, PauseCounterAndCommands) {
    debugmem_tracking_start();
    // Taken beforehand because the counter belongs to the process and other tests may have raised
    // it; only the increase is checked.
    const int faults = memmgr_fatal_error();
    testing::internal::CaptureStderr();
    memmgr_debug_pause(mManager, 0);  // never entered
    EXPECT_NE(testing::internal::GetCapturedStderr().find("busy counter going negative?"),
              std::string::npos);
    EXPECT_GE(memmgr_fatal_error(), faults + 2);

    // "off" is expected to leave this tracker in the tracking state; it is "f" further down that
    // finishes it.
    debugmem_command(u"off");
    EXPECT_EQ(debugmem_tracker_state(mManager), DEBUGMEM_TRACKING);
    debugmem_command(u"r");
    EXPECT_FALSE(managerFile().empty());
    debugmem_command(u"s");
    EXPECT_FALSE(newestOf(mDir.path(), "memowner.dat").empty());
    testing::internal::CaptureStderr();
    debugmem_command(u"check");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("checks OK"), std::string::npos);
    debugmem_command(u"f");
    EXPECT_EQ(debugmem_tracker_state(mManager), DEBUGMEM_FINISHED);
    // Tracking can be taken up again after it was finished, without freeing it first.
    debugmem_command(u"on");
    EXPECT_EQ(debugmem_tracker_state(mManager), DEBUGMEM_TRACKING);
    EXPECT_EQ(debugmem_tracking_stop(), 2);
}

TEST_F(Tracking, StartWaitsForTheThreadsAndWakesWhenTheyEnd) {
    cttest::ReportCapture reports;
    btkSetMTSection(1);
    // The delay lets the main thread enter the start while the process still counts as
    // multi-threaded. The start then has to wait for the switch to 0; giving up early would leave
    // the report tested for below.
    std::thread ender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        btkSetMTSection(0);
    });
    debugmem_tracking_start();
    ender.join();
    EXPECT_EQ(debugmem_tracker_state(mManager), DEBUGMEM_TRACKING);
    EXPECT_FALSE(
        reports.reported("debugmem_tracking_start", "called with multiple threads active"));
}

// The known-leak replay: the first run leaks request 1 of owner X and
// writes the managers' files; the second run reads them back.
constexpr const char* kPhase = "MHVX_MEMDEBUG_REPLAY_PHASE";

// Does nothing in an ordinary run. As a child it makes three allocations for owner X, requests 0
// to 2, and prints what the parent looks for in its output.
TEST(MemDebugReplayChild, Run) {
    const char* phase = std::getenv(kPhase);
    if (!phase)
        GTEST_SKIP() << "run by KnownLeaksReplayAcrossRuns";
    btkSetMemmgrStyle(2);
    btkSetMTSection(0);
    set_memmgr_verbose(1);
    btkMemMgr* m = alloc_memmgr(0, -1);
    debugmem_tracking_start();
    void* tracker = *memmgr_debug_info(m);
    std::printf("id %d thread %d\n", debugmem_tracker_id(m), debugmem_thread_number());
    // Phase "2b" asks for 48 bytes where the first run recorded 40, so the request matches and the
    // size does not.
    const size_t second = std::string(phase) == "2b" ? 48 : 40;
    void* blocks[3];
    unsigned slots[3];
    for (int i = 0; i < 3; ++i) {
        memmgr_debug_pause(m, 1);
        blocks[i] = memmgr_getmem(m, i == 1 ? second : 40);
        memmgr_debug_pause(m, 0);
        // stdout and stderr end in the same text in the parent. Flushing before and after the hook
        // keeps its messages in their place among the printed lines.
        std::fflush(stdout);
        slots[i] = debugmem_hooks()->alloc(m, tracker, blocks[i], "X");
        std::fflush(stderr);
    }
    // Counts the blocks marked as known leaks: none in phase 1, which has no file to read, and one
    // in the later phases.
    std::printf("marked %d\n", memdebug_visit_marked_blocks(nullptr));
    if (std::string(phase) == "1") {
        // Gives back requests 0 and 2 only, so request 1 is the single leak in the file. Only
        // phase 1 writes, so both later phases read the same list.
        debugmem_hooks()->release(m, tracker, slots[0]);
        debugmem_hooks()->release(m, tracker, slots[2]);
        std::printf("write %d\n", debugmem_write_memmgr_files());
    }
    std::fflush(stdout);
}

TEST(MemDebugReplay, KnownLeaksReplayAcrossRuns) {
    TempDir dir;
    // The running program itself, found through /proc, serves as the child; the filter limits it
    // to the one test.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    auto run = [&](const char* phase) {
        // The child inherits the phase from the environment. It is removed right after the run so
        // that it does not linger in this process.
        setenv(kPhase, phase, 1);
        ChildOptions options;
        // All three runs share this folder; that is how the file of the first one is found by the
        // others.
        options.cwd = dir.path();
        options.stderrToOut = true;
        ChildResult r = runChildProcess({self, "--gtest_filter=MemDebugReplayChild.Run"}, options);
        unsetenv(kPhase);
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    };
    const std::string first = run("1");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(first, found, std::regex("\nid ([0-9]+) thread"))) << first;
    // Holds, for example, "id 7"; substr(3) then cuts off the first three characters and leaves
    // "7" for the file name.
    const std::string id = "id " + found[1].str();
    EXPECT_NE(first.find("thread 1\n"), std::string::npos) << first;
    EXPECT_NE(first.find("marked 0\n"), std::string::npos) << first;
    EXPECT_NE(first.find("write 0\n"), std::string::npos) << first;
    const std::string file = newestOf(dir.path(), "memmgr" + id.substr(3) + ".dat");
    ASSERT_FALSE(file.empty()) << first;
    EXPECT_EQ(readText(file), "X 1 1 40\n");

    const std::string second = run("2");
    // The manager must get the same id in every run, since the file to read back is chosen by it.
    EXPECT_NE(second.find(id + " thread 1\n"), std::string::npos) << second;
    EXPECT_NE(second.find("marked 1\n"), std::string::npos) << second;
    EXPECT_NE(second.find("memory not released: 40 bytes at "), std::string::npos) << second;
    EXPECT_NE(second.find("(owner: X)"), std::string::npos) << second;
    EXPECT_EQ(second.find("Problem reproducing results"), std::string::npos) << second;

    // The block is still marked when its size differs; the mismatch is reported in addition.
    const std::string changed = run("2b");
    EXPECT_NE(changed.find("marked 1\n"), std::string::npos) << changed;
    EXPECT_NE(changed.find("debugmem_check_for_known_leak: Problem reproducing results: X request "
                           "id 1 size doesn't match"),
              std::string::npos)
        << changed;
}

// Style 0: the file of marked blocks in the user's private folder (here
// under APPDATA), owner-only, never written or read through a link.
class Unreleased : public ::testing::Test {
protected:
    // The value of APPDATA is copied before setenv, which may invalidate the pointer from getenv.
    // The flag tells an unset variable from an empty one, so that TearDown can restore either.
    void SetUp() override {
        mOldStyle = btkSetMemmgrStyle(0);
        const char* app = std::getenv("APPDATA");
        mOldAppData = app ? app : "";
        mHadAppData = app != nullptr;
        setenv("APPDATA", mDir.path().c_str(), 1);
        unsetenv("REG_MEM_DEBUG");
    }
    // Ends the file reading first, while the style and the folder are still those of the test.
    void TearDown() override {
        mem_debug_end();
        if (mHadAppData)
            setenv("APPDATA", mOldAppData.c_str(), 1);
        else
            unsetenv("APPDATA");
        btkSetMemmgrStyle(mOldStyle);
    }
    TempDir mDir;
    std::string mOldAppData;
    bool mHadAppData = false;
    int mOldStyle = 1;
};

TEST_F(Unreleased, MarkedBlocksGoToThePrivateFolderNeverThroughALink) {
    char folder[4096];
    // Returns the path with its closing slash, so that a file name can be appended directly, and
    // the folder has to exist afterwards with access for its owner only.
    ASSERT_EQ(debugmem_unreleased_folder(folder, sizeof folder), 0);
    EXPECT_EQ(std::string(folder), mDir.path() + "/mhvx-memdebug/");
    struct stat st {};
    ASSERT_EQ(stat(folder, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    btkMemMgr* m = alloc_memmgr(0, -1);
    void* block = memmgr_getmem(m, 32);
    debug_memory_not_released(32, block, "(test)");
    std::string expected;
    testing::internal::CaptureStdout();
    // The visitor prints the same "manager index" pairs that the file should hold, so the captured
    // text serves as the expected contents. The plus sign turns the lambda into a plain function
    // pointer.
    memdebug_visit_marked_blocks(
        +[](int manager, unsigned index) { std::printf("%d %u\n", manager, index); });
    expected = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(expected.empty());

    const std::string file = std::string(folder) + DEBUGMEM_UNRELEASED_FILE;
    std::ofstream(mDir / "victim") << "keep\n";
    fs::create_symlink(mDir / "victim", file);
    EXPECT_EQ(mem_debug_write_unreleased(), 0);
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(readText(file), expected);
    EXPECT_EQ(readText(mDir / "victim"), "keep\n");
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Readable and writable for the owner only, although the link stood there before.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Read back: the file level says it opened.
    EXPECT_EQ(mem_debug_start(), 0);
    // The result tells whether the file was opened: 2 here, and 1 further down where a link stands
    // in its place. The start returns 0 in both cases.
    EXPECT_EQ(mem_debug_end(), 2);
    // A link in its place is not followed.
    fs::remove(file);
    fs::create_symlink(mDir / "victim", file);
    EXPECT_EQ(mem_debug_start(), 0);
    EXPECT_EQ(mem_debug_end(), 1);
    rlsmem(block);

    // A folder others may write is refused.
    fs::permissions(std::string(folder), fs::perms::all);
    EXPECT_EQ(debugmem_unreleased_folder(folder, sizeof folder), -1);
    EXPECT_NE(mem_debug_write_unreleased(), 0);
}

// The visitors are plain function pointers and cannot capture anything, so the manager, its id and
// the marks found pass through these variables.
btkMemMgr* gWanted = nullptr;
int gWantedId = -1;
std::vector<unsigned> gMarkedOfWanted;

TEST_F(Unreleased, BadIndexPairsMarkThoseAllocationsInTurn) {
    gWanted = alloc_memmgr(0, -1);
    memmgr_visit_all(
        +[](btkMemMgr* m, int id) {
            if (m == gWanted)
                gWantedId = id;
        },
        0);
    // The id starts at -1, so a positive value shows that the visit met the new manager.
    ASSERT_GT(gWantedId, 0);
    char folder[4096];
    ASSERT_EQ(debugmem_unreleased_folder(folder, sizeof folder), 0);
    const std::string file = std::string(folder) + DEBUGMEM_UNRELEASED_FILE;
    // Names allocations 2, 3 and 4 of the new manager, with a broken line before the last. The
    // folder query above has already created the folder.
    std::ofstream(file) << gWantedId << " 2\n" << gWantedId << " 3\nbad\n" << gWantedId << " 4\n";
    // Gives the hand-made file the same owner-only mode that a written one has.
    chmod(file.c_str(), 0600);
    EXPECT_EQ(mem_debug_start(), 0);  // takes the first pair
    std::vector<void*> blocks;
    // Five allocations go past every index in the file, so the missing mark on the fourth comes
    // from the broken line and not from too few blocks.
    for (int i = 0; i < 5; ++i)
        blocks.push_back(memmgr_getmem(gWanted, 8));
    gMarkedOfWanted.clear();
    memdebug_visit_marked_blocks(+[](int manager, unsigned index) {
        // Blocks of other managers may be marked too; only those of this test are collected.
        if (manager == gWantedId)
            gMarkedOfWanted.push_back(index);
    });
    // The third line is not a pair: the list ends there.
    EXPECT_EQ(gMarkedOfWanted, (std::vector<unsigned>{2, 3}));
    EXPECT_EQ(mem_debug_end(), 2);
    for (void* b : blocks)
        rlsmem(b);
    // Under style 1 there is no list to work with, and both calls answer 1. TearDown then restores
    // the style saved in SetUp.
    btkSetMemmgrStyle(1);
    EXPECT_EQ(read_bad_index(), 1);
    EXPECT_EQ(mem_debug_start(), 1);
}

}  // namespace
