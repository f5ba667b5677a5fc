// The action queue: growth past 256 in both directions keeps the order,
// saving and restoring, filtering, listeners' vetoes and the rank table.

#include "coretools/actionqueue.h"

#include "btk/xar.h"

#include "ct_reports.h"
#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Drives the queue with callbacks that only record: execute appends to ran(), discard to
// discarded(), and the tests compare those lists, the return values and the captured reports with
// the expected ones. kind() registers the pair as an action type, which enqueueing and inserting
// need first. values() reads the order by emptying the queue into a saved list and putting it
// back. The recorders and gVetoes are process-wide and not reset between tests, so their exact
// contents hold because each test body runs in a fresh process.
std::vector<std::pair<int, int>>& ran() {
    static std::vector<std::pair<int, int>> r;
    return r;
}
std::vector<std::pair<int, int>>& discarded() {
    static std::vector<std::pair<int, int>> d;
    return d;
}
// The added 1000 keeps a run's result apart from the 0 that aq_execute_next gives for an empty
// queue or a veto: value 0 comes back as 1000 and -5 as 995.
int execute(int type, int value) {
    ran().emplace_back(type, value);
    return value + 1000;
}
void discard(int type, int value) { discarded().emplace_back(type, value); }

int kind(const char* name = "kind") { return aq_register_action(name, execute, discard); }

// The queue's values, front to back, taken by saving and restoring.
std::vector<int> values() {
    aq_action* list = nullptr;
    EXPECT_EQ(aq_save_queue(&list), 1);
    std::vector<int> out;
    for (int i = 0; i < xar_count(list); ++i)
        out.push_back(list[i].value);
    // The save left the queue empty, so the list goes back in its old order with nothing behind
    // it; a restore that succeeds takes the list, which is not touched afterwards.
    aq_restore_queue(list);
    return out;
}

// The upper bound is left out: range(0, 257) gives 0 to 256.
std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

// Each test of ActionQueue runs in a process of its own: what it checks happens
// once per process.
TEST(ActionQueue, EnqueueAndInsertRunInOrder) {
    cttest::inFreshProcess([&] {
        const int k = kind();
        EXPECT_EQ(aq_count(), 0);
        EXPECT_EQ(aq_front_type(), -1);
        EXPECT_EQ(aq_insert_action(k, 1), 1);  // an empty queue: at the head
        EXPECT_EQ(aq_enqueue_action(k, 2), 1);
        EXPECT_EQ(aq_insert_action(k, 0), 1);
        EXPECT_EQ(values(), (std::vector<int>{0, 1, 2}));
        int type = -1;
        int value = -1;
        // Peeking leaves the action queued, so the run below still gets value 0 and returns 1000.
        EXPECT_EQ(aq_peek_action(&type, &value), 1);
        EXPECT_EQ(type, k);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(aq_contains(k), 1);
        EXPECT_EQ(aq_contains(k + 1), 0);
        EXPECT_EQ(aq_execute_next(), 1000);
        EXPECT_EQ(aq_discard_next(), 1);
        EXPECT_EQ(discarded(), (std::vector<std::pair<int, int>>{{k, 1}}));
        EXPECT_EQ(aq_execute_next(), 1002);
        EXPECT_EQ(ran(), (std::vector<std::pair<int, int>>{{k, 0}, {k, 2}}));
        EXPECT_EQ(aq_execute_next(), 0);
        EXPECT_EQ(aq_discard_next(), 0);
        EXPECT_EQ(aq_peek_action(nullptr, nullptr), 0);
    });
}

TEST(ActionQueue, InvalidTypesAreRefused) {
    cttest::inFreshProcess([&] {
        cttest::ReportCapture reports;
        EXPECT_EQ(aq_enqueue_action(0, 1), 0);  // nothing registered
        EXPECT_TRUE(reports.reported("aq_enqueue_action", "Invalid action type, 0"));
        // Types count from 0: this registration hands out the number refused just above, so k + 1
        // is the 1 named in the next report.
        const int k = kind();
        EXPECT_EQ(aq_insert_action(k + 1, 1), 0);
        EXPECT_TRUE(reports.reported("aq_insert_action", "Invalid action type, 1"));
        EXPECT_EQ(aq_enqueue_action(-1, 1), 0);
        EXPECT_EQ(aq_set_action_func(k + 1, execute), nullptr);
        // For a valid type the call gives back the function it replaces, so the nullptr on the
        // next line is the one stored here, not a refusal like the one before.
        EXPECT_EQ(aq_set_action_func(k, nullptr), execute);
        EXPECT_EQ(aq_set_action_func(k, execute), nullptr);
        EXPECT_EQ(aq_count(), 0);
    });
}

