// Notification registry: walks that survive a callback removing itself or
// adding another, change counters, ids and their reports; data slots
// copied, fixed up and freed through their callbacks (LSan checks that
// nothing is left).

#include "coretools/notify.h"
#include "coretools/pfa.h"

#include "ct_reports.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cttest::ReportCapture;

// Each callback appends its name and the id it was called with, so one vector comparison checks
// the order of the walk and the ids together. Nothing clears the vector, so a second walk would
// add to the entries of the first.
std::vector<std::string> gCalls;
// The callbacks are given no application key, so they reach it through this global. The walk test
// sets it before it registers anything.
int gApp = -1;
// The channel's events: one the walks use, one nothing registers for.
constexpr int kEvent = CTPFA_EVENT_DIR_CACHE_SWITCH;
constexpr int kUnusedEvent = CTPFA_EVENT_COPIED;
// Stays negative until addsAnother has registered late. From then on it holds the new id, so a
// further call of addsAnother adds nothing.
int gAddedId = -1;

void late(int id, intptr_t data) {
    gCalls.push_back("late" + std::to_string(id) + "/" + std::to_string(data));
}
void first(int id, intptr_t) { gCalls.push_back("first" + std::to_string(id)); }
// Removes by function while the walk stands on this very entry, so the walk must not need the
// entry once the callback has returned.
void removesItself(int id, intptr_t) {
    gCalls.push_back("self" + std::to_string(id));
    kdx_notification_remove(gApp, kEvent, removesItself);
}
// Adds to the event being walked. The new entry goes to the end of the list, where the same walk
// still reaches it.
void addsAnother(int id, intptr_t) {
    gCalls.push_back("adder" + std::to_string(id));
    if (gAddedId < 0)
        gAddedId = kdx_notification_add(gApp, kEvent, late, 42, nullptr);
}
void last(int id, intptr_t) { gCalls.push_back("last" + std::to_string(id)); }

TEST(Notifications, WalkSurvivesRemovalAndAdditionDuringIt) {
    ReportCapture reports;
    gApp = kdx_notification_add_application("walker");
    ASSERT_GE(gApp, 0);
    EXPECT_EQ(kdx_notification_add_application("walker"), -1);
    EXPECT_TRUE(reports.reported("kdx_notification_add_application",
                                 "attempted to duplicate application name walker!"));
    // A name of blanks only counts as no name at all.
    EXPECT_EQ(kdx_notification_add_application(" \t"), -1);
    EXPECT_TRUE(reports.reported("kdx_notification_add_application", "invalid app_name"));

    EXPECT_EQ(kdx_notification_add(gApp, kEvent, first, 0, nullptr), 0);
    EXPECT_EQ(kdx_notification_add(gApp, kEvent, removesItself, 0, nullptr), 1);
    EXPECT_EQ(kdx_notification_add(gApp, kEvent, addsAnother, 0, nullptr), 2);
    EXPECT_EQ(kdx_notification_add(gApp, kEvent, last, 0, nullptr), 3);
    EXPECT_EQ(kdx_notifications_call_all(gApp, kEvent), 0);
    // addsAnother registered late during the walk as id 4, after the ids 0 to 3 given out above,
    // so it is called last and receives its data 42.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"first0", "self1", "adder2", "last3", "late4/42"}));
    EXPECT_EQ(kdx_notification_is_added(gApp, kEvent, removesItself), 0);
    EXPECT_EQ(kdx_notification_is_added(gApp, kEvent, late), 1);

    // Ids are never reused; a removed id is reported.
    kdx_notification_remove_id(gApp, kEvent, 1);
    EXPECT_TRUE(reports.reported("kdx_notification_remove_id", "notify id 1 not found"));
    kdx_notification_remove_id(gApp, kEvent, 4);
    EXPECT_EQ(kdx_notification_is_added(gApp, kEvent, late), 0);
    // Ids 0, 2 and 3 are still registered, and 1 and 4 are used up, so the next one is 5.
    EXPECT_EQ(kdx_notification_add(gApp, kEvent, late, 0, nullptr), 5);

    // A walk whose current entry is removed by someone else goes on after it.
    Kdx_notify_pos pos;
    kdx_notifications_init_loop(gApp, kEvent, &pos);
    kdx_notify_fn fn = nullptr;
    int id = -1;
    intptr_t data = 0;
    ASSERT_EQ(kdx_notifications_get_next(gApp, kEvent, &pos, &fn, &id, &data), 1);
    EXPECT_EQ(id, 0);
    // The walk has just returned id 0 and stands on it. Id 1 removed itself earlier, so the next
    // entry must be id 2.
    kdx_notification_remove_id(gApp, kEvent, 0);
    ASSERT_EQ(kdx_notifications_get_next(gApp, kEvent, &pos, &fn, &id, &data), 1);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(fn, addsAnother);

    // Drops the reports captured so far, so that the checks below see only what the refused calls
    // produce.
    reports.take();
    EXPECT_EQ(kdx_notification_add(gApp, kEvent, nullptr, 0, nullptr), -1);
    EXPECT_TRUE(reports.reported("kdx_notification_add", "invalid NULL function"));
    EXPECT_EQ(kdx_notification_add(gApp + 5, kEvent, first, 0, nullptr), -1);
    EXPECT_TRUE(reports.reported("kdx_notification_add", "invalid application key"));
    kdx_notification_remove(gApp, kUnusedEvent, first);
    EXPECT_TRUE(reports.reported("kdx_notification_remove", "event_id 9 was never defined?"));
    // The event exists but id 0, the only entry for first, was removed above. This gives another
    // report than an event that was never defined.
    kdx_notification_remove(gApp, kEvent, first);
    EXPECT_TRUE(reports.reported("kdx_notification_remove", "failed to find func to remove"));
    // A walk with nothing to return also resets its outputs. Otherwise fn and id would still hold
    // the entry found before.
    EXPECT_EQ(kdx_notifications_get_next(gApp, kUnusedEvent, &pos, &fn, &id, &data), 0);
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(kdx_notifications_get_next(gApp, kEvent, nullptr, &fn, &id, &data), 0);
    EXPECT_TRUE(reports.reported("kdx_notifications_get_next", "missing Kdx_notify_pos"));
}

