// Binding by name: bind, rebind and call without regard to case, the
// do-nothing function for unbound names and secondary-only entries, cut
// names, the warnings by run mode, the table dump and the name-list relay.

#include "coretools/binding.h"

#include "ct_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cttest::CapturedOutput;

// The two functions return different numbers, so a call through a looked-up pointer shows which of
// them is bound.
intptr_t seven(...) { return 7; }
intptr_t eight(...) { return 8; }

// Names bound here go into the table of the whole process and stay there, so each test that binds
// in that table uses names of its own.
TEST(Binding, BindCallAndRebindWithoutRegardToCase) {
    EXPECT_EQ(kdx_is_bound("Ui_Beep"), 0);
    // Looking up an unbound name gives a function that returns 0, not a null pointer, so the
    // result can be called without a check.
    EXPECT_EQ(kdx_call("ui_beep"), kdx_get_noop_func());
    EXPECT_EQ(kdx_call("ui_beep")(1, 2, 3), 0);
    EXPECT_EQ(kdx_bind("Ui_Beep", seven), 1);
    EXPECT_EQ(kdx_is_bound("UI_BEEP"), 1);
    EXPECT_EQ(kdx_call("ui_beep"), seven);
    EXPECT_EQ(kdx_call("ui_beep")(), 7);
    EXPECT_EQ(kdx_bind("ui_beep", eight), 0);  // the first function stays
    EXPECT_EQ(kdx_call("ui_beep"), seven);
    kdx_func old = nullptr;
    // Unlike kdx_bind, which returns 0 and keeps the first function, a rebind replaces it and
    // hands the old one back.
    EXPECT_EQ(kdx_rebind("UI_beep", eight, &old), 1);
    EXPECT_EQ(old, seven);
    EXPECT_EQ(kdx_call("ui_beep")(), 8);
}

TEST(Binding, LongNamesAreCutAndStillFound) {
    const std::string longName(50, 'x');
    // The names bound and looked up here have 51 characters and differ in the last, which the cut
    // to 39 removes, so both reach the same entry.
    EXPECT_EQ(kdx_bind((longName + "a").c_str(), seven), 1);
    EXPECT_EQ(kdx_call((longName + "b").c_str()), seven);  // the same first 39 characters
    kdx_func* slot = nullptr;
    // The look-up gives the address of the function pointer inside the entry, hence the second
    // dereference below. Index 0 is the primary slot.
    EXPECT_EQ(kdx_lookup_func_slot(*kdx_process_func_table(), longName.c_str(), 0, &slot), 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, seven);
    // The return value tells whether the name was found, not whether the slot exists, so an index
    // past the two slots gives 1 together with a null slot.
    EXPECT_EQ(kdx_lookup_func_slot(*kdx_process_func_table(), longName.c_str(), 2, &slot), 1);
    EXPECT_EQ(slot, nullptr);  // no third slot
}

TEST(Binding, SecondaryOnlyEntryCallsTheDoNothingFunction) {
    int wasBound = -1;
    kdx_func old = seven;
    // Index 1 fills the secondary slot of a new entry. The slot was empty, so wasBound becomes 0
    // and old is overwritten with null.
    EXPECT_EQ(kdx_bind_tool(kdx_process_func_table(), "second", 1, eight, 0, 1, &wasBound, &old),
              1);
    EXPECT_EQ(wasBound, 0);
    EXPECT_EQ(old, nullptr);
    // kdx_is_bound and kdx_call go by the primary slot, so an entry with just a secondary function
    // still counts as unbound.
    EXPECT_EQ(kdx_is_bound("second"), 0);
    EXPECT_EQ(kdx_call("second"), kdx_get_noop_func());
    // The slot is taken and the fifth argument is 0, so the bind is refused; wasBound and old
    // still describe the function that occupies it.
    EXPECT_EQ(kdx_bind_tool(kdx_process_func_table(), "second", 1, seven, 0, 1, &wasBound, &old),
              0);
    EXPECT_EQ(wasBound, 1);
    EXPECT_EQ(old, eight);
    EXPECT_EQ(kdx_bind_tool(kdx_process_func_table(), "absent", 0, seven, 1, 0, &wasBound, nullptr),
              0);  // no creation allowed
    // Slot index 5 is refused even though creation is allowed here.
    EXPECT_EQ(kdx_bind_tool(kdx_process_func_table(), "absent", 5, seven, 1, 1, nullptr, nullptr),
              0);
    EXPECT_EQ(kdx_is_bound("absent"), 0);

    cttest::ReportCapture reports;
    EXPECT_EQ(kdx_bind_tool(nullptr, "x", 0, seven, 1, 1, nullptr, nullptr), 0);
    EXPECT_TRUE(reports.reported("kdx_bind_tool", "NULL p_func_table"));
    EXPECT_EQ(add_func_def_entry(nullptr, "x"), nullptr);
    EXPECT_TRUE(reports.reported("add_func_def_entry", "NULL p_func_table"));
}

TEST(Binding, WarningsByRunMode) {
    CapturedOutput out;
    // Mode 4321 turns the warnings on and mode 0 silences them. The previous mode is put back at
    // the end because it outlives the test.
    const int previous = set_run_mode(4321);
    kdx_call("never_bound");
    EXPECT_EQ(out.take(),
              "W : kdx_call : attempt to use  function \"never_bound\" , which wasn't bound\n");
    // The first bind is silent; the single expected line comes from the second.
    kdx_bind("twice", seven);
    kdx_bind("twice", seven);
    EXPECT_EQ(out.take(),
              "W : kdx_bind : attempt to bind function \"twice\" , which is already bound\n");
    // Rebinding a name that was never bound still binds it, but with a warning.
    kdx_rebind("fresh", seven, nullptr);
    EXPECT_EQ(out.take(), "W : kdx_rebind :  function \"fresh\" , which wasn't bound is rebound\n");
    set_run_mode(0);
    kdx_call("never_bound");
    kdx_bind("twice", seven);
    EXPECT_EQ(out.take(), "");
    set_run_mode(previous);
}