TEST(ActionQueue, GrowthPast256KeepsOrderFromAnyHead) {
    cttest::inFreshProcess([&] {
        cttest::ReportCapture reports;
        const int k = kind();
        // Move the head into the middle of the ring first.
        for (int i = 0; i < 100; ++i)
            aq_enqueue_action(k, -1);
        for (int i = 0; i < 100; ++i)
            aq_discard_next();
        // With the head 100 places in, 256 actions fill the ring and wrap past its end, so the
        // growth that follows has to keep the order across the wrap.
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(aq_enqueue_action(k, i), 1);
        EXPECT_EQ(reports.take().find("Too many"), std::string::npos);
        // Exactly 256 fit without a report; the 257th is still accepted, and the report gives the
        // count before it was added.
        EXPECT_EQ(aq_enqueue_action(k, 256), 1);
        EXPECT_TRUE(reports.reported("aq_enqueue_action", "Too many actions (256) on queue!!"));
        EXPECT_EQ(values(), range(0, 257));
        // Full again at 272: the next goes in at the front.
        for (int i = 257; i < 272; ++i)
            aq_enqueue_action(k, i);
        EXPECT_EQ(aq_insert_action(k, -5), 1);
        EXPECT_TRUE(reports.reported("aq_insert_action", "Too many actions (272) on queue!!"));
        std::vector<int> expected = {-5};
        for (int v : range(0, 272))
            expected.push_back(v);
        EXPECT_EQ(values(), expected);
        EXPECT_EQ(aq_count(), 273);
        // The runs empty the grown queue from its head: -5 returns 995, then 0 to 271 return 1000
        // to 1271.
        for (int v : expected)
            EXPECT_EQ(aq_execute_next(), v + 1000);
    });
}

TEST(ActionQueue, SaveAndRestore) {
    cttest::inFreshProcess([&] {
        cttest::ReportCapture reports;
        const int k = kind();
        for (int i = 1; i <= 3; ++i)
            aq_enqueue_action(k, i);
        aq_action* saved = nullptr;
        ASSERT_EQ(aq_save_queue(&saved), 1);
        EXPECT_EQ(aq_count(), 0);
        ASSERT_EQ(xar_count(saved), 3);
        aq_enqueue_action(k, 4);
        aq_enqueue_action(k, 5);
        EXPECT_EQ(aq_restore_queue(saved), 1);
        EXPECT_TRUE(reports.reported("aq_restore_queue",
                                     "Warning! queue is not empty, restored "
                                     "actions will be added at the start."));
        EXPECT_EQ(values(), (std::vector<int>{1, 2, 3, 4, 5}));
        EXPECT_EQ(aq_save_queue(nullptr), 0);
        EXPECT_EQ(aq_restore_queue(nullptr), 0);

        // A list longer than the room left is refused and stays the caller's.
        aq_action* big = static_cast<aq_action*>(xar_alloc(0, sizeof(aq_action), 16));
        // Five actions are queued, so 255 more would make 260, past 256. Enqueueing one at a time
        // would grow the queue, but a restore refuses the whole list and adds none of it.
        for (int i = 0; i < 255; ++i) {
            const aq_action a{k, i};
            // The append takes the address of big because growing the array may move it.
            xar_append(&big, 1, &a);
        }
        EXPECT_EQ(aq_restore_queue(big), 0);
        EXPECT_TRUE(
            reports.reported("aq_restore_queue", "Not enough space to add restore actions!!"));
        EXPECT_EQ(aq_count(), 5);
        discarded().clear();
        EXPECT_EQ(aq_discard_saved(big), 1);
        EXPECT_EQ(discarded().size(), 255u);
        EXPECT_EQ(discarded()[254], std::make_pair(k, 254));
        EXPECT_EQ(aq_discard_saved(nullptr), 0);
    });
}

int removeOdd(int, int value, void*) { return value % 2 ? AQ_FILTER_REMOVE : AQ_FILTER_KEEP; }
// user must point to an int, which counts the actions offered, the one that stops the pass
// included.
int stopAtFour(int, int value, void* user) {
    ++*static_cast<int*>(user);
    return value == 4 ? AQ_FILTER_STOP : AQ_FILTER_REMOVE;
}

TEST(ActionQueue, FilteringRemovesAdjacentActions) {
    cttest::inFreshProcess([&] {
        const int k = kind();
        // 1, 3 and 5, 7 are neighbours: a filter that moved on after a removal without looking at
        // the action that took its place would miss 3 and 7.
        for (int v : {0, 1, 3, 4, 5, 7, 8})
            aq_enqueue_action(k, v);
        EXPECT_EQ(aq_filter_queue(removeOdd, nullptr), 1);
        EXPECT_EQ(values(), (std::vector<int>{0, 4, 8}));
        EXPECT_EQ(discarded(), (std::vector<std::pair<int, int>>{{k, 1}, {k, 3}, {k, 5}, {k, 7}}));
        int offered = 0;
        EXPECT_EQ(aq_filter_queue(stopAtFour, &offered), 1);
        // 0 is offered and removed, then 4 stops the pass: 4 stays, and 8 is kept without being
        // offered.
        EXPECT_EQ(offered, 2);
        EXPECT_EQ(values(), (std::vector<int>{4, 8}));
        EXPECT_EQ(aq_filter_queue(nullptr, nullptr), 0);
    });
}

