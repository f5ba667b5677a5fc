// Raising a "ctpfa" event over the registered handlers: the order, the
// answer that ends a raise when asked, and handlers that answer nothing.

#include "coretools/pfa.h"

#include "pfa_testhelp.h"
#include "pfainternal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs ctpfa_raise and ctpfa_raise_until over small sets of handlers and checks both the answer
// and the calls made. A Registered object adds handlers for one event and empties the shared log
// gRaiseCalls. The raise then makes the handlers append to that log, so its content shows who ran
// and in what order.
std::vector<std::string> gRaiseCalls;

using AnswerFn = int (*)(int id, intptr_t data, const char* what);
using QuietFn = void (*)(int id, intptr_t data, int value);

// Each handler answers its data word; the calls are recorded by data word.
int answerData(int id, intptr_t data, const char* what) {
    std::string call(what);
    call += std::to_string(data);
    // A negative id leaves a "?" in the entry, so the comparison with the expected log fails.
    if (id < 0)
        call += "?";
    gRaiseCalls.push_back(call);
    return int(data);
}

// Logs the sum of both arguments: data 1 raised with value 10 gives "q11", which proves that both
// arrived.
void quiet(int id, intptr_t data, int value) {
    std::string call("q");
    call += std::to_string(data + value);
    if (id < 0)
        call += "?";
    gRaiseCalls.push_back(call);
}

using pfatest::asNotify;

// Registers handlers answering these words for the event; removes them after.
struct Registered {
    ctpfa_event event;
    std::vector<int> ids;
    Registered(ctpfa_event e, std::vector<intptr_t> answers, kdx_notify_fn fn) : event(e) {
        for (const intptr_t answer : answers)
            ids.push_back(ctpfa_notification_add(event, fn, answer, nullptr));
        // Entries left by an earlier case must not count in this one.
        gRaiseCalls.clear();
    }
    // Without the removal, the next case on the same event would also call these handlers.
    ~Registered() {
        for (const int id : ids)
            ctpfa_notification_remove_id(event, id);
    }
};

TEST(CtpfaRaise, StopsAtTheFirstNonZeroAnswerOnlyWhenAsked) {
    struct Case {
        std::vector<intptr_t> answers;
        ctpfa_raise_mode mode;
        int expected;
        std::vector<std::string> calls;
    };
    // A negative answer such as -3 also ends a raise, while mode every answers 0 although handlers
    // gave 7 and 9.
    const Case cases[] = {
        {{0, 7, 9}, ctpfa_raise_mode::until_non_zero, 7, {"x0", "x7"}},
        {{0, 7, 9}, ctpfa_raise_mode::every, 0, {"x0", "x7", "x9"}},
        {{0, 0}, ctpfa_raise_mode::until_non_zero, 0, {"x0", "x0"}},
        {{-3, 1}, ctpfa_raise_mode::until_non_zero, -3, {"x-3"}},
        {{}, ctpfa_raise_mode::until_non_zero, 0, {}},
    };
    for (const Case& c : cases) {
        Registered r(CTPFA_EVENT_MOVED, c.answers, asNotify(answerData));
        EXPECT_EQ(ctpfa_raise<AnswerFn>(CTPFA_EVENT_MOVED, c.mode, "x"), c.expected);
        EXPECT_EQ(gRaiseCalls, c.calls);
    }
}

TEST(CtpfaRaise, RaisesOnlyTheNamedEvent) {
    Registered moved(CTPFA_EVENT_MOVED, {5}, asNotify(answerData));
    Registered copied(CTPFA_EVENT_COPIED, {6}, asNotify(answerData));
    gRaiseCalls.clear();
    EXPECT_EQ(ctpfa_raise<AnswerFn>(CTPFA_EVENT_COPIED, ctpfa_raise_mode::until_non_zero, "c"), 6);
    EXPECT_EQ(gRaiseCalls, std::vector<std::string>{"c6"});
}

TEST(CtpfaRaise, HandlersThatAnswerNothingAllRun) {
    Registered r(CTPFA_EVENT_DIR_CACHE_SWITCH, {1, 2}, asNotify(quiet));
    EXPECT_EQ(
        ctpfa_raise<QuietFn>(CTPFA_EVENT_DIR_CACHE_SWITCH, ctpfa_raise_mode::until_non_zero, 10),
        0);
    EXPECT_EQ(gRaiseCalls, (std::vector<std::string>{"q11", "q12"}));
}

TEST(CtpfaRaise, AStopRuleSeesEachAnswer) {
    Registered r(CTPFA_EVENT_AFTER_OPEN, {1, 2, 3, 4}, asNotify(answerData));
    std::vector<int> seen;
    const auto atThree = [&seen](int answer) {
        seen.push_back(answer);
        return answer == 3;
    };
    // The raise returns the answer that met the rule, and the handler with 4 is not reached.
    EXPECT_EQ(ctpfa_raise_until<AnswerFn>(CTPFA_EVENT_AFTER_OPEN, atThree, "s"), 3);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

}  // namespace
