// State machines and the entity controller.
//
// Divisions, in order: helpers (a recording entity, a table-driven machine);
// state machines; the entity controller.

#include "vccomm/vccommctrlqueue.h"
#include "vccomm/vccommentity.h"
#include "vccomm/vconfcommdispatch.h"

#include "btk/abort.h"
#include "btk/thread.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

namespace {

// Builds the handles used throughout the tests. The code below reads the ID back as number 0 and
// the OSID as number 2; the OSID stays 0 unless a test needs a reply.
vcCommMessageHandle msg(int id, int osid = 0) {
    return vcCommMessageHandle(new vcCommMessage(id, "", osid));
}

// Records every message it is offered; takes it when `takes` is set.
struct Recorder : vconfEntity {
    // The order list is borrowed, not owned, and several recorders share one, so its contents give
    // the sequence across entities. Declare the list before the recorders that point to it.
    Recorder(int n, std::vector<int>* order, bool takes = false)
        : vconfEntity(n), order(order), takes(takes) {}
    // The number is recorded before the answer is given, so an entity that refuses a message still
    // shows up in the list.
    bool DoHandleMessage(const vcCommMessageHandle&, const vcCommIdentityHandle&, int) override {
        order->push_back(GetEntityNumber());
        return takes;
    }
    std::vector<int>* order;
    bool takes;
};

// A small table-driven machine: states 100 and 200; message 7 moves 100 to
// 200; a direct transition (TID 1) leads from 200 back to 100; a begun
// transition ends with the reply carrying its OSID.
class TableMachine : public vcStateMachine {
public:
    // The tid says how a row is used: 0 by an incoming message whose ID is mid, 1 by a direct
    // transition, 2 by a begun one. Only rows with tid 0 have their mid compared.
    struct Row {
        int tid, mid, target;
    };
    std::map<int, std::vector<Row>> transitions = {
        {100, {{0, 7, 200}, {2, 0, 200}}},
        {200, {{1, 0, 100}}},
    };
    std::vector<std::string> trace;
    int state = 0;
    bool refuseLeave = false;
    // Holds the one state whose enter step is refused. The table has no state 0, so 0 refuses
    // nothing.
    int refuseEnter = 0;