int gVetoes = 0;
// The data given at registration is the answer: 0 vetoes the run, 1 lets it go on.
int veto(int, intptr_t data) {
    ++gVetoes;
    return static_cast<int>(data);
}

TEST(ActionQueue, ListenersMayVetoTheNextRun) {
    cttest::inFreshProcess([&] {
        const int k = kind();
        aq_enqueue_action(k, 7);
        EXPECT_GE(aq_add_handler(veto, 0), 0);
        EXPECT_EQ(aq_execute_next(), 0);
        EXPECT_EQ(gVetoes, 1);
        EXPECT_EQ(aq_count(), 1);  // still queued
        EXPECT_EQ(aq_notify(AQ_EVENT_EXECUTE), 0);
        // Without this removal the listener registered with 0 would still veto the run below.
        aq_remove_handler(veto);
        EXPECT_GE(aq_add_handler(veto, 1), 0);
        EXPECT_EQ(aq_execute_next(), 1007);
        EXPECT_EQ(aq_notify(2), 1);  // no listener for that event
    });
}

TEST(ActionQueue, PrintNamesEachAction) {
    cttest::inFreshProcess([&] {
        cttest::CapturedOutput out;
        const int a = kind("first");
        const int b = kind("second");
        aq_enqueue_action(a, 0);
        aq_enqueue_action(b, 0);
        // Drops whatever the setup printed, so the comparison sees the queue's listing alone.
        out.take();
        aq_print_queue();
        EXPECT_EQ(out.take(), "0: first\n1: second\n");
    });
}

TEST(ActionQueue, RankTable) {
    cttest::inFreshProcess([&] {
        EXPECT_EQ(aq_rank_of(10), -1);  // not set
        EXPECT_EQ(aq_rank_free(10), -1);
        EXPECT_EQ(aq_is_last_rank(10), 0);
        aq_rank_enter(10);  // nothing happens
        const int keys[] = {10, 20, 30, 20};
        // A key's rank is its index, and a repeated key takes its last one: 10 has rank 0, 30 rank
        // 2 and 20 rank 3.
        aq_set_rank_keys(keys, 4);
        const int other[] = {99};
        aq_set_rank_keys(other, 1);  // set once
        EXPECT_EQ(aq_rank_of(10), 0);
        EXPECT_EQ(aq_rank_of(20), 3);  // from the last key
        EXPECT_EQ(aq_rank_of(99), -1);
        EXPECT_EQ(aq_rank_known(30), 1);
        EXPECT_EQ(aq_rank_known(99), 0);
        // The result is the difference of the ranks, 0 - 2, not just a sign.
        EXPECT_EQ(aq_rank_compare(10, 30), -2);
        EXPECT_EQ(aq_is_last_rank(20), 1);
        EXPECT_EQ(aq_is_last_rank(30), 0);
        EXPECT_EQ(aq_rank_free(30), 1);
        // Entering adds one to the counters from 0 up to the key's rank. After both calls they are
        // 2, 1, 1, 0.
        aq_rank_enter(30);  // counters 0..2
        aq_rank_enter(10);  // counter 0
        // The results here match one minus the key's own counter: 2 gives -1, 1 gives 0 and 0
        // gives 1. This -1 thus means entered twice, while the -1 at the top came from a table not
        // yet set.
        EXPECT_EQ(aq_rank_free(10), -1);
        EXPECT_EQ(aq_rank_free(30), 0);
        EXPECT_EQ(aq_rank_free(20), 1);
        aq_rank_leave(20);  // its counter is 0: nothing changes
        EXPECT_EQ(aq_rank_free(10), -1);
        EXPECT_EQ(aq_rank_free(30), 0);
        // Leaving undoes the same span, 0 to 2, so the counters become 1, 0, 0, 0.
        aq_rank_leave(30);
        EXPECT_EQ(aq_rank_free(30), 1);
        EXPECT_EQ(aq_rank_free(10), 0);
        aq_rank_leave(10);
        EXPECT_EQ(aq_rank_free(10), 1);
        // A counter stops at 0: had it gone below, the result would no longer be 1.
        aq_rank_leave(10);  // already 0
        EXPECT_EQ(aq_rank_free(10), 1);
    });
}

}  // namespace