TEST(Binding, BoundTreatsTheDoNothingFunctionAsAbsent) {
    CapturedOutput out;
    const int previous = set_run_mode(4321);
    // kdx_bound looks the name up as kdx_call does, so the warning carries that name, and then
    // turns the do-nothing function into null. The quiet variant below drops just the warning.
    EXPECT_EQ(kdx_bound("bound_helper_unbound"), nullptr);
    EXPECT_EQ(out.take(),
              "W : kdx_call : attempt to use  function \"bound_helper_unbound\" , "
              "which wasn't bound\n");
    EXPECT_EQ(kdx_bound("bound_helper_unbound", kdx_lookup::quiet), nullptr);
    EXPECT_EQ(out.take(), "");
    set_run_mode(previous);

    // Binding the do-nothing function explicitly gives the same null as not binding at all.
    kdx_bind("bound_helper_noop", kdx_get_noop_func());
    EXPECT_EQ(kdx_bound("bound_helper_noop"), nullptr);

    // The object is built before the name is bound and still finds seven, so the look-up happens
    // at first use and not in the constructor.
    static kdx_bound_once once("bound_helper_once");
    kdx_bind("bound_helper_once", seven);
    EXPECT_EQ(once.as<intptr_t (*)(...)>()(), 7);
    kdx_func old = nullptr;
    kdx_rebind("bound_helper_once", eight, &old);
    EXPECT_EQ(once.get(), seven);  // kept from the first look-up
    EXPECT_EQ(kdx_bound("bound_helper_once", kdx_lookup::quiet), eight);
}

TEST(Binding, DumpListsEntriesInNameOrder) {
    func_table* table = nullptr;
    EXPECT_EQ(dump_func_table(nullptr), -1);
    EXPECT_EQ(dump_func_table(&table), 0);
    // A null function still marks its slot as loaded, so the dump shows LOADED at address 0x0. "b"
    // goes in before "A" to show that the listing follows the names and not the order of binding.
    kdx_bind_tool(&table, "b", 0, nullptr, 0, 1, nullptr, nullptr);
    kdx_bind_tool(&table, "A", 1, nullptr, 0, 1, nullptr, nullptr);
    CapturedOutput out;
    EXPECT_EQ(dump_func_table(&table), 2);
    EXPECT_EQ(out.take(),
              "  \"A\" - PRIMARY NOT LOADED at addr 0x0 , SECONDARY LOADED at addr 0x0\n"
              "  \"b\" - PRIMARY LOADED at addr 0x0 , SECONDARY NOT LOADED at addr 0x0\n");
}

// The name-list service stand-in: keeps the relay entries it is given.
std::vector<intptr_t (*)(...)> gRelays;
// Both service functions just record the relay they are given; the test then plays the service by
// calling the recorded relays itself. The add service has an extra leading int that the rename
// service lacks.
intptr_t serviceAdd(int, intptr_t (*relayFn)(...), int, int) {
    gRelays.push_back(relayFn);
    return 0;
}
intptr_t serviceRename(intptr_t (*relayFn)(...), int, int) {
    gRelays.push_back(relayFn);
    return 0;
}

std::vector<std::string> gHeard;
// The five arguments are joined with colons, so one string comparison checks the values and their
// order.
void listener(int key, intptr_t user, intptr_t item, intptr_t value, intptr_t extra) {
    gHeard.push_back(std::to_string(key) + ":" + std::to_string(user) + ":" + std::to_string(item) +
                     ":" + std::to_string(value) + ":" + std::to_string(extra));
}

TEST(Binding, NameListRelayCallsActiveListenersNewestFirst) {
    // Both services must be bound before the first listener is added, because that first addition
    // is what registers the three relays.
    kdx_bind("KdxNameListNotificationAdd", reinterpret_cast<kdx_func>(serviceAdd));
    kdx_bind("KdxNLRenameNotificationAdd", reinterpret_cast<kdx_func>(serviceRename));
    name_list_notification_add(0, listener, 10);
    ASSERT_EQ(gRelays.size(), 3u);
    name_list_notification_add(0, listener, 11);
    name_list_notification_add(2, listener, 12);
    EXPECT_EQ(gRelays.size(), 3u);  // registered once
    // The relays are variadic, so a plain 0 would be passed as an int; typed values keep each
    // argument as wide as an intptr_t.
    const intptr_t z = 0;
    // The first, fourth and fifth arguments reach the listener as item, value and extra: 100, 5
    // and 6. Listener 11 was added after 10 and is called first.
    gRelays[0](intptr_t{100}, z, z, intptr_t{5}, intptr_t{6});
    // This relay serves key 2 and is called with four arguments; its listener gets 0 as extra.
    gRelays[2](intptr_t{200}, z, z, intptr_t{9});
    EXPECT_EQ(gHeard, (std::vector<std::string>{"0:11:100:5:6", "0:10:100:5:6", "2:12:200:9:0"}));
    // The user value is part of the match: removing 10 leaves 11 in place, and a second removal
    // finds nothing and returns 0.
    EXPECT_EQ(name_list_notification_remove(0, listener, 10), 1);
    EXPECT_EQ(name_list_notification_remove(0, listener, 10), 0);
    gHeard.clear();
    gRelays[0](intptr_t{1}, z, z, intptr_t{2}, intptr_t{3});
    EXPECT_EQ(gHeard, (std::vector<std::string>{"0:11:1:2:3"}));
}

}  // namespace