int gReleased = 0;
// Gets the address of the data, not its value, so it can clear the word after freeing the block.
void releaseData(intptr_t* data) {
    rlsmem(reinterpret_cast<void*>(*data));
    *data = 0;
    ++gReleased;
}

// The registry takes over the block when it is added. The test never frees it itself and only
// counts that the removal called releaseData once.
TEST(Notifications, RemovalReleasesTheData) {
    const int app = kdx_notification_add_application("owner");
    void* block = getmem(16);
    kdx_notification_add(app, 0, first, reinterpret_cast<intptr_t>(block), releaseData);
    kdx_notification_remove(app, 0, first);
    EXPECT_EQ(gReleased, 1);
}

// Data slots: a kind whose data is an allocated int, copied by value and
// fixed up with the target record's address.
void freeInt(intptr_t data) { rlsmem(reinterpret_cast<void*>(data)); }
// Gives the target a block of its own, so that each slot can be freed separately. The added 1
// turns 41 into 42 and proves that the callback made the copy.
void copyInt(intptr_t source, intptr_t* target) {
    auto* copy = static_cast<int*>(getmem(sizeof(int)));
    *copy = *reinterpret_cast<int*>(source) + 1;
    *target = reinterpret_cast<intptr_t>(copy);
}
void fixupRecord(intptr_t, intptr_t* target, void* record) {
    *target = reinterpret_cast<intptr_t>(record);
}

TEST(DataSlots, CopiedFixedUpAndFreedThroughTheirCallbacks) {
    int kind = -1;
    EXPECT_EQ(data_slot_register_once(freeInt, copyInt, nullptr, &kind), 1);
    const int first_kind = kind;
    // kind already holds a registered number and must keep it. With a new kind, registered without
    // callbacks, the int below would never be freed.
    data_slot_register_once(nullptr, nullptr, nullptr, &kind);
    EXPECT_EQ(kind, first_kind);
    const int fixKind = data_slot_register(nullptr, nullptr, fixupRecord);
    const int plainKind = data_slot_register(nullptr, nullptr, nullptr);

    data_slot* empty = nullptr;
    data_slot* none = nullptr;
    data_slots_copy(&empty, &none, nullptr);
    EXPECT_EQ(none, nullptr);

    data_slot* source = nullptr;
    // With a last argument of 0 a missing slot gives null, with 1 it is created. The list head is
    // passed by address because the first slot changes it.
    EXPECT_EQ(data_slot_get(&source, kind, 0), nullptr);
    intptr_t* word = data_slot_get(&source, kind, 1);
    ASSERT_NE(word, nullptr);
    auto* value = static_cast<int*>(getmem(sizeof(int)));
    *value = 41;
    *word = reinterpret_cast<intptr_t>(value);
    *data_slot_get(&source, fixKind, 1) = 7;
    *data_slot_get(&source, plainKind, 1) = 9;

    data_slot* target = nullptr;
    int record = 0;
    data_slots_copy(&source, &target, &record);
    EXPECT_EQ(*reinterpret_cast<int*>(*data_slot_get(&target, kind, 0)), 42);
    // fixKind has no copy callback; its fixup alone is enough to carry the slot over, and the 7 is
    // replaced.
    EXPECT_EQ(*data_slot_get(&target, fixKind, 0), reinterpret_cast<intptr_t>(&record));
    EXPECT_EQ(data_slot_get(&target, plainKind, 0), nullptr);  // not carried over

    data_slot_free(&source, kind);
    EXPECT_EQ(data_slot_get(&source, kind, 0), nullptr);
    data_slot_free(&source, kind);  // missing: nothing
    EXPECT_EQ(data_slots_free_all(&source), 0);
    EXPECT_EQ(source, nullptr);
    // The 42 is released through freeInt. The record's address is merely dropped, since fixKind
    // has no free callback and the record lives on the stack.
    data_slots_free_all(&target);
    EXPECT_EQ(target, nullptr);
}

}  // namespace