    // Activate has to run in this constructor's body: by then the table is filled and virtual
    // calls reach the overrides below. State goes from 0 to 100 through the enter step of
    // DoHandleState.
    TableMachine() { Activate(100); }
    int GetState() override { return state; }
    // One callback serves both halves of a change. A state outside the table is refused before
    // anything is traced, so an attempt to enter 999 leaves no trace entry.
    bool DoHandleState(int s, int action, bool& accepted) override {
        if (!transitions.count(s)) {
            accepted = false;
            return false;
        }
        if (action == kLeave) {
            // A refused leave is still traced and still returns true; the refusal travels only in
            // accepted. RefusedLeaveAndEnter relies on this difference.
            accepted = !refuseLeave;
            trace.push_back("leave " + std::to_string(s));
            return true;
        }
        accepted = s != refuseEnter;
        // The state moves only on an accepted enter, so a refused one leaves the old value for
        // GetState to report.
        if (accepted)
            state = s;
        trace.push_back("enter " + std::to_string(s));
        return accepted;
    }
    bool DoHandleMessage(const vcCommMessageHandle& m, const vcCommIdentityHandle&, int) override {
        trace.push_back("handle " + std::to_string(m.get()->GetNumber(0)));
        // Answering false leaves the message untaken, so ProcessMessage goes on to try it as a
        // reply or as a message transition.
        return false;
    }
    bool DoMessageTransition(const vcCommMessageHandle& m) override {
        // Indexing with [] would add an empty list for an unknown state. After activation that
        // cannot happen, since state is only ever set to a key that DoHandleState found in the
        // table.
        for (const Row& r : transitions[state])
            if (r.tid == 0 && r.mid == m.get()->GetNumber(0))
                return ChangeState(state, r.target);
        return false;
    }
    bool DoCompleteTransition(int target) override {
        for (const Row& r : transitions[state])
            if (r.tid == 1 && r.target == target)
                return ChangeState(state, target);
        return false;
    }
    bool DoBeginTransition(int target, int osid) override {
        for (const Row& r : transitions[state])
            if (r.tid == 2 && r.target == target) {
                // Only notes what is pending; the state stays as it is until DoEndTransition sees
                // the matching reply. MakeTransition(200, 55) in state 100 thus gives status 1,
                // target 200 and OSID 55.
                mTransitionStatus = 1;
                mTransitionTarget = target;
                mTransitionOSID = osid;
                return true;
            }
        return false;
    }
    bool DoEndTransition(const vcCommMessageHandle& reply) override {
        // Traced before the check, so replies that do not match are visible too, such as "end 54"
        // while 55 is awaited.
        trace.push_back("end " + std::to_string(reply.get()->GetNumber(2)));
        if (mTransitionStatus != 1 || reply.get()->GetNumber(2) != mTransitionOSID)
            return false;
        // Cleared before the change of state, so a second reply with the same OSID finds nothing
        // pending and is refused.
        mTransitionStatus = 0;
        return ChangeState(state, mTransitionTarget);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// State machines
// ---------------------------------------------------------------------------

TEST(StateMachine, TransitionsByMessageDirectAndByReply) {
    TableMachine m;
    EXPECT_EQ(m.GetState(), 100);
    EXPECT_FALSE(m.MakeTransition(100, 0));  // no TID 1 row in 100
    EXPECT_TRUE(m.ProcessMessage(msg(7), vcCommIdentityHandle(), 0));
    EXPECT_EQ(m.GetState(), 200);
    EXPECT_TRUE(m.MakeTransition(100, 0));
    EXPECT_EQ(m.GetState(), 100);

    // A begun transition is ended by the reply with its OSID, never by the ID.
    ASSERT_TRUE(m.MakeTransition(200, 55));
    EXPECT_EQ(m.GetTransitionStatus(), 1);
    m.trace.clear();
    // Message 7 has a row in state 100, yet it must not move the machine here: it carries OSID 54,
    // and the pending transition waits for 55.
    EXPECT_FALSE(m.ProcessMessage(msg(7, 54), vcCommIdentityHandle(), 0));
    EXPECT_EQ(m.GetState(), 100);  // OSID set: no message transition either
    // ID 1 matches no row at all; the OSID alone ends the transition.
    EXPECT_TRUE(m.ProcessMessage(msg(1, 55), vcCommIdentityHandle(), 0));
    EXPECT_EQ(m.GetState(), 200);
    EXPECT_EQ(m.GetTransitionStatus(), 0);
    EXPECT_EQ(m.trace, (std::vector<std::string>{"handle 7", "end 54", "handle 1", "end 55",
                                                 "leave 100", "enter 200"}));
}

TEST(StateMachine, RefusedLeaveAndEnter) {
    TableMachine m;
    m.refuseLeave = true;
    EXPECT_TRUE(m.ChangeState(100, 200));  // the leave step's answer
    EXPECT_EQ(m.GetState(), 100);
    m.refuseLeave = false;
    m.refuseEnter = 200;
    m.trace.clear();
    EXPECT_FALSE(m.ChangeState(100, 200));
    EXPECT_EQ(m.GetState(), 100);
    // After the refused enter of 200 the machine enters 100 again, so the old state sees a leave
    // followed by a fresh enter.
    EXPECT_EQ(m.trace, (std::vector<std::string>{"leave 100", "enter 200", "enter 100"}));
    EXPECT_FALSE(m.ChangeState(100, 999));  // not in the table: back to 100
    EXPECT_EQ(m.GetState(), 100);
}

TEST(StateMachine, NullMessageIsReportedAndRefused) {
    std::string seen;
    // The handler captures a local by reference, so the previous one must be put back before the
    // test returns. Use EXPECT rather than ASSERT in between, as a failing ASSERT would return
    // early and skip that.
    auto previous = btkSetAbortHandler([&](const char* text, const char* file, int line) {
        seen = std::string(text) + "|" + file + "|" + std::to_string(line);
    });
    TableMachine m;
    EXPECT_FALSE(m.ProcessMessage(vcCommMessageHandle(), vcCommIdentityHandle(), 0));
    btkSetAbortHandler(previous);
    EXPECT_EQ(seen,
              "vcStateMachine::ProcessMessage():\n\tInvalid (null) message is detected|"
              "basictk/vccomm/vccommsrc/vccommfsm|74");
}

// ---------------------------------------------------------------------------
// The entity controller
// ---------------------------------------------------------------------------

TEST(EntityController, RoutingTable) {
    std::vector<int> order;
    vconfEntityController controller;
    Recorder e3(3, &order), e5(5, &order, true), e4(4, &order), e9(9, &order, true);
    controller.RegisterEntity(3, &e3);
    controller.RegisterEntity(5, &e5);
    controller.RegisterEntity(4, &e4);
    controller.RegisterEntity(9, &e9);
    controller.RegisterEntity(11, &e9);  // ignored
    EXPECT_EQ(e3.GetController(), &controller);
    EXPECT_EQ(controller.GetEntity(11), nullptr);
    // The controller is an entity itself and sits in slot 2 without being registered by the test.
    EXPECT_EQ(controller.GetEntity(2), &controller);

    struct Row {
        int to;
        std::vector<int> offered;
    } rows[] = {
        {1, {3, 5, 4, 9}},           // broadcast: 2 (controller, records nothing), 3, 5, 4, ... 9
        {0, {9}},                    // first taker from 10 down
        {3, {3}},          {7, {}},  // empty slot: the controller at 0
        {-1, {}},                    // out of range: slot 0
    };
    for (const Row& r : rows) {
        order.clear();
        controller.Route(msg(42), r.to, vcCommIdentityHandle(), 0);
        EXPECT_EQ(order, r.offered) << "to " << r.to;
    }
    // With 9 now refusing, the search goes on downwards to 5, which takes the message, so 4 and 3
    // are never asked.
    e9.takes = false;
    order.clear();
    controller.Route(msg(42), 0, vcCommIdentityHandle(), 0);
    EXPECT_EQ(order, (std::vector<int>{9, 5}));
    // Without a dispatcher an entity cannot send.
    EXPECT_FALSE(e3.SendMessage(vcCommIdentityHandle(), 3, 1, "x", 0));
}

TEST(EntityController, PollRoutesWithCallbackAndOnce) {
    EnableThreading();
    vconfCommMemoryHub hub;
    vconfCommCSQueue queue(hub.CreateCarrier("mem://self"));
    ASSERT_TRUE(queue.Start());
    vconfCommDispatcher dispatcher;
    // The identity has the same URL as the queue's carrier, so what the entity sends to self comes
    // back to this queue.
    vcCommIdentityHandle self(new vcCommIdentity("S", "S", "mem://self", ""));
    ASSERT_TRUE(dispatcher.Start(self, &queue));
    vconfEntityController controller;
    controller.SetQueue(&queue);
    controller.SetDispatcher(&dispatcher);
    std::vector<int> order;
    Recorder e3(3, &order, true);
    controller.RegisterEntity(3, &e3);

    ASSERT_TRUE(e3.SendMessage(self, 3, 11, "a", 0));
    ASSERT_TRUE(e3.SendMessage(self, 3, 12, "b", 0));
    std::vector<std::string> texts;
    // The last argument limits the call to one message: 11 is routed and reported, while 12 stays
    // behind for the next Poll.
    controller.Poll(
        btkTimeval(20), [&](const char* t) { texts.emplace_back(t); }, true);
    EXPECT_EQ(order, std::vector<int>{3});
    EXPECT_EQ(texts, std::vector<std::string>{"11 mem://self"});
    // The wait is zero, so this succeeds only because 12 is already there. An ID without a URL is
    // enough to pick it.
    EXPECT_TRUE(controller.Poll("12", btkTimeval(0)));
    EXPECT_EQ(order, (std::vector<int>{3, 3}));
    EXPECT_FALSE(controller.Poll("not a number", btkTimeval(0)));
    EXPECT_FALSE(controller.Poll(nullptr, btkTimeval(0)));
    EXPECT_TRUE(dispatcher.Stop());
    queue.Stop(vcCommQueue::StopMode::CloseAll);
}

// The callback's text: the ID alone for a "lan://" sender, else the ID, one
// blank and the URL (also when the URL is empty). Poll (text) reads the URL
// up to the first white space.
TEST(EntityController, CallbackTextsAndPollForOneMessage) {
    EnableThreading();
    vconfCommMemoryHub hub;
    vconfCommCSQueue queue(hub.CreateCarrier("mem://self"));
    ASSERT_TRUE(queue.Start());
    struct Row {
        const char* url;
        const char* text;
        const char* wanted;
    } rows[] = {
        {"lan://localhost:4711", "11", "12 lan://localhost:4711\n"},
        {"", "11 ", "12"},
        {"mem://self", "11 mem://self", "12\tmem://self "},
    };
    // The queue is shared by all rows, so each row must use up both of its messages; a leftover
    // would turn up in the next row's first Poll.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        vconfCommDispatcher dispatcher;
        vcCommIdentityHandle self(new vcCommIdentity("S", "S", r.url, ""));
        ASSERT_TRUE(dispatcher.Start(self, &queue));
        vconfEntityController controller;
        controller.SetQueue(&queue);
        controller.SetDispatcher(&dispatcher);
        std::vector<int> order;
        Recorder e3(3, &order, true);
        controller.RegisterEntity(3, &e3);
        ASSERT_TRUE(e3.SendMessage(self, 3, 11, "a", 0));
        ASSERT_TRUE(e3.SendMessage(self, 3, 12, "b", 0));
        std::vector<std::string> texts;
        controller.Poll(
            btkTimeval(20), [&](const char* t) { texts.emplace_back(t); }, true);
        EXPECT_EQ(texts, std::vector<std::string>{r.text});
        // Message 12 is waiting, but its sender's URL differs. The failed Poll must leave it in
        // place, as the next line still has to find it.
        EXPECT_FALSE(controller.Poll("12 mem://elsewhere", btkTimeval(0)));
        EXPECT_TRUE(controller.Poll(r.wanted, btkTimeval(0)));
        // Two entries, for 11 and 12, show that the mismatched Poll routed nothing.
        EXPECT_EQ(order, (std::vector<int>{3, 3}));
        // Each row stops its own dispatcher while the queue runs on, so that the next row can
        // start a new one on it.
        EXPECT_TRUE(dispatcher.Stop());
    }
    queue.Stop(vcCommQueue::StopMode::CloseAll);
}
