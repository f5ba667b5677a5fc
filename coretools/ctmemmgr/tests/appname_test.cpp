// The owner-name stack: nothing while disabled, push and pop with the save
// and restore of an empty push, interning of repeated names, the chunk edge,
// overlong names, the printed stack; the application-tracker table's limit
// and the data slots of a manager's tracker record.

#include "coretools/memdebug.h"

#include "coretools/notify.h"

#include "ct_reports.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cttest::ReportCapture;

class OwnerNames : public ::testing::Test {
protected:
    void SetUp() override { mOld = appname_set_enabled(1); }
    void TearDown() override { appname_set_enabled(mOld); }
    static std::vector<std::string> stackOf(btkMemMgr* m) {
        const char** s = appname_get_stack(m);
        return std::vector<std::string>(s, s + xar_count(s));
    }
    int mOld = 0;
};

TEST(OwnerNamesDisabled, PushAndPopChangeNothing) {
    const int old = appname_set_enabled(0);
    btkMemMgr* m = alloc_memmgr(0, -1);
    appname_push(m, "A");
    appname_pop(m);
    EXPECT_EQ(appname_get_stack(m), nullptr);
    void** slot = nullptr;
    EXPECT_EQ(debugmem_get_data_slot(m, 1, 0, &slot), 0);  // no record was made
    EXPECT_EQ(appname_is_enabled(), 0);
    appname_set_enabled(old);
}

TEST_F(OwnerNames, RepeatedNamesAreInternedOnce) {
    btkMemMgr* m = alloc_memmgr(0, -1);
    char a[] = "A";  // an equal name at another address each time
    appname_push(m, "A");
    appname_push(m, "B");
    appname_push(m, a);
    const char** s = appname_get_stack(m);
    ASSERT_EQ(xar_count(s), 3);
    EXPECT_EQ(s[0], s[2]);
    EXPECT_NE(s[2], a);
    EXPECT_STREQ(s[1], "B");
    EXPECT_EQ(s[1], s[0] + 2);  // two names in the chunk, one after the other
}

TEST_F(OwnerNames, EmptyPushSetsTheStackAside) {
    ReportCapture reports;
    btkMemMgr* m = alloc_memmgr(0, -1);
    appname_push(m, "A");
    appname_push(m, "");
    EXPECT_TRUE(stackOf(m).empty());
    appname_push(m, "C");
    appname_pop(m);
    appname_pop(m);  // the empty stack gives way to the saved one
    EXPECT_EQ(stackOf(m), (std::vector<std::string>{"A"}));
    appname_push(m, nullptr);
    appname_pop(m);
    EXPECT_EQ(stackOf(m), (std::vector<std::string>{"A"}));
    appname_pop(m);
    EXPECT_TRUE(stackOf(m).empty());
    reports.take();
    appname_pop(m);
    EXPECT_TRUE(reports.reported("appname_pop", "attempt to pop from empty stack"));
    EXPECT_TRUE(stackOf(m).empty());
}

TEST_F(OwnerNames, ChunkEdge) {
    // The first name leaves `free` bytes in its chunk; a name of free - 1
    // characters still fits there, one more character opens a new chunk.
    const int free = 100;
    const std::string filler(APPNAME_CHUNK_SIZE - free - 1, 'f');
    for (int extra = 0; extra <= 1; ++extra) {
        btkMemMgr* m = alloc_memmgr(0, -1);
        appname_push(m, filler.c_str());
        appname_push(m, std::string(free - 1 + extra, 'n').c_str());
        const char** s = appname_get_stack(m);
        ASSERT_EQ(xar_count(s), 2);
        if (extra == 0) {
            EXPECT_EQ(s[1], s[0] + filler.size() + 1);
        } else {
            EXPECT_NE(s[1], s[0] + filler.size() + 1);
            appname_push(m, "x");  // goes after it in the new chunk
            EXPECT_EQ(appname_get_stack(m)[2], appname_get_stack(m)[1] + free + 1);
        }
    }
}

TEST_F(OwnerNames, OverlongNamesAreRefused) {
    ReportCapture reports;
    btkMemMgr* m = alloc_memmgr(0, -1);
    appname_push(m, std::string(APPNAME_CHUNK_SIZE, 'x').c_str());
    EXPECT_TRUE(stackOf(m).empty());
    EXPECT_NE(reports.take().find("appname_push"), std::string::npos);
    appname_push(m, std::string(APPNAME_CHUNK_SIZE - 1, 'y').c_str());  // fills a chunk
    EXPECT_EQ(stackOf(m).size(), 1u);
}

TEST_F(OwnerNames, PrintsFromTheTopDown) {
    btkMemMgr* m = alloc_memmgr(0, -1);
    appname_push(m, "A");
    appname_push(m, "B");
    testing::internal::CaptureStdout();
    appname_print_stack(m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "! B\n! A\n");

    appname_push(memmgr_for_current_thread(), "T");
    testing::internal::CaptureStdout();
    appname_print_stack(nullptr);  // the calling thread's manager
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "! T\n");
    appname_pop(nullptr);
}

TEST(DebugMem, AppTrackerLimitAndDataSlots) {
    ReportCapture reports;
    const int old = appname_set_enabled(0);
    appname_enable();  // registers the owner-name stack
    EXPECT_EQ(appname_is_enabled(), 1);
    EXPECT_GE(debugmem_app_tracker_count(), 1);
    while (debugmem_app_tracker_count() < DEBUGMEM_MAX_APP_TRACKERS) {
        EXPECT_GE(debugmem_add_app_tracker(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    }
    EXPECT_EQ(debugmem_add_app_tracker(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(
        reports.reported("debugmem_add_app_tracker", "limit of 4 applications already reached"));
    EXPECT_EQ(debugmem_app_tracker_count(), DEBUGMEM_MAX_APP_TRACKERS);
    appname_set_enabled(old);

    // A kind of this test's own, without callbacks: the slot holds a manager.
    const int kind = data_slot_register(nullptr, nullptr, nullptr);
    void** slot = nullptr;
    EXPECT_EQ(debugmem_get_data_slot(nullptr, kind, 1, &slot), 0);
    btkMemMgr* m = alloc_memmgr(0, -1);
    EXPECT_EQ(debugmem_get_data_slot(m, kind, 0, &slot), 0);
    EXPECT_EQ(debugmem_get_data_slot(m, kind, 1, &slot), 1);
    ASSERT_NE(slot, nullptr);
    *slot = m;
    void** again = nullptr;
    EXPECT_EQ(debugmem_get_data_slot(m, kind, 0, &again), 1);
    EXPECT_EQ(again, slot);
}

}  // namespace
